#include "analysis/selection/outline.hpp"

#include <cstddef>
#include <utility>

#include "base/order.hpp"

namespace orvella::analysis::selection {
namespace {

bool comes_after(geom::Coord p, geom::Coord q) {
    const auto by_x = base::total_cmp(p.x, q.x);
    if (by_x != 0) return by_x > 0;
    return base::total_cmp(p.y, q.y) > 0;
}

}  // namespace

std::vector<Segment> outline_segments(std::span<const geom::Coord> ring) {
    std::vector<Segment> out;
    if (ring.size() < 2) return out;
    out.reserve(ring.size() - 1);
    for (std::size_t i = 1; i < ring.size(); ++i) {
        geom::Coord p = ring[i - 1];
        geom::Coord q = ring[i];
        if (comes_after(p, q)) std::swap(p, q);
        out.push_back({p.x, p.y, q.x, q.y});
    }
    return out;
}

}  // namespace orvella::analysis::selection
