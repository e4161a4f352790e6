#pragma once
// The Hilbert curve over a 2^16 x 2^16 grid laid over an extent: the order
// in which the packed R-trees of FlatGeobuf files, GeoPackage writes and the
// shapefile index place their items.
#include <cstdint>
#include <span>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::data::fgb {

// Side of the grid the Hilbert values are taken on (2^16 cells).
inline constexpr std::uint32_t kHilbertSide = 1u << 16;

// The position of cell (x, y) along the Hilbert curve over the 2^16 x 2^16
// grid (coordinates above the grid are clamped to its last cell).
std::uint64_t hilbert_value(std::uint32_t x, std::uint32_t y);

// The Hilbert value of the point (x, y) on the grid laid over `extent`, a
// point outside the extent clamped to its edge; 0 for a point that is not
// finite.
std::uint64_t hilbert_key(double x, double y, const geom::Extent& extent);

// The item order (indexes into `boxes`) by increasing Hilbert value of each
// box's centre on the grid laid over `extent`; ties keep the given order. A
// box without a finite centre sorts first.
std::vector<std::uint64_t> hilbert_order(std::span<const geom::Extent> boxes,
                                         const geom::Extent& extent);

}  // namespace orvella::data::fgb
