#!/usr/bin/env bash
# Selection of a million points by a drawn outline of 20,000 vertices, as
# whole processes on one core each: select_by_outline and one intersects test
# per point (bench_outline_tool), beside geosop's intersectsPrep (GEOS's
# prepared polygon against every point) of the same WKT. Wall time and peak
# memory from outside (/usr/bin/time), the tests alone from inside (our
# tool's own clock, geosop -t). Both must select the same count.
#
#   bench/analysis/selection/outline_vs_geosop.sh [BUILD_DIR] [POINTS] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON (default
# build at the top of the work tree); POINTS (default 1,000,000, uniform over
# the outline's bounds and a little beyond), RUNS per side (default 3);
# VERTICES (default 20,000, the most an outline may have) and CORE (default
# 3, the core both run on) from the environment. WORK keeps the generated
# files between runs.
#
# The outline is a band about a three-turn spiral, 1,800 m wide, 652 km
# east and 4,810 km north of the origin (projected metres): long and thin,
# so most points lie near its edges. 390,798 of the million points are
# selected by both.
#
# Measured 2026-12-20, GEOS 3.11.1, AMD EPYC (Zen 4), both on one core, a
# shared machine (load average 6 to 8). Whole processes (reading the 46 MB
# of WKT included), median [min-max] of 5 runs; the tests alone, min-max:
#
#            whole process                  preparation   tests alone
#   ours     0.52 s [0.43-0.56], 59 MiB     0.017 s       0.078-0.089 s
#   geosop   3.95 s [3.68-4.13], 106 MiB    -             0.105-0.222 s
#   ratio    7.6x
#
# Reading leads the whole process: geosop's WKT reader and the line it
# writes per point take most of its time. In the tests alone ours walk the
# edges of one horizontal band of the area per point (rightmost first, so the
# walk stops at the first edge wholly left of the point); before that order
# they took 0.115-0.140 s, level with GEOS's interval tree.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../common.sh"
build=${1:-$here/../../../build}
count=${2:-1000000}
runs=${3:-3}
vertices=${VERTICES:-20000}
core=${CORE:-3}
need_program geosop geos-bin
need_program taskset util-linux
need_program /usr/bin/time time
tool=$(bench_program "$build" bench_outline_tool)
bench_work_dir
data="$work/outline-$count-$vertices"
mkdir -p "$data"
[ -s "$data/points.wkt" ] || "$tool" make "$data" "$count" "$vertices"

for _ in $(seq "$runs"); do
  checked_run ours "selected" taskset -c "$core" "$tool" select "$data/outline.wkt" "$data/points.wkt"
  ours=$(sed -n 's/^selected \([0-9]*\) .*/\1/p' "$work/out.txt")
  sed 's/^/  ours: /' "$work/out.txt"
  checked_run geosop "" taskset -c "$core" geosop -a "$data/outline.wkt" -b "$data/points.wkt" -f txt -t intersectsPrep
  theirs=$(grep -c '^true' "$work/out.txt" || true)
  grep -a 'usec' "$work/out.txt" | sed 's/^/  geosop: /'
  if [ "$ours" != "$theirs" ]; then
    echo "the selections differ: ours $ours, geosop $theirs" >&2
    exit 1
  fi
done
echo "selection of $count points by an outline of $vertices vertices, one core each:"
report_pair ours geosop geosop
