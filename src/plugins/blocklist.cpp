// Placeholder until its writer lands.
#include "plugins/blocklist.hpp"

#include <stdexcept>

namespace orvella::plugins {

[[noreturn]] static void blocklist_placeholder() {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<std::vector<Blocked>> Blocklist::parse(std::string_view) {
    blocklist_placeholder();
}
const Blocked* Blocklist::find(const std::vector<Blocked>&, std::string_view, std::string_view) {
    blocklist_placeholder();
}
bool Blocklist::contains(const std::vector<Blocked>&, const Blocked&) {
    blocklist_placeholder();
}
std::optional<Blocked> find_blocked(std::string_view, std::string_view) {
    blocklist_placeholder();
}
std::vector<std::string> set_default_blocklist(std::vector<Blocked>) {
    blocklist_placeholder();
}
std::vector<std::string> apply_blocklist(std::string_view, std::vector<Blocked>) {
    blocklist_placeholder();
}
std::vector<std::string> unload_blocked() {
    blocklist_placeholder();
}
namespace testing {
void clear_blocklists() {
    blocklist_placeholder();
}
}  // namespace testing

}  // namespace orvella::plugins
