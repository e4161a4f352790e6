#pragma once
// What the topology checks share: the Web Mercator records of the polygon
// features, the area of a polygon set and the point a finding is placed at.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/planar/shapes.hpp"
#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis::topology {

struct PolygonRecord {
    std::uint64_t position = 0;
    // Outer rings anticlockwise, holes clockwise (rings without a defined
    // orientation as they run), every ring closed.
    std::vector<planar::Polygon> polygons;
    geom::Extent box;
};

// The positions a check examines: those below the feature count whose
// feature has a geometry, each once (where it first comes), in order. A
// feature given twice would overlap itself or hide its own dangles.
std::vector<std::uint64_t> examined_positions(const data::Dataset& dataset,
                                              std::span<const std::uint64_t> positions);

// One record per examined MultiPolygon feature whose polygons give a box, in
// the order of `positions`.
std::vector<PolygonRecord> polygon_records(const data::Dataset& dataset,
                                           std::span<const std::uint64_t> positions);
// The records of every feature of the dataset.
std::vector<PolygonRecord> all_polygon_records(const data::Dataset& dataset);

// The polygons of a covering dataset, their record boxes held in a packed
// tree so a point meets only the records whose boxes hold it.
class Coverage {
  public:
    explicit Coverage(const data::Dataset& covering);

    // Whether the point (longitude/latitude) lies strictly inside some
    // polygon: inside its outer ring and outside every hole, a boundary
    // not covering. Beyond Web Mercator's latitude limit, where the plane
    // clamps points and edges together, the feature's own rings decide in
    // longitude/latitude.
    bool covers(geom::Coord lonlat);

    // The boxes (tree nodes and records) compared with a point so far.
    std::uint64_t boxes_tested() const { return boxes_tested_; }

  private:
    struct Node {
        geom::Extent box;
        // The node's children: `count` nodes of the level below (or, for
        // the lowest level, entries of `order_`) from `first` on.
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };

    bool record_covers(const PolygonRecord& record, geom::Coord metres, geom::Coord lonlat,
                       bool polar) const;

    const data::Dataset& covering_;
    std::vector<PolygonRecord> records_;
    std::vector<std::uint32_t> order_;       // record indices, leaf by leaf
    std::vector<std::vector<Node>> levels_;  // lowest first
    std::uint64_t boxes_tested_ = 0;
    // (level, node) pairs still to open in `covers`, kept between calls.
    std::vector<std::pair<std::size_t, std::uint32_t>> open_;
};

// Per polygon |outer area| less the sum of |hole areas| (that difference
// taken as an absolute value), the polygons' areas added.
double polygon_set_area(std::span<const planar::Polygon> polygons);

// The interior point of the polygon whose inside stretch through it is
// widest (the first of equal ones), back in longitude/latitude; (0, 0) when
// no polygon has one.
geom::Coord widest_interior_lonlat(std::span<const planar::Polygon> polygons);

// The box grown to take the point when both its coordinates are finite: a
// coordinate that is infinite or not a number is no place and must not
// stretch a box the checks lay grids or sweeps over.
void include_finite(geom::Extent& box, geom::Coord c);

// The point in longitude/latitude.
geom::Coord to_lonlat(geom::Coord metres);

}  // namespace orvella::analysis::topology
