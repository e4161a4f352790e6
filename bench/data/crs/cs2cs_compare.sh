#!/usr/bin/env bash
# Converts EPSG:32633 points to longitude/latitude three ways and prints the
# throughput of each: the cs2cs program, PROJ's batch call made directly
# (proj_trans_generic), and our CrsTransform::to_lonlat_many.
#
#   bench/data/crs/cs2cs_compare.sh [BUILD_DIR] [POINTS] [RUNS]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default build-bench
# at the top of the work tree); POINTS (default 10,000,000) is what cs2cs
# converts; RUNS (default 3) is how many times each figure is taken (the
# median is printed). Pin the script to quiet cores to time it, e.g.
#   taskset -c 6,7 bench/data/crs/cs2cs_compare.sh build-bench
#
# What is compared with what:
# - CrsTransform::to_lonlat_many IS PROJ's batch call: one proj_trans_generic
#   over the whole span, with a pass before it that refuses non-finite input
#   and one after it that marks failed points. Its baseline is therefore
#   proj_trans_generic itself, timed by bench_crs_transform
#   (BM_ProjTransGeneric: the transform made with the PROJ C API, EPSG:32633
#   to OGC:CRS84, on the same points; it also checks that both give the same
#   answers). Our gain over raw PROJ is the figure that counts; expect about
#   1.0x.
# - cs2cs is a whole process reading text lines and writing text lines, one
#   point at a time; the batch call is timed in memory over binary
#   coordinates. The gap between them is PROJ's batch call against the cs2cs
#   program, not work of ours. BM_TextPipeline (parse, convert in batches,
#   format, all in memory) is printed beside it as the nearer shape to cs2cs.
#
# Measured 2026-12-17 with the defaults, pinned to two cores (taskset -c 0,1)
# while other builds ran on the rest of the machine, PROJ 9.1.1: cs2cs 0.21 M
# points/s; proj_trans_generic 4.35 M points/s; to_lonlat_many 4.25 M points/s,
# 0.98x raw PROJ (same answers to the last bit); text pipeline 1.91 M points/s.
# Over cs2cs: about 20x for the batch call, raw or ours, 9.1x for the text
# pipeline.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
n=${2:-${POINTS:-10000000}}
runs=${3:-${RUNS:-3}}
. "$root/bench/common.sh"
bench=$(bench_program "$build" bench_crs_transform)
need_program cs2cs proj-bin
need_program /usr/bin/time time
cs2cs=$(command -v cs2cs)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same points as the benchmark: point i is
# (200000 + 600 * (i % 1000) + 0.25, 100000 + 800 * floor(i / 1000) + 0.5).
awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "%.2f %.2f\n", 200000 + 600 * (i % 1000) + 0.25, 100000 + 800 * int(i / 1000) + 0.5 }' \
  > "$work/points.txt"

# cs2cs as a whole process (writes latitude first for EPSG:4326, 9 decimals).
for ((r = 0; r < runs; ++r)); do
  /usr/bin/time -f '%e' -o "$work/time.txt" "$cs2cs" -d 9 EPSG:32633 EPSG:4326 < "$work/points.txt" > "$work/cs2cs.txt"
  tail -n 1 "$work/time.txt" >> "$work/cs2cs.samples"
  lines=$(wc -l < "$work/cs2cs.txt")
  [ "$lines" -eq "$n" ] || { echo "cs2cs wrote $lines lines for $n points" >&2; exit 1; }
done
cs2cs_seconds=$(sort -g "$work/cs2cs.samples" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')

# The in-process figures: repetitions interleaved at random, medians.
"$bench" --benchmark_filter='BM_ProjTransGeneric/10000000|BM_ToLonLatMany/10000000|BM_TextPipeline/10000000' \
  --benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true \
  --benchmark_format=json > "$work/bench.json" 2> "$work/bench.err" || {
  cat "$work/bench.err" >&2; exit 1; }

rate() {  # median items per second of the benchmark named $1
  python3 - "$work/bench.json" "$1" <<'EOF'
import json, statistics, sys
data = json.load(open(sys.argv[1]))
runs = [b for b in data["benchmarks"] if b["run_type"] == "iteration" and b["run_name"].startswith(sys.argv[2])]
errors = [b["error_message"] for b in runs if b.get("error_occurred")]
if errors or not runs:
    sys.exit(f"{sys.argv[2]}: {errors[0] if errors else 'not run'}")
print(f'{statistics.median(b["items_per_second"] for b in runs):.0f}')
EOF
}
raw_rate=$(rate "BM_ProjTransGeneric/10000000")
batch_rate=$(rate "BM_ToLonLatMany/10000000")
text_rate=$(rate "BM_TextPipeline/10000000")
# The benchmark converts 10M points; rates are per second whatever POINTS is.
cs2cs_rate=$(awk -v n="$n" -v s="$cs2cs_seconds" 'BEGIN { printf "%.0f", n / s }')

awk -v c="$cs2cs_rate" -v p="$raw_rate" -v b="$batch_rate" -v t="$text_rate" -v n="$n" -v s="$cs2cs_seconds" \
    -v runs="$runs" 'BEGIN {
  printf "EPSG:32633 to longitude/latitude, medians of %d runs each\n", runs
  printf "  cs2cs, whole process, text in and out:     %6.2f M points/s (%d points in %.2f s)\n", c / 1e6, n, s
  printf "  PROJ proj_trans_generic, raw C API:        %6.2f M points/s (in memory)\n", p / 1e6
  printf "  ours, CrsTransform::to_lonlat_many:        %6.2f M points/s (in memory; this IS the proj_trans_generic batch call)\n", b / 1e6
  printf "  ours over raw PROJ (the gain that counts): %6.2fx\n", b / p
  printf "  ours, text pipeline shaped like cs2cs:     %6.2f M points/s (in memory: parse, convert in batches, format)\n", t / 1e6
  printf "over cs2cs: raw PROJ %.1fx and to_lonlat_many %.1fx (PROJ'\''s batch call against the cs2cs program,\n", p / c, b / c
  printf "  not our work); text pipeline %.1fx\n", t / c
}'
