#include "analysis/network/route.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <queue>
#include <random>
#include <tuple>
#include <utility>
#include <variant>

#include "base/numtext.hpp"
#include "base/order.hpp"
#include "data/dataset.hpp"
#include "geom/bodies.hpp"

namespace orvella::analysis::network {

namespace {

constexpr double kKeyScale = 10'000'000.0;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::int64_t key_of(double v) {
    return base::saturating_cast<std::int64_t>(std::round(v * kKeyScale));
}

// Two words folded through their 128-bit product. The words are first mixed
// with seeds drawn per graph, so lines made to collide cannot be written in
// advance.
std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

// Two seeds from one opening of the entropy source.
std::pair<std::uint64_t, std::uint64_t> random_seeds() {
    try {
        std::random_device device;
        const std::uint64_t x = (std::uint64_t{device()} << 32) ^ device();
        const std::uint64_t y = (std::uint64_t{device()} << 32) ^ device();
        return {x, y};
    } catch (const std::exception&) {
        // No entropy source: any seed still gives correct lookups.
        return {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full};
    }
}

double haversine(geom::Coord a, geom::Coord b) {
    return geom::haversine_distance(a.x, a.y, b.x, b.y);
}

bool finite(geom::Coord c) {
    return std::isfinite(c.x) && std::isfinite(c.y);
}

// The cost factor of a feature: 1 without a field or a number in it.
double cost_factor(const data::Feature& feature, std::optional<std::size_t> cost_field) {
    if (!cost_field || *cost_field >= feature.attrs.size()) return 1.0;
    return feature.attrs[*cost_field].as_f64().value_or(1.0);
}

const geom::MultiLineString* lines_of(const data::Dataset& dataset, std::size_t index) {
    if (index >= dataset.feature_count()) return nullptr;
    const auto& geometry = dataset.features()[index].geometry;
    return geometry ? std::get_if<geom::MultiLineString>(&geometry->value) : nullptr;
}

}  // namespace

std::string RouteError::text() const {
    switch (kind) {
        case Kind::NoLines:
            return "the layer has no lines";
        case Kind::TooLarge:
            return "the network is too large";
        case Kind::EndTooFar:
            return "a route end is more than " + distance_text(snap_distance) + " from the network";
        case Kind::NotConnected:
            break;
    }
    return "the two points aren't connected by the network";
}

std::string distance_text(double metres) {
    return base::distance_label(metres);
}

// ---- NetworkGraph ----

NetworkGraph::NetworkGraph() {
    std::tie(seed_x_, seed_y_) = random_seeds();
}

std::size_t NetworkGraph::slot_of(std::int64_t kx, std::int64_t ky) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i =
        fold(static_cast<std::uint64_t>(kx) ^ seed_x_, static_cast<std::uint64_t>(ky) ^ seed_y_) &
        mask;
    while (slots_[i].node != kEmpty && (slots_[i].kx != kx || slots_[i].ky != ky))
        i = (i + 1) & mask;
    return i;
}

void NetworkGraph::grow_slots() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(old.size() * 2, 1024), Slot{0, 0, kEmpty});
    for (const Slot& s : old) {
        if (s.node != kEmpty) slots_[slot_of(s.kx, s.ky)] = s;
    }
}

std::uint32_t NetworkGraph::node_at(double x, double y) {
    // At most 70 % full, so every probe ends at a free slot soon.
    if (10 * (nodes_.size() + 1) > 7 * slots_.size()) grow_slots();
    const std::int64_t kx = key_of(x), ky = key_of(y);
    Slot& slot = slots_[slot_of(kx, ky)];
    if (slot.node != kEmpty) return slot.node;
    const auto node = static_cast<std::uint32_t>(nodes_.size());
    slot = Slot{kx, ky, node};
    nodes_.push_back({x, y});
    adjacency_ready_ = false;
    return node;
}

std::uint32_t NetworkGraph::lone_node(double x, double y) {
    const auto node = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({x, y});
    adjacency_ready_ = false;
    return node;
}

std::uint32_t NetworkGraph::vertex_node(geom::Coord c) {
    // A vertex off the number line keys like a real one (NaN as 0, infinity
    // saturated) and would merge with it, so it stands alone.
    return finite(c) ? node_at(c.x, c.y) : lone_node(c.x, c.y);
}

void NetworkGraph::add_segment(std::uint32_t from, std::uint32_t to, double length, double factor,
                               std::size_t feature) {
    segments_.push_back({from, to, factor, feature});
    lengths_.push_back(length);
    adjacency_ready_ = false;
}

void NetworkGraph::join(std::uint32_t a, std::uint32_t b, double factor, std::size_t feature) {
    const double length = haversine(nodes_[a], nodes_[b]);
    joins_.push_back({a, b, length, length * factor, feature});
    adjacency_ready_ = false;
}

void NetworkGraph::build_adjacency() const {
    // Counting sort of the edges by the node they leave, in the order they
    // were added: a segment's edge forward, then back, segment by segment,
    // then the joins, which were all added after the segments.
    first_edge_.assign(nodes_.size() + 1, 0);
    for (const NetworkSegment& s : segments_) {
        ++first_edge_[s.from + 1];
        ++first_edge_[s.to + 1];
    }
    for (const Link& j : joins_) {
        ++first_edge_[j.a + 1];
        ++first_edge_[j.b + 1];
    }
    for (std::size_t i = 1; i < first_edge_.size(); ++i) first_edge_[i] += first_edge_[i - 1];
    edges_.resize(first_edge_.back());
    std::vector<std::uint32_t> next(first_edge_.begin(), first_edge_.end() - 1);
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const NetworkSegment& s = segments_[i];
        const double length = lengths_[i];
        const double cost = length * s.factor;
        edges_[next[s.from]++] = {cost, length, s.feature, s.to};
        edges_[next[s.to]++] = {cost, length, s.feature, s.from};
    }
    for (const Link& j : joins_) {
        edges_[next[j.a]++] = {j.cost, j.length, j.feature, j.b};
        edges_[next[j.b]++] = {j.cost, j.length, j.feature, j.a};
    }
    adjacency_ready_ = true;
}

std::span<const NetworkEdge> NetworkGraph::edges_of(std::uint32_t node) const {
    if (!adjacency_ready_) build_adjacency();
    return std::span<const NetworkEdge>(edges_.data() + first_edge_[node],
                                        edges_.data() + first_edge_[node + 1]);
}

base::Outcome<NetworkGraph, RouteError> NetworkGraph::from_lines(
    const data::Dataset& dataset, std::span<const std::size_t> indices,
    std::optional<std::size_t> cost_field) {
    // Each feature's cost factor, read once, and the segments to come from
    // the passable ones, for the lists' first sizes.
    std::vector<double> factors(indices.size(), 0.0);
    std::size_t expected = 0;
    for (std::size_t n = 0; n < indices.size(); ++n) {
        const geom::MultiLineString* lines = lines_of(dataset, indices[n]);
        if (!lines) continue;
        factors[n] = cost_factor(dataset.features()[indices[n]], cost_field);
        if (!(factors[n] > 0.0) || expected > kMaxSegments) continue;
        for (const geom::Line& line : lines->lines) {
            if (line.size() >= 2) expected += line.size() - 1;
        }
    }
    NetworkGraph graph;
    expected = std::min(expected, kMaxSegments + 1);
    graph.segments_.reserve(expected);
    graph.lengths_.reserve(expected);
    // Nodes are mostly shared by two segments or more; the node list and the
    // key slots grow when there are more.
    const std::size_t nodes = std::min(expected / 2 + 1, kMaxNodes + 1);
    graph.nodes_.reserve(nodes);
    graph.slots_.assign(std::bit_ceil(std::max<std::size_t>(nodes + nodes / 2, 512)),
                        Slot{0, 0, kEmpty});

    for (std::size_t n = 0; n < indices.size(); ++n) {
        const std::size_t index = indices[n];
        const geom::MultiLineString* lines = lines_of(dataset, index);
        const double factor = factors[n];
        if (!lines || !(factor > 0.0)) continue;
        for (const geom::Line& line : lines->lines) {
            if (line.size() < 2) continue;
            std::uint32_t from = graph.vertex_node(line[0]);
            for (std::size_t i = 1; i < line.size(); ++i) {
                const std::uint32_t to = graph.vertex_node(line[i]);
                // A length that is not a number is never taken by the search.
                const double length = finite(line[i - 1]) && finite(line[i])
                                          ? haversine(line[i - 1], line[i])
                                          : std::numeric_limits<double>::quiet_NaN();
                graph.add_segment(from, to, length, factor, index);
                if (graph.segments_.size() > kMaxSegments || graph.nodes_.size() > kMaxNodes)
                    return RouteError{RouteError::Kind::TooLarge};
                from = to;
            }
        }
    }
    return graph;
}

base::Outcome<SnappedEnd, RouteError> NetworkGraph::snap(double x, double y, double snap_distance) {
    if (segments_.empty()) return RouteError{RouteError::Kind::NoLines};
    // Every distance, even 0 for an end right on a line, exceeds a negative
    // limit.
    if (snap_distance < 0.0) return RouteError{RouteError::Kind::EndTooFar, snap_distance};
    // A limit that is not a number compares false with every distance; as 0
    // an end right on a line is still taken, and the message names a number.
    const double limit = std::isnan(snap_distance) ? 0.0 : snap_distance;
    const double k = std::fmax(std::cos(y * geom::kDegToRad), 0.01);
    double nearest = kInfinity;
    std::size_t best = 0;
    double best_t = 0.0;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const geom::Coord a = nodes_[segments_[i].from];
        const geom::Coord b = nodes_[segments_[i].to];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double d2 = dy * dy + (k * dx) * (k * dx);
        double t = 0.0;
        if (d2 > 0.0) t = std::clamp(((y - a.y) * dy + (x - a.x) * k * k * dx) / d2, 0.0, 1.0);
        const double distance = geom::haversine_distance(x, y, a.x + t * dx, a.y + t * dy);
        // Not-a-number distances (from coordinates that are not numbers)
        // never win.
        if (distance < nearest) {
            nearest = distance;
            best = i;
            best_t = t;
        }
    }
    // Without any measurable segment the end is beyond every snap distance,
    // an infinite one included.
    if (!(nearest <= limit) || nearest == kInfinity)
        return RouteError{RouteError::Kind::EndTooFar, limit};

    const NetworkSegment s = segments_[best];
    if (best_t <= 0.0) return SnappedEnd{s.from, best, best_t};
    if (best_t >= 1.0) return SnappedEnd{s.to, best, best_t};
    const geom::Coord a = nodes_[s.from], b = nodes_[s.to];
    const std::uint32_t foot = lone_node(a.x + best_t * (b.x - a.x), a.y + best_t * (b.y - a.y));
    join(foot, s.from, s.factor, s.feature);
    join(foot, s.to, s.factor, s.feature);
    return SnappedEnd{foot, best, best_t};
}

// ---- the search ----

base::Outcome<Route, RouteError> shortest_route(const NetworkGraph& graph, std::uint32_t start,
                                                std::uint32_t end) {
    struct Reached {
        double best = kInfinity;
        double length = 0.0;  // of the edge that reached the node
        std::size_t feature = 0;
        std::uint32_t previous = 0;
    };
    struct Entry {
        double cost;
        std::uint32_t node;
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const { return a.cost > b.cost; }
    };
    std::vector<Reached> reached(graph.node_count());
    std::vector<Entry> storage;
    storage.reserve(std::min<std::size_t>(graph.node_count(), 1u << 20));
    std::priority_queue<Entry, std::vector<Entry>, Later> heap(Later{}, std::move(storage));
    reached[start].best = 0.0;
    heap.push({0.0, start});
    while (!heap.empty()) {
        const Entry top = heap.top();
        heap.pop();
        if (top.node == end) break;
        if (top.cost > reached[top.node].best) continue;
        for (const NetworkEdge& e : graph.edges_of(top.node)) {
            const double cost = top.cost + e.cost;
            Reached& r = reached[e.target];
            if (cost < r.best) {
                r = {cost, e.length, e.feature, top.node};
                heap.push({cost, e.target});
            }
        }
    }
    if (reached[end].best == kInfinity) return RouteError{RouteError::Kind::NotConnected};

    Route route;
    route.cost = reached[end].best;
    for (std::uint32_t node = end; node != start; node = reached[node].previous) {
        const Reached& r = reached[node];
        route.points.push_back(graph.position(node));
        route.length += r.length;
        if (route.features.empty() || route.features.back() != r.feature)
            route.features.push_back(r.feature);
    }
    route.points.push_back(graph.position(start));
    std::reverse(route.points.begin(), route.points.end());
    std::reverse(route.features.begin(), route.features.end());
    return route;
}

base::Outcome<Route, RouteError> route_on_network(const data::Dataset& dataset,
                                                  std::span<const std::size_t> indices,
                                                  double start_x, double start_y, double end_x,
                                                  double end_y,
                                                  std::optional<std::size_t> cost_field,
                                                  double snap_distance) {
    auto built = NetworkGraph::from_lines(dataset, indices, cost_field);
    if (!built) return built.error();
    NetworkGraph& graph = *built;
    const auto start = graph.snap(start_x, start_y, snap_distance);
    if (!start) return start.error();
    const auto end = graph.snap(end_x, end_y, snap_distance);
    if (!end) return end.error();
    if (start->segment == end->segment && start->node != end->node) {
        const NetworkSegment& s = graph.segments()[start->segment];
        graph.join(start->node, end->node, s.factor, s.feature);
    }
    return shortest_route(graph, start->node, end->node);
}

}  // namespace orvella::analysis::network
