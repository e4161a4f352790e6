#!/usr/bin/env bash
# Adds a generated polygon layer to a project with the program itself and
# summarises the same file with GDAL's ogrinfo, and prints wall time and peak
# memory of each as whole processes.
#
#   bench/engine/add_data_vs_gdal.sh [BUILD_DIR] [FEATURES] [RUNS]
#
# BUILD_DIR is any Release build holding timbrelpro-gis-cli (default build at
# the top of the work tree); FEATURES (default 1,000,000: about 250 MiB of
# GeoJSON, 140 MiB of CSV with a WKT column) and RUNS (default 3) may also be
# given as environment variables. The inputs are the polygon layers of
# bench/data/io/vector_vs_gdal.sh, generated into a temporary folder and removed
# afterwards.
#
# Like with like:
# - Ours is the whole program: timbrelpro-gis-cli run --cmd
#   'layer.addData={"path":IN}', which starts a session, adds the file as a
#   layer of the project and prints the answer (the feature count is checked).
#   A GeoJSON file above 32 MiB is added read in place: the program walks the
#   whole file once to index every feature (its byte range and box) and keeps
#   no features; the CSV is read whole into an in-memory layer.
# - GDAL's peer is ogrinfo -so -al IN, the summary of every layer (feature
#   count, extent, fields), which also parses the whole file and keeps none of
#   it. The CSV is opened with its WKT column as the geometry on both sides.
# - Runs alternate (ours, GDAL, ...); medians are printed with min and max.
#
# Measured 2026-12-17, GDAL 3.6.2, FEATURES=1000000, RUNS=3, pinned to two
# cores (taskset -c 6,7) while a build ran on the others. Wall seconds, median
# [min-max]; peak RSS in MiB; ratio = GDAL's median over ours.
#
#                                       ours                  ogrinfo -so -al         ratio
#   GeoJSON, 252 MiB (read in place)    5.98 [5.86-5.99] 296  16.06 [11.09-16.98]  49   2.7x
#   CSV with WKT, 139 MiB (read whole)  5.29 [5.25-5.34] 437   5.91 [5.80-5.92]    43   1.1x
#
# Ours keeps the in-place index (32 bytes a feature) of the GeoJSON file, whose
# pages count in its peak while it is walked, and the whole CSV layer (392 MB
# in memory); ogrinfo keeps neither.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
n=${2:-${FEATURES:-1000000}}
runs=${3:-${RUNS:-3}}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program ogrinfo gdal-bin
need_program /usr/bin/time time

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

csv_open=(-oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO)

in_geojson="$work/big.geojson"
in_csv="$work/big.csv"
make_polygons geojson "$n" "$in_geojson"
make_polygons csv "$n" "$in_csv"

echo "features: $n, runs per side: $runs, $(ogrinfo --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"

for ((r = 0; r < runs; ++r)); do
  checked_run ours_geojson "\"features\": $n" "$cli" run --cmd "layer.addData={\"path\":\"$in_geojson\"}"
  checked_run gdal_geojson "Feature Count: $n" ogrinfo -ro -so -al "$in_geojson"
done
echo "== layer.addData of GeoJSON ($(du -h --apparent-size "$in_geojson" | cut -f1), read in place) =="
report_pair ours_geojson gdal_geojson "ogrinfo -so"

for ((r = 0; r < runs; ++r)); do
  checked_run ours_csv "\"features\": $n" "$cli" run --cmd "layer.addData={\"path\":\"$in_csv\"}"
  checked_run gdal_csv "Feature Count: $n" ogrinfo -ro -so -al "${csv_open[@]}" "$in_csv"
done
echo "== layer.addData of CSV with WKT ($(du -h --apparent-size "$in_csv" | cut -f1), read whole) =="
report_pair ours_csv gdal_csv "ogrinfo -so"
