#!/usr/bin/env bash
# The FlatGeobuf reader in place beside GDAL's ogr2ogr, as whole processes,
# on points written by our own writer (so the writer is exercised at scale
# too; ogr2ogr reads the file back as the check that it is sound):
# - a box query: bench_fgb_query_tool box (the index search and the decoding
#   of every match) beside `ogr2ogr -spat ... -f Memory`, which also searches
#   the file's index;
# - a full read: bench_fgb_query_tool full (limit 2,000,000, so every feature
#   when there are no more) beside `ogr2ogr -f Memory`.
#
#   bench/data/fgb/fgb_vs_ogr2ogr.sh [BUILD_DIR] [RUNS] [FEATURES]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default: build-bench
# at the top of the work tree); RUNS (default 3) and FEATURES (default
# 2,000,000) may also be given as environment variables. WORK keeps the
# generated file between runs.
#
# Measured 2026-12-18, GDAL 3.6.2, 2,000,000 points (a 362 MB file written by
# our writer), box 5 45 13 48 (about 100,000 matches), on a machine shared at
# a load of about 26 on 8 cores, so wall times are long and noisy; CPU time
# (user + system) is the steadier figure. Samples (wall s / CPU s / peak MiB):
#   box    ours 3.92, 5.09 / 0.18, 0.21 / 26     ogr2ogr 10.06, 6.50 / 0.38, 0.36 / 65
#   full   ours 113.98 / 5.66 / 546               ogr2ogr 171.08 / 9.11 / 733
# Ratios (ogr2ogr over ours): box 1.3-2.6x wall, 1.7-2.1x CPU; full 1.50x
# wall, 1.61x CPU. Only one full-read pair was taken (the load made each run
# take minutes).
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-3}}
features=${3:-${FEATURES:-2000000}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_fgb_query_tool)
need_program ogr2ogr gdal-bin
need_program /usr/bin/time time
bench_work_dir

file="$work/points-$features.fgb"
if [ ! -f "$file" ]; then
  /usr/bin/time -f 'written in %e s, peak %M KiB' "$tool" write "$features" "$file"
fi
ls -l "$file"
# The box holds about 4 % of the points (they cover -10..30 x 35..60).
box=(5 45 13 48)
echo "runs per side: $runs, $features features, box ${box[*]}; $(ogr2ogr --version)"
rm -f "$work"/*.samples
for _ in $(seq "$runs"); do
  timed_run ours_box "$tool" box "$file" "${box[@]}"
  ours_box_out=$(cat "$work/out.txt")
  rm -rf "$work/mem"
  timed_run peer_box ogr2ogr -spat "${box[@]}" -f Memory "$work/mem" "$file"
  timed_run ours_full "$tool" full "$file"
  ours_full_out=$(cat "$work/out.txt")
  rm -rf "$work/mem"
  timed_run peer_full ogr2ogr -f Memory "$work/mem" "$file"
done
echo "box query: $ours_box_out"
report_pair ours_box peer_box ogr2ogr
echo "full read: $ours_full_out"
report_pair ours_full peer_full ogr2ogr
