#!/usr/bin/env bash
# The comment viewer under Wine, in its test host (tests/gui/viewer_host.cpp):
#
# - without the browser engine (mshtml overridden away, as in every other GUI
#   test) a plain text and an HTML text both land in the text area as plain
#   text: a plain text keeps its lines (runs of blank lines as one), "<br>"
#   ends a line, a paragraph is set apart by a blank line, list items get a
#   line and a number or dash each, entities become their characters, a
#   style element is hidden;
# - with Wine's browser allowed, whatever it does (its engine package is not
#   installed here), the host shows the text within the ten seconds the
#   viewer waits for a document, and closes on Escape.
#
#   BUILD=build/win bash tests/gui/viewer_test.sh
set -u
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/harness.sh"

HOST="$BUILD/tests/viewer_host.exe"
[ -f "$HOST" ] || { echo "viewer_test: $HOST is not built" >&2; exit 2; }
gui_begin viewer
WORK="$GUI_SHOTS/viewer-work"
rm -rf "$WORK"
mkdir -p "$WORK"

# The host's report: what the text area holds, between its markers.
shown_text() { sed -n '/^--- text ---$/,/^--- end ---$/{//!p}' "$WORK/$1.out"; }
shown_by() { sed -n 's/^shown: //p' "$WORK/$1.out"; }
show_ms() { sed -n 's/^ShowText took \([0-9]*\) ms$/\1/p' "$WORK/$1.out"; }

# show NAME TEXTFILE: the host shows the file, reports, is photographed and
# closed with Escape; its exit code is left in $CODE.
show() {
  local name=$1 file=$2 win
  # The exit code goes to the file gui_exit reads (see gui_run).
  GUI_CODE_FILE="$WORK/$name.code"
  rm -f "$GUI_CODE_FILE"
  (
    code=0
    wine "$HOST" "$(winepath -w "$file")" </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err" ||
      code=$?
    echo "$code" >"$GUI_CODE_FILE"
  ) &
  GUI_PID=$!
  CODE=none
  if win=$(gui_window "Viewer host"); then
    # The report comes a second after the dialog's set-up.
    local end=$((SECONDS + 5))
    while ! grep -q '^--- end ---$' "$WORK/$name.out" && [ $SECONDS -lt $end ]; do sleep 0.2; done
    gui_shot "$name"
    gui_key "$win" Escape
  fi
  CODE=$(gui_exit)
}

printf 'Welcome to the\r\nsetup.\r\n\r\nSecond paragraph\r\n\r\n\r\nThird   spaced' >"$WORK/plain.txt"
printf '<style>p{color:red}</style><p>First &nbsp;para</p>Line one<br>Line two &amp; more' \
  >"$WORK/html.txt"
printf '<ol><li>Install it.</li><li>Keep it.</li></ol><ul><li>Fast</li><li>Sync</li></ul>' \
  >>"$WORK/html.txt"

# ---- plain text in the text control ----
show fallback-plain "$WORK/plain.txt"
check "plain text: the host ended on Escape" test "$CODE" = 0
check "plain text: shown in the text control" test "$(shown_by fallback-plain)" = "text control"
printf 'Welcome to the\r\nsetup.\r\n\r\nSecond paragraph\r\n\r\nThird   spaced\n' >"$WORK/plain.want"
check "plain text: its lines kept, runs of blank lines as one" \
  cmp -s <(shown_text fallback-plain) "$WORK/plain.want"

show fallback-html "$WORK/html.txt"
check "html text: the host ended on Escape" test "$CODE" = 0
check "html text: shown in the text control" test "$(shown_by fallback-html)" = "text control"
printf 'First  para\r\n\r\nLine one\r\nLine two & more\r\n\r\n1. Install it.\r\n2. Keep it.\r\n\r\n- Fast\r\n- Sync\n' \
  >"$WORK/html.want"
check "html text: paragraphs, lines and list items apart, entities as characters, style gone" \
  cmp -s <(shown_text fallback-html) "$WORK/html.want"

# ---- the browser path ----
# Wine's browser is allowed; its engine is missing, so it may fail, ask to
# install it or show nothing: the text must reach the screen either way.
export WINEDLLOVERRIDES="mscoree=;winemenubuilder.exe=d;winedbg.exe=d"
show browser-html "$WORK/html.txt"
echo "browser path: shown by '$(shown_by browser-html)' after $(show_ms browser-html) ms," \
  "exit $CODE; Wine said:"
sed 's/^/  | /' "$WORK/browser-html.err" | head -20
check "browser path: the host ended on Escape" test "$CODE" = 0
check "browser path: ShowText returned within the document limit" \
  test "$(show_ms browser-html)" -le 11000
if [ "$(shown_by browser-html)" = "text control" ]; then
  check "browser path: the fallback shows the plain text" \
    cmp -s <(shown_text browser-html) "$WORK/html.want"
else
  check "browser path: the browser shows it" test "$(shown_by browser-html)" = browser
fi

exit $GUI_FAILURES
