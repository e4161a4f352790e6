#pragma once
// A plugin's own ribbon tab: what its references name, and the tab rules
// (`TabDecl::validate`, declared with the record).
#include <optional>
#include <string_view>
#include <variant>

#include "plugins/manifest/manifest.hpp"

namespace orvella::plugins {

// The application's own tab names, which a plugin tab may not take (compared
// without regard to ASCII letter case).
inline constexpr std::string_view kAppTabNames[] = {
    "Project",  "Home",          "Style",    "Analyze", "Publish",      "Map",         "Insert",
    "Analysis", "View",          "Edit",     "Imagery", "Share",        "Plugins",     "Settings",
    "Help",     "Feature Layer", "Labeling", "Data",    "Raster Layer", "Raster Data", "Layout"};

// What a reference names: the plugin's panel, one of its tools or one of its
// commands.
struct PanelRef {
    const PanelDecl* panel = nullptr;
};
using ItemTarget = std::variant<PanelRef, const ToolDecl*, const CommandDecl*>;

// "panel" names the panel when the manifest has one; "tool:<id>" the first
// tool with that id (never a command); any other text, and "panel" without a
// panel, the first command with exactly that id. Nothing when it names none.
std::optional<ItemTarget> resolve_item(const Manifest& manifest, std::string_view reference);

}  // namespace orvella::plugins
