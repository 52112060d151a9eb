#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a layer above its own. The order, bottom first;
# src/gtk and src/main.cpp are the top. A layer may include its own headers and any below it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
order=(util platform content store net sync mail jobs remote shell commands gtk)

rank_of() {  # a path relative to src/ -> its layer's index, or nothing when it is not in a layer
  local path=$1 i
  [[ $path == main.cpp ]] && { echo ${#order[@]}; return; }
  for i in "${!order[@]}"; do
    [[ $path == "${order[$i]}"/* ]] && { echo "$i"; return; }
  done
}

status=0
cd "$here/src"
while IFS= read -r file; do
  own=$(rank_of "$file")
  [[ -n $own ]] || { echo "$file: not in any layer" >&2; status=1; continue; }
  while IFS=: read -r line header; do
    theirs=$(rank_of "$header")
    [[ -n $theirs ]] || continue
    if ((theirs > own)); then
      echo "src/$file:$line: includes \"$header\" from a higher layer" >&2
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
done < <(find . -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) | sed 's|^\./||' | sort)
if ((status == 0)); then echo "Layers: every include points down."; fi
exit $status
