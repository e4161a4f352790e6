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
# build everything in memory; ours builds the project's records and checks
# every key with the exact reading messages, nlohmann builds a generic tree.
# "read" is ours reading against nlohmann::json::parse; "write" is ours
# reading and then writing the document to a file against nlohmann parsing,
# dumping and writing the dump to a file (both atomic, flushed to disk).
#
# Measured 2026-12-17, nlohmann 3.11.2, a 200 MB document (191 MiB; 154,000
# polygons of 8 to 40 vertices, five attributes each), RUNS=3, pinned to two
# cores (taskset -c 6,7). Whole processes, wall seconds median [min-max] and
# peak RSS; throughput of the work alone from inside each process (median).
#
#                     ours                         nlohmann                       ratio
#   read              1.830 [1.780-1.840] 208 MiB   8.050 [8.040-10.770] 1489 MiB   4.40x
#   read, then write  2.780 [2.760-2.820] 208 MiB  10.710 [10.410-13.770] 1729 MiB  3.85x
#   reading alone     225 MB/s                      35 MB/s (parse)                 6.4x
#   writing alone     217 MB/s                      78 MB/s (dump and write)        2.8x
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
  timed_run read "$tool" read "$doc"; sed 's/^/  /' "$work/out.txt" >> "$work/inside.txt"
  timed_run nlread "$tool" nlohmann-read "$doc"; sed 's/^/  /' "$work/out.txt" >> "$work/inside.txt"
  timed_run write "$tool" write "$doc"; grep -h "^write\|^peak" "$work/out.txt" | sed 's/^/  /' >> "$work/inside.txt"
  timed_run nlwrite "$tool" nlohmann-write "$doc"; grep -h "write" "$work/out.txt" | sed 's/^/  /' >> "$work/inside.txt"
done
echo "document: $(du -m "$doc" | cut -f1) MB"
echo "reading"
report_pair read nlread nlohmann
echo "reading, then writing to a file"
report_pair write nlwrite nlohmann
echo "throughput measured inside each process:"
cat "$work/inside.txt"
