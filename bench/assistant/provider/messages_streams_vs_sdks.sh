#!/usr/bin/env bash
# Reads one large streamed Anthropic Messages reply and one large streamed
# Gemini reply with the assistant's transport and reply reader, beside the
# providers' own client libraries (npm @anthropic-ai/sdk and @google/genai)
# reading the same streams from the same loopback server; prints wall time
# and peak memory of each as whole processes.
#
#   bench/assistant/provider/messages_streams_vs_sdks.sh [BUILD_DIR] [MIB] [RUNS]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default
# build-bench at the top of the work tree); MIB (default 64, the most a
# streamed reply may hold) and RUNS (default 5) may also be given as
# environment variables.
#
# Like with like:
# - One server per stream (bench_model_stream_tool serve) answers every POST
#   with the same file: about nine tenths text, then three tool calls. The
#   Anthropic stream sends its text in one- and two-word deltas and each
#   call's input in small "input_json_delta" fragments; the Gemini stream
#   sends its text a sentence per chunk and each call whole in one chunk, as
#   those interfaces do.
# - Ours: bench_model_stream_tool read anthropic|gemini URL builds the
#   request, sends it with transport::send, reads the reply with
#   transport::read_reply (events split, folded into one whole reply and
#   read, the arguments parsed as JSON) and prints the sizes of the text and
#   of the compact arguments and the call count.
# - The peers: node tests/assistant/provider/anthropic_stream_peer.mjs ...
#   summary (messages.create({stream: true}), its event iterator, text deltas
#   and input fragments joined by block, each input parsed once at the end)
#   and gemini_stream_peer.mjs ... summary (models.generateContentStream, the
#   parts of every chunk's first candidate); the same sizes printed.
# - Both sides must print the same sizes. Runs alternate; medians are printed
#   with min and max.
#
# Measured 2026-12-21, node 20.20.2, @anthropic-ai/sdk 1.24.0, @google/genai
# 2.32.0, MIB=64, RUNS=5, pinned to two cores (taskset -c 2,3; the server on
# two others). Wall seconds, median [min-max]; peak RSS in MiB; ratio = the
# peer's median over ours.
#
#                        ours                   peer                        ratio
#   Anthropic, 3 calls   0.37 [0.36-0.45]  126   2.55 [2.24-2.86]   143    6.89x
#   Gemini, 3 calls      1.37 [1.32-1.81]  370   12.22 [9.73-16.28] 280    8.92x
#   (Anthropic: text 5,758,592 bytes, arguments 1,191,780; Gemini: text
#   37,905,273, arguments 6,704,370; the same on both sides)
# The Anthropic deltas, nearly every event of the stream, are read without
# building their JSON tree. The Gemini reply keeps every streamed part as its
# own JSON object (history replays the parts as they came) and each call's
# arguments both there and as the call, so its peak is near six times the body.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
mib=${2:-${MIB:-64}}
runs=${3:-${RUNS:-5}}
cores=${CORES:-2,3}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_model_stream_tool)
need_npm @anthropic-ai/sdk @google/genai
need_program taskset util-linux
need_program /usr/bin/time time
bench_work_dir
echo "runs per side: $runs, node $(node --version), @anthropic-ai/sdk $(npm_version @anthropic-ai/sdk), @google/genai $(npm_version @google/genai)"
echo "pinned to cores $cores, load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# compare WIRE PEER_SCRIPT PEER_NAME: one stream of WIRE read by both sides.
compare() {
  local wire=$1 peer="$root/tests/assistant/provider/$2" name=$3
  local stream="$work/${wire}_$mib.sse"
  [ -f "$stream" ] || "$tool" make "$wire" "$stream" "$mib"
  # The server runs on its own cores until this comparison ends.
  serve_on 4,5 "$tool" serve "$stream" "$work/port"
  local url=$server
  local ours_url=$url
  [ "$wire" = gemini ] && ours_url="$url/v1beta"
  rm -f "$work"/*.samples
  local ours
  for ((r = 0; r < runs; ++r)); do
    checked_run ours '"calls":3' taskset -c "$cores" "$tool" read "$wire" "$ours_url"
    ours=$(cat "$work/out.txt")
    checked_run peer '"calls":3' taskset -c "$cores" node "$peer" "$modules" "$url" summary
    same_count "sizes" "$ours" "$(cat "$work/out.txt")"
  done
  serve_stop
  echo "== one streamed $wire reply of $(du -m "$stream" | cut -f1) MiB read whole ($ours) =="
  report_pair ours peer "$name"
}

compare anthropic anthropic_stream_peer.mjs "@anthropic-ai/sdk"
compare gemini gemini_stream_peer.mjs "@google/genai"
