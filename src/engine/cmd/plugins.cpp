// The plugin commands of the engine. Only the panel's state is built here;
// listing, installing and the registry come with the plugin manager.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/session/panels.hpp"
#include "plugins/list.hpp"
#include "plugins/panel.hpp"

namespace orvella::engine::cmd {

namespace {

// Answers a plugin's panel state after setting the values given and, asked
// to, running the panel's state command.
CommandResult run_plugin_panel(Session& s, const nlohmann::json& params) {
    const std::optional<std::string_view> given_id = params::get_str(params, "id");
    if (!given_id) return base::fail("id is required");
    const std::string id(*given_id);
    const orvella::plugins::PluginHandle plugin = orvella::plugins::find(id);
    if (!plugin) return base::fail("no plugin '" + base::text::quoted_prefix(id) + "'");
    if (!plugin->enabled) return base::fail("the plugin " + plugin->name() + " is disabled");
    if (!plugin->manifest.panel) return base::fail(plugin->name() + " has no panel");
    const orvella::plugins::PanelDecl& panel = *plugin->manifest.panel;

    const bool refresh =
        params::get_bool(params, "refresh").value_or(false) && !panel.state.empty();
    orvella::plugins::PanelState& state = s.panel_state(id, panel);
    // Only a refresh can fail and put the values back.
    std::optional<orvella::plugins::PanelState> backup;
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
    const orvella::plugins::PanelState* current = s.current_panel_state(id);
    if (!current) return base::fail("the panel is unavailable");
    return current->to_json();
}

}  // namespace

std::vector<CommandSpec> plugin_commands() {
    return {
        {"plugin.panel", "Plugin Panel State", "Plugins", "",
         R"~({"id": plugin id, "values"?: {widget id: true/false or a whole number}, "refresh"?: bool (run the panel's state command)})~",
         checks::always, run_plugin_panel, false, FileUse::No},
    };
}

}  // namespace orvella::engine::cmd
