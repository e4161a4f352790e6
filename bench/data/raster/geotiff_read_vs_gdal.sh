#!/usr/bin/env bash
# Reads large GeoTIFF files whole with the program's reader and with GDAL's
# gdal_translate, and computes band statistics with both; prints wall time and
# peak memory of each as whole processes.
#
#   bench/data/raster/geotiff_read_vs_gdal.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON holding
# bench_raster_read_tool (default build at the top of the work tree); RUNS
# (default 3) may also be given as an environment variable. WORK keeps the
# generated inputs between runs.
#
# Like with like:
# - (a) a 20000 x 20000 UInt8 GeoTIFF, 256 x 256 tiles, Deflate. It is over
#   the 120,000,000-sample budget, so ours reads it at step 2 (10000 x 10000
#   cells, up to 16 threads). GDAL's peer is gdal_translate -of ENVI
#   -outsize 50% 50% -r nearest, which makes the same number of cells from
#   the same decoded tiles (its nearest pixel is the centre one of each 2 x 2
#   block, ours the top-left one).
# - (b) an 8000 x 8000 Float32 GeoTIFF, LZW with predictor 3, in strips: read
#   whole by ours; gdal_translate -of ENVI writes the same floats (checked
#   byte for byte after the runs).
# - (c) statistics and a 256-bin histogram over 120,000,000 samples (a 12000 x
#   10000 UInt8 tiled Deflate file): ours reads the file and computes every
#   band's statistics (--stats), GDAL's peer is gdalinfo -stats -hist (its
#   side file is removed before each run so that it computes them again).
# - Both write their cells as 32-bit floats (GDAL with -ot Float32), so the
#   two outputs are the same size.
# - Runs alternate (ours, GDAL, ...); medians are printed with min and max.
#
# Ours computes each band's statistics as part of every read (the raster
# model keeps them); gdal_translate in (a) and (b) does not. Inputs are warm in
# the page cache for both sides.
#
# Measured 2026-12-17, GDAL 3.6.2, inputs (a) 270 MB, (b) 86 MB, (c) 96 MB,
# while other work ran on the machine's other cores. Wall seconds, median
# [min-max]; peak RSS; ratio = GDAL's median over ours.
#
# Pinned to 4 cores (taskset -c 4-7, both sides on 4 threads), RUNS=3:
#                                  ours                       GDAL                       ratio
#   (a) 20000^2 UInt8 at step 2    2.50 [2.25-2.68] 402 MiB   3.74 [3.69-3.77] 829 MiB   1.50x
#   (b) 8000^2 Float32 LZW pred 3  1.98 [1.89-2.18] 264 MiB   1.81 [1.72-1.83] 550 MiB   0.91x
#   (c) stats + histogram, 120 M   1.64 [1.46-1.68] 478 MiB   0.93 [0.85-1.09] 167 MiB   0.57x
#
# Pinned to one core (taskset -c 7), RUNS=1: (a) 3.55 s against 4.23 s
# (1.19x), (b) 2.92 s against 2.76 s (0.95x), (c) 2.23 s against 0.95 s
# (0.43x). In (c) the time goes into making the 480 MB float grid the raster
# model holds (the first touch of its pages) and its statistics; GDAL keeps
# bytes.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
runs=${2:-${RUNS:-3}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_raster_read_tool)
need_program gdal_translate gdal-bin
need_program gdalinfo gdal-bin
need_program python3 python3
# Both sides decode on every core this process may use: ours by its own
# count, GDAL told the same number.
cores=$(nproc)
gdal_threads=(--config GDAL_NUM_THREADS "$cores")
need_program /usr/bin/time time
bench_work_dir

# A 2000 x 2000 byte source of noise, enlarged with bilinear resampling so the
# inputs are smooth enough to compress like real imagery.
seed="$work/seed.bin"
if [ ! -f "$seed" ]; then
  python3 - "$seed" <<'PY'
import random, sys
random.seed(7)
open(sys.argv[1], "wb").write(bytes(random.getrandbits(8) for _ in range(2000 * 2000)))
PY
  printf 'ENVI\nsamples = 2000\nlines = 2000\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = 1\ninterleave = bsq\nbyte order = 0\n' > "$work/seed.hdr"
fi
place=(-a_srs EPSG:32633 -a_ullr 400000 6000000 600000 5800000)
in_a="$work/a_u8_20000.tif"
in_b="$work/b_f32_8000.tif"
in_c="$work/c_u8_12000x10000.tif"
[ -f "$in_a" ] || gdal_translate -q "${place[@]}" -outsize 20000 20000 -r bilinear -co TILED=YES \
  -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 -co COMPRESS=DEFLATE -co BIGTIFF=IF_SAFER "$seed" "$in_a"
[ -f "$in_b" ] || gdal_translate -q "${place[@]}" -ot Float32 -outsize 8000 8000 -r cubic -co COMPRESS=LZW \
  -co PREDICTOR=3 "$seed" "$in_b"
[ -f "$in_c" ] || gdal_translate -q "${place[@]}" -outsize 12000 10000 -r bilinear -co TILED=YES \
  -co COMPRESS=DEFLATE "$seed" "$in_c"

echo "inputs: (a) $(du -m "$in_a" | cut -f1) MB, (b) $(du -m "$in_b" | cut -f1) MB, (c) $(du -m "$in_c" | cut -f1) MB"
echo "runs per side: $runs, $(gdalinfo --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"

for ((r = 0; r < runs; ++r)); do
  rm -f "$work"/out_* "$work"/*.aux.xml
  timed_run ours_a "$tool" read "$in_a" "$work/out_a.raw"
  grep -q '"width":10000,"height":10000' "$work/out.txt" || { echo "ours did not read (a) at step 2" >&2; exit 1; }
  timed_run gdal_a gdal_translate -q "${gdal_threads[@]}" -of ENVI -ot Float32 -outsize 50% 50% -r nearest "$in_a" "$work/out_a.img"
  timed_run ours_b "$tool" read "$in_b" "$work/out_b.raw"
  timed_run gdal_b gdal_translate -q "${gdal_threads[@]}" -of ENVI "$in_b" "$work/out_b.img"
  if ! cmp -s "$work/out_b.raw" "$work/out_b.img"; then
    echo "(b): ours and GDAL's floats differ" >&2
    exit 1
  fi
  timed_run ours_c "$tool" --stats "$in_c"
  ours_mean=$(sed -n 's/.*"mean":\([^,]*\),.*/\1/p' "$work/out.txt")
  rm -f "$in_c.aux.xml"
  timed_run gdal_c gdalinfo "${gdal_threads[@]}" -stats -hist "$in_c"
  gdal_mean=$(sed -n 's/.*STATISTICS_MEAN=\(.*\)/\1/p' "$work/out.txt" | head -n 1)
  awk -v a="$ours_mean" -v b="$gdal_mean" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d < 1e-6 * (b < 0 ? -b : b) + 1e-9) }' ||
    { echo "(c): means differ: ours $ours_mean, GDAL $gdal_mean" >&2; exit 1; }
  rm -f "$in_c.aux.xml"
done

echo "(a) 20000 x 20000 UInt8 tiled Deflate, read at step 2, against gdal_translate -outsize 50% 50%:"
report_pair ours_a gdal_a gdal_translate
echo "(b) 8000 x 8000 Float32 LZW predictor 3, read whole, against gdal_translate -of ENVI:"
report_pair ours_b gdal_b gdal_translate
echo "(c) statistics and histogram over 120,000,000 samples, against gdalinfo -stats -hist:"
report_pair ours_c gdal_c gdalinfo
