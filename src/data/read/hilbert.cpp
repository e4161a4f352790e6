#include "data/read/hilbert.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orvella::data::fgb {

std::uint64_t hilbert_value(std::uint32_t x, std::uint32_t y) {
    x = std::min(x, kHilbertSide - 1);
    y = std::min(y, kHilbertSide - 1);
    std::uint64_t d = 0;
    // Quadrant by quadrant from the largest: add the cells of the quadrants
    // the curve passes before this one, then turn the rest into the
    // quadrant's own frame.
    for (std::uint32_t s = kHilbertSide / 2; s > 0; s /= 2) {
        const std::uint32_t rx = (x & s) ? 1 : 0;
        const std::uint32_t ry = (y & s) ? 1 : 0;
        d += std::uint64_t{s} * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                x = kHilbertSide - 1 - x;
                y = kHilbertSide - 1 - y;
            }
            std::swap(x, y);
        }
    }
    return d;
}

namespace {

// The grid cell of `v` along an axis of the extent [lo, hi].
std::uint32_t grid_cell(double v, double lo, double hi) {
    const double span = hi - lo;
    if (!(span > 0)) return 0;
    const double t = (v - lo) / span * double(kHilbertSide - 1);
    if (!(t > 0)) return 0;
    if (t >= double(kHilbertSide - 1)) return kHilbertSide - 1;
    return static_cast<std::uint32_t>(t);
}

}  // namespace

std::uint64_t hilbert_key(double x, double y, const geom::Extent& extent) {
    if (!std::isfinite(x) || !std::isfinite(y)) return 0;
    return hilbert_value(grid_cell(x, extent.min_x, extent.max_x),
                         grid_cell(y, extent.min_y, extent.max_y));
}

std::vector<std::uint64_t> hilbert_order(std::span<const geom::Extent> boxes,
                                         const geom::Extent& extent) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> keyed(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const geom::Extent& b = boxes[i];
        keyed[i] = {hilbert_key(b.min_x / 2 + b.max_x / 2, b.min_y / 2 + b.max_y / 2, extent), i};
    }
    // Equal values keep their item order (the index breaks the tie).
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint64_t> order(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
    return order;
}

}  // namespace orvella::data::fgb
