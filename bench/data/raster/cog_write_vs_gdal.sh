#!/usr/bin/env bash
# Writes a 10000 x 10000 raster as a cloud-optimised GeoTIFF (512-pixel tiles,
# Deflate level 6, averaged overviews down to one tile) with the program's own
# writer and with GDAL's COG driver; prints wall time and peak memory of each
# as whole processes, one thread against one thread and all against all.
#
#   bench/data/raster/cog_write_vs_gdal.sh [BUILD_DIR] [SIZE] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON holding
# bench_cog_write_tool (default build at the top of the work tree); SIZE
# (default 10000) and RUNS (default 3) may also be given as environment
# variables. WORK keeps the generated inputs between runs.
#
# Like with like:
# - Both read the same raw samples (an ENVI file, UInt8 or Float32, a smooth
#   generated surface) and write the same tiling, compression and pyramid.
# - Ours is bench_cog_write_tool write: it reads the samples, builds the
#   raster with its statistics and writes the file through a temporary
#   sibling. Its thread count is its last argument (1, or 0 for all).
# - GDAL's peer is gdal_translate -of COG -co COMPRESS=DEFLATE -co LEVEL=6
#   -co BLOCKSIZE=512 -co OVERVIEW_RESAMPLING=AVERAGE with
#   --config GDAL_NUM_THREADS 1 or ALL_CPUS (and NUM_THREADS likewise).
# - Runs alternate (ours, GDAL, ...); medians are printed with min and max.
#
# Measured 2026-12-17, GDAL 3.6.2 (with libdeflate), SIZE=10000, RUNS=3, the
# whole script pinned with taskset -c 4-7 (so "all" is 4 threads on both
# sides), on 8 shared cores with a load average of 3 to 4 from other work.
# Wall seconds (median of 3); peak RSS; ratio = GDAL's time over ours.
#
#                        ours              gdal_translate       ratio
#   UInt8,   1 thread    3.85  431 MiB     4.22  209 MiB        1.10x
#   UInt8,   all         1.98  441 MiB     1.99  263 MiB        1.01x
#   Float32, 1 thread    9.92  402 MiB    11.72  606 MiB        1.18x
#   Float32, all         3.98  427 MiB     4.83  698 MiB        1.21x
#
# Output sizes agree (42 MB and 434 MB). The tool prints where its own time
# went: of the UInt8 runs, reading the samples into 32-bit floats takes
# 1.1-1.3 s (mostly first touches of the 400 MB of samples) and their
# statistics 0.1 s; the write itself takes 2.5 s on 1 thread and 0.7 s on 4,
# about three quarters of it Deflate. Averaged integer overviews are built
# each from the level before (exact sums, so the same bytes as averaging the
# full-resolution cells); Float32 overviews still average the
# full-resolution cells, one pass per level, to keep their last bits.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
size=${2:-${SIZE:-10000}}
runs=${3:-${RUNS:-3}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_cog_write_tool)
need_program gdal_translate gdal-bin
need_program /usr/bin/time time
bench_work_dir

echo "size: ${size} x ${size}, runs per side: $runs, $(gdal_translate --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"

for type in uint8 float32; do
  raw="$work/in_${type}_${size}.bin"
  [ -f "$raw" ] || "$tool" make "$type" "$size" "$size" "$raw"
  for threads in 1 all; do
    ours_threads=$([ "$threads" = 1 ] && echo 1 || echo 0)
    gdal_threads=$([ "$threads" = 1 ] && echo 1 || echo ALL_CPUS)
    rm -f "$work"/ours_*.samples "$work"/gdal_*.samples
    for ((r = 0; r < runs; ++r)); do
      rm -f "$work/ours.tif" "$work/gdal.tif"
      timed_run "ours_$type" "$tool" write "$type" "$size" "$size" "$raw" "$work/ours.tif" "$ours_threads"
      timed_run "gdal_$type" gdal_translate -q -of COG -a_srs EPSG:3857 -a_ullr 0 1000000 $((size * 10)) $((1000000 - size * 10)) \
        -co COMPRESS=DEFLATE -co LEVEL=6 -co BLOCKSIZE=512 -co OVERVIEW_RESAMPLING=AVERAGE -co NUM_THREADS="$gdal_threads" \
        --config GDAL_NUM_THREADS "$gdal_threads" "$raw" "$work/gdal.tif"
    done
    echo "$type, threads $threads: ours $(du -m "$work/ours.tif" | cut -f1) MB, GDAL $(du -m "$work/gdal.tif" | cut -f1) MB"
    report_pair "ours_$type" "gdal_$type" gdal_translate
  done
done
