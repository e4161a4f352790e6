/*
 * Fills one node array, laid out by level_bounds, from the leaves up to the root at node 0. Leaves
 * are not sorted here, so the caller settles their order beforehand.
 */
#include "data/fgb/packed_rtree.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "data/fgb/steps.hpp"
#include "data/read/hilbert.hpp"

namespace orvella::data::fgb {

std::optional<std::vector<IndexNode>> pack_rtree(std::span<const IndexNode> leaves,
                                                 std::uint16_t node_size) {
    auto levels = level_bounds(leaves.size(), node_size);
    if (!levels) return std::nullopt;
    // The leaves come last, so the end of their level is also the node count.
    std::vector<IndexNode> nodes(static_cast<std::size_t>(levels->front().second));
    const NodeRange leaf_level = levels->front();
    std::copy(leaves.begin(), leaves.end(),
              nodes.begin() + static_cast<std::ptrdiff_t>(leaf_level.first));
    // Each level above covers the one below in runs of `node_size` nodes.
    for (std::size_t li = 1; li < levels->size(); ++li) {
        const NodeRange below = (*levels)[li - 1];
        const NodeRange level = (*levels)[li];
        std::uint64_t child = below.first;
        for (std::uint64_t k = level.first; k < level.second; ++k) {
            IndexNode& n = nodes[static_cast<std::size_t>(k)];
            n.offset = child;
            // The last node of a level may cover fewer: 20 leaves at node size 16 occupy nodes 3
            // to 22, node 1 covers 3 to 18 and node 2 only 19 to 22.
            const std::uint64_t end = std::min(child + node_size, below.second);
            for (; child < end; ++child) n.box.include(nodes[static_cast<std::size_t>(child)].box);
        }
    }
    return nodes;
}

}  // namespace orvella::data::fgb
