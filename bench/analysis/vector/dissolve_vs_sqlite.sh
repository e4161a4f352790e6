#!/usr/bin/env bash
# Dissolve of 500,000 overlapping squares into 50 groups as whole processes:
# the program's gp.run of dissolve beside GDAL's SQLite dialect (SpatiaLite's
# ST_Union over GEOS) grouping the same GeoJSON, first both on one core, then
# ours on every core. Wall time and peak memory from outside (/usr/bin/time).
#
#   bench/analysis/vector/dissolve_vs_sqlite.sh [BUILD_DIR] [POLYGONS] [RUNS]
#
# BUILD_DIR holds a Release build of the program (default build at the top of
# the work tree); POLYGONS (default 500,000, a multiple of 50,000) and RUNS
# per side (default 3) may also be given as environment variables, and CORE
# (default 3), the core of the one-core runs. WORK keeps the generated layer
# between runs.
#
# Like with like:
# - The layer: squares 0.015 degrees wide on a 0.01-degree grid 1000 wide,
#   each overlapping its eight neighbours, with a group number "g" for blocks
#   of 100 x (POLYGONS / 5000) squares: 50 groups of spatially compact
#   squares, each dissolving into one polygon.
# - Ours: run --data squares.geojson --cmd gp.run={dissolve by g} --cmd
#   share.exportLayer to GeoJSON: reads the layer, unions each group and
#   writes the 50 features.
# - GDAL: ogr2ogr -dialect SQLite -sql "SELECT g, ST_Union(geometry) ...
#   GROUP BY g" from the same GeoJSON to GeoJSON.
# - One core: both pinned with taskset (which the program's thread count
#   follows). Every core: ours unpinned (SQLite's aggregate runs on one).
# - Runs alternate (ours, GDAL, ...); medians with min and max.
#
# Measured 2026-12-20, GDAL 3.6.2, GEOS 3.11.1, AMD EPYC (Zen 4, 15 cores),
# POLYGONS=500000 (an 81 MiB GeoJSON), RUNS=1, two runs of the script on a
# shared machine (load average 8 to 11); wall seconds, peak RSS, ratio =
# the peer's time over ours:
#
#                          ours               ogr2ogr SQLite      ratio
#   one core               22.6 s, 191 MiB    26.6 s, 150 MiB     1.18x
#                          25.0 s, 187 MiB    38.6 s, 150 MiB     1.55x
#   ours on every core      4.3 s, 222 MiB    (one core) 26.6 s   6.17x
#                           4.4 s, 221 MiB    (one core) 38.6 s   8.74x
#   again, the finished tools (unions grouped by touching bounds first), load 8:
#   one core               16.9 s, 190 MiB    24.9 s, 150 MiB     1.47x
#   ours on every core      3.1 s, 242 MiB    (one core) 24.9 s   7.94x
#
# On one core 90% of ours is GEOS's union itself (perf: libgeos and the
# allocator), the same cascade SpatiaLite's ST_Union runs: one group of
# 10,000 squares takes 0.33 s of ours and 0.34 s of geosop -c unaryUnion, so
# the 2x goal at one core is out of reach without a union of our own. The
# groups are unioned side by side, each made in parts on several cores. The
# peak is above twice the input: the 500,000 features held as the layer's
# feature list take about 160 MiB before any union starts.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
n=${2:-${POLYGONS:-500000}}
runs=${3:-${RUNS:-3}}
core=${CORE:-3}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program ogr2ogr gdal-bin
need_program taskset util-linux
need_program /usr/bin/time time
bench_work_dir
rm -f "$work"/*.samples

rows=$((n / 1000))
block=$((rows / 5))
squares="$work/squares_$n.geojson"
if [ ! -s "$squares" ]; then
  awk -v n="$n" -v block="$block" 'BEGIN {
    printf "{\"type\":\"FeatureCollection\",\"features\":[";
    for (i = 0; i < n; i++) {
      c = i % 1000; r = int(i / 1000);
      x = c * 0.01; y = r * 0.01; s = 0.015;
      g = int(c / 100) + 10 * int(r / block);
      if (i) printf ",\n";
      printf "{\"type\":\"Feature\",\"properties\":{\"g\":%d},", g;
      printf "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[%.4f,%.4f],[%.4f,%.4f],[%.4f,%.4f],[%.4f,%.4f],[%.4f,%.4f]]]}}", x, y, x + s, y, x + s, y + s, x, y + s, x, y;
    }
    printf "]}\n";
  }' > "$squares"
fi

layer=squares_$n
run='gp.run={"tool":"dissolve","params":{"input":"'$layer'","field":"g","output":"groups"}}'
export_cmd='share.exportLayer={"layer":"groups","path":"'$work/ours.geojson'"}'
message="Dissolve: 50 features"
sql="SELECT g, ST_Union(geometry) AS geometry FROM $layer GROUP BY g"

# ours_run LABEL [taskset...]: one timed run of ours, which must report the groups.
ours_run() {
  local label=$1; shift
  rm -f "$work/ours.geojson"
  logged_run "$label" "$message" "$@" "$cli" run --data "$squares" --cmd "$run" --cmd "$export_cmd"
}
peer_run() {
  local label=$1; shift
  rm -f "$work/peer.geojson"
  timed_run "$label" "$@" ogr2ogr -f GeoJSON "$work/peer.geojson" "$squares" -dialect SQLite -sql "$sql"
}

echo "polygons: $n, groups: 50, runs per side: $runs, $(ogr2ogr --version)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < runs; ++r)); do
  ours_run ours1 taskset -c "$core"
  peer_run peer1 taskset -c "$core"
  ours_run oursN
done
echo "== one core ($core) =="
report_pair ours1 peer1 "ogr2ogr SQLite"
echo "== ours on every core ($(nproc)) beside the peer on one =="
report_pair oursN peer1 "ogr2ogr SQLite"
echo "features written: ours $(ogr_feature_count "$work/ours.geojson"), peer $(ogr_feature_count "$work/peer.geojson")"
same_count "features written" "$(ogr_feature_count "$work/ours.geojson")" "$(ogr_feature_count "$work/peer.geojson")"
