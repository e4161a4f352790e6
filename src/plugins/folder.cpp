// The plugins folder and state.json.
#include "plugins/folder.hpp"

#include <stdexcept>

namespace orvella::plugins {

std::optional<std::filesystem::path> dir() {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<std::filesystem::path> state_path() {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<std::filesystem::path> unpacked_dir(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
PluginState read_state() {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<void> update_state(const PluginState&) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<void> change_state(const std::function<void(PluginState&)>&) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
