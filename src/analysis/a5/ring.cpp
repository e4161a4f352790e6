/*
 * Turns a cell's boundary into a ring that can be drawn flat, by shifting each longitude in turn
 * to within 180 degrees of the one before it, so 170, -170 becomes 170, 190.
 */
#include "analysis/a5/ring.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

namespace orvella::analysis {

std::optional<geom::Ring> a5_boundary_ring(geom::Ring ring) {
    for (std::size_t i = 1; i < ring.size(); ++i) {
        const double previous = ring[i - 1].x;
        double& x = ring[i].x;
        // Longitudes this far apart are no cell's: left as they are, since
        // steps of 360 would never bring them near (1e300 - 360 is 1e300).
        if (!std::isfinite(x) || !std::isfinite(previous) || std::abs(x - previous) > 1e6) continue;
        while (x > previous + 180.0) x -= 360.0;
        while (x < previous - 180.0) x += 360.0;
    }
    // Ends still over 180 apart after unwrapping mean the ring winds round a pole; the sign of the
    // summed latitudes picks which.
    if (!ring.empty() && std::abs(ring.back().x - ring.front().x) > 180.0) {
        double latitudes = 0.0;
        for (const geom::Coord c : ring) latitudes += c.y;
        const double pole = latitudes > 0.0 ? 90.0 : -90.0;
        const geom::Coord first = ring.front();
        const double last_x = ring.back().x;
        ring.push_back({last_x, pole});
        ring.push_back({first.x, pole});
        ring.push_back(first);
    }
    // Counted after the pole closure, which adds three vertices.
    if (ring.size() < 4) return std::nullopt;
    return ring;
}

std::optional<geom::Ring> a5_cell_ring(a5::CellId id) {
    std::optional<std::vector<geom::Coord>> boundary = a5::cell_boundary(id);
    if (!boundary) return std::nullopt;
    return a5_boundary_ring(std::move(*boundary));
}

}  // namespace orvella::analysis
