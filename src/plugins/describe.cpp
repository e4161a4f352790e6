// The description of a loaded plugin, as the plugin commands answer it.
#include <nlohmann/json.hpp>
#include <string>

#include "plugins/list.hpp"

namespace orvella::plugins {

nlohmann::json Plugin::to_json() const {
    // The engine runs a plugin's commands and tools under these ids.
    const std::string prefix = "plugin:" + manifest.id + "/";

    nlohmann::json commands = nlohmann::json::array();
    for (const CommandDecl& command : manifest.commands)
        commands.push_back(
            {{"id", prefix + command.id}, {"label", command.label}, {"params", command.params}});

    nlohmann::json tools = nlohmann::json::array();
    for (const ToolDecl& tool : manifest.tools)
        tools.push_back({{"id", prefix + tool.id}, {"name", tool.name}});

    nlohmann::json out = nlohmann::json::object();
    out["id"] = manifest.id;
    out["name"] = manifest.name;
    out["version"] = manifest.version;
    out["description"] = manifest.description;
    out["author"] = manifest.author;
    out["homepage"] = manifest.homepage;
    out["license"] = manifest.license;
    out["permissions"] = permission_names(manifest.permissions);
    out["commands"] = std::move(commands);
    out["tools"] = std::move(tools);
    out["tab"] = manifest.tab ? nlohmann::json(manifest.tab->label) : nlohmann::json(nullptr);
    out["panel"] = manifest.panel ? nlohmann::json(manifest.panel->title) : nlohmann::json(nullptr);
    out["skills"] = qualified_skill_names();
    out["runtime"] = std::string(runtime_name(manifest.runtime));
    out["enabled"] = enabled;
    out["source"] = source;
    out["sha256"] = sha256;
    return out;
}

}  // namespace orvella::plugins
