/*
 * Supplies the default progress logging and cancellation answer of `PluginHost`, and wraps a host
 * result as JSON for the plugin.
 */
#include "plugins/runtime/host.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "base/log.hpp"

namespace orvella::plugins {

void PluginHost::progress(std::string_view text) {
    base::log::debug(kRuntimeLogTarget, text);
}

bool PluginHost::cancelled() {
    return false;
}

nlohmann::json host_answer(base::Result<nlohmann::json> answer) {
    // Starts as an object; just one of the two keys is set.
    nlohmann::json out = nlohmann::json::object();
    if (answer) {
        out["ok"] = std::move(*answer);
    } else {
        out["error"] = std::move(answer.error());
    }
    return out;
}

}  // namespace orvella::plugins
