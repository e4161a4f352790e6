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

#include "data/read/hilbert.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::fgb {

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
