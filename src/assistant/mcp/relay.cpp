// The relay's ports, runtime folder and token files.
#include "assistant/mcp/relay.hpp"

#include <stdexcept>

namespace orvella::assistant::relay {

base::Result<std::uint16_t> port() {
    throw std::logic_error("Placeholder until its writer lands");
}
std::uint16_t http_port() {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<std::uint16_t> parse_port(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::filesystem::path runtime_dir() {
    throw std::logic_error("Placeholder until its writer lands");
}
bool runtime_dir_is_fallback() {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string user_tag() {
    throw std::logic_error("Placeholder until its writer lands");
}
std::filesystem::path token_path(std::uint16_t) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<std::string> read_token_file(const std::filesystem::path&) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<void> check_private(const std::filesystem::path&) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<std::string> new_token() {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<std::filesystem::path> http_token_path() {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<std::string> http_token() {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<std::uint32_t> peer_uid_in(std::string_view, std::uint16_t, std::uint16_t) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<void> check_peer_owner(int) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<std::string> http_token_at(const std::filesystem::path&) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::assistant::relay
