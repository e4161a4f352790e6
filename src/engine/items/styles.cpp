// Placeholder: filled in by its owner.
#include "engine/items.hpp"
#include <nlohmann/json.hpp>

namespace orvella::engine::styles {

void add_item(Project& project, StyleItem item) { project.styles.push_back(std::move(item)); }

}  // namespace orvella::engine::styles
