#!/usr/bin/env bash
# Compares converting EPSG:32633 points to longitude/latitude through
# CrsTransform with the cs2cs program on the same points.
#
#   bench/data/crs/cs2cs_compare.sh [BUILD_DIR] [POINTS]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default build-bench);
# POINTS defaults to 10,000,000. cs2cs is timed as a whole process reading and
# writing text; CrsTransform is timed by bench_crs_transform, both as the batch
# conversion alone and as an in-memory text pipeline shaped like cs2cs (parse,
# convert, format). The goal is at least three times the throughput of cs2cs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
n=${2:-10000000}
bench="$build/bench/bench_crs_transform"
[ -x "$bench" ] || bench="$build/bench_crs_transform"
if [ ! -x "$bench" ]; then
  echo "bench_crs_transform not found under $build: configure with -DORVELLA_BENCH=ON and build it" >&2
  exit 1
fi
cs2cs=$(command -v cs2cs || true)
if [ -z "$cs2cs" ]; then
  echo "cs2cs is not installed (Debian package proj-bin)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same points as the benchmark: point i is
# (200000 + 600 * (i % 1000) + 0.25, 100000 + 800 * floor(i / 1000) + 0.5).
awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "%.2f %.2f\n", 200000 + 600 * (i % 1000) + 0.25, 100000 + 800 * int(i / 1000) + 0.5 }' \
  > "$work/points.txt"

# cs2cs writes latitude first for EPSG:4326 and with 9 decimals here.
start=$(date +%s.%N)
"$cs2cs" -d 9 EPSG:32633 EPSG:4326 < "$work/points.txt" > "$work/cs2cs.txt"
end=$(date +%s.%N)
cs2cs_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
lines=$(wc -l < "$work/cs2cs.txt")
[ "$lines" -eq "$n" ] || { echo "cs2cs wrote $lines lines for $n points" >&2; exit 1; }

"$bench" --benchmark_filter='BM_ToLonLatMany/10000000|BM_TextPipeline/10000000' \
  --benchmark_format=json --benchmark_repetitions=1 > "$work/bench.json" 2> "$work/bench.err"

rate() {  # items per second of the benchmark named $1
  python3 - "$work/bench.json" "$1" <<'EOF'
import json, sys
data = json.load(open(sys.argv[1]))
for b in data["benchmarks"]:
    if b["name"].startswith(sys.argv[2]):
        print(f'{b["items_per_second"]:.0f}')
        break
EOF
}
batch_rate=$(rate "BM_ToLonLatMany/10000000")
text_rate=$(rate "BM_TextPipeline/10000000")
# The benchmark runs 10M points; rates are per second whatever POINTS is.
cs2cs_rate=$(awk -v n="$n" -v s="$cs2cs_seconds" 'BEGIN { printf "%.0f", n / s }')

awk -v c="$cs2cs_rate" -v b="$batch_rate" -v t="$text_rate" -v n="$n" -v s="$cs2cs_seconds" 'BEGIN {
  printf "points: %d\n", n
  printf "cs2cs (whole process, text in and out): %.3f s, %.2f M points/s\n", s, c / 1e6
  printf "CrsTransform::to_lonlat_many:           %.2f M points/s, %.1fx cs2cs\n", b / 1e6, b / c
  printf "CrsTransform text pipeline:             %.2f M points/s, %.1fx cs2cs\n", t / 1e6, t / c
  printf "goal (3x cs2cs for the batch conversion): %s\n", (b >= 3 * c) ? "met" : "missed"
}'
