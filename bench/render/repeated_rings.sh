#!/usr/bin/env bash
# Renders the files that used to stall a render, with the program itself, and
# prints the seconds and the peak memory of each `render IN OUT.png`:
#
#   relation   a 1 KB OSM PBF whose multipolygon names one way 200,000 times
#   project    a project whose one polygon has 60,000 identical rings (6 MB)
#   distinct   the same polygon with 60,000 distinct rings lying over one
#              another (each moved by 2e-9 degrees), which no reader drops
#   overlap    40,000 distinct rings moved by 1e-7 degrees each (about 1/60 of
#              a pixel): an even-odd fill of them took 61 s and 13 GB in cairo
#
#   bench/render/repeated_rings.sh [BUILD_DIR]
#
# BUILD_DIR is a Release build (default build at the top of the work tree).
# Each case runs REPEATS times (default 3); the median is printed.
#
# Measured 2026-12-19, Release, 8 cores, medians of 3:
#
#   case       seconds   peak MB
#   relation      0.11        47
#   project       0.17        41
#   distinct      1.06       110
#   overlap       3.13        92   (non-zero fill of wound rings; cairo's scan
#                                  lines still hold every ring they cross)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
repeats=${REPEATS:-3}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program /usr/bin/time time
bench_work_dir

gen="$root/bench/render/repeated_rings.py"
python3 "$gen" pbf "$work/relation.osm.pbf"
# The project template is the program's own save of the relation's layer.
"$cli" run --data "$work/relation.osm.pbf" --save "$work/template.ovra" > /dev/null 2>&1
python3 "$gen" project "$work/template.ovra" "$work/project.ovra" 60000 0
python3 "$gen" project "$work/template.ovra" "$work/distinct.ovra" 60000 2e-9
python3 "$gen" project "$work/template.ovra" "$work/overlap.ovra" 40000 1e-7

printf '%-10s %8s %9s\n' case seconds "peak MB"
for c in relation:relation.osm.pbf project:project.ovra distinct:distinct.ovra overlap:overlap.ovra; do
  name=${c%%:*}; file=${c#*:}
  : > "$work/$name.times"
  for _ in $(seq "$repeats"); do
    /usr/bin/time -f '%e %M' -o "$work/one" "$cli" render "$work/$file" "$work/$name.png" > /dev/null 2>&1
    cat "$work/one" >> "$work/$name.times"
  done
  median_stats "$work/$name.times" 1 | awk -v n="$name" -v f="$work/$name.times" '
    { s = $1 } END { while ((getline l < f) > 0) { split(l, p, " "); if (p[1] == s) m = p[2] }
                     printf "%-10s %8.2f %9.0f\n", n, s, m / 1024 }'
done
