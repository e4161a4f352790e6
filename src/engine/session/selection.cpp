/*
 * Replaces the selection with a duplicate-free copy of the ids and picks the active layer and
 * anchor from that copy.
 */
#include "engine/session/selection.hpp"

#include <algorithm>
#include <utility>

namespace orvella::engine {

void LayerSelection::set(const std::vector<std::uint32_t>& ids,
                         std::optional<std::uint32_t> preferred) {
    std::vector<std::uint32_t> unique;
    unique.reserve(ids.size());
    for (auto id : ids) {
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    }
    std::optional<std::uint32_t> chosen;
    // Ids 4, 7, 4 become 4, 7: preferred 4 is chosen, 9 or none gives 7.
    if (preferred && std::find(unique.begin(), unique.end(), *preferred) != unique.end()) {
        chosen = preferred;
    } else if (!unique.empty()) {
        chosen = unique.back();
    }
    layers = std::move(unique);
    active_layer = chosen;
    anchor = chosen;
}

}  // namespace orvella::engine
