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
# The DEM (330 MB as Deflate GeoTIFF) is made under WORK (default
# /tmp/terrain) and removed at the end unless KEEP=1.
#
# Like with like:
# - Both read the same striped Deflate GeoTIFF and write a striped Deflate
#   GeoTIFF (gdaldem given -co COMPRESS=DEFLATE, level 6 on both sides).
# - Slope: ours with z = 1 (the same as gdaldem's -s 1), both Float32.
# - Hillshade: -az 315 -alt 45 -z 1 on both; gdaldem writes Byte (1 .. 255,
#   0 for no data), ours Float32 (0 .. 255), four times the bytes to compress.
# - One core: both pinned with taskset (which our thread count follows), GDAL
#   also told GDAL_NUM_THREADS=1. Every core: ours on all; gdaldem computes on
#   one thread whatever it is told: its -co NUM_THREADS=ALL_CPUS and
#   GDAL_NUM_THREADS only share out the compression of the output.
# - Runs alternate (ours, GDAL, ...); medians with min and max.
#
# Measured 2026-12-20, GDAL 3.6.2, AMD EPYC (Zen 4, 15 cores), SIZE=10000,
# RUNS=3, on a shared machine (load average 3 to 6 from other builds). Wall
# seconds, median [min-max]; peak RSS; ratio = GDAL's median over ours:
#
#                        ours                        gdaldem                     ratio
#   slope, one core      11.89 [10.78-12.32] 790 MiB  9.35 [8.75-9.48] 817 MiB   0.79x
#   hillshade, one core   7.27 [7.02-10.89] 790 MiB   4.16 [3.93-6.62] 530 MiB   0.57x
#   slope, every core     8.49 [7.41-8.59]  793 MiB   5.46 [4.95-6.76] 824 MiB   0.64x
#   hillshade, every core 4.48 [4.24-4.71]  793 MiB   3.26 [3.23-3.61] 535 MiB   0.73x
#
# The goal (1.5x ahead on one core) is not met, and the cells are not why.
# Our split of a one-core slope run: read 2.4 s, cells 1.9 s, wrap 0.9 s,
# write 7.0 s (hillshade: 2.3, 1.7, 0.6, 2.5). GDAL reads the DEM in about
# the same time (gdal_translate to raw ENVI, 2.7 s) and writes our slope
# output with Deflate in about 5.4 s (gdal_translate of it, 7.7 s, less the
# read, 2.3 s), which leaves some 1.6 s of computation in its 9.35 s: the
# cells cost about the same on both sides, but our striped writer
# (export_geotiff), which compresses row after row on the calling thread
# through libtiff into a file held in memory and then writes it, takes 1.6 s
# longer than GDAL's, and as long on every core, where our split is read
# 0.5 s, cells 0.4 s, wrap 0.1 s, write 6.5 s (hillshade 0.5, 0.4,
# 0.1, 2.8): there the writer is all but the whole run. Wrapping
# (new_float32) works out the band's statistics, 0.6 to 0.9 s more on one
# core. Peak memory: input (381 MiB of Float32) + output (381 MiB) is
# 763 MiB, + 10 % 839 MiB; ours is 790 MiB because the tool lets the
# elevations go before writing (the written file, 325 MiB, is then built in
# memory where they were; kept, the peak would be input + output + file,
# about 1,090 MiB).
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
work=${WORK:-/tmp/terrain}
mkdir -p "$work"
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$work"' EXIT; fi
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
for ((r = 0; r < runs; ++r)); do
  timed_run ours_slope1 "${one[@]}" "$tool" slope "$dem" "$work/ours_slope.tif" 1
  cp "$work/err.txt" "$work/split_slope.txt"
  timed_run gdal_slope1 "${one[@]}" gdaldem slope -q --config GDAL_NUM_THREADS 1 -co COMPRESS=DEFLATE \
    "$dem" "$work/gdal_slope.tif"
  timed_run ours_shade1 "${one[@]}" "$tool" hillshade "$dem" "$work/ours_shade.tif" 1 315 45
  cp "$work/err.txt" "$work/split_shade.txt"
  timed_run gdal_shade1 "${one[@]}" gdaldem hillshade -q --config GDAL_NUM_THREADS 1 -co COMPRESS=DEFLATE \
    -z 1 -az 315 -alt 45 "$dem" "$work/gdal_shade.tif"
  timed_run ours_slopeN "$tool" slope "$dem" "$work/ours_slope.tif" 1
  timed_run gdal_slopeN gdaldem slope -q --config GDAL_NUM_THREADS ALL_CPUS -co COMPRESS=DEFLATE \
    -co NUM_THREADS=ALL_CPUS "$dem" "$work/gdal_slope.tif"
  timed_run ours_shadeN "$tool" hillshade "$dem" "$work/ours_shade.tif" 1 315 45
  timed_run gdal_shadeN gdaldem hillshade -q --config GDAL_NUM_THREADS ALL_CPUS -co COMPRESS=DEFLATE \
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
