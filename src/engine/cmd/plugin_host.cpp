// What a running plugin command may ask the engine for: the host operations
// and engine commands run on its behalf under its declared permissions.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/cmd/plugin_fetch.hpp"

namespace orvella::engine {

base::Result<nlohmann::json> PluginCommandHost::call(std::string_view, const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::engine
