#pragma once
// The process-wide list of loaded plugins. Each entry is a shared handle to an
// immutable `Plugin`: a change (turning a plugin off, loading it again) makes
// a new record, so a call that is running keeps the record it started with.
// Every operation may be called from any thread; no lock is held while
// calling out.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "plugins/checks.hpp"
#include "plugins/manifest/manifest.hpp"

namespace orvella::plugins {

// A compiled WebAssembly module (plugins/runtime/, with the runtimes), shared
// by every copy of a plugin's record.
struct WasmModule;
// What a package or folder was read into (plugins/package.hpp).
struct PluginSource;
class PluginHost;
struct ResolvedCommand;

// How a loaded plugin runs.
struct PluginRuntime {
    enum class Kind : std::uint8_t { Wasm, Process, Skills };
    Kind kind = Kind::Skills;
    std::shared_ptr<const WasmModule> module;  // Wasm
    std::optional<ProcessCommand> process;     // Process
};

// A loaded plugin.
struct Plugin {
    Manifest manifest;  // checked
    PluginRuntime runtime;
    // The digest of this build: 64 lower-case hexadecimal digits.
    std::string sha256;
    // Where it was loaded from, as shown to users.
    std::string source;
    // Its assistant skills: (name, the whole SKILL.md), in manifest order.
    std::vector<std::pair<std::string, std::string>> skills;
    bool enabled = true;

    const std::string& id() const { return manifest.id; }
    const std::string& name() const { return manifest.name; }
    // "<id>:<skill>" for each name of the manifest's `skills`, in order.
    std::vector<std::string> qualified_skill_names() const;

    // A runnable record from what was read (taken over): refused when a block
    // list names it, a module compiled, a process plugin's program and Python
    // environment worked out. Registers nothing, runs no plugin code.
    // `source_text` is what the record shows as its source (plugins/load.cpp).
    static base::Result<Plugin> load(PluginSource&& source, std::string_view source_text);
    // Runs one command of the plugin the resolved command holds: the request
    // {abi, id, kind "command", lang, panel?, params} with 500,000,000 fuel or
    // 120 s; errors as "{label}: {reason}". Blocks until it answers
    // (plugins/call.cpp).
    static base::Result<nlohmann::json> call(const ResolvedCommand& resolved, PluginHost& host,
                                             const nlohmann::json& params,
                                             const nlohmann::json* panel);
    // The description the plugin commands answer: id, name, version,
    // description, author, homepage, license, permissions, commands ({id
    // "plugin:<plugin>/<command>", label, params}), tools ({id, name}), tab
    // (its label or null), panel (its title or null), skills ("<id>:<skill>"),
    // runtime ("wasm", "process" or "skills"), enabled, source, sha256
    // (plugins/describe.cpp). Reads no file, takes no lock.
    nlohmann::json to_json() const;
};
using PluginHandle = std::shared_ptr<const Plugin>;

// A `plugin:<plugin>/<command>` id that names an enabled plugin's command.
struct ResolvedCommand {
    CommandDecl decl;
    std::string id;  // as asked for
    PluginHandle plugin;
};

// The first plugin whose id equals `id` byte for byte.
PluginHandle find(std::string_view id);
// Every plugin, sorted stably by the full Unicode lower case of its name.
std::vector<PluginHandle> all();
// Every plugin in the list's own (registration) order.
std::vector<PluginHandle> in_list_order();
// Puts the plugin in the list, replacing (and taking the enabled flag of) one
// with the same id, at the end; forgets the plugin tools the catalogue built.
PluginHandle register_plugin(Plugin plugin);
// Removes the plugin; forgets the plugin tools the catalogue built.
void unregister(std::string_view id);
// "no plugin '{id}'", the id cut to a short prefix (ids come from users,
// scripts and agents).
std::string no_plugin(std::string_view id);
// Turns a plugin on or off (a new record in the same place). Error:
// `no_plugin`.
base::Result<void> set_enabled(std::string_view id, bool enabled);

// "plugin:" exactly, then the plugin id up to the first "/", then the local
// id (which may hold more "/"); either part may be empty.
std::optional<std::pair<std::string_view, std::string_view>> split_id(std::string_view text);
// The command an id names, when its plugin is loaded and enabled; tools are
// not looked up here.
std::optional<ResolvedCommand> resolve_command(std::string_view text);

// The interface language sent with plugin requests: "en" until one is set.
std::string current_lang();
void set_lang(std::string lang);

}  // namespace orvella::plugins
