# Shortest routes over a line layer by NetworkX, for the routing tests: reads
# a JSON file of lines (each its feature number, its cost value as a kind and
# a value, and its points) and of route ends, and writes one line per pair of
# ends: "cost length" of networkx's shortest path by cost, or "none" when no
# path joins them. The route benchmark (bench/analysis/network) takes its
# great-circle length and node keys from here.
#
# The graph: one node per position rounded to 1e-7 degree (the first
# position seen kept), an undirected edge per pair of consecutive points whose
# cost is the great-circle length times the line's cost factor; of parallel
# edges the cheapest is kept. Ends are snapped onto the nearest segment in a
# plane whose longitudes are shrunk by cos(latitude of the end); an end that
# falls between a segment's points becomes a node joined to both of them.
import json
import math
import sys

import networkx

RADIUS = 6371008.8


def haversine(a, b):
    phi1, phi2 = math.radians(a[1]), math.radians(b[1])
    dlam = math.radians(b[0] - a[0])
    h = math.sin((phi2 - phi1) / 2) ** 2 + math.cos(phi1) * math.cos(phi2) * math.sin(dlam / 2) ** 2
    return 2 * RADIUS * math.asin(min(math.sqrt(h), 1.0))


def factor_of(cost):
    kind, value = cost["kind"], cost.get("value")
    number = None
    if kind in ("int", "float"):
        number = float(value)
    elif kind == "bool":
        number = 1.0 if value else 0.0
    elif kind == "text":
        try:
            number = float(value.strip())
        except ValueError:
            number = None
    if number is None or not math.isfinite(number):
        return 1.0
    return number


def key_of(point):
    def rounded(v):
        t = v * 1e7
        return math.floor(t + 0.5) if t >= 0 else -math.floor(-t + 0.5)

    return (rounded(point[0]), rounded(point[1]))


def add_edge(graph, a, b, length, cost, feature):
    if a == b:
        return
    if graph.has_edge(a, b) and graph[a][b]["cost"] <= cost:
        return
    graph.add_edge(a, b, cost=cost, length=length, feature=feature)


def main():
    with open(sys.argv[1]) as f:
        job = json.load(f)
    graph = networkx.Graph()
    nodes = {}
    positions = []
    segments = []
    for line in job["lines"]:
        factor = factor_of(line["cost"])
        if not factor > 0:
            continue
        points = line["points"]
        ids = []
        for p in points:
            key = key_of(p)
            if key not in nodes:
                nodes[key] = len(positions)
                positions.append(tuple(p))
                graph.add_node(nodes[key])
            ids.append(nodes[key])
        for i in range(1, len(points)):
            length = haversine(points[i - 1], points[i])
            add_edge(graph, ids[i - 1], ids[i], length, length * factor, line["feature"])
            segments.append((ids[i - 1], ids[i], factor))

    def snap(x, y):
        k = max(math.cos(math.radians(y)), 0.01)
        best = None
        for index, (a, b, factor) in enumerate(segments):
            ax, ay = positions[a]
            bx, by = positions[b]
            dx, dy = bx - ax, by - ay
            d2 = dy * dy + (k * dx) * (k * dx)
            t = 0.0
            if d2 > 0:
                t = min(max(((y - ay) * dy + (x - ax) * k * k * dx) / d2, 0.0), 1.0)
            distance = haversine((x, y), (ax + t * dx, ay + t * dy))
            if best is None or distance < best[0]:
                best = (distance, index, t)
        _, index, t = best
        a, b, factor = segments[index]
        if t <= 0:
            return a, index
        if t >= 1:
            return b, index
        ax, ay = positions[a]
        bx, by = positions[b]
        foot = len(positions)
        positions.append((ax + t * (bx - ax), ay + t * (by - ay)))
        graph.add_node(foot)
        for end in (a, b):
            length = haversine(positions[foot], positions[end])
            add_edge(graph, foot, end, length, length * factor, None)
        return foot, index

    for sx, sy, ex, ey in job["pairs"]:
        kept = graph.copy()
        kept_positions = list(positions)
        start, start_segment = snap(sx, sy)
        end, end_segment = snap(ex, ey)
        if start_segment == end_segment and start != end:
            factor = segments[start_segment][2]
            length = haversine(positions[start], positions[end])
            add_edge(graph, start, end, length, length * factor, None)
        try:
            path = networkx.shortest_path(graph, start, end, weight="cost")
            cost = networkx.shortest_path_length(graph, start, end, weight="cost")
            length = sum(graph[path[i]][path[i + 1]]["length"] for i in range(len(path) - 1))
            print(repr(cost), repr(length))
        except networkx.NetworkXNoPath:
            print("none")
        graph = kept
        positions[:] = kept_positions


if __name__ == "__main__":
    main()
