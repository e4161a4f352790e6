#!/usr/bin/env bash
# Reads and writes a generated GeoJSON FeatureCollection (polygons with five
# attributes) with bench_geojson and with ogr2ogr from gdal-bin, on the same
# file, and prints wall time and peak memory of each.
#
#   bench/data/io/vector_vs_gdal.sh [BUILD_DIR] [FEATURES]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default build-bench);
# FEATURES defaults to 1,000,000 (about 200 MB). The input is generated into a
# temporary folder and removed afterwards. The goal is at least twice
# ogr2ogr's throughput with peak memory no more than 1.5 times the dataset.
#
# Measured 2026-12-16 on an idle 8-core machine, 1,000,000 polygons (GeoJSON
# 263 MB, CSV 146 MB), one run each, wall time and peak RSS from /usr/bin/time.
# "dataset" is the layer's in-memory size as the memory budget estimates it
# (feature_list_heap_size): 392 MB for both inputs before, 395 MB after for
# GeoJSON (feature list capacity 2^20), 392 MB after for CSV (440 MB before:
# WKT coordinate lists kept spare capacity). The ogr2ogr runs also write their
# output (CSV or GeoJSON), as above.
#
#                              before               after                ogr2ogr
#   GeoJSON read               4.25 s  1028 MB      2.41 s  717 MB       29.9-31.2 s  51 MB
#   GeoJSON read, mapped file     -                 2.64 s  457 MB
#   GeoJSON read + write       8.33 s  1248 MB      3.20 s  717 MB       43.1-44.3 s  51 MB
#   CSV (WKT) read             3.70 s   991 MB      1.78 s  599 MB       16.9-18.6 s  46 MB
#   CSV (WKT) read, mapped        -                 1.73 s  458 MB
#
# Throughput against ogr2ogr: GeoJSON read 7.0x before, 12.9x after (11.8x
# mapped); read + write 5.3x before, 13.5x after; CSV 4.6x before, 10.5x after
# (10.8x mapped). Inside the readers: GeoJSON 1.75-1.8 s, writing 0.9 s.
# Peak memory over the dataset: GeoJSON 2.62x before, 1.81x after with the
# whole text held (the 263 MB input text alone is 0.67x), 1.16x through
# geojson::read_file; CSV 2.53x before (against 392 MB), 1.53x after with the
# text held, 1.17x through csv::read_file. Opening a .geojson, .json or .csv
# file (io::open_path) goes through these readers, which copy the file into
# private pages and give them back as the layer is built.
# Rerun 2026-12-16 after that change (other builds running beside it):
# GeoJSON read 2.17 s, 459.6 MB peak (ogr2ogr 29.95 s), read + write 3.05 s
# (ogr2ogr 42.97 s), CSV 1.66 s, 457.7 MB peak (ogr2ogr 16.19 s); dataset
# 395.1 MB and 392 MB: peak 1.16x and 1.17x the dataset.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
n=${2:-1000000}
bench="$build/bench/bench_geojson"
[ -x "$bench" ] || bench="$build/bench_geojson"
if [ ! -x "$bench" ]; then
  echo "bench_geojson not found under $build: configure with -DORVELLA_BENCH=ON and build it" >&2
  exit 1
fi
if ! command -v ogr2ogr >/dev/null; then
  echo "ogr2ogr is not installed (Debian package gdal-bin)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
in="$work/polygons.geojson"

awk -v n="$n" 'BEGIN {
  split("road river rail park school", cls, " ");
  printf "{\"type\":\"FeatureCollection\",\"features\":[";
  for (i = 0; i < n; i++) {
    x = (i % 1000) * 0.01; y = int(i / 1000) * 0.01;
    if (i) printf ",\n";
    printf "{\"type\":\"Feature\",\"properties\":{\"id\":%d,\"name\":\"feature %d\",\"area\":%.6f,\"class\":\"%s\",\"flag\":%s},", i, i, x * y + 0.25, cls[i % 5 + 1], (i % 2 ? "true" : "false");
    printf "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f]]]}}", x, y, x + 0.01, y, x + 0.01, y + 0.01, x, y + 0.01, x, y;
  }
  printf "]}\n";
}' > "$in"
echo "input: $(du -h "$in" | cut -f1), $n features"

measure() {  # label, command...
  local label=$1; shift
  /usr/bin/time -f "$label: %e s wall, %M KiB peak" "$@" > "$work/out.txt" 2> "$work/time.txt" || {
    cat "$work/out.txt" "$work/time.txt" >&2; return 1; }
  tail -n 1 "$work/time.txt"
  # The benchmark's own counters: seconds in the reader and the writer, and
  # the layer's in-memory size as the memory budget counts it.
  if grep -q 'dataset_MB=' "$work/out.txt"; then
    echo "  $(grep -o 'dataset_MB=[^ ]*\|read_s=[^ ]*\|write_s=[^ ]*' "$work/out.txt" | tr '\n' ' ')"
  fi
}

measure "orvella read" env ORVELLA_GEOJSON_FILE="$in" "$bench" --benchmark_filter='BM_ReadFile/'
measure "orvella read, file mapped (geojson::read_file)" env ORVELLA_GEOJSON_FILE="$in" "$bench" \
  --benchmark_filter=BM_ReadFileMapped
measure "ogr2ogr read (-f CSV to stdout, discarded)" ogr2ogr -f CSV -lco GEOMETRY=AS_WKT /vsistdout/ "$in"
measure "orvella read + write GeoJSON" env ORVELLA_GEOJSON_FILE="$in" ORVELLA_GEOJSON_OUT="$work/orvella.geojson" \
  "$bench" --benchmark_filter='BM_ReadFile/'
measure "ogr2ogr read + write GeoJSON" ogr2ogr -f GeoJSON "$work/gdal.geojson" "$in"

# Delimited text with a WKT column: the same polygons and five attributes as a
# CSV file, read by bench_csv (BM_ReadWktTable reads ORVELLA_CSV_FILE when set)
# and converted by ogr2ogr.
csv_bench="$build/bench/bench_csv"
[ -x "$csv_bench" ] || csv_bench="$build/bench_csv"
if [ -x "$csv_bench" ]; then
  csv_in="$work/polygons.csv"
  awk -v n="$n" 'BEGIN {
    split("road river rail park school", cls, " ");
    print "id,name,area,class,flag,WKT";
    for (i = 0; i < n; i++) {
      x = (i % 1000) * 0.01; y = int(i / 1000) * 0.01;
      printf "%d,feature %d,%.6f,%s,%s,\"POLYGON((%.6f %.6f,%.6f %.6f,%.6f %.6f,%.6f %.6f,%.6f %.6f))\"\n", i, i, x * y + 0.25, cls[i % 5 + 1], (i % 2 ? "true" : "false"), x, y, x + 0.01, y, x + 0.01, y + 0.01, x, y + 0.01, x, y;
    }
  }' > "$csv_in"
  echo "CSV input: $(du -h "$csv_in" | cut -f1), $n rows"
  measure "orvella read CSV with WKT" env ORVELLA_CSV_FILE="$csv_in" "$csv_bench" \
    --benchmark_filter='BM_ReadWktTable/10000$' --benchmark_min_time=0.01
  measure "orvella read CSV with WKT, file mapped (csv::read_file)" env ORVELLA_CSV_FILE="$csv_in" "$csv_bench" \
    --benchmark_filter=BM_ReadWktFileMapped
  measure "ogr2ogr read CSV with WKT (-f CSV)" ogr2ogr -f CSV "$work/gdal.csv" "$csv_in" \
    -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -lco GEOMETRY=AS_WKT
else
  echo "bench_csv not found under $build: CSV comparison skipped" >&2
fi
