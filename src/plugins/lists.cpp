// Lists derived from plugins, packages and plugin answers.
#include "plugins/lists.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace orvella::plugins {

std::vector<CommandEntry> command_entries(const std::vector<PluginHandle>&) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::vector<SkillDocument> skill_documents(const std::vector<PluginHandle>&) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::vector<std::string> package::manifest_folders(const std::vector<std::string>&) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::vector<std::string> panel::slider_labels(const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::vector<std::string> tool_result::messages(const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
