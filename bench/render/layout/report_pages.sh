#!/usr/bin/env bash
# A 5,000-page report to PDF as a whole process (no peer): wall time and
# peak resident memory from /usr/bin/time, the tool's own figures (planning
# and drawing with writing, in milliseconds), the file's size, and the page
# count and page size pdfinfo reads (every page A4). Goal: peak under 300 MiB,
# which holds only while the pages are drawn, deflated and written one at a
# time (the whole document is hundreds of megabytes).
#
#   bench/render/layout/report_pages.sh [BUILD_DIR] [RUNS] [PAGES]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default build at
# the top of the work tree); RUNS (default 1) and PAGES (default 5000) may
# also be given as environment variables. WORK keeps the last PDF.
#
# Measured 2026-12-21, RUNS=1, 15 cores shared with other builds (load about
# 8): 5,000 pages (241,888 table rows in 1,613 groups; the row count's search
# 3.2 s, the content built and planned in 0.11 s), drawn and written in
# 180.0 s (36.7 ms a page, 183.5 s wall in all); peak 106 MiB (goal: under
# 300 MiB), 95 MiB of it the content and its plan before the first page is
# drawn; a 957.8 MB file (192 KB a page: each page one deflated RGB image).
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
runs=${2:-${RUNS:-1}}
pages=${3:-${PAGES:-5000}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_report_pages_tool)
need_program pdfinfo poppler-utils
need_program /usr/bin/time time
bench_work_dir

echo "runs: $runs; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$work"/*.samples
for ((r = 0; r < runs; ++r)); do
  rm -f "$work/report.pdf"
  timed_run report "$tool" "$work/report.pdf" "$pages"
  read_pages=$(pdfinfo "$work/report.pdf" | awk '/^Pages:/ { print $2 }')
  same_count "pages" "$read_pages" "$pages"
  # Every page A4 (595.28 x 841.89 points): pdfinfo reads each page's box.
  odd=$(pdfinfo -f 1 -l "$pages" "$work/report.pdf" |
    awk '/^Page +[0-9]+ size:/ && !/595\.28 x 841\.89/' | wc -l)
  same_count "pages not A4" "$odd" 0
done

figures=$(cat "$work/out.txt")
read -r wall wmin wmax < <(median_stats "$work/report.samples" 1)
read -r peak _ _ < <(median_stats "$work/report.samples" 2)
size=$(stat -c %s "$work/report.pdf")
echo "== a report of $pages A4 pages at 96 dpi to PDF =="
echo "   tool: $figures"
awk -v w="$wall" -v lo="$wmin" -v hi="$wmax" -v p="$peak" -v s="$size" -v n="$pages" 'BEGIN {
  printf "   wall %.2f s [%.2f-%.2f] (%.1f ms a page), peak %.0f MiB (goal: under 300 MiB), file %.1f MB (%.0f KB a page)\n",
    w, lo, hi, w * 1000 / n, p / 1024, s / 1e6, s / 1e3 / n }'
