#!/usr/bin/env bash
# Buffer of many points with every circle merged into one outline, as whole
# processes: the program's gp.run of buffer with "dissolve":"All" (and an
# export of the outline) beside GEOS's geosop buffering the same points in
# EPSG:3857 and merging the circles with its unary union, first both on one
# core, then on every core. Wall time and peak memory from outside
# (/usr/bin/time).
#
#   bench/analysis/vector/buffer_vs_geosop.sh [BUILD_DIR] [POINTS] [RUNS]
#
# BUILD_DIR holds a Release build of the program (default build at the top of
# the work tree); POINTS (default 500,000, random over 10 W - 30 E, 35 - 60 N)
# and RUNS per side (default 1) may also be given as environment variables,
# and CORE (default 3), the core of the one-core runs. WORK keeps the
# generated points between runs.
#
# Like with like:
# - Ours: run --data points.geojson --cmd gp.run={buffer, 1 km, dissolve
#   All} --cmd share.exportLayer (GeoJSON): reads the points, builds each
#   32-gon on the ground, merges them in Web Mercator and writes the outline.
# - geosop: -a points.wkt buffer D > circles.wkt, then -a circles.wkt -c
#   unaryUnion > union.wkt, over the same points in EPSG:3857 (ogr2ogr, not
#   timed), D = 1 km scaled by 1 / cos(47.5) to Mercator metres at the middle
#   latitude: the same count of 32-gons of about the same size and overlap.
# - One core: both pinned with taskset (which the program's thread count
#   follows). geosop has one thread; its every-core run is the same program.
#
# Measured 2026-12-20, GEOS 3.11.1, AMD EPYC (Zen 4, 15 cores), POINTS=500000,
# RUNS=1, on a shared machine (load average 16 to 20 from other builds and
# test runs). Wall seconds; peak RSS; ratio = geosop's over ours:
#
#                          ours               geosop (buffer, then union)   ratio
#   one core               31.8 s  1580 MiB   572.8 s  4385 MiB             18.0x
#   every core (ours)      14.1 s  1517 MiB   (one thread)                  40.7x
#   POINTS=50000, one core  3.3 s   155 MiB    59.0 s   560 MiB             17.8x
#   again, the finished tools (the grouping inside union_polygons), load 6 to 9:
#   one core               22.9 s  1622 MiB   408.3 s  4386 MiB             17.8x
#   every core (ours)       8.7 s  1657 MiB   (one thread)                  46.7x
#
# The input is 55 MB of GeoJSON and our outline 536 MB of it. Without the
# export, ours takes 21.8 s at 524 MiB peak on one core and 7.7 s on every
# core: the rest, and most of the peak, is share.exportLayer writing the
# whole outline (about 14 million vertices) as one GeoJSON text on one thread. geosop's time
# is its unary union (GEOS's cascaded union re-nodes the apart circles at every
# level); ours merges each group of circles whose bounds touch on its own, on
# every core. The two outlines' areas differ by the Mercator scale: geosop's
# circles have one Mercator radius for every latitude, ours 1 km on the
# ground.
#
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
n=${2:-${POINTS:-500000}}
runs=${3:-${RUNS:-1}}
core=${CORE:-3}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program geosop geos-bin
need_program ogr2ogr gdal-bin
need_program taskset util-linux
need_program /usr/bin/time time
bench_work_dir
rm -f "$work"/*.samples

points="$work/points_$n.geojson"
if [ ! -s "$points" ]; then
  awk -v n="$n" 'BEGIN {
    srand(1);
    printf "{\"type\":\"FeatureCollection\",\"features\":[";
    for (i = 0; i < n; i++) {
      if (i) printf ",";
      printf "{\"type\":\"Feature\",\"properties\":{\"id\":%d},\"geometry\":{\"type\":\"Point\",\"coordinates\":[%.6f,%.6f]}}\n",
        i, -10 + 40 * rand(), 35 + 25 * rand();
    }
    print "]}";
  }' > "$points"
fi
wkt="$work/points_$n.wkt"
if [ ! -s "$wkt" ]; then
  ogr2ogr -f CSV -lco GEOMETRY=AS_WKT -t_srs EPSG:3857 "$work/points.csv" "$points"
  tail -n +2 "$work/points.csv" | cut -d'"' -f2 > "$wkt"
  rm -f "$work/points.csv"
fi
distance=$(awk 'BEGIN { printf "%.3f", 1000 / cos(47.5 * atan2(0, -1) / 180) }')

run='gp.run={"tool":"buffer","params":{"input":"points_'$n'","distance":1,"dissolve":"All","output":"merged"}}'
export_cmd='share.exportLayer={"layer":"merged","path":"'$work'/ours.geojson"}'
message="Buffer: 1 features at 1 Kilometers"

# ours_run LABEL [taskset...]: one timed run of ours, which must report the outline.
ours_run() {
  local label=$1; shift
  logged_run "$label" "$message" "$@" "$cli" run --data "$points" --cmd "$run" --cmd "$export_cmd"
}
peer_run() {
  local label=$1; shift
  timed_run "$label" "$@" sh -c 'geosop -a "$1" -f wkt buffer "$2" > "$3/circles.wkt" &&
    geosop -a "$3/circles.wkt" -c -f wkt unaryUnion > "$3/union.wkt"' sh "$wkt" "$distance" "$work"
}

echo "points: $n, 1 km (geosop: $distance m in EPSG:3857), runs per side: $runs"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < runs; ++r)); do
  ours_run ours1 taskset -c "$core"
  peer_run geosop1 taskset -c "$core"
  ours_run oursN
done
echo "== one core ($core) =="
report_pair ours1 geosop1 "geosop"
echo "== ours on every core ($(nproc)) beside geosop's one =="
report_pair oursN geosop1 "geosop"

# How much the two outlines cover, in EPSG:3857 (not timed).
OGR_GEOJSON_MAX_OBJ_SIZE=0 ogr2ogr -f CSV -lco GEOMETRY=AS_WKT -t_srs EPSG:3857 "$work/ours.csv" "$work/ours.geojson"
tail -n +2 "$work/ours.csv" | cut -d'"' -f2 > "$work/ours.wkt"
echo "  area: ours $(geosop -a "$work/ours.wkt" -f wkt area) m², geosop $(grep -v '^Ran' "$work/union.wkt" | geosop -a stdin -f wkt area) m²"
