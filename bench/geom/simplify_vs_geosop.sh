#!/usr/bin/env bash
# Ramer-Douglas-Peucker on one line of a million vertices with simplify_rdp
# and with geosop's simplifyDP (GEOS's Douglas-Peucker), both on one core, as
# whole processes: wall time and peak memory from outside, the
# simplification alone from inside (geosop -t).
#
#   bench/geom/simplify_vs_geosop.sh [BUILD_DIR] [VERTICES]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON (default
# build at the top of the work tree); VERTICES the length of the line
# (default 1,000,000); CORE (default 3) the core both run on. WORK keeps the
# generated file between runs.
#
# Measured 2026-12-20, GEOS 3.11.1, AMD EPYC (Zen 4), 1,000,000 vertices,
# one run on a shared machine (load average about 7); the simplification
# alone, both keeping the same vertices:
#
#   tolerance   kept      ours      geosop    ratio   ours before this change
#   5           559,282   0.144 s   0.287 s   1.99x   0.596 s
#   50          12,380    0.104 s   0.208 s   2.00x   0.418 s
#
# The earlier distance used std::hypot and a projected point for every
# vertex; it now takes GEOS's formula (one square root a span, a division a
# vertex), which also keeps the very vertices GEOS keeps where two distances
# differ in their last bits. Whole processes are ruled by reading the 23 MB
# of WKT text (ours about 1.3 s, geosop about 1.0 s).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
build=${1:-$here/../../build}
count=${2:-1000000}
core=${CORE:-3}
need_program geosop geos-bin
need_program taskset util-linux
tool=$(bench_program "$build" bench_simplify_tool)
work=${WORK:-$(mktemp -d)}
file="$work/coast_$count.wkt"
[ -s "$file" ] || "$tool" make "$file" "$count"

for tolerance in 5 50; do
  echo "tolerance $tolerance, ours:"
  /usr/bin/time -f "  %e s wall, %M KB peak" taskset -c "$core" "$tool" simplify "$file" "$tolerance" | sed 's/^/  /'
  echo "tolerance $tolerance, geosop simplifyDP:"
  /usr/bin/time -f "  %e s wall, %M KB peak" taskset -c "$core" geosop -a "$file" -t -f wkt simplifyDP "$tolerance" |
    grep -a 'usec' | sed 's/^/  /'
done
