#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs what is missing, builds
# the Linux and the Windows trees, packs a small sample folder with the packer
# and lists the archive with the packer of each build (the Windows one under
# Wine).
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

# --- Next: make a self-extractor from the archive and run it -----------------
# When the Windows module exists: put it in front of $ARCHIVE to form
# $OUT/sample-sfx.exe, run that under Wine in silent mode into a fresh folder,
# and compare the extracted tree with $SAMPLE.

step "done"
