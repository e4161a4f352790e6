#pragma once
// The nodes of a link chart: the features its relationships join, each kept
// once however many relationships reach it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace orvella::map {
struct Layer;
}

namespace orvella::engine::sharing {

// A chart holds at most this many nodes and links, and links one origin
// feature to at most this many destination features.
inline constexpr std::size_t kMaxLinkNodes = 3000;
inline constexpr std::size_t kMaxLinks = 20000;
inline constexpr std::size_t kMaxLinksPerFeature = 200;

struct LinkNode {
    // The position, among the chosen relationships, of the one that first
    // reached the feature.
    std::size_t group = 0;
    std::string layer;
    std::string name;
};

// A feature is known by its map's index, its layer's id and its own index.
using LinkNodeKey = std::tuple<std::size_t, std::uint32_t, std::size_t>;
using LinkNodeTable = std::map<LinkNodeKey, std::size_t>;

// The number of the feature's node: the one the table holds, else a new node
// of `group` appended to `nodes` and entered in the table.
std::size_t link_node(LinkNodeTable& table, std::size_t group, std::size_t map_index,
                      const map::Layer& layer, std::size_t feature, std::vector<LinkNode>& nodes);

// A node's label: the feature's value of the first field called "name" (ASCII
// case ignored), else of the first text or Boolean field, as text; for a layer
// with neither, the layer's name and the feature's number from 1.
std::string link_node_label(const map::Layer& layer, std::size_t feature);

}  // namespace orvella::engine::sharing
