#!/usr/bin/env bash
# The shapefile spatial index on a large .shp beside GDAL, as whole processes,
# on square polygons written by bench_shp_index_tool (default 10,000,000
# squares: a 1.36 GB .shp, a 80 MB .shx and a 110 MB .dbf). Timed sides:
# - index build: `timbrelpro-gis-cli info SET` with an empty index cache (the
#   set is read in place, so the first open builds its index) beside GDAL
#   building its own .qix (ogrinfo -sql "CREATE SPATIAL INDEX ON squares");
# - reuse: `timbrelpro-gis-cli info SET` again, the index found in the cache,
#   beside `ogrinfo -ro -so -al SET` (GDAL's summary of the set, .qix present);
# - boxed view: the features of a box with their attributes beside
#   `ogr2ogr -spat ... -f Memory`, which searches the .qix. The program has no
#   command that reads one box, so this side is bench_shp_index_tool box (the
#   streamed source's open, its index selection and the decoding of every
#   match), checked against the peer's count.
# Runs alternate (ours, GDAL, ...); medians with min and max.
#
#   bench/data/shp/index_view.sh [BUILD_DIR] [RUNS] [FEATURES]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON that holds
# timbrelpro-gis-cli (default: build-bench at the top of the work tree); RUNS
# (default 3) and FEATURES (default 10,000,000) may also be given as
# environment variables. WORK keeps the generated set between runs.
#
# Measured 2026-12-18, GDAL 3.6.2, FEATURES=1000000 (a 136 MB .shp), RUNS=3,
# 8 cores at a load of about 1 (wall s median, peak MiB):
#   index build   ours 11.50 / 38    ogrinfo .qix 3.51 / 314    (0.31x)
#   reuse         ours 0.05 / 25     ogrinfo -so -al 0.15 / 55  (3.00x)
#   boxed view    ours 0.07 / 25     ogr2ogr -spat 0.16 / 55    (2.29x; 1,003 features)
# The build is SQLite's R*Tree taking the boxes one at a time, in batches
# ordered along a Hilbert curve; in file order it took 21 s (6 s of it system
# time moving tree pages through the 8 MiB page cache).
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-3}}
features=${3:-${FEATURES:-10000000}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_shp_index_tool)
cli=$(bench_cli "$build")
need_program ogr2ogr gdal-bin
need_program ogrinfo gdal-bin
need_program /usr/bin/time time
bench_work_dir

set_dir="$work/set-$features"
file="$set_dir/squares.shp"
if [ ! -f "$file" ]; then
  mkdir -p "$set_dir"
  /usr/bin/time -f 'written in %e s, peak %M KiB' "$tool" write "$features" "$set_dir"
fi
ls -l "$set_dir"
count=$(ogr_feature_count "$file")
if [ "$count" != "$features" ]; then
  echo "ogrinfo counts $count features in the set, not $features" >&2
  exit 1
fi
# The squares cover the world evenly: this box holds about 0.1 % of them.
box=(10 40 20 46)
boxed=$(ogrinfo -ro -so -spat "${box[@]}" "$file" squares | awk -F': ' '/^Feature Count/ { print $2 }')
echo "runs per side: $runs, $features features, box ${box[*]} ($boxed features); $(ogr2ogr --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$work"/*.samples
export ORVELLA_SHP_CACHE="$work/cache"
for _ in $(seq "$runs"); do
  rm -rf "$ORVELLA_SHP_CACHE"
  checked_run ours_build "\"features\": $features" "$cli" info "$file"
  rm -f "$set_dir/squares.qix"
  checked_run peer_build "" ogrinfo -q -sql "CREATE SPATIAL INDEX ON squares" "$file"
  checked_run ours_reuse "\"features\": $features" "$cli" info "$file"
  checked_run peer_reuse "Feature Count: $features" ogrinfo -ro -so -al "$file"
  checked_run ours_box "$boxed features" "$tool" box "$file" "${box[@]}"
  rm -rf "$work/mem"
  checked_run peer_box "" ogr2ogr -spat "${box[@]}" -f Memory "$work/mem" "$file"
done
echo "index build (ours: info with an empty cache; GDAL: .qix)"
report_pair ours_build peer_build "ogrinfo CREATE SPATIAL INDEX"
echo "reuse (ours: info with the index cached; GDAL: summary with its .qix)"
report_pair ours_reuse peer_reuse "ogrinfo -so -al"
echo "boxed view of $boxed features"
report_pair ours_box peer_box "ogr2ogr -spat"
