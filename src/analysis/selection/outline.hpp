#pragma once
// A drawn outline prepared once for the selection of the features that meet
// it: checked, its self-crossings resolved into a clean filled area (even-odd),
// and moved into a local frame about its centre so that the many tests of
// one feature after another are cheap and well conditioned in projected
// coordinates of any magnitude.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/selection/edge_bands.hpp"
#include "base/result.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis::selection {

struct Segment {
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    bool operator==(const Segment&) const = default;
};

// One segment per pair of consecutive points, its end that comes first by x
// and then y (in the total order of floats: -0 before +0, every NaN placed)
// first; equal ends keep their order.
std::vector<Segment> outline_segments(std::span<const geom::Coord> ring);

// Whether some point lies inside a polygon of the feature: inside its outer
// ring and in none of its holes, each ring by the even-odd rule over every
// stretch of three or more finite points on its own (non-finite points split
// a ring). With many points and many vertices the rings are indexed once
// rather than walked for each point.
bool any_point_in_polygons(const geom::MultiPolygon& feature, std::span<const geom::Coord> points);

// The outline's limits.
inline constexpr std::uint64_t kOutlineMostPoints = 20000;
inline constexpr std::uint64_t kOutlineMostPairTests = 2000000;
inline constexpr std::uint64_t kOutlineMostCrossings = 32768;
inline constexpr std::uint64_t kOutlineMostAreaVertices = 100000;
// Map units are multiplied by this in the local frame.
inline constexpr double kOutlineLocalScale = 65536.0;

// Why an outline was refused.
struct OutlineError {
    enum class Kind : std::uint8_t {
        TooComplex,     // too many points, pair tests, crossings or area vertices
        NonFinite,      // a point with a NaN or infinite coordinate
        TooFewPoints,   // fewer than three distinct points
        NotNormalized,  // the local frame or the normalised area is not finite
        NoFilledArea,   // the even-odd rule fills nothing
    };
    Kind kind = Kind::TooComplex;

    // The message the user reads.
    std::string text() const;
    bool operator==(const OutlineError&) const = default;
};

// The prepared outline. Every test takes map coordinates.
class SelectionOutline {
  public:
    // Whether any part of the geometry lies inside the filled area or on the
    // outline: points, lines by their vertices and segments, polygons by their
    // rings or by holding the whole outline inside them (not in a hole).
    bool intersects(const geom::Geometry& geometry) const;
    // Inside the filled area or on its boundary or on one of the edges.
    bool contains_point(double x, double y) const;
    // Whether the closed segment a-b meets the filled area or an edge.
    bool meets_segment(geom::Coord a, geom::Coord b) const;
    // A line, or a ring when closed (its last point joined back to its
    // first); non-finite points split it into runs and belong to none.
    bool meets_line(std::span<const geom::Coord> points, bool closed) const;

    // The filled area, in local coordinates.
    const geom::MultiPolygon& area() const { return area_; }
    // The outline's edges in map coordinates, each end ordered by x then y;
    // an edge drawn an even number of times is left out, the others kept once.
    const std::vector<Segment>& edges() const { return edges_; }
    // The bounds, in local coordinates, of the area and the outline's points.
    geom::Coord min() const { return min_; }
    geom::Coord max() const { return max_; }
    // The centre of the outline's bounds, in map coordinates.
    geom::Coord origin() const { return origin_; }
    // A map point in local coordinates.
    geom::Coord local(geom::Coord map) const {
        return {(map.x - origin_.x) * kOutlineLocalScale, (map.y - origin_.y) * kOutlineLocalScale};
    }

  private:
    friend base::Outcome<SelectionOutline, OutlineError> select_by_outline(
        std::span<const geom::Coord> points);

    bool in_box(geom::Coord local) const {
        return min_.x <= local.x && local.x <= max_.x && min_.y <= local.y && local.y <= max_.y;
    }
    // contains_point and meets_segment past their checks of the input.
    bool holds_local(geom::Coord local) const;
    bool meets_local(geom::Coord a, geom::Coord b) const;
    bool holds_outline(const geom::MultiPolygon& feature) const;

    geom::MultiPolygon area_;
    std::vector<Segment> edges_;
    geom::Coord min_;
    geom::Coord max_;
    geom::Coord origin_;
    EdgeBands area_bands_;
    EdgeBands edge_bands_;
};

// Checks the points (map coordinates in drawing order, the ring open or
// closed) and prepares the outline. Every limit is counted before the work
// it bounds.
base::Outcome<SelectionOutline, OutlineError> select_by_outline(
    std::span<const geom::Coord> points);

}  // namespace orvella::analysis::selection
