#!/usr/bin/env bash
# The dialog module's questions and languages, end to end: the password of
# an encrypted archive typed into its prompt, the replace question answered
# Yes and No, the next volume missing and then found, and a translation block
# (title, button, message texts) and a right-to-left block carried by the
# self-extractor itself.
#
#   BUILD=$PWD/build/win bash tests/gui/module_prompts_test.sh
set -u
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=harness.sh
source "$HERE/harness.sh"
gui_begin module_prompts
# shellcheck source=module_fixtures.sh
source "$HERE/module_fixtures.sh"
module_work module_prompts

# start EXE LABEL: runs ../EXE in a fresh folder; $RUN is that folder.
start() {
  RUN=$(run_dir "$2")
  cd "$RUN" && gui_run "../$1" && cd "$WORK"
}

# ---- the password prompt ---------------------------------------------------------
pack secret "" -p 'open sesame' || gui_fail "packing secret.exe"
start secret.exe password
if win=$(gui_window "$TITLE"); then
  gui_key "$win" Return
  if ask=$(gui_window "Enter password"); then
    gui_type "$ask" 'open sesame'
    gui_shot password
    gui_key "$ask" Return
    code=$(gui_exit)
    check "the typed password extracts the encrypted files (exit $code)" [ "$code" = 0 ]
    check "the encrypted tree came out whole" same_tree "$RUN"
  else
    gui_fail "no password prompt for the encrypted archive"
  fi
else
  gui_fail "the main dialog did not appear for the encrypted archive"
fi

# ---- the replace question: Yes (default button), then No by its accelerator ---------
pack plain "" || gui_fail "packing plain.exe"
for answer in yes no; do
  start plain.exe "replace-$answer"
  mkdir -p "$RUN/tree"
  printf 'older text\r\n' >"$RUN/tree/readme.txt"
  if win=$(gui_window "$TITLE"); then
    gui_key "$win" Return
    if ask=$(gui_window "Confirm file replace"); then
      [ "$answer" = yes ] && gui_shot replace
      if [ "$answer" = yes ]; then gui_key "$ask" Return; else gui_key "$ask" alt+n; fi
      code=$(gui_exit)
      check "replace answered $answer: exit $code" [ "$code" = 0 ]
      if [ "$answer" = yes ]; then
        check "Yes replaced the file" cmp -s tree/readme.txt "$RUN/tree/readme.txt"
      else
        check "No kept the old file" grep -q older "$RUN/tree/readme.txt"
        check "No still extracted the rest" cmp -s tree/docs/numbers.txt "$RUN/tree/docs/numbers.txt"
      fi
    else
      gui_fail "no replace question for an existing file ($answer)"
    fi
  else
    gui_fail "the main dialog did not appear for the replace question ($answer)"
  fi
done

# ---- the next volume: missing, then put back and OK ---------------------------------
# The set vol.part1.exe, vol.part2.zev, ... runs in a folder of its own.
rm -f vol.part*
{ wine "$ZEV" a -m0 -v 30k vol.zev tree && wine "$ZEV" sfx vol.part1.zev vol.exe; } \
  </dev/null >>zev.log 2>&1 || gui_fail "packing the volumes"
RUN=$(run_dir volume)
cp vol.part1.exe vol.part*.zev "$RUN/"
rm -f "$RUN/vol.part1.zev"
mv "$RUN/vol.part2.zev" "$WORK/vol.part2.away"
cd "$RUN" && gui_run ./vol.part1.exe && cd "$WORK"
if win=$(gui_window "$TITLE"); then
  gui_key "$win" Return
  if ask=$(gui_window "Next volume is required"); then
    gui_shot next-volume
    mv "$WORK/vol.part2.away" "$RUN/vol.part2.zev"
    gui_key "$ask" Return
    code=$(gui_exit)
    check "the volume put back and OK: extraction completes (exit $code)" [ "$code" = 0 ]
    check "the tree came out whole across the volumes" same_tree "$RUN"
  else
    gui_fail "no next-volume prompt for a missing volume"
  fi
else
  gui_fail "the main dialog did not appear for the volumes"
fi

# ---- a translation block carried by the self-extractor -------------------------------
key() { wine "$ZEV" lang-keys "$@" </dev/null 2>/dev/null | tr -d '\r' | cut -c1-8; }
{
  echo "$(key --dialog=STARTDLG "$TITLE")=\"Archivo autoextraible\""
  echo "$(key --dialog=STARTDLG Install)=\"Instalar\""
  echo "$(key "Extracting %s")=\"Extrayendo %s\""
} >es.txt
pack spanish "" -- --lang=es.txt || gui_fail "packing spanish.exe"
start spanish.exe spanish
if win=$(gui_window "Archivo autoextraible"); then
  gui_shot translated
  gui_key "$win" Return
  sleep 1
  gui_shot translated-log
  code=$(gui_exit)
  check "the translated module extracts (exit $code)" [ "$code" = 0 ]
  check "the translated module's tree is whole" same_tree "$RUN"
else
  gui_fail "no dialog with the translated title"
fi

echo "$(key --dialog=LTR LTR)=\"RTL\"" >rtl.txt
pack mirrored "" -- --lang=rtl.txt || gui_fail "packing mirrored.exe"
start mirrored.exe mirrored
if win=$(gui_window "$TITLE"); then
  gui_shot mirrored
  gui_key "$win" Escape
  code=$(gui_exit)
  check "the mirrored dialog cancels with 255 (exit $code)" [ "$code" = 255 ]
else
  gui_fail "no dialog for the right-to-left block"
fi

exit "$GUI_FAILURES"
