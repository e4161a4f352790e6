// The project module's commands in their fixed catalogue order: the project's
// life cycle (new, sample, open, save, rename), undo and redo, the map tool
// and the descriptions of the project and the catalogue. Rows without a
// handler stay out of the catalogue until their road is built.
#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/map_tool.hpp"
#include "engine/params.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "map/worldview.hpp"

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

CommandResult run_new(Session& s, const nlohmann::json& params) {
    // A given name is taken as it is, even empty.
    const auto name = params::get_str(params, "name");
    s.replace_project(Project::create(name ? *name : std::string_view("Untitled")));
    s.project_path.reset();
    return nlohmann::json();
}

CommandResult run_sample(Session& s, const nlohmann::json&) {
    s.replace_project(sample::world_atlas(map::worldview::current()));
    const map::Layer* countries = s.map().find_layer_by_name("countries");
    s.active_layer = countries ? std::optional<std::uint32_t>(countries->id) : std::nullopt;
    s.project_path.reset();
    return nlohmann::json();
}

CommandResult run_rename(Session& s, const nlohmann::json& params) {
    const auto name = params::get_str(params, "name");
    const std::string_view trimmed = name ? base::text::trim(*name) : std::string_view();
    if (trimmed.empty()) return base::fail("name is required");
    s.project.name = std::string(base::text::first_chars(trimmed, kMaxProjectNameChars));
    return nlohmann::json();
}

CommandResult run_undo(Session& s, const nlohmann::json&) {
    if (!s.undo()) return base::fail("nothing to undo");
    return nlohmann::json();
}

CommandResult run_redo(Session& s, const nlohmann::json&) {
    if (!s.redo()) return base::fail("nothing to redo");
    return nlohmann::json();
}

// The geometry a creation tool draws; nothing for any other tool.
std::optional<geom::GeometryType> created_geometry(MapTool tool) {
    switch (tool) {
        case MapTool::CreatePoint: return geom::GeometryType::Point;
        case MapTool::CreateLine: return geom::GeometryType::Polyline;
        case MapTool::CreatePolygon: return geom::GeometryType::Polygon;
        default: return std::nullopt;
    }
}

CommandResult run_set_tool(Session& s, const nlohmann::json& params) {
    const auto text = params::get_str(params, "tool");
    if (!text) return base::fail("tool is required");
    const auto tool = parse_map_tool(*text);
    if (!tool) return base::fail("unknown tool '" + std::string(*text) + "'");

    if (const auto wanted = created_geometry(*tool)) {
        // The active layer, as every command without a "layer" parameter sees it.
        const auto id = s.layer_param(nlohmann::json::object());
        if (!id) return base::fail("select the layer to edit in the Layers pane first");
        const map::Layer* layer = s.map().find_layer(*id);
        if (!layer || layer->is_raster() || layer->dataset.geometry_type != *wanted) {
            const std::string_view title = map_tool_info(*tool).title;
            std::string_view kind = title;
            if (kind.starts_with("Create ")) kind.remove_prefix(7);
            return base::fail(std::string(title) + " needs a " + base::text::ascii_lowercase(kind) + " layer");
        }
    } else if (*tool == MapTool::EditVertices) {
        if (!s.map().editing.settings.enabled) return base::fail("editing is turned off (Edit › Edit)");
    }
    s.map_tool = *tool;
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
    // The commands of the enabled plugins follow here once plugins load.
    return list;
}

constexpr std::string_view kNoParams = "{}";

constexpr std::string_view kOpenTextParams =
    R"~({"text": project JSON, "fileName"?: string, "package"?: "true for package contents: never restore saved layer secrets"})~";

constexpr std::string_view kToolParams =
    R"~({"tool": "explore"|"select"|"selectPolygon"|"selectLasso"|"selectRadius"|"zoomIn"|"measure"|"measureArea"|"createPoint"|"createLine"|"createPolygon"|"editVertices"|"graphicPoint"|"graphicText"|"graphicLine"|"graphicCurve"|"graphicFreehand"|"graphicPolygon"|"graphicLasso"|"graphicRectangle"|"graphicCircle"|"graphicEllipse"|"graphicPicture"})~";

// Opening and saving wait for the project document's reader and writer.
const std::array<CommandSpec, 12> kProjectCommands = {{
    {"project.new", "New Project", "Project", "Mod+N", R"~({"name"?: string})~", checks::always, run_new, false},
    {"project.sample", "World Atlas Sample", "Project", "", kNoParams, checks::always, run_sample, false},
    {"project.open", "Open Project", "Project", "Mod+O", R"~({"path": string})~", checks::always, nullptr, false},
    {"project.openText", "Open Project (from text)", "Project", "", kOpenTextParams, checks::always, nullptr,
     false},
    {"project.save", "Save Project", "Project", "Mod+S", R"~({"path"?: string})~", checks::always, nullptr, false},
    {"project.saveAs", "Save Project As", "Project", "Mod+Shift+S", R"~({"path": string})~", checks::always,
     nullptr, false},
    {"project.rename", "Rename Project", "Project", "", R"~({"name": string})~", checks::always, run_rename, true},
    {"edit.undo", "Undo", "Quick Access Toolbar", "Mod+Z", kNoParams, can_undo, run_undo, false},
    {"edit.redo", "Redo", "Quick Access Toolbar", "Mod+Y", kNoParams, can_redo, run_redo, false},
    {"tool.set", "Set Map Tool", "Home › Navigate", "", kToolParams, checks::always, run_set_tool, false},
    {"info.project", "Project Info", "Project", "", R"~({"nameFilter"?: string, "includeFields"?: bool})~",
     checks::always, project_info, false},
    {"info.commands", "List Commands", "Help", "", kNoParams, checks::always, run_list_commands, false},
}};

}  // namespace

std::vector<CommandSpec> project_commands() { return {kProjectCommands.begin(), kProjectCommands.end()}; }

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
