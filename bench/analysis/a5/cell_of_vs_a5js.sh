#!/usr/bin/env bash
# The A5 cell of each of a million points with cell_of, beside a5-js's
# lonLatToCell under node doing the same, both on one core, as whole
# processes: wall time and peak memory from outside, the cells alone from
# inside. Both sides also count the distinct cells (sorted ids), which must
# agree, and draw the outline of each distinct cell (cell_boundary beside
# cellToBoundary), timed apart.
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
# points, RES=9, RUNS=3, CORE=7, on a shared machine (load average 7 to 9).
# Whole processes (median wall [min-max], peak memory), then inside: the
# cells alone (with the sort for the distinct count) and the outlines:
#
#   points     cells    ours                  a5-js                   ratio
#   uniform    883,589  2.02 s [1.80-2.06]    11.18 s [11.10-11.21]   5.53x
#                       57 MiB                139 MiB
#              cells    0.654 s (0.718 s)     5.310 s (5.535 s)       8.1x
#              outlines 1.180 s               5.425 s                 4.6x
#   clustered  5,447    0.63 s [0.62-0.70]    3.51 s [3.47-4.03]      5.57x
#                       57 MiB                85 MiB
#              cells    0.506 s (0.528 s)     3.231 s (3.259 s)       6.4x
#              outlines 0.007 s               0.118 s
#
# That is 1.5 million cells of points a second on one core for ours beside
# 0.19 million for a5-js (uniform), and 2.0 million beside 0.31 million
# (clustered).
#
# a5-js keeps the last cell it found and tries it first, which pays off when
# neighbouring points share cells (the clustered set). Ours first picks the
# face by dot products with the face centres, falling back to the
# reference's haversines only when two faces are within 1e-9 of each other;
# before that it took 1.05 s alone on the uniform set (5.0x).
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
  "$tool" cells "$file" "$res" outlines > "$work/expect.txt"
  expect=$(head -n 1 "$work/expect.txt")
  vertices=$(sed -n 3p "$work/expect.txt")
  for _ in $(seq "$runs"); do
    checked_run "ours_$kind" "$expect" taskset -c "$core" "$tool" cells "$file" "$res" outlines
    sed -n '2p;4p' "$work/out.txt" | paste -sd ';' >> "$work/ours_$kind.inside"
    checked_run "a5js_$kind" "$vertices" taskset -c "$core" node "$here/cell_of_a5js.mjs" "$modules" "$file" "$res" outlines
    grep -q -- "$expect" "$work/out.txt" || { echo "a5-js did not print \"$expect\"" >&2; exit 1; }
    sed -n '2p;4p' "$work/out.txt" | paste -sd ';' >> "$work/a5js_$kind.inside"
  done
  echo "$kind points, $expect, $vertices, resolution $res:"
  report_pair "ours_$kind" "a5js_$kind" a5-js
  echo "  inside, ours:  $(tail -n 1 "$work/ours_$kind.inside")"
  echo "  inside, a5-js: $(tail -n 1 "$work/a5js_$kind.inside")"
done
