#pragma once
// The HTTP request of one model turn for the configured provider: the
// settings, the system text, the conversation so far and the tools offered.
// Every body asks for a streamed answer and is compact JSON with its object
// keys in byte order.
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// Each wire kind has its own body and reply reader.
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

// One header pair.
Header header(std::string_view name, std::string_view value);

// The Anthropic Messages request.
ProviderRequest anthropic_request(const AssistantConfig& config, std::string_view system,
                                  std::span<const ConversationItem> items,
                                  std::span<const ToolDefinition> tools);
// Appends `blocks` under `role`: to the last message when it has that role
// and an array "content", else as a new message; nothing for no blocks.
void push_anthropic_blocks(nlohmann::json& messages, std::string_view role,
                           nlohmann::json::array_t blocks);
// {"content": output, "is_error", "tool_use_id": call id, "type": "tool_result"}.
nlohmann::json anthropic_tool_result(const ToolResult& result);
// {"description", "input_schema": the parameters unchanged, "name"}.
nlohmann::json anthropic_tool_definition(const ToolDefinition& tool);

// The Gemini streamGenerateContent request.
ProviderRequest gemini_request(const AssistantConfig& config, std::string_view system,
                               std::span<const ConversationItem> items,
                               std::span<const ToolDefinition> tools);
// {"functionResponse": {"id" (left out for our own made-up ids), "name",
// "response": {"error" or "result": output}}}.
nlohmann::json gemini_function_response(const ToolResult& result);
// {"description", "name", "parameters": the Gemini form of the schema}.
nlohmann::json gemini_function_declaration(const ToolDefinition& tool);
// A Gemini model name without every leading "models/".
std::string_view gemini_model_id(std::string_view name);
// The Gemini form of a parameter schema: no "$schema" or
// "additionalProperties", and every object schema without properties turned
// into a string schema asking for JSON text. The input is not changed.
nlohmann::json gemini_schema(const nlohmann::json& schema);

// The Responses request of the ChatGPT plan: the whole conversation as typed
// input items, the tools inside one "orvella" namespace tool.
ProviderRequest responses_request(const AssistantConfig& config, std::string_view system,
                                  std::span<const ConversationItem> items,
                                  std::span<const ToolDefinition> tools);
// {"description", "name", "parameters" unchanged, "strict": false, "type": "function"}.
nlohmann::json responses_tool_definition(const ToolDefinition& tool);
// Exactly one pair: "Authorization", "Bearer " and the trimmed key (also
// for an empty key).
std::vector<Header> bearer_headers(std::string_view key);
}  // namespace provider

}  // namespace orvella::assistant
