#pragma once
// Spherical Web Mercator: the plane every map view, tile and ground measure
// of the system starts from. One formula for all of them, so a point lands
// on the same metres whichever part converts it.
#include "geom/geometry.hpp"

namespace orvella::geom {

inline constexpr double kWebMercatorRadius = 6378137.0;
// Mercator's y runs to infinity at the poles; the square world stops here.
inline constexpr double kWebMercatorMaxLat = 85.05112878;

// Metres of a point in degrees, the latitude held within the limit (an
// infinite latitude too, so callers refuse coordinates that are not finite
// before they convert).
Coord web_mercator_forward(double lon, double lat);
// Degrees of a point in metres.
Coord web_mercator_inverse(double x, double y);

}  // namespace orvella::geom
