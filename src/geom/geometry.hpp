#pragma once
// Geometry values shared by every reader, writer, tool, command and drawing
// routine: coordinates, extents, the four geometry variants and their spatial
// tests. All operations are pure and allocate nothing unless they return a new
// geometry.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "geom/box_overlap.hpp"

namespace orvella::geom {

struct Coord {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Coord&) const = default;
};

// A coordinate is finite when neither component is NaN or infinite.
inline bool is_finite(Coord c) {
    return c.x - c.x == 0.0 && c.y - c.y == 0.0;
}

struct Extent {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();

    static Extent empty() { return Extent{}; }
    // Non-empty when min_x <= max_x and min_y <= max_y.
    bool is_empty() const { return !(min_x <= max_x && min_y <= max_y); }
    // Inclusive test of one position against the box (false for NaN).
    bool contains(double x, double y) const {
        return min_x <= x && x <= max_x && min_y <= y && y <= max_y;
    }
    // Whether `inner` lies wholly inside, borders included (false when either
    // has a NaN corner).
    bool holds(const Extent& inner) const {
        return min_x <= inner.min_x && min_y <= inner.min_y && inner.max_x <= max_x &&
               inner.max_y <= max_y;
    }
    // Every corner is a finite number.
    bool is_finite() const {
        return geom::is_finite(Coord{min_x, min_y}) && geom::is_finite(Coord{max_x, max_y});
    }
    void include(Coord c) {
        if (c.x < min_x) min_x = c.x;
        if (c.x > max_x) max_x = c.x;
        if (c.y < min_y) min_y = c.y;
        if (c.y > max_y) max_y = c.y;
    }
    // Whether the two boxes overlap by more than their boundaries (see
    // geom/box_overlap.hpp); an empty box overlaps nothing.
    bool overlaps(const Extent& o) const {
        return !is_empty() && !o.is_empty() && spans_overlap(min_x, max_x, o.min_x, o.max_x) &&
               spans_overlap(min_y, max_y, o.min_y, o.max_y);
    }
    // Whether the closed boxes share a point, touching edges and corners
    // included; an empty box meets nothing.
    bool touches_or_overlaps(const Extent& o) const {
        return !is_empty() && !o.is_empty() &&
               spans_touch_or_overlap(min_x, max_x, o.min_x, o.max_x) &&
               spans_touch_or_overlap(min_y, max_y, o.min_y, o.max_y);
    }
    void include(const Extent& e) {
        if (e.min_x < min_x) min_x = e.min_x;
        if (e.max_x > max_x) max_x = e.max_x;
        if (e.min_y < min_y) min_y = e.min_y;
        if (e.max_y > max_y) max_y = e.max_y;
    }
    bool operator==(const Extent&) const = default;
};

using Line = std::vector<Coord>;
using Ring = std::vector<Coord>;
using Polygon = std::vector<Ring>;  // ring 0 is the outline, later rings holes

struct Point {
    Coord c;
    bool operator==(const Point&) const = default;
};
struct MultiPoint {
    std::vector<Coord> points;
    bool operator==(const MultiPoint&) const = default;
};
struct MultiLineString {
    std::vector<Line> lines;
    bool operator==(const MultiLineString&) const = default;
};
struct MultiPolygon {
    std::vector<Polygon> polygons;
    bool operator==(const MultiPolygon&) const = default;
};

// The kind of a whole dataset. Saved as "Point", "Polyline", "Polygon", "None".
enum class GeometryType : std::uint8_t { Point = 0, Polyline = 1, Polygon = 2, None = 3 };
const char* geometry_type_name(GeometryType t);
// The kind of layer a dataset makes, as lists show it: "Point", "Polyline",
// "Polygon", or "Table" for a dataset without geometry.
const char* layer_kind_name(GeometryType t);
std::optional<GeometryType> geometry_type_from_name(std::string_view name);

// Addressing of one vertex for vertex editing.
struct VertexAddress {
    std::uint64_t part = 0;
    std::uint64_t ring = 0;
    std::uint64_t index = 0;
};

// One addressable run of coordinates (a view into the geometry, not a copy).
struct VertexList {
    const std::vector<Coord>* coords = nullptr;  // null for the Point variant
    Coord point{};                               // the point of a Point
    std::uint64_t part = 0;
    std::uint64_t ring = 0;
    bool is_ring = false;
    std::size_t size() const { return coords ? coords->size() : 1; }
    Coord at(std::size_t i) const { return coords ? (*coords)[i] : point; }
};

// The rings of a multipolygon's polygons as vertex lists, polygon by polygon
// and ring by ring: part = the polygon's position (a polygon without rings
// gives no list but keeps its position), ring = the ring's position in it.
std::vector<VertexList> polygon_ring_paths(const std::vector<Polygon>& polygons);

// Variants in tag order: Point 0, MultiPoint 1, MultiLineString 2, MultiPolygon 3.
// One line is a MultiLineString of one line and one polygon a MultiPolygon of one
// polygon; a feature without a shape holds no Geometry at all.
struct Geometry {
    // The variant's index is the geometry's tag (0 to 3).
    std::variant<Point, MultiPoint, MultiLineString, MultiPolygon> value;

    Geometry() : value(Point{}) {}
    Geometry(Point p) : value(std::move(p)) {}
    Geometry(MultiPoint p) : value(std::move(p)) {}
    Geometry(MultiLineString p) : value(std::move(p)) {}
    Geometry(MultiPolygon p) : value(std::move(p)) {}
    static Geometry point(double x, double y) { return Geometry(Point{Coord{x, y}}); }

    std::size_t tag() const { return value.index(); }
    // The layer kind this geometry belongs to: Point for points and
    // multipoints, Polyline for lines, Polygon for polygons.
    GeometryType layer_kind() const {
        constexpr GeometryType kByTag[] = {GeometryType::Point, GeometryType::Point,
                                           GeometryType::Polyline, GeometryType::Polygon};
        return kByTag[tag()];
    }
    bool operator==(const Geometry&) const = default;

    // Bounds over the finite coordinates, holes included.
    Extent extent() const;
    // Stored vertices; a ring's repeated closing vertex counts.
    std::uint64_t vertex_count() const;
    // Clears `all_finite` when any coordinate is NaN or infinite; never sets it.
    void all_finite(bool& flag) const;
    // Clears `flag` when any coordinate fails |x| <= 180 and |y| <= 90; never sets it.
    void all_lonlat(bool& flag) const;
    // Appends every stored coordinate in storage order.
    void push_coords(std::vector<Coord>& out) const;
    // Where a label goes: the point, the first point, the middle vertex of the
    // longest line, or an inside point of the largest polygon.
    std::optional<Coord> label_point() const;
    // Inclusive test against a rectangle (touching counts).
    bool intersects_extent(const Extent& q) const;
    // True when (x, y) lies within |tolerance| of the shape (or inside a polygon).
    bool is_near(double x, double y, double tolerance) const;
    // The same shape with every (longitude, latitude) in degrees replaced by
    // spherical Web Mercator metres, latitudes held within the square world.
    Geometry to_web_mercator() const;
    // Euclidean distance from (x, y) in the geometry's own coordinates: to
    // the nearest point, segment or lone vertex; for polygons to the nearest
    // ring, so a point inside measures to the boundary. Coordinates that give
    // NaN are passed over; +infinity when nothing is left to measure.
    double planar_distance(double x, double y) const;

    // Vertex editing; every operation works on a copy. A ring whose first and
    // last stored vertices are equal is closed: its last vertex is the closing
    // copy, not addressable on its own, and edits keep the ring closed.
    std::vector<VertexList> vertex_lists() const;
    std::optional<Coord> vertex_at(VertexAddress a) const;
    std::optional<Geometry> move_vertex(VertexAddress a, double x, double y) const;
    // The new geometry, or the message that says why the vertex stays.
    base::Result<Geometry> delete_vertex(VertexAddress a) const;
    std::optional<Geometry> insert_vertex(VertexAddress a, double x, double y) const;
};

// A copy of a geometry with every coordinate replaced by f(coordinate); the
// kind and structure are kept.
template <class F>
Geometry map_coords(const Geometry& g, F&& f) {
    Geometry out = g;
    auto all = [&](std::vector<Coord>& v) {
        for (Coord& c : v) c = f(c);
    };
    std::visit(
        [&](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Point>) {
                v.c = f(v.c);
            } else if constexpr (std::is_same_v<T, MultiPoint>) {
                all(v.points);
            } else if constexpr (std::is_same_v<T, MultiLineString>) {
                for (auto& line : v.lines) all(line);
            } else {
                for (auto& poly : v.polygons) {
                    for (auto& ring : poly) all(ring);
                }
            }
        },
        out.value);
    return out;
}

// Even-odd point-in-polygon over one polygon's rings (ring 0 outline, others holes).
// The closing edge is always tested, whether or not a ring repeats its first
// vertex; rings of fewer than three vertices contain nothing. On an axis-aligned
// square, a point on the left or bottom edge is inside, on the right or top outside.
bool rings_contain_point(const Polygon& rings, double x, double y);

// Which edges of a ring the one-ring measures below walk.
enum class RingEdges : std::uint8_t {
    // Every stored edge and then the edge from the last vertex back to the
    // first, whether or not the ring repeats its first vertex; a crossing is
    // measured from the edge's end vertex.
    WithClosing,
    // The stored edges only (a closed ring repeats its first vertex, so that
    // covers it); a crossing is measured from the edge's start vertex.
    StoredOnly,
};

// The shoelace sum of a ring over `edges`: twice its signed area, positive
// when it runs anticlockwise (y up); 0 below two vertices.
double ring_shoelace_sum(std::span<const Coord> ring, RingEdges edges);

// Appends the ring's first vertex when its last one differs from it.
void close_ring(Ring& ring);
// Reverses the ring when it runs the other way than asked (anticlockwise
// when true, y up); a ring without area, or whose sum is not finite, stays
// as it runs.
void orient_ring(Ring& ring, bool anticlockwise);

// Even-odd crossing test of one ring over `edges`: true when an odd number
// of edges cross the horizontal ray from (x, y) towards +x.
bool ring_contains_point(std::span<const Coord> ring, double x, double y, RingEdges edges);

}  // namespace orvella::geom
