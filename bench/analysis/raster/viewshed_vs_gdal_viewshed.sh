#!/usr/bin/env bash
# The viewshed at the most work its limit allows (400,000,000 cell visits)
# as whole processes: bench_viewshed_tool beside GDAL's gdal_viewshed on the
# same DEM, observer and radius, first both on one core, then both on every
# core. Wall time and peak memory from outside (/usr/bin/time), and the share
# of the cells within the radius where the two agree.
#
#   bench/analysis/raster/viewshed_vs_gdal_viewshed.sh [BUILD_DIR] [CELL] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON (default
# build at the top of the work tree); CELL, the DEM's cell size in metres
# (default 10), and RUNS per side (default 5) may also be given as
# environment variables, and CORE (default 3), the core of the one-core runs.
# WORK keeps the generated DEM between runs.
#
# Like with like:
# - The DEM is the viewshed's whole window: (2k + 1) x (2k + 1) Float32 cells
#   in UTM zone 33N, k = 583 cells the largest reach whose window times
#   (k / 2 + 1) stays within 400,000,000 (radius 583 x CELL metres), the
#   observer 1.7 m above the centre cell at the bottom of a generated basin
#   (400 m deep, rippled by hills: about 40 % of it in sight), written by
#   gdal_translate (striped, no compression) and warm in the page cache.
# - Ours: bench_viewshed_tool reads the GeoTIFF, works the viewshed out, wraps
#   it as a Float32 raster (1 seen, 0 hidden, -3.4e38 beyond the radius) and
#   writes it striped with Deflate through a temporary file synced to disk.
# - GDAL: gdal_viewshed -cc 0.75 -oz 1.7 -md RADIUS -ox -oy -co
#   COMPRESS=DEFLATE (a Byte raster: 255 seen, 0 hidden or beyond), then sync
#   of its output and folder in the same timed process. -cc 0.75 lowers the
#   terrain by 0.75 d^2 / (2 R), ours by d^2 / (2 x 4/3 x 6,371,000 m): the
#   same curvature and refraction but for GDAL taking R from the ellipsoid
#   (6,378,137 m), 0.1 % apart.
# - The algorithms differ: ours decides every cell by its own straight ray
#   from the observer (up to k cells visited per cell, the ground where the
#   ray passes between two cells blended from both); GDAL carries one
#   horizon outward row by row and column by column, each cell looking only
#   at the two or three cells before it (a few visits per cell). It runs on
#   one thread whatever GDAL_NUM_THREADS says.
# - One core: both pinned with taskset (which our thread count follows).
#   Every core: ours on all of them, GDAL as it is.
# - Runs alternate (ours, GDAL, ...); medians with min and max.
#
# Measured 2026-12-20, GDAL 3.6.2, AMD EPYC (Zen 4, 15 cores), CELL=10,
# RUNS=7, CORE=11, on a shared machine (load average 6 to 8 from other
# builds). Wall seconds, median [min-max]; peak RSS; ratio = GDAL's median
# over ours:
#
#                 ours                         gdal_viewshed + sync         ratio
#   one core      0.690 [0.610-0.790] 38 MiB   0.130 [0.110-0.200] 56 MiB   0.19x
#   every core    0.190 [0.170-0.200] 40 MiB   0.130 [0.100-0.180] 56 MiB   0.68x
#
# Ours, one core: read 0.02 s, viewshed 0.55 s, write 0.03 s. The goal of
# 1.5x ahead at one thread is not met: the rays visit 2.25 x 10^8 ray points
# (1,067,757 cells within the radius, 464,931 seen), at some 2 ns a visit,
# where GDAL's horizon visits each cell a few times; the two processes'
# other costs are alike (radius 10 m: ours 0.11 s, GDAL 0.10 s). Blending
# two cells at each ray point costs next to nothing over reading one: most
# points lie well below the sight line, and a point whose two cells both do
# is passed over without the blend (before it, one core: 0.640 [0.510-0.730]
# s, viewshed 0.53-0.58 s). Memory: the input and the output are 5.2 MiB
# each; ours peaks at 38-40 MiB whatever the radius (the libraries the
# program links), the viewshed adding under 1 MiB besides its output.
# Agreement within the radius: 99.90 % of the cells (GDAL sees 464,347 of
# them, ours 464,931; 266 seen by GDAL only, 850 by ours only). Before the
# ground between two cells was blended, each ray point took the cell
# nearest the ray, up to half a cell beside it: on ground rising across the
# line of view it stood higher than the ray passes there and hid targets
# only just in sight (97.26 %; 28,770 cells seen by GDAL only, 529 by ours
# only).
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
cell=${2:-${CELL:-10}}
runs=${3:-${RUNS:-5}}
core=${CORE:-3}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_viewshed_tool)
need_program gdal_viewshed gdal-bin
need_program gdal_translate gdal-bin
need_program gdalinfo gdal-bin
need_program taskset util-linux
need_program /usr/bin/time time
if ! /usr/bin/python3 -c 'from osgeo import gdal; import numpy' 2>/dev/null; then
  echo "python3-gdal with numpy is not installed (Debian packages python3-gdal, python3-numpy)" >&2
  exit 1
fi
bench_work_dir
rm -f "$work"/*.samples

k=583
n=$((2 * k + 1))
radius=$(awk -v k="$k" -v c="$cell" 'BEGIN { printf "%.10g", k * c }')
ox=$(awk -v k="$k" -v c="$cell" 'BEGIN { printf "%.10g", 500000 + (k + 0.5) * c }')
oy=$(awk -v k="$k" -v c="$cell" 'BEGIN { printf "%.10g", 5400000 - (k + 0.5) * c }')
dem="$work/basin_${n}_$cell.tif"
if [ ! -s "$dem" ]; then
  /usr/bin/python3 - "$work/dem.bin" "$n" <<'PY'
import sys
import numpy as np
path, n = sys.argv[1], int(sys.argv[2])
y, x = np.mgrid[0:n, 0:n].astype(np.float64)
k = (n - 1) / 2.0
# A wide basin, the observer at its bottom, its slopes rippled by hills.
z = (300 + 400 * ((x - k) ** 2 + (y - k) ** 2) / k ** 2 + 40 * np.sin(x / 61.0) * np.cos(y / 83.0)
     + 15 * np.sin((x + 2 * y) / 37.0))
z.astype('<f4').tofile(path)
with open(path[:-4] + '.hdr', 'w') as h:
    h.write('ENVI\nsamples = %d\nlines = %d\nbands = 1\nheader offset = 0\n'
            'file type = ENVI Standard\ndata type = 4\ninterleave = bsq\nbyte order = 0\n' % (n, n))
PY
  east=$(awk -v n="$n" -v c="$cell" 'BEGIN { printf "%.10g", 500000 + n * c }')
  south=$(awk -v n="$n" -v c="$cell" 'BEGIN { printf "%.10g", 5400000 - n * c }')
  gdal_translate -q -of GTiff -a_srs EPSG:32633 -a_ullr 500000 5400000 "$east" "$south" \
    "$work/dem.bin" "$dem"
  rm -f "$work/dem.bin" "$work/dem.hdr"
fi

gdal_args=(-q -cc 0.75 -oz 1.7 -md "$radius" -ox "$ox" -oy "$oy" -co COMPRESS=DEFLATE "$dem")
gdal_run() {
  local label=$1; shift
  timed_run "$label" "$@" "$root/bench/sync_after.sh" "$work/gdal.tif" gdal_viewshed "${gdal_args[@]}" \
    "$work/gdal.tif"
}
ours_run() {
  local label=$1 threads=$2; shift 2
  checked_run "$label" " seen, " "$@" "$tool" "$dem" "$work/ours.tif" "$ox" "$oy" 1.7 "$radius" "$threads"
}

echo "DEM: $n x $n cells of $cell m, radius $radius m, runs per side: $runs, $(gdalinfo --version)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < runs; ++r)); do
  ours_run ours1 1 taskset -c "$core"
  ours_said=$(cat "$work/out.txt")
  gdal_run gdal1 taskset -c "$core"
  ours_run oursN 0
  gdal_run gdalN
done
echo "ours, one core, last run: $ours_said"
echo "== one core ($core) =="
report_pair ours1 gdal1 "gdal_viewshed"
echo "== every core ($(nproc)) =="
report_pair oursN gdalN "gdal_viewshed"

# Where the two agree within the radius: ours 1 / 0 against GDAL's 255 / 0,
# GDAL's window placed on ours by its origin.
"$tool" "$dem" "$work/ours.tif" "$ox" "$oy" 1.7 "$radius" 0 >/dev/null
/usr/bin/python3 - "$work/ours.tif" "$work/gdal.tif" <<'PY'
import sys
import numpy as np
from osgeo import gdal
ours_ds, gdal_ds = gdal.Open(sys.argv[1]), gdal.Open(sys.argv[2])
ours = ours_ds.ReadAsArray()
theirs = gdal_ds.ReadAsArray()
og, tg = ours_ds.GetGeoTransform(), gdal_ds.GetGeoTransform()
c0 = int(round((tg[0] - og[0]) / og[1]))
r0 = int(round((tg[3] - og[3]) / og[5]))
placed = np.full(ours.shape, -1, dtype=np.int16)
h, w = theirs.shape
placed[r0:r0 + h, c0:c0 + w] = (theirs == 255)
within = ours > -1e38
same = (ours[within] == placed[within]).sum()
print("agreement within the radius: %.2f %% of %d cells (ours %d seen, gdal %d seen)"
      % (100.0 * same / within.sum(), within.sum(), (ours == 1).sum(), (placed[within] == 1).sum()))
PY
du -k "$dem" "$work/ours.tif" "$work/gdal.tif" | awk '{ printf "  %s %.1f MiB\n", $2, $1 / 1024 }'
