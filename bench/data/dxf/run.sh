#!/usr/bin/env bash
# The DXF reader beside GDAL's DXF driver, as whole processes, on a synthetic
# drawing of about 214 MB (bench/data/dxf/make_big_dxf.py: 50 layers, 1.47
# million model-space entities of every common kind, inserts of a small and
# a nested block, single and as 20 x 20 arrays, drawing 1.92 million features
# with their block copies):
# - ours: `timbrelpro-gis-cli info big.dxf` (the drawing added as layers, then
#   the project described) and `timbrelpro-gis-cli run --cmd
#   'layer.addData={"path":"big.dxf"}'` (the feature count is checked against
#   what the generator says it draws, so a side that read less cannot win);
# - peers: `ogr2ogr -f Memory` with DXF_MERGE_BLOCK_GEOMETRIES=FALSE, the
#   same work as ours (one feature per placed entity, every feature held in
#   memory, no text written): the ratio is taken against it; and, as asked
#   beside it, `ogr2ogr -f GeoJSON /vsistdout/ big.dxf` into /dev/null (the
#   GeoJSON driver refuses /dev/null itself as an existing file) with GDAL's
#   defaults (each block copy merged into one feature) and with blocks not
#   merged: those also format and write every coordinate as text.
# Every side reads the whole drawing and places every block copy.
#
#   bench/data/dxf/run.sh [BUILD_DIR] [RUNS] [SCALE]
#
# BUILD_DIR is a Release build holding timbrelpro-gis-cli (default build at the
# top of the work tree); RUNS (default 1: the peer takes minutes) and SCALE
# (default 1, the generator's entity-count factor) may also be given as
# environment variables. WORK keeps the generated drawing between runs.
#
# Measured 2026-12-19, GDAL 3.6.2, SCALE 1 (213,904,586 bytes), 1 run a side,
# Release build, on an otherwise idle machine. Ratio = the wall time of
# `ogr2ogr -f Memory` (blocks not merged) over each row's:
#                                                 wall s  peak MiB     CPU s    ratio
#   timbrelpro-gis-cli info                         6.44      1725      6.40    3.27x
#   timbrelpro-gis-cli run --cmd layer.addData      6.32      1725      6.31    3.33x
#   ogr2ogr -f Memory, blocks not merged           21.03      1225     21.02    1.00x
#   ogr2ogr -f GeoJSON                            112.40        45    112.36    0.19x
#   ogr2ogr -f GeoJSON, blocks not merged         113.02        45    112.99    0.19x
# Ours holds the whole drawing and every feature (1.92 million, 10 values
# each) in memory, a little more than GDAL's memory driver; ogr2ogr to
# GeoJSON streams each feature out as it reads it.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
runs=${2:-${RUNS:-1}}
scale=${3:-${SCALE:-1}}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program ogr2ogr gdal-bin
need_program /usr/bin/time time
if ! [ -x /usr/bin/python3 ]; then
  echo "/usr/bin/python3 is not installed (Debian package python3)" >&2
  exit 1
fi
bench_work_dir

# One folder per scale, so that the programs all read a file named big.dxf.
dir="$work/scale-$scale"
mkdir -p "$dir"
file="$dir/big.dxf"
summary="$dir/summary.txt"
if [ ! -f "$file" ] || [ ! -f "$summary" ]; then
  /usr/bin/python3 "$root/bench/data/dxf/make_big_dxf.py" "$file" "$scale" 2> "$summary"
  # GDAL must open what the generator wrote.
  echo "ogrinfo: $(ogr_feature_count "$file") features"
fi
cat "$summary"
features=$(sed -n 's/.* drawing \([0-9]*\) features.*/\1/p' "$summary")
echo "runs per side: $runs; $(ogr2ogr --version)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

rm -f "$work"/*.samples
cd "$dir"
for _ in $(seq "$runs"); do
  checked_run ours_info '"name": "big polygons"' "$cli" info big.dxf
  checked_run ours_add "\"features\": $features," "$cli" run --cmd 'layer.addData={"path":"big.dxf"}'
  timed_run peer sh -c 'exec ogr2ogr -f GeoJSON /vsistdout/ big.dxf > /dev/null'
  timed_run peer_split sh -c 'exec ogr2ogr --config DXF_MERGE_BLOCK_GEOMETRIES FALSE -f GeoJSON /vsistdout/ big.dxf > /dev/null'
  timed_run peer_memory ogr2ogr --config DXF_MERGE_BLOCK_GEOMETRIES FALSE -f Memory mem big.dxf
done

# The ratio is against the peer doing the same work as ours: every placed
# entity one feature, all of them held in memory, no text written.
read -r peer_wall _ _ < <(median_stats "$work/peer_memory.samples" 1)
printf '%-44s %9s %9s %9s %8s\n' "" "wall s" "peak MiB" "CPU s" "ratio"
for side in ours_info ours_add peer_memory peer peer_split; do
  case $side in
    ours_info) label="timbrelpro-gis-cli info" ;;
    ours_add) label="timbrelpro-gis-cli run --cmd layer.addData" ;;
    peer) label="ogr2ogr -f GeoJSON" ;;
    peer_split) label="ogr2ogr -f GeoJSON, blocks not merged" ;;
    peer_memory) label="ogr2ogr -f Memory, blocks not merged" ;;
  esac
  read -r wall _ _ < <(median_stats "$work/$side.samples" 1)
  read -r peak _ _ < <(median_stats "$work/$side.samples" 2)
  read -r cpu _ _ < <(median_stats "$work/$side.samples" 3)
  awk -v l="$label" -v w="$wall" -v p="$peak" -v c="$cpu" -v pw="$peer_wall" \
    'BEGIN { printf "%-44s %9.2f %9.0f %9.2f %7.2fx\n", l, w, p / 1024, c, pw / w }'
done
