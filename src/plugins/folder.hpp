#pragma once
// The plugins folder: where the plugin system keeps everything on disk, and
// its `state.json` (the plugins the user turned off and the development
// folders loaded in place). Paths are worked out afresh on every call from the
// environment at that moment; nothing here creates the folder but a write.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "plugins/manifest/state.hpp"

namespace orvella::plugins {

// The variable that moves the plugins folder.
inline constexpr std::string_view kPluginsDirVariable = "ORVELLA_PLUGINS_DIR";

// `ORVELLA_PLUGINS_DIR` when it is set and not empty, else `plugins` in the
// per-user data folder; none when neither can be found.
std::optional<std::filesystem::path> dir();
// The folder's `state.json`.
std::optional<std::filesystem::path> state_path();
// The folder's `unpacked/<id>`.
std::optional<std::filesystem::path> unpacked_dir(std::string_view id);

// The state; the empty state when there is no folder, no readable file or no
// valid `PluginState` in it. Reports nothing.
PluginState read_state();
// Writes the whole state atomically, creating the folder first. Errors: "there
// is no folder for plugins"; the folder's or the file's path, ": " and the
// system's error. A `state.json` that does not read is set aside as
// `state.json.damaged` before it is replaced, so the lists it held are not
// lost silently.
base::Result<void> update_state(const PluginState& state);
// Read, change and write back, one change at a time within the process. A
// change that leaves a readable state as it was writes nothing.
base::Result<void> change_state(const std::function<void(PluginState&)>& change);

}  // namespace orvella::plugins
