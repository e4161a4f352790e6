// Placeholder until its writer lands.
#include <stdexcept>

#include "assistant/provider/request.hpp"
namespace orvella::assistant::provider {
ProviderRequest responses_request(const AssistantConfig&, std::string_view,
                                  std::span<const ConversationItem>,
                                  std::span<const ToolDefinition>) {
    throw std::logic_error("placeholder");
}
nlohmann::json responses_tool_definition(const ToolDefinition&) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::provider
