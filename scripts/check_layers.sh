#!/usr/bin/env bash
# Fails when a source file includes a header of a module that is not below its own.
# Ranks follow the layering in docs/ARCHITECTURE.md; modules of one rank stand
# beside each other and do not include one another.
# Usage: check_layers.sh ROOT   (ROOT holds src/ and tests/)
set -u
root=${1:-.}
files=()
for top in src tests bench fuzz; do
  [ -d "$root/$top" ] || continue
  while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$root/$top" -type f \
      \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0)
done
[ ${#files[@]} -eq 0 ] && exit 0
awk -v root="$root" '
BEGIN {
  split("geom:0 data:1 map:2 analysis:2 tiles:2 render:3 kestrix:3 plugins:3 engine:4 assistant:5 cli:6", pairs, " ")
  for (i in pairs) { split(pairs[i], kv, ":"); rank[kv[1]] = kv[2] }
  bad = 0
}
FNR == 1 {
  rel = substr(FILENAME, length(root) + 2)      # top/module/...
  n = split(rel, parts, "/")
  own = (n >= 3) ? parts[2] : ""
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
  if (!(own in rank)) next
  line = $0
  sub(/^[^"]*"/, "", line); sub(/".*$/, "", line)
  slash = index(line, "/")
  if (slash == 0) next
  dep = substr(line, 1, slash - 1)
  if (!(dep in rank)) next
  if (dep != own && rank[dep] >= rank[own]) {
    printf "%s: module \x27%s\x27 includes \"%s\" of module \x27%s\x27, which is not below it\n", rel, own, line, dep
    bad = 1
  }
}
END { exit bad }
' "${files[@]}"
