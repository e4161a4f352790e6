#pragma once
// The planar predicates the topology checks decide with, in Web Mercator
// metres: exact orientation, the winding-number place of a point against a
// ring, a ring's signed area and the strict crossing of two segments.
#include <cstdint>
#include <optional>
#include <span>

#include "geom/geometry.hpp"

namespace orvella::analysis::topology {

// The sign of the cross product (b - a) x (c - a), exact for finite
// coordinates: 1 when c lies left of the line from a to b (anticlockwise), -1
// when right, 0 when the three are collinear or a coordinate is not finite.
int orientation(geom::Coord a, geom::Coord b, geom::Coord c);

enum class RingSide : std::uint8_t { Outside, Inside, Boundary };

// Where the point lies against the ring by its winding number, the stored
// edges walked and then the closing edge when the last point differs from
// the first. A point on an edge or a vertex is on the boundary; a ring of
// fewer than 3 points has no inside. A point or vertex that is not finite
// gives Outside.
RingSide ring_side(std::span<const geom::Coord> ring, geom::Coord point);

// Half the shoelace sum of a closed ring, positive when it runs
// anticlockwise; 0 for fewer than 3 points or a ring whose last point
// differs from its first.
double ring_signed_area(std::span<const geom::Coord> ring);

// Where the segment p1-p2 crosses the segment p3-p4 strictly inside both
// (both parameters between 1e-9 and 1 - 1e-9); none for segments that only
// touch at an end, are parallel or collinear (|cross| < 1e-12), or miss.
std::optional<geom::Coord> segment_crossing(geom::Coord p1, geom::Coord p2, geom::Coord p3,
                                            geom::Coord p4);

// The squared distance from e to the segment a-b (to a when a equals b).
double segment_distance_squared(geom::Coord e, geom::Coord a, geom::Coord b);

}  // namespace orvella::analysis::topology
