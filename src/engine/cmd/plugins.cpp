// The plugin commands of the engine: listing, installing and removing
// plugins, turning them on and off, browsing a registry and installing from
// it after checking the download's digest, a plugin's panel state and a
// process plugin's Python environment.
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/session/panels.hpp"
#include "plugins/blocklist.hpp"
#include "plugins/folder.hpp"
#include "plugins/install.hpp"
#include "plugins/list.hpp"
#include "plugins/package.hpp"
#include "plugins/panel.hpp"
#include "plugins/registry.hpp"
#include "plugins/runtime/pyenv.hpp"
#include "plugins/text_rules.hpp"

namespace orvella::engine::cmd {

namespace {

namespace plugins = orvella::plugins;
namespace registry = orvella::plugins::registry;

constexpr std::string_view kPrepareTarget = "orvella_engine::plugins";

// "path" and "url" are trimmed; "id" is taken as it is.
std::string trimmed_text(const nlohmann::json& params, std::string_view key) {
    const std::optional<std::string_view> value = params::get_str(params, key);
    return value ? std::string(base::text::trim(*value)) : std::string();
}

std::string registry_address(const nlohmann::json& params) {
    std::string url = trimmed_text(params, "url");
    return url.empty() ? std::string(registry::default_address()) : url;
}

// The registry's entries; the block list beside it is read on the way, and
// any failure to get or read it leaves the entries as they are.
base::Result<std::vector<registry::Entry>> load_registry(std::string_view address) {
    auto document = registry::fetch(address, registry::kMaxRegistryBytes);
    if (!document) return base::fail(std::move(document.error()));
    const std::string_view text = base::text::as_chars(*document);
    auto entries = registry::parse(text, address);
    if (!entries) return base::fail(std::move(entries.error()));
    const std::string blocklist_address = registry::resolve_url(address, "blocklist.json");
    if (auto blocklist = registry::fetch(blocklist_address, registry::kMaxBlocklistBytes)) {
        const std::string_view list = base::text::as_chars(*blocklist);
        (void)registry::fetch_blocklist(address, list);
    }
    return std::move(*entries);
}

// Whether the entry's version is newer than the loaded one; a loaded
// version that reads as none is older than any version.
bool has_update(std::string_view installed, std::string_view offered) {
    if (!plugins::parse_version(offered)) return false;
    return plugins::compare_versions(installed, offered) == std::strong_ordering::less;
}

nlohmann::json registry_entry_json(const registry::Entry& entry) {
    nlohmann::json out = {
        {"id", entry.id},
        {"name", entry.name},
        {"version", entry.version},
        {"description", entry.description},
        {"author", entry.author},
        {"homepage", entry.homepage},
        {"license", entry.license},
        {"categories", entry.categories},
        {"package", entry.package},
        {"sha256", entry.sha256},
        {"size", entry.size},
        {"minOrvellaVersion", entry.min_orvella_version},
        {"permissions", plugins::permission_names(entry.permissions)},
        {"i18n", entry.i18n},
        {"runtime", plugins::runtime_name(entry.runtime)},
        {"python", entry.python ? nlohmann::json(*entry.python) : nlohmann::json(nullptr)},
    };
    const plugins::PluginHandle loaded = plugins::find(entry.id);
    out["installed"] = loaded ? nlohmann::json(loaded->manifest.version) : nlohmann::json(nullptr);
    out["update"] = loaded && has_update(loaded->manifest.version, entry.version);
    const std::optional<plugins::Blocked> blocked = plugins::find_blocked(entry.id, entry.sha256);
    out["blocked"] = blocked ? nlohmann::json(blocked->reason) : nlohmann::json(nullptr);
    // A process plugin's program runs with the user's rights: the digest
    // only shows the package is the one the registry lists, not who made it.
    out["unsandboxed"] = entry.runtime == plugins::Runtime::Process;
    return out;
}

// How the install messages name a runtime.
std::string_view runtime_word(plugins::Runtime runtime) {
    return runtime == plugins::Runtime::Wasm ? std::string_view("WebAssembly")
                                             : plugins::runtime_name(runtime);
}

// Installs downloaded package bytes after checking them against the entry:
// nothing is written for a package that fails a check.
base::Result<plugins::PluginHandle> install_registry_package(const registry::Entry& entry,
                                                             std::span<const std::uint8_t> bytes) {
    const auto mismatch = [&entry](const std::string& digest) {
        return base::fail(entry.name + ": the download doesn't match the registry (SHA-256 " +
                          digest + "); it wasn't installed");
    };
    // The digest is checked before the bytes are read at all, and handed to
    // the reading, so a 64 MiB package is hashed once.
    std::string digest = plugins::sha256_hex(bytes);
    if (!base::text::eq_ignore_ascii_case(digest, entry.sha256)) return mismatch(digest);
    auto source = plugins::package::read(bytes, std::move(digest));
    if (!source) return base::fail(std::move(source.error()));
    if (source->manifest.id != entry.id)
        return base::fail(entry.name + ": the package is '" + source->manifest.id + "', not '" +
                          entry.id + "'");
    if (source->manifest.runtime != entry.runtime)
        return base::fail(entry.name + ": the package is a " +
                          std::string(runtime_word(source->manifest.runtime)) +
                          " plugin, but the registry lists it as a " +
                          std::string(runtime_word(entry.runtime)) +
                          " plugin; it wasn't installed");
    return plugins::install_source(std::move(*source), bytes);
}

CommandResult run_plugin_list(Session&, const nlohmann::json&) {
    nlohmann::json listed = nlohmann::json::array();
    for (const plugins::PluginHandle& plugin : plugins::all()) listed.push_back(plugin->to_json());
    const std::optional<std::filesystem::path> folder = plugins::dir();
    return nlohmann::json{
        {"plugins", std::move(listed)},
        {"folder", folder ? nlohmann::json(folder->string()) : nlohmann::json(nullptr)}};
}

CommandResult run_plugin_install(Session&, const nlohmann::json& params) {
    const std::string path = trimmed_text(params, "path");
    if (path.empty()) return base::fail("path is required");
    auto installed = plugins::install(path);
    if (!installed) return base::fail(std::move(installed.error()));
    return (*installed)->to_json();
}

CommandResult run_plugin_uninstall(Session&, const nlohmann::json& params) {
    const std::optional<std::string_view> id = params::get_str(params, "id");
    if (!id) return base::fail("id is required");
    auto removed = plugins::uninstall(*id);
    if (!removed) return base::fail(std::move(removed.error()));
    return nlohmann::json{{"uninstalled", *id}};
}

CommandResult run_plugin_enable(Session&, const nlohmann::json& params) {
    const std::optional<std::string_view> id = params::get_str(params, "id");
    if (!id) return base::fail("id is required");
    const bool enabled = params::get_bool(params, "enabled").value_or(true);
    auto switched = plugins::enable(*id, enabled);
    if (!switched) return base::fail(std::move(switched.error()));
    return nlohmann::json{{"id", *id}, {"enabled", enabled}};
}

CommandResult run_plugin_registry(Session&, const nlohmann::json& params) {
    auto entries = load_registry(registry_address(params));
    if (!entries) return base::fail(std::move(entries.error()));
    nlohmann::json listed = nlohmann::json::array();
    for (const registry::Entry& entry : *entries) listed.push_back(registry_entry_json(entry));
    return listed;
}

CommandResult run_plugin_install_from_registry(Session&, const nlohmann::json& params) {
    const std::optional<std::string_view> id = params::get_str(params, "id");
    if (!id) return base::fail("id is required");
    auto entries = load_registry(registry_address(params));
    if (!entries) return base::fail(std::move(entries.error()));
    const auto entry = std::find_if(entries->begin(), entries->end(),
                                    [&](const registry::Entry& e) { return e.id == *id; });
    if (entry == entries->end())
        return base::fail("the registry has no plugin '" + base::text::quoted_prefix(*id) + "'");
    auto bytes = registry::fetch(entry->package, plugins::kMaxPackageBytes);
    if (!bytes) return base::fail(std::move(bytes.error()));
    auto installed = install_registry_package(*entry, *bytes);
    if (!installed) return base::fail(std::move(installed.error()));
    return (*installed)->to_json();
}

CommandResult run_plugin_prepare(Session&, const nlohmann::json& params) {
    const std::optional<std::string_view> given_id = params::get_str(params, "id");
    if (!given_id) return base::fail("id is required");
    const std::string id(*given_id);
    auto python = plugins::prepare_python_env(id, [&id](std::string_view line) {
        base::log::info(kPrepareTarget, "plugin " + id + ": " + std::string(line));
    });
    if (!python) return base::fail(std::move(python.error()));
    return nlohmann::json{{"id", id}, {"python", python->string()}};
}

// Answers a plugin's panel state after setting the values given and, asked
// to, running the panel's state command.
CommandResult run_plugin_panel(Session& s, const nlohmann::json& params) {
    const std::optional<std::string_view> given_id = params::get_str(params, "id");
    if (!given_id) return base::fail("id is required");
    const std::string id(*given_id);
    const plugins::PluginHandle plugin = plugins::find(id);
    if (!plugin) return base::fail(orvella::plugins::no_plugin(id));
    if (!plugin->enabled) return base::fail("the plugin " + plugin->name() + " is disabled");
    if (!plugin->manifest.panel) return base::fail(plugin->name() + " has no panel");
    const plugins::PanelDecl& panel = *plugin->manifest.panel;

    const bool refresh =
        params::get_bool(params, "refresh").value_or(false) && !panel.state.empty();
    plugins::PanelState& state = s.panel_state(id, panel);
    // Only a refresh can fail and put the values back.
    std::optional<plugins::PanelState> backup;
    if (refresh) backup = state;
    if (const auto values = params.find("values"); values != params.end())
        state.set_values(panel, *values);
    // Without a refresh nothing ran: the state is the one just found.
    if (!refresh) return state.to_json();
    {
        const std::uint64_t noted = s.log.count;
        auto refreshed =
            s.run_plugin_command("plugin:" + id + "/" + panel.state, nlohmann::json::object());
        if (!refreshed) {
            // Put back where it is still held; a state dropped meanwhile
            // stays dropped.
            if (const auto it = s.panel_states->by_plugin.find(id);
                it != s.panel_states->by_plugin.end())
                it->second = std::move(*backup);
            // The state command's own run told its error already.
            if (s.log.count != noted) s.log.error_logged = true;
            return base::fail(std::move(refreshed.error()));
        }
    }
    // The state command may have changed what the plugin list holds.
    const plugins::PanelState* current = s.current_panel_state(id);
    if (!current) return base::fail("the panel is unavailable");
    return current->to_json();
}

}  // namespace

std::vector<CommandSpec> plugin_commands() {
    // The registry's description names the default address, a build setting.
    static const std::string registry_params = R"~({"url"?: a registry.json address (default: )~" +
                                               std::string(registry::default_address()) + ")}";
    static const std::string from_registry_params =
        R"~({"id": plugin id, "url"?: registry.json (default: )~" +
        std::string(registry::default_address()) + ")}";
    return {
        {"plugin.list", "Plugins", "Plugins › Manage", "", "{}", checks::always, run_plugin_list,
         false, FileUse::No},
        {"plugin.install", "Install Plugin", "Plugins › Manage", "",
         R"~({"path": a .ovplugin package, or a plugin folder (for development)})~", checks::always,
         run_plugin_install, false, FileUse::Yes},
        {"plugin.uninstall", "Uninstall Plugin", "Plugins › Manage", "", R"~({"id": plugin id})~",
         checks::always, run_plugin_uninstall, false, FileUse::Yes},
        {"plugin.enable", "Enable Plugin", "Plugins › Manage", "",
         R"~({"id": plugin id, "enabled"?: bool})~", checks::always, run_plugin_enable, false,
         FileUse::Yes},
        {"plugin.registry", "Browse Plugins", "Plugins › Manage", "", registry_params,
         checks::always, run_plugin_registry, false, FileUse::Yes},
        {"plugin.installFromRegistry", "Install Plugin From Registry", "Plugins › Manage", "",
         from_registry_params, checks::always, run_plugin_install_from_registry, false,
         FileUse::Yes},
        {"plugin.panel", "Plugin Panel State", "Plugins", "",
         R"~({"id": plugin id, "values"?: {widget id: true/false or a whole number}, "refresh"?: bool (run the panel's state command)})~",
         checks::always, run_plugin_panel, false, FileUse::No},
        {"plugin.prepare", "Prepare Plugin Environment", "Plugins › Manage", "",
         R"~({"id": plugin id (a process plugin that declares "python": downloads its Python and packages)})~",
         checks::always, run_plugin_prepare, false, FileUse::Yes},
    };
}

}  // namespace orvella::engine::cmd
