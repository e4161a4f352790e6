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
# Measured 2026-12-29, Python 3.11.2, RUNS=9, 10,000 files (53 MB), pinned
# to core 2 of a shared machine (load average about 3).
# Wall seconds, median [min-max]; peak RSS; ratio = python's median over ours.
#
#                               ours                        python3 json.load          ratio
#   10,000 plugin.json files    0.460 [0.440-0.500] 26 MiB  0.690 [0.650-0.730] 10 MiB  1.50x
#
# Both sides' times move with the machine's load (an hour earlier, at a
# quieter moment, 0.270 s against 0.390 s, 1.44x); the ratio stays near 1.5x.
#
# The goal of 3x is not met. Of our 0.27 s at the quieter moment, about 0.02 s is the start of
# the process and 0.05 s the system's file reading (10,000 opens and reads,
# the same for both sides); reading one manifest held in memory 10,000 times
# takes about 0.14 s and checking it 0.03 s. Of the reading (perf): scanning strings
# and white space about a third (eight bytes at a time), the texts copied
# into the records and released again (malloc and free) about a fifth, the
# keys told apart about a twentieth. Python's json.load builds dictionaries of
# the same texts and checks less; a 3x lead would need the whole process
# under 0.13 s, which the file system's share alone nearly fills.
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
