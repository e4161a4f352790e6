/*
 * Converts between degrees and Web Mercator metres with the closed spherical formulas, the inverse
 * undoing the forward for latitudes inside the limit.
 */
#include "geom/web_mercator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geom/bodies.hpp"

namespace orvella::geom {

Coord web_mercator_forward(double lon, double lat) {
    const double phi = std::clamp(lat, -kWebMercatorMaxLat, kWebMercatorMaxLat);
    const double x = lon * kDegToRad * kWebMercatorRadius;
    const double y =
        std::log(std::tan(phi * kDegToRad * 0.5 + 0.7853981633974483)) * kWebMercatorRadius;
    return Coord{x, y};
}

Coord web_mercator_inverse(double x, double y) {
    const double lon = x / kWebMercatorRadius * kRadToDeg;
    // At y = 0 the exponential is 1, the arctangent π/4, and doubling it less π/2 gives latitude
    // 0.
    const double lat =
        (2.0 * std::atan(std::exp(y / kWebMercatorRadius)) - std::numbers::pi / 2.0) * kRadToDeg;
    return Coord{lon, lat};
}

}  // namespace orvella::geom
