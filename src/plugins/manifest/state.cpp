// state.json and the block list's entries.
#include "plugins/manifest/state.hpp"

#include <stdexcept>

namespace orvella::plugins {

base::Result<PluginState> PluginState::parse(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string PluginState::to_text() const {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<std::vector<Blocked>> read_blocklist(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
