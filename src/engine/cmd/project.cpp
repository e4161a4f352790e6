#include "engine/cmd/registrations.hpp"

#include <nlohmann/json.hpp>

#include "engine/checks.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

std::optional<std::string_view> can_undo(const Session& s) {
    if (s.undo_stack.empty()) return std::string_view("nothing to undo");
    return std::nullopt;
}

std::optional<std::string_view> can_redo(const Session& s) {
    if (s.redo_stack.empty()) return std::string_view("nothing to redo");
    return std::nullopt;
}

CommandResult run_undo(Session& s, const nlohmann::json&) {
    if (!s.undo()) return base::fail("nothing to undo");
    return nlohmann::json();
}

CommandResult run_redo(Session& s, const nlohmann::json&) {
    if (!s.redo()) return base::fail("nothing to redo");
    return nlohmann::json();
}

// One entry per command of the catalogue, in catalogue order.
CommandResult run_list_commands(Session& s, const nlohmann::json&) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& spec : s.catalog) {
        nlohmann::json entry = nlohmann::json::object();
        entry["id"] = std::string(spec.id);
        entry["label"] = std::string(spec.label);
        entry["location"] = std::string(spec.ribbon);
        entry["shortcut"] = std::string(spec.shortcut);
        entry["params"] = std::string(spec.params);
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace

std::vector<CommandSpec> project_commands() {
    std::vector<CommandSpec> out;
    out.push_back(CommandSpec{"edit.undo", "Undo", "Quick Access Toolbar", "Mod+Z", "{}", can_undo, run_undo, false});
    out.push_back(CommandSpec{"edit.redo", "Redo", "Quick Access Toolbar", "Mod+Y", "{}", can_redo, run_redo, false});
    out.push_back(CommandSpec{"info.commands", "List Commands", "Help", "", "{}", checks::always, run_list_commands,
                              false});
    return out;
}

CommandSpec project_import_qgis_spec() {
    CommandSpec s;
    s.id = "project.importQgis";
    s.label = "Import QGIS Project";
    s.ribbon = "Project › Import";
    s.params = R"~({"path"?: "*.qgs|*.qgz", "text"?: "a .qgs file's text", "data"?: "a .qgs or .qgz file, base64", "dir"?: "the folder its relative paths start from (default: the file's)"} → the layers added and notes on what wasn't carried over)~";
    s.enabled = checks::always;
    s.mutating = true;
    // The handler belongs to the workspace, search and import commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

}  // namespace orvella::engine::cmd
