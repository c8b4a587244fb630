#!/bin/bash
# The dialog module where no dialog can be made (Wine without a display, as
# a session without a desktop): the whole run happens inside the dialog, so
# a silent run that cannot make it extracted nothing and must not end as a
# success.
#   BUILD=<win build tree> tests/dialog_without_display_test.sh
set -u
: "${BUILD:?BUILD must name the win build tree}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

run() { env -u DISPLAY -u WAYLAND_DISPLAY "$ROOT/cmake/wine-run.sh" --prefix="$BUILD/wineprefix" "$@"; }

mkdir -p "$work/tree" "$work/out"
echo data > "$work/tree/a.txt"
if ! (cd "$work" && run "$BUILD/tools/zev/zev.exe" a -y --sfx "$BUILD/frontend/gui/kestrin-sfx.exe" \
  setup.exe tree > /dev/null); then
  echo "FAIL: zev.exe could not make the self-extractor"
  exit 1
fi
(cd "$work/out" && run ../setup.exe -s > /dev/null 2>&1)
code=$?
status=0
if [ "$code" -eq 2 ]; then echo "ok: a silent run without a dialog ends with 2"; else
  echo "FAIL: a silent run without a dialog ended with $code, not 2"; status=1; fi
if [ -z "$(ls -A "$work/out")" ]; then echo "ok: nothing was extracted"; else
  echo "FAIL: something was extracted: $(ls -A "$work/out")"; status=1; fi
exit $status
