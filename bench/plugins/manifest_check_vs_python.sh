#!/usr/bin/env bash
# Reading and checking 10,000 generated plugin.json files as a whole process:
# manifest_check_tool (Manifest::from_json: the strict reading with positions,
# then every manifest check) beside a python3 script that loads each file
# with json.load and checks the required fields and the id rules
# (manifest_check.py).
#
#   bench/plugins/manifest_check_vs_python.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON holding
# bench_manifest_check_tool (default build-bench at the top of the work
# tree); RUNS (default 5), MANIFESTS (default 10000) and CORE (default 2:
# the core each side is pinned to in turn) may also be given as environment
# variables.
#
# Like with like:
# - make_manifests.py writes the files once (about 5.4 KB each): 6 commands,
#   3 tools of 4 parameters, a ribbon tab with a menu, a panel of four
#   widgets and translations. Every 25th breaks one rule both sides check
#   (a command id, a repeated tool id, a parameter name, a missing version),
#   so the expected count (9,600 of 10,000) tells a side that did less.
# - Both read every file whole, in name order. The python side checks the
#   object shape, the three required texts, the id rule of the plugin, of
#   every command and tool (each once) and the parameter-name rule; ours
#   checks all of that and every other manifest rule (text lengths, kinds,
#   choices, extensions, the tab's references, the panel's widgets,
#   translations), with exact messages and positions on failure.
# - Both must print "checked 9600 of 10000 manifests" every run; runs
#   alternate (ours, python, ...); medians with min and max.
#
# Measured: see the figures below.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-5}}
count=${MANIFESTS:-10000}
core=${CORE:-2}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_manifest_check_tool)
need_program /usr/bin/python3 python3
need_program taskset util-linux
need_program /usr/bin/time time
bench_work_dir

here="$root/bench/plugins"
manifests="$work/manifests-$count"
if [ ! -s "$manifests.valid" ]; then
  rm -rf "$manifests"
  /usr/bin/python3 "$here/make_manifests.py" "$manifests" "$count" > "$manifests.valid"
fi
valid=$(cat "$manifests.valid")

echo "manifests: $count ($(du -sh --apparent-size "$manifests" | cut -f1)), runs per side: $runs, $(/usr/bin/python3 --version)"
echo "pinned to core $core; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
expect="checked $valid of $count manifests"
for ((r = 0; r < runs; ++r)); do
  checked_run ours "$expect" taskset -c "$core" "$tool" "$manifests"
  checked_run python "$expect" taskset -c "$core" /usr/bin/python3 "$here/manifest_check.py" "$manifests"
done
echo "== $count plugin.json files read and checked =="
report_pair ours python "python3 json.load"
report_goal ours python python3 3
