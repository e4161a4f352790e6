#!/usr/bin/env bash
# Reads generated polygon layers (five attributes each) as GeoJSON and as CSV
# with a WKT column, and as shapefile, FlatGeobuf and GeoPackage, with our
# reader and with GDAL's ogr2ogr, on the same files, and prints wall time and
# peak memory of each as whole processes.
#
#   bench/data/io/vector_vs_gdal.sh [BUILD_DIR] [FEATURES] [RUNS]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default build-bench
# at the top of the work tree); FEATURES (default 1,000,000: about 250 MiB of
# GeoJSON, 140 MiB of CSV) and RUNS (default 3) may also be given as
# environment variables. The inputs are generated into WORK (default a
# temporary folder, removed afterwards). READS (default "text binary") picks
# the parts to run: text, the GeoJSON and CSV reads below; binary, whole reads
# of shapefile, FlatGeobuf and GeoPackage (which needs only the program: any
# Release build will do for READS=binary). Pin the whole script to quiet
# cores to time it, e.g.
#   taskset -c 6,7 bench/data/io/vector_vs_gdal.sh build-bench
#
# Like with like:
# - Both sides are whole processes started the same way, timed by
#   /usr/bin/time (wall seconds and peak resident memory), in alternating
#   runs (ours, GDAL, ours, GDAL, ...); medians are printed with min and max.
# - Reading: ours is bench_read_vector_tool IN, which opens the file through
#   io::open_path, the road every file the application opens takes, keeps the
#   layer in memory, prints the feature count and exits. For .geojson and .csv
#   that road is the page-releasing file reader (base::MappedText under
#   geojson::read_file or csv::read_file): the input's pages are given back as
#   the layer is built, so the text is never held whole. (The whole-text read,
#   geojson::read(text) or csv::read_table(text), is what bench_geojson and
#   bench_csv time in process; it is not used here.) GDAL's peer for a read
#   is ogr2ogr -f Memory: it reads every feature into an in-memory layer and
#   writes nothing.
# - Reading and writing, a separate pair: ours is bench_read_vector_tool IN
#   OUT.geojson (io::open_path, then io::export_dataset: the whole text built
#   in memory, written to a temporary file, synced to disk and renamed); GDAL's
#   is ogr2ogr -f GeoJSON OUT IN (written through the page cache, not synced).
# - Memory figures come from the same processes that are timed; "layer" is
#   the in-memory size of the read layer as the memory budget counts it
#   (printed by our tool).
# - Whole reads of binary formats, a separate part: POLYGONS (default
#   200,000) random polygons of 11 vertices with five attributes, written by
#   bench/render/make_render_data.py as GeoJSON and converted by ogr2ogr to
#   shapefile, FlatGeobuf and GeoPackage. Ours is the program itself,
#   timbrelpro-gis-cli run --cmd 'layer.addData={"path":IN,"stream":false}':
#   a session that reads every feature of the file into an in-memory layer
#   (the feature count it answers is checked); GDAL's is ogr2ogr -f Memory.
#   Goal: 2.5x ogr2ogr.
#
# Measured 2026-12-17, GDAL 3.6.2, FEATURES=1000000, RUNS=3, pinned to two
# cores (taskset -c 4,5) while other work ran on the rest of the machine (so
# with noise: rerun on quiet cores before quoting). Medians of wall time (cpu
# time within 2% of it), [min-max]; peak RSS in MiB; ratio = GDAL's median
# over ours.
#
#                              ours                        GDAL
#                              wall s [min-max]    peak    wall s [min-max]    peak   ratio
#   read GeoJSON (252 MiB)      4.51 [4.09-5.92]    438    21.47 [19.12-24.85]  865   4.8x
#   read CSV (139 MiB)          3.21 [3.03-3.42]    436     6.43 [6.12-9.58]    645   2.0x
#   read + write GeoJSON        9.72 [8.42-10.03]   703    49.02 [47.64-51.23]   49   5.0x
#
# The layer is 395 MB (GeoJSON) and 392 MB (CSV): our peak is 1.16x and 1.17x
# the layer when reading, 1.87x when also writing (the whole output text is
# built before it is written; ogr2ogr streams from file to file). Runs on a
# busier machine the same day gave 2.6-4.1x for GeoJSON reads and 1.6-2.1x for
# CSV reads: our reader's page faults cost more than GDAL's reads under load.
#
# Whole reads of binary formats, measured 2026-12-19 with the program as it
# was before this round of speed work, GDAL 3.6.2, POLYGONS=200000, RUNS=3,
# pinned to four cores (taskset -c 0-3) while builds ran on other cores:
#
#                                  ours                     GDAL
#                                  wall s [min-max]  peak   wall s [min-max]  peak   ratio
#   read shapefile (83 MiB)        0.54 [0.51-0.55]   211   0.99 [0.96-1.01]   169   1.8x
#   read FlatGeobuf (62 MiB)       0.41 [0.39-0.44]   129   0.70 [0.68-0.74]   168   1.7x
#   read GeoPackage (63 MiB)       0.55 [0.54-0.56]   180   0.81 [0.75-0.81]   170   1.5x
#
# None met the goal of 2.5x then. A whole read keeps nothing in the cache
# folder (first and later opens cost the same).
#
# After it (the program at d5d89fe), RUNS=3, the same cores:
#
#   read shapefile (83 MiB)        0.21 [0.19-0.22]   144   0.95 [0.63-1.02]   169   4.5x
#   read FlatGeobuf (62 MiB)       0.26 [0.18-0.28]   131   0.70 [0.60-0.73]   168   2.7x
#   read GeoPackage (63 MiB)       0.24 [0.24-0.25]   129   0.77 [0.76-0.78]   170   3.2x
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
n=${2:-${FEATURES:-1000000}}
runs=${3:-${RUNS:-3}}
. "$root/bench/common.sh"
need_program ogr2ogr gdal-bin
need_program ogrinfo gdal-bin
need_program /usr/bin/time time

reads=${READS:-text binary}
# part NAME: whether READS names the part.
part() { [[ " $reads " == *" $1 "* ]]; }
# The text reads time the bench tool; the binary reads, the program itself.
part text && tool=$(bench_program "$build" bench_read_vector_tool)
bench_work_dir
rm -f "$work"/*.samples

# ---- inputs ----

# GDAL reads the WKT column as the geometry and leaves it out of the attributes.
csv_open=(-oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO)

if part text; then
  # Both readers must see every feature as a polygon: checked on small files
  # first (untimed), so a peer that silently read no geometry cannot win.
  make_polygons geojson 1000 "$work/check.geojson"
  make_polygons csv 1000 "$work/check.csv"
  for f in "$work/check.geojson" "$work/check.csv"; do
    opts=()
    [ "${f##*.}" = csv ] && opts=("${csv_open[@]}")
    polygons=$(ogrinfo -ro -al -q "${opts[@]}" "$f" | grep -c '^  POLYGON ((' || true)
    if [ "$polygons" != 1000 ]; then
      echo "ogrinfo reads $polygons polygons, not 1000, from $(basename "$f")" >&2
      exit 1
    fi
    if ! "$tool" "$f" | grep -q '^features 1000$'; then
      echo "bench_read_vector_tool does not read 1000 features from $(basename "$f")" >&2
      exit 1
    fi
  done

  in_geojson="$work/polygons.geojson"
  in_csv="$work/polygons.csv"
  make_polygons geojson "$n" "$in_geojson"
  make_polygons csv "$n" "$in_csv"
fi

# ---- timing ----

# run LABEL COMMAND...: one timed run (timed_run). Our tool's output must name
# all the features; its layer size is kept in $work/LABEL.layer.
run() {
  local label=$1; shift
  timed_run "$label" "$@"
  if grep -q '^features ' "$work/out.txt"; then
    local got
    got=$(awk '$1 == "features" { print $2 }' "$work/out.txt")
    if [ "$got" != "$n" ]; then
      echo "$label read $got features, not $n" >&2
      exit 1
    fi
    awk '$1 == "dataset_MB" { print $2 }' "$work/out.txt" > "$work/$label.layer"
  fi
}

stats() { median_stats "$work/$1.samples" "$2"; }

# report OURS GDAL OURS_TEXT GDAL_TEXT: both sides' figures and the ratios of medians.
report() {
  local ours=$1 gdal=$2
  read -r ow owmin owmax < <(stats "$ours" 1)
  read -r om ommin ommax < <(stats "$ours" 2)
  read -r gw gwmin gwmax < <(stats "$gdal" 1)
  read -r gm gmmin gmmax < <(stats "$gdal" 2)
  read -r oc ocmin ocmax < <(stats "$ours" 3)
  read -r gc gcmin gcmax < <(stats "$gdal" 3)
  local layer
  layer=$(cat "$work/$ours.layer")
  awk -v ow="$ow" -v owmin="$owmin" -v owmax="$owmax" -v om="$om" -v ommin="$ommin" -v ommax="$ommax" \
      -v gw="$gw" -v gwmin="$gwmin" -v gwmax="$gwmax" -v gm="$gm" -v gmmin="$gmmin" -v gmmax="$gmmax" \
      -v oc="$oc" -v ocmin="$ocmin" -v ocmax="$ocmax" -v gc="$gc" -v gcmin="$gcmin" -v gcmax="$gcmax" \
      -v layer="$layer" -v otext="$3" -v gtext="$4" 'BEGIN {
    printf "  ours: %s\n", otext;
    printf "        wall %.2f s [%.2f-%.2f], cpu %.2f s [%.2f-%.2f], peak RSS %.0f MiB [%.0f-%.0f]\n",
      ow, owmin, owmax, oc, ocmin, ocmax, om / 1024, ommin / 1024, ommax / 1024;
    printf "        layer %.1f MB: peak RSS %.2fx the layer\n", layer, om * 1024 / (layer * 1e6);
    printf "  GDAL: %s\n", gtext;
    printf "        wall %.2f s [%.2f-%.2f], cpu %.2f s [%.2f-%.2f], peak RSS %.0f MiB [%.0f-%.0f]\n",
      gw, gwmin, gwmax, gc, gcmin, gcmax, gm / 1024, gmmin / 1024, gmmax / 1024;
    printf "  medians: ours %.1fx faster than GDAL in wall time (%.1fx in cpu time); ours uses %.2fx GDAL'\''s peak memory\n",
      gw / ow, gc / oc, om / gm;
  }'
}

size_of() { du -h --apparent-size "$1" | cut -f1; }

part text && echo "features: $n (GeoJSON, CSV)"
part binary && echo "polygons: ${POLYGONS:-200000} (shapefile, FlatGeobuf, GeoPackage)"
echo "runs per side: $runs (alternating ours, GDAL), $(ogr2ogr --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wall, cpu (user + system) and peak RSS: /usr/bin/time of each whole process; median [min-max]"
echo

if part text; then
  for ((r = 0; r < runs; ++r)); do
    run ours_geojson "$tool" "$in_geojson"
    run gdal_geojson ogr2ogr -f Memory /vsimem/x "$in_geojson"
  done
  echo "== Read into memory: GeoJSON, $(size_of "$in_geojson") =="
  report ours_geojson gdal_geojson \
    "bench_read_vector_tool IN: io::open_path -> geojson::read_file (base::MappedText, pages given back as read)" \
    "ogr2ogr -f Memory /vsimem/x IN"
  echo

  for ((r = 0; r < runs; ++r)); do
    run ours_csv "$tool" "$in_csv"
    run gdal_csv ogr2ogr -f Memory /vsimem/x "$in_csv" "${csv_open[@]}"
  done
  echo "== Read into memory: CSV with a WKT column, $(size_of "$in_csv") =="
  report ours_csv gdal_csv \
    "bench_read_vector_tool IN: io::open_path -> csv::read_file (base::MappedText, pages given back as read)" \
    "ogr2ogr -f Memory /vsimem/x IN ${csv_open[*]}"
  echo

  for ((r = 0; r < runs; ++r)); do
    rm -f "$work/ours.geojson" "$work/gdal.geojson"
    run ours_rw "$tool" "$in_geojson" "$work/ours.geojson"
    run gdal_rw ogr2ogr -f GeoJSON "$work/gdal.geojson" "$in_geojson"
  done
  echo "== Read AND write (a different pair from the reads above): GeoJSON to GeoJSON =="
  report ours_rw gdal_rw \
    "bench_read_vector_tool IN OUT.geojson: io::open_path, then io::export_dataset (whole text in memory, synced)" \
    "ogr2ogr -f GeoJSON OUT IN (not synced)"
fi

if part binary; then
  cli=$(bench_cli "$build")
  # The layers of the drawing benchmarks: in WORK they serve those too.
  render_data
  for f in shp fgb gpkg; do
    in=$data/poly.$f
    cat "${in%.*}".* > /dev/null
    expected=$(ogr_feature_count "$in")
    for ((r = 0; r < runs; ++r)); do
      checked_run "ours_$f" "\"features\": $expected," \
        "$cli" run --cmd "layer.addData={\"path\":\"$in\",\"stream\":false}"
      timed_run "gdal_$f" ogr2ogr -f Memory /vsimem/x "$in"
    done
    parts=("$in")
    [ "$f" = shp ] && parts=("$in" "${in%.*}.shx" "${in%.*}.dbf")
    echo "== Read into memory: $(basename "$in"), $expected polygons, $(du -c -h --apparent-size "${parts[@]}" | tail -n 1 | cut -f1) =="
    echo "  ours: timbrelpro-gis-cli run --cmd 'layer.addData={\"path\":IN,\"stream\":false}'; GDAL: ogr2ogr -f Memory /vsimem/x IN"
    report_pair "ours_$f" "gdal_$f" GDAL
    echo
  done
fi
