#!/usr/bin/env bash
# Unpacking a generated 512 MiB process-plugin package of 20,000 files as a
# whole process: bench_unpack_tool (install_plugin_package and replace_dir:
# the package's SHA-256, every entry name checked, the files streamed into a
# staging folder with their modes, the marker written and the folder swapped
# in; the package reading's 4096-entry and 64 MiB limits are not applied)
# beside `sha256sum` of the package followed by `unzip -q -DD`.
#
#   bench/plugins/unpack_vs_unzip.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON holding
# bench_unpack_tool (default build-bench at the top of the work tree); RUNS
# (default 5), FILES (default 20000), MIB (default 512) and CORE (default 2)
# may also be given as environment variables. WORK keeps the generated
# package for the next run.
#
# Like with like: both sides unpack into a target folder that is missing
# (its parent made and the disk synced before each run, outside the timing),
# both hash the whole package and write every file, and neither restores
# time stamps (-DD: ours sets none); both must print the package's digest.
# Runs alternate; medians with min and max.
#
# 2026-12-29, RUNS=3, load average 2.29 (15 cores, pinned to core 2), UnZip
# 6.00, the package 260 MiB packed: ours 1.020 s [0.970-1.210], peak 285 MiB;
# sha256sum + unzip -DD 3.510 s [3.360-3.960], peak 3 MiB: 3.44x ahead.
# Again on 2026-12-30 after the overlap check, RUNS=3, load about 3.2: ours
# 1.270 s [1.210-1.300], the pair 4.510 s [3.780-4.540]: 3.55x.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-5}}
files=${FILES:-20000}
mib=${MIB:-512}
core=${CORE:-2}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_unpack_tool)
need_program /usr/bin/python3 python3
need_program unzip unzip
need_program sha256sum coreutils
need_program taskset util-linux
need_program /usr/bin/time time
bench_work_dir

package="$work/bench-$files-$mib.ovplugin"
[ -s "$package" ] || /usr/bin/python3 "$root/bench/plugins/make_package.py" "$package" "$files" "$mib"
digest=$(sha256sum "$package" | cut -d' ' -f1)
target="$work/unpacked/bench-unpack"

echo "package: $files files, $mib MiB unpacked, $(du -h --apparent-size "$package" | cut -f1) packed; runs per side: $runs; $(unzip -v | head -n 1)"
echo "pinned to core $core; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < runs; ++r)); do
  rm -rf "$work/unpacked" && mkdir -p "$work/unpacked" && sync
  checked_run ours "$digest" taskset -c "$core" "$tool" "$package" "$target" bin/tool
  rm -rf "$work/unpacked" && mkdir -p "$work/unpacked" && sync
  checked_run pair "$digest" taskset -c "$core" sh -c 'sha256sum "$1" && unzip -q -DD "$1" -d "$2"' sh "$package" "$target"
done
rm -rf "$work/unpacked"
echo "== unpacking a $mib MiB package of $files files =="
report_pair ours pair "sha256sum + unzip"
report_goal ours pair "sha256sum + unzip" 1.3
