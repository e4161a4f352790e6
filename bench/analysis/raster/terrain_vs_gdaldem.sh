#!/usr/bin/env bash
# Slope and hillshade of a 10,000 x 10,000 Float32 elevation GeoTIFF as whole
# processes: bench_terrain_tool (read the GeoTIFF, compute, wrap the cells as
# a Float32 raster, write a striped Deflate GeoTIFF) beside gdaldem slope and
# gdaldem hillshade on the same file, first both on one core, then both on
# every core. Wall time and peak memory from outside (/usr/bin/time).
#
#   bench/analysis/raster/terrain_vs_gdaldem.sh [BUILD_DIR] [SIZE] [RUNS]
#
# BUILD_DIR holds a Release build configured with -DORVELLA_BENCH=ON (default
# build at the top of the work tree); SIZE (default 10,000: SIZE x SIZE cells
# of 30 m in UTM zone 33N) and RUNS per side (default 3) may also be given as
# environment variables, and CORE (default 3), the core of the one-core runs.
# The DEM (330 MB as Deflate GeoTIFF) is made under WORK when given (kept, so
# the next run reuses it), else in a temporary folder removed at the end.
#
# Like with like:
# - Both read the same striped Deflate GeoTIFF and write a striped Deflate
#   GeoTIFF (gdaldem given -co COMPRESS=DEFLATE, level 6 on both sides).
# - Slope: ours with z = 1 (the same as gdaldem's -s 1), both Float32.
# - Hillshade: -az 315 -alt 45 -z 1 on both; gdaldem writes Byte (1 .. 255,
#   0 for no data), ours Float32 (0 .. 255), four times the bytes to compress.
# - Ours writes through a temporary file synced to disk before it is renamed
#   into place; gdaldem is run through bench/sync_after.sh, which syncs its
#   output when it is done, so both pay for a durable file. Ours also works
#   out the band statistics of the DEM as it reads it and of the result as it
#   wraps it (every raster the program holds carries them); gdaldem none.
# - One core: both pinned with taskset (which our thread count follows), GDAL
#   also told GDAL_NUM_THREADS=1. Every core: ours on all (cells and the
#   output's strips); gdaldem computes on one thread whatever it is told: its
#   -co NUM_THREADS=ALL_CPUS and GDAL_NUM_THREADS only share out the
#   compression of the output.
# - Runs alternate (ours, GDAL, ...); medians with min and max.
#
# Measured 2026-12-20, GDAL 3.6.2, AMD EPYC (Zen 4, 15 cores), SIZE=10000,
# RUNS=3, CORE=5, on a shared machine (load average 7 to 13 from other
# builds). Wall seconds, median [min-max]; peak RSS; ratio = GDAL's median
# over ours:
#
#                        ours                        gdaldem + sync              ratio
#   slope, one core      13.47 [12.93-15.05] 790 MiB  12.73 [10.85-13.90] 817 MiB  0.95x
#   hillshade, one core   9.05 [7.78-9.36]   790 MiB   6.36 [5.35-7.07]   530 MiB  0.70x
#   slope, every core     6.72 [6.44-7.33]   793 MiB  12.60 [12.13-13.88] 823 MiB  1.88x
#   hillshade, every core 3.85 [3.73-5.30]   793 MiB   6.68 [6.58-7.01]   535 MiB  1.74x
#
# On every core ours is ahead; on one core the goal (1.5x ahead) is not met,
# and the cells are not why. Our split of a one-core slope run: read 2.9 s
# (the decode and the DEM's statistics), cells 1.8 s, wrap 1.0 s (the
# result's statistics), write 7.1 s (Deflate at level 6, the same level as
# GDAL's, then the synced write); hillshade: 2.6, 2.1, 0.8, 2.2. gdaldem
# reads the DEM in about the same time (gdal_translate to raw ENVI, 2.7 s),
# which leaves it about as long for its cells as ours: the statistics, which
# gdaldem does not compute, and the Float32 hillshade, which it writes as
# Byte (a quarter of the bytes to compress), make the difference. Peak
# memory: input (381 MiB of Float32) + output (381 MiB) is 763 MiB, + 10 %
# 839 MiB; ours is 790 MiB because the tool lets the elevations go before
# writing (the written file, 325 MiB, is then built in memory where they
# were; kept, the peak would be input + output + file, about 1,090 MiB).
#
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
size=${2:-${SIZE:-10000}}
runs=${3:-${RUNS:-3}}
core=${CORE:-3}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_terrain_tool)
need_program gdaldem gdal-bin
need_program gdal_translate gdal-bin
need_program gdalinfo gdal-bin
need_program taskset util-linux
need_program /usr/bin/time time
bench_work_dir
rm -f "$work"/*.samples

dem="$work/dem_$size.tif"
if [ ! -s "$dem" ]; then
  "$tool" make "$work" "$size" "$size"
  east=$((400000 + 30 * size))
  south=$((5500000 - 30 * size))
  gdal_translate -q -co COMPRESS=DEFLATE -a_srs EPSG:32633 -a_ullr 400000 5500000 "$east" "$south" \
    "$work/dem.bin" "$dem"
  rm -f "$work/dem.bin" "$work/dem.hdr"
fi

echo "DEM: $size x $size Float32, $(du -m "$dem" | cut -f1) MB; runs per side: $runs; $(gdalinfo --version)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
one=(taskset -c "$core")
synced="$root/bench/sync_after.sh"
for ((r = 0; r < runs; ++r)); do
  timed_run ours_slope1 "${one[@]}" "$tool" slope "$dem" "$work/ours_slope.tif" 1
  cp "$work/err.txt" "$work/split_slope.txt"
  timed_run gdal_slope1 "${one[@]}" "$synced" "$work/gdal_slope.tif" gdaldem slope -q --config GDAL_NUM_THREADS 1 -co COMPRESS=DEFLATE \
    "$dem" "$work/gdal_slope.tif"
  timed_run ours_shade1 "${one[@]}" "$tool" hillshade "$dem" "$work/ours_shade.tif" 1 315 45
  cp "$work/err.txt" "$work/split_shade.txt"
  timed_run gdal_shade1 "${one[@]}" "$synced" "$work/gdal_shade.tif" gdaldem hillshade -q --config GDAL_NUM_THREADS 1 -co COMPRESS=DEFLATE \
    -z 1 -az 315 -alt 45 "$dem" "$work/gdal_shade.tif"
  timed_run ours_slopeN "$tool" slope "$dem" "$work/ours_slope.tif" 1
  timed_run gdal_slopeN "$synced" "$work/gdal_slope.tif" gdaldem slope -q --config GDAL_NUM_THREADS ALL_CPUS -co COMPRESS=DEFLATE \
    -co NUM_THREADS=ALL_CPUS "$dem" "$work/gdal_slope.tif"
  timed_run ours_shadeN "$tool" hillshade "$dem" "$work/ours_shade.tif" 1 315 45
  timed_run gdal_shadeN "$synced" "$work/gdal_shade.tif" gdaldem hillshade -q --config GDAL_NUM_THREADS ALL_CPUS -co COMPRESS=DEFLATE \
    -co NUM_THREADS=ALL_CPUS -z 1 -az 315 -alt 45 "$dem" "$work/gdal_shade.tif"
done
echo "== slope, one core ($core) =="
report_pair ours_slope1 gdal_slope1 "gdaldem"
echo "== hillshade, one core ($core) =="
report_pair ours_shade1 gdal_shade1 "gdaldem"
echo "== slope, every core ($(nproc)) =="
report_pair ours_slopeN gdal_slopeN "gdaldem"
echo "== hillshade, every core ($(nproc)) =="
report_pair ours_shadeN gdal_shadeN "gdaldem"
echo "== our split, last one-core runs =="
cat "$work/split_slope.txt" "$work/split_shade.txt"

# The outputs as gdalinfo sees them (gdaldem leaves the edge cells without a
# value; its hillshade is 1 + 254 x shade).
for side in ours_slope gdal_slope ours_shade gdal_shade; do
  gdalinfo -stats "$work/$side.tif" |
    awk -v side="$side" -F= '/STATISTICS_(MINIMUM|MAXIMUM|MEAN)=/ { printf "  %s %s %s\n", side, $1, $2 }'
done
rm -f "$work"/*.aux.xml
