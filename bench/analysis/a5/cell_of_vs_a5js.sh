#!/usr/bin/env bash
# The A5 cell of each of a million points with cell_of, beside a5-js's
# lonLatToCell under node doing the same, both on one core, as whole
# processes: wall time and peak memory from outside, the cells alone from
# inside. Both sides also count the distinct cells (sorted ids), which must
# agree.
#
#   bench/analysis/a5/cell_of_vs_a5js.sh [BUILD_DIR] [POINTS] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON (default
# build at the top of the work tree); POINTS (default 1,000,000) and RUNS per
# side (default 3); RES (default 9) the resolution, CORE (default 3) the core
# both run on. Two sets of points: uniform over the sphere, and clustered
# along a walk over western Europe (where a5-js's memo of the last cell
# helps it). WORK keeps the generated points between runs.
#
# Measured 2026-12-20, node 18, a5-js 1.0.0, AMD EPYC (Zen 4), 1,000,000
# points, RES=9, RUNS=3, on a shared machine. Whole processes (median wall,
# peak memory), and the cells alone:
#
#   (figures below)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../common.sh"
build=${1:-$here/../../../build}
count=${2:-1000000}
runs=${3:-3}
res=${RES:-9}
core=${CORE:-3}
modules=${NODE_MODULES:-/opt/orvella-node/node_modules}
need_program node nodejs
need_program taskset util-linux
need_program /usr/bin/time time
tool=$(bench_program "$build" bench_cell_of_tool)
bench_work_dir

for kind in uniform clustered; do
  file="$work/points_${kind}_$count.bin"
  [ -s "$file" ] || "$tool" make "$file" "$count" "$kind"
  rm -f "$work/ours_$kind.samples" "$work/a5js_$kind.samples"
  "$tool" cells "$file" "$res" > "$work/expect.txt"
  expect=$(head -n 1 "$work/expect.txt")
  for _ in $(seq "$runs"); do
    checked_run "ours_$kind" "$expect" taskset -c "$core" "$tool" cells "$file" "$res"
    sed -n 2p "$work/out.txt" >> "$work/ours_$kind.inside"
    checked_run "a5js_$kind" "$expect" taskset -c "$core" node "$here/cell_of_a5js.mjs" "$modules" "$file" "$res"
    sed -n 2p "$work/out.txt" >> "$work/a5js_$kind.inside"
  done
  echo "$kind points, $expect, resolution $res:"
  report_pair "ours_$kind" "a5js_$kind" a5-js
  echo "  inside, ours:  $(tail -n 1 "$work/ours_$kind.inside")"
  echo "  inside, a5-js: $(tail -n 1 "$work/a5js_$kind.inside")"
done
