// The MCP server's tools and their permission rules.
#include "assistant/mcp/tools.hpp"

#include <stdexcept>

namespace orvella::assistant::mcp {

nlohmann::json tool_list() {
    throw std::logic_error("Placeholder until its writer lands");
}
nlohmann::json tool_annotations(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
bool is_tool(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
nlohmann::json call_tool(const McpServer&, engine::Session&, std::string_view,
                         const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<std::string> permission_reason(const McpServer&, const engine::Session&,
                                             const ToolCall&) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::assistant::mcp
