#!/usr/bin/env bash
# Sizes with and without the packer's filters, through xz -9 (and, for
# reference, xz -9 with its own x86 filter), on the corpus files that hold
# executables, images and audio.
#
#   bench/filter_preview.sh [BUILD_DIR] [CORPUS_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/native}"
CORPUS="${2:-/tmp/kb/kestrin-corpus}"
FILES=(libstdc++.so.6 libz3.so.4 mingw-dlls.tar wallpaper.bmp photo.bmp speech.wav images.tar)
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
paths=()
for f in "${FILES[@]}"; do paths+=("$CORPUS/$f"); done
"$BUILD/bench/filter_preview" -o "$TMP" "${paths[@]}"
echo
printf '%-16s %12s %12s %8s %12s\n' file "xz -9" "filt+xz -9" gain "xz -9 x86"
for f in "${FILES[@]}"; do
  raw=$(xz -9 -T1 -c "$CORPUS/$f" | wc -c)
  filt=$(xz -9 -T1 -c "$TMP/$f.filtered" | wc -c)
  bcj=$(xz --x86 --lzma2=preset=9 -T1 -c "$CORPUS/$f" | wc -c)
  gain=$(awk -v a="$raw" -v b="$filt" 'BEGIN { printf "%.2f%%", 100 * (a - b) / a }')
  printf '%-16s %12d %12d %8s %12d\n' "$f" "$raw" "$filt" "$gain" "$bcj"
done
