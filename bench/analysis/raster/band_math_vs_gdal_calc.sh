#!/usr/bin/env bash
# Band math as whole processes: bench_band_math_tool beside GDAL's
# gdal_calc.py on the same two-band Float32 GeoTIFF and the same normalised
# difference, first both on one core, then both on every core. Wall time and
# peak memory from outside (/usr/bin/time).
#
#   bench/analysis/raster/band_math_vs_gdal_calc.sh [BUILD_DIR] [SIZE] [RUNS]
#
# BUILD_DIR holds a Release build configured with -DORVELLA_BENCH=ON (default
# build at the top of the work tree); SIZE (default 7,500: a SIZE x SIZE
# raster, the largest square whose two bands fit the GeoTIFF reader's budget
# of 120,000,000 samples for a whole read, beyond which it reads a reduced
# image and the tool stops) and RUNS per side (default 3) may also be given
# as environment variables, and CORE (default 3), the core of the one-core
# runs. WORK keeps the generated raster between runs.
#
# Like with like:
# - Both read the same uncompressed, striped two-band Float32 GeoTIFF and
#   write a one-band Float32 GeoTIFF, striped and Deflate-compressed (GDAL
#   given --co COMPRESS=DEFLATE), with the no-data value each uses.
# - Ours computes (b1-b2)/(b1+b2) in 64-bit floats; numpy computes
#   (A-B)/(A+B) on the Float32 input in 32-bit floats, so the values may
#   differ in the last bit (the tests compare the two exactly on a Float64
#   input). Cells where b1 + b2 = 0 are no data in ours and NaN or an
#   infinity in GDAL's.
# - Ours writes through a temporary file synced to disk before it is renamed
#   into place; gdal_calc.py is run through bench/sync_after.sh, which syncs
#   its output when it is done, so both pay for a durable file.
# - Ours also works out the statistics of both input bands as it reads them
#   and of the result band as it wraps it (every raster the program holds
#   carries them); gdal_calc.py works out none.
# - One core: both pinned with taskset (ours then runs on the calling thread
#   alone), GDAL also told GDAL_NUM_THREADS=1. Every core: ours on every
#   usable core (the strips of the output too); gdal_calc.py, which computes
#   on one thread, with GDAL_NUM_THREADS=ALL_CPUS.
# - Runs alternate (ours, GDAL, ...); medians with min and max.
#
# Measured 2026-12-20, GDAL 3.6.2, numpy 1.24.2, AMD EPYC (Zen 4, 15 cores),
# SIZE=7500, RUNS=3, CORE=5, on a shared machine (load average 9 to 14 from
# other builds and tests). Wall seconds, median [min-max]; peak RSS; ratio =
# GDAL's median over ours:
#
#                ours                        gdal_calc.py + sync          ratio
#   one core     6.030 [5.720-6.520] 671 MiB   4.440 [4.040-5.400] 1159 MiB  0.74x
#   every core   2.350 [1.490-2.490] 674 MiB   2.750 [2.010-3.380] 1167 MiB  1.17x
#
# On every core ours is ahead; on one core the goal of 1.5x ahead is not
# met, and band math is not where the time goes. Ours on one core, by stage
# (the tool's own clock): read 1.5 s (the GeoTIFF decode and the statistics
# of both bands), evaluate 0.5 s, wrap 0.65 s (new_float32: the statistics of
# the result band), write 3.4 s (Deflate at level 6, the same level and size
# as GDAL's, 188.6 MiB, then the synced write). numpy alone takes 0.8 to
# 1.2 s for (A-B)/(A+B) over the same Float32 arrays on one core (2 s in
# Float64), so the evaluation itself is about twice as fast as the peer's.
# Peak memory: input 430 MiB + output 215 MiB = 645 MiB, + 10 % 710 MiB;
# ours is 671 MiB, the tool letting the input's samples go once the values
# are worked out (the encoded file, 189 MiB, is then built where they were).
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
size=${2:-${SIZE:-7500}}
runs=${3:-${RUNS:-3}}
core=${CORE:-3}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_band_math_tool)
need_program gdal_calc.py gdal-bin
need_program taskset util-linux
need_program /usr/bin/time time
if ! /usr/bin/python3 -c 'from osgeo import gdal; import numpy' 2>/dev/null; then
  echo "python3-gdal with numpy is not installed (Debian package python3-gdal)" >&2
  exit 1
fi
bench_work_dir
rm -f "$work"/*.samples

input="$work/bands_$size.tif"
if [ ! -s "$input" ]; then
  /usr/bin/python3 - "$input" "$size" <<'PY'
import sys
import numpy as np
from osgeo import gdal
path, n = sys.argv[1], int(sys.argv[2])
ds = gdal.GetDriverByName("GTiff").Create(path, n, n, 2, gdal.GDT_Float32)
ds.SetGeoTransform((480000.0, 10.0, 0.0, 5500000.0, 0.0, -10.0))
ds.SetProjection('EPSG:32633')
rng = np.random.default_rng(201)
x = np.linspace(0.0, 6.0, n, dtype=np.float32)
for r0 in range(0, n, 500):
    rows = min(500, n - r0)
    y = np.linspace(r0, r0 + rows - 1, rows, dtype=np.float32)[:, None] * np.float32(6.0 / n)
    base = (np.sin(x)[None, :] * np.cos(y)).astype(np.float32)
    nir = (np.float32(0.4) + np.float32(0.3) * base + rng.random((rows, n), dtype=np.float32) * np.float32(0.05))
    red = (np.float32(0.2) - np.float32(0.1) * base + rng.random((rows, n), dtype=np.float32) * np.float32(0.05))
    # A few cells whose bands add up to 0.
    nir[:, ::997] = 0.0
    red[:, ::997] = 0.0
    ds.GetRasterBand(1).WriteArray(nir, 0, r0)
    ds.GetRasterBand(2).WriteArray(red, 0, r0)
ds = None
PY
fi

ours_expr='(b1-b2)/(b1+b2)'
gdal_args=(--quiet -A "$input" --A_band=1 -B "$input" --B_band=2 "--calc=(A-B)/(A+B)"
  --type=Float32 --co COMPRESS=DEFLATE --overwrite "--outfile=$work/gdal.tif")

echo "raster: $size x $size x 2 Float32 ($(du -m "$input" | cut -f1) MiB), runs per side: $runs, $(gdalinfo --version)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < runs; ++r)); do
  timed_run ours1 taskset -c "$core" "$tool" "$input" "$work/ours.tif" "$ours_expr" 1
  tail -n 1 "$work/err.txt" > "$work/ours1_stages.txt"
  timed_run gdal1 taskset -c "$core" "$root/bench/sync_after.sh" "$work/gdal.tif" env GDAL_NUM_THREADS=1 gdal_calc.py "${gdal_args[@]}"
  timed_run oursN "$tool" "$input" "$work/ours.tif" "$ours_expr" 0
  timed_run gdalN "$root/bench/sync_after.sh" "$work/gdal.tif" env GDAL_NUM_THREADS=ALL_CPUS gdal_calc.py "${gdal_args[@]}"
done
echo "== one core ($core) =="
report_pair ours1 gdal1 "gdal_calc.py"
echo "== every core ($(nproc)) =="
report_pair oursN gdalN "gdal_calc.py"
echo "ours on one core, last run: $(cat "$work/ours1_stages.txt")"
ls -l "$work/ours.tif" "$work/gdal.tif" | awk '{ printf "  %s %.1f MiB\n", $NF, $5 / 1048576 }'
