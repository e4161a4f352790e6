#!/usr/bin/env bash
# Fails when a source file breaks the layering of docs/ARCHITECTURE.md:
# - it includes a header of a module that is not below its own (modules of one
#   rank stand beside each other and do not include one another);
# - it includes a private header (a name ending in `_internal.hpp`) of another
#   folder: a folder's private headers serve that folder alone, and its tests,
#   benchmarks and fuzz targets, which mirror its path.
# Usage: check_layers.sh ROOT   (ROOT holds src/, tests/, bench/ and fuzz/)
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
  split("base:0 geom:1 data:2 map:3 analysis:3 tiles:3 render:4 kestrix:4 plugins:4 engine:5 assistant:6 cli:7", pairs, " ")
  for (i in pairs) { split(pairs[i], kv, ":"); rank[kv[1]] = kv[2] }
  bad = 0
}
FNR == 1 {
  rel = substr(FILENAME, length(root) + 2)      # top/module/.../file
  n = split(rel, parts, "/")
  own = (n >= 3) ? parts[2] : ""
  folder = ""                                    # module/... without top and file name
  for (i = 2; i < n; i++) folder = folder (folder == "" ? "" : "/") parts[i]
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
  line = $0
  sub(/^[^"]*"/, "", line); sub(/".*$/, "", line)
  slash = index(line, "/")
  if (slash == 0) next
  dep = substr(line, 1, slash - 1)
  if (!(dep in rank)) next
  if ((own in rank) && dep != own && rank[dep] >= rank[own]) {
    printf "%s: module \x27%s\x27 includes \"%s\" of module \x27%s\x27, which is not below it\n", rel, own, line, dep
    bad = 1
  }
  if (line ~ /_internal\.hpp$/) {
    home = line; sub(/\/[^\/]*$/, "", home)
    if (home != folder) {
      printf "%s: includes \"%s\", a private header of folder \x27%s\x27\n", rel, line, home
      bad = 1
    }
  }
}
END { exit bad }
' "${files[@]}"
status=$?

# ---- Formats above data -------------------------------------------------------
# engine, map and render reach single formats only through data/io (the format
# table and its facades) and data/read: they include no format folder. Beside
# those they may include the data model at the data root and the shared data
# folders of this table.
above_data=()
for mod in engine map render; do
  [ -d "$root/src/$mod" ] || continue
  while IFS= read -r -d '' f; do above_data+=("$f"); done < <(find "$root/src/$mod" -type f \
      \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0)
done
if [ ${#above_data[@]} -gt 0 ]; then
  awk -v root="$root" '
BEGIN {
  split("io read crs db external remote raster zip protobuf sqlite wkt", shared, " ")
  for (i in shared) allowed[shared[i]] = 1
  bad = 0
}
FNR == 1 { rel = substr(FILENAME, length(root) + 2) }
/^[ \t]*#[ \t]*include[ \t]*"data\/[^"\/]*\// {
  line = $0
  sub(/^[^"]*"/, "", line); sub(/".*$/, "", line)
  folder = line; sub(/^data\//, "", folder); sub(/\/.*$/, "", folder)
  if (!(folder in allowed)) {
    printf "%s: includes \"%s\" of format folder \x27data/%s\x27 (formats are reached through data/io)\n", rel, line, folder
    bad = 1
  }
}
END { exit bad }
' "${above_data[@]}" || status=1
fi
exit $status
