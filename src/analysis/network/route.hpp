#pragma once
// The cheapest route between two longitude/latitude points over the lines of
// a vector layer, with no routing service: the lines are read into an
// undirected graph on every call, both ends are snapped onto the nearest
// segment and Dijkstra's search runs between them. Distances are great-circle
// metres (geom::haversine_distance); a cost field scales each line's length.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "geom/geometry.hpp"

namespace orvella::data {
class Dataset;
}

namespace orvella::analysis::network {

// Most segments and nodes one network may hold.
inline constexpr std::size_t kMaxSegments = 10'000'000;
inline constexpr std::size_t kMaxNodes = 5'000'000;

// Why no route came back.
struct RouteError {
    enum class Kind : std::uint8_t {
        NoLines,       // no usable line segment among the features
        TooLarge,      // more segments or nodes than the limits
        EndTooFar,     // the start or the end lies beyond the snap distance
        NotConnected,  // no path joins the two ends
    };
    Kind kind = Kind::NoLines;
    // EndTooFar: the snap distance in metres (the limit, not the distance
    // measured).
    double snap_distance = 0.0;

    // "the layer has no lines", "the network is too large", "a route end is
    // more than {distance} from the network", "the two points aren't
    // connected by the network".
    std::string text() const;
    bool operator==(const RouteError&) const = default;
};

// A distance as the messages write it: whole metres and " m" below 1,000 m
// once rounded, else kilometres with one decimal below 100 km once rounded to
// hundreds of metres, else whole kilometres ("500 m", "1.0 km", "100 km"),
// as the scale bar writes them (base::distance_label).
std::string distance_text(double metres);

// One direction of a segment, as listed under the node it leaves.
struct NetworkEdge {
    double cost = 0.0;    // length x the line's cost factor
    double length = 0.0;  // metres
    std::size_t feature = 0;
    std::uint32_t target = 0;
    bool operator==(const NetworkEdge&) const = default;
};

// One pair of consecutive vertices read from a line.
struct NetworkSegment {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    double factor = 1.0;
    std::size_t feature = 0;
    bool operator==(const NetworkSegment&) const = default;
};

// Where an end landed: its node, the segment it was snapped to and the
// position along it (0 at the segment's first node, 1 at its second).
struct SnappedEnd {
    std::uint32_t node = 0;
    std::size_t segment = 0;
    double t = 0.0;
};

// The nodes, the segments read and the edges of both directions of each, and
// of any joins added since. Each node's edges keep the order they were added
// in.
class NetworkGraph {
  public:
    NetworkGraph();

    // The lines among the features at `indices` (others, and indices past the
    // end, play no part), each line's cost factor read from the field at
    // `cost_field` (Value::as_f64; 1 without a field or a number, the line
    // left out when not above 0). A vertex with a coordinate that is not
    // finite gets a node of its own, and its segments a length that is not
    // a number, so no route passes them. Fails with TooLarge as soon as the
    // segments or nodes pass the limits.
    static base::Outcome<NetworkGraph, RouteError> from_lines(
        const data::Dataset& dataset, std::span<const std::size_t> indices,
        std::optional<std::size_t> cost_field);

    // The node whose key the position has (each coordinate times 1e7,
    // rounded half away from zero, saturating, NaN as 0), or a new node at
    // exactly that position.
    std::uint32_t node_at(double x, double y);
    // A segment from node `from` to node `to` of the given length in metres:
    // an edge each way, cost length x factor.
    void add_segment(std::uint32_t from, std::uint32_t to, double length, double factor,
                     std::size_t feature);
    // An edge each way between two nodes that is not a segment read: its
    // length the distance between them, its cost that length x factor.
    void join(std::uint32_t a, std::uint32_t b, double factor, std::size_t feature);

    // The end at (x, y) on its nearest segment (the first in reading order
    // among equals; segments at no measurable distance are passed over),
    // measured by the great-circle distance to the foot of the perpendicular
    // in a plane whose longitudes are shrunk by cos(latitude of the end), at
    // least 0.01. At a segment's end the end is that node; between, a new node
    // at the foot joined to both of the segment's nodes. NoLines without a
    // segment; EndTooFar beyond `snap_distance` metres (exactly at it is
    // accepted). Every distance exceeds one below zero: EndTooFar for any end,
    // the error naming the distance given; one that is not a number counts as
    // 0.
    base::Outcome<SnappedEnd, RouteError> snap(double x, double y, double snap_distance);

    std::size_t node_count() const { return nodes_.size(); }
    geom::Coord position(std::uint32_t node) const { return nodes_[node]; }
    const std::vector<NetworkSegment>& segments() const { return segments_; }
    // The edges leaving a node, in the order they were added; valid until the
    // graph next changes. The lists are laid out together on the first call
    // after a change, so a graph serves one thread at a time.
    std::span<const NetworkEdge> edges_of(std::uint32_t node) const;

  private:
    struct Link {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        double length = 0.0;
        double cost = 0.0;
        std::size_t feature = 0;
    };
    struct Slot {
        std::int64_t kx = 0;
        std::int64_t ky = 0;
        std::uint32_t node = 0;  // kEmpty when free
    };
    static constexpr std::uint32_t kEmpty = 0xffffffffu;

    // A new node at the position, not entered among the keys.
    std::uint32_t lone_node(double x, double y);
    // The node of a line's vertex: node_at for finite coordinates, else a
    // lone node (its segments then have a length that is not a number).
    std::uint32_t vertex_node(geom::Coord c);
    std::size_t slot_of(std::int64_t kx, std::int64_t ky) const;
    void grow_slots();
    void build_adjacency() const;

    std::vector<geom::Coord> nodes_;
    std::vector<NetworkSegment> segments_;
    std::vector<double> lengths_;  // one per segment
    std::vector<Link> joins_;      // after every segment in each node's list
    std::vector<Slot> slots_;      // open addressing over the node keys
    std::uint64_t seed_x_ = 0;
    std::uint64_t seed_y_ = 0;
    // Built on the first edge lookup after a change.
    mutable std::vector<std::uint32_t> first_edge_;  // node_count + 1 offsets
    mutable std::vector<NetworkEdge> edges_;
    mutable bool adjacency_ready_ = false;
};

struct Route {
    std::vector<geom::Coord> points;    // from the snapped start to the snapped end
    std::vector<std::size_t> features;  // in route order, consecutive repeats merged
    double length = 0.0;                // metres
    double cost = 0.0;
};

// Dijkstra's search from `start` to `end` (nodes of the graph): a binary heap with
// stale entries skipped, stopping when the end is taken; a path replaces the
// best known only when strictly cheaper. NotConnected when the end is never
// reached.
base::Outcome<Route, RouteError> shortest_route(const NetworkGraph& graph, std::uint32_t start,
                                                std::uint32_t end);

// The cheapest route over the lines of the features at `indices` from
// (start_x, start_y) to (end_x, end_y): the network built (from_lines), the
// start snapped, then the end, the two joined directly when they fell on one
// segment at different nodes, and the search run.
base::Outcome<Route, RouteError> route_on_network(const data::Dataset& dataset,
                                                  std::span<const std::size_t> indices,
                                                  double start_x, double start_y, double end_x,
                                                  double end_y,
                                                  std::optional<std::size_t> cost_field,
                                                  double snap_distance);

}  // namespace orvella::analysis::network
