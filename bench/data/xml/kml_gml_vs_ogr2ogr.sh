#!/usr/bin/env bash
# Reads a generated ~200 MB KML and a ~200 MB GML whole with the program's own
# readers and with GDAL's ogr2ogr, as whole processes, and prints wall time,
# CPU time and peak memory of each, the ratio of the medians, and the size of
# the layers built, against which our peak memory is judged.
#
#   bench/data/xml/kml_gml_vs_ogr2ogr.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON (default
# build-bench at the top of the work tree); RUNS (default 3) may also be given
# as an environment variable. KML_FEATURES and GML_FEATURES size the files
# (defaults near 200 MB each). WORK keeps the generated files between runs.
#
# Like with like:
# - The KML is written by awk: one Document of indented Placemarks, a third
#   each polygons (17-vertex rings), lines (12 vertices) and points, each with
#   a name and three ExtendedData values. The GML is written by ogr2ogr -f GML
#   (GML 3, with its .xsd) from a generated GeoJSON of 33-vertex polygons with
#   five attributes. ogrinfo counts both before anything is timed.
# - Ours: bench_xml_layers_tool FILE, which reads the file's bytes and builds
#   every layer through io::open_by_content (the road of every file the
#   application opens), and prints the feature count, checked, and the
#   layers' in-memory size ("dataset_MB", the memory budget's estimate).
#   bench_xml_tree_tool FILE times the XML tree alone (the file's bytes plus
#   base::xml::parse_document), the part of our read that the readers share.
# - GDAL: ogr2ogr -f Memory, which reads every feature into an in-memory
#   layer and writes nothing.
# - Runs alternate (ours, GDAL, ...); medians with min and max.
#
# Measured 2026-12-19, GDAL 3.6.2, three runs a side (medians), first with
# 15 CPUs allowed (load average near 11), then under `taskset -c 0,1`. Peak
# RSS in MiB; "built" is the layers' own size.
#
#                 ours: wall   cpu   peak   built    ogr2ogr: wall   cpu   peak
#   192 MB KML          5.7    5.7    799    232 MB           15.0   14.9  1574
#   192 MB GML          3.8    5.0    604    145 MB            4.9    4.9   203
#   on 2 CPUs:  KML     7.2    7.1    799                     19.1   19.0  1574
#               GML     4.6    5.0    604                      5.6    5.5   203
#   XML tree alone: KML 3.1 s wall, 527 MiB peak; GML 3.4 s, 443 MiB (both
#   with the 191 MiB of file bytes)
#
# The GML geometries are read on every allowed CPU once the tree is built;
# the tree itself (expat, most of it) is one thread's work.
#
# Our peak is the file's bytes (held by the caller for the whole read), the
# tree (24 bytes a node plus the texts: about 1.75 times the file for the KML,
# 1.3 times for the GML) and what the reader takes from it while the tree
# lives (the features for the GML, the placemark records for the KML, whose
# tree goes before its layers are built). The file and its tree alone pass
# twice the layers' size, so the goal of a peak under 2x is out of reach of
# a reader over the whole document's tree.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-3}}
kml_n=${KML_FEATURES:-370000}
gml_n=${GML_FEATURES:-157000}
. "$root/bench/common.sh"
layers_tool=$(bench_program "$build" bench_xml_layers_tool)
tree_tool=$(bench_program "$build" bench_xml_tree_tool)
need_program ogr2ogr gdal-bin
need_program ogrinfo gdal-bin
need_program /usr/bin/time time
bench_work_dir

# make_kml FEATURES FILE
make_kml() {
  awk -v n="$1" 'BEGIN {
    split("road river rail park school", cls, " ");
    print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    print "<kml xmlns=\"http://www.opengis.net/kml/2.2\">";
    print "<Document>";
    print "  <name>bench</name>";
    for (i = 0; i < n; i++) {
      x = (i % 1000) * 0.01 - 5; y = int(i / 1000) * 0.001 + 40;
      print "  <Placemark>";
      printf "    <name>feature %d</name>\n", i;
      print "    <ExtendedData>";
      printf "      <Data name=\"class\"><value>%s</value></Data>\n", cls[i % 5 + 1];
      printf "      <Data name=\"area\"><value>%.4f</value></Data>\n", (i % 977) * 0.25;
      printf "      <Data name=\"rank\"><value>%d</value></Data>\n", i % 101;
      print "    </ExtendedData>";
      kind = i % 3;
      if (kind == 0) {
        printf "    <Polygon><outerBoundaryIs><LinearRing><coordinates>";
        for (k = 0; k < 16; k++) {
          a = k * 6.283185307 / 16;
          printf "%.6f,%.6f,0 ", x + 0.004 * cos(a), y + 0.0004 * sin(a);
        }
        printf "%.6f,%.6f,0</coordinates></LinearRing></outerBoundaryIs></Polygon>\n", x + 0.004, y;
      } else if (kind == 1) {
        printf "    <LineString><coordinates>";
        for (k = 0; k < 12; k++) printf "%s%.6f,%.6f,0", (k ? " " : ""), x + k * 0.0007, y + (k % 2) * 0.0003;
        print "</coordinates></LineString>";
      } else {
        printf "    <Point><coordinates>%.6f,%.6f,0</coordinates></Point>\n", x, y;
      }
      print "  </Placemark>";
    }
    print "</Document>";
    print "</kml>";
  }' > "$2"
}

# make_gml FEATURES FILE: through a GeoJSON written by awk.
make_gml() {
  awk -v n="$1" 'BEGIN {
    split("road river rail park school", cls, " ");
    printf "{\"type\":\"FeatureCollection\",\"features\":[";
    for (i = 0; i < n; i++) {
      x = (i % 1000) * 0.01 - 5; y = int(i / 1000) * 0.001 + 40;
      if (i) printf ",\n";
      printf "{\"type\":\"Feature\",\"properties\":{\"id\":%d,\"name\":\"feature %d\",\"area\":%.4f,\"class\":\"%s\",\"flag\":%d},", i, i, (i % 977) * 0.25, cls[i % 5 + 1], i % 2;
      printf "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[";
      for (k = 0; k < 32; k++) {
        a = k * 6.283185307 / 32;
        printf "[%.6f,%.6f],", x + 0.004 * cos(a), y + 0.0004 * sin(a);
      }
      printf "[%.6f,%.6f]]]}}", x + 0.004, y;
    }
    printf "]}\n";
  }' > "$work/parcels.geojson"
  ogr2ogr -f GML -dsco FORMAT=GML3 "$2" "$work/parcels.geojson"
  rm -f "$work/parcels.geojson"
}

# layer_total FILE: the features ogrinfo counts over every layer of FILE.
layer_total() { ogrinfo -ro -so -al "$1" | awk -F': ' '/^Feature Count/ { s += $2 } END { print s + 0 }'; }

kml="$work/bench-$kml_n.kml"
gml="$work/bench-$gml_n.gml"
[ -f "$kml" ] || make_kml "$kml_n" "$kml"
[ -f "$gml" ] || make_gml "$gml_n" "$gml"

echo "runs per side: $runs, $(ogr2ogr --version)"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for pair in "kml $kml $kml_n" "gml $gml $gml_n"; do
  read -r kind file n <<< "$pair"
  count=$(layer_total "$file")
  if [ "$count" != "$n" ]; then
    echo "ogrinfo counts $count features in $file, not $n" >&2
    exit 1
  fi
  rm -f "$work"/*.samples
  for _ in $(seq "$runs"); do
    checked_run ours "^features $n\$" "$layers_tool" "$file"
    built=$(awk '/^dataset_MB/ { print $2 }' "$work/out.txt")
    checked_run tree "^nodes " "$tree_tool" "$file"
    rm -rf "$work/mem"
    checked_run peer "" ogr2ogr -f Memory "$work/mem" "$file"
  done
  rm -rf "$work/mem"
  echo "== whole read of a $(du -h --apparent-size "$file" | cut -f1) $kind, $n features =="
  report_pair ours peer "ogr2ogr -f Memory"
  read -r oc _ _ < <(median_stats "$work/ours.samples" 3)
  read -r pc _ _ < <(median_stats "$work/peer.samples" 3)
  read -r om _ _ < <(median_stats "$work/ours.samples" 2)
  read -r tw _ _ < <(median_stats "$work/tree.samples" 1)
  read -r tm _ _ < <(median_stats "$work/tree.samples" 2)
  awk -v oc="$oc" -v pc="$pc" -v om="$om" -v built="$built" -v tw="$tw" -v tm="$tm" -v size="$(stat -c %s "$file")" 'BEGIN {
    printf "  cpu: ours %.2f s, ogr2ogr %.2f s, ratio %.2fx\n", oc, pc, pc / oc;
    printf "  layers built: %.0f MB; our peak %.0f MB is %.2fx of it (goal: under 2x)\n", built, om * 1024 / 1e6, om * 1024 / 1e6 / built;
    printf "  XML tree alone (file bytes + tree): %.3f s, peak %.0f MiB (file %.0f MiB)\n", tw, tm / 1024, size / 1048576;
  }'
done
