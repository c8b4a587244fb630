#!/usr/bin/env bash
# The main job, end to end, on a fresh Debian 12 machine: installs what is
# missing, builds the packer and the modules (nothing else) in the Linux and
# the Windows trees, packs a small sample folder with an installer script,
# lists the archive with the packer of each build (the Windows one under
# Wine), makes a self-extractor with each module, runs them and compares what
# they extracted with the sample.
#
#   scripts/demo.sh [--no-build]
#
#   --no-build  use the trees as they are (scripts/test-all.sh runs the demo
#               this way after its own builds); fails when a program is missing
#
# Environment: JOBS (build jobs), KESTRIN_BUILD_ROOT (default: <repo>/build).
#
# Everything it writes stays under KESTRIN_BUILD_ROOT (the demo's files under
# demo/, the Wine prefix under win/) and the system temp folder. The programs
# run with HOME and the XDG folders pointed at demo/home, so that whatever a
# run gets wrong cannot reach the user's home; the demo fails when anything
# lands there. The sample's script names its destination the way a real
# installer does (Path=Kestrin Demo, under the per-user program folder); the
# console modules are told where to extract by answering their destination
# question, and the dialog module, run silently on a virtual X server,
# extracts into the Program Files folder of the Wine prefix, from where its
# tree is moved to demo/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_ROOT="${KESTRIN_BUILD_ROOT:-$ROOT/build}"
export KESTRIN_BUILD_ROOT="$BUILD_ROOT"
# shellcheck source=scripts/deps.sh
source "$ROOT/scripts/deps.sh"

BUILD=1
for arg in "$@"; do
  case "$arg" in
    --no-build) BUILD=0 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown option '$arg' (--no-build)" >&2; exit 2 ;;
  esac
done

START=$SECONDS
step() { printf '\n=== [%d:%02d] %s\n' $(((SECONDS - START) / 60)) $(((SECONDS - START) % 60)) "$*"; }
fail() { echo "demo.sh: FAILED: $*" >&2; exit 1; }
# Shows a command, then runs it.
show() { printf '$ %s\n' "$*"; }

NATIVE="$BUILD_ROOT/native"
WIN="$BUILD_ROOT/win"
ZEV="$NATIVE/tools/zev/zev"
ZEV_EXE="$WIN/tools/zev/zev.exe"
MODULE="$NATIVE/frontend/console/kestrin-sfx"
MODULE_CON_EXE="$WIN/frontend/console/kestrin-sfx-con.exe"
MODULE_GUI_EXE="$WIN/frontend/gui/kestrin-sfx.exe"
PREFIX="$WIN/wineprefix"
WINE_RUN="$ROOT/cmake/wine-run.sh"

OUT="$BUILD_ROOT/demo"
SAMPLE="$OUT/sample"
SCRIPT="$OUT/script.txt"
ARCHIVE="$OUT/sample.zev"
SFX_LINUX="$OUT/kestrin-demo-linux"
SFX_CON_EXE="$OUT/kestrin-demo-console.exe"
SFX_GUI_EXE="$OUT/kestrin-demo-setup.exe"
INSTALLED_LINUX="$OUT/installed-linux"
INSTALLED_CON="$OUT/installed-windows-console"
INSTALLED_GUI="$OUT/installed-windows-dialog"
# Where the dialog module puts "Path=Kestrin Demo" inside the Wine prefix.
PROGRAM_FILES_DEMO="$PREFIX/drive_c/Program Files/Kestrin Demo"
HOME_BOX="$OUT/home"

# sandboxed COMMAND... : runs COMMAND with a home of its own under demo/.
sandboxed() {
  env HOME="$HOME_BOX" XDG_CONFIG_HOME="$HOME_BOX/.config" XDG_DATA_HOME="$HOME_BOX/.local/share" \
    XDG_CACHE_HOME="$HOME_BOX/.cache" XDG_STATE_HOME="$HOME_BOX/.local/state" "$@"
}
# The Windows path of a host path: Wine maps / to drive Z:.
winpath() { local p="$1"; printf 'Z:%s' "${p//\//\\}"; }
wine_run() { sandboxed "$WINE_RUN" --prefix="$PREFIX" "$@"; }
# same_tree WHAT DIR : the extracted DIR holds exactly the sample.
same_tree() {
  show "diff -r $SAMPLE $2"
  diff -r "$SAMPLE" "$2" || fail "$1: the extracted tree differs from the sample (above)"
  echo "$1: $(find "$2" -type f | wc -l) files, $(find "$2" -mindepth 1 -type d | wc -l) folders, equal to the sample"
}

BOOT_PID=
XVFB_PID=
cleanup() {
  if [ -n "$BOOT_PID" ]; then kill "$BOOT_PID" 2>/dev/null || true; fi
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT

# ---------------------------------------------------------------------------

step "dependencies"
# The builds' packages, and a virtual X server for the dialog module.
kestrin_install_deps "${KESTRIN_DEPS_BUILD[@]}" xvfb

rm -rf "$OUT"
mkdir -p "$OUT" "$HOME_BOX"

if [ "$BUILD" = 1 ]; then
  # The Wine prefix takes a while to create and needs no build: it boots
  # while the trees compile.
  step "Wine prefix: $PREFIX (created in the background while the trees build)"
  boot_log="$OUT/wine-boot.log"
  wine_run --boot >"$boot_log" 2>&1 &
  BOOT_PID=$!

  step "build: zev and the console module (Linux tree, $NATIVE)"
  show "TARGETS=\"zev kestrin-sfx\" scripts/build.sh native"
  TARGETS="zev kestrin-sfx" bash "$ROOT/scripts/build.sh" native

  step "build: zev.exe, the console and the dialog module (Windows tree, $WIN)"
  show "TARGETS=\"zev kestrin-sfx-con kestrin-sfx\" scripts/build.sh win"
  TARGETS="zev kestrin-sfx-con kestrin-sfx" bash "$ROOT/scripts/build.sh" win

  step "Wine prefix: waiting for it to be ready"
  wait "$BOOT_PID" || { cat "$boot_log" >&2; fail "the Wine prefix could not be created"; }
  BOOT_PID=
  PREPARED="to build and create the Wine prefix"
else
  step "build: skipped (--no-build), using $NATIVE and $WIN"
  for f in "$ZEV" "$MODULE" "$ZEV_EXE" "$MODULE_CON_EXE" "$MODULE_GUI_EXE"; do
    [ -f "$f" ] || fail "--no-build, but $f is missing: build it (scripts/build.sh native win)"
  done
  show "cmake/wine-run.sh --prefix=$PREFIX --boot"
  wine_run --boot
  PREPARED="to start Wine"
fi
BUILT_AT=$SECONDS

step "sample folder: $SAMPLE"
mkdir -p "$SAMPLE/docs/empty"
cat >"$SAMPLE/readme.txt" <<'TEXT'
Kestrin SFX demo.
This folder was made by scripts/demo.sh and packed with zev.
TEXT
printf 'first line\r\nsecond line\r\n' >"$SAMPLE/docs/notes.txt"
seq 1 20000 >"$SAMPLE/docs/numbers.txt"
# A name code page 437 holds, and one it does not (stored with its wide form).
printf 'Grüße aus Köln\n' >"$SAMPLE/docs/Grüße.txt"
printf 'данные\n' >"$SAMPLE/данные.txt"
(cd "$SAMPLE" && find . | LC_ALL=C sort | sed 's|^\./||; /^\.$/d; s|^|  |')

step "installer script (the archive comment): $SCRIPT"
cat >"$SCRIPT" <<'TEXT'
Path=Kestrin Demo
Title=Kestrin SFX demo
Text
{
This archive was packed by scripts/demo.sh.
}
TEXT
sed 's/^/  /' "$SCRIPT"

step "pack: the folder's contents (-e), with the script as comment"
show "zev a -y -e -z $SCRIPT $ARCHIVE $SAMPLE"
sandboxed "$ZEV" a -y -e -z "$SCRIPT" "$ARCHIVE" "$SAMPLE"

step "list with the Linux zev"
show "zev l $ARCHIVE"
sandboxed "$ZEV" l "$ARCHIVE"

step "list with the Windows zev.exe, under Wine"
show "cmake/wine-run.sh zev.exe l $(winpath "$ARCHIVE")"
wine_run "$ZEV_EXE" l "$(winpath "$ARCHIVE")" </dev/null

step "self-extractors: one per module"
show "zev sfx -y kestrin-sfx $ARCHIVE $SFX_LINUX"
sandboxed "$ZEV" sfx -y "$MODULE" "$ARCHIVE" "$SFX_LINUX"
show "zev sfx -y kestrin-sfx-con.exe $ARCHIVE $SFX_CON_EXE"
sandboxed "$ZEV" sfx -y "$MODULE_CON_EXE" "$ARCHIVE" "$SFX_CON_EXE"
show "zev sfx -y kestrin-sfx.exe $ARCHIVE $SFX_GUI_EXE"
sandboxed "$ZEV" sfx -y "$MODULE_GUI_EXE" "$ARCHIVE" "$SFX_GUI_EXE"

step "run the Linux self-extractor; answer its destination question with $INSTALLED_LINUX"
show "echo $INSTALLED_LINUX | $SFX_LINUX"
rc=0
sandboxed "$SFX_LINUX" <<<"$INSTALLED_LINUX" || rc=$?
[ $rc -eq 0 ] || fail "the Linux self-extractor ended with exit code $rc"
same_tree "Linux self-extractor" "$INSTALLED_LINUX"

step "run the Windows console self-extractor under Wine; answer with $(winpath "$INSTALLED_CON")"
show "echo $(winpath "$INSTALLED_CON") | cmake/wine-run.sh $SFX_CON_EXE"
rc=0
wine_run "$SFX_CON_EXE" <<<"$(winpath "$INSTALLED_CON")" || rc=$?
[ $rc -eq 0 ] || fail "the Windows console self-extractor ended with exit code $rc"
same_tree "Windows console self-extractor" "$INSTALLED_CON"

step "run the Windows dialog self-extractor silently (-s) under Wine, on a virtual X server"
# The whole run happens inside the dialog (hidden when silent), so it needs a
# display; its script's Path puts it under C:\Program Files of the prefix.
rm -rf "$PROGRAM_FILES_DEMO"
"$WINE_RUN" --prefix="$PREFIX" --stop
# Xvfb picks a free display and writes its number once it accepts clients.
# Run by root, it would write its compiled keymap into /var/lib/xkb for a
# moment; as nobody it uses the temp folder.
as_nobody=()
if [ "$(id -u)" -eq 0 ]; then as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups); fi
"${as_nobody[@]}" Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$OUT/xvfb.display" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do
  [ -s "$OUT/xvfb.display" ] && break
  kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb did not start"
  sleep 0.1
done
[ -s "$OUT/xvfb.display" ] || fail "Xvfb did not start within 10 s"
DISPLAY_NUMBER=":$(head -1 "$OUT/xvfb.display")"
echo "virtual X server on display $DISPLAY_NUMBER"
show "cmake/wine-run.sh --display=$DISPLAY_NUMBER $SFX_GUI_EXE -s"
rc=0
wine_run --display="$DISPLAY_NUMBER" "$SFX_GUI_EXE" -s </dev/null || rc=$?
"$WINE_RUN" --prefix="$PREFIX" --stop
kill "$XVFB_PID" 2>/dev/null || true
wait "$XVFB_PID" 2>/dev/null || true
XVFB_PID=
[ $rc -eq 0 ] || fail "the Windows dialog self-extractor ended with exit code $rc"
[ -d "$PROGRAM_FILES_DEMO" ] || fail "the dialog self-extractor made no $PROGRAM_FILES_DEMO"
# Moved out of the prefix, which the Windows tests share.
mv "$PROGRAM_FILES_DEMO" "$INSTALLED_GUI"
echo "moved C:\Program Files\Kestrin Demo ($PROGRAM_FILES_DEMO) to $INSTALLED_GUI"
same_tree "Windows dialog self-extractor" "$INSTALLED_GUI"

step "nothing in the stand-in home $HOME_BOX"
left="$(find "$HOME_BOX" -mindepth 1 | head -20)"
[ -z "$left" ] || fail "the runs wrote into the stand-in home:"$'\n'"$left"
echo "empty"

step "done"
total=$((SECONDS - START))
size() { stat -c %s "$1" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta'; }
cat <<SUMMARY
Made, under $OUT:
  sample folder             sample/ ($(find "$SAMPLE" -type f | wc -l) files) and its script script.txt
  archive                   sample.zev ($(size "$ARCHIVE") bytes)
  self-extractor, Linux     $(basename "$SFX_LINUX") ($(size "$SFX_LINUX") bytes)
  self-extractor, Windows   $(basename "$SFX_CON_EXE") ($(size "$SFX_CON_EXE") bytes, console)
                            $(basename "$SFX_GUI_EXE") ($(size "$SFX_GUI_EXE") bytes, dialog)
  extracted, equal to the sample:
                            $(basename "$INSTALLED_LINUX")/  $(basename "$INSTALLED_CON")/  $(basename "$INSTALLED_GUI")/
Time: $((total / 60)):$(printf '%02d' $((total % 60))) ($((BUILT_AT - START)) s $PREPARED, $((total - BUILT_AT + START)) s for the demo itself)
SUMMARY
