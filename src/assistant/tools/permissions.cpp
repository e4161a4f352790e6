// Placeholder until its writer lands.
#include "assistant/tools/permissions.hpp"

#include <stdexcept>

namespace orvella::assistant {
std::optional<std::string> permission_reason(const engine::Session&, const ToolCall&) {
    throw std::logic_error("placeholder");
}
namespace tools {
std::span<const std::string_view> reserved_commands() {
    throw std::logic_error("placeholder");
}
std::optional<std::pair<std::string, nlohmann::json>> command_of_call(const ToolCall&) {
    throw std::logic_error("placeholder");
}
std::optional<std::string> reserved_to_user(const engine::Session&, const ToolCall&) {
    throw std::logic_error("placeholder");
}
std::string describe_call(const ToolCall&) {
    throw std::logic_error("placeholder");
}
}  // namespace tools
namespace mcp {
std::vector<std::string> script_line_reasons(const engine::Session&,
                                             std::span<const engine::script::ScriptEntry>) {
    throw std::logic_error("placeholder");
}
}  // namespace mcp
}  // namespace orvella::assistant
