#pragma once
// Small lists derived from the loaded plugins, from a package's entry names
// or from JSON a plugin sends back, each with its order and its limits. None
// fails: an empty input gives an empty list and the limits cut silently.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "plugins/list.hpp"

namespace orvella::plugins {

// One command of an enabled plugin under its engine id.
struct CommandEntry {
    std::string id;  // plugin:<plugin>/<command>
    CommandDecl decl;
    PluginHandle plugin;
};
// The commands of the enabled plugins of a snapshot (`all`), plugins in
// snapshot order, each one's commands in declaration order.
std::vector<CommandEntry> command_entries(const std::vector<PluginHandle>& snapshot);

struct SkillDocument {
    std::string plugin;  // the plugin's id
    std::string name;
    std::string text;
};
// The skill documents of the enabled plugins of a snapshot, in order.
std::vector<SkillDocument> skill_documents(const std::vector<PluginHandle>& snapshot);

namespace package {
// The folders of a package that hold a `plugin.json` one level deep
// ("<folder>/plugin.json"), in entry order, repeats kept.
std::vector<std::string> manifest_folders(const std::vector<std::string>& entry_names);
}  // namespace package

namespace panel {
// A slider's value labels from the `labels` array of an answer: the first
// 2,000 entries, a string cut to its first 80 characters, anything else an
// empty label.
std::vector<std::string> slider_labels(const nlohmann::json& labels);
}  // namespace panel

namespace tool_result {
// How many messages a tool run keeps of its log, and of its answer.
inline constexpr std::size_t kMaxMessages = 200;
// The string entries of a tool result's `messages` array, the first 200 of
// them; other entries are skipped.
std::vector<std::string> messages(const nlohmann::json& messages);
}  // namespace tool_result

}  // namespace orvella::plugins
