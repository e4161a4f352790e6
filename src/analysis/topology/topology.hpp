#pragma once
// The topology checks a map's rules ask for, and the merging and exploding of
// features the editing commands do. Every check measures in the planar Web
// Mercator frame (metres) and reports locations in longitude/latitude
// degrees; each one is bounded by a count of findings and of the tests it
// makes, counted before the work they bound, and says when it stopped early.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis {

// The most findings a check records.
inline constexpr std::size_t kTopologyMaxFindings = 10000;
// The most pair tests (overlaps, per line or ring for self-intersections) or
// grid cell visits (dangles) a check makes.
inline constexpr std::uint64_t kTopologyMaxTests = 50'000'000;
// Overlaps and gaps of this area (square Web Mercator metres) or less are
// not reported.
inline constexpr double kTopologyMinArea = 1.0;

struct TopologyFinding {
    // The features involved: none for a gap, one feature, or two for an
    // overlap (positions in the dataset's feature list).
    std::vector<std::uint64_t> positions;
    geom::Coord location;  // longitude/latitude degrees
    bool operator==(const TopologyFinding&) const = default;
};

struct TopologyReport {
    std::vector<TopologyFinding> findings;  // in the order found
    // False when the check stopped at one of its limits.
    bool complete = true;
    // Pairs (overlaps) or whole layers (gaps) the geometry library refused
    // even after repairing their polygons, so they were not examined.
    std::size_t refused = 0;
    // The units of work the check counted against its limit of tests:
    // pair tests (overlaps), cell visits and segment tests (dangles), boxes
    // compared with a point (coverage); 0 for the others.
    std::uint64_t work = 0;
};

// Each check examines the features at `positions` (in the order given, a
// position given again passed over); positions beyond the feature count and
// features without geometry are skipped, and so are features of kinds the
// check does not look at.

// Polygon features whose insides overlap by more than 1 m²: one finding per
// pair with both positions, at a point inside the overlap.
TopologyReport topology_overlaps(const data::Dataset& dataset,
                                 std::span<const std::uint64_t> positions);
// Holes of more than 1 m² that the union of the polygon features encloses:
// one finding without positions per hole, at a point inside it.
TopologyReport topology_gaps(const data::Dataset& dataset,
                             std::span<const std::uint64_t> positions);
// Lines and polygon rings that cross themselves: one finding per feature at
// its first crossing. Touching at an end point or a shared vertex, and
// collinear overlaps, are no crossing.
TopologyReport topology_self_intersections(const data::Dataset& dataset,
                                           std::span<const std::uint64_t> positions);
// Ends of open lines that come within `tolerance_m` metres (on the ground,
// the Web Mercator scale of the end's latitude) of no other line and of no
// part of their own line further than twice that along it: one finding per
// such end, at the end. A tolerance below 0 or not a number counts as 0.
TopologyReport topology_dangles(const data::Dataset& dataset,
                                std::span<const std::uint64_t> positions, double tolerance_m);
// Points not strictly inside some polygon of the covering dataset (every
// feature of it): one finding per such point, at the point. A point on a
// polygon's or a hole's boundary is not covered.
TopologyReport topology_covered_by(const data::Dataset& dataset,
                                   std::span<const std::uint64_t> positions,
                                   const data::Dataset& covering);

// The geometries joined into one of the first one's class: all points of the
// points and multipoints as one MultiPoint, all lines as one MultiLineString,
// or the union of all polygons as one MultiPolygon; geometries of another
// class add nothing. None when nothing is left (or no geometry is given).
std::optional<geom::Geometry> merge_geometries(std::span<const geom::Geometry> geometries);
// The parts in stored order: one Point per point, one single-line
// MultiLineString per line, one single-polygon MultiPolygon (its holes kept)
// per polygon.
std::vector<geom::Geometry> explode_geometry(const geom::Geometry& geometry);

}  // namespace orvella::analysis
