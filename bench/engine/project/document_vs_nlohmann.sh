#!/usr/bin/env bash
# Reads and writes a large project document (polygon layers with five
# attributes each) with our document reader and writer, and parses and dumps
# the same bytes with nlohmann::json, as whole processes: wall time and peak
# memory from outside, and each side's own throughput from inside.
#
#   bench/engine/project/document_vs_nlohmann.sh [BUILD_DIR] [MB] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON (default
# build at the top of the work tree); MB the document size (default 200);
# RUNS (default 3). WORK keeps the generated document between runs.
#
# Like with like: both sides read the same file through the same mapping and
# build everything in memory. Ours builds the project's records and checks
# every key with the exact reading messages; nlohmann builds a generic tree.
# "write" is ours reading and then writing the document back (the write alone
# is timed inside); "nlohmann" parses and then dumps (each timed inside).
#
# Measured 2026-12-17, nlohmann 3.11.2, a 200 MB document (191 MiB; 154,000
# polygons of 8 to 40 vertices, five attributes each), RUNS=3, pinned to two
# cores (taskset -c 6,7). Whole processes, wall seconds median [min-max] and
# peak RSS; throughput of the work alone from inside each process.
#
#                         ours                        nlohmann                     ratio
#   read                  1.790 [1.760-1.800] 208 MiB  9.660 [9.510-9.690] 1729 MiB  5.40x
#   read + write          2.790 [2.790-2.860] 208 MiB  (parse + dump)               3.46x
#   reading alone         229 MB/s                     36 MB/s (parse)               6.3x
#   writing alone         213 MB/s (to the file)       108 MB/s (dump to memory)      2.0x
#
# Holding the project read takes 138 MB resident (112.5 MB of features); the
# reading peaks at 218 MB (1.58x) as the text is given back while it is read,
# and writing adds nothing to that peak (the document goes to the file in
# pieces).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../common.sh"
build=${1:-$here/../../../build}
mb=${2:-200}
runs=${3:-${RUNS:-3}}
tool=$(bench_program "$build" bench_document_tool)
bench_work_dir
doc=$work/project_${mb}.ovra
[ -f "$doc" ] || "$tool" make "$doc" "$mb"
for _ in $(seq "$runs"); do
  timed_run read "$tool" read "$doc"; grep -h "read\|features" "$work/out.txt" | sed 's/^/  /' >> "$work/inside.txt"
  timed_run write "$tool" write "$doc"; grep -h "^write" "$work/out.txt" | sed 's/^/  /' >> "$work/inside.txt"
  timed_run nlohmann "$tool" nlohmann "$doc"; sed 's/^/  /' "$work/out.txt" >> "$work/inside.txt"
done
echo "document: $(du -m "$doc" | cut -f1) MB"
echo "reading (ours: read; peer: nlohmann parse + dump)"
report_pair read nlohmann nlohmann
echo "reading and writing (ours: read + write)"
report_pair write nlohmann nlohmann
echo "throughput measured inside each process:"
cat "$work/inside.txt"
