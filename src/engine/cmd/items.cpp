// The project-item family in its fixed catalogue order: folders, map and
// layer files, style items, colour ramps, templates, packages, layer
// templates, tasks and the 3-D export.
#include "engine/items.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "engine/checks.hpp"
#include "engine/cmd/items_handlers.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;

// The item-saving commands differ only in the kind of item they write.
template <const char* Kind>
CommandResult save_item(Session& s, const json& params) {
    // Each `Kind` makes a separate function with the plain handler signature, so the table can
    // hold it without a wrapper per command. The parameters go on untouched, and the result or
    // failure of `export_to_path` is returned as it is.
    return items::export_to_path(s, Kind, params);
}

// These are named arrays because a string literal can't be a template argument: `save_item<"map">`
// wouldn't compile, while a constant array at namespace scope has a fixed address the compiler can
// use. The text is what `export_to_path` receives as the kind, so changing it changes which kind
// of item is asked for, not just a label.
constexpr char kMap[] = "map";
constexpr char kLayer[] = "layer";
constexpr char kStyles[] = "styles";
constexpr char kRamps[] = "ramps";
// Serves two commands, project.saveTemplate and project.newTemplate, which therefore do the same
// work and differ only in id, title and place in the interface.
constexpr char kTemplate[] = "template";
constexpr char kProjectPackage[] = "projectPackage";
constexpr char kGpPackage[] = "gpPackage";
constexpr char kTask[] = "task";

// Packaging a map can't use `save_item`, because its kind is known only when the parameters are
// read.
CommandResult run_map_package(Session& s, const json& params) {
    // A call without "mobile" makes the ordinary package.
    const bool mobile = params::get_bool(params, "mobile").value_or(false);
    // With {"mobile": true} the kind is "mobilePackage", otherwise "mapPackage". The parameters
    // are passed on whole, so "path" and "tolerance" reach the exporter in both cases.
    return items::export_to_path(s, mobile ? "mobilePackage" : "mapPackage", params);
}

// Short names for the checks and file marks keep the rows below compact. `kLayerCheck` guards only
// layer.save, and `kFeatureLayer` guards style.new, style.apply and share.export3d; the other rows
// use `kAlways`.
constexpr auto kAlways = checks::always;
constexpr auto kLayerCheck = checks::active_layer;
constexpr auto kFeatureLayer = checks::feature_layer;
// Marks the commands that may touch files. Looking counts as well as reading and writing:
// project.addFolder and project.connections carry it because they ask the file system whether a
// folder exists, while project.removeFolder only edits the project's list and does not.
constexpr FileUse kFiles = FileUse::Yes;
constexpr FileUse kNoFiles = FileUse::No;

// The row order is the order `item_commands` hands out, so a new command belongs beside its
// relatives and not simply at the end. The size must be raised with each row added: a row too many
// doesn't compile, and a size too large leaves blank commands at the end. The flag after the
// handler is false for the saving, packaging and export rows, for project.connections, which only
// reads, and for project.fromTemplate, which replaces the whole project; the rows that edit the
// open project have true.
const std::array<CommandSpec, 33> kItemCommands = {{
    {"project.addFolder", "Add Folder", "Home › Project", "", R"~({"path": folder})~", kAlways,
     run_add_folder, true, kFiles},
    {"project.removeFolder", "Remove Folder", "Browser", "", R"~({"path": folder})~", kAlways,
     run_remove_folder, true, kNoFiles},
    {"project.connections", "Connections", "Browser", "", "{}", kAlways, run_connections, false,
     kFiles},
    {"map.save", "Save Map File", "Publish › Save As", "",
     R"~({"path": "*.ovramap", "map"?: name})~", kAlways, save_item<kMap>, false, kFiles},
    {"map.import", "Import", "Home › Project", "",
     R"~({"path": "*.ovramap|*.ovra|*.ovrapkg" | "text": map file JSON | "data": base64 file})~",
     kAlways, run_map_import, true, kFiles},
    {"layer.save", "Save Layer File", "Publish › Save As", "",
     R"~({"layer"?, "path": "*.ovralyr"})~", kLayerCheck, save_item<kLayer>, false, kFiles},
    {"layer.addLayerFile", "Add Layer File", "Home › Add", "",
     R"~({"path"?: "*.ovralyr", "text"?: layer file JSON, "data"?: base64 file})~", kAlways,
     run_add_layer_file, true, kFiles},
    {"style.new", "New Style", "Style › Styles", "", R"~({"layer"?, "name"?: string})~",
     kFeatureLayer, run_style_new, true, kNoFiles},
    {"style.add", "Add Style", "Style › Styles", "",
     R"~({"path"?: "*.ovrastyle", "text"?: style file JSON, "data"?: base64 file})~", kAlways,
     run_style_add, true, kFiles},
    {"style.import", "Import Styles", "Style › Styles", "",
     R"~({"path"?: "*.ovralyr|*.ovramap|*.ovra", "text"?: JSON, "data"?: base64 file})~", kAlways,
     run_style_import, true, kFiles},
    {"style.apply", "Apply Style", "Style › Styles", "", R"~({"layer"?, "name": style})~",
     kFeatureLayer, run_style_apply, true, kNoFiles},
    {"style.remove", "Delete Style", "Browser", "", R"~({"name": style})~", kAlways,
     run_style_remove, true, kNoFiles},
    {"style.save", "Save Style Items", "Publish › Save As", "", R"~({"path": "*.ovrastyle"})~",
     kAlways, save_item<kStyles>, false, kFiles},
    {"ramp.add", "Add Color Ramps", "Style › Styles", "",
     R"~({"path"?: "*.ovraramp|*.xml|*.qml|*.txt|*.cpt", "text"?: file contents, "data"?: base64 file, "file"?: file name for "text" or "data", "format"?: "ovraramp"|"qgis"|"gdal"|"cpt", "name"?: name for a single ramp, "kind"?: "sequential"|"diverging"|"qualitative"})~",
     kAlways, run_ramp_add, true, kFiles},
    {"ramp.remove", "Delete Color Ramp", "Browser", "", R"~({"name": colour ramp})~", kAlways,
     run_ramp_remove, true, kNoFiles},
    {"ramp.save", "Save Color Ramps", "Publish › Save As", "", R"~({"path": "*.ovraramp"})~",
     kAlways, save_item<kRamps>, false, kFiles},
    {"project.saveTemplate", "Save Project Template", "Publish › Save As", "",
     R"~({"path": "*.ovratemplate", "name"?: template name})~", kAlways, save_item<kTemplate>,
     false, kFiles},
    {"project.newTemplate", "New Custom Template", "Home › Project", "",
     R"~({"path": "*.ovratemplate", "name"?: template name})~", kAlways, save_item<kTemplate>,
     false, kFiles},
    {"project.fromTemplate", "Open Custom Template", "Home › Project", "",
     R"~({"path"?: "*.ovratemplate", "text"?: template JSON, "data"?: base64 file, "name"?: new project name})~",
     kAlways, run_from_template, false, kFiles},
    {"project.package", "Package Project", "Publish › Package", "", R"~({"path": "*.ovrapkg"})~",
     kAlways, save_item<kProjectPackage>, false, kFiles},
    {"map.package", "Package Map", "Publish › Package", "",
     R"~({"path": "*.ovrampk", "mobile"?: bool (simplify geometry and drop hidden layers, for phones and tablets), "tolerance"?: degrees})~",
     kAlways, run_map_package, false, kFiles},
    {"gp.package", "Package Results", "Publish › Package", "", R"~({"path": "*.ovragpk"})~",
     kAlways, save_item<kGpPackage>, false, kFiles},
    {"layer.template", "Layer Template", "Data › Layer Templates", "",
     R"~({"template": "points"|"lines"|"polygons"|"places"|"routes"|"areas"|"observations", "name"?: string})~",
     kAlways, run_layer_template, true, kNoFiles},
    {"task.new", "New Task", "Analyze › Tasks", "",
     R"~({"name"?: string, "description"?: string, "steps"?: [{"title", "instructions"?, "command": id, "params"?: {}}], "fromHistory"?: bool (one step per geoprocessing run), "imported"?: bool (from a file: its steps may not touch files)})~",
     kAlways, run_task_new, true, kNoFiles},
    {"task.addStep", "Add Task Step", "Tasks", "",
     R"~({"task"?: name, "title": string, "instructions"?: string, "command": id, "params"?: {}})~",
     kAlways, run_task_add_step, true, kNoFiles},
    {"task.editStep", "Edit Task Step", "Tasks", "",
     R"~({"task"?: name, "step": number (from 0), "title"?: string, "instructions"?: string})~",
     kAlways, run_task_edit_step, true, kNoFiles},
    {"task.moveStep", "Move Task Step", "Tasks", "",
     R"~({"task"?: name, "step": number (from 0), "to": number (from 0)})~", kAlways,
     run_task_move_step, true, kNoFiles},
    {"task.removeStep", "Delete Task Step", "Tasks", "",
     R"~({"task"?: name, "step": number (from 0)})~", kAlways, run_task_remove_step, true,
     kNoFiles},
    // A task runs other commands, which may touch files themselves.
    {"task.run", "Run Task", "Tasks", "",
     R"~({"task"?: name, "step"?: number (one step; all when omitted)})~", kAlways, run_task_run,
     true, kFiles},
    {"task.remove", "Delete Task", "Tasks", "", R"~({"task": name})~", kAlways, run_task_remove,
     true, kNoFiles},
    {"task.save", "Save Task Item", "Publish › Save As", "",
     R"~({"task"?: name, "path": "*.ovratask"})~", kAlways, save_item<kTask>, false, kFiles},
    {"task.import", "Import Task", "Analyze › Tasks", "",
     R"~({"path"?: "*.ovratask", "text"?: task JSON, "data"?: base64 file})~", kAlways,
     run_task_import, true, kFiles},
    {"share.export3d", "Export To 3D File", "Publish › Output", "",
     R"~({"layer"?, "path": "*.obj", "heightField"?: field (extrusion height in metres), "height"?: metres, "zScale"?: number})~",
     kFeatureLayer, run_export3d, false, kFiles},
}};

}  // namespace

// Gives the caller its own copy of the rows, in table order; the table itself is constant and
// stays as it is.
std::vector<CommandSpec> item_commands() {
    return {kItemCommands.begin(), kItemCommands.end()};
}

}  // namespace orvella::engine::cmd
