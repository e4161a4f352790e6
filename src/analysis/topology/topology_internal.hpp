#pragma once
// What the topology checks share: the Web Mercator records of the polygon
// features, the area of a polygon set and the point a finding is placed at.
#include <cstdint>
#include <optional>
#include <span>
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

// Per polygon |outer area| less the sum of |hole areas| (that difference
// taken as an absolute value), the polygons' areas added.
double polygon_set_area(std::span<const planar::Polygon> polygons);

// The interior point of the polygon whose inside stretch through it is
// widest (the first of equal ones), back in longitude/latitude; (0, 0) when
// no polygon has one.
geom::Coord widest_interior_lonlat(std::span<const planar::Polygon> polygons);

// The point in longitude/latitude.
geom::Coord to_lonlat(geom::Coord metres);
// Every coordinate of the geometry in Web Mercator, structure and point
// counts unchanged (no ring is closed).
geom::Geometry to_mercator(const geom::Geometry& geometry);

}  // namespace orvella::analysis::topology
