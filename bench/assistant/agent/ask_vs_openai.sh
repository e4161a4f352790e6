#!/usr/bin/env bash
# One `ask` turn of 16 tool-calling steps against a fake model server on
# loopback, beside OpenAI's own client library (npm `openai`) driving the
# same 16 exchanges against the same server; prints wall time and peak
# memory of each as whole processes, start-up included, and the loop's own
# time per step (bench_agent_loop, no HTTP).
#
#   bench/assistant/agent/ask_vs_openai.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default
# build-bench at the top of the work tree); RUNS (default 10) may also be
# given as an environment variable.
#
# Like with like:
# - One server (bench_ask_fake_tool, on cores of its own) answers every POST
#   at once with a streamed reply: one list_layers call with a fresh call id
#   while the request holds fewer than 16 tool results, else "Done.". It
#   counts what it answered; every run must have made exactly 16 requests
#   answered with a call.
# - Ours: timbrelpro-gis-cli ask --sample "list the layers 16 times"
#   --provider custom --model m --base-url ...: loads the World Atlas sample,
#   builds the system prompt and tool definitions, and for each step sends the
#   whole conversation, reads the stream, runs list_layers on the project and
#   appends its result, until the step limit stops it; its standard error must
#   hold the 16 tool lines and the "Stopped after 16 steps" notice.
# - The peer: node ask_openai_peer.mjs, chat.completions.create({stream:
#   true}) in a loop of 16 exchanges, joining each streamed call and appending
#   it with its result. It sends the system prompt, user text, tool
#   definitions and list_layers result that ours sent (the server's copy of
#   our last request, taken from one untimed run of ours), so both sides send
#   the same bytes; it runs no tool.
# - Both run in an empty home and settings folder, with the same key. One
#   untimed run of each first; then runs alternate; medians with min and max.
#
# Measured 2026-12-29, node 20.20.2, openai 6.49.0, RUNS=10, pinned to two
# cores (taskset -c 2,3; the server on two others), load average about 2.
# Wall seconds, median [min-max] (/usr/bin/time counts hundredths); peak RSS
# in MiB; ratio = the peer's median over ours. Both sides' last request was
# the same 44,523 bytes (the script stops when they differ).
#
#                              ours                   npm openai               ratio
#   16 steps, whole process    0.060 [0.060-0.070] 33  0.365 [0.320-0.440] 92  6.08x
#   the loop alone, per step   0.409 ms (bench_agent_loop: reading the reply,
#                              running list_layers, building the next request)
# Goal 2x ahead of the peer: met; the loop under 1 ms per step: met. Most of
# ours is start-up: `run --sample` alone takes about 0.03 s, so the 16
# exchanges over loopback add about 0.02 s, the loop's own part about 4 ms.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-10}}
cores=${CORES:-2,3}
server_cores=${SERVER_CORES:-4,5}
steps=16
. "$root/bench/common.sh"
fake=$(bench_program "$build" bench_ask_fake_tool)
cli=$(bench_cli "$build")
need_npm openai
need_program curl curl
need_program taskset util-linux
need_program /usr/bin/time time
peer="$root/bench/assistant/agent/ask_openai_peer.mjs"
bench_work_dir

# The server runs on its own cores until the end.
serve_on "$server_cores" "$fake" "$work/port"

# Both sides see only an empty home and settings folder.
home="$work/home"
rm -rf "$home"
mkdir -p "$home/config"
clean_env=(env -i "PATH=$PATH" "HOME=$home" "ORVELLA_CONFIG_DIR=$home/config"
  "XDG_CONFIG_HOME=$home/config" "XDG_CACHE_HOME=$home/cache" "OPENAI_COMPATIBLE_API_KEY=sk-test")
ours_cmd=("${clean_env[@]}" taskset -c "$cores" "$cli" ask --sample "list the layers $steps times"
  --provider custom --model m --base-url "$server/v1")
peer_cmd=("${clean_env[@]}" taskset -c "$cores" node "$peer" "$modules" "$server/v1" "$work/request.json")

# "calls texts rejected": what the server answered so far.
server_counts() {
  curl -sf "$server/counts" | tr -d '{}"' | tr ',' '\n' |
    awk -F: '{ v[$1] = $2 } END { print v["calls"] + 0, v["texts"] + 0, v["rejected"] + 0 }'
}

# checked_side LABEL: one run of a side; the server must have answered 16
# requests with a call and nothing else, and the side must say it took 16
# steps.
checked_side() {
  local label=$1 before after
  before=$(server_counts)
  if [ "$label" = openai ]; then
    checked_run "$label" "\"steps\":$steps," "${peer_cmd[@]}"
  else
    logged_run "$label" "Stopped after $steps steps" "${ours_cmd[@]}"
    local lines
    lines=$(grep -c '^  ✓ ' "$work/err.txt" || true)
    same_count "tool lines of ours" "$lines" "$steps"
  fi
  after=$(server_counts)
  same_count "requests answered (calls texts rejected) in one run of $label" \
    "$(awk -v b="$before" -v a="$after" 'BEGIN { split(b, x, " "); split(a, y, " "); print y[1] - x[1], y[2] - x[2], y[3] - x[3] }')" \
    "$steps 0 0"
}

# One untimed run of ours, which leaves its last request with the server for
# the peer to send the same conversation; then one of the peer.
checked_side warm_ours
curl -sf "$server/last" > "$work/request.json"
ours_bytes=$(wc -c < "$work/request.json")
checked_side warm_openai
curl -sf "$server/last" > "$work/peer_request.json"
peer_bytes=$(wc -c < "$work/peer_request.json")
# Like with like: the peer's last request must be ours, member for member.
python3 -c 'import json, sys; a, b = (json.load(open(p)) for p in sys.argv[1:]); sys.exit(a != b)' \
  "$work/request.json" "$work/peer_request.json" ||
  { echo "the peer's last request differs from ours" >&2; exit 1; }
rm -f "$work"/*.samples

echo "$steps steps of one list_layers call, runs per side: $runs, node $(node --version), openai $(npm_version openai)"
echo "last request: ours $ours_bytes bytes, the peer's $peer_bytes bytes"
echo "pinned to cores $cores (server on $server_cores), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < runs; ++r)); do
  checked_side ours
  checked_side openai
done
serve_stop
echo "== ask: a turn of $steps tool-calling steps, whole process =="
report_pair ours openai "npm openai"
report_goal ours openai "npm openai" 2

# The loop's own time per step, without HTTP, when its benchmark was built.
loop="$build/bench/bench_agent_loop"
if [ -x "$loop" ]; then
  taskset -c "${cores%%,*}" "$loop" --benchmark_filter=BM_agent_turn --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=json > "$work/loop.json"
  awk '/"name": "BM_agent_turn_median"/ { m = 1 } m && /"per_step"/ { gsub(/[",]/, ""); print $2; exit }' "$work/loop.json" |
    awk '{ printf "  the loop alone (bench_agent_loop, median of 5): %.3f ms per step (goal under 1 ms: %s)\n", $1 * 1000, $1 < 0.001 ? "met" : "not met" }'
fi
