#!/usr/bin/env bash
# Draws a user's file as a whole process, `timbrelpro-gis-cli render FILE
# out.png` (1600x900, fitted to the data), beside a Mapnik process doing the
# same work on the same file, and prints the median wall time and peak memory
# of each and the ratio Mapnik / ours (above 1: ours is faster).
# Goal: at least 1.5x Mapnik on every format.
#
#   bench/render/render_vs_mapnik.sh [BUILD_DIR]
#
# BUILD_DIR is any Release build holding timbrelpro-gis-cli (default build at
# the top of the work tree). RUNS (default 3) runs per side, alternating ours
# and Mapnik; CASES (default all: poly_geojson poly_shp poly_gpkg poly_fgb
# poly_csv points) picks cases. The layers are written by bench/render/make_render_data.py
# (POLYGONS random polygons of 11 vertices, default 200,000, as GeoJSON,
# shapefile, GeoPackage, FlatGeobuf and CSV with a WKT column; POINTS random
# points, default 1,000,000, as GeoJSON) into WORK (default a temporary
# folder, removed afterwards; give WORK to keep them for the next run). Pin
# the whole script to quiet cores to time it, e.g.
#   taskset -c 0-3 bench/render/render_vs_mapnik.sh build
#
# Like with like:
# - Ours: timbrelpro-gis-cli render FILE OUT.png, the file alone, our default
#   style and view (fitted to the data, Paper basemap, graticule, scale bar).
#   Ours keeps indexes of files it opens in its per-user cache folder (a
#   shapefile's, for one): "first" runs each start with an empty one
#   (XDG_CACHE_HOME), the file's first open; "again" runs share one that an
#   untimed open of the file filled. The ratio is Mapnik's over "first".
# - Mapnik: /usr/bin/python3 bench/render/mapnik_render.py (Debian's
#   python3-mapnik, Mapnik 3.1) in a process of its own: it opens the same
#   file (datasource geojson, shape, ogr for GeoPackage and FlatGeobuf, csv),
#   draws it in Web Mercator at 1600x900 fitted to the data's extent, with
#   the fill, outline colour and width, and marker size our program gives
#   the layer by default (read from the project `run --data FILE --save`
#   writes, untimed, less the features it holds of a file read whole), on the
#   Paper backdrop colour, and saves a 32-bit PNG.
#   Mapnik draws no basemap land, graticule or scale bar: that work is ours
#   alone. Before the timed runs Mapnik's datasource is checked to read every
#   feature ogrinfo counts in the file.
# - Both read the file from the page cache (it is read once first) and are
#   timed by /usr/bin/time (wall seconds, peak RSS).
# - "covered": the share of each side's last picture nearer in colour to the
#   layer's fill or outline than to the backdrop, land or white
#   (mapnik_render.py coverage): both should draw about as much. Ours leaves
#   a margin around the data where Mapnik fits it exactly, and draws the
#   basemap's land over part of the backdrop.
# - Ours reads a GeoJSON file above 32 MiB in place, a view at a time, within
#   the map's memory budget for views (bench/map/view_reads_vs_gdal.sh);
#   Mapnik's geojson datasource reads the whole file into memory.
#
# Measured 2026-12-19 with the program as it was before this round of speed
# work, GDAL 3.6.2, Mapnik 3.1.0, RUNS=3, pinned to four cores (taskset -c
# 0-3) while builds ran on other cores. Wall seconds median [min-max], peak
# RSS in MiB; ratio = Mapnik's median over ours' first, again = over ours'
# again; covered % ours/Mapnik:
#
#   case                 MiB  first s [min-max]    MiB  again s  MiB  Mapnik s [min-max]     MiB  ratio  again  covered %
#   polygons GeoJSON      80  5.60 [5.57-6.11]     270     5.67  270   2.97 [ 2.89- 2.97]   307  0.53x  0.52x  42.4/46.0
#   polygons shapefile    83  6.15 [6.14-6.18]     229     3.24  229   1.92 [ 1.88- 1.94]   114  0.31x  0.59x  42.4/46.0
#   polygons GeoPackage   63  2.76 [2.45-2.84]     310     2.61  310   2.86 [ 2.85- 3.08]    78  1.04x  1.10x  42.4/46.0
#   polygons FlatGeobuf   62  2.08 [1.98-2.18]     268     2.09  268   2.03 [ 1.98- 2.15]    78  0.98x  0.97x  42.4/46.0
#   polygons CSV+WKT      55  2.73 [2.65-2.80]     288     2.62  287   4.28 [ 4.26- 4.44]   144  1.57x  1.63x  42.4/46.0
#   points GeoJSON       173  6.08 [5.88-6.24]     230     6.13  229  18.46 [18.09-18.65]   876  3.04x  3.01x  26.5/29.3
#
# Only the CSV and the points met the goal then. A shapefile's first open
# built its index (about 3 s of the 6.15); Mapnik reads the .shp and .dbf
# straight. Mapnik's CSV and GeoJSON datasources hold every feature (its peak
# grows with the file); ours holds the CSV layer whole too, and the GeoJSON
# files' index and views. A picture of ours alone costs 0.13 s (a one-polygon
# file), a Mapnik process's start and import 0.08 s.
#
# After it (the program at d5d89fe), RUNS=1, the same cores and load:
#
#   case                 MiB  first s    MiB  again s  MiB   Mapnik s   MiB  ratio  again
#   polygons GeoJSON      80    1.80     270     2.01  271      2.68    307  1.49x  1.33x
#   polygons shapefile    83    4.81     232     1.90  233      1.88    114  0.39x  0.99x
#   polygons GeoPackage   63    1.65     323     1.52  323      2.42     78  1.47x  1.59x
#   polygons FlatGeobuf   62    1.71     268     1.46  268      1.71     78  1.00x  1.17x
#   polygons CSV+WKT      55    1.64     287     2.03  287      3.75    144  2.29x  1.85x
#   points GeoJSON       173    1.30     229     1.32  229     16.27    876 12.52x 12.33x
#
# The goal is met for the CSV and the points, nearly for the GeoJSON and the
# GeoPackage. What is left is mostly the drawing itself (cairo filling and
# stroking 200,000 small polygons, about two thirds of the samples), and for
# a shapefile's first open the building of its index.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${RUNS:-3}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_drawing_peers

bench_work_dir
render_data
mapnik_render=$root/bench/render/mapnik_render.py

# file_mib FILE: the size of FILE in MiB (a shapefile's .shp, .shx and .dbf
# together).
file_mib() {
  local parts=("$1")
  [ "${1##*.}" = shp ] && parts=("$1" "${1%.*}.shx" "${1%.*}.dbf")
  du -c -m --apparent-size "${parts[@]}" | tail -n 1 | cut -f1
}

# label, file, what it is
cases=(
  "poly_geojson poly.geojson polygons,GeoJSON"
  "poly_shp     poly.shp     polygons,shapefile"
  "poly_gpkg    poly.gpkg    polygons,GeoPackage"
  "poly_fgb     poly.fgb     polygons,FlatGeobuf"
  "poly_csv     poly.csv     polygons,CSV+WKT"
  "points       points.geojson points,GeoJSON"
)

echo "polygons: ${POLYGONS:-200000}, points: ${POINTS:-1000000}, runs per side: $runs (alternating ours, Mapnik)"
echo "$(ogr2ogr --version), Mapnik $(mapnik_version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "program: $cli"
echo
printf '%-20s %4s   %-20s %4s   %7s %4s   %-22s %4s   %6s %6s   %s\n' case MiB "first s [min-max]" MiB \
  "again s" MiB "Mapnik s [min-max]" MiB ratio again "covered % ours/Mapnik"

for c in "${cases[@]}"; do
  read -r label name what <<<"$c"
  [[ " ${CASES:-$label} " == *" $label "* ]] || continue
  file=$data/$name
  cat "${file%.*}".* > /dev/null
  # Our default style for the file: what the Mapnik side draws with. The
  # open fills the cache folder of the "again" runs.
  warm=$(fresh_cache "cache-$label")
  XDG_CACHE_HOME=$warm "$cli" run --data "$file" --save "$work/style-$label.ovra" > /dev/null 2>&1 ||
    { echo "run --data $file --save failed" >&2; exit 1; }
  /usr/bin/python3 "$mapnik_render" "$work/style-$label.ovra" "$work/mapnik-$label.ovra" slim
  expected=$(ogr_feature_count "$file")
  counted=$(/usr/bin/python3 "$mapnik_render" "$work/mapnik-$label.ovra" - count | awk '{ print $2 }')
  if [ "$counted" != "$expected" ]; then
    echo "Mapnik reads $counted features from $name, ogrinfo counts $expected" >&2
    exit 1
  fi
  rm -f "$work/ours_$label.samples" "$work/again_$label.samples" "$work/mapnik_$label.samples"
  for ((r = 0; r < runs; ++r)); do
    checked_run "ours_$label" '"bytes"' env XDG_CACHE_HOME="$(fresh_cache cold)" \
      "$cli" render "$file" "$work/ours-$label.png"
    checked_run "again_$label" '"bytes"' env XDG_CACHE_HOME="$warm" "$cli" render "$file" "$work/again-$label.png"
    checked_run "mapnik_$label" saved /usr/bin/python3 "$mapnik_render" "$work/mapnik-$label.ovra" \
      "$work/mapnik-$label.png" fit
  done
  read -r ow owmin owmax < <(median_stats "$work/ours_$label.samples" 1)
  read -r om _ _ < <(median_stats "$work/ours_$label.samples" 2)
  read -r aw _ _ < <(median_stats "$work/again_$label.samples" 1)
  read -r am _ _ < <(median_stats "$work/again_$label.samples" 2)
  read -r pw pwmin pwmax < <(median_stats "$work/mapnik_$label.samples" 1)
  read -r pm _ _ < <(median_stats "$work/mapnik_$label.samples" 2)
  size=$(file_mib "$file")
  ours_cover=$(picture_coverage "$work/mapnik-$label.ovra" "$work/ours-$label.png")
  mapnik_cover=$(picture_coverage "$work/mapnik-$label.ovra" "$work/mapnik-$label.png")
  awk -v what="${what/,/ }" -v size="$size" -v ow="$ow" -v owmin="$owmin" -v owmax="$owmax" -v om="$om" \
      -v aw="$aw" -v am="$am" -v pw="$pw" -v pwmin="$pwmin" -v pwmax="$pwmax" -v pm="$pm" \
      -v oc="$ours_cover" -v pc="$mapnik_cover" 'BEGIN {
    printf "%-20s %4d   %5.2f [%5.2f-%5.2f]   %4.0f   %7.2f %4.0f   %6.2f [%5.2f-%5.2f]   %4.0f   %5.2fx %5.2fx   %4.1f/%4.1f\n",
      what, size, ow, owmin, owmax, om / 1024, aw, am / 1024, pw, pwmin, pwmax, pm / 1024, pw / ow, pw / aw, oc, pc;
  }'
done
