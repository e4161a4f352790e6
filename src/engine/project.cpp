/*
 * Sets up a new project and finds maps by active index or by name; the pointers given lead into
 * the map list and can dangle once maps are added or removed.
 */
#include "engine/project.hpp"

#include "base/text.hpp"

namespace orvella::engine {

Project Project::create(std::string_view name) {
    Project p;
    p.name = std::string(name);
    p.maps.push_back(map::Map::create("Map"));
    p.active_map = 0;
    // The first table added gets id 1 (a document without the key reads 0).
    p.next_table_id = 1;
    return p;
}

const map::Map* Project::active_map_or_first() const {
    if (maps.empty()) return nullptr;
    // With two maps and an active index of 5, the first map is given; the index itself is not
    // corrected.
    return active_map < maps.size() ? &maps[active_map] : &maps.front();
}

map::Map* Project::find_map(std::vector<map::Map>& maps, std::string_view name) {
    for (auto& m : maps) {
        if (base::text::eq_ignore_ascii_case(m.name, name)) return &m;
    }
    return nullptr;
}

const map::Map* Project::find_map(std::span<const map::Map> maps, std::string_view name) {
    for (const auto& m : maps) {
        if (base::text::eq_ignore_ascii_case(m.name, name)) return &m;
    }
    return nullptr;
}

}  // namespace orvella::engine
