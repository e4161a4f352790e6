#!/usr/bin/env bash
# Aggregate Points to A5 of many points at resolution 9, as whole processes:
# the program's gp.run of a5Aggregate over a FlatGeobuf of the points beside
# a node script doing the same with the A5 reference library (npm a5-js),
# first both on one core, then on every core. Wall time and peak memory from
# outside (/usr/bin/time).
#
#   bench/analysis/vector/a5_aggregate_vs_a5js.sh [BUILD_DIR] [POINTS] [RUNS]
#
# BUILD_DIR holds a Release build of the program (default build at the top of
# the work tree); POINTS (default 1,000,000, random over 10 W - 40 E,
# 35 - 70 N, so that they fall in fewer cells than the tool's limit of
# 200,000) and RUNS per side (default 1) may also be given as environment
# variables, and CORE (default 3), the core of the one-core runs. WORK keeps
# the generated points between runs.
#
# Like with like:
# - Ours: run --data pts.fgb --cmd gp.run={a5Aggregate, input pts}: reads
#   the FlatGeobuf (made by ogr2ogr from the CSV, not timed), places every
#   point in its resolution-9 cell, counts per cell, sorts the cells and
#   draws each cell's outline into the new layer.
# - a5-js: node reads the same points from the CSV (the reading is inside
#   the timed process, as ours reads its file), lonLatToCell per point,
#   counts per cell in a Map, sorts the ids and prints how many cells there
#   are; it draws no outlines, which ours does.
# - One core: both pinned with taskset (which the program's thread count
#   follows). The node script has one thread; its every-core run is the same.
#
# Measured 2026-12-20, AMD EPYC (Zen 4, 15 cores), node 18, a5-js 1.0.0,
# POINTS=1000000 (100,730 cells, the same count on both sides), RUNS=3, on a
# shared machine (load average 7 to 11 from other builds and test runs).
# Wall seconds, median [min-max]; peak RSS; ratio = a5-js's over ours:
#
#                          ours                     a5-js                    ratio
#   one core               1.51 s [1.38-1.59] 212 MiB  7.47 s [7.01-7.53] 107 MiB  4.95x
#   every core (ours)      0.95 s [0.87-0.98] 212 MiB  (one thread)              7.86x
#
# Of ours on one core, about 0.45 s is opening the 80 MB FlatGeobuf and
# reading its points (the same run with an unbuilt tool took 0.47 s); the
# rest is the cells of the points and the 100,730 outlines. a5-js's figure
# includes node's start and reading and splitting the 27 MB CSV: 0.28 s
# with lonLatToCell left out (and the counting of one key). The points'
# cells are found a block of 65,536 at a time, so the same run at
# resolution 30, which passes the 200,000-cell limit, stops after 262,144
# lookups: 0.82 s and 167 MiB on one core, against 0.57 s and 154 MiB at
# resolution 0 (12 cells).
#
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
n=${2:-${POINTS:-1000000}}
runs=${3:-${RUNS:-1}}
core=${CORE:-3}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program node nodejs
need_program ogr2ogr gdal-bin
need_program taskset util-linux
need_program /usr/bin/time time
modules=/opt/orvella-node/node_modules
if [ ! -d "$modules/a5-js" ]; then
  echo "a5-js is not installed under $modules (scripts/setup.sh installs it)" >&2
  exit 1
fi
bench_work_dir
rm -f "$work"/*.samples

csv="$work/pts.csv"
if [ ! -s "$csv" ]; then
  awk -v n="$n" 'BEGIN {
    srand(1);
    print "id,lon,lat";
    for (i = 0; i < n; i++) printf "%d,%.6f,%.6f\n", i, -10 + 50 * rand(), 35 + 35 * rand();
  }' > "$csv"
fi
fgb="$work/pts.fgb"
if [ ! -s "$fgb" ]; then
  ogr2ogr -f FlatGeobuf -a_srs EPSG:4326 -oo X_POSSIBLE_NAMES=lon -oo Y_POSSIBLE_NAMES=lat \
    -oo KEEP_GEOM_COLUMNS=NO -oo AUTODETECT_TYPE=YES -lco SPATIAL_INDEX=NO -nln pts "$fgb" "$csv"
fi
cat > "$work/aggregate.cjs" <<'JS'
const a5 = require(process.argv[2] + '/a5-js');
const text = require('fs').readFileSync(process.argv[3], 'utf8');
const counts = new Map();
let start = text.indexOf('\n') + 1;
while (start < text.length) {
  let end = text.indexOf('\n', start);
  if (end < 0) end = text.length;
  const a = text.indexOf(',', start);
  const b = text.indexOf(',', a + 1);
  const lon = Number(text.slice(a + 1, b));
  const lat = Number(text.slice(b + 1, end));
  const cell = a5.lonLatToCell([lon, lat], 9);
  counts.set(cell, (counts.get(cell) || 0) + 1);
  start = end + 1;
}
const ids = [...counts.keys()].sort((x, y) => (x < y ? -1 : x > y ? 1 : 0));
console.log(ids.length + ' cells at resolution 9');
JS

run='gp.run={"tool":"a5Aggregate","params":{"input":"pts"}}'
message=" cells at resolution 9 (129.716396 km² each) hold the points"

ours_run() {
  local label=$1; shift
  logged_run "$label" "$message" "$@" "$cli" run --data "$fgb" --cmd "$run"
}
peer_run() {
  local label=$1; shift
  checked_run "$label" " cells at resolution 9" "$@" node "$work/aggregate.cjs" "$modules" "$csv"
  cp "$work/out.txt" "$work/peer.txt"
}

echo "points: $n at resolution 9, runs per side: $runs"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < runs; ++r)); do
  ours_run ours1 taskset -c "$core"
  peer_run a5js1 taskset -c "$core"
  ours_run oursN
done
echo "  ours: $(grep -o '[0-9]* cells at resolution 9' "$work/err.txt"); a5-js: $(cat "$work/peer.txt")"
same_count "cell counts" "$(grep -o '[0-9]* cells at resolution 9' "$work/err.txt" | head -1 | awk '{ print $1 }')" \
  "$(grep -o '[0-9]* cells at resolution 9' "$work/peer.txt" | head -1 | awk '{ print $1 }')"
echo "== one core ($core) =="
report_pair ours1 a5js1 "a5-js"
echo "== ours on every core ($(nproc)) beside a5-js's one =="
report_pair oursN a5js1 "a5-js"
