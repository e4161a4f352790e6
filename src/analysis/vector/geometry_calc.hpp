#pragma once
// Measures the geometry-attribute calculation writes into fields.
#include <span>

#include "geom/geometry.hpp"

namespace orvella::analysis::geometry_calc {

// `total` plus the great-circle length in metres (the sphere of radius
// 6371008.8 m) of a ring of longitude/latitude points in degrees: the legs
// between consecutive points and, when the first and last points differ in
// either coordinate, the leg back to the first (an open ring is closed).
// A ring of fewer than two points adds nothing. It is the step of a sum
// over a polygon's rings.
double ring_length(double total, std::span<const geom::Coord> ring);

}  // namespace orvella::analysis::geometry_calc
