#!/usr/bin/env bash
# Vector tile decoding: our decoder beside the npm @mapbox/vector-tile reader
# under node, over the same zoom-14 tiles written by GDAL's MVT driver from a
# dense generated layer (lines of 24 vertices and polygons of up to 14, five
# properties each, about 12,000 features a tile). Both do a full decode:
# every layer, every feature's geometry and properties. Plain tiles measure
# the decoding alone; gzip tiles (GDAL's default) add the inflating. Timed
# inside each process after one warm-up pass; MB/s counts file bytes.
#
#   bench/tiles/vector/decode_vs_node.sh [BUILD_DIR] [RUNS] [N]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default build-bench
# at the top of the work tree); RUNS processes of each (default 3); N passes
# over the tiles in each process (default 20).
#
# Measured 2026-12-18 on the shared 8-core VM (node 20.20, @mapbox/vector-tile
# 1.3.1 with pbf 3.2.1, node's zlib), 14 tiles of 72,866 features, 1,147,507
# points and 364,330 properties in all, RUNS=3, N=20:
#   plain  6.4 MB   ours 149-231 MB/s   node 83-92 MB/s   (median 150 vs 88: 1.7x)
#   gzip   3.3 MB   ours 45-63 MB/s     node 29-33 MB/s   (median 61 vs 30: 2.0x)
# (The machine is shared: single runs swing by half.)
# Both inflate with zlib, which takes most of the gzip time; the decoding
# itself keeps every point in one list per feature and reuses its scratch
# lists, so a feature costs no allocation beyond what it keeps.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-3}}
n=${3:-20}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_mvt_decode_tool)
need_program node nodejs
need_program ogr2ogr gdal-bin
modules=/opt/orvella-node/node_modules
if [ ! -d "$modules/@mapbox/vector-tile" ] || [ ! -d "$modules/pbf" ]; then
  echo "the npm @mapbox/vector-tile and pbf packages are missing: run scripts/setup.sh" >&2
  exit 1
fi
bench_work_dir

# 60,000 features over about 3 x 3 tiles of zoom 14 near (0.03, 0.03).
if [ ! -f "$work/dense.geojson" ]; then
  awk 'BEGIN {
    srand(42);
    split("road river rail park school", cls, " ");
    printf "{\"type\":\"FeatureCollection\",\"features\":[";
    for (i = 0; i < 60000; i++) {
      if (i) printf ",\n";
      x = 0.005 + rand() * 0.06; y = 0.005 + rand() * 0.06;
      printf "{\"type\":\"Feature\",\"id\":%d,\"properties\":{\"name\":\"feature %d\",\"class\":\"%s\",\"rank\":%d,\"area\":%.6f,\"open\":%s},", i + 1, i, cls[i % 5 + 1], i % 97, rand() * 1000, (i % 2 ? "true" : "false");
      if (i % 2) {
        printf "\"geometry\":{\"type\":\"LineString\",\"coordinates\":[";
        for (k = 0; k < 24; k++) {
          if (k) printf ",";
          printf "[%.7f,%.7f]", x + k * 0.0002, y + sin(k * 0.7 + i) * 0.0004;
        }
        printf "]}}";
      } else {
        m = 6 + i % 9; r = 0.0002 + rand() * 0.0004;
        printf "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[";
        for (k = 0; k < m; k++) {
          a = 6.283185307 * k / m;
          printf "[%.7f,%.7f],", x + r * cos(a), y + r * sin(a) * (0.6 + (k % 3) * 0.2);
        }
        printf "[%.7f,%.7f]]]}}", x + r, y;
      }
    }
    printf "]}\n";
  }' > "$work/dense.geojson"
fi
for form in plain gzip; do
  if [ ! -d "$work/$form" ]; then
    extra=""
    [ "$form" = plain ] && extra="-dsco COMPRESS=NO"
    ogr2ogr -f MVT "$work/$form" "$work/dense.geojson" -preserve_fid -dsco MINZOOM=14 -dsco MAXZOOM=14 \
      -dsco MAX_SIZE=50000000 -dsco MAX_FEATURES=10000000 $extra
  fi
done
for form in plain gzip; do
  mapfile -t tiles < <(find "$work/$form" -name '*.pbf' | sort)
  total=$(cat "${tiles[@]}" | wc -c)
  echo "$form: ${#tiles[@]} tiles, $total bytes, $n passes a process, $runs processes"
  for ((i = 0; i < runs; i++)); do
    "$tool" "$n" "${tiles[@]}"
    node "$root/bench/tiles/vector/mvt_decode_node.js" "$modules" "$n" "${tiles[@]}"
  done
done
