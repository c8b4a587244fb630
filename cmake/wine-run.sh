#!/bin/sh
# Runs a Windows test executable under Wine with a private prefix kept under
# the build folder, so runs never touch ~/.wine and start from a known state.
set -e
: "${KESTRIN_WINEPREFIX:=${PWD%/tests*}/wineprefix}"
export WINEPREFIX="$KESTRIN_WINEPREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
fi
exec wine "$@"
