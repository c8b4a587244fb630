#!/usr/bin/env bash
# Benchmarks of the native build, in one run, each against a well-known tool
# on the same machine and the same bytes:
#
#  (a) extraction: a stored archive of incompressible data in a few large
#      files, made into a self-extractor with the console module, extracted
#      with `kestrin-sfx -s` into an empty folder, against `cp -r` of the same
#      files (and, for reference, a plain read/write copy with dd, since cp
#      may copy inside the kernel). Caches are left alone: every run reads
#      warm input and writes into the page cache, the same for each tool.
#      Best of 3 runs each; MB/s is 10^6 bytes per second of file data. Peak
#      memory is the maximum resident set size from /usr/bin/time -v.
#  (b) key derivation: kdf_bench's time for one derivation (8-character
#      password, so 262144 * (16 + 8 + 3) bytes are hashed in short updates)
#      against OpenSSL's SHA-1 on the same byte count - its bulk speed from
#      `openssl speed`, and `openssl dgst -sha1` timed on a file that long.
#
# Usage: bench/run.sh [SIZE_MB]          (default 512, in 4 files)
# Environment:
#   KESTRIN_BENCH_BUILD    build folder (default <repo>/build-bench; configured
#                          as Release and built when needed)
#   KESTRIN_BENCH_DIR      where the temporary data goes (default $TMPDIR or /tmp)
#   KESTRIN_BENCH_PROFILE  1: also profile one extraction with perf (through
#                          `zev x`, the same engine with its symbols kept)
#
# A benchmark, never a test: it reports, it does not fail on slow figures.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
build=${KESTRIN_BENCH_BUILD:-$root/build-bench}
size_mb=${1:-512}
files=4
runs=3

say() { printf '%s\n' "$*"; }
die() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }

case "$size_mb" in
  '' | *[!0-9]*) die "SIZE_MB must be a whole number of megabytes" ;;
esac
[ "$size_mb" -ge "$files" ] || die "SIZE_MB must be at least $files"

# ---- tools -------------------------------------------------------------------

install_package() {  # package
  say "installing $1 ..."
  local sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends "$1" >/dev/null 2>&1 ||
    { $sudo apt-get update >/dev/null 2>&1 && $sudo apt-get install -y --no-install-recommends "$1" >/dev/null 2>&1; } ||
    return 1
}
[ -x /usr/bin/time ] || install_package time || say "note: /usr/bin/time missing; no memory figures"
command -v openssl >/dev/null 2>&1 || install_package openssl || say "note: openssl missing; no SHA-1 comparison"
command -v cmake >/dev/null 2>&1 || die "cmake is needed"

# ---- build -------------------------------------------------------------------

if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DKESTRIN_TESTS=OFF >/dev/null
fi
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$type" = Release ] || say "note: $build is a '$type' build, not Release"
cmake --build "$build" -j2 --target zev kestrin-sfx kdf_bench >/dev/null
zev=$build/tools/zev/zev
module=$build/frontend/console/kestrin-sfx
kdf_bench=$build/bench/kdf_bench
for f in "$zev" "$module" "$kdf_bench"; do [ -x "$f" ] || die "not built: $f"; done

# ---- helpers -----------------------------------------------------------------

work=$(mktemp -d "${KESTRIN_BENCH_DIR:-${TMPDIR:-/tmp}}/kestrin-bench.XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

# timed DIR COMMAND...: runs COMMAND in DIR with stdin from /dev/null; sets
# elapsed (seconds) and rss_kb (peak resident set, 0 when unknown). Fails the
# script when the command fails.
timed() {
  local dir=$1
  shift
  local start end status=0
  start=$(now_ns)
  if [ -x /usr/bin/time ]; then
    (cd "$dir" && /usr/bin/time -v -o "$work/time.txt" "$@" </dev/null >"$work/cmd.out" 2>&1) || status=$?
  else
    (cd "$dir" && "$@" </dev/null >"$work/cmd.out" 2>&1) || status=$?
  fi
  end=$(now_ns)
  if [ "$status" -ne 0 ]; then
    cat "$work/cmd.out" >&2
    die "'$*' failed with exit code $status"
  fi
  elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
  rss_kb=0
  if [ -f "$work/time.txt" ]; then
    rss_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt")
  fi
}

# best_of NAME SETUP COMMAND...: runs SETUP (a shell snippet that prepares an
# empty output) and then the timed COMMAND, $runs times; sets best (seconds)
# and best_rss_kb (largest peak seen).
best_of() {
  local name=$1 setup=$2 dir=$3
  shift 3
  best=
  best_rss_kb=0
  local i
  for ((i = 1; i <= runs; i++)); do
    eval "$setup"
    timed "$dir" "$@"
    printf '  %-34s run %d: %7.3f s\n' "$name" "$i" "$elapsed"
    if [ -z "$best" ] || awk -v a="$elapsed" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$elapsed; fi
    [ "$rss_kb" -gt "$best_rss_kb" ] && best_rss_kb=$rss_kb
  done
  return 0
}

mbps() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.1f", bytes / s / 1e6 }'; }

# ---- (a) extraction against cp ---------------------------------------------------

say "== Extraction: ${size_mb} MB stored, in $files files ($(uname -m), $(nproc) CPUs) =="
say "temporary folder: $work ($(df -P "$work" | awk 'NR == 2 { print $1 }'))"
per_file=$((size_mb * 1048576 / files))
bytes=$((per_file * files))
mkdir -p "$work/src/data"
for ((i = 1; i <= files; i++)); do
  head -c "$per_file" /dev/urandom >"$work/src/data/part$i.bin"
done
timed "$work/src" "$zev" a --sfx "$module" "$work/setup" data
say "packed with zev in ${elapsed} s: $(stat -c %s "$work/setup") bytes (module $(stat -c %s "$module"))"

best_of "kestrin-sfx -s" 'rm -rf "$work/out"; mkdir "$work/out"' "$work/out" "$work/setup" -s
sfx_best=$best
sfx_rss=$best_rss_kb
diff -r "$work/src/data" "$work/out/data" >/dev/null || die "the extracted files differ from the source"

best_of "cp -r" 'rm -rf "$work/cp"' "$work/src" cp -r data "$work/cp"
cp_best=$best
cp_rss=$best_rss_kb

copy_rw() {  # read/write copy of every file, 64 KB at a time
  mkdir -p "$work/dd"
  for f in "$work"/src/data/*; do dd if="$f" of="$work/dd/${f##*/}" bs=64K status=none; done
}
export -f copy_rw
export work
best_of "dd bs=64K (read/write reference)" 'rm -rf "$work/dd"' "$work/src" bash -c copy_rw
dd_best=$best
rm -rf "$work/out" "$work/cp" "$work/dd"

sfx_rate=$(mbps "$bytes" "$sfx_best")
cp_rate=$(mbps "$bytes" "$cp_best")
dd_rate=$(mbps "$bytes" "$dd_best")
ratio=$(awk -v a="$cp_best" -v b="$sfx_best" 'BEGIN { printf "%.2f", a / b }')
dd_ratio=$(awk -v a="$dd_best" -v b="$sfx_best" 'BEGIN { printf "%.2f", a / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r >= 0.80 ? "target met" : "below the 0.80 target") }')
say ""
printf '  %-34s %9s MB/s  (best %.3f s)\n' "kestrin-sfx -s" "$sfx_rate" "$sfx_best"
printf '  %-34s %9s MB/s  (best %.3f s)\n' "cp -r" "$cp_rate" "$cp_best"
printf '  %-34s %9s MB/s  (best %.3f s)\n' "dd bs=64K" "$dd_rate" "$dd_best"
say "  speed ratio kestrin-sfx / cp: $ratio ($verdict)"
say "  speed ratio kestrin-sfx / dd: $dd_ratio"
if [ "$sfx_rss" -gt 0 ]; then
  say "  peak memory (max RSS): kestrin-sfx ${sfx_rss} KB, cp ${cp_rss} KB"
fi

if [ "${KESTRIN_BENCH_PROFILE:-0}" = 1 ]; then
  if command -v perf >/dev/null 2>&1; then
    say ""
    say "== Profile of one extraction (zev x, same engine, symbols kept) =="
    rm -rf "$work/prof"
    if perf record -q -o "$work/perf.data" "$zev" x "$work/setup" -o "$work/prof" >/dev/null 2>&1; then
      perf report -i "$work/perf.data" --no-children --stdio --sort sym 2>/dev/null |
        grep -v '^#' | grep -v '^$' | head -12
    else
      say "  perf record failed (perf_event_paranoid?)"
    fi
    rm -rf "$work/prof" "$work/perf.data"
  else
    say "perf not available: no profile"
  fi
fi
rm -rf "$work/src" "$work/setup"

# ---- (b) key derivation against OpenSSL's SHA-1 -------------------------------------

say ""
say "== Key derivation against SHA-1 =="
kdf_bytes=$((262144 * (16 + 8 + 3)))
"$kdf_bench" 8 | tee "$work/kdf.txt" | sed 's/^/  /'
kdf36_ms=$(sed -n 's/.*version >= 36: .*, \([0-9.]*\) ms best.*/\1/p' "$work/kdf.txt")
kdf20_ms=$(sed -n 's/.*version <  36: .*, \([0-9.]*\) ms best.*/\1/p' "$work/kdf.txt")
[ -n "$kdf36_ms" ] && [ -n "$kdf20_ms" ] || die "kdf_bench printed something unexpected"

if command -v openssl >/dev/null 2>&1; then
  # Bulk speed on 16 KB blocks, in 1000s of bytes per second.
  ssl_k=$(openssl speed -evp sha1 -seconds 2 -bytes 16384 2>/dev/null | awk 'END { sub(/k$/, "", $NF); print $NF }')
  ssl_ms=$(awk -v b="$kdf_bytes" -v k="$ssl_k" 'BEGIN { printf "%.2f", b / (k * 1000) * 1000 }')
  # openssl dgst on a file of the same length: the process start included.
  head -c "$kdf_bytes" /dev/urandom >"$work/kdf.bin"
  dgst_best=
  for ((i = 1; i <= runs; i++)); do
    start=$(now_ns)
    openssl dgst -sha1 "$work/kdf.bin" >/dev/null
    end=$(now_ns)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", (b - a) / 1e6 }')
    if [ -z "$dgst_best" ] || awk -v a="$t" -v b="$dgst_best" 'BEGIN { exit !(a < b) }'; then dgst_best=$t; fi
  done
  say ""
  say "  bytes hashed by one derivation (8-character password): $kdf_bytes"
  say "  openssl speed -evp sha1 (16 KB blocks): $(awk -v k="$ssl_k" 'BEGIN { printf "%.1f", k / 1000 }') MB/s -> ${ssl_ms} ms for those bytes"
  say "  openssl dgst -sha1 on a file of those bytes: ${dgst_best} ms best of $runs (process start included)"
  for pair in "version >= 36:$kdf36_ms" "version <  36:$kdf20_ms"; do
    label=${pair%:*}
    ms=${pair##*:}
    say "  derivation, $label: $ms ms = $(awk -v a="$ms" -v b="$ssl_ms" 'BEGIN { printf "%.2f", a / b }') x OpenSSL bulk time, $(awk -v a="$ms" -v b="$dgst_best" 'BEGIN { printf "%.2f", a / b }') x openssl dgst"
  done
else
  say "  openssl not available: no comparison"
fi
