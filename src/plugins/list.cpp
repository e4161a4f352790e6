// The process-wide plugin list.
#include "plugins/list.hpp"

#include <stdexcept>

namespace orvella::plugins {

std::vector<std::string> Plugin::qualified_skill_names() const {
    throw std::logic_error("Placeholder until its writer lands");
}
PluginHandle find(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::vector<PluginHandle> all() {
    throw std::logic_error("Placeholder until its writer lands");
}
PluginHandle register_plugin(Plugin) {
    throw std::logic_error("Placeholder until its writer lands");
}
void unregister(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<void> set_enabled(std::string_view, bool) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<std::pair<std::string_view, std::string_view>> split_id(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<ResolvedCommand> resolve_command(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string current_lang() {
    throw std::logic_error("Placeholder until its writer lands");
}
void set_lang(std::string) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
