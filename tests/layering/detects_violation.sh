#!/usr/bin/env bash
# The layering check must refuse a lower module that includes a higher one or
# a private header of another folder, a format folder of data that includes
# data/io or another format folder, a shared folder of data that includes a
# format folder, and accept the allowed directions.
set -u
check=$1
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
expect_ok() { bash "$check" "$tmp" >/dev/null || { echo "refused: $1"; exit 1; }; }
expect_bad() { if bash "$check" "$tmp" >/dev/null; then echo "not caught: $1"; exit 1; fi; }
mkdir -p "$tmp/src/base" "$tmp/src/geom" "$tmp/src/data/geojson" "$tmp/src/data/csv" "$tmp/src/engine" "$tmp/src/map" \
         "$tmp/tests/data/geojson" "$tmp/src/data/read" "$tmp/src/data/io" "$tmp/src/data/crs"

echo '#include "geom/geometry.hpp"' > "$tmp/src/engine/ok.cpp"
echo '#include "base/json.hpp"' > "$tmp/src/geom/ok.cpp"
echo '#include "data/geojson/geojson_internal.hpp"' > "$tmp/src/data/geojson/ok.cpp"
echo '#include "data/geojson/geojson_internal.hpp"' > "$tmp/tests/data/geojson/ok_test.cpp"
echo '#include "data/read/opened.hpp"' > "$tmp/src/data/csv/ok.cpp"
echo '#include "data/crs/crs.hpp"' > "$tmp/src/data/read/ok.cpp"
echo '#include "data/csv/csv.hpp"' > "$tmp/src/data/io/ok.cpp"
expect_ok "a higher module including a lower one, a folder its own private header, a format data/read, a shared folder another, data/io a format"

echo '#include "engine/session.hpp"' > "$tmp/src/geom/bad.cpp"
expect_bad "geom including engine"
echo '#include "geom/geometry.hpp"' > "$tmp/src/geom/bad.cpp"
echo '#include "geom/geometry.hpp"' > "$tmp/src/base/bad.cpp"
expect_bad "base including geom"
rm "$tmp/src/base/bad.cpp"
echo '#include "map/model.hpp"' > "$tmp/src/data/csv/bad.cpp"
expect_bad "data including map"
rm "$tmp/src/data/csv/bad.cpp"
echo '#include "tiles/cache.hpp"' > "$tmp/src/map/beside.cpp"
expect_bad "map including tiles (same layer)"
rm "$tmp/src/map/beside.cpp"
echo '#include "data/geojson/geojson_internal.hpp"' > "$tmp/src/data/csv/bad.cpp"
expect_bad "a format folder including another format's private header"
rm "$tmp/src/data/csv/bad.cpp"
echo '#include "data/geojson/geojson_internal.hpp"' > "$tmp/src/engine/bad.cpp"
expect_bad "a higher module including a format's private header"
echo '#include "data/io/vector_io.hpp"' > "$tmp/src/data/csv/bad.cpp"
expect_bad "a format folder including data/io"
rm "$tmp/src/data/csv/bad.cpp"
echo '#include "data/geojson/geojson.hpp"' > "$tmp/src/data/csv/bad.cpp"
expect_bad "a format folder including another format's public header"
rm "$tmp/src/data/csv/bad.cpp"
echo '#include "data/csv/csv.hpp"' > "$tmp/tests/data/geojson/bad_test.cpp"
expect_bad "a format's test including another format's header"
rm "$tmp/tests/data/geojson/bad_test.cpp"
echo '#include "data/csv/csv.hpp"' > "$tmp/src/data/read/bad.cpp"
expect_bad "a shared folder including a format folder"
rm "$tmp/src/data/read/bad.cpp"
echo '#include "data/io/paths.hpp"' > "$tmp/src/data/crs/bad.cpp"
expect_bad "a shared folder including data/io"
rm "$tmp/src/data/crs/bad.cpp"
rm "$tmp/src/engine/bad.cpp"

# engine, map and render reach formats through data/io and data/read only.
mkdir -p "$tmp/src/render/view" "$tmp/tests/engine"
printf '%s\n' '#include "data/io/vector_io.hpp"' '#include "data/read/names.hpp"' \
    '#include "data/dataset.hpp"' '#include "data/crs/crs.hpp"' '#include "data/external/gdal.hpp"' \
    > "$tmp/src/engine/ok_data.cpp"
echo '#include "data/shp/shp.hpp"' > "$tmp/tests/engine/fixture_test.cpp"
expect_ok "engine including data/io, data/read, the data root and a shared folder; a test a format"
echo '#include "data/shp/source.hpp"' > "$tmp/src/engine/bad.cpp"
expect_bad "engine including a format folder"
rm "$tmp/src/engine/bad.cpp"
echo '  #  include "data/geojson/geojson.hpp"' > "$tmp/src/map/bad.hpp"
expect_bad "map including a format folder"
rm "$tmp/src/map/bad.hpp"
echo '#include "data/shp/shp.hpp"' > "$tmp/src/render/view/bad.cpp"
expect_bad "render including a format folder"
exit 0
