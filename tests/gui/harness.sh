# The Windows module driven as a person would: under Wine on a virtual X
# server, found by its window titles, pressed with keys, and photographed.
# Sourced by the GUI scenario scripts (tests/gui/*_test.sh).
#
# gui_begin NAME      starts Xvfb on a free display and a Wine session in the
#                     GUI prefix (BUILD/wineprefix-gui: the tests' other prefix
#                     runs without a display); screenshots go to
#                     BUILD/gui-shots/NAME-*.png
# gui_run EXE ARGS    starts a Windows program in the background (GUI_PID)
# gui_window TITLE    waits (GUI_TIMEOUT seconds, default 60) for a window
#                     with exactly that title; prints its id
# gui_gone TITLE      waits until no such window is left
# gui_key WIN KEY...  xdotool keys sent to the window (Return, Escape, Tab, alt+y)
# gui_type WIN TEXT   types TEXT into the window's focused control
# gui_shot LABEL      a screenshot of the whole screen, BUILD/gui-shots/NAME-LABEL.png
# gui_exit            waits for the program started last; prints its exit code
# gui_end             stops the Wine session and Xvfb
# check WHAT COND...  runs COND; counts and reports a failure without stopping
#
# Needs: BUILD (the win build tree), xvfb, xdotool, imagemagick, wine.

# A first window on a machine busy with other builds once took over 30 s to
# appear; the waits end as soon as it shows, so a long limit costs nothing.
GUI_TIMEOUT=${GUI_TIMEOUT:-60}
GUI_FAILURES=0

gui_fail() {
  echo "FAIL: $*" >&2
  GUI_FAILURES=$((GUI_FAILURES + 1))
}

check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else gui_fail "$what"; fi
}

gui_begin() {
  GUI_NAME=$1
  : "${BUILD:?BUILD must name the win build tree}"
  for tool in Xvfb xdotool import wine; do
    command -v $tool >/dev/null 2>&1 || { echo "gui: $tool is not installed" >&2; exit 2; }
  done
  GUI_SHOTS="$BUILD/gui-shots"
  mkdir -p "$GUI_SHOTS"
  rm -f "$GUI_SHOTS/$GUI_NAME"-*.png
  local n
  # Run as root, Xvfb writes its compiled keymaps to /var/lib/xkb; as nobody
  # it keeps them in the temp folder.
  local as_nobody=()
  if [ "$(id -u)" -eq 0 ]; then as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups); fi
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    "${as_nobody[@]}" Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    GUI_XVFB=$!
    sleep 0.5
    if kill -0 "$GUI_XVFB" 2>/dev/null && [ -e "/tmp/.X$n-lock" ]; then
      export DISPLAY=":$n"
      break
    fi
    GUI_XVFB=
  done
  [ -n "${GUI_XVFB:-}" ] || { echo "gui: no X server could be started" >&2; exit 2; }
  export WINEPREFIX="$BUILD/wineprefix-gui"
  export WINEARCH=win64 WINEDEBUG=-all
  # The browser control's engine is not installed: no install prompt, and
  # the viewer falls back to plain text as it does on a system without it.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
  (
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.kestrin-ready" ]; then
      rm -rf "$WINEPREFIX"
      wine wineboot --init </dev/null >"$WINEPREFIX.boot.log" 2>&1 &&
        # No window manager runs: Wine draws the title bars and frames itself,
        # so that screenshots show the dialogs as a user sees them.
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f \
          </dev/null >>"$WINEPREFIX.boot.log" 2>&1 &&
        touch "$WINEPREFIX/.kestrin-ready"
    fi
  )
  # shellcheck source=cmake/wine-user-folders.sh
  source "$(dirname "${BASH_SOURCE[0]}")/../../cmake/wine-user-folders.sh"
  keep_user_folders_inside
  wineserver -p5 </dev/null >/dev/null 2>&1 && wine wineboot </dev/null >/dev/null 2>&1
  trap gui_end EXIT
}

gui_end() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "${GUI_XVFB:-}" ]; then
    kill "$GUI_XVFB" 2>/dev/null || true
    wait "$GUI_XVFB" 2>/dev/null || true
    GUI_XVFB=
  fi
}

# The exit code goes to a file as well: gui_exit is mostly called as
# $(gui_exit), in a subshell, which cannot wait for its parent's children.
gui_run() {
  GUI_CODE_FILE="$GUI_SHOTS/$GUI_NAME.code"
  rm -f "$GUI_CODE_FILE"
  (
    code=0
    wine "$@" </dev/null >"$GUI_SHOTS/$GUI_NAME.out" 2>&1 || code=$?
    echo "$code" >"$GUI_CODE_FILE"
  ) &
  GUI_PID=$!
}

gui_window() {
  local title=$1 end=$((SECONDS + GUI_TIMEOUT)) id
  while [ $SECONDS -lt $end ]; do
    id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1)
    if [ -n "$id" ]; then
      sleep 0.7  # let it paint before anyone looks
      echo "$id"
      return 0
    fi
    sleep 0.2
  done
  echo "gui: no window \"$title\" within ${GUI_TIMEOUT}s" >&2
  return 1
}

gui_gone() {
  local title=$1 end=$((SECONDS + GUI_TIMEOUT))
  while [ $SECONDS -lt $end ]; do
    xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  return 1
}

gui_key() {
  local win=$1
  shift
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool key --window "$win" "$@"
}

gui_type() {
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool type --window "$1" --delay 20 "$2"
}

gui_shot() {
  import -window root "$GUI_SHOTS/$GUI_NAME-$1.png"
}

gui_exit() {
  local end=$((SECONDS + GUI_TIMEOUT))
  while [ ! -s "$GUI_CODE_FILE" ]; do
    if [ $SECONDS -ge $end ]; then
      echo "gui: the program did not end within ${GUI_TIMEOUT}s" >&2
      kill "$GUI_PID" 2>/dev/null
      echo 999
      return 1
    fi
    sleep 0.2
  done
  cat "$GUI_CODE_FILE"
}
