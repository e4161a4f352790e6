// Lists derived from plugins, packages and plugin answers.
#include "plugins/lists.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "plugins/panel.hpp"

namespace orvella::plugins {

namespace {

// The enabled plugins of a snapshot, in its order.
template <class Visit>
void each_enabled(const std::vector<PluginHandle>& snapshot, Visit&& visit) {
    for (const PluginHandle& plugin : snapshot) {
        if (plugin && plugin->enabled) visit(plugin);
    }
}

}  // namespace

std::vector<CommandEntry> command_entries(const std::vector<PluginHandle>& snapshot) {
    std::vector<CommandEntry> entries;
    each_enabled(snapshot, [&](const PluginHandle& plugin) {
        for (const CommandDecl& command : plugin->manifest.commands) {
            entries.push_back({"plugin:" + plugin->id() + "/" + command.id, command, plugin});
        }
    });
    return entries;
}

std::vector<SkillDocument> skill_documents(const std::vector<PluginHandle>& snapshot) {
    std::vector<SkillDocument> documents;
    each_enabled(snapshot, [&](const PluginHandle& plugin) {
        for (const auto& [name, text] : plugin->skills) {
            documents.push_back({plugin->id(), name, text});
        }
    });
    return documents;
}

std::vector<std::string> package::manifest_folders(const std::vector<std::string>& entry_names) {
    constexpr std::string_view kTail = "/plugin.json";
    std::vector<std::string> folders;
    for (const std::string& name : entry_names) {
        if (!name.ends_with(kTail)) continue;
        const std::string_view folder =
            std::string_view(name).substr(0, name.size() - kTail.size());
        if (!folder.empty() && folder.find('/') == std::string_view::npos) {
            folders.emplace_back(folder);
        }
    }
    return folders;
}

std::vector<std::string> panel::slider_labels(const nlohmann::json& labels) {
    std::vector<std::string> texts;
    if (!labels.is_array()) return texts;
    const std::size_t count = std::min(labels.size(), kMaxSliderLabels);
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const nlohmann::json& label = labels[i];
        texts.emplace_back(
            label.is_string()
                ? base::text::first_chars(label.get_ref<const std::string&>(), kMaxSliderLabelChars)
                : std::string_view());
    }
    return texts;
}

std::vector<std::string> tool_result::messages(const nlohmann::json& messages) {
    std::vector<std::string> texts;
    if (!messages.is_array()) return texts;
    for (const nlohmann::json& message : messages) {
        if (texts.size() == tool_result::kMaxMessages) break;
        if (message.is_string()) texts.push_back(message.get<std::string>());
    }
    return texts;
}

}  // namespace orvella::plugins
