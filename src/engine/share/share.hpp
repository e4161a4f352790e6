#pragma once
// The share driver: what the Share As and Publish › Manage commands have in
// common. A share builds one file of a kind (a web map page, a zipped web
// layer, a MapLibre style, ...) in memory, writes it to the "path" the call
// names or into a data store registered in this run of the program, and
// records it in the project's shared items.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "engine/command.hpp"
#include "engine/project/catalogue.hpp"

namespace orvella::geom {
struct Extent;
}
namespace orvella::map {
struct Camera;
struct Layer;
struct Map;
}  // namespace orvella::map

namespace orvella::engine::sharing {

// One row of the share kind table: the word the commands pass and the project
// records, the extension of the file a data store receives, and the name the
// messages use.
struct ShareKind {
    std::string_view word;
    std::string_view extension;
    std::string_view display;
};
// The eight kinds, in their fixed order.
std::span<const ShareKind> share_kinds();
// The kind of that word (exact); none for another word.
const ShareKind* find_kind(std::string_view word);

// What the content builder gives for a share: the shared thing's name, the
// file's bytes and what an update shares again.
struct SharedContent {
    std::string name;
    std::string content;
    std::string source;
};

// Builds, writes and records one share of `kind`: {"bytes", "item", "path"}.
CommandResult share(Session& s, const nlohmann::json& params, std::string_view kind);
// Shares an earlier item of `kind` again into its own file; `override_source`
// replaces what it was made from.
CommandResult update_shared(Session& s, const nlohmann::json& params, std::string_view kind,
                            std::optional<std::string> override_source);
// The file name stem a data store receives: the first 100 characters, letters,
// digits and "-" kept, everything else "_"; "shared" when nothing is left.
std::string file_stem(std::string_view name);
// Logs what a shared style leaves out of a layer's labels (web layers and
// web styles only).
void style_label_notes(Session& s, std::string_view kind, const nlohmann::json& params);

// The content of one share; changes nothing in the project.
base::Result<SharedContent> build_content(Session& s, std::string_view kind,
                                          const nlohmann::json& params);
// The content of the kinds with writers of their own: a locator of the layer
// "layer" names, a web tool of the model "model" names, a link chart of the
// relationship "relationship" names (else of every relationship).
base::Result<SharedContent> locator(Session& s, const nlohmann::json& params);
base::Result<SharedContent> web_tool(Session& s, const nlohmann::json& params);
base::Result<SharedContent> link_chart(Session& s, const nlohmann::json& params);
// A copy of the map "map" names (else the active map) with its groups folded
// into its layers.
base::Result<map::Map> map_param(const Session& s, const nlohmann::json& params);
// A copy of the feature layer "layer" names in the active map.
base::Result<map::Layer> feature_layer_param(const Session& s, const nlohmann::json& params);

// Fits the camera of a web layer's viewer to the layer's data extent (degrees):
// the Mercator span over a 1000 x 650 view, at least 1 metre a pixel, with a
// tenth spare; an empty extent leaves the camera as it was.
void fit_viewer_camera(map::Camera& camera, const geom::Extent& extent);

// Text for HTML: & < > and the double quote as entities; nothing else changes,
// so every attribute the pages write is double-quoted.
std::string html_escape(std::string_view text);
// A JSON value as compact text safe inside an HTML script element: "</" and
// "<!--" broken up. Empty when the value cannot be written.
std::string script_json(const nlohmann::json& value);
// The same for JSON text already written compact.
std::string script_safe(std::string json_text);

// What the driver and the upload share about the records: the refusal of a
// store that came with the opened project, the id a new item gets (one more
// than the highest), appending under the limit of 1000 items (the oldest goes
// first), the store of a name (ASCII case ignored) and the clock of the items.
std::string store_refusal(const DataStore& store);
std::uint32_t next_item_id(const std::vector<SharedItem>& items);
void append_item(std::vector<SharedItem>& items, SharedItem item);
const DataStore* find_store(const std::vector<DataStore>& stores, std::string_view name);
double share_clock();

// The sharing family's commands in their fixed order.
std::vector<CommandSpec> commands();

// Availability of the Publish › Manage update commands.
std::optional<std::string_view> require_shared(const Session& s);

}  // namespace orvella::engine::sharing
