#!/usr/bin/env bash
# Silent runs with nobody there. A silent run ("-s") of an archive with a
# damaged file still shows the dialog with the error summary and waits for
# Close; a module packed with "zev sfx --unattended" never waits: no window
# appears, the errors and the summary go to standard error, and the exit code
# says what happened - with or without "-s", with a license in the script,
# and with a file in the way that it keeps.
#
#   BUILD=$PWD/build/win bash tests/gui/unattended_test.sh
set -u
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=harness.sh
source "$HERE/harness.sh"

gui_begin unattended
# shellcheck source=module_fixtures.sh
source "$HERE/module_fixtures.sh"
module_work unattended

# Runs `wine EXE ARGS` in folder DIR with standard error caught in ERR until
# it ends, noting whether any visible window appeared meanwhile; prints the
# exit code and "shown" or "hidden". A run that has not ended within
# GUI_TIMEOUT waits for someone: it is killed and reported as 999.
run_unattended() {
  local dir=$1 err=$2
  shift 2
  local seen=hidden
  (cd "$dir" && exec wine "$@" </dev/null >/dev/null 2>"$err") &
  local pid=$! end=$((SECONDS + GUI_TIMEOUT))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $end ]; do
    xdotool search --onlyvisible --name '.' >/dev/null 2>&1 && seen=shown
    sleep 0.1
  done
  local timedOut=no
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    wineserver -k >/dev/null 2>&1
    timedOut=yes
  fi
  local code=0
  wait "$pid" || code=$?
  [ $timedOut = no ] || code=999
  echo "$code $seen"
}

# Changes one byte of the stored docs/data.bin inside the module's file NAME.exe.
damage() {
  python3 - "$1.exe" tree/docs/data.bin <<'PY'
import sys
exe = bytearray(open(sys.argv[1], "rb").read())
data = open(sys.argv[2], "rb").read()
at = exe.find(data[:64])
assert at > 0
exe[at + 1000] ^= 0xFF
open(sys.argv[1], "wb").write(exe)
PY
}

has() { grep -qF "$2" "$1"; }

# ---- fixtures ----------------------------------------------------------------
LICENSE="License=Terms
{
You accept the terms by pressing Accept.
}"
pack corrupt "" -m0 && damage corrupt || gui_fail "packing corrupt.exe"
pack corrupt-unattended "" -m0 -- --unattended && damage corrupt-unattended ||
  gui_fail "packing corrupt-unattended.exe"
pack good-unattended "$LICENSE" -- --unattended || gui_fail "packing good-unattended.exe"

# ---- (a) -s on a damaged archive: the summary waits for Close ---------------------
dir=$(run_dir silent-error)
cd "$dir" && gui_run ../corrupt.exe -s && cd "$WORK"
if box=$(gui_window Error); then
  gui_shot silent-summary
  gui_key "$box" Return
  check "Return closed the summary box" gui_gone Error
  if win=$(gui_window "$TITLE"); then
    gui_shot silent-close
    # The watch of the unattended runs below would have seen it.
    check "any visible window is found" eval "xdotool search --onlyvisible --name . >/dev/null"
    sleep 2
    check "the dialog waits for Close" [ ! -s "$GUI_CODE_FILE" ]
    gui_key "$win" Return
    code=$(gui_exit)
    check "-s with a CRC error ends with 3 after Close (got $code)" [ "$code" = 3 ]
    check "-s: the undamaged files were extracted" \
      cmp -s tree/docs/numbers.txt "$dir/tree/docs/numbers.txt"
  else
    gui_fail "no dialog with Close after the summary of a silent run"
    wineserver -k >/dev/null 2>&1
  fi
else
  gui_fail "no summary box in a silent run with a CRC error"
  wineserver -k >/dev/null 2>&1
fi

# ---- (b) unattended on a damaged archive: ends by itself --------------------------
# Without -s too: the option implies it.
for args in "" "-s"; do
  label="unattended${args:+ $args}"
  dir=$(run_dir "error-unattended$args")
  err="$WORK/error-unattended$args.err"
  read -r code seen < <(run_unattended "$dir" "$err" "$WORK/corrupt-unattended.exe" $args)
  check "$label, CRC error: exit 3 (got $code)" [ "$code" = 3 ]
  check "$label, CRC error: no window ($seen)" [ "$seen" = hidden ]
  check "$label, CRC error: the error line on stderr" has "$err" "CRC failed in tree\\docs\\data.bin"
  check "$label, CRC error: the summary on stderr" has "$err" "Some installation files are corrupt."
  check "$label, CRC error: the undamaged files were extracted" \
    cmp -s tree/docs/numbers.txt "$dir/tree/docs/numbers.txt"
done
echo "--- standard error of the unattended run with a CRC error:"
cat "$WORK/error-unattended.err"
echo "---"

# ---- (c) unattended on a good archive with a license ------------------------------
dir=$(run_dir good-unattended)
err="$WORK/good-unattended.err"
read -r code seen < <(run_unattended "$dir" "$err" "$WORK/good-unattended.exe")
check "unattended, good archive: exit 0 (got $code)" [ "$code" = 0 ]
check "unattended, good archive: no window, no license ($seen)" [ "$seen" = hidden ]
check "unattended, good archive: extracted the tree" same_tree "$dir"
check "unattended, good archive: nothing on stderr" [ ! -s "$err" ]

# The same again over what the first run left, with one file changed: no
# replace question, the file is kept (the script has no Overwrite).
printf 'changed\r\n' >"$dir/tree/readme.txt"
read -r code seen < <(run_unattended "$dir" "$err" "$WORK/good-unattended.exe")
check "unattended over existing files: exit 0 (got $code)" [ "$code" = 0 ]
check "unattended over existing files: no replace question ($seen)" [ "$seen" = hidden ]
check "unattended over existing files: the changed file is kept" \
  has "$dir/tree/readme.txt" changed

exit "$GUI_FAILURES"
