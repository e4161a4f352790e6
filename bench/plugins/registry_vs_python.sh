#!/usr/bin/env bash
# Reading a 64 MiB plugin registry of 100,000 entries as a whole process:
# registry_parse_tool (the whole file, then registry::parse: every entry read
# by the document's rules, checked, its package address resolved, cleaned,
# and the list sorted stably by the full Unicode lower case of the names)
# beside /usr/bin/python3 doing json.load of the file and the same sort
# (str.lower, also the full mapping).
#
#   bench/plugins/registry_vs_python.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON holding
# bench_registry_parse_tool (default build-bench at the top of the work
# tree); RUNS (default 5) and CORE (default 2: the core each side is pinned
# to in turn) may also be given as environment variables.
#
# Like with like: make_registry.py writes the document once; every entry is
# valid, so both sides must print "read 100000 entries" every run. Runs
# alternate (ours, python, ...); medians with min and max.
#
# Measured 2026-12-29, Python 3.11.2, RUNS=5, a 64 MiB document (66.6 MB),
# pinned to core 2 of a shared machine (load average about 4).
# Wall seconds, median [min-max]; peak RSS; ratio = python's median over ours.
#
#                          ours                         python3 json.load            ratio
#   100,000 entries        0.830 [0.730-0.940] 307 MiB  2.540 [2.310-2.820] 342 MiB  3.06x
#
# The goal of 3x is met, narrowly. Of ours (perf): the entries' texts copied
# and their maps built (malloc and page faults) about a quarter, scanning
# strings a tenth, the id set a few hundredths; the process ends without
# taking the entries apart, as python3 does.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-5}}
core=${CORE:-2}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_registry_parse_tool)
need_program /usr/bin/python3 python3
need_program taskset util-linux
need_program /usr/bin/time time
bench_work_dir

registry="$work/registry.json"
[ -s "$registry" ] || /usr/bin/python3 "$root/bench/plugins/make_registry.py" "$registry" > /dev/null
peer='
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    doc = json.load(f)
entries = sorted(doc["plugins"], key=lambda e: e["name"].lower())
print(f"read {len(entries)} entries")
'

echo "registry: $(du -h --apparent-size "$registry" | cut -f1), runs per side: $runs, $(/usr/bin/python3 --version)"
echo "pinned to core $core; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
expect="read 100000 entries"
for ((r = 0; r < runs; ++r)); do
  checked_run ours "$expect" taskset -c "$core" "$tool" "$registry"
  checked_run python "$expect" taskset -c "$core" /usr/bin/python3 -c "$peer" "$registry"
done
echo "== a 64 MiB registry of 100,000 entries read and sorted =="
report_pair ours python "python3 json.load"
report_goal ours python python3 3
