#!/usr/bin/env bash
# GeoParquet whole-read speed beside hyparquet: one file of ROWS rows (default
# 1,500,000: WKB points and small polygons with a bbox covering and three
# attribute columns) is made by hyparquet-writer, then read whole by
# bench_geoparquet_read_tool (open + provider::load_dataset) and by hyparquet's
# parquetReadObjects (rows as objects, WKB left undecoded), each under
# /usr/bin/time -v. Prints rows/s of the read alone and of the whole process,
# peak memory, and the speed ratio.
#   bench/data/parquet/geoparquet_read.sh BUILD_DIR [ROWS]
set -euo pipefail
build=${1:?usage: geoparquet_read.sh BUILD_DIR [ROWS]}
rows=${2:-1500000}
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/bench/bench_geoparquet_read_tool
[ -x "$tool" ] || { echo "build $tool first (ninja -C $build bench_geoparquet_read_tool)"; exit 1; }
command -v node >/dev/null || { echo "node is missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/bench.parquet
NODE_OPTIONS=--max-old-space-size=8192 node "$here/geoparquet_read.mjs" make "$file" "$rows"
echo "file: $rows rows, $(du -m "$file" | cut -f1) MB"

run() {  # name, command...
  local name=$1; shift
  /usr/bin/time -v "$@" > "$work/$name.out" 2> "$work/$name.time"
  local read_s wall rss
  read_s=$(awk '/^read_s/ {print $2}' "$work/$name.out")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$work/$name.time")
  rss=$(awk -F': ' '/Maximum resident/ {printf "%.0f", $2/1024}' "$work/$name.time")
  printf '%-10s read %7.3f s  %10.0f rows/s | process %7.3f s %10.0f rows/s | peak %5s MB\n' \
    "$name" "$read_s" "$(echo "$rows / $read_s" | bc -l)" "$wall" "$(echo "$rows / $wall" | bc -l)" "$rss"
  eval "${name}_read=$read_s; ${name}_wall=$wall"
}
run orvella "$tool" "$file"
run hyparquet env NODE_OPTIONS=--max-old-space-size=8192 node "$here/geoparquet_read.mjs" read "$file"
printf 'ratio (hyparquet time / orvella time): read %.2f, process %.2f\n' \
  "$(echo "$hyparquet_read / $orvella_read" | bc -l)" "$(echo "$hyparquet_wall / $orvella_wall" | bc -l)"
