#pragma once
// Loading plugins: the installed ones at start-up, and one named by a path
// for a single run (`--plugin`).
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "plugins/package.hpp"

namespace orvella::plugins {

// Installs the cached block list, then loads and registers every installed
// package (path order) and every development folder of `state.json` (stored
// order), turning off those the user turned off. One warning text per plugin
// that could not be loaded, in the order tried. Never fails.
std::vector<std::string> load_installed();

// The source a path names: a plugin folder, or a package file read whole
// (at most 64 MiB). A package's source has no run folder.
base::Result<PluginSource> load_path(std::string_view path);

}  // namespace orvella::plugins
