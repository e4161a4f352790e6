#!/usr/bin/env bash
# Ramer-Douglas-Peucker on one line of a million vertices with simplify_rdp
# and with geosop's simplifyDP (GEOS's Douglas-Peucker), both on one core, as
# whole processes: wall time and peak memory from outside, the
# simplification alone from inside (geosop -t).
#
#   bench/analysis/vector/simplify_vs_geosop.sh [BUILD_DIR] [VERTICES]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON (default
# build at the top of the work tree); VERTICES the length of the line
# (default 1,000,000); CORE (default 3) the core both run on. WORK keeps the
# generated file between runs.
#
# Measured 2026-12-20, GEOS 3.11.1, AMD EPYC (Zen 4), 1,000,000 vertices,
# both on one core, one run on a shared machine (load average about 10). The
# simplification alone (both keep the same vertices), and whole processes
# (reading the 23 MB of WKT included):
#
#   tolerance  kept     ours alone  geosop alone  ratio  ours whole     geosop whole
#   5          559,282  0.143 s     0.305 s       2.13x  0.38 s, 81 MiB  1.08 s, 96 MiB
#   50         12,380   0.107 s     0.200 s       1.87x  0.31 s, 73 MiB  0.79 s, 96 MiB
#
# Before this change ours took 0.596 s and 0.418 s alone: its distance used
# std::hypot on a projected point for every vertex. It now takes GEOS's
# formula (one square root a span, two divisions a vertex), which also keeps
# the very vertices GEOS keeps where two distances differ in their last bits.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../common.sh"
build=${1:-$here/../../../build}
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
