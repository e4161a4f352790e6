#pragma once
// The manifest checks: every rule a plugin.json must pass before anything of
// the plugin is registered, installed or run, in a fixed order, the first
// broken one answering with its own sentence. They guard against malformed
// ids, unbounded lists, paths that leave the plugin's folder and declarations
// the rest of the system cannot show.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "plugins/manifest/manifest.hpp"

namespace orvella::plugins {

// A plugin's Python environment (plugins/runtime/, with the runtimes).
struct PythonEnv;

// How a process plugin is started: never through a shell.
struct ProcessCommand {
    // As written in the manifest: a path inside the plugin's folder, a name
    // looked up on PATH, or an absolute path.
    std::string program;
    std::vector<std::string> args;
    // The plugin's folder, absolute; the program runs there.
    std::filesystem::path folder;
    // Environment variables given to the program; empty when made from `run`.
    std::vector<std::pair<std::string, std::string>> env;
    // The plugin's Python environment; none when made from `run`.
    std::shared_ptr<const PythonEnv> python;
};

// Success, or the message of the first broken rule. Messages of the rules
// begin "plugin.json: " except those of `check_text`, the ABI and the minimum
// program version, which name the plugin or the text instead.
base::Result<void> validate_manifest(const Manifest& manifest);

}  // namespace orvella::plugins
