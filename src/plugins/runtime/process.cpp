#include "plugins/runtime/process.hpp"

#include <stdexcept>

namespace orvella::plugins {

base::Result<nlohmann::json> run_process_plugin(const ProcessCommand&, PluginHost&,
                                                const nlohmann::json&,
                                                std::optional<std::chrono::milliseconds>) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
