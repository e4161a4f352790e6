#!/bin/bash
# LAZ points/s: our reader on one thread and on all threads, beside the two
# decoders of @loaders.gl/las (laz-perf and laz-rs, WebAssembly in node) on the
# same file, made by the tests' encoder.
# usage: bench/data/las/laz_vs_loadersgl.sh <build-dir> [points=10000000]
set -euo pipefail
build=${1:?build dir}
points=${2:-10000000}
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/bench/bench_laz_decode_tool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" make "$work/b.laz" "$points" 3
"$tool" decode "$work/b.laz" 3 | tee "$work/ours.txt"
export NODE_PATH=${NODE_PATH:-/opt/orvella-node/node_modules}
for d in laz-perf laz-rs; do
  node "$here/laz_node_decode.mjs" $d "$work/b.laz" | tee "$work/$d.txt"
done
ours1=$(awk '/serial/ {for (i=1;i<=NF;i++) if ($i=="M") print $(i-1)}' "$work/ours.txt")
oursn=$(awk '/parallel/ {for (i=1;i<=NF;i++) if ($i=="M") print $(i-1)}' "$work/ours.txt")
for d in laz-perf laz-rs; do
  theirs=$(awk '{print $(NF-2)}' "$work/$d.txt")
  awk -v a="$ours1" -v b="$oursn" -v t="$theirs" -v d="$d" \
    'BEGIN { printf "vs %s: serial x%.2f, parallel x%.2f\n", d, a / t, b / t }'
done
