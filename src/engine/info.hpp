#pragma once
// The entries of the information listings (info.commands, info.project and
// the other listing commands): one builder per kind of entry, so every
// listing gives the same shapes, and the name filter they all apply.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/command.hpp"
#include "map/layer.hpp"
#include "map/layout/layout.hpp"

namespace orvella::engine::info {

// One {"id", "label", "location", "shortcut", "params"} object per command,
// in the given order, appended to `out`.
void command_entries(std::span<const CommandSpec> specs, nlohmann::json& out);
// One {"id", "name", "visible", "transparency", "minScale", "maxScale",
// "layers"} object per group, in order, appended to `out`; numbers that are
// absent or not finite are null.
void group_entries(std::span<const map::LayerGroup> groups, nlohmann::json& out);
// The {"name", "where", "field", "visible"} object of one label class,
// appended to `out`; "where" is null when the class has no filter.
void label_class_entry(const map::LabelClass& label_class, nlohmann::json& out);

// The summary of a layout that shows a map: {"id", "name", "map", "scale"}
// with the scale rounded half away from zero (null when not finite); nothing
// for a layout whose first map frame names no map (or that has none). A
// layout has no id of its own, so `id` is its position in the project.
std::optional<nlohmann::json> layout_summary(const map::Layout& layout, std::uint32_t id);

// A number rounded to a whole one, halves away from zero, written without a
// fraction; null when not finite.
nlohmann::json whole_number(double value);

// Whether a layer's or table's name holds the search text, both lower-cased
// with full Unicode lower-casing (the caller lower-cases the search text
// once). An empty search text matches every name.
bool name_matches(std::string_view name, std::string_view lowered_search);

}  // namespace orvella::engine::info

namespace orvella::engine::plugins {

// One command a plugin registered, as it registered it.
struct CommandRecord {
    std::string id;
    std::string label;
    std::string location;  // the plugin's place text
    std::string params;
};

// One info.commands entry per plugin command, in order, appended to `out`:
// the location under "Plugins › " and never a shortcut.
void command_entries(std::span<const CommandRecord> records, nlohmann::json& out);

}  // namespace orvella::engine::plugins
