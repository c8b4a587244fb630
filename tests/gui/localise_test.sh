#!/usr/bin/env bash
# Dialog localisation under Wine: the test host's dialog without a block,
# with translated texts, scaled to 120*110 percent, and laid out right to
# left. Each run's report (title, layout, control rectangles and texts) is
# checked; the screenshots are in BUILD/gui-shots/localise-*.png.
set -u
. "$(dirname "$0")/harness.sh"

HOST="$BUILD/tests/localise_host.exe"
ZEV="$BUILD/tools/zev/zev.exe"
WORK="$BUILD/gui-shots/localise-work"
rm -rf "$WORK" && mkdir -p "$WORK"

gui_begin localise

# key KIND-OPTION TEXT: the entry key zev prints for TEXT.
key() { wine "$ZEV" lang-keys "$@" </dev/null 2>/dev/null | tr -d '\r' | cut -c1-8; }

# block NAME LINE...: a file holding the marker line and the entries.
block() {
  local name=$1
  shift
  { printf '***messages***\r\n'; printf '%s\r\n' "$@"; } >"$WORK/$name"
}

# show NAME TITLE: runs the host with block NAME, waits for the window TITLE,
# records its geometry, takes a screenshot and presses Install.
show() {
  local name=$1 title=$2 win
  gui_run "$HOST" "$(winepath -w "$WORK/$name")" "$(winepath -w "$WORK/$name.report")"
  if win=$(gui_window "$title"); then
    xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p' >"$WORK/$name.geometry"
    gui_shot "$name"
    gui_key "$win" Return
  fi
  # Not in a command substitution: only this shell can wait for the host.
  local code
  gui_exit >"$WORK/$name.code"
  code=$(cat "$WORK/$name.code")
  check "$name: the host ends with Install (exit code $code)" [ "$code" = 0 ]
}

field() { sed -n "s/^$2=//p" "$WORK/$1.report"; }
control() { awk -v id="$2" '$1 == "control" && $2 == id' "$WORK/$1.report"; }
has_text() { control "$1" "$2" | grep -q " $3\$"; }
width() { cut -dx -f1 "$WORK/$1.geometry"; }
height() { cut -dx -f2 "$WORK/$1.geometry"; }

TITLE_KEY=$(key --dialog=LOCALTEST "Localise test")
INSTALL_KEY=$(key --dialog=LOCALTEST "Install")
LABEL_KEY=$(key --dialog=LOCALTEST "Destination folder")
OTHER_KEY=$(key --dialog=OTHERDLG "Cancel")
SCALE_KEY=$(key --dialog=LOCALTEST "")
DIRECTION_KEY=$(key --dialog=LTR LTR)
check "zev prints entry keys" [ ${#TITLE_KEY} = 8 -a ${#DIRECTION_KEY} = 8 ]

# 1. No block: the template's own texts.
block plain "00000000=\"unrelated\""
show plain "Localise test"
check "plain: built-in title" [ "$(field plain title)" = "Localise test" ]
check "plain: left to right" [ "$(field plain rtl)" = 0 ]
check "plain: built-in button text" has_text plain 1 "Install"

# 2. Translated title and control texts; a text of another dialog stays.
block texts "$TITLE_KEY=\"Prueba de idioma\"" "$INSTALL_KEY=\"Instalar\"" \
  "$LABEL_KEY=\"Carpeta de destino\"" "$OTHER_KEY=\"Cancelar\""
show texts "Prueba de idioma"
check "texts: title translated" [ "$(field texts title)" = "Prueba de idioma" ]
check "texts: button translated" has_text texts 1 "Instalar"
check "texts: label translated" has_text texts 101 "Carpeta de destino"
check "texts: another dialog's entry not taken" has_text texts 2 "Cancel"
check "texts: text set by the program kept" has_text texts 102 'C:\\Program Files\\Install'

# 3. Scaled to 120 % wide and 110 % high.
block scaled "$SCALE_KEY=\"120*110\""
show scaled "Localise test"
W0=$(width plain) H0=$(height plain) W1=$(width scaled) H1=$(height scaled)
echo "dialog ${W0}x${H0} -> ${W1}x${H1}"
check "scaled: wider by about 20 %" [ $((W1 * 100)) -ge $((W0 * 112)) -a $((W1 * 100)) -le $((W0 * 122)) ]
check "scaled: higher by about 10 %" [ $((H1 * 100)) -ge $((H0 * 105)) -a $((H1 * 100)) -le $((H0 * 112)) ]
# A control's size: width (field 5) and height (field 6) of the Install button.
B0W=$(control plain 1 | cut -d' ' -f5) B1W=$(control scaled 1 | cut -d' ' -f5)
B0H=$(control plain 1 | cut -d' ' -f6) B1H=$(control scaled 1 | cut -d' ' -f6)
B0X=$(control plain 1 | cut -d' ' -f3) B1X=$(control scaled 1 | cut -d' ' -f3)
echo "Install button ${B0W}x${B0H} at x=$B0X -> ${B1W}x${B1H} at x=$B1X"
check "scaled: button 120 % wide" [ $((B1W * 100)) -ge $((B0W * 118)) -a $((B1W * 100)) -le $((B0W * 124)) ]
check "scaled: button 110 % high" [ $((B1H * 100)) -ge $((B0H * 107)) -a $((B1H * 100)) -le $((B0H * 114)) ]
check "scaled: button moved right" [ $((B1X * 100)) -ge $((B0X * 115)) ]

# 4. Right to left: the layout is mirrored.
block mirrored "$DIRECTION_KEY=\"RTL\""
show mirrored "Localise test"
check "mirrored: layout right to left" [ "$(field mirrored rtl)" = 1 ]
check "mirrored: controls keep their places, counted from the right" \
  [ "$(control mirrored 1)" = "$(control plain 1)" ]

# 5. Mirrored and scaled: every control where the scaled left-to-right
# dialog has it, counted from the right edge.
block both "$DIRECTION_KEY=\"RTL\"" "$SCALE_KEY=\"120*110\""
show both "Localise test"
check "both: mirrored" [ "$(field both rtl)" = 1 ]
for id in 1 2 101 102 103 104; do
  check "both: control $id placed as in the scaled dialog" [ "$(control both $id)" = "$(control scaled $id)" ]
done

exit $GUI_FAILURES
