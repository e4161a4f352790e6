#include "engine/map_steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace orvella::engine {

namespace s3 {

std::size_t count_tile_references(std::span<const map::Map> maps, std::span<const std::string> addresses) {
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

const map::Relationship* find_relationship(std::span<const map::Map> maps, std::optional<std::string_view> wanted) {
    for (const auto& m : maps) {
        for (const auto& r : m.editing.relationships) {
            if (!wanted || base::text::eq_ignore_ascii_case(r.name, *wanted)) return &r;
        }
    }
    return nullptr;
}

}  // namespace link_chart

namespace download {

namespace {

bool valid(const geom::Extent& e) { return e.max_x >= e.min_x && e.min_y <= e.max_y; }

// The smaller (or larger) of two sides; a NaN offered keeps the running side.
double lower(double running, double offered) { return offered < running ? offered : running; }
double higher(double running, double offered) { return offered > running ? offered : running; }

}  // namespace

geom::Extent unite_layer_extent(const Project& project, const geom::Extent& running, const nlohmann::json& layer_id) {
    std::uint32_t id = 0;
    if (layer_id.is_number_unsigned()) {
        const auto v = layer_id.get<std::uint64_t>();
        if (v > UINT32_MAX) return running;
        id = static_cast<std::uint32_t>(v);
    } else if (layer_id.is_number_integer()) {
        const auto v = layer_id.get<std::int64_t>();
        if (v < 0 || v > static_cast<std::int64_t>(UINT32_MAX)) return running;
        id = static_cast<std::uint32_t>(v);
    } else {
        return running;
    }
    if (project.maps.empty()) return running;
    const map::Map& m =
        project.active_map < project.maps.size() ? project.maps[project.active_map] : project.maps.front();
    const map::Layer* layer = m.find_layer(id);
    if (!layer) return running;
    const geom::Extent e = layer->data_extent();
    if (!valid(e)) return running;
    if (!valid(running)) return e;
    return geom::Extent{lower(running.min_x, e.min_x), lower(running.min_y, e.min_y), higher(running.max_x, e.max_x),
                        higher(running.max_y, e.max_y)};
}

}  // namespace download

}  // namespace orvella::engine
