#pragma once
// Line simplification with a tolerance on the ground: geometries in longitude
// and latitude are simplified on the spherical Web Mercator plane, where the
// tolerance is a distance in metres; the vertices kept are the original ones.
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::geom {

// Ramer-Douglas-Peucker: the first and last vertices stay, and a vertex stays
// when it lies farther than `tolerance` from the segment between the vertices
// kept on either side. A tolerance that is not above 0 keeps every vertex.
std::vector<Coord> simplify_rdp(const std::vector<Coord>& line, double tolerance);

// The tolerance on the Mercator plane for `metres` on the ground at that
// latitude: metres / cos(latitude), the latitude held within 85 degrees
// (about 11.47 times the metres there); a latitude that is not a number
// gives 100 times the metres.
double mercator_tolerance(double metres, double latitude);

// A longitude/latitude geometry simplified with `metres` of tolerance on the
// ground. Mercator stretches distances by 1 / cos(latitude), so the
// tolerance is stretched the same way at the geometry's label point (latitude
// held within 85 degrees). Lines keep at least two vertices; rings come out
// closed (an open one gets its first point again), and a ring that would keep
// fewer than four points keeps all of its own; a line or polygon geometry that
// would come out empty, and any point geometry, comes back unchanged.
Geometry simplify_metres(const Geometry& geometry, double metres);

}  // namespace orvella::geom
