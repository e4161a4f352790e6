#!/usr/bin/env bash
# A Float32 GeoTIFF of SIZE x SIZE pixels warped through an order-2 fit of 20
# control points as whole processes: bench_warp_tool (read the GeoTIFF, fit,
# warp bilinearly onto a cell size of 8e-5 degrees, write a striped Deflate
# GeoTIFF) beside gdalwarp -order 2 -r bilinear onto the same grid (-te and
# -ts of ours) from the same file, given the same control points through a
# VRT of gdal_translate -gcp (which reads nothing itself). First both on one
# core, then ours on every core. Wall time and peak memory from outside
# (/usr/bin/time).
#
#   bench/analysis/raster/warp_vs_gdalwarp.sh [BUILD_DIR] [SIZE] [RUNS]
#
# BUILD_DIR holds a Release build configured with -DORVELLA_BENCH=ON (default
# build at the top of the work tree); SIZE (default 8,000) and RUNS per side
# (default 3) may also be given as environment variables, and CORE (default
# 3), the core of the one-core runs. RAW=1 compares the warps without
# compression on either side: the source is an uncompressed GeoTIFF, ours
# writes the plain samples with an ENVI header and gdalwarp -of ENVI. The
# image is made under WORK when given (kept, so the next run reuses it),
# else in a temporary folder removed at the end.
#
# Like with like:
# - Both read the same GeoTIFF (striped Deflate, or uncompressed with RAW=1)
#   and write the same kind of file (a striped Deflate GeoTIFF, gdalwarp given
#   -co COMPRESS=DEFLATE; or plain ENVI samples), Float32, no no-data value.
# - Both map with their own approximation of the exact transform at an error
#   of 0.125 source pixels (gdalwarp's default -et; ours maps every eighth
#   column exactly and the midpoints of the spans between).
# - Ours writes through a temporary file synced to disk before it is renamed
#   into place; gdalwarp is run through bench/sync_after.sh. Ours also works
#   out the band statistics of the source as it reads it and of the result
#   as it makes it; gdalwarp none.
# - One core: both pinned with taskset (which our thread count follows),
#   gdalwarp without -multi and told GDAL_NUM_THREADS=1.
# - Runs alternate (ours, GDAL, ...); medians with min and max.
#
# The cell (CELL, default 8e-5 degrees) is finer than the source pixel both
# ways (about 1e-4 across and 0.8e-4 down): onto a grid that shrinks the
# image, gdalwarp widens its bilinear kernel to more than 2 x 2 taps, which
# is other work than ours (always the four taps around the position).
#
# Measured 2026-12-20 15:04 UTC, GDAL 3.6.2, AMD EPYC (Zen 4, 15 cores),
# SIZE=8000, CORE=9, on a shared machine that was slow and noisy at the time
# (the same tool ran a third slower than an hour before); the grid is 10161
# x 8121 cells. Wall seconds, median [min-max] (RUNS=3; RUNS=1 for RAW=1);
# peak RSS; ratio = gdalwarp's median over ours:
#
#                        ours                        gdalwarp + sync             ratio
#   Deflate, one core    10.28 [9.98-10.74] 598 MiB  9.64 [9.33-9.97] 664 MiB    0.94x
#   Deflate, every core   3.17 [2.75-3.30]  618 MiB  (gdalwarp on one core)      3.04x
#   RAW=1, one core       6.54              580 MiB  5.85             664 MiB    0.89x
#   RAW=1, every core     3.22              583 MiB  (gdalwarp on one core)      1.82x
#
# Our split of the last one-core Deflate run: read 1.47 s, warp 2.83 s,
# write 5.62 s (Deflate at level 6 and the synced write). The goal (1.5x
# ahead on one core) is not met. An earlier run onto cells of 1e-4 degrees
# (8129 x 6497, where gdalwarp widens its kernel in y, so not like for
# like), RUNS=3, CORE=5, quiet machine, gave 5.14 s and 466 MiB for ours
# against 5.88 s and 577 MiB for gdalwarp (1.14x), and 1.09 s on every core;
# then the split was read 1.09 s, warp 1.30 s (resampling 0.7 s, source
# positions 0.35 s, the result's band statistics 0.2 s, filling the bands
# 0.1 s), write 2.62 s. Peak memory on the 8e-5 grid: source (244 MiB of
# Float32) + result (315 MiB) is 559 MiB, + 10 % 615 MiB; ours is 598 MiB
# on one core and 618 MiB on every core, just over (the row scratch of 15
# tasks); the tool lets the source go before writing.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
size=${2:-${SIZE:-8000}}
runs=${3:-${RUNS:-3}}
core=${CORE:-3}
cell=${CELL:-0.00008}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_warp_tool)
need_program gdalwarp gdal-bin
need_program gdal_translate gdal-bin
need_program gdalinfo gdal-bin
need_program taskset util-linux
need_program /usr/bin/time time
bench_work_dir
rm -f "$work"/*.samples

raw=${RAW:-0}
if [ "$raw" = 1 ]; then
  image="$work/source_raw_$size.tif"
  compress=NONE
else
  image="$work/source_$size.tif"
  compress=DEFLATE
fi
if [ ! -s "$image" ] || [ ! -s "$work/gcps_$size.txt" ]; then
  "$tool" make "$work" "$size" "$size"
  gdal_translate -q -co COMPRESS=$compress -a_srs EPSG:4326 -a_ullr 0 1 1 0 \
    "$work/source.bin" "$image"
  mv "$work/gcps.txt" "$work/gcps_$size.txt"
  rm -f "$work/source.bin" "$work/source.hdr"
fi
gcps="$work/gcps_$size.txt"
gcp_args=()
while read -r column row lon lat; do
  gcp_args+=(-gcp "$column" "$row" "$lon" "$lat")
done < "$gcps"
gdal_translate -q -of VRT -a_srs EPSG:4326 "${gcp_args[@]}" "$image" "$work/gcps.vrt"

# Our grid, for gdalwarp's -te and -ts.
"$tool" warp "$image" "$gcps" "$cell" "$work/ours.tif" 0 > "$work/grid.txt"
read -r west south east north nx ny < "$work/grid.txt"

echo "image: $size x $size Float32 ($compress), $(du -m "$image" | cut -f1) MB; grid $nx x $ny; runs per side: $runs; $(gdalinfo --version)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
one=(taskset -c "$core")
synced="$root/bench/sync_after.sh"
if [ "$raw" = 1 ]; then
  ours_out=("$work/ours.bin" 0 raw)
  gdal_out="$work/gdal.bin"
  peer_format=(-of ENVI)
else
  ours_out=("$work/ours.tif" 0)
  gdal_out="$work/gdal.tif"
  peer_format=(-co COMPRESS=DEFLATE)
fi
peer=(gdalwarp -q -overwrite -order 2 -r bilinear "${peer_format[@]}" --config GDAL_NUM_THREADS 1
  -te "$west" "$south" "$east" "$north" -ts "$nx" "$ny" "$work/gcps.vrt" "$gdal_out")
for ((r = 0; r < runs; ++r)); do
  timed_run ours1 "${one[@]}" "$tool" warp "$image" "$gcps" "$cell" "${ours_out[@]}"
  cp "$work/err.txt" "$work/split1.txt"
  timed_run gdal1 "${one[@]}" "$synced" "$gdal_out" "${peer[@]}"
  timed_run oursN "$tool" warp "$image" "$gcps" "$cell" "${ours_out[@]}"
  cp "$work/err.txt" "$work/splitN.txt"
done
echo "== bilinear warp, one core ($core) =="
report_pair ours1 gdal1 "gdalwarp"
echo "== ours on every core ($(nproc)) beside gdalwarp on one =="
report_pair oursN gdal1 "gdalwarp"
echo "== our split, last runs (one core, every core) =="
cat "$work/split1.txt" "$work/splitN.txt"

# The outputs as gdalinfo sees them. Outside the image ours holds NaN (a
# Float32 source without no-data), gdalwarp 0, so minimum and mean differ;
# the maximum lies inside the image and must agree, or the two did not do
# the same warp.
ext=tif
[ "$raw" = 1 ] && ext=bin
for side in ours gdal; do
  gdalinfo -stats "$work/$side.$ext" > "$work/$side.stats"
  awk -v side="$side" -F= '/STATISTICS_(MINIMUM|MAXIMUM|MEAN)=/ { printf "  %s %s %s\n", side, $1, $2 }' "$work/$side.stats"
done
max_of() { awk -F= '/STATISTICS_MAXIMUM=/ { print $2; exit }' "$1"; }
if ! awk -v a="$(max_of "$work/ours.stats")" -v b="$(max_of "$work/gdal.stats")" \
  'BEGIN { d = a - b; if (d < 0) d = -d; m = b < 0 ? -b : b; exit !(a != "" && b != "" && d <= 1e-3 * m) }'; then
  echo "the outputs' maxima differ: the two warps did not do the same work" >&2
  exit 1
fi
rm -f "$work"/*.aux.xml "$work"/ours.stats "$work"/gdal.stats
[ "$raw" = 1 ] && rm -f "$work"/ours.bin* "$work"/gdal.bin "$work"/gdal.hdr
exit 0
