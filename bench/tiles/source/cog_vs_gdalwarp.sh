#!/usr/bin/env bash
# One 256 x 256 Web Mercator map tile of a cloud-optimised GeoTIFF on a web
# server, drawn
# - by the COG reader (`cog::fetch_tile` in bench_cog_tile_tool, a fresh
#   process per run: header, default colours and file tiles by byte ranges);
# - by `gdalwarp /vsicurl/URL -t_srs EPSG:3857 -te BOX -ts 256 256 -r near`,
#   with GDAL_DISABLE_READDIR_ON_OPEN=EMPTY_DIR so that it lists no folder.
# The file: 4096 x 4096 UInt8 RGB in UTM zone 33N (10 m pixels), tiles of
# 512, DEFLATE, overviews; the map tile is the zoom-14 tile under its centre
# (full resolution on both sides). Requests are counted from nginx's access
# log; the two pictures are compared (pixels within 2 levels).
#
#   bench/tiles/source/cog_vs_gdalwarp.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default
# build-bench at the top of the work tree); RUNS (default 5). WORK keeps the
# generated file.
#
# Measured 2026-12-18 on the shared 8-core VM (other builds running), GDAL
# 3.6.2, nginx 1.22.1, a 664 KB file, RUNS=5, median [min-max]:
#   cog reader  wall 160 ms [159-290] (process start included), the tile
#               itself 99 ms [90-177] cold and 10 ms drawn again from the
#               open file; 5 requests: the 64 KiB header read and one per
#               512 x 512 file tile (4 tiles, 3.1 Mi samples decoded)
#   gdalwarp    wall 196 ms [173-237]; 4 requests: HEAD, a 16 KiB header
#               read, and two reads that each join two adjacent file tiles
#   pictures    65,536 of 65,536 pixels within 2 levels
# Most of the cold tile is the decoding of four whole 512 x 512 x 3 tiles
# into floats (page faults, memset and memmove lead the profile).
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-5}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_cog_tile_tool)
need_program nginx nginx-light
need_program gdal_translate gdal-bin
need_program gdalwarp gdal-bin
need_program gdaltransform gdal-bin
need_program python3 python3
need_program curl curl
bench_work_dir
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY

www=$work/www
mkdir -p "$www"
if [ ! -f "$www/utm.tif" ]; then
  python3 - "$work/utm.bin" <<'PY'
import sys
side = 4096
tri = lambda v: v % 512 if v % 512 < 256 else 511 - v % 512
row = bytes(tri(x) for x in range(side))
half = bytes(tri(k // 2) for k in range(2 * side))
with open(sys.argv[1], 'wb') as out:
    out.write(row * side)
    for y in range(side):
        out.write(bytes([tri(y)]) * side)
    for y in range(side):
        out.write(half[y:y + side])
PY
  printf 'ENVI\nsamples = 4096\nlines = 4096\nbands = 3\nheader offset = 0\nfile type = ENVI Standard\ndata type = 1\ninterleave = bsq\nbyte order = 0\n' > "$work/utm.hdr"
  gdal_translate -q -of COG -co BLOCKSIZE=512 -co COMPRESS=DEFLATE -co PREDICTOR=YES -co OVERVIEWS=AUTO \
    -a_srs EPSG:32633 -a_ullr 500000 5000000 540960 4959040 "$work/utm.bin" "$www/utm.tif"
fi

# The zoom-14 tile under the image's centre, and its Web Mercator box.
read -r lon lat _ < <(echo "520480 4979520" | gdaltransform -s_srs EPSG:32633 -t_srs EPSG:4326)
read -r z x y west south east north < <(python3 - "$lon" "$lat" <<'PY'
import math, sys
lon, lat, z = float(sys.argv[1]), float(sys.argv[2]), 14
n = 2 ** z
x = int((lon + 180) / 360 * n)
r = math.radians(lat)
y = int((1 - math.log(math.tan(r) + 1 / math.cos(r)) / math.pi) / 2 * n)
s = 40075016.685578488 / n
w = -20037508.342789244 + x * s
t = 20037508.342789244 - y * s
print(z, x, y, "%.6f %.6f %.6f %.6f" % (w, t - s, w + s, t))
PY
)

chmod a+rx "$work" "$www"
chmod a+r "$www/utm.tif"
start_nginx "$www" '$request_method $status $http_range'

url="http://127.0.0.1:$port/utm.tif"
echo "file: $(du -h "$www/utm.tif" | cut -f1), tile $z/$x/$y, runs: $runs, $(gdalinfo --version)"
requests() { wc -l < "$work/nginx/access.log"; }
now() { date +%s.%N; }
elapsed() { echo "$1 $2" | awk '{printf "%.1f", ($2 - $1) * 1000}'; }

for run in $(seq "$runs"); do
  : > "$work/nginx/access.log"
  start=$(now)
  line=$("$tool" "$url" "$z" "$x" "$y" "$work/ours.rgba")
  end=$(now)
  sleep 0.2  # the log line of the last request
  echo "run $run: cog reader: wall $(elapsed "$start" "$end") ms, $line, $(requests) requests"
  : > "$work/nginx/access.log"
  rm -f "$work/warped.tif"
  start=$(now)
  GDAL_DISABLE_READDIR_ON_OPEN=EMPTY_DIR gdalwarp -q -t_srs EPSG:3857 -te "$west" "$south" "$east" "$north" \
    -ts 256 256 -r near "/vsicurl/$url" "$work/warped.tif"
  end=$(now)
  sleep 0.2
  echo "run $run: gdalwarp:   wall $(elapsed "$start" "$end") ms, $(requests) requests"
done
echo "last gdalwarp requests:"
sed 's/^/  /' "$work/nginx/access.log"

rm -f "$work/warped.bin"
gdal_translate -q -of ENVI -co INTERLEAVE=BSQ "$work/warped.tif" "$work/warped.bin"
python3 - "$work/ours.rgba" "$work/warped.bin" <<'PY'
import sys
ours = open(sys.argv[1], 'rb').read()[20:]
theirs = open(sys.argv[2], 'rb').read()
n = 256 * 256
close = sum(1 for i in range(n)
            if ours[i * 4 + 3] == 255 and all(abs(ours[i * 4 + k] - theirs[k * n + i]) <= 2 for k in range(3)))
print(f"pictures: {close} of {n} pixels within 2 levels")
PY
