#include "assistant/skills/catalogue.hpp"

#include <stdexcept>

namespace orvella::assistant::skills {

// Placeholder until its writer lands.
std::vector<PluginSkills> loaded_plugin_skills() {
    throw std::logic_error("loaded_plugin_skills");
}
std::vector<Skill> read_plugin_skills(std::span<const PluginSkills>, std::vector<std::string>&) {
    throw std::logic_error("read_plugin_skills");
}
SkillCatalogue all(const SkillPaths&) {
    throw std::logic_error("all");
}
SkillCatalogue all_with(const SkillPaths&, std::span<const PluginSkills>) {
    throw std::logic_error("all_with");
}
std::vector<Skill> enabled() {
    throw std::logic_error("enabled");
}
std::string prompt_list(std::span<const Skill>) {
    throw std::logic_error("prompt_list");
}
ToolDefinition load_skill_tool() {
    throw std::logic_error("load_skill_tool");
}
base::Result<std::string> load_skill(std::span<const Skill>, std::string_view) {
    throw std::logic_error("load_skill");
}
nlohmann::json load_skill_reply(std::span<const Skill>, const nlohmann::json&) {
    throw std::logic_error("load_skill_reply");
}

}  // namespace orvella::assistant::skills
