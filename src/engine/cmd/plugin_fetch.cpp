// The web fetch of running plugins (`host.fetch`).
#include "engine/cmd/plugin_fetch.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace orvella::engine::plugin_fetch {

namespace {
[[noreturn]] void placeholder_plugin_fetch() {
    throw std::logic_error("Placeholder until its writer lands");
}
}  // namespace

base::Result<nlohmann::json> fetch(PluginCallContext&, const nlohmann::json&) {
    placeholder_plugin_fetch();
}
base::Result<std::string> check_url(std::string_view) {
    placeholder_plugin_fetch();
}
base::Result<nlohmann::json> answer(std::string_view, std::span<const std::uint8_t>) {
    placeholder_plugin_fetch();
}
namespace testing {
void clear_cache() {
    placeholder_plugin_fetch();
}
std::size_t cache_entries() {
    placeholder_plugin_fetch();
}
}  // namespace testing

}  // namespace orvella::engine::plugin_fetch
