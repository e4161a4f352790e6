// Placeholder until its writer lands.
#include <stdexcept>

#include "assistant/provider/request.hpp"
namespace orvella::assistant::provider {
ProviderRequest gemini_request(const AssistantConfig&, std::string_view,
                               std::span<const ConversationItem>, std::span<const ToolDefinition>) {
    throw std::logic_error("placeholder");
}
nlohmann::json gemini_function_response(const ToolResult&) {
    throw std::logic_error("placeholder");
}
nlohmann::json gemini_function_declaration(const ToolDefinition&) {
    throw std::logic_error("placeholder");
}
nlohmann::json gemini_schema(const nlohmann::json&) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::provider
