#pragma once
// Building the packed Hilbert R-tree a FlatGeobuf file carries: items are
// ordered along a Hilbert curve by the centres of their boxes, and the tree is
// packed bottom-up in that order, each node covering up to `node_size`
// consecutive nodes of the level below. The layout is the one `level_bounds`
// describes (root first, leaves last).
#include <cstdint>
#include <optional>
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

struct IndexNode {
    geom::Extent box;
    // A leaf: the item's byte offset in the features; above: the node number
    // of the first child.
    std::uint64_t offset = 0;
    bool operator==(const IndexNode&) const = default;
};

// The whole tree, root first, over the leaves in their given order. None
// when `level_bounds` lays out no tree (no leaves, too many, node size below 2).
std::optional<std::vector<IndexNode>> pack_rtree(std::span<const IndexNode> leaves,
                                                 std::uint16_t node_size);

}  // namespace orvella::data::fgb
