#!/usr/bin/env bash
# The file geodatabase reader beside GDAL's ogr2ogr, as whole processes: a
# full read of a geodatabase of generated polygons (five attributes each:
# id, name, area, class, flag) written by `ogr2ogr -f OpenFileGDB`, by
# bench_gdb_read_tool (every row decoded into a dataset) and by
# `ogr2ogr -f Memory` (every feature read into GDAL's memory driver).
#
#   bench/data/filegdb/gdb_vs_ogr2ogr.sh [BUILD_DIR] [RUNS] [FEATURES]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default: build-bench
# at the top of the work tree); RUNS (default 5) and FEATURES (default
# 500,000) may also be given as environment variables. WORK keeps the
# generated geodatabase between runs.
#
# Measured 2026-12-19, GDAL 3.6.2, 500,000 polygons of 5 vertices (a 72 MB
# geodatabase), 5 runs a side, on a shared machine at a load of 5 to 9 (a
# fuzz build running beside it), Release bench build:
#   ours    1.080 s [0.920-1.240], peak 308 MiB
#   ogr2ogr 2.870 s [2.130-3.280], peak 342 MiB
# Ratio (ogr2ogr over ours, medians): 2.66x.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-5}}
features=${3:-${FEATURES:-500000}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_gdb_read_tool)
need_program ogr2ogr gdal-bin
need_program /usr/bin/time time
bench_work_dir

gdb="$work/polygons-$features.gdb"
if [ ! -d "$gdb" ]; then
  make_polygons geojson "$features" "$work/polygons.geojson"
  # The "id" property is no object id (it starts at 0): -unsetFid.
  ogr2ogr -f OpenFileGDB "$gdb" "$work/polygons.geojson" -nln polygons -nlt POLYGON -unsetFid
  rm -f "$work/polygons.geojson"
fi
du -sh "$gdb"
echo "runs per side: $runs, $features features; $(ogr2ogr --version)"
rm -f "$work"/*.samples
for _ in $(seq "$runs"); do
  checked_run ours "features $features," "$tool" "$gdb"
  ours_out=$(cat "$work/out.txt")
  rm -rf "$work/mem"
  timed_run peer ogr2ogr -f Memory "$work/mem" "$gdb"
done
echo "full read: $ours_out"
report_pair ours peer ogr2ogr
