#!/usr/bin/env bash
# Counts random points in random polygons with countPoints (Summarize
# Within) and with GDAL's SQLite dialect, as whole processes: wall time and
# peak memory from outside, one thread each, and ours again on every core.
#
#   bench/analysis/vector/count_points_vs_sqlite.sh [BUILD_DIR] [POINTS] [POLYGONS] [RUNS]
#
# BUILD_DIR is any Release build holding timbrelpro-gis-cli (default build at
# the top of the work tree); POINTS (default 100,000), POLYGONS (default
# 1,000) and RUNS (default 3) may also be given as environment variables, and
# CORE (default 12) names the core a one-thread run is pinned to. The inputs
# are made once into WORK (default BUILD_DIR/bench-cache/count_points).
#
# Like with like:
# - The layers: POINTS uniform random points over longitude -170 ... 170 and
#   latitude -70 ... 70, and POLYGONS random 24-gons (star-shaped, 0.5 to 5
#   degrees across) over the same area, made by a Python generator, then put
#   into two GeoPackages by ogr2ogr: one in EPSG:4326 for ours (the tool reads
#   degrees and counts in Web Mercator metres) and one in EPSG:3857 for the
#   peer, so both test the same planar shapes.
# - Ours: timbrelpro-gis-cli run --data the EPSG:4326 GeoPackage --cmd
#   gp.run={"tool":"countPoints",...}: adds both tables as layers, reads them
#   whole, counts and adds the answer as a layer; its message gives the total.
# - GDAL's peer: ogrinfo -dialect SQLite -sql "SELECT c.id, (SELECT COUNT(*)
#   FROM points p WHERE ST_Intersects(c.geom, p.geom)) FROM polygons c" over
#   the EPSG:3857 GeoPackage (SpatiaLite's ST_Intersects, GEOS underneath);
#   the sum of its counts must equal ours.
# - One thread each: both pinned to CORE with taskset (ours uses the cores it
#   may run on). Runs alternate; medians are printed with min and max.
#
# Measured 2026-12-20, GDAL 3.6.2, GEOS 3.11.1, POINTS=100000, POLYGONS=1000
# (9,437 points counted), RUNS=3, on a shared machine (load average 13 to
# 19). Wall seconds, median [min-max]; peak RSS; ratio = GDAL's median over
# ours.
#
#                          ours                       ogrinfo -dialect SQLite      ratio
#   one thread each        0.15 [0.13-0.17]  52 MiB   63.05 [60.61-63.67] 54 MiB   420x
#   ours on all 15 cores   0.20 [0.16-0.22]  55 MiB   (the same)                   315x
#
# The peer's correlated subquery tests every pair (100 million ST_Intersects
# calls, each decoding both shapes) where ours tests a polygon only against
# the points in the grid cells under its box, and then only those in its box,
# through a prepared GEOS polygon. Most of ours is starting the program and
# reading both tables, so the other cores add little at this size. Ours
# alone at ten times the size (POINTS=1000000, POLYGONS=10000: 986,969
# points counted, the points read in place from the GeoPackage): 1.23 to
# 1.42 s on one core, 1.15 to 1.26 s on all cores, 237 MiB peak.

set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
points=${2:-${POINTS:-100000}}
polygons=${3:-${POLYGONS:-1000}}
runs=${4:-${RUNS:-3}}
core=${CORE:-12}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program ogr2ogr gdal-bin
need_program ogrinfo gdal-bin
need_program taskset util-linux
need_program /usr/bin/time time
need_program python3 python3
work=${WORK:-$build/bench-cache/count_points}
mkdir -p "$work"
rm -f "$work"/*.samples

stem="$work/count_${points}_${polygons}"
if [ ! -s "$stem.3857.gpkg" ]; then
  python3 - "$stem" "$points" "$polygons" <<'PY'
import json, math, random, sys
stem, points, polygons = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20261220)
def features(geoms):
    return {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"id": i}, "geometry": g} for i, g in enumerate(geoms)]}
pts = [{"type": "Point", "coordinates": [round(rng.uniform(-170, 170), 6), round(rng.uniform(-70, 70), 6)]}
       for _ in range(points)]
polys = []
for _ in range(polygons):
    cx, cy, r = rng.uniform(-165, 165), rng.uniform(-65, 65), rng.uniform(0.25, 2.5)
    ring = []
    for k in range(24):
        a = 2 * math.pi * k / 24
        d = r * rng.uniform(0.6, 1.0)
        ring.append([round(cx + d * math.cos(a), 6), round(cy + d * math.sin(a), 6)])
    ring.append(ring[0])
    polys.append({"type": "Polygon", "coordinates": [ring]})
json.dump(features(pts), open(stem + ".points.geojson", "w"))
json.dump(features(polys), open(stem + ".polygons.geojson", "w"))
PY
  for srs in 4326 3857; do
    rm -f "$stem.$srs.gpkg"
    ogr2ogr -t_srs EPSG:$srs -nlt PROMOTE_TO_MULTI -nln polygons "$stem.$srs.gpkg" "$stem.polygons.geojson"
    ogr2ogr -update -t_srs EPSG:$srs -nln points "$stem.$srs.gpkg" "$stem.points.geojson"
  done
fi

sql="SELECT c.id, (SELECT COUNT(*) FROM points p WHERE ST_Intersects(c.geom, p.geom)) AS n FROM polygons c"
tool='gp.run={"tool":"countPoints","params":{"polygons":"polygons","points":"points"}}'
ours=("$cli" run --data "$stem.4326.gpkg" --cmd "$tool")

# The peer's total, which ours must print.
total=$(ogrinfo -ro -q -dialect SQLite -sql "$sql" "$stem.3857.gpkg" | awk '/^  n \(Integer\) = / { s += $4 } END { print s }')
expect="Summarize Within: $total points counted"

echo "points: $points, polygons: $polygons, runs per side: $runs, $(ogrinfo --version)"
echo "one thread on core $core, all cores: $(taskset -pc $$ | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "the peer counts $total points"

# ours_run LABEL COMMAND...: one timed run whose log (standard error) must
# hold the peer's total.
ours_run() {
  timed_run "$@"
  if ! grep -q -- "$expect" "$work/err.txt"; then
    echo "$1 did not print \"$expect\":" >&2
    cat "$work/out.txt" "$work/err.txt" >&2
    exit 1
  fi
}

for ((r = 0; r < runs; ++r)); do
  ours_run ours1 taskset -c "$core" "${ours[@]}"
  ours_run ours "${ours[@]}"
  timed_run gdal taskset -c "$core" ogrinfo -ro -q -dialect SQLite -sql "$sql" "$stem.3857.gpkg"
done
echo "== countPoints, one thread each =="
report_pair ours1 gdal "ogrinfo SQLite"
echo "== countPoints on all cores, beside the peer's one thread =="
report_pair ours gdal "ogrinfo SQLite"
