// The project module's commands in their fixed catalogue order: the project's
// life cycle (new, sample, open, save, rename), undo and redo, the map tool
// and the descriptions of the project and the catalogue. Rows without a
// handler stay out of the catalogue until their road is built.
#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/io/paths.hpp"
#include "data/io/vector_io.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/info.hpp"
#include "engine/items.hpp"
#include "engine/map_tool.hpp"
#include "engine/params.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "map/worldview.hpp"
#include "plugins/lists.hpp"

namespace orvella::engine::cmd {

namespace {

std::optional<std::string_view> can_undo(const Session& s) {
    if (s.history.undo_stack.empty()) return std::string_view("nothing to undo");
    return std::nullopt;
}

std::optional<std::string_view> can_redo(const Session& s) {
    if (s.history.redo_stack.empty()) return std::string_view("nothing to redo");
    return std::nullopt;
}

CommandResult run_new(Session& s, const nlohmann::json& params) {
    // A given name is taken as it is, even empty.
    const auto name = params::get_str(params, "name");
    s.replace_project(Project::create(name ? *name : std::string_view("Untitled")));
    s.project_state.path.reset();
    return nlohmann::json();
}

CommandResult run_sample(Session& s, const nlohmann::json&) {
    s.replace_project(sample::world_atlas(map::worldview::current()));
    const map::Layer* countries = s.map().find_layer_by_name("countries");
    s.selection.active_layer =
        countries ? std::optional<std::uint32_t>(countries->id) : std::nullopt;
    s.project_state.path.reset();
    return nlohmann::json();
}

// The largest package opened: one more byte is read to tell a larger one.
constexpr std::uint64_t kMaxPackageBytes = 1'073'741'824;

// A project package is told by its extension alone.
bool is_package_path(std::string_view path) {
    return data::name_extension(path) == "ovrapkg";
}

// A package's bytes, read whole but never beyond one byte past the limit.
base::Result<std::string> read_package_file(const std::string& path) {
    auto read = base::read_capped(path, kMaxPackageBytes);
    if (!read) return base::fail(path + ": " + read.error().message);
    if (!*read) return base::fail("the package is too large");
    return std::move(**read);
}

base::Result<Project> read_package_project(const std::string& path) {
    auto bytes = read_package_file(path);
    if (!bytes) return base::fail(std::move(bytes.error()));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    auto text = items::read_package(std::span<const std::uint8_t>(data, bytes->size()));
    if (!text) return base::fail(std::move(text.error()));
    bytes->clear();
    bytes->shrink_to_fit();
    // Secrets are restored only into a file this process itself saved.
    return Project::parse_text(*text, false);
}

// What every opening command does once its project is read.
void install_opened(Session& s, Project project) {
    s.replace_project(std::move(project));
    s.project_state.path.reset();
}

void log_opened(Session& s) {
    s.message("Opened " + s.project.name, MessageLevel::Info);
}

CommandResult run_open(Session& s, const nlohmann::json& params) {
    const auto path = params::get_str(params, "path");
    if (!path) return base::fail("path is required");
    const std::string target(*path);
    const bool package = is_package_path(target);
    auto read = package ? read_package_project(target) : Project::read_file(target);
    if (!read) return base::fail(std::move(read.error()));
    install_opened(s, std::move(*read));
    if (!package) {
        s.name_from_path(target);
        s.project_state.path = target;
    }
    log_opened(s);
    return nlohmann::json();
}

CommandResult run_open_text(Session& s, const nlohmann::json& params) {
    const auto text = params::get_str(params, "text");
    if (!text) return base::fail("text is required");
    const bool restore = !params::get_bool(params, "package").value_or(false);
    auto read = Project::parse_text(*text, restore);
    if (!read) return base::fail(std::move(read.error()));
    install_opened(s, std::move(*read));
    if (const auto file_name = params::get_str(params, "fileName")) s.name_from_path(*file_name);
    log_opened(s);
    return nlohmann::json();
}

// Writes the session's project to `path` (".ovra" added to a file name
// without an extension) and, on success, makes it the project's file.
// A path naming a package gets a package: a project file under that name
// would be refused by the next opening, which reads such a path as a zip.
base::Result<std::size_t> write_package(Session& s, const std::string& path) {
    auto package = items::export_item(s, "projectPackage", nlohmann::json::object());
    if (!package) return base::fail(std::move(package.error()));
    const std::string_view view(reinterpret_cast<const char*>(package->bytes.data()),
                                package->bytes.size());
    if (auto w = base::write_atomic(path, view); !w)
        return base::fail("could not save " + path + ": " + w.error().message);
    return package->stripped;
}

CommandResult write_project(Session& s, std::string path) {
    if (!data::name_extension(path)) path += ".ovra";
    auto stripped = is_package_path(path) ? write_package(s, path) : s.project.write_file(path);
    if (!stripped) return base::fail(std::move(stripped.error()));
    s.project_state.unsaved = false;
    s.project_state.work.edit_counts.clear();
    s.message("Saved " + path, MessageLevel::Info);
    if (*stripped > 0) {
        s.message(std::to_string(*stripped) +
                      " layer address(es) were saved without their keys, tokens or passwords: "
                      "after Orvella "
                      "closes, add those layers again to give them",
                  MessageLevel::Info);
    }
    s.project_state.path = path;
    nlohmann::json out = nlohmann::json::object();
    out["path"] = path;
    out["stripped"] = *stripped;
    return out;
}

CommandResult run_save(Session& s, const nlohmann::json& params) {
    if (const auto path = params::get_str(params, "path"))
        return write_project(s, std::string(*path));
    if (!s.project_state.path) return base::fail("this project hasn't been saved yet; use Save As");
    return write_project(s, *s.project_state.path);
}

CommandResult run_save_as(Session& s, const nlohmann::json& params) {
    const auto path = params::get_str(params, "path");
    if (!path) return base::fail("path is required");
    // The file holds the new name, so the name changes before writing and
    // comes back when the writing fails.
    std::optional<std::string> old_name;
    if (const auto stem = data::file_stem(*path)) old_name = std::exchange(s.project.name, *stem);
    auto r = write_project(s, std::string(*path));
    if (!r && old_name) s.project.name = std::move(*old_name);
    return r;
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
        case MapTool::CreatePoint:
            return geom::GeometryType::Point;
        case MapTool::CreateLine:
            return geom::GeometryType::Polyline;
        case MapTool::CreatePolygon:
            return geom::GeometryType::Polygon;
        default:
            return std::nullopt;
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
            return base::fail(std::string(title) + " needs a " + base::text::ascii_lowercase(kind) +
                              " layer");
        }
    } else if (*tool == MapTool::EditVertices) {
        if (!s.map().editing.settings.enabled)
            return base::fail("editing is turned off (Edit › Edit)");
    }
    s.map_tool = *tool;
    return nlohmann::json();
}

// One entry per command of the catalogue, in catalogue order, then the
// commands of the enabled plugins, plugins in list order, each one's in its
// manifest's order, under "Plugins › {plugin name}".
CommandResult run_list_commands(Session& s, const nlohmann::json&) {
    nlohmann::json list = nlohmann::json::array();
    info::command_entries(s.catalog, list);
    std::vector<plugins::CommandRecord> records;
    for (const orvella::plugins::CommandEntry& entry :
         orvella::plugins::command_entries(orvella::plugins::all()))
        records.push_back({entry.id, entry.decl.label, entry.plugin->name(), entry.decl.params});
    plugins::command_entries(records, list);
    return list;
}

constexpr std::string_view kNoParams = "{}";

constexpr std::string_view kOpenTextParams =
    R"~({"text": project JSON, "fileName"?: string, "package"?: "true for package contents: never restore saved layer secrets"})~";

constexpr std::string_view kToolParams =
    R"~({"tool": "explore"|"select"|"selectPolygon"|"selectLasso"|"selectRadius"|"zoomIn"|"measure"|"measureArea"|"createPoint"|"createLine"|"createPolygon"|"editVertices"|"graphicPoint"|"graphicText"|"graphicLine"|"graphicCurve"|"graphicFreehand"|"graphicPolygon"|"graphicLasso"|"graphicRectangle"|"graphicCircle"|"graphicEllipse"|"graphicPicture"})~";

constexpr FileUse kFiles = FileUse::Yes;
constexpr FileUse kNoFiles = FileUse::No;

const std::array<CommandSpec, 12> kProjectCommands = {{
    {"project.new", "New Project", "Project", "Mod+N", R"~({"name"?: string})~", checks::always,
     run_new, false, kNoFiles},
    {"project.sample", "World Atlas Sample", "Project", "", kNoParams, checks::always, run_sample,
     false, kNoFiles},
    {"project.open", "Open Project", "Project", "Mod+O", R"~({"path": string})~", checks::always,
     run_open, false, kFiles},
    // The text's layers are opened from the files and addresses they name.
    {"project.openText", "Open Project (from text)", "Project", "", kOpenTextParams, checks::always,
     run_open_text, false, kFiles},
    {"project.save", "Save Project", "Project", "Mod+S", R"~({"path"?: string})~", checks::always,
     run_save, false, kFiles},
    {"project.saveAs", "Save Project As", "Project", "Mod+Shift+S", R"~({"path": string})~",
     checks::always, run_save_as, false, kFiles},
    {"project.rename", "Rename Project", "Project", "", R"~({"name": string})~", checks::always,
     run_rename, true, kNoFiles},
    {"edit.undo", "Undo", "Quick Access Toolbar", "Mod+Z", kNoParams, can_undo, run_undo, false,
     kNoFiles},
    {"edit.redo", "Redo", "Quick Access Toolbar", "Mod+Y", kNoParams, can_redo, run_redo, false,
     kNoFiles},
    {"tool.set", "Set Map Tool", "Home › Navigate", "", kToolParams, checks::always, run_set_tool,
     false, kNoFiles},
    {"info.project", "Project Info", "Project", "",
     R"~({"nameFilter"?: string, "includeFields"?: bool})~", checks::always, project_info, false,
     kNoFiles},
    {"info.commands", "List Commands", "Help", "", kNoParams, checks::always, run_list_commands,
     false, kNoFiles},
}};

}  // namespace

std::vector<CommandSpec> project_commands() {
    return {kProjectCommands.begin(), kProjectCommands.end()};
}

CommandSpec project_import_qgis_spec() {
    CommandSpec s;
    s.id = "project.importQgis";
    s.label = "Import QGIS Project";
    s.ribbon = "Project › Import";
    s.params =
        R"~({"path"?: "*.qgs|*.qgz", "text"?: "a .qgs file's text", "data"?: "a .qgs or .qgz file, base64", "dir"?: "the folder its relative paths start from (default: the file's)"} → the layers added and notes on what wasn't carried over)~";
    s.enabled = checks::always;
    s.mutating = true;
    // The handler belongs to the workspace, search and import commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

}  // namespace orvella::engine::cmd
