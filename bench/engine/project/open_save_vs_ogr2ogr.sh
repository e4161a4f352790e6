#!/usr/bin/env bash
# Opens a project holding a large polygon layer and saves it under another
# name with the program itself, and converts the same features from GeoJSON to
# GeoJSON with GDAL's ogr2ogr; prints wall time and peak memory of each as
# whole processes.
#
#   bench/engine/project/open_save_vs_ogr2ogr.sh [BUILD_DIR] [FEATURES] [RUNS]
#
# BUILD_DIR is any Release build holding timbrelpro-gis-cli (default build at
# the top of the work tree); FEATURES (default 1,000,000) and RUNS (default 3)
# may also be given as environment variables. WORK keeps the generated inputs
# between runs.
#
# Like with like:
# - The features are the polygon layer of bench/common.sh (five attributes,
#   five vertices each). The project is made once, before timing, by adding
#   the layer as CSV (read whole, so its features are held in the project
#   document) and saving it.
# - Ours is the whole program: timbrelpro-gis-cli run --project big.ovra
#   --save out.ovra, which reads the project file (every feature), repairs and
#   installs it, and writes it again atomically with its secrets stripped.
# - GDAL's peer is ogr2ogr -f GeoJSON out.geojson big.geojson: it reads every
#   feature of the same layer and writes every feature again.
# - Runs alternate (ours, GDAL, ...); medians are printed with min and max.
#
# Measured 2026-12-17, GDAL 3.6.2, FEATURES=1000000 (project 232 MB, GeoJSON
# 252 MB), RUNS=3, pinned to two cores (taskset -c 6,7) while a build ran on
# the others. Wall seconds, median [min-max]; peak RSS; ratio = GDAL's median
# over ours.
#
#                          ours                       ogr2ogr                   ratio
#   open, then save        6.65 [6.32-8.33] 449 MiB   36.15 [31.17-36.32] 49 MiB   5.4x
#
# Ours holds the whole project in memory (the million features take 395 MB);
# ogr2ogr streams feature by feature. Opening alone takes 3.9 s of the 6.65.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
n=${2:-${FEATURES:-1000000}}
runs=${3:-${RUNS:-3}}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program ogr2ogr gdal-bin
need_program /usr/bin/time time
bench_work_dir

in_geojson="$work/big_$n.geojson"
in_csv="$work/big_$n.csv"
project="$work/big_$n.ovra"
[ -f "$in_geojson" ] || make_polygons geojson "$n" "$in_geojson"
[ -f "$in_csv" ] || make_polygons csv "$n" "$in_csv"
if [ ! -f "$project" ]; then
  "$cli" run --data "$in_csv" --save "$project" > /dev/null
fi
if ! "$cli" run --project "$project" --cmd info.project | grep -q "\"features\": $n"; then
  echo "the project does not hold $n features" >&2
  exit 1
fi

echo "features: $n, project $(du -m "$project" | cut -f1) MB, GeoJSON $(du -m "$in_geojson" | cut -f1) MB,"
echo "runs per side: $runs, $(ogr2ogr --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"

for ((r = 0; r < runs; ++r)); do
  rm -f "$work/out.ovra" "$work/out.geojson"
  timed_run ours "$cli" run --project "$project" --save "$work/out.ovra"
  [ -s "$work/out.ovra" ] || { echo "ours wrote nothing" >&2; exit 1; }
  timed_run gdal ogr2ogr -f GeoJSON "$work/out.geojson" "$in_geojson"
  [ -s "$work/out.geojson" ] || { echo "ogr2ogr wrote nothing" >&2; exit 1; }
done

echo "open and save a project against ogr2ogr GeoJSON to GeoJSON:"
report_pair ours gdal ogr2ogr
