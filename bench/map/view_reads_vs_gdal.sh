#!/usr/bin/env bash
# Reads views of one large GeoJSON file kept in place, at three zoom levels,
# with our layer reader and with GDAL's ogr2ogr, and prints for each the wall
# time and the peak memory of the whole process.
#
#   bench/map/view_reads_vs_gdal.sh [BUILD_DIR]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default build-bench
# at the top of the work tree). The file (N features, default 5,000,000, about
# 1 GB) is generated once into WORK (default a temporary folder, removed
# afterwards; give WORK to keep it between runs).
#
# Like with like: ours is bench_view_reads_tool view, which opens the file in
# place as a map's one source layer and refreshes the map's views until the
# background reader has delivered the view (the reader pads the view by half
# its size on each side, so the tool reports the extent it read, in full
# precision). GDAL's reading-only peer is ogrinfo -so -spat over that same
# extent, which parses the file and counts the features meeting it; ogr2ogr
# -spat into GeoJSON on standard output (dropped) also writes them. All read
# the whole file once (ours to index it) and are whole processes timed by
# /usr/bin/time. Ours holds at most one view's worth: a view meeting more
# features than its budget affords is read as an even sample (the world row). The tool also checks every feature it holds against the grid
# the file was generated from and fails when one is wrong.
#
# The memory rule: a map holds at most 128 MiB of views; the in-place source
# adds its index, 32 bytes a feature (160 MB for 5,000,000: each feature's
# byte range and its box), and the process its code and libraries (about
# 20 MB).
#
# Measured 2026-12-17, GDAL 3.6.2, one run each, pinned to two cores
# (taskset -c 6-7) while other work ran on the rest of the machine, 5,000,000
# points (1.1 GB), file in the page cache. Wall seconds and peak RSS in MiB;
# almost all of our time is the one walk that indexes the file, the view
# itself takes 0.02 s (city) to 2 s (world, an even sample of 200,000 features
# within the budget).
#
#   view     ours s  MiB  features   ogrinfo s  MiB  matches   ogr2ogr s  MiB
#   world     16.77  253    200000       62.57   48  5000000      131.56   49
#   region    26.34  210     98343       68.92   48    98343       58.89   49
#   city      16.03  206        18       41.92   48       18       35.83   49
#
# GDAL streams the file and keeps none of it; ours keeps the index and the
# view, within the rule above.
#
# Then the index speed on one core (INDEX_CPU, default 2): the opening alone,
# in MB/s (10^6 bytes a second), the quick way and with every feature read as
# a JSON value ("checked"), over this file (above the whole-read limit, so
# walked from disk through a buffer) and over a file of 1,000,000 features
# (about 200 MB, read whole). INDEX_ONLY=1 skips the views. The goal is at
# least 400 MB/s.
#
# Measured 2026-12-19, one run each, pinned to one core (taskset -c 2) while
# seven other builds and tests ran on the machine, files in the page cache:
#
#   file                                        quick MB/s   checked MB/s
#   grid of 1,500,000 points, 313 MB (from disk)     275            47
#   grid of 1,000,000 points, 209 MB (whole)         265            45
#   200,000 polygons of 11 vertices, 84 MB (whole)   250            39
#   the same walked from disk                        310-340        44
#   1,000,000 points, 5 attributes, 181 MB (whole)   250            42
#   the same walked from disk                        295            --
#
# The checked way is the index as it was before the quick scanner. Short of
# the 400 MB/s goal: the whole read pays for reading the file into memory
# (about a quarter of its time is in the kernel), which the walk from disk
# does not; the rest is the scan itself, mostly its numbers.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
n=${N:-5000000}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_view_reads_tool)
need_program ogr2ogr gdal-bin
need_program /usr/bin/time time

bench_work_dir
file=$work/grid-$n.geojson
[ -s "$file" ] || "$tool" generate "$file" "$n"
echo "file: $(du -h "$file" | cut -f1) ($n features)"

# The index speed on one core, in MB/s: the quick way and the checked way.
index_speeds() {
  local cpu=${INDEX_CPU:-2} small=$work/grid-1000000.geojson f q c
  [ -s "$small" ] || "$tool" generate "$small" 1000000
  cat "$small" > /dev/null
  printf '\n%-40s %12s %12s\n' index "quick MB/s" "checked MB/s"
  for f in "$file" "$small"; do
    q=$(taskset -c "$cpu" "$tool" index "$f" | sed -n 's/.*"mb_per_s":\([0-9.]*\).*/\1/p')
    c=$(taskset -c "$cpu" "$tool" index "$f" checked | sed -n 's/.*"mb_per_s":\([0-9.]*\).*/\1/p')
    printf '%-40s %12s %12s\n' "$(basename "$f") ($(du -h "$f" | cut -f1))" "$q" "$c"
  done
}
if [ "${INDEX_ONLY:-0}" = 1 ]; then
  cat "$file" > /dev/null
  index_speeds
  exit 0
fi

# name and box of each view
views=(
  "world  -180 -85 180 85"
  "region 0 20 20 35"
  "city   12.3 41.8 12.6 42.0"
)
# Both sides read the file from the page cache: it is read once before the
# timed runs.
cat "$file" > /dev/null
printf '%-8s %8s %8s %8s   %8s %8s %8s   %8s %8s  %s\n' view "ours s" "MiB" features \
  "info s" "MiB" matches "ogr2ogr s" "MiB" checks
for v in "${views[@]}"; do
  set -- $v
  name=$1; shift
  out=$(/usr/bin/time -f '%e %M' -o "$work/ours.time" "$tool" view "$file" "$@")
  read -r ours_s ours_kb < "$work/ours.time"
  features=$(sed -n 's/.*"features":\([0-9]*\).*/\1/p' <<<"$out")
  checks=$(sed -n 's/.*"checks":"\([A-Za-z]*\)".*/\1/p' <<<"$out")
  extent=$(sed -n 's/.*"extent":\[\([^]]*\)\].*/\1/p' <<<"$out" | tr ',' ' ')
  # Reading only: ogrinfo counts the features meeting the extent.
  matches=$(/usr/bin/time -f '%e %M' -o "$work/info.time" \
    ogrinfo -ro -al -so -spat $extent "$file" | sed -n 's/^Feature Count: //p' | head -1)
  read -r info_s info_kb < "$work/info.time"
  # Reading and writing: ogr2ogr writes them out (the command the comparison
  # is usually made with).
  /usr/bin/time -f '%e %M' -o "$work/gdal.time" ogr2ogr -f GeoJSON /vsistdout/ "$file" -spat $extent > /dev/null
  read -r gdal_s gdal_kb < "$work/gdal.time"
  printf '%-8s %8s %8d %8s   %8s %8d %8s   %8s %8d  %s\n' "$name" "$ours_s" $((ours_kb / 1024)) "$features" \
    "$info_s" $((info_kb / 1024)) "${matches:-?}" "$gdal_s" $((gdal_kb / 1024)) "$checks"
done
index_speeds
