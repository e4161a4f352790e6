#!/usr/bin/env bash
# A script of commands run by script.run beside the same commands given one
# by one as --cmd flags, both as whole processes of the program itself over a
# project holding a layer of a million points:
#
#   script road: timbrelpro-gis-cli run --data big.geojson --cmd 'script.run={"script": "group.add\nstyle.new\n…"}'
#   flag road:   timbrelpro-gis-cli run --data big.geojson --cmd group.add --cmd style.new …
#
#   bench/engine/script/script_vs_flags.sh [BUILD_DIR] [LINES] [RUNS]
#
# BUILD_DIR holds timbrelpro-gis-cli (default: build at the top of the work
# tree); LINES (default 10,000, the most a script runs), RUNS (default 3) and
# POINTS (default 1,000,000) may also be given as environment variables, and
# CORES (e.g. 12,13) pins both roads to those cores. The points file is made
# once with python3 and kept in WORK (default BUILD_DIR/bench-cache/script).
#
# Like with like:
# - Both roads run the same changing command the same number of times, each
#   run of it taking the same work; they end in the same project, which the
#   script checks (the last info.project of both, and its group count).
# - The commands are group.add and style.new without parameters, in turn
#   (group.add on every fifth line, style.new, which keeps the active
#   layer's style as the style item named after it, on the others). One
#   argument can hold at most 128 KiB on Linux (MAX_ARG_STRLEN) and the
#   command line has no way to read a --cmd from a file, so 10,000 lines fit
#   in one --cmd only when a line is at most 11 bytes in JSON ("group.add\n"
#   is 11); a map holds at most 2,000 groups, hence the mix. The end state
#   counts the group lines that ran.
# - The layer is read in place (a GeoJSON file this large is, a view at a
#   time) or, in the second set of figures, loaded whole into memory first
#   (layer.loadAll, on both roads and in the load-only run alike).
# - A third run loads the layer and prints the project only; its time is the
#   part both roads share, so "commands" below is each road's wall time less
#   that.
# - Runs alternate (script, flags, ...); medians are printed with min and max.
#
# Measured 2026-12-20, POINTS=1000000 (GeoJSON 129 MB), RUNS=3, CORES=13,14,
# load average 6-9 (a sanitizer build on other cores). Wall seconds, median
# [min-max]; peak RSS; "commands" is each road less the load-only run.
#
#                          script road              flag road                ratio
#   in place,  1,000 lines 0.500 [0.410-0.610] 185 MiB  0.490 [0.450-0.580] 185 MiB  0.98x
#   in place, 10,000 lines 0.550 [0.490-0.560] 185 MiB  0.740 [0.730-0.800] 186 MiB  1.35x
#   loaded,    1,000 lines 1.290 [1.160-1.490] 219 MiB  1.300 [1.290-1.460] 220 MiB  1.01x
#   loaded,   10,000 lines 1.480 [1.380-1.520] 228 MiB  1.480 [1.460-1.500] 220 MiB  1.00x
#
# Load and print only: 0.52 s / 185 MiB in place, 1.38 s / 219 MiB loaded.
# Commands at 10,000 lines: script 0.03 s, flags 0.22 s in place (7.3x);
# 0.10 s both loaded. A run through Session::run costs 10 to 25 us here (its
# snapshot shares the feature lists; over a layer read in place it also drops
# the step's loaded view), so opening the layer is most of either process and
# the whole-process goal of 5x is out of reach: the roads differ by a fraction
# of a second. The script road's memory stays flat in the line count (the
# 10,000-entry answer adds some MiB).
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
lines=${2:-${LINES:-10000}}
runs=${3:-${RUNS:-3}}
points=${POINTS:-1000000}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program python3 python3
need_program /usr/bin/time time
work=${WORK:-$build/bench-cache/script}
mkdir -p "$work"
rm -f "$work"/*.samples

pin=()
if [ -n "${CORES:-}" ]; then
  need_program taskset util-linux
  pin=(taskset -c "$CORES")
fi

big="$work/big_$points.geojson"
if [ ! -s "$big" ]; then
  python3 - "$big" "$points" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path + ".part", "w") as f:
    f.write('{"type":"FeatureCollection","features":[\n')
    for i in range(n):
        x = (i % 3600) * 0.1 - 180 + 0.05
        y = (i // 3600) % 1800 * 0.1 - 90 + 0.05
        f.write('%s{"type":"Feature","properties":{"id":%d,"name":"point %d"},'
                '"geometry":{"type":"Point","coordinates":[%.6f,%.6f]}}\n'
                % ("," if i else "", i, i, x, y))
    f.write("]}\n")
import os
os.replace(path + ".part", path)
PY
fi

# The last JSON value the program printed: the project as info.project
# describes it.
last_project() {
  python3 -c '
import json, sys
text = open(sys.argv[1]).read()
d = json.JSONDecoder(); i = 0; last = None
while True:
    while i < len(text) and text[i].isspace(): i += 1
    if i >= len(text): break
    last, i = d.raw_decode(text, i)
print(json.dumps(last, sort_keys=True))' "$1"
}

# bench_lines N [FIRST_CMD]: both roads at N lines, RUNS times each, after
# FIRST_CMD when given; prints the figures.
bench_lines() {
  local n=$1 first=() tag=in_place
  if [ -n "${2:-}" ]; then first=(--cmd "$2"); tag=$2; fi
  local label_s="script_${n}_$tag" label_f="flags_${n}_$tag" label_l="load_${n}_$tag"
  python3 -c '
import json, sys
ids = ["style.new" if i % 5 else "group.add" for i in range(int(sys.argv[1]))]
print("script.run=" + json.dumps({"script": "\n".join(ids)}, separators=(",", ":")))' "$n" \
    > "$work/script_arg.txt"
  local script_arg
  script_arg=$(cat "$work/script_arg.txt")
  local flags=()
  for ((i = 0; i < n; ++i)); do
    if ((i % 5)); then flags+=(--cmd style.new); else flags+=(--cmd group.add); fi
  done
  for ((r = 0; r < runs; ++r)); do
    timed_run "$label_s" "${pin[@]}" "$cli" run --data "$big" "${first[@]}" --cmd "$script_arg" --cmd info.project
    last_project "$work/out.txt" > "$work/script_end.json"
    timed_run "$label_f" "${pin[@]}" "$cli" run --data "$big" "${first[@]}" "${flags[@]}" --cmd info.project
    last_project "$work/out.txt" > "$work/flags_end.json"
    timed_run "$label_l" "${pin[@]}" "$cli" run --data "$big" "${first[@]}" --cmd info.project
    if ! cmp -s "$work/script_end.json" "$work/flags_end.json"; then
      echo "the two roads end in different projects at $n lines" >&2
      exit 1
    fi
  done
  local groups
  groups=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["groups"]))' "$work/script_end.json")
  same_count "groups after $n lines" "$groups" "$(((n + 4) / 5))"
  local how="read in place"
  [ -z "${2:-}" ] || how="after $2"
  echo "== $n lines, layer $how (argument of the script road: $(wc -c < "$work/script_arg.txt") bytes), both roads end with $groups groups =="
  report_pair "$label_s" "$label_f" "flags"
  read -r sw _ _ < <(median_stats "$work/$label_s.samples" 1)
  read -r fw _ _ < <(median_stats "$work/$label_f.samples" 1)
  read -r lw lwmin lwmax < <(median_stats "$work/$label_l.samples" 1)
  read -r lm _ _ < <(median_stats "$work/$label_l.samples" 2)
  awk -v sw="$sw" -v fw="$fw" -v lw="$lw" -v lwmin="$lwmin" -v lwmax="$lwmax" -v lm="$lm" 'BEGIN {
    s = sw - lw; f = fw - lw;
    printf "  load and print only %.3f s [%.3f-%.3f], peak %.0f MiB; commands: script %.3f s, flags %.3f s", lw, lwmin, lwmax, lm / 1024, s, f;
    if (s > 0) printf " (%.1fx)", f / s;
    printf "\n";
  }'
}

echo "points: $points (GeoJSON $(du -m "$big" | cut -f1) MB), runs per road: $runs, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for first in "" layer.loadAll; do
  if [ -n "$first" ] && ! "$cli" run --data "$big" --cmd "$first" > /dev/null 2>&1; then
    echo "(the layer is not read in place at $points points: no figures after $first)"
    continue
  fi
  if [ "$lines" -gt 1000 ]; then bench_lines 1000 "$first"; fi
  bench_lines "$lines" "$first"
done
