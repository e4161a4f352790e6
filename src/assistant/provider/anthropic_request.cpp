// Placeholder until its writer lands.
#include <stdexcept>

#include "assistant/provider/request.hpp"
namespace orvella::assistant::provider {
ProviderRequest anthropic_request(const AssistantConfig&, std::string_view,
                                  std::span<const ConversationItem>,
                                  std::span<const ToolDefinition>) {
    throw std::logic_error("placeholder");
}
void push_anthropic_blocks(nlohmann::json&, std::string_view, nlohmann::json::array_t) {
    throw std::logic_error("placeholder");
}
nlohmann::json anthropic_tool_result(const ToolResult&) {
    throw std::logic_error("placeholder");
}
nlohmann::json anthropic_tool_definition(const ToolDefinition&) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::provider
