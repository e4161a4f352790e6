#!/usr/bin/env bash
# The GeoPackage writer and reader beside GDAL's ogr2ogr, as whole processes,
# on 1,000,000 points with five attributes (a CSV made here, turned into a
# FlatGeobuf by ogr2ogr, so both sides read the same input):
# - export: bench_gpkg_tool export (the FlatGeobuf read whole, then written as
#   a GeoPackage with its R-tree) beside `ogr2ogr -f GPKG` of the same file;
# - box view: bench_gpkg_tool box on the GeoPackage ogr2ogr wrote (the R-tree
#   count, the ids and the rows by id) beside `ogr2ogr -f Memory -spat`.
#
#   bench/data/gpkg/gpkg_vs_ogr2ogr.sh [BUILD_DIR] [RUNS] [FEATURES]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default: build-bench
# at the top of the work tree); RUNS (default 3) and FEATURES (default
# 1,000,000) may also be given as environment variables. WORK keeps the
# generated files between runs.
#
# Measured 2026-12-19, GDAL 3.6.2, 1,000,000 points, 3 runs a side, on a
# shared machine at a load of about 6 (wall s, median [min-max], peak MiB):
#   export  ours 7.33 [7.17-7.43] / 461    ogr2ogr 22.14 [21.53-24.21] / 63    3.02x
#   box     ours 0.15 [0.10-0.16] / 26     ogr2ogr 0.23 [0.16-0.24] / 62       1.53x
# (23,947 points in the box on both sides). Our export holds the whole layer
# in memory, as every export of a dataset does; ogr2ogr streams it. Before
# the R-tree's nodes were packed directly, one module insert a box made our
# export 22.4 s (0.97x), 17 s of it in the R-tree.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-3}}
features=${3:-${FEATURES:-1000000}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_gpkg_tool)
need_program ogr2ogr gdal-bin
need_program /usr/bin/time time
bench_work_dir

csv="$work/points-$features.csv"
fgb="$work/points-$features.fgb"
if [ ! -f "$fgb" ]; then
  awk -v n="$features" 'BEGIN {
    split("road river rail park school", cls, " ");
    srand(42);
    print "id,name,area,class,flag,x,y";
    for (i = 0; i < n; i++)
      printf "%d,feature %d,%.6f,%s,%s,%.7f,%.7f\n", i, i, rand() * 1000, cls[i % 5 + 1], (i % 2 ? "true" : "false"),
             -10 + rand() * 40, 35 + rand() * 25;
  }' > "$csv"
  ogr2ogr -f FlatGeobuf -nln points -a_srs EPSG:4326 -oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y \
    -oo KEEP_GEOM_COLUMNS=NO -oo AUTODETECT_TYPE=YES "$fgb" "$csv"
  rm -f "$csv"
fi
ls -l "$fgb"
# The box holds about 4 % of the points (they cover -10..30 x 35..60).
box=(5 45 13 48)
echo "runs per side: $runs, $features features, box ${box[*]}; $(ogr2ogr --version)"
rm -f "$work"/*.samples
for _ in $(seq "$runs"); do
  rm -f "$work/ours.gpkg" "$work/peer.gpkg"
  checked_run ours_export "wrote $features features" "$tool" export "$fgb" "$work/ours.gpkg"
  timed_run peer_export ogr2ogr -f GPKG "$work/peer.gpkg" "$fgb"
  checked_run ours_box "features" "$tool" box "$work/peer.gpkg" "${box[@]}"
  ours_box_out=$(cat "$work/out.txt")
  rm -rf "$work/mem"
  timed_run peer_box ogr2ogr -spat "${box[@]}" -f Memory "$work/mem" "$work/peer.gpkg"
done
# Both files hold every point, and GDAL reads ours.
[ "$(ogr_feature_count "$work/ours.gpkg")" = "$features" ] || { echo "our export does not hold $features points" >&2; exit 1; }
[ "$(ogr_feature_count "$work/peer.gpkg")" = "$features" ] || { echo "the peer's export does not hold $features points" >&2; exit 1; }
ls -l "$work/ours.gpkg" "$work/peer.gpkg"
peer_box_count=$(ogrinfo -ro -so -al -spat "${box[@]}" "$work/peer.gpkg" | awk -F': ' '/^Feature Count/ { print $2 }')
echo "export:"
report_pair ours_export peer_export ogr2ogr
echo "box view: ours $ours_box_out, ogr2ogr $peer_box_count features"
report_pair ours_box peer_box ogr2ogr
