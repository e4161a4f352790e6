#!/usr/bin/env bash
# 100,000 host-request round trips with a python3 process plugin, as a whole
# process: bench_process_echo_tool (run_process_plugin with a host answering
# every "echo" request with its params) beside process_driver.py, a
# /usr/bin/python3 host doing the same JSON-lines exchange with the same
# plugin (echo_plugin.py).
#
#   bench/plugins/runtime/process_vs_python.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON holding
# bench_process_echo_tool (default build-bench at the top of the work tree);
# RUNS (default 5), CALLS (default 100000) and CORES (default 2,3: the cores
# both sides are pinned to in turn, host and plugin together) may also be
# given as environment variables.
#
# Like with like:
# - the same plugin on both sides, started the same way (/usr/bin/python3
#   echo_plugin.py, pipes on its three streams): it reads the request, makes
#   CALLS requests {"call": {"op": "echo", "params": {"i": i}}} one at a
#   time, checks that each answer gives its i back, then answers
#   {"ok": {"calls": CALLS}};
# - ours runs the whole protocol (three worker threads, the bounded line
#   channel, a JSON read of every line, the answer written as compact JSON,
#   the tree stopped at the end); the driver reads each line, answers it,
#   drains the plugin's standard error on a thread and
#   waits for the plugin;
# - both must print "answered CALLS calls" every run; runs alternate (ours,
#   python, ...); medians with min and max.
#
# Measured 2026-12-29, Python 3.11.2, RUNS=5, 100,000 round trips, pinned to
# cores 2,3 of a shared machine (load average about 0.8), the driver reading
# through a buffered reader and draining the plugin's standard error.
# Wall seconds, median [min-max]; peak RSS; ratio = python's median over ours.
#
#                               ours                        python3 driver             ratio
#   100,000 round trips         2.540 [2.370-5.060] 22 MiB  2.570 [2.020-2.670] 11 MiB  1.01x
#
# Ours varies widely from run to run: two more runs of the same build gave
# 2.660 against 2.200 (0.83x) and 3.660 against 2.210 (0.60x). So ours is
# about as fast as the python3 driver, not faster. (An earlier 1.35x was
# against a driver reading one byte per system call.) The goal of 2x is not
# met, and cannot be by the host alone: both sides wait on the same python3
# plugin, whose json.dumps, json.loads and two system calls per round trip
# take about half of the python side's whole time. Of ours, most is waiting:
# each round trip wakes the output reader and then the calling thread, where
# the driver wakes one thread. The calling thread writes an answer itself when
# nothing is queued and the writer is idle, sparing the writer's wake: in six
# alternated runs of both builds that took the median from 3.54 s to 2.70 s.
# Spinning before each sleep (tried: 30 microseconds) made ours 1.7x faster
# on four free cores and 1.5x slower on two, where a spinning thread takes
# the plugin's core; it is not done.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-5}}
calls=${CALLS:-100000}
cores=${CORES:-2,3}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_process_echo_tool)
need_program /usr/bin/python3 python3
need_program taskset util-linux
need_program /usr/bin/time time
bench_work_dir

here="$root/bench/plugins/runtime"
echo "round trips: $calls, runs per side: $runs, $(/usr/bin/python3 --version)"
echo "pinned to cores $cores; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
expect="answered $calls calls"
for ((r = 0; r < runs; ++r)); do
  checked_run ours "$expect" taskset -c "$cores" "$tool" "$here/echo_plugin.py" "$calls"
  checked_run python "$expect" taskset -c "$cores" /usr/bin/python3 "$here/process_driver.py" "$here/echo_plugin.py" "$calls"
done
echo "== $calls host-request round trips with a python3 process plugin =="
report_pair ours python "python3 driver"
report_goal ours python python3 2
