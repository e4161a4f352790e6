#pragma once
// Lengths along a line on the ground, for sampling a raster along a path.
#include <span>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::analysis::rasterops {

// One great-circle length in metres (haversine, reference sphere) per pair of
// consecutive longitude/latitude points; none below two points.
std::vector<double> segment_lengths(std::span<const geom::Coord> line);

}  // namespace orvella::analysis::rasterops
