#!/usr/bin/env bash
# The prompt dialogs, one at a time in tests/gui/prompt_host.exe, answered from
# the keyboard alone: the password, the next volume (typed and browsed), every
# answer of the replace question with its rename dialog, and the retry box of
# a failed write. Each dialog is photographed, and the host's report of what
# it showed is held to the texts, icons, initial focus and layout expected.
#
#   BUILD=$PWD/build/win bash tests/gui/prompts_test.sh
set -u
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=harness.sh
source "$HERE/harness.sh"

HOST="$BUILD/tests/prompt_host.exe"
[ -f "$HOST" ] || { echo "prompts: $HOST is not built" >&2; exit 2; }

# A fixed zone three hours east of UTC and a fixed locale, so that the local
# time and the number format shown are known.
export TZ=UTC-3 LANG=en_US

gui_begin prompts
OUT="$GUI_SHOTS/prompts.out"
WORK=$(mktemp -d)
trap 'gui_end; rm -rf "$WORK"' EXIT

# The report lines of the last run, without Wine's own chatter.
report() { tr -d '\r' <"$OUT" | grep -E '^(shown|text|icon|focus|clipped|overlap|outside|password|volume|replace|answer|retry|number) '; }
outcome() { report | grep -E '^(password|volume|replace|answer|retry|number) ' | tail -1; }
has() { report | grep -qxF -- "$1"; }
lacks() { ! report | grep -qE -- "$1"; }
same() { [ "$1" = "$2" ] || { echo "  got:      $1" >&2; echo "  expected: $2" >&2; return 1; }; }

# run_keys TITLE KEYS... -- ARGS... : starts the host with ARGS, waits for the
# dialog TITLE, sends the keys (a word "type:TEXT" types TEXT) and waits for
# the host to end. WIN is the dialog's window.
run_keys() {
  local title=$1 keys=() key
  shift
  while [ "$1" != "--" ]; do keys+=("$1"); shift; done
  shift
  gui_run "$HOST" "$@"
  WIN=$(gui_window "$title") || { gui_exit >/dev/null; return 1; }
  for key in "${keys[@]}"; do
    case $key in
      type:*) gui_type "$WIN" "${key#type:}" ;;
      *) gui_key "$WIN" "$key" ;;
    esac
  done
  [ "$(gui_exit)" = 0 ]
}

# The layout holds at Wine's fonts: nothing clipped, on another control or
# outside the dialog.
layout_sound() { report | grep -q '^shown ' && lacks '^(clipped|overlap|outside) '; }

# ---- password -----------------------------------------------------------------
gui_run "$HOST" password 'C:\Setup\data\secret.dat'
WIN=$(gui_window "Enter password")
gui_shot password
gui_type "$WIN" "open sesame"
gui_key "$WIN" Return
gui_exit >/dev/null
check "password: typed and Return" same "$(outcome)" "password 1 [open sesame]"
check "password: the name is shown" has 'text 102=C:\Setup\data\secret.dat'
check "password: the edit has the focus" has "focus 101"
check "password: layout" layout_sound

# Asked again after a wrong one: the note under the field, the dialog a line taller.
gui_run "$HOST" password 'C:\Setup\data\secret.dat' 'Wrong password for C:\Setup\data\secret.dat'
WIN=$(gui_window "Enter password")
gui_shot password-again
gui_type "$WIN" "open sesame"
gui_key "$WIN" Return
gui_exit >/dev/null
check "password again: typed and Return" same "$(outcome)" "password 1 [open sesame]"
check "password again: the note is shown" has 'text 103=Wrong password for C:\Setup\data\secret.dat'
check "password again: the edit has the focus" has "focus 101"
check "password again: layout" layout_sound

# keys -> outcome: Escape, and the tab order edit -> OK -> Cancel.
while IFS='|' read -r what expected keys; do
  # shellcheck disable=SC2086
  run_keys "Enter password" $keys -- password name.dat
  check "password: $what" same "$(outcome)" "$expected"
done <<'EOF'
Escape cancels|password 0 []|type:abc Escape
Tab to OK|password 1 [abc]|type:abc Tab Return
Tab twice to Cancel|password 0 []|type:abc Tab Tab Return
Alt+E back to the edit|password 1 [abcdef]|type:abc Tab alt+e End type:def Return
the close box cancels|password 0 []|type:abc alt+F4
empty and confirmed|password 1 []|Return
EOF

# ---- next volume ----------------------------------------------------------------
gui_run "$HOST" volume 'archive.part2.zev'
WIN=$(gui_window "Next volume is required")
gui_shot volume
gui_type "$WIN" 'D:\disk2\archive.part2.zev'
gui_key "$WIN" Return
gui_exit >/dev/null
check "volume: edited name and Return" same "$(outcome)" 'volume 1 [D:\disk2\archive.part2.zev]'
check "volume: the expected name is shown" has "text 101=archive.part2.zev"
check "volume: the name's edit has the focus" has "focus 101"
check "volume: layout" layout_sound

run_keys "Next volume is required" type:other.zev Escape -- volume archive.part2.zev
check "volume: Escape keeps the name" same "$(outcome)" "volume 0 [archive.part2.zev]"
run_keys "Next volume is required" Tab Tab Return -- volume archive.part2.zev
check "volume: Tab past Browse to OK" same "$(outcome)" "volume 1 [archive.part2.zev]"

# Browse from a bare name opens where the run is and takes the file chosen.
: >"$WORK/archive.part2.zev"
(
  cd "$WORK" || exit 1
  gui_run "$HOST" volume archive.part2.zev
  WIN=$(gui_window "Next volume is required")
  gui_key "$WIN" alt+b
  OPEN=$(gui_window "Next volume")
  gui_shot volume-browse
  gui_key "$OPEN" Return
  gui_gone "Next volume"
  gui_key "$WIN" Return
  gui_exit >/dev/null
)
check "volume: Browse chooses the file in the current folder" \
  same "$(outcome)" "volume 1 [$(winepath -w "$WORK/archive.part2.zev" 2>/dev/null)]"
check "volume: Browse offers the volume's name as the first filter" \
  has "text 1136=archive.part2.zev"

# A name too long for the filter list: "All files" alone, and a Browse
# abandoned leaves the name as it was.
LONGVOL=$(printf 'v%.0s' $(seq 1 300)).zev
gui_run "$HOST" volume "$LONGVOL"
WIN=$(gui_window "Next volume is required")
gui_key "$WIN" alt+b
OPEN=$(gui_window "Next volume")
gui_key "$OPEN" Escape
gui_gone "Next volume"
gui_key "$WIN" Return
gui_exit >/dev/null
check "volume: a long name leaves only All files" has "text 1136=All files"
check "volume: Browse abandoned keeps the name" same "$(outcome)" "volume 1 [$LONGVOL]"

# ---- replace ----------------------------------------------------------------------
# The existing file: 1,234,567 bytes written 2020-01-02 03:04:05 UTC (06:04
# here); the new one: 7,654,321 bytes, DOS time 2019-12-31 23:59:58 as stored.
MODIFIED=132224078450000000
NEWTIME=4F9FBF7D
replace_args() { echo replace "$1" 1 0 1234567 $MODIFIED 7654321 $NEWTIME; }

gui_run "$HOST" replace 'setup/docs/read me.txt' 1 0 1234567 $MODIFIED 7654321 $NEWTIME
WIN=$(gui_window "Confirm file replace")
gui_shot replace
gui_key "$WIN" Return
gui_exit >/dev/null
check "replace: Return is Yes, the name left as given" same "$(outcome)" 'replace Y [setup/docs/read me.txt]'
check "replace: the name with backslashes" has 'text 101=setup\docs\read me.txt'
check "replace: existing size" has "text 104=1,234,567 bytes"
check "replace: existing time in local time" has "text 106=modified on 1/2/2020 6:04 AM"
check "replace: new size" has "text 105=7,654,321 bytes"
check "replace: new time as stored" has "text 107=modified on 12/31/2019 11:59 PM"
check "replace: both icons" eval 'has "icon 102" && has "icon 103"'
check "replace: Yes has the focus" has "focus 108"
check "replace: layout" layout_sound

while IFS='|' read -r what expected keys; do
  # shellcheck disable=SC2046,SC2086
  run_keys "Confirm file replace" $keys -- $(replace_args a.txt)
  check "replace: $what" same "$(outcome)" "$expected"
done <<'EOF'
Alt+Y|replace Y [a.txt]|alt+y
Alt+A Yes to All|replace A [a.txt]|alt+a
Alt+N|replace N [a.txt]|alt+n
Alt+L No to All|replace L [a.txt]|alt+l
Alt+C|replace C [a.txt]|alt+c
Escape|replace C [a.txt]|Escape
the close box|replace C [a.txt]|alt+F4
Tab order Yes, Yes to All, Rename, No|replace N [a.txt]|Tab Tab Tab Return
Tab to No to All|replace L [a.txt]|Tab Tab Tab Tab space
Shift+Tab wraps to Cancel|replace C [a.txt]|shift+Tab Return
Rename cancelled|replace r [a.txt]|alt+r Escape
EOF

# Nothing found: only the name and its icon; a folder: times, no sizes.
run_keys "Confirm file replace" Escape -- replace gone.txt 0 0 0 0 5 $NEWTIME
check "replace: a file not found shows no size or time" \
  eval 'lacks "^text 10[4-7]=" && lacks "^icon 103"'
run_keys "Confirm file replace" Escape -- replace dir 1 1 0 $MODIFIED 0 $NEWTIME
check "replace: a folder shows times, no sizes" \
  eval 'lacks "^text 10[45]=" && has "text 106=modified on 1/2/2020 6:04 AM" && has "text 107=modified on 12/31/2019 11:59 PM"'

# Rename: a new name longer than 79 characters keeps its first 79.
LONG=$(printf 'n%.0s' $(seq 1 70))_long_name.txt
gui_run "$HOST" $(replace_args old.txt)
WIN=$(gui_window "Confirm file replace")
gui_key "$WIN" alt+r
RENAME=$(gui_window "Rename")
gui_shot rename
gui_type "$RENAME" "$LONG"
gui_key "$RENAME" Return
gui_exit >/dev/null
check "rename: cut to 79 characters" same "$(outcome)" "replace R [${LONG:0:79}]"
check "rename: both edits start with the name" eval 'has "text 101=old.txt" && has "text 102=old.txt"'
check "rename: the new name's edit has the focus" has "focus 102"
check "rename: layout" layout_sound

# Through the engine: the file is found by it, and a Rename abandoned asks again.
printf '0123456789' >"$WORK/kept.txt"
(
  cd "$WORK" || exit 1
  gui_run "$HOST" ask-replace kept.txt 3 $NEWTIME
  WIN=$(gui_window "Confirm file replace")
  gui_key "$WIN" alt+r
  RENAME=$(gui_window "Rename")
  gui_key "$RENAME" Escape
  gui_gone "Rename"
  WIN=$(gui_window "Confirm file replace")
  gui_key "$WIN" alt+n
  gui_exit >/dev/null
)
check "ask-replace: abandoned Rename asks again, then No" \
  same "$(outcome)" "answer N asked 2 runState 0 [kept.txt]"
check "ask-replace: the engine's file size is shown" has "text 104=10 bytes"

# ---- write retry --------------------------------------------------------------------
gui_run "$HOST" retry 'Write error in the file big.iso. Probably the disk is full'
WIN=$(gui_window "Error")
gui_shot retry
gui_key "$WIN" Return
gui_exit >/dev/null
check "retry: Return is Retry" same "$(outcome)" "retry 1"
run_keys "Error" Escape -- retry 'Write error'
check "retry: Escape is Cancel" same "$(outcome)" "retry 0"

# ---- sizes ----------------------------------------------------------------------------
while IFS='|' read -r value expected; do
  gui_run "$HOST" number "$value"
  gui_exit >/dev/null
  check "number $value" same "$(outcome)" "number $expected"
done <<'EOF'
0|0
999|999
1000|1,000
4294967296|4,294,967,296
18446744073709551615|18,446,744,073,709,551,615
EOF

exit $GUI_FAILURES
