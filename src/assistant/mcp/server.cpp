// The MCP server's protocol layer.
#include "assistant/mcp/server.hpp"

#include <stdexcept>

namespace orvella::assistant::mcp {

std::optional<std::string> handle_line(const McpServer&, engine::Session&, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<nlohmann::json> handle_message(const McpServer&, engine::Session&,
                                             const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Outcome<nlohmann::json, McpError> handle_mcp_request(const McpServer&, engine::Session&,
                                                           std::string_view,
                                                           const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}
nlohmann::json error_reply(const nlohmann::json&, int, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
bool is_response(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string instructions(bool) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::assistant::mcp
