#pragma once
// The one interface between a running plugin and whoever called it. Both
// runtimes hand every host request of the plugin, its log lines and its
// progress texts to the `PluginHost` their caller gave them for that call, on
// the calling thread, one at a time, in the order the plugin asks; the answer
// goes back to the plugin as {"ok": value} or {"error": text}.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/result.hpp"

namespace orvella::plugins {

// The log target of the runtimes' own records.
inline constexpr std::string_view kRuntimeLogTarget = "orvella_plugins::runtime";

class PluginHost {
  public:
    virtual ~PluginHost() = default;
    // Answers one host operation. `params` is JSON null when the plugin gave
    // none; operation names are compared exactly.
    virtual base::Result<nlohmann::json> call(std::string_view op,
                                              const nlohmann::json& params) = 0;
    // Takes one log line of the plugin.
    virtual void log(std::string_view line) = 0;
    // Takes one progress text; by default a debug record under
    // `kRuntimeLogTarget`.
    virtual void progress(std::string_view text);
    // Whether the caller wants the call stopped; by default never.
    virtual bool cancelled();
};

// {"ok": value} or {"error": text}: what a plugin receives for one host
// request.
nlohmann::json host_answer(base::Result<nlohmann::json> answer);

}  // namespace orvella::plugins
