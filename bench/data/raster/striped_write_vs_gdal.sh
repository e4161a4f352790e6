#!/usr/bin/env bash
# Writes a 10000 x 10000 Float32 band as a striped Deflate GeoTIFF (the
# writer of every raster result) with the program's own writer and with
# gdal_translate -co COMPRESS=DEFLATE; prints wall time and peak memory of
# each as whole processes, one thread against one thread and all against all.
#
#   bench/data/raster/striped_write_vs_gdal.sh [BUILD_DIR] [SIZE] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON holding
# bench_cog_write_tool (default build at the top of the work tree); SIZE
# (default 10000) and RUNS (default 3) may also be given as environment
# variables. WORK keeps the generated input between runs.
#
# Like with like:
# - Both read the same raw samples (an ENVI file, a smooth generated
#   surface), warm in the page cache, and write one-row strips (the strip
#   height both pick for a 40 KB row), Deflate level 6, no predictor.
# - "All threads" is n=$(nproc): ours gets n strip threads, GDAL gets
#   NUM_THREADS=n.
# - Ours is bench_cog_write_tool striped: it reads the samples, builds the
#   raster with its statistics, encodes the file in memory and stores it.
#   GDAL's peer is gdal_translate -co COMPRESS=DEFLATE -co NUM_THREADS=n.
#   Neither syncs its output to disk.
# - After the runs of each case both files must hold the same samples (the
#   same gdalinfo -checksum); a mismatch fails the script.
# - Runs alternate (ours, GDAL, ...); medians are printed with min and max.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
size=${2:-${SIZE:-10000}}
runs=${3:-${RUNS:-3}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_cog_write_tool)
need_program gdal_translate gdal-bin
need_program gdalinfo gdal-bin
need_program /usr/bin/time time
bench_work_dir

echo "size: ${size} x ${size} Float32, runs per side: $runs, $(gdal_translate --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"

checksum() {
  gdalinfo -checksum "$1" | sed -n 's/^ *Checksum=\([0-9]*\)$/\1/p' | head -n 1
}

raw="$work/in_float32_${size}.bin"
[ -f "$raw" ] || "$tool" make float32 "$size" "$size" "$raw"
n=$(nproc)
for threads in 1 "$n"; do
  rm -f "$work"/ours_*.samples "$work"/gdal_*.samples
  for ((r = 0; r < runs; ++r)); do
    rm -f "$work/ours.tif" "$work/gdal.tif"
    timed_run ours_striped "$tool" striped float32 "$size" "$size" "$raw" "$work/ours.tif" "$threads"
    timed_run gdal_striped gdal_translate -q -co COMPRESS=DEFLATE -co NUM_THREADS="$threads" \
      "$raw" "$work/gdal.tif"
  done
  ours_sum=$(checksum "$work/ours.tif")
  gdal_sum=$(checksum "$work/gdal.tif")
  if [ -z "$ours_sum" ] || [ "$ours_sum" != "$gdal_sum" ]; then
    echo "threads $threads: the files differ: checksum ours ${ours_sum:-none}, GDAL ${gdal_sum:-none}" >&2
    exit 1
  fi
  echo "threads $threads: ours $(du -m "$work/ours.tif" | cut -f1) MB, GDAL $(du -m "$work/gdal.tif" | cut -f1) MB, checksum $ours_sum on both"
  report_pair ours_striped gdal_striped gdal_translate
done
