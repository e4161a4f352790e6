#!/usr/bin/env bash
# The vector basemap: styled tile pictures per second, and 1600×900 renders
# over a vector basemap, cold (a whole `render` process fetching the style
# and tiles from a web server) and warm (in process, the second and later
# frames with the tile picture cache warm; the goal is under 100 ms on 8
# cores). The data: 40,000 squares, 400 wavy roads and 10,000 points over
# 0.2° × 0.2°, cut into vector tiles of zooms 12 to 14 by GDAL (ogr2ogr -f MVT), drawn
# with a style of a background, a fill with outlines, round-joined lines and
# stroked circles.
# No packaged program draws MapLibre styles on this machine (no peer to run
# beside ours), so the script prints our figures only.
#
#   bench/render/tiles/basemap.sh [BUILD_DIR] [RUNS]
#
# Measured 2026-12-18 on the shared 8-core VM (a build starting beside it),
# 173 tiles of 1.6 MB, RUNS=3:
#   styled tile pictures    337-367 per second (512 px, 100 tiles per round)
#   in process              first frame settled 547 ms; warm frames 4.9-10.2 ms
#   cold render process     1303-2167 ms (style, 30 tiles fetched, painted, PNG)
# Warm frames composite cached pictures without resampling (the view zoom
# keeps its pictures) and run the symbols pass, well under the 100 ms goal.
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default
# build-bench at the top of the work tree). The cold render fetches from a web
# server on a public-looking address inside a network namespace
# (tests/tools/netns_public.sh), as a real tile host would be reached; where
# no namespace can be made it is skipped.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-3}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_basemap_tool)
cli=$(bench_cli "$build")
need_program ogr2ogr gdal-bin
need_program python3 python3
bench_work_dir

"$tool" generate "$work"
if [ ! -d "$work/tiles/12" ]; then
  rm -rf "$work/tiles"
  ogr2ogr -f MVT "$work/tiles" "$work/dense.geojson" -dsco MINZOOM=12 -dsco MAXZOOM=14 >/dev/null
fi
echo "tiles: $(find "$work/tiles" -name '*.pbf' | wc -l) of zooms 12 to 14, $(du -sk "$work/tiles" | cut -f1) KiB; $(nproc) cores"

echo "styled tile pictures per second (512 px, all cores), $runs rounds:"
"$tool" pictures "$work" "$runs"

echo "frames in process (1600x900): settled first frame, then warm frames (ms):"
"$tool" frames "$work" "$((runs * 3))"

# Cold: the whole program against a web server on the namespace's public
# address; the style names the server instead of the in-process host.
cat > "$work/cold.sh" <<'COLD'
set -eu
work=$1; cli=$2; runs=$3
[ -n "${ORVELLA_TEST_PUBLIC_ADDRESS:-}" ] || { echo "cold render: skipped (no public address)"; exit 0; }
base="http://$ORVELLA_TEST_PUBLIC_ADDRESS:8765"
mkdir -p "$work/site"
ln -sfn "$work/tiles" "$work/site/tiles"
sed "s#http://basemap-bench.test/#$base/#" "$work/style.json" > "$work/site/style.json"
printf '{"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[0.05,0.05],[0.15,0.15]]}}]}' > "$work/data.geojson"
python3 -m http.server 8765 --bind "$ORVELLA_TEST_PUBLIC_ADDRESS" --directory "$work/site" >/dev/null 2>&1 &
server=$!
trap 'kill $server' EXIT
sleep 1
printf "cold render processes (ms):"
for i in $(seq "$runs"); do
  t0=$(date +%s%N)
  "$cli" render "$work/data.geojson" "$work/cold.png" --width 1600 --height 900 --tiles "$base/style.json" >/dev/null
  printf " %d" $(( ($(date +%s%N) - t0) / 1000000 ))
done
echo
COLD
"$root/tests/tools/netns_public.sh" bash "$work/cold.sh" "$work" "$cli" "$runs" 2>/dev/null ||
  echo "cold render: failed"
