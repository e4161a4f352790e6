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
# Measured 2026-12-20, GEOS 3.11.1, 50,000 32-gons of 1 km (1.65 million
# vertices) merging into 21 polygons, one run on a shared machine:
#
#                 whole process          the union alone
#   ours          6.48 s, 160 MiB peak   6.28 s (with the validity tests)
#   geosop        6.72 s, 153 MiB peak   5.63 s
#
# Both run the same overlay of the same library; ours tests every input
# polygon for validity first (repairing the invalid ones) and converts the
# rings in and out.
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

echo "ours:"
/usr/bin/time -f "  %e s wall, %M KB peak" "$tool" union "$file"
echo "geosop -c unaryUnion:"
/usr/bin/time -f "  %e s wall, %M KB peak" geosop -a "$file" -c -t -f wkt unaryUnion |
  grep -a 'usec' | sed 's/^/  /'
