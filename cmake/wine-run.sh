#!/bin/sh
# Runs a Windows executable under Wine, headless, in a private prefix that
# belongs to one build tree, so runs never touch ~/.wine and always start from
# a known state.
#
#   wine-run.sh [--prefix=DIR] PROGRAM.exe [ARGS...]   run a program
#   wine-run.sh [--prefix=DIR] --boot                  only prepare the prefix
#   wine-run.sh [--prefix=DIR] --stop                  stop the prefix's wineserver
#
# --display=:N runs on that X display (a virtual one the caller started, such
# as Xvfb) instead of none; windows belong to the session's display, so stop
# the prefix's session before and after such a run.
#
# The toolchain file passes --prefix=<build dir>/wineprefix, so the prefix does
# not depend on the directory a test runs in. Without --prefix, KESTRIN_WINEPREFIX
# is used, and failing that the build tree is found by walking up from PROGRAM
# to the folder holding CMakeCache.txt.
#
# The first run creates the prefix with wineboot. That takes several seconds,
# and ctest -j starts many runs at once, so the creation is done under a file
# lock and marked complete only when it has succeeded.
set -eu

prefix="${KESTRIN_WINEPREFIX:-}"
mode=run
display=
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix=*) prefix="${1#--prefix=}"; shift ;;
    --boot) mode=boot; shift ;;
    --stop) mode=stop; shift ;;
    --display=*) display="${1#--display=}"; shift ;;
    *) break ;;
  esac
done

if [ "$mode" = run ] && [ $# -eq 0 ]; then
  echo "wine-run.sh: no program given" >&2
  exit 2
fi

if [ -z "$prefix" ] && [ $# -gt 0 ]; then
  dir=$(cd "$(dirname "$1")" 2>/dev/null && pwd -P) || dir=
  while [ -n "$dir" ] && [ "$dir" != / ]; do
    if [ -f "$dir/CMakeCache.txt" ]; then
      prefix="$dir/wineprefix"
      break
    fi
    dir=$(dirname "$dir")
  done
fi
if [ -z "$prefix" ]; then
  echo "wine-run.sh: no Wine prefix: pass --prefix=DIR or set KESTRIN_WINEPREFIX" >&2
  exit 2
fi
case "$prefix" in
  /*) ;;
  *) prefix="$(pwd -P)/$prefix" ;;
esac

export WINEPREFIX="$prefix"
export WINEARCH=win64
# Quiet: no fixme/err chatter mixed into test output.
export WINEDEBUG=-all
# No Mono/Gecko install prompts, no desktop menu entries written to $HOME.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# A crash ends the process with its exception code and Wine's one-line report.
# winedbg would add a backtrace of every process in the session, about two
# seconds per crash, which death tests that crash on purpose pay each time.
# KESTRIN_WINE_BACKTRACE=1 brings it back for debugging.
if [ "${KESTRIN_WINE_BACKTRACE:-0}" != 1 ]; then
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winedbg.exe=d"
fi
# No X server: Wine falls back to its null display driver. An inherited DISPLAY
# could make a crash dialog appear on someone's screen, so drop it.
unset DISPLAY WAYLAND_DISPLAY
if [ -n "$display" ]; then export DISPLAY="$display"; fi

if ! command -v wine >/dev/null 2>&1; then
  echo "wine-run.sh: wine is not installed (apt-get install wine wine64)" >&2
  exit 2
fi

if [ "$mode" = stop ]; then
  if [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  exit 0
fi

# The lock serialises the prefix creation and the start of a Wine session.
lock="$WINEPREFIX.lock"
take_lock() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$lock"
  flock 9
}
drop_lock() {
  flock -u 9
  exec 9>&-
}

# Makes sure a Wine session (wineserver plus services.exe and friends) is
# running, started with its output on /dev/null. When a test's own wine starts
# the session, those processes inherit the test's stdout and stderr, and ctest
# waits until they close them: seconds after the test itself has ended.
# "wineserver -p" exits with 0 when it started a server, 2 when one was running.
start_session() {
  if wineserver -p5 </dev/null >/dev/null 2>&1; then
    wine wineboot </dev/null >/dev/null 2>&1 || true
  fi
}

# shellcheck source=cmake/wine-user-folders.sh
. "$(dirname "$0")/wine-user-folders.sh"

ready="$WINEPREFIX/.kestrin-ready"
take_lock
if [ ! -f "$ready" ]; then
  # A prefix without the mark is a boot that was interrupted: start over.
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  log="$WINEPREFIX.boot.log"
  wineserver -p5 </dev/null >/dev/null 2>&1 || true
  if ! wine wineboot --init </dev/null >"$log" 2>&1; then
    echo "wine-run.sh: wineboot failed for $WINEPREFIX:" >&2
    cat "$log" >&2
    exit 2
  fi
  touch "$ready"
fi
keep_user_folders_inside
start_session
drop_lock

[ "$mode" = boot ] && exit 0
exec wine "$@"
