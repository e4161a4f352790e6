#!/usr/bin/env bash
# IDW Interpolation at the most work a grid takes on (cells times points =
# 400,000,000) as whole processes: the program's gp.run of idwInterpolation
# beside GDAL's gdal_grid -a invdist:power=2 over the same points and cells,
# first both on one core, then both on every core. Wall time and peak memory
# from outside (/usr/bin/time).
#
#   bench/analysis/raster/idw_vs_gdal_grid.sh [BUILD_DIR] [POINTS] [RUNS]
#
# BUILD_DIR holds a Release build of the program (default build at the top of
# the work tree); POINTS (default 2,000; the grid is 500 x 400 = 200,000
# cells of 0.01 degrees) and RUNS per side (default 5) may also be given as
# environment variables, and CORE (default 3), the core of the one-core runs.
# WORK keeps the generated points between runs.
#
# Like with like:
# - Ours: run --data points.geojson --cmd gp.run={idwInterpolation ...}: reads
#   the GeoJSON, computes the grid, encodes it as GeoTIFF and adds it to the
#   project as a raster layer (which opens the GeoTIFF again).
# - GDAL: gdal_grid -zfield v -a invdist:power=2 -txe -tye -outsize -ot
#   Float32 over the same GeoJSON, writing a GeoTIFF. GDAL scales no
#   longitudes by the cosine of the latitude, so the points lie within 2.5
#   degrees of the equator, where both compute the same surface.
# - One core: both pinned with taskset (which the program's thread count
#   follows), GDAL also told GDAL_NUM_THREADS=1. Every core: GDAL with
#   GDAL_NUM_THREADS=ALL_CPUS.
# - Runs alternate (ours, GDAL, ...); medians with min and max.
#
# Measured 2026-12-20, GDAL 3.6.2, AMD EPYC (Zen 4, 15 cores), POINTS=2000,
# RUNS=7, on a shared machine (load average 10 to 19 from other builds).
# Wall seconds, median [min-max]; peak RSS; ratio = GDAL's median over ours.
# Two runs of the script:
#
#                          ours                        gdal_grid                   ratio
#   one core               0.200 [0.170-0.210] 31 MiB  0.170 [0.130-0.210] 51 MiB  0.85x
#                          0.200 [0.170-0.240] 31 MiB  0.220 [0.140-0.260] 51 MiB  1.10x
#   every core             0.090 [0.080-0.100] 32 MiB  0.120 [0.100-0.150] 51 MiB  1.33x
#                          0.110 [0.070-0.120] 32 MiB  0.140 [0.080-0.150] 51 MiB  1.27x
#   one core, 5 x 4 cells  0.040 [0.030-0.040] 30 MiB  0.090 [0.080-0.100] 51 MiB  2.25x
#
# Less the fixed costs, the grid itself takes about 0.16 s of ours on one
# core and 0.08 s of GDAL's: GDAL sums in 32-bit floats with the processor's
# approximate reciprocal, ours in 64-bit floats with exact divisions (one for
# every four points, eight lanes at a time), which no contraction into fused
# multiply-adds changes from one processor to another. The minimum, maximum
# and mean gdalinfo reads from the two surfaces (printed last) agree to 4e-7.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
n=${2:-${POINTS:-2000}}
runs=${3:-${RUNS:-5}}
core=${CORE:-3}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program gdal_grid gdal-bin
need_program gdalinfo gdal-bin
need_program taskset util-linux
need_program /usr/bin/time time
bench_work_dir
rm -f "$work"/*.samples

points="$work/points_$n.geojson"
if [ ! -s "$points" ]; then
  awk -v n="$n" 'BEGIN {
    srand(1);
    printf "{\"type\":\"FeatureCollection\",\"features\":[";
    for (i = 0; i < n; i++) {
      if (i) printf ",";
      printf "{\"type\":\"Feature\",\"properties\":{\"v\":%.4f},\"geometry\":{\"type\":\"Point\",\"coordinates\":[%.6f,%.6f]}}\n",
        100 + 100 * rand(), -2.5 + 5 * rand(), -2 + 4 * rand();
    }
    print "]}";
  }' > "$points"
fi

run='gp.run={"tool":"idwInterpolation","params":{"input":"points_'$n'","field":"v","extent":"-2.5,-2,2.5,2","pixelSize":0.01,"output":"surface"}}'
message="IDW Interpolation: 500 × 400 cells from $n points"
gdal_args=(-q -zfield v -a invdist:power=2 -txe -2.5 2.5 -tye 2 -2 -outsize 500 400 -ot Float32 "$points")

# ours_run LABEL [taskset...]: one timed run of ours, which must report the grid.
ours_run() {
  local label=$1; shift
  timed_run "$label" "$@" "$cli" run --data "$points" --cmd "$run"
  if ! grep -q -- "$message" "$work/err.txt"; then
    echo "$label did not print \"$message\":" >&2
    cat "$work/err.txt" >&2
    exit 1
  fi
}

echo "points: $n, cells: 500 x 400, runs per side: $runs, $(gdal_grid --version)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# What each side costs besides the grid: the same runs over 5 x 4 cells.
tiny_run=${run/\"pixelSize\":0.01/\"pixelSize\":1}
tiny_args=("${gdal_args[@]}")
tiny_args[12]=5
tiny_args[13]=4
for ((r = 0; r < runs; ++r)); do
  ours_run ours1 taskset -c "$core"
  timed_run gdal1 taskset -c "$core" gdal_grid --config GDAL_NUM_THREADS 1 "${gdal_args[@]}" "$work/gdal.tif"
  ours_run oursN
  timed_run gdalN gdal_grid --config GDAL_NUM_THREADS ALL_CPUS "${gdal_args[@]}" "$work/gdal.tif"
  timed_run ours0 taskset -c "$core" "$cli" run --data "$points" --cmd "$tiny_run"
  timed_run gdal0 taskset -c "$core" gdal_grid --config GDAL_NUM_THREADS 1 "${tiny_args[@]}" "$work/tiny.tif"
done
echo "== one core ($core) =="
report_pair ours1 gdal1 "gdal_grid"
echo "== every core ($(nproc)) =="
report_pair oursN gdalN "gdal_grid"
echo "== one core, 5 x 4 cells: the cost of everything but the grid =="
report_pair ours0 gdal0 "gdal_grid"

# The two surfaces, as gdalinfo sees them.
"$cli" run --data "$points" --cmd "$run" --cmd "share.exportRaster={\"layer\":\"surface\",\"path\":\"$work/ours.tif\"}" >/dev/null 2>&1
for side in ours gdal; do
  gdalinfo -stats "$work/$side.tif" | awk -v side="$side" -F= '/STATISTICS_(MINIMUM|MAXIMUM|MEAN)=/ { printf "  %s %s %s\n", side, $1, $2 }'
done
rm -f "$work"/*.aux.xml
