#pragma once
// The catalogue of every skill the assistant can use, merged from the
// built-in, shared, user and plugin sources with each skill's on/off flag;
// the skills list of the system prompt; the load_skill tool.
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/provider/request.hpp"
#include "assistant/skills/files.hpp"
#include "assistant/skills/skill.hpp"
#include "base/result.hpp"

namespace orvella::assistant::skills {

// What a loaded plugin carries: its id, whether it is on, and its skills as
// pairs of the declared name and the SKILL.md text from its package.
struct PluginSkills {
    std::string id;
    bool enabled = true;
    std::vector<std::pair<std::string, std::string>> skills;
};

// The skills of the loaded plugins that carry any, in the plugin list's
// order (`plugins::all`).
std::vector<PluginSkills> loaded_plugin_skills();

// The skills of the enabled plugins, source plugin "{id}:{declared}", with
// "{id}:{declared}: {parse message}" and
// "{id}:{declared}: its SKILL.md is named '{parsed}'" for those dropped.
std::vector<Skill> read_plugin_skills(std::span<const PluginSkills> plugins,
                                      std::vector<std::string>& messages);

struct SkillCatalogue {
    std::vector<SkillEntry> entries;
    std::vector<std::string> messages;
};

// Every source read afresh and merged; the plugin skills are those of
// loaded_plugin_skills().
SkillCatalogue all(const SkillPaths& paths);
// The same with the plugins' skills given (tests, and the MCP server's host).
SkillCatalogue all_with(const SkillPaths& paths, std::span<const PluginSkills> plugins);

// The skills that are on, in catalogue order, for this user's paths; with
// `messages`, the catalogue's messages (skills that could not be read) are
// appended there.
std::vector<Skill> enabled(std::vector<std::string>* messages = nullptr);

// The text appended to the system prompt: empty for no skills, else a
// heading and one line per skill, at most 16,384 bytes, closed with
// "- … and N more (load_skill reads a skill by name)" when cut.
std::string prompt_list(std::span<const Skill> skills);

// The definition of the load_skill tool.
ToolDefinition load_skill_tool();

// The body of the skill named `name` (trimmed), or
// "no skill '{name}'; available names: {first 20}{; N more (see Skills in Settings)}".
base::Result<std::string> load_skill(std::span<const Skill> skills, std::string_view name);

// The tool's answer to a call's arguments: {"markdown", "name"} or {"error"};
// the caller cuts it to the tool-output budget.
nlohmann::json load_skill_reply(std::span<const Skill> skills, const nlohmann::json& arguments);

}  // namespace orvella::assistant::skills
