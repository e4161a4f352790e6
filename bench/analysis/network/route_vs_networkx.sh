#!/usr/bin/env bash
# The cheapest route across a street grid of about 1,000,000 segments as whole
# processes: bench_route_tool (read the GeoJSON layer with the data layer's
# reader, build the network, snap both ends, Dijkstra's search) beside a
# Debian /usr/bin/python3 NetworkX script doing the same work (json.load of
# the same file, an undirected networkx.Graph of the same nodes with the same
# haversine lengths x cost factors, networkx.single_source_dijkstra by cost
# from the one node to the other: like ours a one-way Dijkstra's search that
# stops when the target is taken). Both pinned to one core; wall time and
# peak memory from outside (/usr/bin/time).
#
#   bench/analysis/network/route_vs_networkx.sh [BUILD_DIR] [SIDE] [RUNS]
#
# BUILD_DIR holds a Release build configured with -DORVELLA_BENCH=ON (default
# build at the top of the work tree); SIDE (default 708: 708 x 708 crossings,
# 1,001,112 one-block features) and RUNS per side (default 3) may also be
# given as environment variables, and CORE (default 3), the core of the runs.
# The grid (156 MiB of GeoJSON) is made under WORK when given (kept, so the
# next run reuses it), else in a temporary folder removed at the end.
#
# Like with like: the same file, the same graph (nodes by coordinates
# rounded to 1e-7 degree, edges of length x factor, a null cost counting 1),
# the route between the two far corners (both ends exactly on nodes, so the
# snapping is trivial on the NetworkX side; ours still scans every segment
# for each end); the script stops unless both print the same length, cost
# and point count. Runs alternate (ours, NetworkX, ...); medians with min and
# max.
#
# Measured 2026-12-20 14:59 UTC with networkx.single_source_dijkstra,
# NetworkX 2.8.8 on Python 3.11.2, AMD EPYC (15 cores), SIDE=708, RUNS=1,
# CORE=9, on a shared machine (load average 2 to 4 from other work). Wall
# seconds; peak RSS; ratio = NetworkX's over ours:
#
#   ours      1.77 s, peak 419 MiB (read 1.01 s, route 0.64 s)
#   NetworkX 49.43 s, peak 4,717 MiB (read 10.3 s, graph 6.4 s, search 30.7 s)
#                                                      ratio 27.9x
#
# An earlier run at 13:37 UTC, when the script still called
# networkx.shortest_path (a search from both ends, less work than ours),
# RUNS=3, CORE=3, load 6 to 8, gave medians of 1.68 [1.41-1.75] s and 407 MiB
# for ours, 39.98 [34.17-41.20] s and 3,468 MiB for NetworkX: 23.8x.
#
# Both found the same route: 140,700.431570 m, cost 145,343.743090, 1,415
# points. Goal (10x ahead) met. What dominates ours is reading the layer:
# about 1.0 s of 1.7 (the GeoJSON reader building 1,001,112
# features with their attributes; the 156 MiB file is in the page cache);
# the network, the two snapping scans over every segment and the search take
# 0.4 to 0.6 s, about half of it the node lookups (one hashed probe per vertex into
# a 25 MB table, a cache miss each) and a fifth the search (from one
# corner to the far one most of the grid is settled).
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
side=${2:-${SIDE:-708}}
runs=${3:-${RUNS:-3}}
core=${CORE:-3}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_route_tool)
need_program taskset util-linux
need_program /usr/bin/time time
if ! /usr/bin/python3 -c 'import networkx' 2>/dev/null; then
  echo "NetworkX is not installed for /usr/bin/python3 (Debian package python3-networkx)" >&2
  exit 1
fi
bench_work_dir
rm -f "$work"/*.samples

grid="$work/grid_$side.geojson"
if [ ! -s "$grid" ] || [ ! -s "$grid.ends" ]; then
  "$tool" make "$grid" "$side" > "$grid.ends"
fi
read -r _ x0 y0 < <(grep '^ends ' "$grid.ends")
read -r _ x1 y1 < <(grep '^ends_to ' "$grid.ends")

cat > "$work/networkx_route.py" <<'PY'
import json
import math
import sys
import time

import networkx

# The lengths and node keys of the routing tests' NetworkX oracle.
from networkx_routes import haversine, key_of


def main():
    path, x0, y0, x1, y1 = sys.argv[1], *map(float, sys.argv[2:6])
    t0 = time.time()
    with open(path) as f:
        layer = json.load(f)
    t1 = time.time()
    graph = networkx.Graph()
    for feature in layer["features"]:
        geometry = feature.get("geometry") or {}
        if geometry.get("type") == "LineString":
            lines = [geometry["coordinates"]]
        elif geometry.get("type") == "MultiLineString":
            lines = geometry["coordinates"]
        else:
            continue
        value = (feature.get("properties") or {}).get("cost")
        factor = float(value) if isinstance(value, (int, float)) and math.isfinite(value) else 1.0
        if not factor > 0:
            continue
        for line in lines:
            for a, b in zip(line, line[1:]):
                u, v = key_of(a), key_of(b)
                length = haversine(a, b)
                cost = length * factor
                if u != v and not (graph.has_edge(u, v) and graph[u][v]["cost"] <= cost):
                    graph.add_edge(u, v, cost=cost, length=length)
    t2 = time.time()
    start, end = key_of((x0, y0)), key_of((x1, y1))
    _, path = networkx.single_source_dijkstra(graph, start, end, weight="cost")
    cost = sum(graph[a][b]["cost"] for a, b in zip(path, path[1:]))
    length = sum(graph[a][b]["length"] for a, b in zip(path, path[1:]))
    t3 = time.time()
    print("features %d\nlength_m %.6f\ncost %.6f\npoints %d" % (len(layer["features"]), length, cost, len(path)))
    print("read %.3f s, graph %.3f s, search %.3f s" % (t1 - t0, t2 - t1, t3 - t2), file=sys.stderr)


main()
PY

# The figures a run printed, as "length cost points".
route_figures() {
  awk '/^length_m / { l = $2 } /^cost / { c = $2 } /^points / { p = $2 } END { print l, c, p }' "$work/out.txt"
}

echo "grid: $side x $side crossings, $(du -m "$grid" | cut -f1) MB; runs per side: $runs; NetworkX $(/usr/bin/python3 -c 'import networkx; print(networkx.__version__)')"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
one=(taskset -c "$core")
for ((r = 0; r < runs; ++r)); do
  checked_run ours "features" "${one[@]}" "$tool" route "$grid" "$x0" "$y0" "$x1" "$y1"
  ours_figures=$(route_figures)
  cp "$work/err.txt" "$work/split_ours.txt"
  checked_run networkx "features" "${one[@]}" env PYTHONPATH="$root/tests/analysis/network" /usr/bin/python3 "$work/networkx_route.py" "$grid" "$x0" "$y0" "$x1" "$y1"
  peer_figures=$(route_figures)
  cp "$work/err.txt" "$work/split_networkx.txt"
  # Length and cost to the printed micrometre, and the same nodes.
  same_count "route length, cost and points" "$ours_figures" "$peer_figures"
done
echo "route (length m, cost, points): $ours_figures"
echo "== one core ($core) =="
report_pair ours networkx "NetworkX"
echo "== the split, last runs =="
echo "  ours:     $(cat "$work/split_ours.txt")"
echo "  NetworkX: $(cat "$work/split_networkx.txt")"
