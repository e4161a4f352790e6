#!/usr/bin/env bash
# Draws the same generated layers at 1600×900 with our frame renderer and with
# Mapnik, in the same style, and prints the milliseconds of each frame, data
# loading excluded on both sides. Also times a 10,000 × 10,000 Float32 grid
# drawn hillshaded (ours alone: Mapnik has no hillshading).
#
#   bench/render/frame_vs_mapnik.sh [BUILD_DIR]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default build-bench
# at the top of the work tree). Mapnik comes from Debian's python3-mapnik,
# driven by bench/render/mapnik_frame.py. The layers (1,000,000 points;
# 100,000 polygons of 10 vertices; 200 lines of 1,000 vertices read from their
# file at every frame; 20,000 labelled points) are generated once into WORK
# (default a temporary folder, removed afterwards).
#
# Each side draws every case REPEATS times (default 5) and the median is
# printed beside the ratio Mapnik ÷ ours (above 1: ours is faster). Our first
# frame of an in-memory layer also projects the layer into the map's
# projection; later frames reuse it, as Mapnik reuses its cached features.
# Ours spreads each layer's shapes over horizontal strips of the picture on up
# to eight cores; cairo, behind it, scales poorly across threads (its shape
# drawing shares process-wide state), so many small polygons gain least.
#
# Measured 2026-12-17, Mapnik 3.1 (python3-mapnik), 8 cores, medians of 5:
#
#   case      ours ms   mapnik ms   ratio
#   points      163.9      6622.6   40.41
#   polygons    318.8       359.8    1.13
#   lines        35.2        75.8    2.15
#   labels      187.6       871.2    4.64
#   hillshade    81.4           -       -
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
repeats=${REPEATS:-5}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_frame_tool)
need_mapnik

bench_work_dir

# median: the middle of the times on standard input (one line, spaces between).
median() { tr ' ' '\n' > "$work/times"; median_stats "$work/times" 1 | cut -d' ' -f1; }

printf '%-9s %12s %12s %8s\n' case "ours ms" "mapnik ms" ratio
for c in points polygons lines labels; do
  [ -s "$work/$c.geojson" ] || "$tool" generate "$c" "$work/$c.geojson"
  # The first frame (projection) is dropped from the median.
  ours=$("$tool" draw "$c" "$work/$c.geojson" "$work/ours-$c.png" $((repeats + 1)) | cut -d' ' -f2- | median)
  theirs=$(/usr/bin/python3 "$root/bench/render/mapnik_frame.py" "$c" "$work/$c.geojson" "$work/mapnik-$c.png" "$repeats" | median)
  printf '%-9s %12.1f %12.1f %8.2f\n' "$c" "$ours" "$theirs" "$(awk -v a="$theirs" -v b="$ours" 'BEGIN { print a / b }')"
done
raster=$("$tool" raster 10000 "$work/ours-raster.png" "$repeats" | median)
printf '%-9s %12.1f %12s %8s\n' hillshade "$raster" - -
