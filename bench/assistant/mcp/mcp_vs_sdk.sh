#!/usr/bin/env bash
# MCP round trips over standard input and output: the protocol's own client
# (npm @modelcontextprotocol/sdk, Client + StdioClientTransport) calls
# list_layers on `timbrelpro-gis-cli mcp --sample` and on a node McpServer of
# the same SDK whose tool answers with the same text, one call each in turn;
# then 10,000 tools/list requests are written to our server at once and every
# reply is read back.
#
#   bench/assistant/mcp/mcp_vs_sdk.sh [BUILD_DIR] [CALLS]
#
# BUILD_DIR holds the built program (default build-bench at the top of the
# work tree, else build); CALLS (default 1000) may also be given as an
# environment variable.
#
# Like with like:
# - One client process drives both servers with the same transport, the same
#   arguments ({"include_fields": false}) and the same answer text: the peer
#   serves the bytes our server answered to the first call, and every timed
#   answer of both sides must equal them (the script stops otherwise).
# - Our server runs the engine's info.project on the World Atlas sample for
#   each call; the peer only returns its stored text.
# - Pings, which both servers answer with an empty result, compare the
#   protocol work alone.
# - 20 untimed calls of each first; then the calls alternate. Medians of the
#   per-call times, with the 90th percentile.
# - The pipelined run is timed from the first request written (after the
#   ready line) to the last reply read, in the same client process.
#
# Measured 2026-12-29, node 20.20.2, @modelcontextprotocol/sdk 1.32.3,
# CALLS=1000, pinned to two cores (taskset -c 2,3), load average about 2.
# Per-call times, median [90th percentile]; ratio = the peer's median over ours.
#
#                                        ours               sdk McpServer      ratio
#   list_layers round trip (1,317 B)     0.258 ms [0.429]   0.304 ms [0.593]   1.18x
#   ping round trip (the same work)      0.034 ms           0.068 ms           2.02x
#   10,000 pipelined tools/list          0.395 s
# Goal "at most half the peer's" for list_layers: not met; 10,000 pipelined
# under 1 s: met. The protocol alone (ping) is twice as fast as the peer's.
# For list_layers the client's own part of a round trip (the SDK's schema
# checks, its JSON reading, two pipe hops) is about 0.13 ms on both sides,
# more than half of the peer's whole, and our server does the work the
# peer's does not: about 0.08 ms a call (10,000 list_layers piped through
# `mcp --sample` alone take 0.80 s on one core), about 40% of it info.project
# taking every layer's extent from the geometry of the sample's 243 country
# outlines, the rest building and writing the JSON; the peer's server only
# returns its stored text.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
[ -x "$build/timbrelpro-gis-cli" ] || build=$root/build
calls=${2:-${CALLS:-1000}}
cores=${CORES:-2,3}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_npm @modelcontextprotocol/sdk zod
need_program taskset util-linux
bench_work_dir

home="$work/home"
rm -rf "$home"
mkdir -p "$home/config"
here="$root/bench/assistant/mcp"
env -i "PATH=$PATH" "HOME=$home" "ORVELLA_CONFIG_DIR=$home/config" \
  taskset -c "$cores" node "$here/mcp_roundtrips.mjs" "$modules" "$cli" "$here/mcp_peer_server.mjs" \
  "$work" "$calls" 10000 > "$work/result.json"

echo "list_layers over stdio, $calls calls per side, node $(node --version), sdk $(npm_version @modelcontextprotocol/sdk)"
echo "pinned to cores $cores, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/result.json" "$work/answer.txt" <<'PY'
import json, os, sys
r = json.load(open(sys.argv[1]))
if not r["same_text"]:
    sys.exit("the two servers did not answer with the same text")
if r["replies"] != r["pipelined"]:
    sys.exit(f"only {r['replies']} of {r['pipelined']} pipelined replies came back")
size = os.path.getsize(sys.argv[2])
print(f"== tools/call list_layers round trip ({size} bytes of answer), median [p90] ==")
print(f"  ours       {r['ours_ms']:.3f} ms [{r['ours_p90_ms']:.3f}]")
print(f"  sdk server {r['peer_ms']:.3f} ms [{r['peer_p90_ms']:.3f}]")
ratio = r["peer_ms"] / r["ours_ms"]
print(f"  goal: ours at most half the peer's: {ratio:.2f}x ({'met' if ratio >= 2 else 'not met'})")
print("== ping round trip, median (the protocol alone: the same work on both sides) ==")
print(f"  ours       {r['ours_ping_ms']:.3f} ms")
print(f"  sdk server {r['peer_ping_ms']:.3f} ms ({r['peer_ping_ms'] / r['ours_ping_ms']:.2f}x)")
print(f"== {r['pipelined']} pipelined tools/list requests ==")
print(f"  ours       {r['pipelined_s']:.3f} s (goal under 1 s: {'met' if r['pipelined_s'] < 1 else 'not met'})")
PY
