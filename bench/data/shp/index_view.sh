#!/usr/bin/env bash
# The shapefile spatial index on a large .shp beside GDAL's ogr2ogr, as whole
# processes, on square polygons written by bench_shp_index_tool (default
# 10,000,000 squares: a 1.36 GB .shp, a 80 MB .shx and a 110 MB .dbf):
# - the index build: the first open of the set (bench_shp_index_tool open,
#   with an empty index cache) beside GDAL building its own .qix index
#   (ogrinfo -sql "CREATE SPATIAL INDEX ON squares");
# - the reopen: the second open, which finds the index in the cache;
# - a boxed view: bench_shp_index_tool box (open, the index selection and the
#   decoding of every match into features with their attributes) beside
#   `ogr2ogr -spat ... -f Memory`, which searches the .qix.
# When the build holds timbrelpro-gis-cli, the program's own `info` of the set
# (a cold cache, then a warm one) is timed as well.
#
#   bench/data/shp/index_view.sh [BUILD_DIR] [RUNS] [FEATURES]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default: build-bench
# at the top of the work tree); RUNS (default 3) and FEATURES (default
# 10,000,000) may also be given as environment variables. WORK keeps the
# generated set between runs.
#
# Measured 2026-12-18, GDAL 3.6.2, FEATURES=2000000 (a 272 MB .shp), RUNS=1,
# on a machine shared at a load of about 16 on 8 cores (wall s, peak MiB):
#   index build   ours 63.3 / 28     ogrinfo .qix 8.1 / 344    (0.13x)
#   reopen        ours 0.15 / 20
#   boxed view    ours 0.29 / 29     ogr2ogr -spat 0.49 / 71   (1.69x; 2,012 features)
# The build is SQLite's R*Tree inserting one box at a time (about 20 us each,
# user time) plus, under the 8 MiB page cache every index connection keeps,
# about 20 s of system time moving R*Tree pages in and out; with a 256 MiB
# cache for the build alone it took 42 s.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-3}}
features=${3:-${FEATURES:-10000000}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_shp_index_tool)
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
# The squares cover the world evenly: this box holds about 0.1 % of them.
box=(10 40 20 46)
echo "runs per side: $runs, $features features, box ${box[*]}; $(ogr2ogr --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$work"/*.samples
export ORVELLA_SHP_CACHE="$work/cache"
for _ in $(seq "$runs"); do
  rm -rf "$ORVELLA_SHP_CACHE"
  timed_run ours_build "$tool" open "$file"
  timed_run ours_reopen "$tool" open "$file"
  rm -f "$set_dir/squares.qix"
  timed_run peer_build ogrinfo -q -sql "CREATE SPATIAL INDEX ON squares" "$file"
  timed_run ours_box "$tool" box "$file" "${box[@]}"
  ours_box_out=$(cat "$work/out.txt")
  rm -rf "$work/mem"
  timed_run peer_box ogr2ogr -spat "${box[@]}" -f Memory "$work/mem" "$file"
done
echo "index build (ours: first open; GDAL: .qix)"
report_pair ours_build peer_build "ogrinfo CREATE SPATIAL INDEX"
echo "reopen with the index cached"
report_pair ours_reopen peer_build "(GDAL's build again, for scale)"
echo "boxed view: $ours_box_out"
report_pair ours_box peer_box "ogr2ogr -spat"
ogrinfo -ro -q -spat "${box[@]}" -so "$file" squares | grep -i "feature count" || true

if [ -x "$build/timbrelpro-gis-cli" ]; then
  rm -rf "$ORVELLA_SHP_CACHE"
  for label in cli_info_cold cli_info_warm; do
    if /usr/bin/time -f '%e %M' -o "$work/time.txt" "$build/timbrelpro-gis-cli" info "$file" > "$work/out.txt" 2>&1; then
      echo "timbrelpro-gis-cli info ($label): $(awk '{ printf "%.3f s, peak %.0f MiB", $1, $2 / 1024 }' "$work/time.txt")"
    else
      echo "timbrelpro-gis-cli info ($label) failed:"; tail -n 3 "$work/out.txt"
      break
    fi
  done
fi
