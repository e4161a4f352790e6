#!/usr/bin/env bash
# Exports a generated polygon layer as a shapefile set with the program
# itself and with GDAL's ogr2ogr, as whole processes, and prints wall time,
# CPU time and peak memory of each; the read of the input is timed apart on
# both sides, so that the cost of the writing shows on its own.
#
#   bench/data/shp/shp_export_vs_ogr2ogr.sh [BUILD_DIR] [FEATURES] [RUNS]
#
# BUILD_DIR is any Release build holding timbrelpro-gis-cli (default build at
# the top of the work tree); FEATURES (default 1,000,000 squares with five
# attributes, about 250 MiB of GeoJSON) and RUNS (default 3) may also be given
# as environment variables. WORK keeps the generated input between runs.
#
# Like with like:
# - The input is the polygon layer of bench/common.sh as GeoJSON.
# - Ours, read only: timbrelpro-gis-cli run --cmd
#   'layer.addData={"path":IN,"stream":false}', which reads every feature
#   into an in-memory layer. Read and export: the same followed by
#   --cmd 'share.exportLayer={"path":OUT.shp}': the set is built in memory
#   and committed beside OUT (each file written under a temporary name and
#   synced to disk, then renamed into place).
# - GDAL, read only: ogr2ogr -f Memory; read and export: ogr2ogr -f
#   "ESRI Shapefile" OUT.shp IN (written through the page cache, not synced).
# - Both outputs are checked with ogrinfo (feature count) before timing.
# - Runs alternate; medians with min and max. "write" is the median of the
#   read-and-export runs less the median of the read-only runs of that side.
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

in="$work/polygons-$n.geojson"
[ -f "$in" ] || make_polygons geojson "$n" "$in"
add="layer.addData={\"path\":\"$in\",\"stream\":false}"

echo "features: $n, runs per side: $runs, $(ogr2ogr --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$work"/*.samples
mkdir -p "$work/ours" "$work/gdal"
for _ in $(seq "$runs"); do
  checked_run ours_read "\"features\": $n" "$cli" run --cmd "$add"
  rm -f "$work"/ours/out.*
  checked_run ours_export "\"features\": $n" "$cli" run --cmd "$add" --cmd "share.exportLayer={\"path\":\"$work/ours/out.shp\"}"
  rm -rf "$work/mem"
  checked_run gdal_read "" ogr2ogr -f Memory "$work/mem" "$in"
  rm -f "$work"/gdal/out.*
  checked_run gdal_export "" ogr2ogr -f "ESRI Shapefile" "$work/gdal/out.shp" "$in"
done
rm -rf "$work/mem"
for side in ours gdal; do
  got=$(ogr_feature_count "$work/$side/out.shp")
  if [ "$got" != "$n" ]; then
    echo "ogrinfo counts $got features in the $side export, not $n" >&2
    exit 1
  fi
  ls -l "$work/$side"/out.*
done

echo "== read only (GeoJSON, $(du -h --apparent-size "$in" | cut -f1)) =="
report_pair ours_read gdal_read "ogr2ogr -f Memory"
echo "== read and export to .shp =="
report_pair ours_export gdal_export "ogr2ogr -f \"ESRI Shapefile\""
read -r orr _ _ < <(median_stats "$work/ours_read.samples" 1)
read -r oe _ _ < <(median_stats "$work/ours_export.samples" 1)
read -r gr _ _ < <(median_stats "$work/gdal_read.samples" 1)
read -r ge _ _ < <(median_stats "$work/gdal_export.samples" 1)
awk -v orr="$orr" -v oe="$oe" -v gr="$gr" -v ge="$ge" 'BEGIN {
  ow = oe - orr; gw = ge - gr;
  printf "== write alone (medians less the read) ==\n  ours %.3f s   ogr2ogr %.3f s", ow, gw;
  if (ow > 0) printf "   ratio %.2fx", gw / ow;
  printf "\n";
}'
