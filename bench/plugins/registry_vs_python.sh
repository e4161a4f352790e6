#!/usr/bin/env bash
# Reading a 64 MiB plugin registry of 100,000 entries as a whole process:
# registry_parse_tool (the whole file, then registry::parse: every entry read
# by the document's rules, checked, its package address resolved, cleaned,
# and the list sorted stably by the full Unicode lower case of the names)
# beside /usr/bin/python3 running registry_check.py, which does the same
# work after json.load: the per-member kind checks (the words also as
# {"word": null}), the id rule, the version grammar, the digest rule, a name
# not blank, the package resolved and its address allowed, repeated ids,
# homepage/python/translation cleaning, then the stable sort by str.lower
# (also the full mapping).
#
#   bench/plugins/registry_vs_python.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON holding
# bench_registry_parse_tool (default build-bench at the top of the work
# tree); RUNS (default 5) and CORE (default 2: the core each side is pinned
# to in turn) may also be given as environment variables.
#
# Like with like: make_registry.py writes the document once and says how
# many entries a reader must keep; one in twenty has a fault that drops it
# (each check in turn), so both sides must print "read 95000 entries" every
# run. Runs alternate (ours, python, ...); medians with min and max.
#
# Measured 2026-12-29 23:58 UTC, Python 3.11.2, RUNS=5, a 64 MiB document
# (66.8 MB, 95,000 of 100,000 entries kept), pinned to core 2 of a shared
# machine (load average about 1.4). Both sides decode the bytes as UTF-8
# with U+FFFD for invalid sequences before reading, and both end without
# freeing their entries one by one. Wall seconds, median [min-max]; peak RSS;
# ratio = python's median over ours.
#
#                          ours                         python3 registry_check       ratio
#   100,000 entries        0.910 [0.770-1.100] 360 MiB  4.380 [3.750-4.770] 407 MiB  4.81x
#
# Again at 00:35 UTC after the translation marks became hashes, RUNS=3, load
# about 4.6: ours 1.040 s [0.960-1.210], python 4.170 s [4.120-4.310], 4.01x.
#
# The goal of 3x is met.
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
kept="$work/registry.kept"
if [ ! -s "$registry" ] || [ ! -s "$kept" ]; then
  /usr/bin/python3 "$root/bench/plugins/make_registry.py" "$registry" > "$kept"
fi
peer="$root/bench/plugins/registry_check.py"

echo "registry: $(du -h --apparent-size "$registry" | cut -f1), runs per side: $runs, $(/usr/bin/python3 --version)"
echo "pinned to core $core; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
expect="read $(cat "$kept") entries"
for ((r = 0; r < runs; ++r)); do
  checked_run ours "$expect" taskset -c "$core" "$tool" "$registry"
  checked_run python "$expect" taskset -c "$core" /usr/bin/python3 "$peer" "$registry"
done
echo "== a 64 MiB registry of 100,000 entries read and sorted =="
report_pair ours python "python3 registry_check"
report_goal ours python python3 3
