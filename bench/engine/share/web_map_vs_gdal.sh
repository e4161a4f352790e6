#!/usr/bin/env bash
# Shares a generated layer of polygons as one self-contained web map page with
# the program itself, and writes the same features as GeoJSON with GDAL's
# ogr2ogr (the bulk of the page is that GeoJSON); prints wall time and peak
# memory of each as whole processes, the two files' sizes, and how long
# headless Chromium takes to load the page and draw it.
#
#   bench/engine/share/web_map_vs_gdal.sh [BUILD_DIR] [FEATURES] [RUNS]
#
# BUILD_DIR is any Release build holding timbrelpro-gis-cli (default build at
# the top of the work tree); FEATURES (default 200,000, the most a page holds)
# and RUNS (default 3) may also be given as environment variables. The input
# layers are generated into a temporary folder and removed afterwards: the
# squares of bench/common.sh's make_polygons (5 vertices, 5 attributes each),
# where the symbol every feature of a page carries weighs most beside its
# geometry, and rounder polygons of 21 vertices with 3 attributes.
#
# Like with like:
# - Ours is the whole program: timbrelpro-gis-cli run --data IN --cmd
#   'share.webMap={"path":OUT}', which starts a session, adds the file as a
#   layer, reads it whole, writes every feature with its symbol into the page
#   and the page to disk (the log's "Shared ... to OUT" line is checked).
# - GDAL's peer is ogr2ogr -f GeoJSON OUT IN: it reads the same file and
#   writes the same features as GeoJSON (coordinates at GDAL's default 15
#   significant digits; the input holds 6 decimals, so both sides write the
#   same digits).
# - Chromium: chromium --headless --screenshot of the page (load, script,
#   first drawing, picture), beside the same for an empty page; both as whole
#   processes, so the difference is the page's own cost.
# - Runs alternate (ours, GDAL, ...); medians are printed with min and max.
#
# Measured 2026-12-21, GDAL 3.6.2, Chromium 156, FEATURES=200000, RUNS=3,
# pinned to two cores (taskset -c 2,3). Wall seconds, median [min-max]; peak
# RSS in MiB; ratio = GDAL's median over ours.
#
#                     ours                    ogr2ogr -f GeoJSON        ratio   page / GeoJSON
#   squares, 51 MiB   1.28 [0.97-1.38]  249    9.15 [9.06-9.80]    49    7.1x   62.9 / 50.5 MiB = 1.25x
#   rounds, 106 MiB   1.96 [1.77-2.26]  398   23.75 [22.02-23.80]  49   12.1x  120.6 / 119.6 MiB = 1.01x
#   Chromium, the rounds page: 13.76 s [13.64-16.00] to load and draw, an empty page 0.83 s
#
# Every feature of a page carries its symbol (about 110 bytes): beside the
# five-vertex squares that is a quarter more than their GeoJSON, beside
# polygons of 21 vertices a hundredth. Ours holds the whole layer and the
# page in memory; ogr2ogr streams feature by feature.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
n=${2:-${FEATURES:-200000}}
runs=${3:-${RUNS:-3}}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program ogr2ogr gdal-bin
need_program chromium chromium
need_program /usr/bin/time time
bench_work_dir

# make_rounds FEATURES FILE: polygons of 20 sides (21 vertices), 3 attributes.
make_rounds() {
  awk -v n="$1" 'BEGIN {
    printf "{\"type\":\"FeatureCollection\",\"features\":[";
    pi = atan2(0, -1);
    for (i = 0; i < n; i++) {
      cx = (i % 1000) * 0.01 + 0.005; cy = int(i / 1000) * 0.01 + 0.005;
      if (i) printf ",\n";
      printf "{\"type\":\"Feature\",\"properties\":{\"id\":%d,\"name\":\"round %d\",\"value\":%.3f},", i, i, (i % 977) / 7.0;
      printf "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[";
      for (k = 0; k <= 20; k++) {
        a = 2 * pi * (k % 20) / 20;
        printf "%s[%.6f,%.6f]", (k ? "," : ""), cx + 0.004 * cos(a), cy + 0.004 * sin(a);
      }
      printf "]]}}";
    }
    printf "]}\n";
  }' > "$2"
}

echo "features: $n, runs per side: $runs, $(ogr2ogr --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# one_layer LABEL IN: both sides on one input.
one_layer() {
  local label=$1 in=$2
  page="$work/$label.html"
  local peer="$work/$label.peer.geojson"
  for ((r = 0; r < runs; ++r)); do
    rm -f "$page"
    logged_run "ours_$label" "Shared .* to $page" "$cli" run --data "$in" \
      --cmd "share.webMap={\"path\":\"$page\"}"
    rm -f "$peer"
    timed_run "gdal_$label" ogr2ogr -f GeoJSON "$peer" "$in"
  done
  same_count features "$n" "$(ogr_feature_count "$peer")"
  echo "== share.webMap of $n $label ($(du -h --apparent-size "$in" | cut -f1) of GeoJSON in) =="
  report_pair "ours_$label" "gdal_$label" "ogr2ogr -f GeoJSON"
  local page_bytes peer_bytes
  page_bytes=$(stat -c %s "$page")
  peer_bytes=$(stat -c %s "$peer")
  awk -v p="$page_bytes" -v g="$peer_bytes" 'BEGIN {
    printf "  page %.1f MiB, GeoJSON %.1f MiB: the page is %.2fx the GeoJSON (goal: at most 1.2x)\n",
      p / 1048576, g / 1048576, p / g }'
}

squares="$work/squares.geojson"
rounds="$work/rounds.geojson"
[ -f "$squares" ] || make_polygons geojson "$n" "$squares"
[ -f "$rounds" ] || make_rounds "$n" "$rounds"
one_layer squares "$squares"
one_layer rounds "$rounds"

empty="$work/empty.html"
printf '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body></body></html>\n' > "$empty"
profile="$work/chromium-profile"
shot="$work/shot.png"
for ((r = 0; r < runs; ++r)); do
  rm -f "$shot"
  timed_run chromium_page chromium --headless --no-sandbox --disable-gpu --user-data-dir="$profile" \
    --window-size=1200,800 --screenshot="$shot" "file://$page"
  [ -s "$shot" ] || { echo "chromium wrote no picture of the page" >&2; exit 1; }
  timed_run chromium_empty chromium --headless --no-sandbox --disable-gpu --user-data-dir="$profile" \
    --window-size=1200,800 --screenshot="$shot" "file://$empty"
done
echo "== Chromium, load and first drawing of the page of $n rounds (headless screenshot, whole process) =="
read -r cp cpmin cpmax < <(median_stats "$work/chromium_page.samples" 1)
read -r ce _ _ < <(median_stats "$work/chromium_empty.samples" 1)
awk -v cp="$cp" -v cpmin="$cpmin" -v cpmax="$cpmax" -v ce="$ce" 'BEGIN {
  printf "  page %.3f s [%.3f-%.3f], empty page %.3f s: the page costs %.3f s\n", cp, cpmin, cpmax, ce, cp - ce }'
