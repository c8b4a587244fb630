#!/usr/bin/env bash
# Runs every GUI scenario script (tests/gui/*_test.sh) one after the other
# against the win build tree BUILD; fails when any of them fails. The
# scenarios share one Wine prefix and each starts its own X server, so they
# do not run in parallel.
set -u
: "${BUILD:?BUILD must name the win build tree}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
failed=()
for script in "$HERE"/*_test.sh; do
  name=$(basename "$script")
  echo "== $name"
  if ! bash "$script"; then failed+=("$name"); fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "GUI scenarios failed: ${failed[*]}" >&2
  exit 1
fi
echo "every GUI scenario passed"
