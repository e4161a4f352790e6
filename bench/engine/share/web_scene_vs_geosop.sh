#!/usr/bin/env bash
# Shares a layer of extruded building footprints as one glTF 2.0 scene with
# the program itself, beside GEOS's geosop triangulating the same footprints;
# prints wall time and peak memory of each as whole processes, the scene's
# size and the Khronos validator's verdict on it.
#
#   bench/engine/share/web_scene_vs_geosop.sh [BUILD_DIR] [FEATURES] [RUNS]
#
# BUILD_DIR is any Release build holding timbrelpro-gis-cli (default build at
# the top of the work tree); FEATURES (default 200,000, the most a scene
# converts) and RUNS (default 3) may also be given as environment variables.
# The inputs are generated into a temporary folder (WORK keeps them): small
# rectangles and L-shapes of 8 to 30 metres on a 55-metre grid near 10 E
# 50 N, 3 to 30 metres tall, as GeoJSON in degrees for us and as WKT in
# EPSG:3857 metres, one footprint a line, for geosop.
#
# Like with like:
# - Ours is the whole program: timbrelpro-gis-cli run --project P --cmd
#   'share.webScene={"path":OUT}'. The project holds the layer with its
#   features and an extrusion by the "height" field (no command sets an
#   extrusion, so the project document is written here from a saved one).
#   The run opens the project, then triangulates every top face, builds the
#   walls, and writes the scene with its base64 buffer to disk (the log's
#   "Shared ... to OUT" line is checked). Opening the project alone is timed
#   too, so the share's own part shows.
# - The peer is geosop -a IN -f wkt constrainedDelaunay: it reads the same
#   footprints and writes their triangles as WKT (top faces only: it builds
#   no walls and no binary buffer).
# - Runs alternate (ours, geosop, ...); medians are printed with min and max.
#
# Measured 2026-12-21, GEOS 3.11.1, FEATURES=200000, RUNS=3, pinned to two
# cores (taskset -c 2,3). Wall seconds, median [min-max]; peak RSS in MiB;
# ratio = geosop's median over ours.
#
#                        ours                     geosop constrainedDelaunay   ratio
#   200,000 footprints   0.98 [0.96-1.45]  228    2.77 [2.74-3.10]  83          2.83x
#   opening the project alone 0.17 s; scene 87.0 MiB of binary data, 2,600,000
#   triangles with walls (geosop: 600,000 top triangles); validator: 0 errors.
# (Load average about 4 while it ran.) Ours
# holds the layer read whole and the scene's text (116 MiB of base64) at
# once; the buffer is released piece by piece while it is encoded, so the
# peak is the text and the layer, not the text and the buffer as well.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
n=${2:-${FEATURES:-200000}}
runs=${3:-${RUNS:-3}}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program geosop geos-bin
need_program python3 python3
need_program /usr/bin/time time
bench_work_dir

# make_buildings FEATURES GEOJSON WKT: the footprints in both forms. Even
# features are rectangles (5 vertices, closed), odd ones L-shapes (7).
make_buildings() {
  awk -v n="$1" -v gj="$2" -v wkt="$3" 'BEGIN {
    pi = atan2(0, -1); R = 6378137;
    printf "{\"type\":\"FeatureCollection\",\"features\":[" > gj;
    for (i = 0; i < n; i++) {
      x0 = 10 + (i % 500) * 0.0007; y0 = 50 + int(i / 500) * 0.0005;
      w = 0.00012 + (i % 7) * 0.00004; h = 0.00008 + (i % 5) * 0.00003;
      if (i % 2 == 0) {
        m = 5;
        xs[0] = x0; ys[0] = y0; xs[1] = x0 + w; ys[1] = y0; xs[2] = x0 + w; ys[2] = y0 + h;
        xs[3] = x0; ys[3] = y0 + h; xs[4] = x0; ys[4] = y0;
      } else {
        m = 7;
        xs[0] = x0; ys[0] = y0; xs[1] = x0 + w; ys[1] = y0; xs[2] = x0 + w; ys[2] = y0 + h / 2;
        xs[3] = x0 + w / 2; ys[3] = y0 + h / 2; xs[4] = x0 + w / 2; ys[4] = y0 + h;
        xs[5] = x0; ys[5] = y0 + h; xs[6] = x0; ys[6] = y0;
      }
      if (i) printf ",\n" > gj;
      printf "{\"type\":\"Feature\",\"properties\":{\"id\":%d,\"height\":%d},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[", i, 3 + (i % 28) > gj;
      line = "POLYGON((";
      for (k = 0; k < m; k++) {
        printf "%s[%.7f,%.7f]", (k ? "," : ""), xs[k], ys[k] > gj;
        mx = xs[k] * pi / 180 * R;
        my = log(sin(pi / 4 + ys[k] * pi / 360) / cos(pi / 4 + ys[k] * pi / 360)) * R;
        line = line sprintf("%s%.3f %.3f", (k ? "," : ""), mx, my);
      }
      printf "]]}}" > gj;
      print line "))" > wkt;
    }
    printf "]}\n" > gj;
  }'
}

buildings="$work/buildings.geojson"
wkt="$work/buildings.wkt"
project="$work/buildings.ovra"
[ -f "$buildings" ] && [ -f "$wkt" ] || make_buildings "$n" "$buildings" "$wkt"
if [ ! -f "$project" ]; then
  "$cli" run --data "$buildings" --save "$work/plain.ovra" 2>/dev/null
  python3 - "$work/plain.ovra" "$project" <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1]))
layer = doc["maps"][doc.get("active_map", 0)]["layers"][0]
layer["extrusion"] = {"field": "height", "height": 3.0, "factor": 1.0}
json.dump(doc, open(sys.argv[2], "w"))
EOF
  rm -f "$work/plain.ovra"
fi

echo "features: $n, runs per side: $runs, $(geosop 2>&1 | head -n 1)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"

scene="$work/buildings.gltf"
for ((r = 0; r < runs; ++r)); do
  rm -f "$scene"
  logged_run ours "Shared .* to $scene" "$cli" run --project "$project" \
    --cmd "share.webScene={\"path\":\"$scene\"}"
  logged_run open_only "Opened" "$cli" run --project "$project" --cmd 'map.zoomFull={}'
  timed_run geosop geosop -a "$wkt" -f wkt constrainedDelaunay
done
triangles=$(grep -o 'POLYGON ((' "$work/out.txt" | wc -l)
echo "== share.webScene of $n extruded footprints ($(du -h --apparent-size "$buildings" | cut -f1) of GeoJSON in) =="
report_pair ours geosop "geosop constrainedDelaunay"
read -r oo _ _ < <(median_stats "$work/open_only.samples" 1)
read -r ow _ _ < <(median_stats "$work/ours.samples" 1)
read -r pw _ _ < <(median_stats "$work/geosop.samples" 1)
awk -v oo="$oo" -v ow="$ow" -v pw="$pw" 'BEGIN {
  printf "  opening the project alone %.3f s: the share itself %.3f s, %.2fx geosop (goal: 1.5x)\n", oo, ow - oo, pw / ow }'
python3 - "$scene" "$triangles" <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1]))
tri = sum(doc["accessors"][p["indices"]]["count"] // 3
          for m in doc["meshes"] for p in m["primitives"] if p["mode"] == 4)
size = doc["buffers"][0]["byteLength"]
print(f"  scene {size / 1048576:.1f} MiB of binary data (bound 128 MiB), {tri} triangles with walls; geosop {sys.argv[2]} top triangles")
EOF
if [ -f /opt/orvella-node/node_modules/gltf-validator/package.json ] && command -v node >/dev/null; then
  echo "  validator: $(node "$root/tests/engine/share/gltf_validate.js" /opt/orvella-node/node_modules "$scene" | cut -c1-200)"
fi
