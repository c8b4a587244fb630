#!/usr/bin/env bash
# Runs every test on a fresh Debian 12 machine: checks the include layers
# (scripts/check-layers.sh), installs what is missing, checks the formatting,
# builds the four trees under build/, runs the GoogleTest suites of the
# native, sanitizer and Windows builds (the last under Wine), then gives each
# libFuzzer target a short run, and ends with the main job's demo
# (scripts/demo.sh --no-build) on the native and Windows trees it built.
# Prints the time of each stage; exits non-zero
# when any stage failed. A failing stage does not stop the independent ones after it,
# so one run shows every problem.
#
#   scripts/test-all.sh [native] [asan] [win] [fuzz]    (default: all four)
#
# Environment:
#   FUZZ_SECONDS        total fuzzing time, shared by the targets (default 90)
#   JOBS                build jobs (default: number of cores)
#   CTEST_JOBS          parallel tests (default 2)
#   KESTRIN_BUILD_ROOT  where the trees go (default: <repo>/build)
set -uo pipefail
# No test reads input: one that tries gets end-of-file instead of waiting.
exec </dev/null

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_ROOT="${KESTRIN_BUILD_ROOT:-$ROOT/build}"
export KESTRIN_BUILD_ROOT="$BUILD_ROOT"
FUZZ_SECONDS="${FUZZ_SECONDS:-90}"
CTEST_JOBS="${CTEST_JOBS:-2}"
# shellcheck source=scripts/deps.sh
source "$ROOT/scripts/deps.sh"

TREES=("$@")
[ ${#TREES[@]} -gt 0 ] || TREES=(native asan win fuzz)
for t in "${TREES[@]}"; do
  case "$t" in
    native | asan | win | fuzz) ;;
    *) echo "usage: $0 [native] [asan] [win] [fuzz]" >&2; exit 2 ;;
  esac
done
want() { [[ " ${TREES[*]} " == *" $1 "* ]]; }

# ---------------------------------------------------------------------------
# Stages and their times

STAGE_LINES=()
FAILED=()
TESTS_PASSED=0
TESTS_FAILED=0
CTEST_RAN=0
START_ALL=$SECONDS

# stage NAME COMMAND... : runs the command as one timed stage.
stage() {
  local name="$1"; shift
  local start=$SECONDS rc
  echo
  echo "=== $name"
  "$@"
  rc=$?
  local took=$((SECONDS - start)) result=ok
  if [ $rc -ne 0 ]; then
    result="FAILED (exit $rc)"
    FAILED+=("$name")
  fi
  STAGE_LINES+=("$(printf '%-22s %4d:%02d  %s' "$name" $((took / 60)) $((took % 60)) "$result")")
  echo "=== $name: $result in ${took}s"
  return $rc
}

skip() {
  STAGE_LINES+=("$(printf '%-22s %7s  skipped: %s' "$1" "" "$2")")
  echo "=== $1: skipped ($2)"
}

summary() {
  local total=$((SECONDS - START_ALL))
  echo
  echo "=== stage times"
  local line
  for line in "${STAGE_LINES[@]}"; do echo "  $line"; done
  printf '  %-22s %4d:%02d\n' total $((total / 60)) $((total % 60))
  if [ ${#FAILED[@]} -gt 0 ]; then
    echo "=== FAILED: ${FAILED[*]}"
  else
    echo "=== all stages passed"
  fi
  if [ "$CTEST_RAN" = 1 ]; then
    echo "tests: $TESTS_PASSED passed, $TESTS_FAILED failed"
  fi
}

# ---------------------------------------------------------------------------
# Steps

install_deps() {
  local pkgs=("${KESTRIN_DEPS_BUILD[@]}" "${KESTRIN_DEPS_CHECK[@]}")
  want win && pkgs+=("${KESTRIN_DEPS_GUI[@]}")
  want fuzz && pkgs+=("${KESTRIN_DEPS_FUZZ[@]}")
  kestrin_install_deps "${pkgs[@]}"
}

# run_ctest TREE : runs the tree's suites and adds their counts to the totals.
run_ctest() {
  local dir="$BUILD_ROOT/$1" log="$BUILD_ROOT/$1.ctest.log" rc
  CTEST_RAN=1
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$CTEST_JOBS" \
    --timeout 900 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  # "100% tests passed, 0 tests failed out of 12"
  local counts
  counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -1)
  if [ -n "$counts" ]; then
    local failed=${counts% *} total=${counts#* }
    TESTS_PASSED=$((TESTS_PASSED + total - failed))
    TESTS_FAILED=$((TESTS_FAILED + failed))
  fi
  return "$rc"
}

run_asan_ctest() {
  # Leaks count as failures; UBSan findings stop the test with a stack.
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    run_ctest asan
}

wine_boot() {
  "$ROOT/cmake/wine-run.sh" --prefix="$BUILD_ROOT/win/wineprefix" --boot
}

wine_stop() {
  "$ROOT/cmake/wine-run.sh" --prefix="$BUILD_ROOT/win/wineprefix" --stop
}

# The libFuzzer executables of the fuzz tree: whatever defines the entry point.
fuzz_targets() {
  local f
  find "$BUILD_ROOT/fuzz" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -print 2>/dev/null |
    sort | while read -r f; do
      if grep -qa LLVMFuzzerTestOneInput "$f"; then echo "$f"; fi
    done
}

# Gives every target an equal share of FUZZ_SECONDS (at least 10 s each) on a
# corpus kept under build/, seeded from fuzz/corpus/<target>/ when that exists
# and from what the seeders write: encoder streams (make_lz_seeds) for the
# decoder's targets, PPM blocks and text (make_ppm_seeds) for fuzz_ppm,
# standard filter programs (make_filter_seeds) for fuzz_filter_vm, nothing
# more for fuzz_translation, archives (make_fuzz_seeds) for the others.
run_fuzz() {
  local targets=()
  mapfile -t targets < <(fuzz_targets)
  if [ ${#targets[@]} -eq 0 ]; then
    echo "no libFuzzer targets found under $BUILD_ROOT/fuzz" >&2
    return 1
  fi
  local share=$((FUZZ_SECONDS / ${#targets[@]}))
  [ $share -ge 10 ] || share=10
  local corpus_root="$BUILD_ROOT/fuzz-corpus" artifacts="$BUILD_ROOT/fuzz-artifacts"
  mkdir -p "$corpus_root" "$artifacts"
  # Well-formed archives from our own writer give the fuzzers a head start.
  local seeds="$BUILD_ROOT/fuzz-seeds" seeder="$BUILD_ROOT/fuzz/fuzz/make_fuzz_seeds"
  if [ -x "$seeder" ]; then
    rm -rf "$seeds" && mkdir -p "$seeds"
    "$seeder" "$seeds" || { echo "make_fuzz_seeds failed" >&2; return 1; }
    echo "seeds: $(find "$seeds" -type f | wc -l) files from make_fuzz_seeds"
  fi
  # The decoder's targets start from streams of the packer's encoder.
  local lzseeds="$BUILD_ROOT/fuzz-seeds-lz" lzseeder="$BUILD_ROOT/fuzz/fuzz/make_lz_seeds"
  if [ -x "$lzseeder" ]; then
    rm -rf "$lzseeds" && mkdir -p "$lzseeds"
    "$lzseeder" "$lzseeds" || { echo "make_lz_seeds failed" >&2; return 1; }
    echo "seeds: $(find "$lzseeds" -type f | wc -l) files from make_lz_seeds"
  fi
  # The PPM target starts from the packer's PPM blocks and from plain text.
  local ppmseeds="$BUILD_ROOT/fuzz-seeds-ppm" ppmseeder="$BUILD_ROOT/fuzz/fuzz/make_ppm_seeds"
  if [ -x "$ppmseeder" ]; then
    rm -rf "$ppmseeds" && mkdir -p "$ppmseeds"
    "$ppmseeder" "$ppmseeds" || { echo "make_ppm_seeds failed" >&2; return 1; }
    echo "seeds: $(find "$ppmseeds" -type f | wc -l) files from make_ppm_seeds"
  fi
  # The filter machine's target starts from the standard programs' bytecode.
  local filterseeds="$BUILD_ROOT/fuzz-seeds-filter" filterseeder="$BUILD_ROOT/fuzz/fuzz/make_filter_seeds"
  if [ -x "$filterseeder" ]; then
    rm -rf "$filterseeds" && mkdir -p "$filterseeds"
    "$filterseeder" "$filterseeds" || { echo "make_filter_seeds failed" >&2; return 1; }
    echo "seeds: $(find "$filterseeds" -type f | wc -l) files from make_filter_seeds"
  fi
  local t name rc status=0
  for t in "${targets[@]}"; do
    name="$(basename "$t")"
    local corpus="$corpus_root/$name" log="$artifacts/$name.log" dirs=()
    mkdir -p "$corpus"
    dirs=("$corpus")
    [ -d "$ROOT/fuzz/corpus/$name" ] && dirs+=("$ROOT/fuzz/corpus/$name")
    case "$name" in
      fuzz_unpacker | fuzz_lz_tables) [ -d "$lzseeds" ] && dirs+=("$lzseeds") ;;
      fuzz_ppm) [ -d "$ppmseeds" ] && dirs+=("$ppmseeds") ;;
      fuzz_filter_vm) [ -d "$filterseeds" ] && dirs+=("$filterseeds") ;;
      fuzz_translation) ;;  # translation entries, from fuzz/corpus alone
      *) [ -d "$seeds" ] && dirs+=("$seeds") ;;
    esac
    local opts=(-max_total_time="$share" -timeout=10 -rss_limit_mb=2048
      -print_final_stats=1 -artifact_prefix="$artifacts/$name-")
    [ -f "$ROOT/fuzz/$name.dict" ] && opts+=(-dict="$ROOT/fuzz/$name.dict")
    echo "--- $name: ${share}s, corpus $corpus"
    (cd "$artifacts" && "$t" "${opts[@]}" "${dirs[@]}") >"$log" 2>&1
    rc=$?
    if [ $rc -eq 0 ]; then
      grep -E '^(Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" |
        sed 's/^/    /'
      echo "    corpus: $(find "$corpus" -type f | wc -l) inputs"
    else
      status=1
      echo "--- $name FAILED (exit $rc); last lines of $log:"
      tail -n 60 "$log"
      local a
      for a in "$artifacts/$name"-crash-* "$artifacts/$name"-leak-* \
               "$artifacts/$name"-timeout-* "$artifacts/$name"-oom-*; do
        [ -e "$a" ] && echo "    artifact: $a"
      done
    fi
  done
  return $status
}

# ---------------------------------------------------------------------------
# Main

# Source checks need no build and fail fast; the trees are still built after a
# failure so that one run shows every problem. The layer check needs no
# package either; the formatter comes with the deps.
stage layers bash "$ROOT/scripts/check-layers.sh"
stage deps install_deps || { summary; exit 1; }
stage "format" bash "$ROOT/scripts/check-format.sh"

declare -A BUILT=()
for t in native asan win fuzz; do
  want "$t" || continue
  if stage "build $t" bash "$ROOT/scripts/build.sh" "$t"; then BUILT[$t]=1; fi
done

if want native; then
  if [ -n "${BUILT[native]:-}" ]; then stage "test native" run_ctest native; else skip "test native" "build failed"; fi
fi
if want asan; then
  if [ -n "${BUILT[asan]:-}" ]; then stage "test asan" run_asan_ctest; else skip "test asan" "build failed"; fi
fi
if want win; then
  if [ -n "${BUILT[win]:-}" ]; then
    if stage "wine prefix" wine_boot; then
      stage "test win" run_ctest win
    else
      skip "test win" "no Wine prefix"
    fi
    wine_stop
  else
    skip "test win" "build failed"
  fi
fi
if want fuzz; then
  if [ -n "${BUILT[fuzz]:-}" ]; then stage "fuzz smoke" run_fuzz; else skip "fuzz smoke" "build failed"; fi
fi

# The main job a new user runs first, on the trees built above (it builds
# nothing): so that it cannot break unnoticed.
if want native && want win; then
  if [ -n "${BUILT[native]:-}" ] && [ -n "${BUILT[win]:-}" ]; then
    stage demo bash "$ROOT/scripts/demo.sh" --no-build
  else
    skip demo "the native or the win build failed"
  fi
else
  skip demo "needs the native and the win trees in this run"
fi

summary
[ ${#FAILED[@]} -eq 0 ]
