#pragma once
// Buffers measured on the ground: everything within a distance in metres of a
// longitude/latitude geometry on the reference sphere, built in local
// azimuthal equidistant frames and brought back to degrees.
#include <optional>

#include "geom/geometry.hpp"

namespace orvella::analysis::geodesic {

// The MultiPolygon of every place within `distance` metres of the geometry
// (a negative distance shrinks polygons); none when nothing is left or the
// distance is not finite.
std::optional<geom::Geometry> geodesic_buffer(const geom::Geometry& geometry, double distance);

}  // namespace orvella::analysis::geodesic
