#!/usr/bin/env bash
# Reads a generated polygon shapefile whole with the program itself and with
# GDAL's ogr2ogr, as whole processes, and prints wall time, CPU time and peak
# memory of each and the ratio of the medians.
#
#   bench/data/shp/shp_read_vs_ogr2ogr.sh [BUILD_DIR] [FEATURES] [RUNS]
#
# BUILD_DIR is any Release build holding timbrelpro-gis-cli (default build at
# the top of the work tree); FEATURES (default 1,000,000 squares with five
# attributes) and RUNS (default 3) may also be given as environment
# variables. WORK keeps the generated set between runs.
#
# Like with like:
# - The set is written by our own export (timbrelpro-gis-cli run,
#   share.exportLayer to .shp) from the polygon layer of bench/common.sh,
#   and checked with ogrinfo before anything is timed.
# - Ours: timbrelpro-gis-cli run --cmd 'layer.addData={"path":SET,"stream":false}',
#   which reads the whole set (.shp, .shx, .dbf, .prj, .cpg) into an
#   in-memory layer (a set this large is otherwise read in place through its
#   spatial index, which reads nothing up front) and prints the layer's
#   feature count, checked.
# - GDAL: ogr2ogr -f Memory, which reads every feature into an in-memory
#   layer and writes nothing.
# - Runs alternate (ours, GDAL, ...); medians with min and max.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
n=${2:-${FEATURES:-1000000}}
runs=${3:-${RUNS:-3}}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program ogr2ogr gdal-bin
need_program ogrinfo gdal-bin
need_program /usr/bin/time time
bench_work_dir

set_path="$work/polygons-$n.shp"
if [ ! -f "$set_path" ]; then
  make_polygons geojson "$n" "$work/polygons-$n.geojson"
  /usr/bin/time -f 'set written in %e s, peak %M KiB' "$cli" run \
    --cmd "layer.addData={\"path\":\"$work/polygons-$n.geojson\",\"stream\":false}" \
    --cmd "share.exportLayer={\"path\":\"$set_path\"}" > /dev/null
  rm -f "$work/polygons-$n.geojson"
fi
ls -l "${set_path%.shp}".*
count=$(ogr_feature_count "$set_path")
if [ "$count" != "$n" ]; then
  echo "ogrinfo counts $count features in the set, not $n" >&2
  exit 1
fi

echo "features: $n, runs per side: $runs, $(ogr2ogr --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$work"/*.samples
for _ in $(seq "$runs"); do
  checked_run ours "\"features\": $n" "$cli" run --cmd "layer.addData={\"path\":\"$set_path\",\"stream\":false}"
  rm -rf "$work/mem"
  checked_run peer "" ogr2ogr -f Memory "$work/mem" "$set_path"
done
rm -rf "$work/mem"
echo "== whole read of a $(du -h --apparent-size "$set_path" | cut -f1) .shp with its .dbf =="
report_pair ours peer "ogr2ogr -f Memory"
read -r oc _ _ < <(median_stats "$work/ours.samples" 3)
read -r pc _ _ < <(median_stats "$work/peer.samples" 3)
awk -v oc="$oc" -v pc="$pc" 'BEGIN { printf "  cpu: ours %.2f s, ogr2ogr %.2f s, ratio %.2fx\n", oc, pc, pc / oc }'
