#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs what is missing, builds
# the Linux and the Windows trees, packs a small sample folder with the packer,
# lists the archive with the packer of each build (the Windows one under Wine),
# then makes a self-extractor of it with each console module and runs it in an
# empty folder (the Windows one under Wine), comparing what comes out.
#
#   scripts/demo.sh
#
# Environment: JOBS (build jobs), KESTRIN_BUILD_ROOT (default: <repo>/build).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_ROOT="${KESTRIN_BUILD_ROOT:-$ROOT/build}"
export KESTRIN_BUILD_ROOT="$BUILD_ROOT"
# shellcheck source=scripts/deps.sh
source "$ROOT/scripts/deps.sh"

step() { printf '\n=== %s\n' "$*"; }

step "dependencies"
kestrin_install_deps "${KESTRIN_DEPS_BUILD[@]}"

step "build: native and win"
bash "$ROOT/scripts/build.sh" native win

ZEV="$BUILD_ROOT/native/tools/zev/zev"
ZEV_EXE="$BUILD_ROOT/win/tools/zev/zev.exe"
SAMPLE="$BUILD_ROOT/demo-sample"
OUT="$BUILD_ROOT/demo"
ARCHIVE="$OUT/sample.zev"

step "sample folder: $SAMPLE"
rm -rf "$SAMPLE"
mkdir -p "$SAMPLE/docs/empty" "$OUT"
cat >"$SAMPLE/readme.txt" <<'TEXT'
Kestrin SFX demo.
This folder was made by scripts/demo.sh and packed with zev.
TEXT
printf 'first line\r\nsecond line\r\n' >"$SAMPLE/docs/notes.txt"
seq 1 20000 >"$SAMPLE/docs/numbers.txt"
# A name code page 437 holds, and one it does not (stored with its wide form).
printf 'Grüße aus Köln\n' >"$SAMPLE/docs/Grüße.txt"
printf 'данные\n' >"$SAMPLE/данные.txt"
# The comment is the self-extractor's script.
cat >"$OUT/comment.txt" <<'TEXT'
Path=Kestrin Demo
Title=Kestrin SFX demo
Text
{
This archive was packed by scripts/demo.sh.
}
TEXT
(cd "$SAMPLE" && find . | LC_ALL=C sort | sed 's|^\./||; /^\.$/d; s|^|  |')

step "pack: zev a -y -z comment.txt $ARCHIVE $SAMPLE"
"$ZEV" a -y -z "$OUT/comment.txt" "$ARCHIVE" "$SAMPLE"
ls -l "$ARCHIVE"

step "list (Linux build): zev l $ARCHIVE"
"$ZEV" l "$ARCHIVE"

step "list (Windows build, under Wine): zev.exe l $ARCHIVE"
# Wine maps / to drive Z:, and the program runs in the current folder, so a
# path relative to the repository reaches the archive.
(cd "$ROOT" && "$ROOT/cmake/wine-run.sh" --prefix="$BUILD_ROOT/win/wineprefix" \
  "$ZEV_EXE" l "$(realpath --relative-to="$ROOT" "$ARCHIVE")")

MODULE="$BUILD_ROOT/native/frontend/console/kestrin-sfx"
MODULE_EXE="$BUILD_ROOT/win/frontend/console/kestrin-sfx-con.exe"

# The comment's script (destination, texts) is not acted on yet: the
# self-extractor unpacks into the folder it is run from.
step "self-extractor (Linux): zev sfx kestrin-sfx sample.zev sample-sfx"
"$ZEV" sfx -y "$MODULE" "$ARCHIVE" "$OUT/sample-sfx"
ls -l "$MODULE" "$OUT/sample-sfx"
rm -rf "$OUT/run-linux" && mkdir -p "$OUT/run-linux"
(cd "$OUT/run-linux" && "$OUT/sample-sfx" -s </dev/null)
diff -r "$SAMPLE" "$OUT/run-linux/$(basename "$SAMPLE")"
echo "extracted tree equals the sample"

step "self-extractor (Windows, under Wine): zev sfx kestrin-sfx-con.exe sample.zev sample-sfx.exe"
"$ZEV" sfx -y "$MODULE_EXE" "$ARCHIVE" "$OUT/sample-sfx.exe"
ls -l "$MODULE_EXE" "$OUT/sample-sfx.exe"
rm -rf "$OUT/run-win" && mkdir -p "$OUT/run-win"
(cd "$OUT/run-win" && "$ROOT/cmake/wine-run.sh" --prefix="$BUILD_ROOT/win/wineprefix" \
  "$OUT/sample-sfx.exe" -s </dev/null)
diff -r "$SAMPLE" "$OUT/run-win/$(basename "$SAMPLE")"
echo "extracted tree equals the sample"

step "done"
