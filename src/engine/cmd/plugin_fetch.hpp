#pragma once
// The plugin command bridge's parts that the engine's plugin commands and
// their tests share: the context of one plugin command call, the host a
// plugin command talks to while it runs (plugin_host.cpp) and the web fetch
// its `host.fetch` requests go through (plugin_fetch.cpp).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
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

    // The seven host operations ("host.info", "host.view", "host.fetch",
    // "host.layers", "host.notify", "host.features", "host.addLayer"), or an
    // engine command run for the plugin under its declared permissions.
    // Every refusal is an error text for the plugin; nothing is thrown.
    base::Result<nlohmann::json> call(std::string_view op, const nlohmann::json& params) override;
    void log(std::string_view line) override;

    PluginCallContext& context() { return context_; }

  private:
    PluginCallContext context_;
};

// A running plugin's reads of small documents from the web: checked
// addresses only, anonymous, bounded per call, answered from a process-wide
// cache of earlier answers when it can.
namespace plugin_fetch {

inline constexpr std::uint32_t kMaxFetchesPerCall = 64;
inline constexpr std::uint64_t kCallSeconds = 60;   // all web fetches of one call
inline constexpr std::uint64_t kFetchSeconds = 20;  // one fetch
inline constexpr std::uint64_t kMaxDocumentBytes = 2097152;
inline constexpr std::size_t kMaxAddressBytes = 8192;
inline constexpr std::size_t kMaxCacheEntries = 256;
inline constexpr std::uint64_t kMaxCacheBytes = 16777216;
inline constexpr std::uint64_t kAnswerSeconds = 600;  // an answer stays less than this
inline constexpr std::uint64_t kErrorSeconds = 30;    // an error stays less than this

// {url, text, json?} for the parameters' "url", or the error text.
base::Result<nlohmann::json> fetch(PluginCallContext& context, const nlohmann::json& params);
// The cleaned address (trimmed, fragment cut, letter case kept), or why it
// is not fetched.
base::Result<std::string> check_url(std::string_view address);
// The answer object for the fetched bytes, or the error text.
base::Result<nlohmann::json> answer(std::string_view url, std::span<const std::uint8_t> bytes);

namespace testing {
// Empties the process-wide cache.
void clear_cache();
// The entries the cache holds now, and their accounted bytes.
std::size_t cache_entries();
std::uint64_t cache_bytes();
// Makes every entry `by` older (a negative `by`: stored in the future, as
// after the clock went back), so tests reach the ages that expire entries
// without waiting.
void age_entries(std::chrono::steady_clock::duration by);
}  // namespace testing

}  // namespace plugin_fetch

}  // namespace orvella::engine
