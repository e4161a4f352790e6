/*
 * Searches lists from front to back without keeping state: one search resumes from a cursor that
 * the caller holds between calls, the other stops at the first exact match of two texts.
 */
#include "map/layer_steps.hpp"

#include <algorithm>

namespace orvella::map::layer_paste {

const Layer* first_group_member(std::span<const Layer> layers, std::span<const LayerGroup> groups,
                                std::uint32_t group_id, std::size_t& position) {
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const LayerGroup& g) { return g.id == group_id; });
    if (group == groups.end()) {
        position = layers.size();
        return nullptr;
    }
    const auto& members = group->children;
    // The order comes from the layers, not from the group's children: with layers 5, 8, 9 and
    // children {9, 5}, calls starting at position 0 return 5, then 9, then null.
    for (; position < layers.size(); ++position) {
        const Layer& layer = layers[position];
        if (std::find(members.begin(), members.end(), layer.id) != members.end()) {
            // The return skips the loop's own increment, so without this step the next call would
            // find the same layer again.
            ++position;
            return &layer;
        }
    }
    return nullptr;
}

}  // namespace orvella::map::layer_paste

namespace orvella::map::service_group {

std::pair<bool, std::size_t> position_of(
    std::span<const std::pair<std::string, std::string>> entries,
    std::pair<std::string_view, std::string_view> wanted) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].first == wanted.first && entries[i].second == wanted.second)
            return {true, i};
    }
    return {false, entries.size()};
}

}  // namespace orvella::map::service_group
