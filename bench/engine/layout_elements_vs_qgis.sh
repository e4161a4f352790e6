#!/usr/bin/env bash
# Layouts built element by element and exported to PDF, beside QGIS printing
# the same layouts, as whole processes (wall time and peak resident memory
# from /usr/bin/time's fields), each side's runs alternating, medians with
# min and max:
#
# - Ours: for each of four layouts one `timbrelpro-gis-cli run --sample
#   --cmd script.run={...} --cmd layout.export={...,"dpi":150}`: the World
#   Atlas sample, then a script of 1,001 lines ("layout.new", "layout.addFrame"
#   and one "layout.addElement" and one "layout.update" per element) that
#   makes an A4 landscape layout of 500 elements (a map frame, a legend, a
#   scale bar, a north arrow and 496 texts, rectangles, ellipses, lines,
#   arrows and 62 pictures read from a PNG file), exported as one page
#   picture at 150 dpi. Four layouts of 500 elements, since 500 is the most
#   a layout holds: 2,000 elements and 4,004 script lines in all.
# - QGIS: `qgis_process.bin run native:printlayouttopdf --DPI=150` of each of
#   the same four layouts, which bench/engine/layout_elements.py writes
#   beforehand into one project (untimed) in their final state. QGIS 3.22's
#   processing export writes vectors, so each is also exported rasterised at
#   150 dpi through PyQGIS's exporter (one picture per page, as ours).
# - Every PDF must be one A4 landscape page (842 x 595 pts), so a side that
#   did less cannot win. Debian's `qgis` is installed with apt when missing.
#
# The cost of the commands alone (adding and updating, without the sample
# or the export) is measured in process by `bench_session
# --benchmark_filter=BM_LayoutElementScript` (bench/engine/session.cpp).
#
#   bench/engine/layout_elements_vs_qgis.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is any Release build holding timbrelpro-gis-cli (default build at
# the top of the work tree); RUNS (default 3) may also be given as an
# environment variable. WORK keeps the generated inputs and the PDFs.
#
# Goal: 2x ahead of QGIS; adding and updating under 50 us an element.
#
# Measured 2026-12-21, QGIS 3.22.16, 15 cores (load about 4-6), RUNS=3.
# Wall seconds of the four processes, median [min-max], peak RSS; ratio =
# the peer's median over ours (above 1: ours is faster).
#
#   ours                          0.92 [0.91-1.03]   50 MiB
#   printlayouttopdf (vector)    28.34 [27.54-29.39] 447 MiB   30.80x
#   QGIS exporter (raster)       18.03 [17.97-19.27] 415 MiB   19.60x
#   CPU (user + system): ours 1.00 s, printlayouttopdf 28.31 s, raster 18.03 s
#   layout 0: ours 1.07 MB, QGIS vector 0.88 MB, QGIS raster 0.81 MB.
#   BM_LayoutElementScript: 5.45 ms a script of 1,001 lines, 10.9 us an
#   element (its adding and its change).
#
# Each QGIS process starts QGIS and reads the project before it prints one
# layout (about 7 s a layout with printlayouttopdf, 4.5 s with the exporter);
# each of ours builds the sample, runs the script and draws the page in
# about 0.23 s.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-${RUNS:-3}}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
here=$root/bench/engine
atlas=$root/assets/world-atlas
layouts=4
need_program pdfinfo poppler-utils
need_program /usr/bin/time time

bench_work_dir
need_qgis "the layout peer"

size="842 x 595"
# need_pages LABEL PREFIX: PREFIX0.pdf ... must each be one A4 landscape page.
need_pages() {
  local n
  for ((n = 0; n < layouts; ++n)); do
    same_count "$1's page count (layout $n)" 1 "$(pdf_pages "$2$n.pdf")"
    same_count "$1's page size (layout $n)" "$size" "$(pdf_page_size "$2$n.pdf")"
  done
}

echo "runs per side: $runs; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "QGIS $(qgis_version)"

"$cli" logo "$work/logo.png" --size 128 > /dev/null
for ((n = 0; n < layouts; ++n)); do
  python3 "$here/layout_elements.py" script "$n" "$work/logo.png" "$work/script$n.json"
done
/usr/bin/python3 "$here/layout_elements.py" qgis "$atlas" "$work/logo.png" "$layouts" "$work/layouts.qgz" \
  > "$work/out.txt" 2> "$work/qgis_project.err" || { cat "$work/qgis_project.err" >&2; exit 1; }
grep -q "^layouts=$layouts\$" "$work/out.txt" || { echo "the QGIS project was not written" >&2; exit 1; }

# Each side's four processes, one after another, timed as one run.
cat > "$work/ours.sh" <<EOF
set -e
for ((n = 0; n < $layouts; ++n)); do
  "$cli" run --sample --cmd "script.run=\$(cat "$work/script\$n.json")" \\
    --cmd "layout.export={\"path\":\"$work/ours\$n.pdf\",\"dpi\":150}"
done
EOF
cat > "$work/qgis_vector.sh" <<EOF
for ((n = 0; n < $layouts; ++n)); do
  qgis_process.bin run native:printlayouttopdf "--PROJECT_PATH=$work/layouts.qgz" "--LAYOUT=L\$n" --DPI=150 \\
    "--OUTPUT=$work/qgis\$n.pdf" || true
done
EOF
cat > "$work/qgis_raster.sh" <<EOF
for ((n = 0; n < $layouts; ++n)); do
  /usr/bin/python3 "$here/layout_elements.py" raster "$work/layouts.qgz" "\$n" "$work/raster\$n.pdf" 150 || true
done
EOF

rm -f "$work"/*.samples
for ((r = 0; r < runs; ++r)); do
  rm -f "$work"/ours*.pdf "$work"/qgis*.pdf "$work"/raster*.pdf
  timed_run ours bash "$work/ours.sh"
  need_pages ours "$work/ours"
  # QGIS 3.22's runner may abort while tearing down after it wrote the file:
  # the PDFs decide.
  timed_run qgis_vector bash "$work/qgis_vector.sh"
  need_pages qgis_vector "$work/qgis"
  timed_run qgis_raster bash "$work/qgis_raster.sh"
  need_pages qgis_raster "$work/raster"
done

echo "== four A4 layouts of 500 elements, made and exported to PDF at 150 dpi, whole processes =="
report_qgis_layout_sides printlayouttopdf
echo "  sizes of layout 0: ours $(stat -c %s "$work/ours0.pdf") B, printlayouttopdf $(stat -c %s "$work/qgis0.pdf") B," \
  "QGIS raster $(stat -c %s "$work/raster0.pdf") B"
