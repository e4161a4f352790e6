#pragma once
// The shapes the planar geometry operations work on: coordinates in metres on
// a plane (spherical Web Mercator for the vector tools), kept apart from the
// longitude/latitude `geom::Geometry` so that a value says which frame it is
// in. Rings are closed where they are made.
#include <variant>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::analysis::planar {

using Point = geom::Coord;
using Line = std::vector<geom::Coord>;
using Ring = std::vector<geom::Coord>;

struct MultiPoint {
    std::vector<Point> points;
    bool operator==(const MultiPoint&) const = default;
};
struct Lines {
    std::vector<Line> lines;
    bool operator==(const Lines&) const = default;
};
struct Polygon {
    Ring outer;
    std::vector<Ring> holes;
    bool operator==(const Polygon&) const = default;
};
struct MultiPolygon {
    std::vector<Polygon> polygons;
    bool operator==(const MultiPolygon&) const = default;
};

using Shape = std::variant<Point, MultiPoint, Lines, MultiPolygon>;

}  // namespace orvella::analysis::planar
