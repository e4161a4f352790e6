#!/usr/bin/env bash
# The GDAL vector bridge's overhead over running ogr2ogr itself, as whole
# processes: `timbrelpro-gis-cli run --cmd layer.addData` of a file only GDAL
# reads here (the bridge lists its layers with ogrinfo, has ogr2ogr write each
# layer to FlatGeobuf in an empty conversion cache, and adds the result as a
# layer read in place) beside the same ogr2ogr command line run directly. A
# second figure times the program with the conversion already cached.
#
#   bench/data/external/gdal_vector_vs_ogr2ogr.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR holds timbrelpro-gis-cli (default: build at the top of the work
# tree); RUNS (default 3) may also be given as an environment variable. WORK
# keeps the generated inputs between runs.
#
# Two inputs of the same 400,000 polygons with five attributes:
# - big.geojsonl, a GeoJSON sequence of about 100 MB: one polygon layer, so
#   one ogr2ogr run; the listing reads the whole file to count its features.
# - big.tab, a MapInfo table: its layer declares no geometry type, so the
#   bridge converts it family by family (points, lines, polygons: three
#   ogr2ogr runs, each with a -where filter); the peer runs once.
#
# The listing is `ogrinfo -json` on GDAL 3.7 and later, and ogrinfo's text
# summary (without extents) on older GDAL.
#
# Measured 2026-12-17, GDAL 3.6.2, pinned to 4 cores (taskset -c 0-3) while
# other work ran on the other four, RUNS=3. Wall seconds, median [min-max];
# ratio = ogr2ogr's median over ours:
#                       ours                     ogr2ogr                 ratio   cached (ours)
#   big.geojsonl 101 MB 13.49 [13.24-13.82]      11.99 [11.44-12.37]     0.89x   5.42 [5.38-6.91]
#   big.tab      237 MB 18.06 [17.82-18.70]       6.59 [6.50-6.62]       0.36x   3.74 [3.71-4.82]
# Peak memory 189-193 MiB on both sides. The overhead is the listing: ogrinfo
# reads the whole GeoJSON sequence to count its features (the cached run is
# almost all listing) and a MapInfo table to find its extent; the table's
# untyped layer also costs three conversions instead of one.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
runs=${2:-${RUNS:-3}}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program ogr2ogr gdal-bin
need_program ogrinfo gdal-bin
need_program python3 python3
need_program /usr/bin/time time
bench_work_dir

if [ ! -f "$work/big.geojsonl" ] || [ ! -f "$work/big.tab" ]; then
  make_polygons geojson 400000 "$work/big.geojson"
  ogr2ogr -f GeoJSONSeq "$work/big.geojsonl" "$work/big.geojson"
  ogr2ogr -f "MapInfo File" "$work/big.tab" "$work/big.geojson"
  rm -f "$work/big.geojson"
fi

echo "runs per side: $runs, $(ogr2ogr --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"

for input in "$work/big.tab" "$work/big.geojsonl"; do
  name=$(basename "$input" | sed 's/\.[^.]*$//')
  case "$input" in
    *.tab) size=$(du -cm "$work/$name".tab "$work/$name".dat "$work/$name".map "$work/$name".id | tail -n 1 | cut -f1) ;;
    *) size=$(du -m "$input" | cut -f1) ;;
  esac
  echo "$(basename "$input") ($size MB):"
  rm -f "$work"/*.samples
  for ((r = 0; r < runs; ++r)); do
    rm -rf "$work/cache" "$work/peer.fgb"
    timed_run ours env ORVELLA_GDAL_CACHE="$work/cache" "$cli" run --cmd "layer.addData={\"path\":\"$input\"}"
    grep -q '"features": 400000' "$work/out.txt" || { echo "ours: unexpected answer" >&2; cat "$work/out.txt" >&2; exit 1; }
    timed_run peer ogr2ogr -f FlatGeobuf -skipfailures -nlt MULTIPOLYGON -dim XY -lco SPATIAL_INDEX=YES \
      -t_srs EPSG:4326 "$work/peer.fgb" "$input" "$name"
  done
  echo "  cold cache (ours lists the layers and converts):"
  report_pair ours peer ogr2ogr
  for ((r = 0; r < runs; ++r)); do
    timed_run hit env ORVELLA_GDAL_CACHE="$work/cache" "$cli" run --cmd "layer.addData={\"path\":\"$input\"}"
  done
  read -r hw hwmin hwmax < <(median_stats "$work/hit.samples" 1)
  echo "  cached conversion (ours lists the layers and reuses the FlatGeobuf file): $hw s [$hwmin-$hwmax]"
  rm -f "$work/hit.samples"
done
