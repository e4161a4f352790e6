#!/usr/bin/env bash
# The assistant's read_features tool over a large FlatGeobuf layer as a whole
# process (open, filter, sort, fit to the tool-output budget), beside GDAL's
# ogr2ogr running the same query with its SQLite dialect.
#
#   bench/assistant/tools/read_features_vs_ogr2ogr.sh [BUILD_DIR] [POINTS] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON holding
# bench_read_features_tool (default build-bench at the top of the work tree);
# POINTS (default 2,000,000), RUNS (default 5) and CORES (default 2,3: the
# cores both sides are pinned to) may also be given as environment variables.
# The FlatGeobuf file is made once (ogr2ogr from a generated CSV) and kept in
# WORK (default BUILD_DIR/bench-cache/read-features) for the next runs.
#
# Like with like:
# - Ours: read_features_tool pts.fgb '{"where":..., "order_by":..., "limit":200}'
#   adds the file with layer.addData (read in place: header and index), then
#   read_features reads the whole layer, evaluates the where clause once over
#   it, sorts the matching rows by the field, turns the first 200 into row
#   objects (with their place) and fits the answer to 24,000 tokens.
# - GDAL's peer: ogr2ogr -f CSV /vsistdout/ -dialect SQLite -sql "SELECT name,
#   pop, score, class FROM pts WHERE ... ORDER BY score DESC LIMIT 200" pts.fgb.
# - Both sides must name the same 200 places in the same order (checked every
#   run); runs alternate (ours, GDAL, ...); medians are printed with min and max.
#
# Measured 2026-12-29, GDAL 3.6.2, POINTS=2000000 (FlatGeobuf 316 MB, 499,999
# rows matching), RUNS=5, pinned to cores 2,3 while a build ran on others.
# Wall seconds, median [min-max]; peak RSS; ratio = GDAL's median over ours.
#
#                                     ours                     ogr2ogr -dialect SQLite   ratio
#   where, order_by, limit 200        0.920 [0.870-1.110] 579 MiB  2.730 [2.490-3.830] 75 MiB  2.97x
#
# Ours holds the whole layer read from the file (as every tool run over a
# layer read in place does); ogr2ogr streams it through SQLite.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
n=${2:-${POINTS:-2000000}}
runs=${3:-${RUNS:-5}}
cores=${CORES:-2,3}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_read_features_tool)
need_program ogr2ogr gdal-bin
need_program /usr/bin/time time

cache=${WORK:-$build/bench-cache/read-features}
mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fgb="$cache/pts-$n.fgb"
if [ ! -s "$fgb" ]; then
  # Scores are distinct (a permutation of 0..n-1 scaled), so both orders are total.
  awk -v n="$n" 'BEGIN {
    print "id,name,pop,score,class,lon,lat";
    split("city town village hamlet", cls, " ");
    for (i = 0; i < n; i++) {
      printf "%d,place %d,%d,%.3f,%s,%.5f,%.5f\n", i, i, (i * 7919) % 1000003,
        ((i * 104729) % n) / 1000.0, cls[i % 4 + 1], (i % 3600) * 0.1 - 180.0, int(i / 3600) % 1800 * 0.1 - 90.0;
    }
  }' > "$cache/pts.csv"
  ogr2ogr -f FlatGeobuf "$fgb" "$cache/pts.csv" -nln pts -oo X_POSSIBLE_NAMES=lon -oo Y_POSSIBLE_NAMES=lat \
    -oo KEEP_GEOM_COLUMNS=NO -oo AUTODETECT_TYPE=YES
  rm -f "$cache/pts.csv"
fi

where="pop > 500000 AND class IN ('city', 'town')"
args="{\"where\":\"$where\",\"order_by\":\"score\",\"descending\":true,\"limit\":200,\"fields\":[\"name\",\"pop\",\"score\",\"class\"]}"
sql="SELECT name, pop, score, class FROM pts WHERE $where ORDER BY score DESC LIMIT 200"

echo "points: $n ($(du -h --apparent-size "$fgb" | cut -f1) FlatGeobuf), runs per side: $runs, $(ogr2ogr --version)"
echo "pinned to cores $cores; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

for ((r = 0; r < runs; ++r)); do
  checked_run ours '"rows"' taskset -c "$cores" "$tool" "$fgb" "$args"
  grep -o '"name":"place [0-9]*"' "$work/out.txt" | sed 's/"name":"//; s/"$//' > "$work/ours.names"
  checked_run gdal 'place' taskset -c "$cores" ogr2ogr -f CSV /vsistdout/ -dialect SQLite -sql "$sql" "$fgb"
  tail -n +2 "$work/out.txt" | cut -d, -f1 | tr -d '"' > "$work/gdal.names"
  same_lines rows "$work/ours.names" "$work/gdal.names" 200
done
echo "== read_features: where, order_by score descending, limit 200 (the same 200 places both sides) =="
report_pair ours gdal "ogr2ogr -dialect SQLite"
report_goal ours gdal ogr2ogr 2
