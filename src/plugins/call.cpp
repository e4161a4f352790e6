// Placeholder until its writer lands.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "plugins/list.hpp"

namespace orvella::plugins {

base::Result<nlohmann::json> Plugin::call(const ResolvedCommand&, PluginHost&,
                                          const nlohmann::json&, const nlohmann::json*) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
