#!/usr/bin/env bash
# Merges many overlapping polygons with union_polygons and with geosop's
# unary union (GEOS's own program over the same library), as whole
# processes: wall time and peak memory from outside, the union alone from
# inside (geosop -t).
#
#   bench/analysis/vector/union_vs_geosop.sh [BUILD_DIR] [POLYGONS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON (default
# build at the top of the work tree); POLYGONS the number of 32-gons
# (default 50000). WORK keeps the generated file between runs.
#
# CORE (default 3) is the core of the one-core runs (taskset, which our
# thread count follows; geosop runs on one thread anyway).
#
# Measured 2026-12-20, GEOS 3.11.1, AMD EPYC (Zen 4, 15 cores), 50,000
# 32-gons of 1 km (1.65 million vertices) merging into 21 polygons, one run
# on a shared machine (load average about 10):
#
#                           whole process          the union alone
#   ours, every core        2.39 s, 222 MiB peak   2.13 s
#   ours, one core          7.24 s, 160 MiB peak   7.00 s
#   geosop (one thread)     8.15 s, 153 MiB peak   6.85 s
#   before: ours, any core  6.48 s, 160 MiB peak   6.28 s
#
# On several cores the polygons are cut into runs of 512 along a Z-order
# curve, each run unioned on its own thread (validity tests and repairs
# included) and the unions merged pairwise, neighbours first. On one core
# the union is GEOS's own cascade after the validity tests, as geosop's is:
# the same overlay of the same library, so no faster.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../common.sh"
build=${1:-$here/../../../build}
count=${2:-50000}
need_program geosop geos-bin
tool=$(bench_program "$build" bench_union_tool)
work=${WORK:-$(mktemp -d)}
file="$work/polygons_$count.wkt"
[ -s "$file" ] || "$tool" make "$file" "$count"

core=${CORE:-3}
echo "ours, every core:"
/usr/bin/time -f "  %e s wall, %M KB peak" "$tool" union "$file"
echo "ours, one core:"
/usr/bin/time -f "  %e s wall, %M KB peak" taskset -c "$core" "$tool" union "$file"
echo "geosop -c unaryUnion:"
/usr/bin/time -f "  %e s wall, %M KB peak" geosop -a "$file" -c -t -f wkt unaryUnion |
  grep -a 'usec' | sed 's/^/  /'
