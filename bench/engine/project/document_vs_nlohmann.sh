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
