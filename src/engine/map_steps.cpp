/*
 * Answers three separate questions over a project's maps: how many tile layers use given
 * addresses, which relationship a name means, and how far an extent grows with one more layer.
 * None of them changes the project.
 */
#include "engine/map_steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "engine/params.hpp"

namespace orvella::engine {

namespace s3 {

std::size_t count_tile_references(std::span<const map::Map> maps,
                                  std::span<const std::string> addresses) {
    auto listed = [&](std::string_view address) {
        return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
    };
    std::size_t count = 0;
    for (const auto& m : maps) {
        for (const auto& tiles : m.tiles) {
            if (listed(tiles.url) || (tiles.time_url && listed(*tiles.time_url))) ++count;
        }
    }
    return count;
}

}  // namespace s3

namespace link_chart {

const map::Relationship* find_relationship(std::span<const map::Map> maps,
                                           std::optional<std::string_view> wanted) {
    for (const auto& m : maps) {
        for (const auto& r : m.editing.relationships) {
            // The pointer leads into the caller's maps, so it is valid only as long as they are
            // neither changed nor destroyed.
            if (!wanted || base::text::eq_ignore_ascii_case(r.name, *wanted)) return &r;
        }
    }
    return nullptr;
}

}  // namespace link_chart

namespace download {

geom::Extent unite_layer_extent(const Project& project, const geom::Extent& running,
                                const nlohmann::json& layer_id) {
    const auto id = params::whole_index(layer_id);
    // The range test must come before the cast to 32 bits, which would turn 4294967297 into layer
    // id 1.
    if (!id || *id > UINT32_MAX) return running;
    const map::Map* m = project.active_map_or_first();
    const map::Layer* layer = m ? m->find_layer(static_cast<std::uint32_t>(*id)) : nullptr;
    if (!layer) return running;
    const geom::Extent e = layer->data_extent();
    if (e.is_empty()) return running;
    // An empty running extent is replaced, not united, so the first layer with data sets the
    // result alone.
    if (running.is_empty()) return e;
    // `include` leaves a side whose offered value is NaN as it was.
    geom::Extent out = running;
    out.include(e);
    return out;
}

}  // namespace download

}  // namespace orvella::engine
