// The plugin command bridge: a "plugin:<plugin>/<command>" id run in the
// frame of every command, with the plugin's panel state sent along and taken
// back from its answer.
#include <nlohmann/json.hpp>
#include <vector>

#include "base/log.hpp"
#include "engine/cmd/plugin_fetch.hpp"
#include "engine/session.hpp"
#include "engine/session/panels.hpp"
#include "plugins/panel.hpp"

namespace orvella::engine {

namespace {

PanelStates& states_of(Session& s) {
    if (!s.panel_states) s.panel_states = std::make_unique<PanelStates>();
    return *s.panel_states;
}

// Why a plugin id names no command to run.
std::string unresolved(std::string_view id) {
    if (const auto parts = orvella::plugins::split_id(id)) {
        const orvella::plugins::PluginHandle plugin = orvella::plugins::find(parts->first);
        if (plugin && !plugin->enabled) return "the plugin " + plugin->name() + " is disabled";
    }
    return unknown_command(id);
}

}  // namespace

void PluginCommandHost::log(std::string_view line) {
    base::log::info(kPluginCommandLogTarget, context_.plugin_id + ": " + std::string(line));
}

orvella::plugins::PanelState& Session::panel_state(std::string_view plugin_id,
                                                   const orvella::plugins::PanelDecl& decl) {
    auto& states = states_of(*this).by_plugin;
    auto it = states.find(plugin_id);
    if (it == states.end()) {
        it = states.emplace(std::string(plugin_id), orvella::plugins::PanelState::make(decl)).first;
    } else if (!it->second.same_decl(decl)) {
        it->second = orvella::plugins::PanelState::make(decl);
    }
    return it->second;
}

orvella::plugins::PanelState* Session::current_panel_state(std::string_view plugin_id) {
    const orvella::plugins::PluginHandle plugin = orvella::plugins::find(plugin_id);
    if (plugin && plugin->enabled && plugin->manifest.panel) {
        return &panel_state(plugin_id, *plugin->manifest.panel);
    }
    if (panel_states) {
        if (const auto it = panel_states->by_plugin.find(plugin_id);
            it != panel_states->by_plugin.end()) {
            panel_states->by_plugin.erase(it);
        }
    }
    return nullptr;
}

CommandResult Session::run_plugin_command(std::string_view id, const nlohmann::json& params) {
    const std::optional<orvella::plugins::ResolvedCommand> resolved =
        orvella::plugins::resolve_command(id);
    if (!resolved) return base::fail(unresolved(id));
    // Messages and undo steps copy the label, so it outlives the plugin; the
    // record stays alive through `resolved` while the call runs.
    const std::string_view label = resolved->decl.label;
    const orvella::plugins::Plugin& plugin = *resolved->plugin;
    const bool mutating = plugin.manifest.has_permission(orvella::plugins::Permission::Edit);

    // The panel's values go with the request, after this call's own settings.
    const orvella::plugins::PanelDecl* panel =
        plugin.manifest.panel ? &*plugin.manifest.panel : nullptr;
    std::optional<orvella::plugins::PanelState> backup;
    std::optional<nlohmann::json> panel_value;
    nlohmann::json stripped;
    const nlohmann::json* sent = &params;
    bool state_command = false;
    if (panel) {
        orvella::plugins::PanelState& state = panel_state(plugin.id(), *panel);
        backup = state;
        std::vector<std::string> changed;
        if (params.is_object()) {
            if (const auto given = params.find("panel"); given != params.end()) {
                changed = state.set_values(*panel, *given);
                stripped = params;
                stripped.erase("panel");
                sent = &stripped;
            }
        }
        panel_value = state.request_json(changed);
        state_command = !panel->state.empty() && panel->state == resolved->decl.id;
    }

    CommandResult result = run_in_frame(mutating, label, [&]() -> CommandResult {
        PluginCommandHost host(
            {.plugin_id = plugin.id(), .session = *this, .plugin = resolved->plugin});
        CommandResult answer = orvella::plugins::Plugin::call(
            *resolved, host, *sent, panel_value ? &*panel_value : nullptr);
        // A state command that only read the project is no undo step. Only a
        // changing run has a step to skip; the flag must not reach an outer
        // run.
        if (answer && mutating && state_command && !host.context().project_changed) {
            running.no_undo_step = true;
        }
        return answer;
    });

    // The answer's panel member is taken in; a failed call puts back the
    // values its parameters set. A state dropped meanwhile stays dropped.
    if (panel && panel_states) {
        const auto it = panel_states->by_plugin.find(plugin.id());
        if (it != panel_states->by_plugin.end()) {
            if (!result) {
                it->second = std::move(*backup);
            } else if (result->is_object()) {
                if (const auto reply = result->find("panel"); reply != result->end()) {
                    it->second.apply_reply(*panel, *reply);
                }
            }
        }
    }
    return result;
}

}  // namespace orvella::engine
