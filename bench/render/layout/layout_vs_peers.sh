#!/usr/bin/env bash
# Layout drawing and PDF writing beside their peers, as whole processes (wall
# time and peak resident memory from /usr/bin/time -v's fields), each side's
# runs alternating, medians with min and max:
#
# 1. The PDF of an A0 page at 300 dpi (held to 60 million pixels: 6514 x 9210),
#    the World Atlas map frame over most of the page: `bench_layout_bench_tool
#    pdf-a0` (draws the page, then pdf::page_image and write_pdf) beside
#    `gdal_translate -of PDF -co COMPRESS=DEFLATE` of the same pixels as a PNG
#    (which our tool writes once beforehand), and of the same pixels as an
#    uncompressed TIFF (no PNG decoding in the peer's time). Ours is timed
#    whole (drawing included) and by its PDF step alone, whose peak memory the
#    tool reads from the kernel's high-water mark, reset once the page is drawn.
# 2. The page drawing of a 1600 x 900 map frame of the World Atlas:
#    `bench_layout_bench_tool frame` beside Mapnik (Debian's python3-mapnik,
#    bench/render/layout/mapnik_frame.py) drawing the same GeoJSON layers in
#    the same view at the same size with similar styles.
# 3. QGIS: `qgis_process.bin run native:printlayouttopdf` of an equivalent A0
#    layout (bench/render/layout/qgis_layout.py builds the project), at 196.74
#    dpi so its page has our pixel count; QGIS 3.22 writes it as vectors, so
#    the same layout is also exported rasterised through PyQGIS's exporter.
#    Debian's `qgis` is installed with apt when it is missing.
#
#   bench/render/layout/layout_vs_peers.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default build at
# the top of the work tree); RUNS (default 3) may also be given as an
# environment variable. WORK keeps the generated inputs.
#
# Measured 2026-12-21, gdal 3.6.2, Mapnik 3.1.0, QGIS 3.22.16, 15 cores shared
# with other builds (load about 11), RUNS=5. Wall seconds, median [min-max],
# peak RSS; ratio = the peer's median over ours (above 1: ours is faster).
#
#   A0 at 300 dpi to PDF (page pixmap 228 MiB)
#     ours whole (draw + PDF)  1.620 [1.27-1.74]  449 MiB   gdal_translate (PNG)  1.840  447 MiB  1.14x
#     ours' PDF step alone     0.764 [0.66-0.93]  269 MiB   gdal_translate (PNG)  1.840  447 MiB  2.41x
#     ours' PDF step alone     0.764              269 MiB   gdal_translate (TIFF) 1.370  447 MiB  1.79x
#     PDF step peak 1.176 x the page pixmap; the step adds 8.4 MiB to the
#     261 MiB the process holds when it begins (pixmap, map data, libraries).
#     Both documents are 3.37 MB: both deflate at level 6, which is most of
#     the time on either side.
#   1600 x 900 World Atlas frame
#     ours                     0.140 [0.11-0.14]   43 MiB   Mapnik                0.250   73 MiB  1.79x
#   the A0 layout beside QGIS (the same 6514 x 9209 pixels)
#     ours whole               1.620              449 MiB   printlayouttopdf (vector) 2.140  266 MiB  1.32x
#     ours whole               1.620              449 MiB   QGIS exporter (raster)    1.570  516 MiB  0.97x
#
# The QGIS raster export writes its page as JPEG, far cheaper than deflate
# and lossy. Our whole-process peak is the drawing's: the page pixmap and the
# frame image (up to 60 million pixels) are held together while the frame is
# drawn onto the page.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
runs=${2:-${RUNS:-3}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_layout_bench_tool)
here=$root/bench/render/layout
atlas=$root/assets/world-atlas
need_program gdal_translate gdal-bin
need_program pdfinfo poppler-utils
need_program /usr/bin/time time
need_mapnik

bench_work_dir
need_qgis "the layout peer"

need_pdf() {
  if [ "$(pdf_pages "$2")" != 1 ]; then
    echo "$1 wrote no one-page PDF to $2" >&2
    exit 1
  fi
}
# word KEY: the value of KEY=... in the last run's output.
word() { tr ' ' '\n' < "$work/out.txt" | awk -F= -v k="$1" '$1 == k { print $2 }'; }

echo "runs per side: $runs; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "gdal $(gdal_translate --version | cut -d, -f1 | cut -d' ' -f2), Mapnik $(mapnik_version)," \
  "QGIS $(qgis_version)"

# The peers' inputs: our page's pixels as PNG and as an uncompressed TIFF.
"$tool" pdf-a0 "$work/first.pdf" --png "$work/page.png" > "$work/out.txt"
need_pdf ours "$work/first.pdf"
page=$(word page)
[ "$page" = 6514x9210 ] || { echo "the A0 page is $page pixels, not 6514x9210" >&2; exit 1; }
gdal_translate -q -co COMPRESS=NONE -co TILED=NO "$work/page.png" "$work/page.tif"
/usr/bin/python3 "$here/qgis_layout.py" "$atlas" "$work/a0.qgs" 2> "$work/qgis_project.err" ||
  { cat "$work/qgis_project.err" >&2; exit 1; }

rm -f "$work"/*.samples
for ((r = 0; r < runs; ++r)); do
  rm -f "$work/ours.pdf"
  timed_run ours_a0 "$tool" pdf-a0 "$work/ours.pdf"
  need_pdf ours "$work/ours.pdf"
  awk -v ms="$(word pdf_ms)" -v kib="$(word pdf_peak_kib)" 'BEGIN { print ms / 1000, kib, 0 }' \
    >> "$work/ours_pdf_step.samples"
  echo "$(word held_kib)" >> "$work/ours_held.samples"
  # The tool resets the kernel's high-water mark after drawing, so the
  # process's peak is the larger of the drawing's (printed) and /usr/bin/time's.
  awk -v d="$(word draw_peak_kib)" '{ if (d > $2) $2 = d; print }' "$work/ours_a0.samples" \
    | tail -n 1 > "$work/last.txt"
  { head -n -1 "$work/ours_a0.samples"; cat "$work/last.txt"; } > "$work/a0.tmp"
  mv "$work/a0.tmp" "$work/ours_a0.samples"
  pixmap_kib=$(word pixmap_kib)
  rm -f "$work/gdal.pdf" "$work/gdal_tif.pdf"
  timed_run gdal_png gdal_translate -q -of PDF -co COMPRESS=DEFLATE "$work/page.png" "$work/gdal.pdf"
  need_pdf gdal_translate "$work/gdal.pdf"
  timed_run gdal_tif gdal_translate -q -of PDF -co COMPRESS=DEFLATE "$work/page.tif" "$work/gdal_tif.pdf"
  need_pdf gdal_translate "$work/gdal_tif.pdf"

  rm -f "$work/ours.png" "$work/mapnik.png"
  timed_run ours_frame "$tool" frame "$work/ours.png"
  timed_run mapnik_frame /usr/bin/python3 "$here/mapnik_frame.py" "$atlas" "$work/mapnik.png"
  for f in ours mapnik; do
    head -c 8 "$work/$f.png" | od -An -tx1 | grep -q '89 50 4e 47' || { echo "$f wrote no PNG" >&2; exit 1; }
  done

  qgis_run qgis_vector "$work/qgis.pdf" 1 qgis_process.bin run native:printlayouttopdf \
    "--PROJECT_PATH=$work/a0.qgs" --LAYOUT=A0 --DPI=196.74 "--OUTPUT=$work/qgis.pdf"
  qgis_run qgis_raster "$work/qgis_raster.pdf" 1 /usr/bin/python3 "$here/qgis_layout.py" --raster \
    "$work/a0.qgs" "$work/qgis_raster.pdf" 196.74
done

echo "== A0 page at 300 dpi (6514 x 9210) to PDF; page pixmap $((pixmap_kib / 1024)) MiB =="
echo "-- ours whole (draw + PDF) vs gdal_translate from the PNG"
report_pair ours_a0 gdal_png gdal_translate
echo "-- ours' PDF step alone vs gdal_translate from the PNG"
report_pair ours_pdf_step gdal_png gdal_translate
echo "-- ours' PDF step alone vs gdal_translate from an uncompressed TIFF"
report_pair ours_pdf_step gdal_tif gdal_translate
read -r step_peak _ _ < <(median_stats "$work/ours_pdf_step.samples" 2)
read -r held _ _ < <(median_stats "$work/ours_held.samples" 1)
awk -v p="$step_peak" -v m="$pixmap_kib" -v h="$held" 'BEGIN {
  printf "  ours: PDF step peak %.0f MiB = %.3f x the page pixmap (goal: under 1.2 x);", p / 1024, p / m
  printf " the process held %.0f MiB (pixmap, map data, libraries) when it began: the step added %.1f MiB\n", h / 1024, (p - h) / 1024 }'
echo "   sizes: ours $(stat -c %s "$work/ours.pdf") B, gdal_translate $(stat -c %s "$work/gdal.pdf") B"
echo "== a 1600 x 900 map frame of the World Atlas =="
report_pair ours_frame mapnik_frame Mapnik
echo "== the A0 layout, whole process, beside QGIS (196.74 dpi: the same 6514 x 9209 pixels) =="
report_pair ours_a0 qgis_vector "native:printlayouttopdf (vector)"
report_pair ours_a0 qgis_raster "QGIS exporter (raster)"
