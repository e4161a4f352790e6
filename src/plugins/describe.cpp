// The description of a loaded plugin, as the plugin commands answer it.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "plugins/list.hpp"

namespace orvella::plugins {

nlohmann::json Plugin::to_json() const {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
