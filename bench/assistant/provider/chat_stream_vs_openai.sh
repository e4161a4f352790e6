#!/usr/bin/env bash
# Reads one large streamed Chat Completions reply with the assistant's
# transport and reply reader, beside OpenAI's own client library (npm
# `openai`) reading the same stream from the same loopback server; prints
# wall time and peak memory of each as whole processes.
#
#   bench/assistant/provider/chat_stream_vs_openai.sh [BUILD_DIR] [MIB] [RUNS]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default
# build-bench at the top of the work tree); MIB (default 64, the most a
# streamed reply may hold) and RUNS (default 5) may also be given as
# environment variables.
#
# Like with like:
# - One server (bench_model_stream_tool serve) answers every POST with the
#   same stream file: about nine tenths text in one- and two-word chunks, then
#   three tool calls whose arguments come in small fragments, the finish
#   reason and "[DONE]".
# - Ours: bench_model_stream_tool read chat URL builds the request, sends it with
#   transport::send, reads the reply with transport::read_reply (the events
#   split, folded into one whole reply and read, the arguments parsed as
#   JSON) and prints the sizes of the text and arguments and the call count.
# - The peer: node tests/assistant/provider/openai_stream_peer.mjs ... summary:
#   chat.completions.create({stream: true}), its chunk iterator, the text and
#   each call's argument fragments joined by index, the same sizes printed
#   (its arguments stay text; ours are parsed as well).
# - Both sides must print the same sizes. Runs alternate; medians are printed
#   with min and max.
#
# Measured 2026-12-21, node 20.20.2, openai 6.49.0, MIB=64, RUNS=5, pinned to
# two cores (taskset -c 2,3; the server on two others). Wall seconds, median
# [min-max]; peak RSS in MiB; ratio = the peer's median over ours.
#
#                          ours                    npm openai                  ratio
#   64 MiB stream, 3 calls 2.25 [2.16-2.50]  108   13.04 [11.71-13.87]  162   5.80x
#   (text 3,997,693 bytes, arguments 781,092 bytes on both sides)
# Ours holds the body (64 MiB) and folds the events while it splits them, so
# the peak stays under twice the body; most of its time is building and
# dropping each event's JSON tree.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
mib=${2:-${MIB:-64}}
runs=${3:-${RUNS:-5}}
cores=${CORES:-2,3}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_model_stream_tool)
need_npm openai
need_program taskset util-linux
need_program /usr/bin/time time
peer="$root/tests/assistant/provider/openai_stream_peer.mjs"
bench_work_dir

stream="$work/chat_$mib.sse"
[ -f "$stream" ] || "$tool" make chat "$stream" "$mib"
# The server runs on its own cores until the end.
serve_on 4,5 "$tool" serve "$stream" "$work/port"
url="$server/v1"

echo "stream: $(du -m "$stream" | cut -f1) MiB, runs per side: $runs, node $(node --version), openai $(npm_version openai)"
echo "pinned to cores $cores, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$work"/*.samples
for ((r = 0; r < runs; ++r)); do
  checked_run ours '"calls":3' taskset -c "$cores" "$tool" read chat "$url"
  ours=$(cat "$work/out.txt")
  checked_run openai '"calls":3' taskset -c "$cores" node "$peer" "$modules" "$url" summary
  same_count "sizes" "$ours" "$(cat "$work/out.txt")"
done
serve_stop
echo "== one streamed Chat Completions reply of $mib MiB read whole ($ours) =="
report_pair ours openai "npm openai"
