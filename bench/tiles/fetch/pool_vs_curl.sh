#!/usr/bin/env bash
# The tile fetcher pool beside curl: 2,000 XYZ tiles (256 x 256 PNG pictures)
# served by nginx on 127.0.0.1, fetched
# - through the pool's queue (`fetch::enqueue`, 16 jobs outstanding, bytes
#   only): per-tile latency p50/p99 and wall time;
# - through the fetch cache (`cache::request` as pictures, pass after pass
#   until all are ready; the per-host schedule admits 16 at a time, and each
#   tile is decoded and premultiplied): wall time;
# - by `curl --parallel --parallel-max 16` over the same addresses: per-tile
#   time_total p50/p99 and wall time.
# Connections opened are counted from nginx's access log (one connection
# serial per line), to show that both reuse their connections.
#
#   bench/tiles/fetch/pool_vs_curl.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default build-bench
# at the top of the work tree); RUNS (default 3). PARALLEL (default 16) sets
# the pool's outstanding jobs in the queue run; WORK keeps the tiles.
#
# Measured 2026-12-18 on the shared 8-core VM, 2,000 tiles of about 180 KB
# (360 MB), curl 7.88.1, nginx 1.22.1 (2 workers), RUNS=3:
#   pool queue  wall 169-181 ms   p50 0.92-0.98 ms   p99 10.3-11.2 ms   16 connections
#   pool cache  wall 2.02-2.05 s  (decoded and premultiplied pictures; the
#                                  schedule admits 16 at a time)
#   curl        wall 317-374 ms   p50 0.67-0.81 ms   p99 2.1-3.0 ms     15-16 connections
# The pool fetches the tiles in about half curl's time; its slowest answers
# wait longer, as 32 threads share the host's 16 slots newest first. Two
# things made the difference: answer bodies get their room from the
# announced length (grown chunk by chunk they were re-mapped again and again),
# and a finished or queued job wakes one fetcher instead of all 32.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-3}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_pool_fetch_tool)
need_program nginx nginx-light
need_program curl curl
need_program python3 python3
bench_work_dir
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY

tiles=$work/tiles
if [ ! -d "$tiles/12" ]; then
  python3 - "$tiles" <<'PY'
import os, struct, sys, zlib
root = sys.argv[1]
def chunk(t, data):
    c = struct.pack('>I', len(data)) + t + data
    return c + struct.pack('>I', zlib.crc32(t + data) & 0xffffffff)
for i in range(2000):
    x, y = 1000 + i % 50, 2000 + i // 50
    rows = bytearray()
    for r in range(256):
        rows.append(0)
        for c in range(256):
            rows += bytes(((c * 7 + r * 3 + i) & 255, (c + i) & 255, (r * 5) & 255))
    rows = bytes(rows)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 256, 256, 8, 2, 0, 0, 0)) \
        + chunk(b'IDAT', zlib.compress(rows, 6)) + chunk(b'IEND', b'')
    d = os.path.join(root, '12', str(x))
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, f'{y}.png'), 'wb').write(png)
PY
fi

# nginx's workers run as an unprivileged user: the tiles must be readable.
chmod a+rx "$work"
chmod -R a+rX "$tiles"
start_nginx "$tiles" '$connection $status'

urls=$work/urls.txt
find "$tiles" -name '*.png' | sort | sed "s|^$tiles|http://127.0.0.1:$port|" > "$urls"
echo "tiles: $(wc -l < "$urls"), $(du -sh "$tiles" | cut -f1); runs per side: $runs; $(curl --version | head -1 | cut -d' ' -f1-2)"

connections() { awk '{print $1}' "$work/nginx/access.log" | sort -u | wc -l; }
percentiles() { sort -n | awk '{v[NR]=$1} END {printf "p50 %.2f ms, p99 %.2f ms", v[int(NR*0.5)+1]*1000, v[int(NR*0.99)+1]*1000}'; }

for run in $(seq "$runs"); do
  : > "$work/nginx/access.log"
  echo "run $run: $("$tool" queue "$urls" "${PARALLEL:-16}"), connections $(connections)"
  : > "$work/nginx/access.log"
  echo "run $run: $("$tool" cache "$urls"), connections $(connections)"
  : > "$work/nginx/access.log"
  sed 's/.*/url = "&"\noutput = "\/dev\/null"/' "$urls" > "$work/curl.cfg"
  start=$(date +%s.%N)
  curl --parallel --parallel-max 16 -s -w '%{time_total}\n' -K "$work/curl.cfg" > "$work/curl.times" 2>/dev/null
  end=$(date +%s.%N)
  wall=$(echo "$start $end" | awk '{printf "%.1f", ($2 - $1) * 1000}')
  echo "run $run: curl: $(wc -l < "$work/curl.times") fetched, wall $wall ms, $(percentiles < "$work/curl.times"), connections $(connections)"
done
