// Placeholder: filled in by its owner.
#include "engine/items.hpp"
#include "engine/session.hpp"
#include <nlohmann/json.hpp>

namespace orvella::engine::items {

base::Result<std::vector<std::uint8_t>> export_item(Session&, std::string_view, const nlohmann::json&) { return base::fail("not built"); }
CommandResult export_to_path(Session&, std::string_view, const nlohmann::json&) { return base::fail("not built"); }
std::string file_stem(std::string_view name) { return std::string(name); }
std::optional<std::string> embed_raster_file(map::Layer&, std::uint64_t&) { return std::nullopt; }
map::Map map_for_package(const map::Map& m, std::uint64_t&, std::vector<std::string>*) { return m; }

}  // namespace orvella::engine::items
