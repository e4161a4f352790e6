/*
 * Measures each step of a path separately, so n points give n - 1 lengths and entry i runs from
 * point i to point i + 1.
 */
#include "analysis/rasterops/segments.hpp"

#include <cstddef>

#include "geom/bodies.hpp"

namespace orvella::analysis::rasterops {

std::vector<double> segment_lengths(std::span<const geom::Coord> line) {
    std::vector<double> out;
    if (line.size() < 2) return out;
    out.reserve(line.size() - 1);
    for (std::size_t i = 1; i < line.size(); ++i) {
        out.push_back(geom::haversine_distance(line[i - 1].x, line[i - 1].y, line[i].x, line[i].y));
    }
    return out;
}

}  // namespace orvella::analysis::rasterops
