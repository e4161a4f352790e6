#!/usr/bin/env bash
# The PDF of a map series beside QGIS's atlas, as whole processes (wall time
# and peak resident memory from /usr/bin/time's fields), each side's runs
# alternating, medians with min and max:
#
# - Ours: timbrelpro-gis-cli run --sample --cmd 'layout.new={}' --cmd
#   'layout.series={"layer":"Countries"}' --cmd
#   'layout.export={"path":OUT.pdf,"dpi":150}': starts a session, builds the
#   World Atlas sample, makes the "map" layout (Letter landscape: map frame,
#   title, legend, north arrow, scale bar, credits), sets a map series on the
#   177 countries and writes one page picture per country at 150 dpi
#   (1650 x 1275 pixels).
# - QGIS: `qgis_process.bin run native:atlaslayouttopdf --DPI=150` over a
#   project that bench/engine/qgis_atlas.py writes once beforehand: the same
#   layers and styles, the same page with the same elements at the same
#   places, an atlas on Countries driving the map frame with a 10 % margin.
#   QGIS 3.22's processing export writes vectors, so the same atlas is also
#   exported rasterised at 150 dpi through PyQGIS's exporter (one picture per
#   page, as ours; QGIS writes them as JPEG).
# - Both PDFs must have the same page count (177) and page size (792 x 612
#   pts), so a side that did less cannot win. Debian's `qgis` is installed
#   with apt when it is missing.
#
#   bench/engine/layout_series_vs_qgis.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is any Release build holding timbrelpro-gis-cli (default build at
# the top of the work tree); RUNS (default 3) may also be given as an
# environment variable. WORK keeps the generated inputs and the PDFs.
#
# Goal: 2x ahead of QGIS, and a peak under 1.2 GiB (the PDF's 1 GiB budget of
# compressed pages plus one page).
#
# Measured 2026-12-21, QGIS 3.22.16, 15 cores (load about 1-3), RUNS=5.
# Wall seconds, median [min-max], peak RSS; ratio = the peer's median over
# ours (above 1: ours is faster).
#
#   ours                        2.54 [2.19-2.86]   206 MiB
#   atlaslayouttopdf (vector)  16.96 [13.55-18.91] 267 MiB   6.68x
#   QGIS exporter (raster)     17.89 [16.30-20.80] 242 MiB   7.04x
#   CPU (user + system): ours 9.60 s, atlaslayouttopdf 16.94 s, raster 17.88 s
#   177 pages of 792 x 612 pts on every side; ours 19.8 MB, QGIS vector
#   7.4 MB, QGIS raster (JPEG) 21.6 MB.
#
# QGIS runs on one core. Ours draws the pages one after another and
# compresses their pictures (zlib level 6, about two thirds of the work) on
# the spare cores meanwhile; on one core it takes about 9 s.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-${RUNS:-3}}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
here=$root/bench/engine
atlas=$root/assets/world-atlas
need_program pdfinfo poppler-utils
need_program /usr/bin/time time

bench_work_dir
need_qgis "the map series peer"

pages=177
size="792 x 612"
# need_pages LABEL FILE: FILE must be a PDF of the series' pages.
need_pages() {
  local n s
  n=$(pdf_pages "$2")
  s=$(pdf_page_size "$2")
  same_count "$1's page count" "$pages" "${n:-none}"
  same_count "$1's page size" "$size" "${s:-none}"
}

echo "runs per side: $runs; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "QGIS $(qgis_version)"

/usr/bin/python3 "$here/qgis_atlas.py" "$atlas" "$work/atlas.qgz" > "$work/out.txt" 2> "$work/qgis_project.err" ||
  { cat "$work/qgis_project.err" >&2; exit 1; }
grep -q "^pages=$pages\$" "$work/out.txt" || { echo "the QGIS project's atlas has not $pages pages" >&2; exit 1; }

rm -f "$work"/*.samples
for ((r = 0; r < runs; ++r)); do
  rm -f "$work/ours.pdf"
  logged_run ours "Exported" "$cli" run --sample --cmd 'layout.new={}' \
    --cmd 'layout.series={"layer":"Countries"}' \
    --cmd "layout.export={\"path\":\"$work/ours.pdf\",\"dpi\":150}"
  need_pages ours "$work/ours.pdf"

  qgis_run qgis_vector "$work/qgis.pdf" "$pages" qgis_process.bin run native:atlaslayouttopdf \
    "--PROJECT_PATH=$work/atlas.qgz" --LAYOUT=Layout --DPI=150 "--OUTPUT=$work/qgis.pdf"
  need_pages qgis_vector "$work/qgis.pdf"
  qgis_run qgis_raster "$work/qgis_raster.pdf" "$pages" /usr/bin/python3 "$here/qgis_atlas.py" --raster \
    "$work/atlas.qgz" "$work/qgis_raster.pdf" 150
  need_pages qgis_raster "$work/qgis_raster.pdf"
done

echo "== the 177-page Countries map series at 150 dpi to PDF (Letter landscape), whole process =="
report_pair ours qgis_vector "atlaslayouttopdf (vector)"
report_pair ours qgis_raster "QGIS exporter (raster)"
read -r ow _ _ < <(median_stats "$work/ours.samples" 1)
read -r om _ _ < <(median_stats "$work/ours.samples" 2)
read -r pw _ _ < <(median_stats "$work/qgis_vector.samples" 1)
report_cpu ours qgis_vector atlaslayouttopdf qgis_raster "QGIS raster"
awk -v ow="$ow" -v om="$om" -v pw="$pw" 'BEGIN {
  printf "  goals: 2x ahead of atlaslayouttopdf: %.2fx (%s); peak under 1.2 GiB: %.0f MiB (%s)\n",
    pw / ow, pw / ow >= 2 ? "met" : "not met", om / 1024, om < 1.2 * 1024 * 1024 ? "met" : "not met" }'
echo "  sizes: ours $(stat -c %s "$work/ours.pdf") B, atlaslayouttopdf $(stat -c %s "$work/qgis.pdf") B," \
  "QGIS raster $(stat -c %s "$work/qgis_raster.pdf") B"
