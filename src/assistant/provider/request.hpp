#pragma once
// The HTTP request of one model turn for the configured provider: the
// settings, the system text, the conversation so far and the tools offered.
// Every body asks for a streamed answer and is compact JSON with its object
// keys in byte order.
#include <span>
#include <string>
#include <string_view>

#include "assistant/provider/items.hpp"
#include "assistant/provider/settings.hpp"
#include "assistant/provider/types.hpp"

namespace orvella::assistant {

// One tool offered to the model; `parameters` is the JSON schema of its
// arguments.
struct ToolDefinition {
    std::string name;
    std::string description;
    nlohmann::json parameters;
};

// Never fails: a provider id without a row gets the Chat Completions form.
ProviderRequest build_provider_request(const AssistantConfig& config, std::string_view system,
                                       std::span<const ConversationItem> items,
                                       std::span<const ToolDefinition> tools);

namespace provider {
// {"function": {"arguments": compact text of the arguments, "name"}, "id", "type": "function"}.
nlohmann::json chat_tool_call(const ToolCall& call);
// {"function": {"description", "name", "parameters"}, "type": "function"}.
nlohmann::json chat_tool_definition(const ToolDefinition& tool);
// Trimmed of white space, then of every trailing "/".
std::string trim_base_url(std::string_view base_url);
// The compact JSON text of a value (keys in byte order; invalid UTF-8 in
// texts written as U+FFFD).
std::string compact(const nlohmann::json& value);
// The Chat Completions request (also the form of an unknown provider id).
ProviderRequest chat_request(const AssistantConfig& config, std::string_view system,
                             std::span<const ConversationItem> items,
                             std::span<const ToolDefinition> tools);
}  // namespace provider

}  // namespace orvella::assistant
