#!/usr/bin/env bash
# Draws a box view of a large file as a whole process, `timbrelpro-gis-cli
# render PROJECT.ovra out.png` with the project's map zoomed to a 20-degree
# window, beside GDAL reading the features of the same box (ogr2ogr -f Memory
# -spat) and Mapnik drawing the same view, for the polygons as shapefile,
# GeoPackage and FlatGeobuf; prints median wall time and peak memory of each,
# and the bytes each of ours and ogr2ogr reads from the data file.
# Goal: at least 1x ogr2ogr -spat (ours also draws), i.e. a view reads only
# what the view needs.
#
#   bench/render/box_view_vs_gdal.sh [BUILD_DIR]
#
# BUILD_DIR is any Release build holding timbrelpro-gis-cli (default build at
# the top of the work tree). RUNS (default 3) runs per side, alternating. The
# layers are bench/render/make_render_data.py's (POLYGONS, default 200,000
# polygons; the points are written too, unused here), in WORK (default a
# temporary folder, removed afterwards; give WORK to keep them). The window
# is WIDTH_DEG degrees of longitude (default 20) across 1600 pixels, centred
# on (LON, LAT) (default 10E, 10N); the picture is 1600x900. Pin the script
# to quiet cores to time it, e.g.
#   taskset -c 0-3 bench/render/box_view_vs_gdal.sh build
#
# Like with like:
# - Ours: the project `run --data FILE --save` writes (untimed), its camera
#   moved to the window by bench/render/box_project.py, drawn by
#   timbrelpro-gis-cli render PROJECT OUT.png (1600x900, Paper basemap,
#   graticule, scale bar). Ours keeps indexes of files it opens in its
#   per-user cache folder (a shapefile's, for one): "first" runs each start
#   with an empty one (XDG_CACHE_HOME), the file's first open; "again" runs
#   share one that an untimed open of the file filled.
# - ogr2ogr -f Memory -spat W S E N /vsimem/x FILE: reads the features meeting
#   the picture's longitude/latitude box into memory and writes nothing (no
#   drawing). The shapefile has no .qix index (ogr2ogr wrote none), so GDAL
#   reads every shape's record to test it; GeoPackage has its R*-tree and
#   FlatGeobuf its packed R-tree.
# - Mapnik: bench/render/mapnik_render.py PROJECT OUT.png camera, the same
#   view in the same style (datasource shape, ogr for GeoPackage and
#   FlatGeobuf), saved as a 32-bit PNG.
# - Bytes read: one more run of each of ours (first and again) and of
#   ogr2ogr under strace (-f, each thread to its own file) counting what
#   read, pread64, readv and preadv return on the data's files (poly.*),
#   beside the files' size; bytes our program maps from them (mmap) are
#   shown apart, since a mapping reads only the pages touched. "other" is every other byte ours (first) and ogr2ogr
#   read (libraries, fonts, ours' cache).
# - "covered": the share of each side's last picture nearer in colour to the
#   layer's fill or outline than to the backdrop, land or white
#   (mapnik_render.py coverage): the same view should cover the same share.
# - All read the files from the page cache (read once first).
#
# Measured 2026-12-19 with the program as it was before this round of speed
# work, GDAL 3.6.2, Mapnik 3.1.0, RUNS=3, pinned to four cores (taskset -c
# 0-3) while builds ran on other cores. Wall seconds median [min-max], peak
# RSS in MiB; "ratio" = the peer's median over ours' first, "again" = over
# ours' again:
#
#   format      in box  first s [min-max]  MiB  again s  MiB  ogr2ogr -spat s    MiB  ratio  again  Mapnik s           MiB  ratio
#   shapefile      793  3.69 [3.66-3.70]    58     0.78   57  0.16 [0.15-0.16]    51  0.04x  0.21x  0.28 [0.28-0.31]   114  0.08x
#   GeoPackage     795  0.21 [0.20-0.22]    56     0.20   56  0.09 [0.08-0.09]    54  0.43x  0.45x  0.27 [0.25-0.29]    78  1.29x
#   FlatGeobuf     793  0.16 [0.15-0.21]    42     0.17   42  0.08 [0.08-0.09]    50  0.50x  0.47x  0.25 [0.23-0.26]    75  1.56x
#
#   bytes read (MiB)  file  first read  mmap  again read  mmap  other  ogr2ogr read  other  covered % ours/Mapnik
#   shapefile           83       283.8   0.0       239.5   0.0    9.9          83.0    1.3  45.4/45.5
#   GeoPackage          63        63.3   0.0        63.3   0.0    1.5           3.5    0.5  45.4/45.5
#   FlatGeobuf          62         3.6   0.0         3.6   0.0    1.5           0.4    0.5  45.4/45.5
#
# ("in box" is ogrinfo's count of the features meeting the box.) None met the
# goal then. The shapefile's view read its .shp and .dbf more than three
# times over on the first open (building the index in the cache folder) and
# about three times again with the index made; the GeoPackage's read the
# whole file; only the FlatGeobuf view read little more than the view needs.
# Both sides draw the same share of the picture.
#
# After it (the program at d5d89fe), RUNS=1, the same cores:
#
#   format      in box  first s  MiB  again s  MiB  ogr2ogr -spat s  MiB  ratio  again  Mapnik s  MiB  ratio
#   shapefile      793     2.98   46     0.08   44             0.17   51  0.06x  2.12x      0.27  114  0.09x
#   GeoPackage     795     0.09   46     0.08   46             0.08   54  0.89x  1.00x      0.23   78  2.56x
#   FlatGeobuf     793     0.09   41     0.08   41             0.06   50  0.67x  0.75x      0.15   75  1.67x
#
#   bytes read (MiB)  file  first read  mmap  again read  mmap  other  ogr2ogr read  other
#   shapefile           83        44.7   0.0         0.5   0.0    3.9          83.0    1.3
#   GeoPackage          63         4.2   0.0         4.2   0.0    1.5           3.5    0.5
#   FlatGeobuf          62         0.4   0.0         0.4   0.0    1.5           0.4    0.5
#
# With its index made, the shapefile view reads 1.5 times the matches' share
# of the .shp and .dbf; the GeoPackage's rows lie one to a page in random
# order, so its 4.2 MiB are the matches' pages and the R-tree's nodes. The
# first open of a shapefile still builds its index (about 3 s of SQLite
# R*Tree inserts for 200,000 records).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${RUNS:-3}
lon=${LON:-10}
lat=${LAT:-10}
width_deg=${WIDTH_DEG:-20}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_drawing_peers
need_program strace strace

bench_work_dir
render_data
mapnik_render=$root/bench/render/mapnik_render.py

# file_mib FILE...: the size of the files together in MiB.
file_mib() { du -c -m --apparent-size "$@" | tail -n 1 | cut -f1; }

# traced_bytes PREFIX COMMAND...: runs COMMAND under strace and prints "data
# mapped other": bytes read from files whose path starts with PREFIX, bytes
# mapped from them, and bytes read from anything else.
traced_bytes() {
  local prefix=$1; shift
  rm -rf "$work/trace"
  mkdir "$work/trace"
  if ! strace -f -ff -qq -y -e trace=read,pread64,readv,preadv,mmap -o "$work/trace/t" "$@" \
    > "$work/out.txt" 2> "$work/err.txt"; then
    echo "traced run failed: $*" >&2
    cat "$work/out.txt" "$work/err.txt" >&2
    exit 1
  fi
  cat "$work"/trace/t.* | awk -v prefix="$prefix" '
    function path_of(s,   a, b) {
      a = index(s, "<"); b = index(s, ">");
      return (a && b > a) ? substr(s, a + 1, b - a - 1) : "";
    }
    $NF ~ /^[0-9]+$/ && $(NF - 1) == "=" {
      if ($0 ~ /^(read|pread64|readv|preadv)\(/) {
        p = path_of($0);
        if (index(p, prefix) == 1) data += $NF; else other += $NF;
      }
    }
    /^mmap\(/ {
      n = split($0, args, ", ");
      if (n >= 5 && index(path_of(args[5]), prefix) == 1) mapped += args[2];
    }
    END { printf "%d %d %d\n", data, mapped, other }'
}

cases=(
  "shp  poly.shp  shapefile"
  "gpkg poly.gpkg GeoPackage"
  "fgb  poly.fgb  FlatGeobuf"
)

echo "polygons: ${POLYGONS:-200000}, window: $width_deg degrees across 1600 px at ($lon, $lat), runs per side: $runs"
echo "$(ogr2ogr --version), Mapnik $(mapnik_version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "program: $cli"

# stats SIDE LABEL COLUMN: "median min max" of one column of a side's samples.
stats() { median_stats "$work/$1_$2.samples" "$3"; }

echo
echo "ratios: the peer's median over ours (first, and again)"
printf '%-11s %6s   %-18s %4s   %7s %4s   %-18s %4s %6s %6s   %-18s %4s %6s\n' format "in box" "first s [min-max]" MiB \
  "again s" MiB "ogr2ogr -spat s" MiB ratio again "Mapnik s" MiB ratio
rows=()
for c in "${cases[@]}"; do
  read -r label name what <<<"$c"
  file=$data/$name
  parts=("$file")
  [ "$label" = shp ] && parts=("$file" "${file%.*}.shx" "${file%.*}.dbf")
  cat "${parts[@]}" > /dev/null
  # The open fills the cache folder of the "again" runs.
  warm=$(fresh_cache "cache-$label")
  XDG_CACHE_HOME=$warm "$cli" run --data "$file" --save "$work/style-$label.ovra" > /dev/null 2>&1 ||
    { echo "run --data $file --save failed" >&2; exit 1; }
  read -r west south east north < <(/usr/bin/python3 "$root/bench/render/box_project.py" \
    "$work/style-$label.ovra" "$work/box-$label.ovra" "$lon" "$lat" "$width_deg")
  in_box=$(ogrinfo -ro -so -al -spat "$west" "$south" "$east" "$north" "$file" |
    awk -F': ' '/^Feature Count/ { print $2 }')
  for side in ours again ogr mapnik; do rm -f "$work/${side}_$label.samples"; done
  for ((r = 0; r < runs; ++r)); do
    checked_run "ours_$label" '"bytes"' env XDG_CACHE_HOME="$(fresh_cache cold)" \
      "$cli" render "$work/box-$label.ovra" "$work/ours-$label.png"
    checked_run "again_$label" '"bytes"' env XDG_CACHE_HOME="$warm" \
      "$cli" render "$work/box-$label.ovra" "$work/again-$label.png"
    timed_run "ogr_$label" ogr2ogr -f Memory -spat "$west" "$south" "$east" "$north" /vsimem/x "$file"
    checked_run "mapnik_$label" saved /usr/bin/python3 "$mapnik_render" "$work/box-$label.ovra" \
      "$work/mapnik-$label.png" camera
  done
  # strace names a file by its real path.
  prefix=$(realpath "$data")/${name%.*}.
  read -r ours_data ours_mapped ours_other < <(traced_bytes "$prefix" \
    env XDG_CACHE_HOME="$(fresh_cache cold)" "$cli" render "$work/box-$label.ovra" "$work/traced-$label.png")
  read -r again_data again_mapped _ < <(traced_bytes "$prefix" \
    env XDG_CACHE_HOME="$warm" "$cli" render "$work/box-$label.ovra" "$work/traced-$label.png")
  read -r ogr_data _ ogr_other < <(traced_bytes "$prefix" \
    ogr2ogr -f Memory -spat "$west" "$south" "$east" "$north" /vsimem/x "$file")
  ours_cover=$(picture_coverage "$work/box-$label.ovra" "$work/ours-$label.png")
  mapnik_cover=$(picture_coverage "$work/box-$label.ovra" "$work/mapnik-$label.png")
  row="$what $(file_mib "${parts[@]}") $ours_data $ours_mapped $again_data $again_mapped $ours_other"
  rows+=("$row $ogr_data $ogr_other $ours_cover $mapnik_cover")

  read -r ow owmin owmax < <(stats ours "$label" 1)
  read -r om _ _ < <(stats ours "$label" 2)
  read -r aw _ _ < <(stats again "$label" 1)
  read -r am _ _ < <(stats again "$label" 2)
  read -r gw gwmin gwmax < <(stats ogr "$label" 1)
  read -r gm _ _ < <(stats ogr "$label" 2)
  read -r pw pwmin pwmax < <(stats mapnik "$label" 1)
  read -r pm _ _ < <(stats mapnik "$label" 2)
  awk -v what="$what" -v n="$in_box" -v ow="$ow" -v owmin="$owmin" -v owmax="$owmax" -v om="$om" \
      -v aw="$aw" -v am="$am" -v gw="$gw" -v gwmin="$gwmin" -v gwmax="$gwmax" -v gm="$gm" \
      -v pw="$pw" -v pwmin="$pwmin" -v pwmax="$pwmax" -v pm="$pm" 'BEGIN {
    printf "%-11s %6d   %4.2f [%4.2f-%4.2f]   %4.0f   %7.2f %4.0f   %4.2f [%4.2f-%4.2f]   %4.0f %5.2fx %5.2fx   %4.2f [%4.2f-%4.2f]   %4.0f %5.2fx\n",
      what, n, ow, owmin, owmax, om / 1024, aw, am / 1024, gw, gwmin, gwmax, gm / 1024, gw / ow, gw / aw,
      pw, pwmin, pwmax, pm / 1024, pw / ow;
  }'
done

echo "box: $west $south $east $north (longitude/latitude)"
echo
echo "bytes read from the data's files (MiB), one traced run each, and the share of the picture the layer covers:"
printf '%-11s %5s   %10s %6s   %10s %6s   %6s   %12s %6s   %s\n' format "file" "first read" mmap "again read" mmap \
  other "ogr2ogr read" other "covered % ours/Mapnik"
for row in "${rows[@]}"; do
  awk -v row="$row" 'BEGIN {
    split(row, f, " "); m = 1048576;
    printf "%-11s %5d   %10.1f %6.1f   %10.1f %6.1f   %6.1f   %12.1f %6.1f   %4.1f/%4.1f\n", f[1], f[2],
      f[3] / m, f[4] / m, f[5] / m, f[6] / m, f[7] / m, f[8] / m, f[9] / m, f[10], f[11];
  }'
done
