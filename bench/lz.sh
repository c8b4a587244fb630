#!/usr/bin/env bash
# The compression benchmark, in one run on a Debian machine:
#
#  (a) bench/corpus.sh assembles the corpus (about 77 MB of pinned Debian and
#      npm data, checked against recorded digests; kept for later runs);
#  (b) lz_bench compresses every corpus file with our -m1, -m3 and -m5 and
#      with gzip -9, xz -9, xz -6, zstd -19 and bzip2 -9 (the libraries, in
#      the same process), decodes each form with its decoder (ours: the
#      engine's Unpacker) best of N runs, checks every decoded byte, and
#      prints sizes, speeds, ratios ours/theirs and the targets;
#      On the text files (lz_bench's rule: NUL bytes aside, at least 95 % of
#      the bytes printable ASCII, tab, LF or CR) it does the same for our PPM
#      blocks at order 6 and 8 with 16 MB and order 16 with 256 MB, against xz -9 and bzip2 -9;
#      then filter_bench on the executables, picture and sound: sizes with and
#      without our filters against xz -9 and xz --x86, decode speed with and
#      without;
#  (c) the console module's peak memory: the whole corpus packed with
#      `zev a -m3 --sfx`, extracted silently into an empty folder under
#      /usr/bin/time -v, and the extracted files compared with the corpus;
#  (d) the same for PPM: the text files packed with `zev a -mp --sfx`
#      (order 6, 16 MB of model memory), the peak RSS set against the
#      model's memory size.
#
# Usage: bench/lz.sh [RUNS]                (decode runs, default 3)
# Environment:
#   KESTRIN_BENCH_BUILD  build folder (default <repo>/build-bench; configured
#                        as Release, reconfigured and built every run)
#   KESTRIN_BENCH_DIR    where the corpus and the temporary data go (default
#                        $TMPDIR or /tmp)
#
# A benchmark, never a test: it reports, it does not fail on slow figures
# (it does stop when a decoder's output differs from the input).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
build=${KESTRIN_BENCH_BUILD:-$root/build-bench}
base=${KESTRIN_BENCH_DIR:-${TMPDIR:-/tmp}}
corpus=$base/kestrin-corpus
runs=${1:-3}

say() { printf '%s\n' "$*"; }
die() { printf 'lz.sh: %s\n' "$*" >&2; exit 1; }

case "$runs" in
  '' | *[!0-9]* | 0) die "RUNS must be a whole number above 0" ;;
esac

# ---- tools and libraries -------------------------------------------------------------

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
missing=()
for package in zlib1g-dev libdeflate-dev liblzma-dev libzstd-dev libbz2-dev time cmake g++; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  say "installing ${missing[*]} ..."
  as_root apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
    { as_root apt-get update >/dev/null 2>&1 &&
      as_root apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1; } ||
    die "cannot install ${missing[*]}"
fi

# ---- (a) corpus -------------------------------------------------------------------

say "== Corpus =="
"$root/bench/corpus.sh" "$corpus"

# ---- build --------------------------------------------------------------------------

generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
# Configured every run: whether our compressor is built in is decided there.
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DKESTRIN_TESTS=OFF \
  -DKESTRIN_BENCH=ON >"$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; die "cmake failed"; }
rm -f "$build.configure.log"
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$type" = Release ] || say "note: $build is a '$type' build, not Release"
cmake --build "$build" -j2 --target lz_bench filter_bench zev kestrin-sfx >/dev/null
lz_bench=$build/bench/lz_bench
filter_bench=$build/bench/filter_bench
zev=$build/tools/zev/zev
module=$build/frontend/console/kestrin-sfx
for f in "$lz_bench" "$filter_bench" "$zev" "$module"; do [ -x "$f" ] || die "not built: $f"; done

# ---- (b) sizes and speeds -------------------------------------------------------------

say ""
say "== Compression and decoding ($(uname -m), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)) =="
"$lz_bench" --runs "$runs" "$corpus" || die "lz_bench failed"

say ""
say "== Filters: executables, pictures and sound =="
(cd "$corpus" && "$filter_bench" --runs "$runs" libstdc++.so.6 libz3.so.4 mingw-dlls.tar \
  wallpaper.bmp photo.bmp speech.wav) || die "filter_bench failed"

# ---- (c) module peak memory -----------------------------------------------------------

say ""
say "== Console module: peak memory extracting the corpus =="
work=$(mktemp -d "$base/kestrin-lz.XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

# What the module step needs may not be in this tree yet: zev's -m option
# (the compressor) and compressed entries in extraction (the decoder wired
# into the driver). A small probe tells, before the corpus is packed.
mkdir -p "$work/probe" "$work/probe-out"
head -c 200000 "$corpus/man-pages.tar" >"$work/probe/probe.txt"
if ! (cd "$work/probe" && "$zev" a -m3 --sfx "$module" "$work/probe.sfx" probe.txt) >"$work/probe.log" 2>&1; then
  say "  not measured: this zev cannot pack with -m3 yet ($(head -1 "$work/probe.log"))"
  exit 0
fi
if [ "$(stat -c %s "$work/probe.sfx")" -ge "$(($(stat -c %s "$module") + 200000))" ]; then
  say "  not measured: zev a -m3 stored the probe instead of compressing it"
  exit 0
fi
if ! (cd "$work/probe-out" && "$work/probe.sfx" -s </dev/null) >"$work/probe.log" 2>&1 ||
  ! cmp -s "$work/probe/probe.txt" "$work/probe-out/probe.txt"; then
  say "  not measured: the console module does not extract compressed entries yet ($(head -1 "$work/probe.log"))"
  exit 0
fi

files=()
while IFS= read -r name; do files+=("$name"); done < <(cd "$corpus" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
corpus_bytes=$(cd "$corpus" && cat "${files[@]}" | wc -c)
start=$(date +%s%N)
(cd "$corpus" && "$zev" a -m3 --sfx "$module" "$work/setup" "${files[@]}") >"$work/pack.log" 2>&1 ||
  { cat "$work/pack.log" >&2; die "zev a -m3 failed"; }
end=$(date +%s%N)
say "  packed with zev a -m3 in $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) / 1e9 }') s: $(stat -c %s "$work/setup") bytes (module $(stat -c %s "$module"), corpus $corpus_bytes)"

best_rss=
for ((i = 1; i <= runs; i++)); do
  rm -rf "$work/out"
  mkdir "$work/out"
  status=0
  (cd "$work/out" && /usr/bin/time -v -o "$work/time.txt" "$work/setup" -s </dev/null >"$work/run.log" 2>&1) || status=$?
  [ "$status" -eq 0 ] || { cat "$work/run.log" >&2; die "the self-extractor failed with exit code $status"; }
  rss=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt")
  wall=$(sed -n 's/^[[:space:]]*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  printf '  run %d: peak RSS %s KB, %s wall\n' "$i" "$rss" "$wall"
  if [ -z "$best_rss" ] || [ "$rss" -gt "$best_rss" ]; then best_rss=$rss; fi
done
diff -r "$corpus" "$work/out" >/dev/null || die "the extracted files differ from the corpus"
say "  extracted tree identical to the corpus (${#files[@]} files)"
awk -v kb="$best_rss" 'BEGIN {
  mb = kb / 1024
  printf "  peak RSS %d KB = %.2f MiB (largest of the runs): target under 8 MB %s\n", kb, mb,
    (mb < 8 ? "met" : sprintf("NOT met, %.2f MB over", mb - 8))
}'

# ---- (d) module peak memory with PPM -------------------------------------------------

say ""
ppm_order=6
ppm_mb=16
say "== Console module: peak memory extracting the text files packed with PPM (order $ppm_order, $ppm_mb MB) =="
# Text as lz_bench counts it: NUL bytes aside, at least 95 % printable ASCII,
# tab, LF or CR.
is_text() {
  local non_nul printable
  non_nul=$(tr -d '\000' <"$1" | wc -c)
  printable=$(tr -d '\000' <"$1" | tr -cd '\t\n\r -~' | wc -c)
  [ "$non_nul" -gt 0 ] && [ $((printable * 100)) -ge $((non_nul * 95)) ]
}
text_files=()
for name in "${files[@]}"; do
  if is_text "$corpus/$name"; then text_files+=("$name"); fi
done
[ "${#text_files[@]}" -gt 0 ] || { say "  not measured: no text files in the corpus"; exit 0; }
text_bytes=$(cd "$corpus" && cat "${text_files[@]}" | wc -c)
start=$(date +%s%N)
(cd "$corpus" && "$zev" a -mp --ppm-order=$ppm_order --ppm-mem=$ppm_mb --sfx "$module" "$work/ppm-setup" \
  "${text_files[@]}") >"$work/pack.log" 2>&1 || { cat "$work/pack.log" >&2; die "zev a -mp failed"; }
end=$(date +%s%N)
say "  text files: ${text_files[*]} ($text_bytes bytes)"
say "  packed with zev a -mp in $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) / 1e9 }') s: $(stat -c %s "$work/ppm-setup") bytes (module $(stat -c %s "$module"))"

best_rss=
for ((i = 1; i <= runs; i++)); do
  rm -rf "$work/out"
  mkdir "$work/out"
  status=0
  (cd "$work/out" && /usr/bin/time -v -o "$work/time.txt" "$work/ppm-setup" -s </dev/null >"$work/run.log" 2>&1) || status=$?
  [ "$status" -eq 0 ] || { cat "$work/run.log" >&2; die "the PPM self-extractor failed with exit code $status"; }
  rss=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt")
  wall=$(sed -n 's/^[[:space:]]*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  printf '  run %d: peak RSS %s KB, %s wall\n' "$i" "$rss" "$wall"
  if [ -z "$best_rss" ] || [ "$rss" -gt "$best_rss" ]; then best_rss=$rss; fi
done
for name in "${text_files[@]}"; do
  cmp -s "$corpus/$name" "$work/out/$name" || die "the extracted $name differs from the corpus"
done
[ "$(find "$work/out" -type f | wc -l)" -eq "${#text_files[@]}" ] || die "the PPM self-extractor wrote other files"
say "  extracted files identical to the corpus (${#text_files[@]} files)"
awk -v kb="$best_rss" -v model="$ppm_mb" 'BEGIN {
  mb = kb / 1024
  printf "  peak RSS %d KB = %.2f MiB (largest of the runs): model memory %d MiB + %.2f MiB\n", kb, mb,
    model, mb - model
}'
