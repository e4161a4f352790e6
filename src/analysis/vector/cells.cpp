#include "analysis/vector/cells.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace orvella::analysis {

bool a5_usable_outline(const geom::Ring& ring) {
    std::size_t corners = ring.size();
    if (corners >= 2 && ring.front() == ring.back()) --corners;
    if (corners < 3) return false;
    return std::all_of(ring.begin(), ring.end(), [](geom::Coord c) {
        return geom::is_finite(c) && std::abs(c.x) <= 360.0 && std::abs(c.y) <= 90.0;
    });
}

namespace {

// The angle of a grid index, rounded to nine decimals so that 3 steps of 0.1
// give 0.3 and not the sum's binary neighbour.
double grid_angle(std::int64_t index, double spacing) {
    return std::round(static_cast<double>(index) * spacing * 1e9) / 1e9;
}

// Calls visit(i) for i = lo ... hi, stopping at hi without stepping past the
// largest index.
template <class Visit>
void each_index(std::int64_t lo, std::int64_t hi, Visit&& visit) {
    if (lo > hi) return;
    for (std::int64_t i = lo;; ++i) {
        visit(i);
        if (i == hi) break;
    }
}

}  // namespace

std::vector<geom::Polygon> a5_cell_pieces(std::span<const std::optional<geom::Ring>> pieces) {
    std::vector<geom::Polygon> out;
    for (const std::optional<geom::Ring>& piece : pieces) {
        if (piece && piece->size() > 3) out.push_back(geom::Polygon{*piece});
    }
    return out;
}

std::vector<double> tissot_rows(std::int64_t lo, std::int64_t hi, double spacing, double radius) {
    std::vector<double> out;
    each_index(lo, hi, [&](std::int64_t i) {
        const double latitude = grid_angle(i, spacing);
        if (std::abs(latitude) + radius < 89.5) out.push_back(latitude);
    });
    return out;
}

std::vector<geom::Coord> tissot_centres(std::span<const double> rows, std::int64_t lo,
                                        std::int64_t hi, double spacing) {
    std::vector<geom::Coord> out;
    for (const double latitude : rows) {
        each_index(lo, hi, [&](std::int64_t i) {
            out.push_back({grid_angle(i, spacing), latitude});
        });
    }
    return out;
}

}  // namespace orvella::analysis
