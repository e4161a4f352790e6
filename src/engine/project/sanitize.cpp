// Placeholder: filled in by its owner.
#include "engine/project.hpp"
#include <nlohmann/json.hpp>

namespace orvella::engine {

void Project::sanitize() {}
map::Map& Project::active_map_or_default() { if (maps.empty()) maps.push_back(map::Map::create("Map")); if (active_map >= maps.size()) active_map = 0; return maps[active_map]; }
std::uint32_t Project::put_table(StandaloneTable table) { tables.push_back(std::move(table)); return tables.back().id; }

}  // namespace orvella::engine
