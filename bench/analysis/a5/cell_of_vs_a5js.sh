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
# Measured 2026-12-20, node 20.20, a5-js 1.0.0, AMD EPYC (Zen 4), 1,000,000
# points, RES=9, RUNS=3, CORE=7, on a shared machine (load average about 7).
# Whole processes (median wall [min-max], peak memory), then the cells alone
# (and with the sort for the distinct count):
#
#   points     cells    ours                  a5-js                 ratio
#   uniform    883,589  0.85 s [0.78-0.85]    5.48 s [5.29-5.92]    6.45x
#                       57 MiB                81 MiB
#              alone    0.670 s (0.735 s)     5.242 s (5.325 s)     7.8x
#   clustered  5,447    0.74 s [0.72-0.90]    3.95 s [3.90-4.18]    5.34x
#                       57 MiB                81 MiB
#              alone    0.596 s (0.625 s)     3.764 s (3.785 s)     6.3x
#
# a5-js keeps the last cell it found and tries it first, which pays off when
# neighbouring points share cells (the clustered set). Ours first picks the
# face by dot products with the face centres, falling back to the
# reference's haversines only when two faces are within 1e-9 of each other;
# before that it took 0.95 s alone on the uniform set (5.5x).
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
