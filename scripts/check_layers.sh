#!/usr/bin/env bash
# Fails when a source file breaks the layering of docs/ARCHITECTURE.md:
# - it includes a header of a module that is not below its own (modules of one
#   rank stand beside each other and do not include one another);
# - it includes a private header (a name ending in `_internal.hpp`) of another
#   folder: a folder's private headers serve that folder alone, and its tests,
#   benchmarks and fuzz targets, which mirror its path;
# - inside data, a format folder (any folder under data/ not listed below as
#   shared) includes data/io/ or another format folder's header, or a shared
#   folder includes a format folder or data/io/. data/io is the top of data and
#   may include every folder of it; files at the root of data are its model.
# Tests, benchmarks and fuzz targets follow the rule of the folder they mirror.
# Usage: check_layers.sh ROOT   (ROOT holds src/, tests/, bench/ and fuzz/)
set -u
# The folders under src/data that several formats share; every other folder
# there is a format folder.
shared_data_folders="read crs db external remote protobuf sqlite zip wkt"
# Test files that check a data folder's own parts and data/io's roads or path
# tests in the same file; each is to be split in two.
through_io_tests="tests/data/gpkg/gpkg_read_test.cpp tests/data/external/gdal_test.cpp tests/data/fgb/fgb_remote_test.cpp"
root=${1:-.}
files=()
for top in src tests bench fuzz; do
  [ -d "$root/$top" ] || continue
  while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$root/$top" -type f \
      \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0)
done
[ ${#files[@]} -eq 0 ] && exit 0
awk -v root="$root" -v shared_list="$shared_data_folders" -v through_io="$through_io_tests" '
BEGIN {
  split("base:0 geom:1 data:2 map:3 analysis:3 tiles:3 render:4 kestrix:4 plugins:4 engine:5 assistant:6 cli:7", pairs, " ")
  for (i in pairs) { split(pairs[i], kv, ":"); rank[kv[1]] = kv[2] }
  ns = split(shared_list, sl, " ")
  for (i = 1; i <= ns; i++) shared[sl[i]] = 1
  nt = split(through_io, tl, " ")
  for (i = 1; i <= nt; i++) may_use_io[tl[i]] = 1
  bad = 0
}
FNR == 1 {
  rel = substr(FILENAME, length(root) + 2)      # top/module/.../file
  n = split(rel, parts, "/")
  own = (n >= 3) ? parts[2] : ""
  folder = ""                                    # module/... without top and file name
  for (i = 2; i < n; i++) folder = folder (folder == "" ? "" : "/") parts[i]
  sub_own = (own == "data" && n >= 4) ? parts[3] : ""   # the folder under data, if any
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
  if (sub_own != "" && sub_own != "io" && dep == "data") {
    rest = substr(line, slash + 1)
    sub_dep = (index(rest, "/") > 0) ? substr(rest, 1, index(rest, "/") - 1) : ""
    if (sub_dep != "" && sub_dep != sub_own) {
      if (sub_dep == "io" && (rel in may_use_io)) {
        # allowed: see through_io_tests
      } else if (sub_dep == "io") {
        printf "%s: folder \x27data/%s\x27 includes \"%s\": only data/io itself sits above the readers\n", rel, sub_own, line
        bad = 1
      } else if ((sub_own in shared) && !(sub_dep in shared)) {
        printf "%s: shared folder \x27data/%s\x27 includes \"%s\" of the format folder \x27data/%s\x27\n", rel, sub_own, line, sub_dep
        bad = 1
      } else if (!(sub_own in shared) && !(sub_dep in shared)) {
        printf "%s: format folder \x27data/%s\x27 includes \"%s\" of another format folder \x27data/%s\x27\n", rel, sub_own, line, sub_dep
        bad = 1
      }
    }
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
