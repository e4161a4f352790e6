// Placeholder until its writer lands.
#include "plugins/load.hpp"

#include <stdexcept>

#include "plugins/list.hpp"

namespace orvella::plugins {

base::Result<Plugin> Plugin::load(PluginSource&&, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::vector<std::string> load_installed() {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<PluginSource> load_path(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
