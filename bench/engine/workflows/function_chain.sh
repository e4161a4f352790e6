#!/usr/bin/env bash
# A raster function chain, slope then remap, over a 10,000 x 10,000 Float32
# elevation model, the result exported as a GeoTIFF, as one whole process of
# the program beside GDAL's two-program road:
#
#   ours: timbrelpro-gis-cli run --data dem.tif
#           --cmd 'raster.functionChain={"layer":"dem","steps":[{"function":"slope"},
#                  {"function":"remap","ranges":[[0,5,1],[5,15,2],[15,90,3]]}]}'
#           --cmd 'share.exportRaster={"layer":"dem_slope_remap","path":"ours.tif"}'
#   peer: gdaldem slope dem.tif slope.tif
#         gdal_calc.py -A slope.tif --calc='1*(A>=0)*(A<5)+2*(A>=5)*(A<15)+3*(A>=15)*(A<90)' ...
#
#   bench/engine/workflows/function_chain.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR holds timbrelpro-gis-cli (default: build at the top of the work
# tree); RUNS (default 3) and SIZE (cells per side, default 10,000) may also
# be given as environment variables, and CORE (default 0) is the one core
# both roads are pinned to with taskset: the program shares its rows out
# over the cores its CPU affinity allows, so one core means one thread. The
# elevation model is made once (numpy writes raw Float32 rows with an ENVI
# header, gdal_translate writes the GeoTIFF in EPSG:32633, 10 m cells) and
# kept in WORK (default BUILD_DIR/bench-cache/function-chain).
#
# Like with like:
# - Both roads read the same uncompressed GeoTIFF and write a Deflate
#   GeoTIFF of Float32 classes (GDAL's intermediate slope file is its default
#   uncompressed GeoTIFF, its quickest road). The peer's time and peak memory
#   are those of its two processes added up (wall, CPU) and the larger of the
#   two (memory).
# - The classes are checked: on the interior cells (gdaldem leaves the edge
#   without a slope) the two outputs' counts of classes 1, 2 and 3 must agree
#   within 0.01 % of the cells (a slope within 1e-4 degrees of a class bound
#   may fall either way).
# - Runs alternate (ours, peer, ...); medians are printed with min and max.
#
# Measured 2026-12-20, SIZE=10000 (DEM 400 MB), RUNS=3, CORE=3 (one thread),
# quiet machine (load average 0.6). Wall seconds, median [min-max]; peak RSS:
#
#   ours                    4.25 s [4.19-4.46]   808 MiB   2.12x the DEM
#   gdaldem + gdal_calc.py  6.81 s [6.49-7.00]   851 MiB   2.23x the DEM
#                           (slope 2.85 s, calc 3.78 s)    ratio 1.60x
#
# The memory goal (under 3x the DEM) is met: the chain computes its first
# step from the layer's own grid, remaps the slope band where it lies and
# keeps the result grid as the layer's (no read-back of its GeoTIFF), so it
# holds the DEM and one more grid. The 2x goal is missed. The result is
# compressed once (the layer keeps its GeoTIFF, and the export writes those
# very bytes); of the rest, by an earlier profile on one core: reading the
# DEM about a quarter (its band statistics included), Deflate at level 6
# about a quarter, the slope (atan and Horn's cells) about a quarter, the
# result's band statistics, the remap and page faults the remainder.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
runs=${2:-${RUNS:-3}}
size=${SIZE:-10000}
core=${CORE:-0}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program /usr/bin/python3 python3
need_program /usr/bin/time time
need_program taskset util-linux
need_program gdal_translate gdal-bin
need_program gdaldem gdal-bin
need_program gdal_calc.py gdal-bin
work=${WORK:-$build/bench-cache/function-chain}
mkdir -p "$work"
rm -f "$work"/*.samples
pin=(taskset -c "$core")

# The layer is named after the file's stem: one folder per size.
mkdir -p "$work/$size"
dem="$work/$size/dem.tif"
if [ ! -s "$dem" ]; then
  /usr/bin/python3 - "$work/$size/dem" "$size" <<'PY'
import sys
import numpy as np
stem, n = sys.argv[1], int(sys.argv[2])
cols = np.arange(n, dtype=np.float64)
with open(stem + ".bin", "wb") as out:
    for start in range(0, n, 500):
        rows = np.arange(start, min(start + 500, n), dtype=np.float64)[:, None]
        z = (800.0 * np.sin(cols / 150.0) * np.cos(rows / 120.0)
             + 40.0 * np.sin(cols / 11.0 + rows / 17.0) + 0.05 * cols + 1000.0)
        out.write(z.astype("<f4").tobytes())
with open(stem + ".hdr", "w") as hdr:
    hdr.write("ENVI\nsamples = %d\nlines = %d\nbands = 1\nheader offset = 0\n"
              "file type = ENVI Standard\ndata type = 4\ninterleave = bsq\nbyte order = 0\n" % (n, n))
PY
  gdal_translate -q -of GTiff -a_srs EPSG:32633 \
    -a_ullr 500000 5000000 $((500000 + 10 * size)) $((5000000 - 10 * size)) \
    "$work/$size/dem.bin" "$work/$size/dem.part.tif"
  rm -f "$work/$size/dem.bin" "$work/$size/dem.hdr"
  mv "$work/$size/dem.part.tif" "$dem"
fi
dem_bytes=$(stat -c %s "$dem")

chain='raster.functionChain={"layer":"dem","steps":[{"function":"slope"},{"function":"remap","ranges":[[0,5,1],[5,15,2],[15,90,3]]}]}'
export_cmd="share.exportRaster={\"layer\":\"dem_slope_remap\",\"path\":\"$work/ours.tif\"}"
calc='1*(A>=0)*(A<5)+2*(A>=5)*(A<15)+3*(A>=15)*(A<90)'

for ((r = 0; r < runs; ++r)); do
  rm -f "$work/ours.tif" "$work/slope.tif" "$work/peer.tif"
  timed_run ours "${pin[@]}" "$cli" run --data "$dem" --cmd "$chain" --cmd "$export_cmd"
  timed_run peer_slope "${pin[@]}" gdaldem slope -q "$dem" "$work/slope.tif"
  timed_run peer_calc "${pin[@]}" gdal_calc.py --quiet -A "$work/slope.tif" --calc="$calc" \
    --type=Float32 --NoDataValue=-3.4e38 --co=COMPRESS=DEFLATE --outfile="$work/peer.tif"
done
# The peer road: its two runs added up (wall, CPU), its larger peak.
paste -d' ' "$work/peer_slope.samples" "$work/peer_calc.samples" |
  awk '{ print $1 + $4, ($2 > $5 ? $2 : $5), $3 + $6 }' > "$work/peer.samples"

/usr/bin/python3 - "$work/ours.tif" "$work/peer.tif" <<'PY'
import sys
import numpy as np
from osgeo import gdal
a, b = gdal.Open(sys.argv[1]), gdal.Open(sys.argv[2])
n = a.RasterXSize
counts = {"ours": np.zeros(4, np.int64), "peer": np.zeros(4, np.int64)}
for start in range(1, n - 1, 1000):
    rows = min(1000, n - 1 - start)
    for name, ds in (("ours", a), ("peer", b)):
        block = ds.GetRasterBand(1).ReadAsArray(1, start, n - 2, rows)
        for k in (1, 2, 3):
            counts[name][k] += int(np.count_nonzero(block == k))
interior = (n - 2) ** 2
diff = int(np.abs(counts["ours"] - counts["peer"]).sum())
print("classes 1/2/3 on interior cells: ours %s, peer %s" %
      (counts["ours"][1:].tolist(), counts["peer"][1:].tolist()))
if counts["ours"][1:].sum() < interior * 0.999 or diff > interior * 1e-4:
    sys.exit("the two roads' classes differ")
PY

echo "DEM ${size} x ${size} Float32 ($((dem_bytes / 1000000)) MB), runs: $runs, one core ($core), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
report_pair ours peer "gdaldem + gdal_calc.py"
read -r om _ _ < <(median_stats "$work/ours.samples" 2)
read -r pm _ _ < <(median_stats "$work/peer.samples" 2)
awk -v om="$om" -v pm="$pm" -v dem="$dem_bytes" 'BEGIN {
  printf "  peak / DEM: ours %.2fx, peer %.2fx\n", om * 1024 / dem, pm * 1024 / dem;
}'
read -r ps _ _ < <(median_stats "$work/peer_slope.samples" 1)
read -r pc _ _ < <(median_stats "$work/peer_calc.samples" 1)
echo "  peer parts: gdaldem slope ${ps} s, gdal_calc.py ${pc} s"
