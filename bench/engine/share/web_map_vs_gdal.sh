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
# is the polygon layer of bench/common.sh's make_polygons, generated into a
# temporary folder and removed afterwards.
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

in_geojson="$work/polygons.geojson"
[ -f "$in_geojson" ] || make_polygons geojson "$n" "$in_geojson"

echo "features: $n, runs per side: $runs, $(ogr2ogr --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"

page="$work/page.html"
peer="$work/peer.geojson"
for ((r = 0; r < runs; ++r)); do
  rm -f "$page"
  logged_run ours "Shared .* to $page" "$cli" run --data "$in_geojson" \
    --cmd "share.webMap={\"path\":\"$page\"}"
  rm -f "$peer"
  timed_run gdal ogr2ogr -f GeoJSON "$peer" "$in_geojson"
done
same_count features "$n" "$(ogr_feature_count "$peer")"
echo "== share.webMap of $n polygons ($(du -h --apparent-size "$in_geojson" | cut -f1) of GeoJSON in) =="
report_pair ours gdal "ogr2ogr -f GeoJSON"
page_bytes=$(stat -c %s "$page")
peer_bytes=$(stat -c %s "$peer")
awk -v p="$page_bytes" -v g="$peer_bytes" 'BEGIN {
  printf "  page %.1f MiB, GeoJSON %.1f MiB: the page is %.2fx the GeoJSON (goal: at most 1.2x)\n",
    p / 1048576, g / 1048576, p / g }'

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
echo "== Chromium, load and first drawing (headless screenshot, whole process) =="
read -r cp cpmin cpmax < <(median_stats "$work/chromium_page.samples" 1)
read -r ce _ _ < <(median_stats "$work/chromium_empty.samples" 1)
awk -v cp="$cp" -v cpmin="$cpmin" -v cpmax="$cpmax" -v ce="$ce" 'BEGIN {
  printf "  page %.3f s [%.3f-%.3f], empty page %.3f s: the page costs %.3f s\n", cp, cpmin, cpmax, ce, cp - ce }'
