#pragma once
// What the project-item commands share: reading an item file given by path,
// text or base64 data; building the bytes of every item file and package and
// writing them; the package reader; the style list; tasks and the test of
// which command calls touch files.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/command.hpp"
#include "engine/project.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::engine::items {

// The most text or file read as an item file, and the longest base64 "data".
inline constexpr std::uint64_t kMaxItemFileBytes = 536'870'912;
inline constexpr std::uint64_t kMaxItemDataChars = 715'827'880;
// What the rasters embedded into one map file, layer file or package may
// take together.
inline constexpr std::uint64_t kEmbedBudget = 536'870'912;

// The text of an item file from the parameters "data" (base64; a zip inside
// goes to the package reader), "text" or "path", in that order.
base::Result<std::string> read_file_param(const nlohmann::json& params);

// The text of the project or map document a package holds (the first one in
// the archive), every candidate read and checked.
base::Result<std::string> read_package(std::span<const std::uint8_t> bytes);

// An item file's bytes, and how many of its addresses were written without
// their secrets.
struct ItemFile {
    std::vector<std::uint8_t> bytes;
    std::size_t stripped = 0;
};
// The item file of `kind` ("map", "layer", "styles", "ramps", "template",
// "projectPackage", "mapPackage", "mobilePackage", "gpPackage", "task",
// "bookmarks"), built from private copies: the project never changes.
// Embedded rasters are noted in the session's log.
base::Result<ItemFile> export_item(Session& s, std::string_view kind, const nlohmann::json& params);
// The body of every item-saving command: "path" required, the item built and
// written atomically; answers {"path", "bytes"}.
CommandResult export_to_path(Session& s, std::string_view kind, const nlohmann::json& params);

// A file-name stem made from an item's name: letters, digits, space, "-" and
// "_" kept, every other character "_"; "project" when nothing is left.
std::string file_stem(std::string_view name);

// Embeds a raster layer's file into the layer when it is a raster file that
// fits the remaining budget (which it then takes from); otherwise the layer
// keeps its path. Gives the embedded file's path, for the log.
std::optional<std::string> embed_raster_file(map::Layer& layer, std::uint64_t& budget);
// A deep copy of a map with each layer's raster file embedded in turn from one
// budget; `embedded` receives the path of each file embedded.
map::Map map_for_package(const map::Map& m, std::uint64_t& budget,
                         std::vector<std::string>* embedded = nullptr);

// The "step" parameter: a whole number from 0.
base::Result<std::uint64_t> step_param(const nlohmann::json& params);
// Any such index parameter: present and not null ("{key} is required"), a
// JSON whole number from 0 ("{key} must be a whole number from 0, not {value}",
// the value as compact JSON).
base::Result<std::uint64_t> index_param(const nlohmann::json& params, std::string_view key);

// Whether a call of the command reads or writes files, reaches an address
// the caller gave, runs SQL or a script, by the command's own declaration
// (looked up in the session's catalogue, ASCII case ignored). A command the
// catalogue does not know counts as touching files. A command that declares
// it by the tool it runs answers for the tool the call's parameters name.
bool command_touches_files(const Session& s, std::string_view id, const nlohmann::json& params);

}  // namespace orvella::engine::items

namespace orvella::engine::tasks {

// The task the "task" parameter names (ASCII case ignored), else the last
// task: "no task '{task}'", "the project has no tasks".
base::Result<std::size_t> find(const std::vector<Task>& tasks, const nlohmann::json& params);

}  // namespace orvella::engine::tasks

namespace orvella::engine::styles {

// Adds a style item: the name trimmed, cut to 200 characters ("Style" when
// empty); every item of that name (ASCII case ignored) is replaced, the new
// one goes last.
void add_item(Project& project, StyleItem item);

}  // namespace orvella::engine::styles
