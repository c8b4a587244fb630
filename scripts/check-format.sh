#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from what the pinned
# clang-format makes of it, and lists those files. One version is pinned
# because each release formats a few constructs differently; Debian 12's
# clang-format-14 is the one every machine here gets from scripts/deps.sh.
#
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    rewrite the files in place
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
FORMAT="${CLANG_FORMAT:-clang-format-14}"
command -v "$FORMAT" >/dev/null || { echo "check-format: $FORMAT not found (scripts/deps.sh installs it)" >&2; exit 2; }

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  "$FORMAT" -i "${files[@]}"
  exit 0
fi
# One run over every file; its warnings name the files that differ.
mapfile -t bad < <("$FORMAT" --dry-run "${files[@]}" 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: .*/\1/p' | sort -u)
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: ${#bad[@]} file(s) need formatting (scripts/check-format.sh --fix):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
