#!/usr/bin/env bash
# The main dialog as a user meets it: the comment shown, Install by the
# Return key, a declined license, silent runs that show nothing, an error
# line with its summary and Close, Cancel in
# the middle of a long extraction, and the keyboard alone (Tab order,
# default button, Escape). The self-extractors are made by the win tree's
# zev.exe, whose "sfx" takes the dialog module beside it by default.
#
#   BUILD=$PWD/build/win bash tests/gui/main_dialog_test.sh
set -u
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=harness.sh
source "$HERE/harness.sh"

gui_begin main_dialog
# shellcheck source=module_fixtures.sh
source "$HERE/module_fixtures.sh"
module_work main_dialog

# Runs `wine EXE ARGS` in folder DIR until it ends, noting whether a
# visible window titled TITLE appeared meanwhile; prints the exit code and
# "shown" or "hidden".
run_watching() {
  local dir=$1
  shift
  local seen=hidden
  (cd "$dir" && exec wine "$@" </dev/null >/dev/null 2>&1) &
  local pid=$! end=$((SECONDS + GUI_TIMEOUT))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $end ]; do
    xdotool search --onlyvisible --name "^$TITLE\$" >/dev/null 2>&1 && seen=shown
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  local code=0
  wait "$pid" || code=$?
  echo "$code $seen"
}

# ---- fixtures ----------------------------------------------------------------
pack plain "" || gui_fail "packing plain.exe"
pack commented "Title=$TITLE
Text
{
<b>Kestrin test</b> installer: press Install.
}" || gui_fail "packing commented.exe"
pack license "License=Terms
{
You accept the terms by pressing Accept.
}" || gui_fail "packing license.exe"
pack silent "Silent=1" || gui_fail "packing silent.exe"
pack tempmode "TempMode
License=Terms
{
You accept the terms by pressing Accept.
}" || gui_fail "packing tempmode.exe"
check "zev sfx took the dialog module beside it" test -s commented.exe

# ---- the comment shown; Install by Return -------------------------------------
dir=$(run_dir install)
cd "$dir" && gui_run ../commented.exe && cd "$WORK"
if win=$(gui_window "$TITLE"); then
  gui_shot comment
  gui_key "$win" Return
  code=$(gui_exit)
  check "Install (Return) ends with 0 (got $code)" [ "$code" = 0 ]
  check "Install extracted the tree" same_tree "$dir"
else
  gui_fail "the main dialog did not appear"
fi

# ---- an archive without a comment: the introduction ------------------------------
dir=$(run_dir intro)
cd "$dir" && gui_run ../plain.exe && cd "$WORK"
if win=$(gui_window "$TITLE"); then
  gui_shot introduction
  gui_key "$win" Escape
  code=$(gui_exit)
  check "Escape (Cancel) before extraction gives 255 (got $code)" [ "$code" = 255 ]
  check "Cancel before extraction wrote nothing" empty_dir "$dir"
else
  gui_fail "the main dialog without a comment did not appear"
fi

# ---- the license declined -------------------------------------------------------
dir=$(run_dir license)
cd "$dir" && gui_run ../license.exe && cd "$WORK"
if win=$(gui_window Terms); then
  gui_shot license
  gui_key "$win" Escape
  code=$(gui_exit)
  check "a declined license gives 255 (got $code)" [ "$code" = 255 ]
  check "a declined license extracts nothing" empty_dir "$dir"
else
  gui_fail "the license dialog did not appear"
fi

# ---- TempMode: a run that ends before its folder is made removes nothing --------------
# Started from a folder whose name begins like the temporary folder's, a run
# whose license is declined leaves that folder and what is in it.
for name in ZevSFX0 zevsfx-notes; do
  dir="$WORK/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'mine' >"$dir/notes.txt"
  cd "$dir" && gui_run ../tempmode.exe && cd "$WORK"
  if win=$(gui_window Terms); then
    gui_key "$win" Escape
    code=$(gui_exit)
    check "TempMode, license declined in $name: 255 (got $code)" [ "$code" = 255 ]
    check "TempMode, license declined: $name and its file kept" \
      [ "$(cat "$dir/notes.txt" 2>/dev/null)" = mine ]
  else
    gui_fail "the TempMode license dialog did not appear in $name"
  fi
done

# ---- the license accepted by its default button -----------------------------------
dir=$(run_dir accept)
cd "$dir" && gui_run ../license.exe && cd "$WORK"
if win=$(gui_window Terms); then
  gui_key "$win" Return
  if win=$(gui_window "$TITLE"); then
    gui_key "$win" Return
    code=$(gui_exit)
    check "accepted license, then Install: 0 (got $code)" [ "$code" = 0 ]
    check "accepted license, then Install: extracted" same_tree "$dir"
  else
    gui_fail "no main dialog after the license was accepted"
  fi
else
  gui_fail "the license dialog did not appear for Accept"
fi

# ---- silent mode 1: by the script or by -s; no window at all ------------------------
for case in "silent.exe" "commented.exe -s" "license.exe /S"; do
  dir=$(run_dir "silent-${case%%.*}")
  read -r code seen < <(run_watching "$dir" "$WORK"/$case)
  check "silent run '$case' exits 0 (got $code)" [ "$code" = 0 ]
  check "silent run '$case' shows no window ($seen)" [ "$seen" = hidden ]
  check "silent run '$case' extracted the tree" same_tree "$dir"
done

# ---- the keyboard alone -------------------------------------------------------------
# The destination field has the focus; Tab reaches Browse (Return opens the
# folder dialog, Escape closes it), Shift+Tab returns to the field, and
# Return there presses the default button, Install.
dir=$(run_dir keyboard)
cd "$dir" && gui_run ../commented.exe && cd "$WORK"
if win=$(gui_window "$TITLE"); then
  gui_key "$win" Tab
  gui_key "$win" Return
  if browse=$(gui_window "Browse for Folder"); then
    gui_shot browse
    gui_key "$browse" Escape
    check "Escape closed the folder dialog" gui_gone "Browse for Folder"
  else
    gui_fail "Tab then Return did not open the folder dialog"
  fi
  gui_key "$win" shift+Tab
  gui_key "$win" Return
  code=$(gui_exit)
  check "keyboard Install ends with 0 (got $code)" [ "$code" = 0 ]
  check "keyboard Install extracted the tree" same_tree "$dir"
else
  gui_fail "the main dialog did not appear for the keyboard"
fi

# ---- an error during extraction: the red line, the summary, Close ---------------------
# One byte of the stored docs/data.bin is changed inside the module's file:
# its CRC fails, the dialog says the files are corrupt and waits for Close.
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
dir=$(run_dir error)
cd "$dir" && gui_run ../corrupt.exe && cd "$WORK"
if win=$(gui_window "$TITLE"); then
  gui_key "$win" Return
  if box=$(gui_window Error); then
    gui_shot error-summary
    gui_key "$box" Return
    check "Return closed the summary box" gui_gone Error
    gui_shot error-close
    gui_key "$win" Return
    code=$(gui_exit)
    check "a CRC error ends with 3 after Close (got $code)" [ "$code" = 3 ]
    check "the undamaged files were extracted" cmp -s tree/docs/numbers.txt "$dir/tree/docs/numbers.txt"
  else
    gui_fail "no summary box after a CRC error"
  fi
else
  gui_fail "the main dialog did not appear for the damaged archive"
fi

# ---- a translation whose texts would be formats of other arguments --------------------
# The damaged archive again, with a block put in front of its archive by hand
# (zev refuses such entries): "Extracting %s" and "CRC failed in %s" ask for a
# string of names and write through "%n", the summary asks for names it is not
# given. Each is dropped for its English text; the good entry for "Error"
# shows that the block was read. The run ends as without a block.
key() { wine "$ZEV" lang-keys "$1" </dev/null 2>/dev/null | tr -d '\r' | cut -c1-8; }
NAMES=$(printf '%%s%.0s' $(seq 1 64))
cp corrupt.exe hostile.exe
python3 - hostile.exe <<PY || gui_fail "putting the block into hostile.exe"
import sys
exe = bytearray(open(sys.argv[1], "rb").read())
at = exe.find(b"Zev!\x1a\x07\x00")
assert at > 0
block = (b"***messages***\r\n"
         b'$(key 'Extracting %s')="$NAMES"\r\n'
         b'$(key 'CRC failed in %s')="%s%n%s%n"\r\n'
         b'$(key 'Some installation files are corrupt.\nPlease download a fresh copy and retry the installation')="%s%s%s%s%n"\r\n'
         b'$(key 'Error')="Fehler"\r\n')
open(sys.argv[1], "wb").write(exe[:at] + block + exe[at:])
PY
dir=$(run_dir hostile)
cd "$dir" && gui_run ../hostile.exe && cd "$WORK"
if win=$(gui_window "$TITLE"); then
  gui_key "$win" Return
  if box=$(gui_window Fehler); then
    gui_shot hostile-summary
    gui_key "$box" Return
    check "hostile block: Return closed the summary box" gui_gone Fehler
    gui_shot hostile-close
    gui_key "$win" Return
    code=$(gui_exit)
    check "hostile block: a CRC error still ends with 3 after Close (got $code)" [ "$code" = 3 ]
    check "hostile block: the damaged file is not kept" [ ! -e "$dir/tree/docs/data.bin" ]
    check "hostile block: the undamaged files were extracted" \
      cmp -s tree/docs/numbers.txt "$dir/tree/docs/numbers.txt"
  else
    gui_shot hostile-no-box
    code=$(gui_exit)
    gui_fail "hostile block: no summary box titled by the block's good entry (exit code $code)"
  fi
else
  gui_fail "hostile block: the main dialog did not appear"
fi

# ---- Cancel during a long extraction --------------------------------------------------
# Silent=2 shows the dialog and starts at once; many stored megabytes keep it
# busy long enough for Escape to land in the middle.
mkdir -p big/tree
for i in $(seq -w 1 40); do head -c 6000000 /dev/urandom >big/tree/part$i.bin; done
(cd big && pack long "Silent=2" -m0 && mv long.exe ..) || gui_fail "packing long.exe"
dir=$(run_dir cancel)
cd "$dir" && gui_run ../long.exe && cd "$WORK"
if win=$(gui_window "$TITLE"); then
  gui_shot extracting
  gui_key "$win" Escape
  code=$(gui_exit)
  check "Cancel during extraction gives 255 (got $code)" [ "$code" = 255 ]
  partial=0 whole=0
  for f in "$dir"/tree/*.bin; do
    [ -e "$f" ] || continue
    if cmp -s "$f" "big/tree/$(basename "$f")"; then whole=$((whole + 1)); else partial=$((partial + 1)); fi
  done
  check "Cancel left no partial file ($whole whole, $partial partial)" [ "$partial" = 0 ]
  check "Cancel stopped before the end ($whole of 40)" [ "$whole" -lt 40 ]
else
  gui_fail "the main dialog did not appear for Cancel"
fi
rm -rf big "$WORK/run-cancel" long.exe

exit "$GUI_FAILURES"
