#!/usr/bin/env bash
# What the dialog module does when the user gets something wrong: a mistyped
# password is asked for again (the prompt says it was wrong) and the right one
# extracts everything; a destination that cannot be made shows why and gives
# the dialog back, where another one extracts; and a run that finished with
# errors leaves only Close (Cancel is disabled and a click on it does
# nothing; Escape closes as Close does).
#
#   BUILD=$PWD/build/win bash tests/gui/error_paths_test.sh
set -u
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=harness.sh
source "$HERE/harness.sh"
gui_begin error_paths
# shellcheck source=module_fixtures.sh
source "$HERE/module_fixtures.sh"
module_work error_paths

# start EXE LABEL: runs ../EXE in a fresh folder; $RUN is that folder.
start() {
  RUN=$(run_dir "$2")
  cd "$RUN" && gui_run "../$1" && cd "$WORK"
}

# another_window TITLE OLD: waits for a window titled TITLE other than OLD
# (the same question asked again); prints its id.
another_window() {
  local title=$1 old=$2 end=$((SECONDS + GUI_TIMEOUT)) id
  while [ $SECONDS -lt $end ]; do
    for id in $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do
      if [ "$id" != "$old" ]; then
        sleep 0.7
        echo "$id"
        return 0
      fi
    done
    sleep 0.2
  done
  return 1
}

# still_open WIN: the window is there a second after the last key or click.
still_open() {
  sleep 1
  xdotool getwindowname "$1" >/dev/null 2>&1 && [ ! -s "$GUI_CODE_FILE" ]
}

# click_cancel WIN: a mouse click on the main dialog's Cancel button, found
# from the window's bottom-right corner (Cancel sits 37 x 13 dialog units
# from it, the frame included).
click_cancel() {
  local WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=')"
  xdotool mousemove --window "$1" $((WIDTH - 58)) $((HEIGHT - 24)) click 1
}

# ---- a wrong password, then the right one ------------------------------------------
pack secret "" -p 'open sesame' || gui_fail "packing secret.exe"
start secret.exe password
if win=$(gui_window "$TITLE"); then
  gui_key "$win" Return
  if ask=$(gui_window "Enter password"); then
    gui_type "$ask" 'open sesam'
    gui_key "$ask" Return
    if again=$(another_window "Enter password" "$ask"); then
      gui_shot password-again
      gui_type "$again" 'open sesame'
      gui_key "$again" Return
      code=$(gui_exit)
      check "wrong, then right password: exit 0 (got $code)" [ "$code" = 0 ]
      check "wrong, then right password: the tree came out whole" same_tree "$RUN"
    else
      gui_shot password-not-again
      gui_fail "the password was not asked for again after a wrong one"
      gui_exit >/dev/null
    fi
  else
    gui_fail "no password prompt for the encrypted archive"
  fi
else
  gui_fail "the main dialog did not appear for the encrypted archive"
fi

# ---- a destination that cannot be made, then another ----------------------------------
# "blocker" is a file, so no folder can be made below it.
pack plain "" || gui_fail "packing plain.exe"
start plain.exe destination
printf 'a file where a folder should be' >"$RUN/blocker"
if win=$(gui_window "$TITLE"); then
  # The destination field has the focus: its text replaced by a bad path.
  gui_key "$win" End shift+Home
  gui_type "$win" 'blocker\inner'
  gui_key "$win" Return
  if box=$(gui_window Error); then
    gui_shot destination-error
    gui_key "$box" Return
    check "the error box closed" gui_gone Error
    check "the dialog is back after the error" still_open "$win"
    gui_shot destination-back
    # The field's text is selected: typing replaces it.
    gui_type "$win" 'chosen'
    gui_key "$win" Return
    code=$(gui_exit)
    check "another destination: exit 0 (got $code)" [ "$code" = 0 ]
    check "another destination: the tree came out whole" same_tree "$RUN/chosen"
    check "the bad destination is left as it was" \
      [ "$(cat "$RUN/blocker" 2>/dev/null)" = 'a file where a folder should be' ]
  else
    gui_shot destination-no-box
    gui_fail "no error box for a destination that cannot be made"
    gui_exit >/dev/null
  fi
else
  gui_fail "the main dialog did not appear for the destination"
fi

# ---- after the run: only Close ----------------------------------------------------------
# One byte of the stored docs/data.bin is changed inside the module's file.
pack corrupt "" -m0 || gui_fail "packing corrupt.exe"
python3 - corrupt.exe tree/docs/data.bin <<'PY' || gui_fail "damaging corrupt.exe"
import sys
exe = bytearray(open(sys.argv[1], "rb").read())
data = open(sys.argv[2], "rb").read()
at = exe.find(data[:64])
assert at > 0
exe[at + 1000] ^= 0xFF
open(sys.argv[1], "wb").write(exe)
PY
# Where the click lands: on the fresh dialog it is Cancel's.
start corrupt.exe cancel-click
if win=$(gui_window "$TITLE"); then
  click_cancel "$win"
  code=$(gui_exit)
  check "the click on Cancel before the run cancels: 255 (got $code)" [ "$code" = 255 ]
else
  gui_fail "the main dialog did not appear for the click on Cancel"
fi
start corrupt.exe finished
if win=$(gui_window "$TITLE"); then
  gui_key "$win" Return
  if box=$(gui_window Error); then
    gui_key "$box" Return
    check "the summary box closed" gui_gone Error
    gui_shot finished
    click_cancel "$win"
    check "a click on the disabled Cancel leaves the finished dialog open" still_open "$win"
    gui_key "$win" Escape
    code=$(gui_exit)
    check "Escape after the run closes as Close does: 3 (got $code)" [ "$code" = 3 ]
  else
    gui_fail "no summary box after a CRC error"
    gui_exit >/dev/null
  fi
else
  gui_fail "the main dialog did not appear for the damaged archive"
fi

exit "$GUI_FAILURES"
