#!/usr/bin/env bash
# Fails when a source file includes a header of a module that is not below its own.
# Ranks follow the layering in docs/ARCHITECTURE.md; modules of one rank stand
# beside each other and do not include one another.
# Usage: check_layers.sh ROOT   (ROOT holds src/ and tests/)
set -u
root=${1:-.}
declare -A rank=([geom]=0 [data]=1 [map]=2 [analysis]=2 [tiles]=2 [render]=3 [kestrix]=3
                 [plugins]=3 [engine]=4 [assistant]=5 [cli]=6)
bad=0
for top in src tests bench fuzz; do
  [ -d "$root/$top" ] || continue
  while IFS= read -r -d '' file; do
    rel=${file#"$root/$top/"}
    own=${rel%%/*}
    [ -n "${rank[$own]+x}" ] || continue
    while IFS= read -r line; do
      inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
      dep=${inc%%/*}
      [ "$dep" != "$inc" ] || continue
      [ -n "${rank[$dep]+x}" ] || continue
      if [ "$dep" != "$own" ] && [ "${rank[$dep]}" -ge "${rank[$own]}" ]; then
        echo "$top/$rel: module '$own' includes \"$inc\" of module '$dep', which is not below it"
        bad=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
  done < <(find "$root/$top" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0)
done
exit $bad
