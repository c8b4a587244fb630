#!/usr/bin/env bash
# Keeps the dependencies of the engine and the front ends pointing one way.
#
# The layers, lowest first:
#
#   platform < crypt < archive < unpack < extract < display < frontend
#
# (platform/win32 and platform/posix are platform; frontend/console and
# frontend/gui are frontend, and so are the resource numbers in resources/;
# display holds the comment's text conversions and
# its viewer). A file may include its own layer and the layers below it,
# never one above: the engine builds without any front end, and each part of
# it without the parts that use it. Only the quoted includes of those seven
# folders are read; tools/, tests/, fuzz/ and bench/ may include anything. An
# include that names none of the layers (and is no file beside the includer)
# fails too, so a new folder has to be given its place in the order here
# first.
#
#   scripts/check-layers.sh        exits 1, naming file and line, on any
#                                  include that points up or outside
#
# Needs nothing but bash, find and grep: it runs before anything is built.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LAYERS=(platform crypt archive unpack extract display frontend)

# The place of each layer in the order; folders that are no layer have none.
declare -A RANK=()
for i in "${!LAYERS[@]}"; do RANK[${LAYERS[$i]}]=$i; done
# The dialog module's resource numbers (resources/resource_ids.h, shared
# with its resource script) belong to the front end.
RANK[resources]=${RANK[frontend]}

ORDER="${LAYERS[*]}"
ORDER="${ORDER// / < }"
files=0
includes=0
violations=0

while IFS= read -r -d '' file; do
  files=$((files + 1))
  own="${file%%/*}"
  own_rank="${RANK[$own]}"
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    line="${hit%%:*}"
    text="${hit#*:}"
    [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
    included="${BASH_REMATCH[1]}"
    includes=$((includes + 1))
    target_rank=""
    if [[ $included == */* ]]; then target_rank="${RANK[${included%%/*}]:-}"; fi
    if [ -z "$target_rank" ]; then
      # A name relative to the includer's own folder stays in its layer.
      if [ -f "$ROOT/$(dirname "$file")/$included" ]; then continue; fi
      echo "$file:$line: includes \"$included\", which is in none of the layers ($ORDER)"
      violations=$((violations + 1))
    elif [ "$target_rank" -gt "$own_rank" ]; then
      echo "$file:$line: includes \"$included\": $own must not depend on ${included%%/*}" \
        "($ORDER)"
      violations=$((violations + 1))
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$ROOT/$file")
done < <(cd "$ROOT" && find "${LAYERS[@]}" -type f \
  \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' -o -name '*.inc' \) \
  -print0 | sort -z)

if [ "$files" -eq 0 ]; then
  echo "check-layers: no sources found under $ROOT" >&2
  exit 2
fi
if [ "$violations" -gt 0 ]; then
  echo "check-layers: $violations include(s) against the layer order in $files files"
  exit 1
fi
echo "check-layers: $includes includes in $files files, all within the order $ORDER"
