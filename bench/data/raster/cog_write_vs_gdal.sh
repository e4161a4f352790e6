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
# variables. WORK keeps the generated inputs between runs. With STRIPED=1 both
# sides write a plain striped Deflate GeoTIFF instead (the writer of every
# raster result): ours through bench_cog_write_tool striped, which encodes the
# file in memory and stores it, GDAL's through gdal_translate -co
# COMPRESS=DEFLATE -co NUM_THREADS=n; both pick one-row strips for these
# rows, level 6 and no predictor, and neither syncs its output.
#
# Striped, measured 2026-12-20, GDAL 3.6.2, SIZE=10000, RUNS=3, on 15 shared
# cores (n = 15): wall seconds (median [min-max]), peak RSS, ratio = GDAL's
# time over ours. The files agree (checksums 2370 and 49461, 52 MB and 333 MB).
#
#                    ours                        gdal_translate               ratio
#   UInt8,   1      2.38 [2.24-2.66]  454 MiB    2.28 [1.96-2.31]  253 MiB    0.96x
#   UInt8,  15      0.92 [0.91-1.01]  469 MiB    1.28 [1.23-1.34]  253 MiB    1.39x
#   Float32, 1      7.81 [6.85-8.52]  734 MiB    6.69 [6.28-7.14]  826 MiB    0.86x
#   Float32, 15     1.42 [1.40-1.53]  759 MiB    2.43 [2.01-2.72]  827 MiB    1.71x
#
# Ours holds the samples as 32-bit floats (400 MB whatever the type) besides
# the compressed file; on one thread its time is Deflate's (libdeflate, the
# same codec and level libtiff uses, so the same strips) plus reading the
# samples and their statistics.
#
# Like with like:
# - Both read the same raw samples (an ENVI file, UInt8 or Float32, a smooth
#   generated surface), warm in the page cache (it was just written, or read
#   by the run before), and write the same tiling, compression and pyramid.
# - "All threads" is n=$(nproc), the processors the script may run on (so
#   taskset pins both sides alike): ours gets n, GDAL gets NUM_THREADS=n and
#   GDAL_NUM_THREADS n.
# - Ours is bench_cog_write_tool write: it reads the samples, builds the
#   raster with its statistics and writes the file through a temporary
#   sibling, synced to disk before the rename. GDAL's peer is
#   gdal_translate -of COG -co COMPRESS=DEFLATE -co LEVEL=6 -co BLOCKSIZE=512
#   -co OVERVIEW_RESAMPLING=AVERAGE followed by sync of its output and folder
#   inside the same timed process, so both times include the flush to disk.
# - After the runs of each case both files must agree: the same checksum of
#   the full-resolution level (gdalinfo -checksum) and the same number of
#   overviews; a mismatch fails the script.
# - Runs alternate (ours, GDAL, ...); medians are printed with min and max.
#
# Measured 2026-12-17, GDAL 3.6.2 (with libdeflate), SIZE=10000, the whole
# script pinned with taskset -c 4-7 (so n = 4 on both sides), on 8 shared
# cores with a load average of about 2 from other work. Wall seconds (median
# of RUNS=3, [min-max]); peak RSS; ratio = GDAL's time over ours.
#
#                    ours                        gdal_translate + sync        ratio
#   UInt8,   1      3.45 [3.27-4.14]  431 MiB    3.85 [3.39-4.48]  209 MiB    1.12x
#   UInt8,   4      1.94 [1.89-2.13]  434 MiB    2.10 [1.99-2.12]  261 MiB    1.08x
#   Float32, 1     10.07 [9.81-11.50] 402 MiB   12.28 [11.09-12.46] 605 MiB   1.22x
#   Float32, 4      3.71 [3.65-3.99]  410 MiB    5.34 [5.06-5.52]  698 MiB    1.44x
#
# A single run (RUNS=1) just before gave 1.33x, 0.97x, 0.86x and 1.44x: one
# run is within the noise of a shared machine. Both sides wrote the same
# full-resolution level (checksums 2370 and 49461) and 5 overviews; sizes
# agree (42 MB and 434 MB). The tool prints where its own time went: of the
# UInt8 runs, reading the samples into 32-bit floats takes about 1.0 s
# (mostly first touches of the 400 MB of samples) and their statistics
# 0.1 s; the write itself takes 2.1 s on 1 thread and 0.85 s on 4, most of it
# Deflate. Averaged integer overviews are built each from the level before
# (exact sums, so the same bytes as averaging the full-resolution cells, for
# the memory of the overviews' samples); Float32 overviews still average the
# full-resolution cells, one pass per level, to keep their last bits.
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

echo "size: ${size} x ${size}, runs per side: $runs, $(gdal_translate --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# full_checksum FILE: the checksum of the full-resolution band.
full_checksum() {
  gdalinfo -checksum "$1" | sed -n 's/^ *Checksum=\([0-9]*\)$/\1/p' | head -n 1
}
# overview_count FILE: how many overview levels the first band has.
overview_count() {
  gdalinfo "$1" | awk -F'[:,]' '/^ *Overviews:/ { print NF - 1; exit }'
}

n=$(nproc)
for type in uint8 float32; do
  raw="$work/in_${type}_${size}.bin"
  [ -f "$raw" ] || "$tool" make "$type" "$size" "$size" "$raw"
  for threads in 1 "$n"; do
    rm -f "$work"/ours_*.samples "$work"/gdal_*.samples
    for ((r = 0; r < runs; ++r)); do
      rm -f "$work/ours.tif" "$work/gdal.tif"
      georef=(-a_srs EPSG:3857 -a_ullr 0 1000000 $((size * 10)) $((1000000 - size * 10)))
      if [ "${STRIPED:-}" = 1 ]; then
        timed_run "ours_$type" "$tool" striped "$type" "$size" "$size" "$raw" "$work/ours.tif" "$threads"
        timed_run "gdal_$type" gdal_translate -q "${georef[@]}" -co COMPRESS=DEFLATE \
          -co NUM_THREADS="$threads" "$raw" "$work/gdal.tif"
        continue
      fi
      timed_run "ours_$type" "$tool" write "$type" "$size" "$size" "$raw" "$work/ours.tif" "$threads"
      timed_run "gdal_$type" bash -c 'gdal_translate "$@" && sync -- "${@: -1}" "$(dirname -- "${@: -1}")"' gdal \
        -q -of COG "${georef[@]}" \
        -co COMPRESS=DEFLATE -co LEVEL=6 -co BLOCKSIZE=512 -co OVERVIEW_RESAMPLING=AVERAGE -co NUM_THREADS="$threads" \
        --config GDAL_NUM_THREADS "$threads" "$raw" "$work/gdal.tif"
    done
    ours_sum=$(full_checksum "$work/ours.tif")
    gdal_sum=$(full_checksum "$work/gdal.tif")
    ours_ovr=$(overview_count "$work/ours.tif")
    gdal_ovr=$(overview_count "$work/gdal.tif")
    if [ -z "$ours_sum" ] || [ "$ours_sum" != "$gdal_sum" ] || [ "$ours_ovr" != "$gdal_ovr" ]; then
      echo "$type, threads $threads: the files differ: full-resolution checksum ours ${ours_sum:-none}," \
        "GDAL ${gdal_sum:-none}; overviews ours ${ours_ovr:-none}, GDAL ${gdal_ovr:-none}" >&2
      exit 1
    fi
    echo "$type, threads $threads: ours $(du -m "$work/ours.tif" | cut -f1) MB, GDAL $(du -m "$work/gdal.tif" | cut -f1) MB," \
      "checksum $ours_sum and $ours_ovr overviews on both"
    report_pair "ours_$type" "gdal_$type" gdal_translate
  done
done
