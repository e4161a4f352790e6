#!/usr/bin/env bash
# Draws the built-in World Atlas sample into a PNG with the program itself and
# draws the same four layers with Mapnik, and prints the wall time and peak
# memory of each as whole processes, at 1200 x 720 and at 4000 x 2400; then
# the start-up of `timbrelpro-gis-cli commands` alone.
#
#   bench/engine/sample_export_vs_mapnik.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is any Release build holding timbrelpro-gis-cli (default build at
# the top of the work tree); RUNS (default 5) may also be given as an
# environment variable.
#
# Like with like:
# - Ours is the whole program: timbrelpro-gis-cli run --sample --cmd
#   'share.exportMap={"path":OUT,"width":W,"height":H}', which starts a
#   session, builds the sample from its embedded GeoJSON (classing the
#   countries by natural breaks), draws the map with labels and writes the PNG.
# - Mapnik's peer is bench/engine/mapnik_atlas.py (Debian's python3-mapnik): the
#   Python process starts, reads the same GeoJSON files, draws the same layers
#   in the same view (population classes fixed in its style, labels with a halo)
#   and saves the PNG.
# - Runs alternate (ours, Mapnik, ...); medians are printed with min and max.
#
# Measured 2026-12-17, Mapnik 3.1.0, RUNS=5, pinned to two cores (taskset -c 6,7).
# Wall seconds, median [min-max]; peak RSS in MiB; ratio = Mapnik's median
# over ours.
#
#                      ours                     Mapnik                   ratio
#   1200 x 720         0.210 [0.200-0.220]  27  0.320 [0.260-0.350]  70  1.52x
#   4000 x 2400        0.500 [0.480-0.630]  62  0.700 [0.690-0.770] 103  1.40x
#   commands alone     0.030 [0.030-0.030]  16
#
# Ours draws the graticule and the scale bar as well, and classes the
# countries by natural breaks at every start; Mapnik's classes are fixed in
# its style.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-${RUNS:-5}}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program /usr/bin/python3 python3
need_program /usr/bin/time time
need_mapnik

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
atlas="$root/assets/world-atlas"

# run LABEL OUT COMMAND...: one timed run (timed_run); OUT, when given, must
# be a PNG afterwards, so a side that wrote nothing cannot win.
run() {
  local label=$1 out=$2; shift 2
  [ -z "$out" ] || rm -f "$out"
  timed_run "$label" "$@"
  if [ -n "$out" ] && ! head -c 8 "$out" | od -An -tx1 | grep -q '89 50 4e 47'; then
    echo "$label wrote no PNG to $out" >&2
    exit 1
  fi
}

echo "runs per side: $runs, Mapnik $(/usr/bin/python3 -c 'import mapnik; print(mapnik.mapnik_version_string())' 2>/dev/null || echo '?')"
echo "CPUs allowed: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load average: $(cut -d' ' -f1-3 /proc/loadavg)"

for size in 1200x720 4000x2400; do
  w=${size%x*}; h=${size#*x}
  for ((r = 0; r < runs; ++r)); do
    run "ours_$size" "$work/ours.png" "$cli" run --sample --cmd \
      "share.exportMap={\"path\":\"$work/ours.png\",\"width\":$w,\"height\":$h}"
    run "mapnik_$size" "$work/mapnik.png" "$root/bench/engine/mapnik_atlas.py" "$atlas" "$work/mapnik.png" "$w" "$h"
  done
  echo "== the World Atlas sample to PNG at $w x $h =="
  report_pair "ours_$size" "mapnik_$size" Mapnik
done

for ((r = 0; r < runs; ++r)); do
  run ours_commands "" "$cli" commands
done
read -r cw cwmin cwmax < <(median_stats "$work/ours_commands.samples" 1)
read -r cm _ _ < <(median_stats "$work/ours_commands.samples" 2)
echo "== start-up: timbrelpro-gis-cli commands =="
awk -v w="$cw" -v a="$cwmin" -v b="$cwmax" -v m="$cm" 'BEGIN { printf "  ours %.3f s [%.3f-%.3f], peak %.0f MiB\n", w, a, b, m / 1024 }'
