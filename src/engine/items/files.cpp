// Placeholder: filled in by its owner.
#include "engine/items.hpp"
#include <nlohmann/json.hpp>

namespace orvella::engine::items {

base::Result<std::string> read_file_param(const nlohmann::json&) { return base::fail("not built"); }
base::Result<std::string> read_package(std::span<const std::uint8_t>) { return base::fail("not built"); }

}  // namespace orvella::engine::items
