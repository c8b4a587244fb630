#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, and nothing
# when they are all there, so repeated runs cost a few dpkg look-ups.
#
#   scripts/deps.sh          everything (both builds, source checks, sanitizer build, fuzzing)
#   scripts/deps.sh build    only what the native and Windows builds need
#
# Sourced by demo.sh and test-all.sh for kestrin_install_deps.

# Native and Windows builds, GoogleTest sources, Wine for the Windows tests.
KESTRIN_DEPS_BUILD=(
  cmake ninja-build g++ googletest python3
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64
)
# The pinned formatter of the source checks (scripts/check-format.sh).
KESTRIN_DEPS_CHECK=(clang-format-14)
# The Windows module's dialogs driven under Wine: a virtual X server, key
# presses and window look-ups, screenshots (tests/gui); signing the modules
# with a throwaway certificate (tests/sign, tests/sign_test.cpp).
KESTRIN_DEPS_GUI=(xvfb xdotool imagemagick osslsigncode openssl)
# clang's libFuzzer and sanitizer runtimes for the fuzz targets.
KESTRIN_DEPS_FUZZ=(clang libclang-rt-14-dev)

# kestrin_install_deps PACKAGE... : apt-get installs the packages not yet installed.
kestrin_install_deps() {
  local missing=() pkg
  for pkg in "$@"; do
    if [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" != installed ]; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "deps: all ${#} packages present"
    return 0
  fi

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "deps: missing packages (${missing[*]}) and not root, and no sudo to install them" >&2
      return 1
    fi
  fi
  echo "deps: installing ${missing[*]}"
  local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  "${apt[@]}" update -q || return 1
  "${apt[@]}" install -y -q "${missing[@]}" || return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case "${1:-all}" in
    build) kestrin_install_deps "${KESTRIN_DEPS_BUILD[@]}" ;;
    all) kestrin_install_deps "${KESTRIN_DEPS_BUILD[@]}" "${KESTRIN_DEPS_CHECK[@]}" \
           "${KESTRIN_DEPS_GUI[@]}" "${KESTRIN_DEPS_FUZZ[@]}" ;;
    *) echo "usage: $0 [build|all]" >&2; exit 2 ;;
  esac
fi
