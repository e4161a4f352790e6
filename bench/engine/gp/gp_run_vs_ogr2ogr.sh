#!/usr/bin/env bash
# A geoprocessing run over a large FlatGeobuf file as a whole process: the
# bench program gp_run_tool adds the file (read in place), runs gp.run of a
# pass-through tool over it and prints the new layer's feature count, beside
# GDAL's ogr2ogr reading the same file into its in-memory driver. A second
# figure is the time of one gp.run over an in-memory layer of a million
# points, where the run must copy no feature.
#
#   bench/engine/gp/gp_run_vs_ogr2ogr.sh [BUILD_DIR] [POINTS] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON holding
# bench_gp_run_tool (default build at the top of the work tree); POINTS
# (default 2,000,000), RUNS (default 3) and CORES (default 12,13: the cores
# both sides are pinned to) may also be given as environment variables. The
# FlatGeobuf file is made once (ogr2ogr from a generated CSV) and kept in
# WORK (default BUILD_DIR/bench-cache/gp) for the next runs.
#
# Like with like:
# - Ours: gp_run_tool file pts.fgb. layer.addData opens the FlatGeobuf read in
#   place (its header and index only); gp.run reads the whole layer once (a
#   tool is handed all of its input), runs the tool through the tool host,
#   adds the answer as a new layer and records the run in the history. The
#   tool's answer shares the feature list of the whole read: nothing is copied
#   after the read.
# - GDAL's peer: ogr2ogr -f Memory /vsimem/x pts.fgb, which reads every
#   feature into GDAL's in-memory layer.
# - Runs alternate (ours, GDAL, ...); medians are printed with min and max.
#
# Measured 2026-12-20, GDAL 3.6.2, POINTS=2000000 (FlatGeobuf 265 MB), RUNS=5,
# pinned to cores 12,13 while builds ran on the others (load average 14).
# Wall seconds, median [min-max]; peak RSS; ratio = GDAL's median over ours.
#
#                                  ours                    ogr2ogr -f Memory        ratio
#   gp.run over the FlatGeobuf     1.06 [0.91-1.18] 348 MiB  3.61 [3.46-3.78] 581 MiB  3.4x
#
# Of ours, 0.86 s is gp.run (the whole read is nearly all of it); the new
# layer holds 275 MiB of features, which the whole read made and the tool's
# answer shares. One gp.run over an in-memory layer of a million points takes
# 0.006 ms (median of 50; at most 0.25 ms): nothing on the road copies a
# feature, and the program checks that the new layer holds its input's list.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
n=${2:-${POINTS:-2000000}}
runs=${3:-${RUNS:-3}}
cores=${CORES:-12,13}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_gp_run_tool)
need_program ogr2ogr gdal-bin
need_program ogrinfo gdal-bin
need_program taskset util-linux
need_program /usr/bin/time time
work=${WORK:-$build/bench-cache/gp}
mkdir -p "$work"
rm -f "$work"/*.samples

fgb="$work/pts_$n.fgb"
if [ ! -f "$fgb" ] || [ "$(ogr_feature_count "$fgb")" != "$n" ]; then
  awk -v n="$n" 'BEGIN {
    print "id,name,x,y";
    for (i = 0; i < n; i++)
      printf "%d,point %d,%.6f,%.6f\n", i, i, (i % 3600) * 0.1 - 180 + 0.05, int(i / 3600) % 1800 * 0.1 - 90 + 0.05;
  }' > "$work/pts_$n.csv"
  rm -f "$fgb"
  ogr2ogr -f FlatGeobuf -a_srs EPSG:4326 -oo AUTODETECT_TYPE=YES -oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y \
    -oo KEEP_GEOM_COLUMNS=NO -nln pts "$fgb" "$work/pts_$n.csv"
  rm -f "$work/pts_$n.csv"
fi

echo "points: $n, FlatGeobuf $(du -m "$fgb" | cut -f1) MB, runs per side: $runs, $(ogr2ogr --version)"
echo "pinned to cores $cores, load average: $(cut -d' ' -f1-3 /proc/loadavg)"

for ((r = 0; r < runs; ++r)); do
  checked_run ours "features $n" taskset -c "$cores" "$tool" file "$fgb"
  steps=$(grep '^layer.addData' "$work/out.txt")
  timed_run gdal taskset -c "$cores" ogr2ogr -f Memory /vsimem/x "$fgb"
done
echo "== gp.run of a pass-through tool over the FlatGeobuf file (ours: $steps) =="
report_pair ours gdal "ogr2ogr -f Memory"

echo "== gp.run over an in-memory layer of 1,000,000 points =="
taskset -c "$cores" "$tool" memory 1000000 50
