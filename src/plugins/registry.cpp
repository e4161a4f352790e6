// Placeholder until its writer lands.
#include "plugins/registry.hpp"

#include <stdexcept>

namespace orvella::plugins::registry {

[[noreturn]] static void registry_placeholder() {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string_view default_address() {
    registry_placeholder();
}
bool check_url(std::string_view) {
    registry_placeholder();
}
std::string resolve_url(std::string_view, std::string_view) {
    registry_placeholder();
}
base::Result<std::vector<std::uint8_t>> fetch(std::string_view, std::uint64_t) {
    registry_placeholder();
}
base::Result<std::vector<Entry>> parse(std::string_view, std::string_view) {
    registry_placeholder();
}
base::Result<std::vector<std::string>> fetch_blocklist(std::string_view, std::string_view) {
    registry_placeholder();
}

}  // namespace orvella::plugins::registry
