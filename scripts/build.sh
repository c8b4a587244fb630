#!/usr/bin/env bash
# Configures and builds one or more trees under build/ with Ninja.
#
#   scripts/build.sh [native] [asan] [win] [fuzz]     (default: native win)
#
#   native  Linux, g++                          -> build/native
#   asan    Linux, g++, ASan + UBSan            -> build/asan
#   win     Windows x86_64, mingw-w64           -> build/win   (tests run under Wine)
#   fuzz    Linux, clang, libFuzzer targets     -> build/fuzz
#
# Environment: JOBS (parallel jobs, default: number of cores),
# KESTRIN_BUILD_ROOT (default: <repo>/build), TARGETS (space-separated
# targets to build instead of everything, e.g. TARGETS="zev kestrin-sfx";
# the tree is configured as usual, so a later full build reuses it).
# Dependencies are not installed here: see scripts/deps.sh.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_ROOT="${KESTRIN_BUILD_ROOT:-$ROOT/build}"
JOBS="${JOBS:-$(nproc)}"
TARGETS="${TARGETS:-}"

# kestrin_cmake_args FLAVOUR : prints the configure arguments, one per line.
kestrin_cmake_args() {
  case "$1" in
    native) printf '%s\n' -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ ;;
    # Benchmarks are built (and kept compiling) by the native tree only.
    asan) printf '%s\n' -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DKESTRIN_SANITIZE=ON \
            -DKESTRIN_BENCH=OFF ;;
    win) printf '%s\n' "-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/mingw-w64-x86_64.cmake" ;;
    fuzz) printf '%s\n' -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DKESTRIN_FUZZ=ON -DKESTRIN_TESTS=OFF -DKESTRIN_BENCH=OFF ;;
    *) echo "build.sh: unknown tree '$1' (native, asan, win, fuzz)" >&2; return 2 ;;
  esac
}

build_tree() {
  local flavour="$1" dir="$BUILD_ROOT/$1" args
  args="$(kestrin_cmake_args "$flavour")" || return 2
  local -a argv
  mapfile -t argv <<<"$args"
  echo "== configure $flavour ($dir)"
  cmake -S "$ROOT" -B "$dir" -G Ninja "${argv[@]}" || {
    echo "build.sh: configuring $flavour failed" >&2
    return 1
  }
  local -a targets=()
  read -r -a targets <<<"$TARGETS"
  if [ ${#targets[@]} -gt 0 ]; then
    echo "== build $flavour (-j$JOBS): ${targets[*]}"
    cmake --build "$dir" -j "$JOBS" --target "${targets[@]}"
  else
    echo "== build $flavour (-j$JOBS)"
    cmake --build "$dir" -j "$JOBS"
  fi
}

main() {
  local trees=("$@")
  [ ${#trees[@]} -gt 0 ] || trees=(native win)
  mkdir -p "$BUILD_ROOT"
  local t
  for t in "${trees[@]}"; do
    build_tree "$t"
  done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main "$@"
fi
