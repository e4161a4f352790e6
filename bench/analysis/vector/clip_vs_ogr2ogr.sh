#!/usr/bin/env bash
# Clip of many small polygons by a layer of a few hundred polygons as whole
# processes: the program's gp.run of clip, its output exported to GeoJSON,
# beside GDAL's ogr2ogr -clipsrc over the same shapes in EPSG:3857, first
# both on one core, then ours on every core (ogr2ogr has one thread). Wall
# time and peak memory from outside (/usr/bin/time).
#
#   bench/analysis/vector/clip_vs_ogr2ogr.sh [BUILD_DIR] [POLYGONS] [RUNS]
#
# BUILD_DIR holds a Release build of the program (default build at the top of
# the work tree); POLYGONS (default 500,000 squares on a 1000-wide grid) and
# RUNS per side (default 3) may also be given as environment variables, and
# CORE (default 3), the core of the one-core runs. The clip layer is 250
# 32-gons in a 25 x 10 grid, about a quarter of the squares' span. WORK keeps
# the generated layers between runs.
#
# Like with like:
# - Ours: run --data squares.geojson --data clip.geojson --cmd gp.run={clip}
#   --cmd share.exportLayer: reads both GeoJSON files in longitude/latitude,
#   merges the clip layer, clips in Web Mercator and writes the kept features
#   as GeoJSON.
# - GDAL: ogr2ogr -clipsrc clip3857.geojson out.geojson squares3857.geojson:
#   the same shapes already in EPSG:3857 (made by ogr2ogr -t_srs EPSG:3857
#   beforehand), clipped by the clip layer's polygons and written as GeoJSON.
# - One core: both pinned with taskset (which the program's thread count
#   follows). Runs alternate (ours, GDAL, ...); medians with min and max.
#   Both sides must keep the same number of features.
#
# Measured 2026-12-20, GDAL 3.6.2, GEOS 3.11.1, AMD EPYC (Zen 4, 15 cores),
# POLYGONS=500000 (110 MB of GeoJSON), RUNS=1, on a shared machine (load
# average 8 to 15 from other builds), CORE=13. Both kept 100,075 features
# (26 MB of GeoJSON written by ours). Wall seconds; peak RSS; ratio = GDAL's
# over ours:
#
#                     ours              ogr2ogr (one core)   ratio
#   one core          2.75 s, 259 MiB   581.85 s, 51 MiB     212x
#   every core        2.03 s, 261 MiB                        287x
#
# Again with the finished tools (outlines checked for self-crossing before the
# shortcuts, the one met polygon overlaid as prepared), CORE=3, load average 5:
#   one core          2.01 s, 258 MiB   471.36 s, 51 MiB     235x
#   every core        1.37 s, 261 MiB                        344x
#
# (An earlier run on core 3, shared with another process, gave ours 9.34 s
# wall for 2.61 s of processor time and ogr2ogr 659.88 s.) Most of ours is
# reading the GeoJSON: the same run with a clip layer far from every square
# takes 1.73 s and 234 MiB on one core, so the clip itself costs about 0.8 s
# on one core and 0.3 s on every core of the loaded machine. ogr2ogr streams
# its input (hence its small peak) but intersects every feature with the
# whole 250-polygon clip geometry, with no index and no prepared shortcut.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
n=${2:-${POLYGONS:-500000}}
runs=${3:-${RUNS:-3}}
core=${CORE:-3}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program ogr2ogr gdal-bin
need_program ogrinfo gdal-bin
need_program taskset util-linux
need_program /usr/bin/time time
bench_work_dir
rm -f "$work"/*.samples

squares="$work/squares_$n.geojson"
clip="$work/clip.geojson"
if [ ! -s "$squares" ]; then
  awk -v n="$n" 'BEGIN {
    printf "{\"type\":\"FeatureCollection\",\"features\":[";
    for (i = 0; i < n; i++) {
      x = (i % 1000) * 0.05; y = int(i / 1000) * 0.08; w = 0.04;
      if (i) printf ",\n";
      printf "{\"type\":\"Feature\",\"properties\":{\"id\":%d,\"name\":\"square %d\"},", i, i;
      printf "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f]]]}}", x, y, x + w, y, x + w, y + w, x, y + w, x, y;
    }
    printf "]}\n";
  }' > "$squares"
fi
if [ ! -s "$clip" ]; then
  awk 'BEGIN {
    pi = atan2(0, -1);
    printf "{\"type\":\"FeatureCollection\",\"features\":[";
    for (i = 0; i < 250; i++) {
      cx = 1 + (i % 25) * 2; cy = 2 + int(i / 25) * 4; r = 0.55 + 0.3 * ((i * 7) % 10) / 10;
      if (i) printf ",\n";
      printf "{\"type\":\"Feature\",\"properties\":{\"zone\":%d},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[", i;
      for (k = 0; k <= 32; k++) {
        a = 2 * pi * (k % 32) / 32;
        printf "%s[%.6f,%.6f]", (k ? "," : ""), cx + r * cos(a), cy + r * sin(a);
      }
      printf "]]}}";
    }
    printf "]}\n";
  }' > "$clip"
fi
for f in squares_$n clip; do
  [ -s "$work/${f}3857.geojson" ] || ogr2ogr -t_srs EPSG:3857 "$work/${f}3857.geojson" "$work/$f.geojson"
done

run='gp.run={"tool":"clip","params":{"input":"squares_'$n'","clip":"clip"}}'
export_cmd='share.exportLayer={"layer":"squares_'$n'_Clip","path":"'$work'/ours.geojson"}'

# ours_run LABEL [taskset...]: one timed run of ours, which must report the clip.
ours_run() {
  local label=$1; shift
  rm -f "$work/ours.geojson"
  logged_run "$label" "Clip: [0-9]* features kept" "$@" "$cli" run --data "$squares" --data "$clip" --cmd "$run" --cmd "$export_cmd"
  kept=$(grep -o "Clip: [0-9]* features kept" "$work/err.txt" | awk '{ print $2 }')
}

gdal_run() {
  local label=$1; shift
  rm -f "$work/gdal.geojson"
  timed_run "$label" "$@" ogr2ogr -clipsrc "$work/clip3857.geojson" "$work/gdal.geojson" "$work/squares_${n}3857.geojson"
}

echo "polygons: $n, clip polygons: 250, runs per side: $runs, $(ogr2ogr --version)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < runs; ++r)); do
  ours_run ours1 taskset -c "$core"
  gdal_run gdal1 taskset -c "$core"
  ours_run oursN
done
peer_kept=$(ogr_feature_count "$work/gdal.geojson")
echo "kept: ours $kept, ogr2ogr $peer_kept"
if [ "$kept" != "$peer_kept" ]; then
  echo "the two sides kept different feature counts" >&2
  exit 1
fi
echo "== one core ($core) =="
report_pair ours1 gdal1 "ogr2ogr"
echo "== ours on every core ($(nproc)) against ogr2ogr on one =="
report_pair oursN gdal1 "ogr2ogr"
echo "input: $(du -k "$squares" | cut -f1) KiB, ours output: $(du -k "$work/ours.geojson" | cut -f1) KiB"
