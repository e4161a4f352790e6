#include "analysis/vector/geometry_calc.hpp"

#include "geom/bodies.hpp"

namespace orvella::analysis::geometry_calc {

double ring_length(double total, std::span<const geom::Coord> ring) {
    if (ring.size() < 2) return total;
    double length = geom::path_length(ring);
    const geom::Coord first = ring.front();
    const geom::Coord last = ring.back();
    if (first.x != last.x || first.y != last.y) {
        length += geom::haversine_distance(last.x, last.y, first.x, first.y);
    }
    return total + length;
}

}  // namespace orvella::analysis::geometry_calc
