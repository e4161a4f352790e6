#include "map/projection/seam_clamp.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace orvella::map::antimeridian {

void clamp_ring_longitudes(std::vector<geom::Ring>& rings, double w, std::int64_t k,
                           SeamMargin margin) {
    const double turns = 360.0 * static_cast<double>(k);
    for (geom::Ring& ring : rings) {
        for (geom::Coord& p : ring) {
            const double d = effective_margin(margin(p.y));
            // std::clamp keeps a NaN longitude as it is.
            p.x = std::clamp(p.x - turns, w + d, w + 360.0 - d);
        }
    }
}

bool ring_has_area(const geom::Ring& ring) {
    if (ring.empty()) return false;
    // Relative to the first point: far from the origin the products of raw
    // longitudes would swamp a thin piece's area.
    const geom::Coord o = ring.front();
    const std::size_t n = ring.size();
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const geom::Coord a = ring[i];
        const geom::Coord b = ring[(i + 1) % n];
        sum += (a.x - o.x) * (b.y - o.y) - (b.x - o.x) * (a.y - o.y);
    }
    return sum / 2.0 != 0.0;  // NaN compares unequal: kept
}

std::vector<geom::Polygon> rings_to_polygons(std::vector<geom::Ring> rings) {
    std::vector<geom::Polygon> out;
    for (geom::Ring& ring : rings) {
        if (ring_has_area(ring)) out.push_back(geom::Polygon{std::move(ring)});
    }
    return out;
}

}  // namespace orvella::map::antimeridian
