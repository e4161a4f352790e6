#include "analysis/vector/interior.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace orvella::analysis {
namespace {

bool finite_ring(const planar::Ring& ring) {
    return std::all_of(ring.begin(), ring.end(), [](geom::Coord c) { return geom::is_finite(c); });
}

// Where the ring's edges cross the line y = `y`. An edge counts when its ends
// lie on either side, an end exactly on the line taken as below it, so a
// vertex touching the line is crossed once or not at all, never twice.
void add_crossings(const planar::Ring& ring, double y, std::vector<double>& out) {
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
        const geom::Coord a = ring[i];
        const geom::Coord b = ring[(i + 1) % n];
        if ((a.y > y) == (b.y > y)) continue;
        const double t = (y - a.y) / (b.y - a.y);
        out.push_back(a.x + t * (b.x - a.x));
    }
}

}  // namespace

std::optional<InteriorPoint> interior_point(const planar::Polygon& polygon) {
    if (polygon.outer.empty() || !finite_ring(polygon.outer)) return std::nullopt;
    std::vector<const planar::Ring*> rings{&polygon.outer};
    for (const planar::Ring& hole : polygon.holes) {
        if (!hole.empty() && finite_ring(hole)) rings.push_back(&hole);
    }

    const auto [low, high] =
        std::minmax_element(polygon.outer.begin(), polygon.outer.end(),
                            [](geom::Coord a, geom::Coord b) { return a.y < b.y; });
    const double bottom = low->y;
    const double top = high->y;
    if (!(bottom < top)) return std::nullopt;
    const double middle = bottom + (top - bottom) / 2.0;
    // The nearest vertex heights at or below and above the middle, among the
    // heights the outer ring spans: a hole reaching past it cannot move the
    // line out of the polygon.
    double below = -std::numeric_limits<double>::infinity();
    double above = std::numeric_limits<double>::infinity();
    for (const planar::Ring* ring : rings) {
        for (const geom::Coord c : *ring) {
            if (c.y < bottom || c.y > top) continue;
            if (c.y <= middle) {
                below = std::max(below, c.y);
            } else {
                above = std::min(above, c.y);
            }
        }
    }
    const double y = below + (above - below) / 2.0;

    std::vector<double> crossings;
    for (const planar::Ring* ring : rings) add_crossings(*ring, y, crossings);
    std::sort(crossings.begin(), crossings.end());

    std::optional<InteriorPoint> best;
    for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
        const double width = crossings[i + 1] - crossings[i];
        if (!(width > 0.0) || (best && width <= best->stretch)) continue;
        best = InteriorPoint{{crossings[i] + width / 2.0, y}, width};
    }
    return best;
}

}  // namespace orvella::analysis
