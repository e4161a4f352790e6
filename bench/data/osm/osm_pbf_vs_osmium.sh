#!/usr/bin/env bash
# The OpenStreetMap PBF reader beside osmium, as whole processes, on a
# synthetic extract that this script writes as OPL text and converts with
# osmium (dense nodes, zlib blocks, as extracts are published):
# - ours: bench_osm_read_tool store (every block inflated and decoded into
#   the store) and layers (the store, then the points, lines and
#   multipolygons layers);
# - peer: `osmium cat -f opl -o /dev/null`, which decodes every element and
#   writes it out as text.
# Throughput is the file's size over the wall time.
#
#   bench/data/osm/osm_pbf_vs_osmium.sh [BUILD_DIR] [RUNS] [NODES]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default:
# build-bench at the top of the work tree); RUNS (default 3) and NODES
# (default 10,000,000; a way every 10 nodes, a tagged node every 50, a
# multipolygon every 100 ways) may also be given as environment variables.
# WORK keeps the generated file between runs.
#
# Measured 2026-12-19, osmium 1.15.0, 10,000,000 nodes, 1,000,000 ways,
# 10,000 relations (a 43 MB file), 3 runs a side on 15 cores shared with
# other work (load about 9). Wall s median [min-max] / peak MiB / CPU s:
#   ours store   1.11 [0.95-1.11] /  583 /  3.4   39.1 MB/s
#   ours layers  3.16 [2.82-3.18] / 1710 / 10.6   13.7 MB/s
#   osmium cat   1.72 [1.68-1.78] /   82 /  9.1   25.2 MB/s
# Ratios (osmium over ours): store 1.55x (ahead), layers 0.54x. The layers
# figure adds what osmium does not do (looking up every way's vertices,
# assembling multipolygons, and 21 attribute values a feature); its memory
# is that of the layers themselves. osmium streams, so its peak stays flat.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-3}}
nodes=${3:-${NODES:-10000000}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_osm_read_tool)
need_program osmium osmium-tool
need_program /usr/bin/time time
bench_work_dir

file="$work/synthetic-$nodes.osm.pbf"
if [ ! -f "$file" ]; then
  # Nodes on a jittered grid; ways of 10 consecutive nodes (every tenth one
  # closed, as a building); multipolygons of two ways each.
  awk -v n="$nodes" 'BEGIN {
    srand(7);
    for (i = 1; i <= n; i++) {
      x = (i % 2000) * 0.0005 + rand() * 0.0001; y = int(i / 2000) * 0.0005 + rand() * 0.0001;
      if (i % 50 == 0) printf "n%d Tname=Place%%20%%%d,amenity=cafe x%.7f y%.7f\n", i, i, x, y;
      else printf "n%d x%.7f y%.7f\n", i, x, y;
    }
    w = 0;
    for (s = 1; s + 9 <= n; s += 10) {
      w++;
      printf "w%d ", w;
      if (w % 10 == 0) printf "Tbuilding=yes Nn%d,n%d,n%d,n%d,n%d,n%d,n%d,n%d,n%d,n%d,n%d\n", s, s+1, s+2, s+3, s+4, s+5, s+6, s+7, s+8, s+9, s;
      else if (w % 10 == 5) printf "Nn%d,n%d,n%d,n%d,n%d,n%d,n%d,n%d,n%d,n%d\n", s, s+1, s+2, s+3, s+4, s+5, s+6, s+7, s+8, s+9;
      else printf "Thighway=residential,name=Street%%20%%%d Nn%d,n%d,n%d,n%d,n%d,n%d,n%d,n%d,n%d,n%d\n", w, s, s+1, s+2, s+3, s+4, s+5, s+6, s+7, s+8, s+9;
    }
    for (r = 1; r * 100 <= w; r++)
      printf "r%d Ttype=multipolygon,landuse=grass Mw%d@outer,w%d@inner\n", r, r * 100, r * 100 - 5;
  }' > "$work/synthetic.opl"
  osmium cat "$work/synthetic.opl" -o "$file"
  rm -f "$work/synthetic.opl"
fi
ls -l "$file"
bytes=$(stat -c %s "$file")
echo "runs per side: $runs, $nodes nodes; $(osmium --version | head -n 1)"
rm -f "$work"/*.samples
for _ in $(seq "$runs"); do
  checked_run ours_store "nodes $nodes" "$tool" store "$file"
  checked_run ours_layers "multipolygons" "$tool" layers "$file"
  ours_out=$(cat "$work/out.txt")
  timed_run peer osmium cat -f opl -o /dev/null --overwrite "$file"
done
echo "$ours_out"
for side in ours_store ours_layers; do
  echo "$side:"
  report_pair "$side" peer "osmium"
done
for side in ours_store ours_layers peer; do
  read -r wall _ _ < <(median_stats "$work/$side.samples" 1)
  read -r cpu _ _ < <(median_stats "$work/$side.samples" 3)
  awk -v s="$side" -v w="$wall" -v c="$cpu" -v b="$bytes" 'BEGIN { printf "  %-12s %.1f MB/s (wall), CPU %.2f s\n", s, b / 1e6 / w, c }'
done
