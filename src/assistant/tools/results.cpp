// Placeholder until its writer lands.
#include "assistant/tools/results.hpp"

#include <stdexcept>

namespace orvella::assistant::tools {
std::size_t byte_limit(std::uint64_t) {
    throw std::logic_error("placeholder");
}
MapSnapshot take_snapshot(const engine::Session&) {
    throw std::logic_error("placeholder");
}
std::uint64_t log_mark(const engine::Session&) {
    throw std::logic_error("placeholder");
}
std::vector<std::string> notices_since(const engine::Session&, std::uint64_t) {
    throw std::logic_error("placeholder");
}
std::string truncate_output(const nlohmann::json&, std::uint64_t) {
    throw std::logic_error("placeholder");
}
std::string cut_json_string(std::string_view, std::size_t) {
    throw std::logic_error("placeholder");
}
nlohmann::json attach_notices(nlohmann::json, const engine::Session&, std::uint64_t) {
    throw std::logic_error("placeholder");
}
nlohmann::json with_layers_added(nlohmann::json, const engine::Session&, const MapSnapshot&) {
    throw std::logic_error("placeholder");
}
std::string error_with_log(std::string_view, const engine::Session&, std::uint64_t) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::tools
