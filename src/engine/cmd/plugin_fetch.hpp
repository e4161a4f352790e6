#pragma once
// The plugin command bridge's parts that the engine's plugin commands and
// their tests share: the store of command labels and the host a plugin
// command talks to while it runs.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "plugins/list.hpp"
#include "plugins/runtime/host.hpp"

namespace orvella::engine {

class Session;

// The log target of the lines plugin commands log.
inline constexpr std::string_view kPluginCommandLogTarget = "orvella_engine::cmd::plugins";

// What one plugin command call shares with the host operations it asks for.
struct PluginCallContext {
    std::string plugin_id;
    // When the call's first fetch went to the web; none before it.
    std::optional<std::chrono::steady_clock::time_point> fetch_start = std::nullopt;
    // The call's host.fetch requests so far.
    std::uint32_t fetch_count = 0;
    Session& session;
    orvella::plugins::PluginHandle plugin;
    // Set by a host operation that changed the project.
    bool project_changed = false;
};

// The host of one plugin command call. Its log lines go to the program's
// log; progress and cancelling keep the runtime's defaults.
class PluginCommandHost final : public orvella::plugins::PluginHost {
  public:
    explicit PluginCommandHost(PluginCallContext context) : context_(std::move(context)) {}

    // Every operation: "'{op}' is not available in this build" for now.
    base::Result<nlohmann::json> call(std::string_view op, const nlohmann::json& params) override;
    void log(std::string_view line) override;

    PluginCallContext& context() { return context_; }

  private:
    PluginCallContext context_;
};

}  // namespace orvella::engine
