#!/usr/bin/env bash
# PMTiles tile reads from a local archive: our reader (through the tile
# fetchers' "local-file:" range reads) beside the npm `pmtiles` reader under
# node (reads by fs.readSync). The archive holds zooms 0 to 7 (21,845 tiles
# of about 200 bytes, gzip tiles and directories, leaf directories of 512
# entries); both read the same N tiles in the same shuffled order, cold
# caches, one process per run, timed inside the process:
# - seq: one tile at a time (latency of one read road);
# - window: 64 reads outstanding (throughput).
#
#   bench/tiles/source/pmtiles_vs_npm.sh [BUILD_DIR] [RUNS] [N]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default build-bench
# at the top of the work tree); RUNS (default 3); N tiles (default 4000).
#
# Measured 2026-12-18 on the shared 8-core VM (node 20.20, npm pmtiles with
# node's zlib), archive of 3.2 MB, 4,000 tiles, RUNS=3:
#   seq     ours 226-250 ms (16,000-17,700 tiles/s)   npm 289-312 ms (12,800-13,800 tiles/s)
#   window  ours 112-129 ms (31,100-35,800 tiles/s)   npm 297-322 ms (12,400-13,500 tiles/s)
# One at a time, each of our reads crosses to a fetcher thread and back, and
# still comes out ahead; with 64 outstanding the fetcher threads read and
# inflate in parallel, where node's reader stays on its one thread.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-3}}
n=${3:-4000}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_pmtiles_read_tool)
need_program node nodejs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
archive="$work/bench.pmtiles"
"$tool" write "$archive" >/dev/null
echo "archive: $(stat -c %s "$archive") bytes, reading $n tiles, $runs runs"
for mode in seq window; do
  for ((i = 0; i < runs; i++)); do
    "$tool" read "$archive" "$n" "$mode"
    node "$root/bench/tiles/source/pmtiles_npm_reads.js" "$archive" "$n" "$mode"
  done
done
