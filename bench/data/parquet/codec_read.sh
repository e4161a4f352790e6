#!/usr/bin/env bash
# Rows per second of the Parquet codec reading every column of a
# GeoParquet-like file (WKB points, two doubles, a text column), beside
# hyparquet and parquet-wasm reading the same file; also the codec with a row
# mask selecting every 10th row. Each reader runs 3 times; the best is shown.
# Usage: bench/data/parquet/codec_read.sh BUILD [ROWS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../common.sh"
build="${1:?usage: codec_read.sh BUILD [ROWS]}"
rows="${2:-2000000}"
tool="$(bench_program "$build" bench_codec_read_tool)"
need_program node nodejs
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
file="$work/points.parquet"
node "$here/codec_read.mjs" make "$file" "$rows"
echo "file: $rows rows, $(stat -c %s "$file") bytes"
best() {
  local label="$1"; shift
  local t best=""
  for _ in 1 2 3; do
    t=$( { /usr/bin/time -f "%e %M" "$@" >/dev/null; } 2>&1 | tail -1)
    if [ -z "$best" ] || awk -v a="${t% *}" -v b="${best% *}" 'BEGIN{exit !(a<b)}'; then best="$t"; fi
  done
  awk -v l="$label" -v t="${best% *}" -v m="${best#* }" -v r="$rows" \
    'BEGIN{printf "%-28s %7.2f s  %9.0f rows/s  %7.0f MB peak\n", l, t, r / (t > 0 ? t : 1e-9), m / 1024}'
}
best "codec (all rows)" "$tool" "$file"
best "codec (every 10th row)" "$tool" "$file" 10
best "hyparquet" node "$here/codec_read.mjs" hyparquet "$file"
best "parquet-wasm" node "$here/codec_read.mjs" parquet-wasm "$file"
