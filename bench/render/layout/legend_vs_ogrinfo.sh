#!/usr/bin/env bash
# Legend class selection over a 2 GB point shapefile beside ogrinfo, as whole
# processes (wall time and peak resident memory from /usr/bin/time), runs
# alternating, medians with min and max.
#
# The set: `bench_legend_classes_tool points` writes POINTS points (default
# 4,000,000: a 112 MB .shp, a 32 MB .shx and a 1.85 GB .dbf) over longitude
# 0..40, latitude 0..25, unique values on the text field `cls` (300 classes
# clustered in a 20 x 15 grid of cells); the view is a tenth of that extent.
# Ours: `bench_legend_classes_tool legend` opens the set as a layer read in
# place, shares the map's view budget for the view and lists the classes the
# view shows (legend::visible_classes walks the set's features in the box 8
# MiB at a time). Timed twice: cold (an empty index cache: the open builds
# the set's spatial index) and warm (the index found in the cache).
#
# The peer: ogrinfo's SQLite dialect. `ogrinfo -spat ... -dialect SQLite -sql
# "SELECT DISTINCT cls FROM t"` does not filter: GDAL 3.6 sets -spat on the
# result, which has no geometry ("Invalid geometry field index : 0"), and
# lists every class; the script runs it once to show that. The box goes into
# the statement instead: `WHERE MbrIntersects(GEOMETRY, BuildMbr(box))`. (The
# SpatialIndex subquery form, `ROWID IN (SELECT ROWID FROM SpatialIndex ...)`,
# which the dialect turns into the layer's spatial filter, was tried: on this
# set it read 60 GB in six minutes without finishing, one lookup per match.)
# Both sides must list the same classes.
#
#   bench/render/layout/legend_vs_ogrinfo.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default build at
# the top of the work tree); RUNS (default 3) and POINTS may also be given as
# environment variables. The set is kept under ORVELLA_BENCH_DATA (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/orvella-bench) for later runs; WORK keeps
# the index caches and outputs.
#
# Measured 2026-12-21, GDAL 3.6.2, POINTS=4000000 (1.996 GB), RUNS=3, 15 cores
# shared with other builds (load about 7); 72 of the 300 classes in the box,
# the same on both sides. Wall seconds, median [min-max], peak RSS; ratio =
# the peer's median over ours (above 1: ours is faster).
#   ours (index cached)   3.25 [3.21-3.31]   186 MiB   ogrinfo 9.59 [9.57-10.67] 106 MiB  2.95x
#   ours cold (one run) 101.12               186 MiB   ogrinfo 9.59              106 MiB  0.09x
#   ours: sharing the view budget 1.2 s (the process then holds 166 MiB),
#   the class walk 2.0 s (peak 186 MiB: the view budget + 58 MiB).
# Before (same day, load about 11): cached 9.95 s [8.95-10.74], 192 MiB,
# against ogrinfo's 8.55 s (0.86x); cold 117 s. What changed: a box query
# used to join the R*Tree to the records table in tree order (one random
# descent of the records table per match, through an 8 MiB page cache: 2.8
# GB of page reads per run) and count the matches with a second join; it now
# gathers the matching ids from the R*Tree alone, sorts them and looks the
# places up in ascending order inside one read transaction (each statement
# had been taking and dropping the file lock), a sample keeping the places
# it looked up. The index build runs with a 64 MiB page cache (105 s to
# about 88-100 s). Left: the cold run is still the index build, about 20 us
# a record inside SQLite's R*Tree inserts; the share and the walk each read
# the box's features with every column, one positioned read of the .shp and
# one of the .dbf per record (the view is a 250,000-feature sample of the
# box, so the walk cannot take its features from it).
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
runs=${2:-${RUNS:-3}}
points=${POINTS:-4000000}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_legend_classes_tool)
need_program ogrinfo gdal-bin
need_program /usr/bin/time time
bench_work_dir

data=${ORVELLA_BENCH_DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/orvella-bench}/legend-$points
file=$data/t.shp
if [ ! -f "$file" ]; then
  mkdir -p "$data"
  /usr/bin/time -f 'written in %e s' "$tool" points "$data" "$points"
fi
ls -l "$data"
count=$(ogr_feature_count "$file")
same_count "features" "$count" "$points"

# A tenth of the extent, its edges off the cell lines.
box=(12.3 7.1 22.3 17.1)
select_sql="SELECT DISTINCT cls FROM t WHERE MbrIntersects(GEOMETRY,
  BuildMbr(${box[0]}, ${box[1]}, ${box[2]}, ${box[3]}))"
# ogr_classes: the sorted class values in ogrinfo's output ($work/out.txt).
ogr_classes() { awk -F' = ' '/^  cls \(String\) = / { print $2 }' "$work/out.txt" | sort; }
same_classes() {
  if ! cmp -s "$work/ours.classes" "$work/$1.classes"; then
    echo "the class sets differ (ours, then $1):" >&2
    diff "$work/ours.classes" "$work/$1.classes" >&2 || true
    exit 1
  fi
}

echo "runs per side: $runs; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "gdal $(ogrinfo --version | cut -d, -f1 | cut -d' ' -f2); box ${box[*]}"

# The literal statement, once: what it lists.
ogrinfo -ro -q "$file" -spat "${box[@]}" -dialect SQLite -sql "SELECT DISTINCT cls FROM t" \
  > "$work/out.txt" 2> "$work/err.txt" || true
echo "-spat with SELECT DISTINCT cls FROM t lists $(ogr_classes | wc -l) classes" \
  "($(head -c 60 "$work/err.txt" | tr '\n' ' '))"

# The first run of ours builds the index: timed alone, cold.
rm -f "$work"/*.samples
timed_run ours_cold env XDG_CACHE_HOME="$(fresh_cache cold)" "$tool" legend "$file" "${box[@]}"
warm=$work/warm
mkdir -p "$warm"
env XDG_CACHE_HOME="$warm" "$tool" legend "$file" "${box[@]}" > /dev/null 2>&1
for ((r = 0; r < runs; ++r)); do
  timed_run ours env XDG_CACHE_HOME="$warm" "$tool" legend "$file" "${box[@]}"
  cp "$work/out.txt" "$work/ours.classes"
  cp "$work/err.txt" "$work/ours.figures"
  timed_run ogrinfo ogrinfo -ro -q "$file" -dialect SQLite -sql "$select_sql"
  ogr_classes > "$work/ogrinfo.classes"
  same_classes ogrinfo
done

classes=$(wc -l < "$work/ours.classes")
[ "$classes" -gt 0 ] || { echo "no classes found" >&2; exit 1; }
echo "== legend classes in a tenth of the extent: $classes of 300, the same on both sides =="
echo "   ours: $(tail -n 1 "$work/ours.figures")"
echo "-- ours (index cached) vs ogrinfo"
report_pair ours ogrinfo ogrinfo
echo "-- ours cold (index built on open), one run, vs ogrinfo"
report_pair ours_cold ogrinfo ogrinfo
budget_kib=$(tr ' ' '\n' < "$work/ours.figures" | awk -F= '$1 == "view_budget_kib" { print $2 }')
read -r peak _ _ < <(median_stats "$work/ours.samples" 2)
awk -v p="$peak" -v b="$budget_kib" 'BEGIN {
  printf "   ours: peak %.0f MiB = the view budget (%.0f MiB) + %.0f MiB (goal: under 64 MiB beyond it)\n",
    p / 1024, b / 1024, (p - b) / 1024 }'
