// The sharing family: the Share As commands, each a share of one kind; the
// Publish › Manage updates, which share an earlier item again; the jobs list;
// data stores and uploads (share_stores.cpp).
#include "engine/share/share.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "engine/checks.hpp"
#include "engine/cmd/share_stores.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::sharing {

namespace {

// Turns the shared function, which needs a kind, into a handler with the two parameters the
// command table calls. The kind is a reference parameter because a string_view can't itself be a
// template argument; a reference to a constant with static storage can. Each kind therefore gets
// its own plain function, with nothing to capture.
template <const std::string_view& Kind>
CommandResult share_kind(Session& s, const nlohmann::json& params) {
    return share(s, params, Kind);
}

// An update: the item's own settings, with the named parameter (when it is a
// text) replacing what the item was made from.
template <const std::string_view& Kind, const std::string_view& Override>
CommandResult update_kind(Session& s, const nlohmann::json& params) {
    // Override holds the name of the parameter to read, not its value: for share.saveWebMap it is
    // "map". With {"map": "Harbour"} the update is asked for kind "webMap" with "Harbour"; without
    // that parameter it gets nullopt.
    const auto text = params::get_str(params, Override);
    return update_shared(s, params, Kind,
                         text ? std::optional<std::string>(std::string(*text)) : std::nullopt);
}

// These constants are template arguments by reference, so they must stay at namespace scope and
// stand before the table. The same constant serves a kind's Share As row and its update row, as
// kWebMap does for share.webMap and share.saveWebMap, so both pass the same kind text. Changing a
// text here changes it for both.
constexpr std::string_view kWebMap = "webMap";
constexpr std::string_view kWebLayer = "webLayer";
constexpr std::string_view kWebStyle = "webStyle";
constexpr std::string_view kGeodataService = "geodataService";
constexpr std::string_view kLocator = "locator";
constexpr std::string_view kWebTool = "webTool";
constexpr std::string_view kWebScene = "webScene";
constexpr std::string_view kLinkChart = "linkChart";
// The parameters that update_kind reads as replacements. Each must match the name shown in the
// parameter text of the rows using it, or a caller following that text would have the replacement
// ignored.
constexpr std::string_view kMapKey = "map";
constexpr std::string_view kLayerKey = "layer";
constexpr std::string_view kRelationshipKey = "relationship";

// Rows are positional, so a value put in the wrong place can change a command's behaviour. The
// four update_kind rows are held back by require_shared, since they need an earlier item to work
// from; the others are available at all times. share.jobs only lists, and is the one row with
// false and FileUse::No. The array's size is written out: a new row needs the count raised, or the
// initialiser no longer compiles.
const std::array<CommandSpec, 17> kSharingCommands = {{
    {"share.webMap", "Web Map", "Publish › Share As", "",
     R"~({"map"?: name (default: the active map), "path"?: "*.html" (default: the first data store)})~",
     checks::always, share_kind<kWebMap>, true, FileUse::Yes},
    {"share.webLayer", "Web Layer", "Publish › Share As", "",
     R"~({"layer"?: name, "path"?: "*.zip" (an OGC API Features collection with its style and a viewer)})~",
     checks::always, share_kind<kWebLayer>, true, FileUse::Yes},
    {"share.webStyle", "Web Style", "Publish › Share As", "",
     R"~({"layer"?: name, "path"?: "*.json" (a MapLibre style)})~", checks::always,
     share_kind<kWebStyle>, true, FileUse::Yes},
    {"share.locator", "Locator", "Publish › Share As", "",
     R"~({"layer"?: name, "fields"?: [fields searched] (default: text fields), "path"?: "*.ovraloc"})~",
     checks::always, share_kind<kLocator>, true, FileUse::Yes},
    {"share.geodataService", "Geodata Service", "Publish › Share As", "",
     R"~({"map"?: name, "path"?: "*.zip" (every layer and table as OGC API Features collections)})~",
     checks::always, share_kind<kGeodataService>, true, FileUse::Yes},
    {"share.webTool", "Web Tool", "Publish › Share As", "",
     R"~({"model"?: name (default: the last model), "path"?: "*.ovratool"})~", checks::always,
     share_kind<kWebTool>, true, FileUse::Yes},
    {"share.webScene", "Web Scene", "Publish › Share As", "",
     R"~({"map"?: name, "path"?: "*.gltf" (polygons extruded by their layer's extrusion)})~",
     checks::always, share_kind<kWebScene>, true, FileUse::Yes},
    {"share.linkChart", "Web Link Chart", "Publish › Share As", "",
     R"~({"relationship"?: name (default: every relationship), "path"?: "*.html"})~",
     checks::always, share_kind<kLinkChart>, true, FileUse::Yes},
    {"share.jobs", "Jobs", "Publish › Share As", "", R"~({})~", checks::always, cmd::share_jobs,
     false, FileUse::No},
    {"share.saveWebMap", "Save Web Map", "Publish › Manage", "",
     R"~({"item"?: id|name (default: the last of its kind), "map"?: re-share from another map})~",
     require_shared, update_kind<kWebMap, kMapKey>, true, FileUse::Yes},
    {"share.replaceWebLayer", "Replace Web Layer", "Publish › Manage", "",
     R"~({"item"?: id|name (default: the last web layer), "layer"?: the layer replacing it (default: the one it was made from)})~",
     require_shared, update_kind<kWebLayer, kLayerKey>, true, FileUse::Yes},
    {"share.dataStore", "Data Stores", "Publish › Manage", "",
     R"~({"name"?, "path"?: folder, "remove"?: name (no parameters: list them)})~", checks::always,
     cmd::share_data_store, true, FileUse::Yes},
    {"share.upload", "Upload File", "Publish › Manage", "",
     R"~({"path": file, "store"?: name (default: the first data store)})~", checks::always,
     cmd::share_upload, true, FileUse::Yes},
    {"share.saveWebScene", "Save Web Scene", "Publish › Manage", "",
     R"~({"item"?: id|name (default: the last of its kind), "map"?: re-share from another map})~",
     require_shared, update_kind<kWebScene, kMapKey>, true, FileUse::Yes},
    {"share.saveWebLinkChart", "Save Web Link Chart", "Publish › Manage", "",
     R"~({"item"?: id|name (default: the last link chart), "relationship"?: re-share another relationship})~",
     require_shared, update_kind<kLinkChart, kRelationshipKey>, true, FileUse::Yes},
    {"locator.find", "Find Place", "Home › Inspect", "",
     R"~({"locator"?: shared item name or *.ovraloc path (default: the last locator), "text": search text, "limit"?: 1..100, "zoom"?: bool (go to the best match)})~",
     checks::always, cmd::locator_find, true, FileUse::Yes},
    {"model.import", "Import Model", "Analyze › Geoprocessing", "",
     R"~({"path"?: "*.model.json" | "*.ovratool", "text"?: file JSON, "data"?: base64 file})~",
     checks::always, cmd::model_import, true, FileUse::Yes},
}};

}  // namespace

// Gives the caller its own copy of the table in row order, so changing the returned vector leaves
// the table as it is. The table may be filled during start-up, so don't call this from another
// file's static initialiser.
std::vector<CommandSpec> commands() {
    return {kSharingCommands.begin(), kSharingCommands.end()};
}

}  // namespace orvella::engine::sharing
