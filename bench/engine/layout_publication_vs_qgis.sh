#!/usr/bin/env bash
# Publication sheets made in one command and exported to PDF, beside QGIS
# printing an equivalent sheet, as whole processes (wall time and peak
# resident memory from /usr/bin/time's fields), each side's runs alternating,
# medians with min and max:
#
# - Ours: for each of the six styles (classic, banner, panel, editorial,
#   modular, poster) one `timbrelpro-gis-cli run --sample --cmd
#   layout.publication={...} --cmd layout.export={...,"dpi":150}`: the World
#   Atlas sample, then an A4 sheet of its view composed, wrapped and
#   furnished (title, subtitle, sources, reference, author, a globe locator
#   map made for it, graticule, legend, scale bar, north arrow), exported as
#   one page picture at 150 dpi.
# - QGIS: `qgis_process.bin run native:printlayouttopdf --DPI=150` six times
#   of one equivalent A4 landscape layout (neatline, title, subtitle, map
#   frame with a labelled graticule, inset overview map with the area
#   outlined, legend, scale bar and scale text, north arrow, footer texts),
#   which bench/engine/layout_publication.py writes beforehand (untimed),
#   since QGIS composes no such page by itself. QGIS 3.22's processing
#   export writes vectors, so the layout is also exported rasterised at 150
#   dpi through PyQGIS's exporter (one picture per page, as ours).
# - Every PDF must be one A4 page, so a side that did less cannot win.
#   Debian's `qgis` is installed with apt when missing.
#
# The composition alone (the command without the sample or the export) is
# measured in process by `bench_session
# --benchmark_filter=BM_LayoutPublication` (bench/engine/session.cpp).
#
#   bench/engine/layout_publication_vs_qgis.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is any Release build holding timbrelpro-gis-cli (default build at
# the top of the work tree); RUNS (default 3) may also be given as an
# environment variable. WORK keeps the generated inputs and the PDFs.
#
# Goal: 2x ahead of QGIS; the composition under 200 ms for each style.
#
# Measured 2026-12-21, QGIS 3.22.16, 15 cores (load about 3-7), RUNS=3.
# Wall seconds of the six processes, median [min-max], peak RSS; ratio =
# the peer's median over ours (above 1: ours is faster).
#
#   ours                          1.11 [1.09-1.23]   55 MiB
#   printlayouttopdf (vector)    10.22 [10.14-10.97] 268 MiB    9.21x
#   QGIS exporter (raster)        5.89 [5.71-6.45]  241 MiB    5.31x
#   CPU (user + system): ours 1.29 s, printlayouttopdf 10.21 s, raster 5.87 s
#   BM_LayoutPublication (the command alone, wall): classic 16.7 ms, banner
#   17.5, panel 17.9, editorial 17.6, modular 17.4, poster 15.1.
#
# Each QGIS process starts QGIS and reads the project before it prints the
# page (about 1.7 s with printlayouttopdf, 1 s with the exporter); each of
# ours builds the sample, composes the sheet with its globe and draws the
# page in about 0.19 s.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-${RUNS:-3}}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
here=$root/bench/engine
atlas=$root/assets/world-atlas
styles=(classic banner panel editorial modular poster)
need_program pdfinfo poppler-utils
need_program /usr/bin/time time

bench_work_dir
need_qgis "the layout peer"

# need_a4 LABEL FILE: one A4 page, either way up.
need_a4() {
  same_count "$1's page count" 1 "$(pdf_pages "$2")"
  case "$(pdf_page_size "$2")" in
    "842 x 595" | "595 x 842") ;;
    *) echo "$1: not an A4 page: $(pdf_page_size "$2")" >&2; exit 1 ;;
  esac
}

echo "runs per side: $runs; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "QGIS $(qgis_version)"

/usr/bin/python3 "$here/layout_publication.py" qgis "$atlas" "$work/publication.qgz" \
  > "$work/out.txt" 2> "$work/qgis_project.err" || { cat "$work/qgis_project.err" >&2; exit 1; }
grep -q '^layouts=1$' "$work/out.txt" || { echo "the QGIS project was not written" >&2; exit 1; }

# Each side's six processes, one after another, timed as one run.
{
  echo "set -e"
  for style in "${styles[@]}"; do
    params="{\"style\":\"$style\",\"title\":\"World\",\"subtitle\":\"Countries by population\","
    params+="\"sources\":[\"Natural Earth\"]}"
    printf '"%s" run --sample --cmd %q --cmd %q\n' "$cli" "layout.publication=$params" \
      "layout.export={\"path\":\"$work/ours-$style.pdf\",\"dpi\":150}"
  done
} > "$work/ours.sh"
{
  for style in "${styles[@]}"; do
    printf 'qgis_process.bin run native:printlayouttopdf "--PROJECT_PATH=%s" --LAYOUT=Publication' \
      "$work/publication.qgz"
    printf ' --DPI=150 "--OUTPUT=%s" || true\n' "$work/qgis-$style.pdf"
  done
} > "$work/qgis_vector.sh"
{
  for style in "${styles[@]}"; do
    printf '/usr/bin/python3 "%s" raster "%s" "%s" 150 || true\n' "$here/layout_publication.py" \
      "$work/publication.qgz" "$work/raster-$style.pdf"
  done
} > "$work/qgis_raster.sh"

rm -f "$work"/*.samples
for ((r = 0; r < runs; ++r)); do
  rm -f "$work"/ours-*.pdf "$work"/qgis-*.pdf "$work"/raster-*.pdf
  timed_run ours bash "$work/ours.sh"
  # QGIS 3.22's runner may abort while tearing down after it wrote the file:
  # the PDFs decide.
  timed_run qgis_vector bash "$work/qgis_vector.sh"
  timed_run qgis_raster bash "$work/qgis_raster.sh"
  for style in "${styles[@]}"; do
    need_a4 "ours ($style)" "$work/ours-$style.pdf"
    need_a4 "printlayouttopdf ($style)" "$work/qgis-$style.pdf"
    need_a4 "QGIS raster ($style)" "$work/raster-$style.pdf"
  done
done

echo "== six A4 publication sheets, made and exported to PDF at 150 dpi, whole processes =="
report_qgis_layout_sides printlayouttopdf
for style in "${styles[@]}"; do
  echo "  $style: ours $(stat -c %s "$work/ours-$style.pdf") B, page $(pdf_page_size "$work/ours-$style.pdf") pts"
done
echo "  QGIS: printlayouttopdf $(stat -c %s "$work/qgis-classic.pdf") B, raster $(stat -c %s "$work/raster-classic.pdf") B"
