// The Anthropic Messages request: tool results travel inside user messages,
// the blocks of neighbouring items with the same role share one message, and
// the newest model families asked at Anthropic's own address may fall back
// to another model on the server's side.
#include <algorithm>
#include <array>

#include "assistant/provider/request.hpp"
#include "base/text.hpp"

namespace orvella::assistant::provider {

namespace {

// The model families that accept the server-side fallback, as plain prefixes.
constexpr std::array<std::string_view, 3> kFallbackFamilies = {"claude-opus-5", "claude-fable-5-1",
                                                               "claude-sonnet-5-5"};

// Only Anthropic's own public address is asked for the fallback: a proxy or
// another server may not know its member or header.
bool asks_fallback(std::string_view base_url, std::string_view model) {
    // The address is compared whole, so the caller must pass it already trimmed as
    // anthropic_request does; a missing provider row means no fallback.
    const Provider* row = find("anthropic");
    if (row == nullptr || base_url != row->base_url) return false;
    // A prefix covers dated or suffixed names of a family: "claude-opus-5-x" matches, while
    // "claude-sonnet-5" does not, being shorter than "claude-sonnet-5-5".
    return std::ranges::any_of(kFallbackFamilies,
                               [&](std::string_view family) { return model.starts_with(family); });
}

nlohmann::json text_block(std::string_view text) {
    return {{"text", text}, {"type", "text"}};
}

// The interface expects "input" to be an object, so arguments of any other kind are sent as {}.
// The id is what a later tool_result refers to.
nlohmann::json tool_use_block(const ToolCall& call) {
    return {{"id", call.id},
            {"input", call.arguments.is_object() ? call.arguments : nlohmann::json::object()},
            {"name", call.name},
            {"type", "tool_use"}};
}

// The blocks of an answer of another wire kind (or with no stored form):
// its text when it says anything, then its calls.
nlohmann::json::array_t rebuilt_blocks(const ConversationItem::Assistant& answer) {
    nlohmann::json::array_t blocks;
    // The interface rejects blank text blocks, so an answer made only of calls gets none. Trimming
    // serves the test alone; the text is sent with its own white space.
    if (!base::text::trim(answer.text).empty()) blocks.push_back(text_block(answer.text));
    for (const ToolCall& call : answer.tool_calls) blocks.push_back(tool_use_block(call));
    return blocks;
}

void push_item(nlohmann::json& messages, const ConversationItem& item) {
    if (const auto* user = std::get_if<ConversationItem::User>(&item.value)) {
        push_anthropic_blocks(messages, "user", {text_block(user->text)});
    } else if (const auto* answer = std::get_if<ConversationItem::Assistant>(&item.value)) {
        // An answer from another provider has blocks this interface would not understand and is
        // rebuilt from text and calls. Anthropic's own blocks are sent back as stored, which keeps
        // what rebuilding would lose, such as thinking blocks with their signatures.
        if (answer->native_kind != WireKind::Anthropic)
            push_anthropic_blocks(messages, "assistant", rebuilt_blocks(*answer));
        else if (answer->native.is_array())
            push_anthropic_blocks(messages, "assistant",
                                  answer->native.get_ref<const nlohmann::json::array_t&>());
    } else {
        // All results of one item go into a single user message, as the interface wants the
        // results of parallel calls together.
        nlohmann::json::array_t blocks;
        for (const ToolResult& result : std::get<ConversationItem::ToolResults>(item.value).results)
            blocks.push_back(anthropic_tool_result(result));
        push_anthropic_blocks(messages, "user", std::move(blocks));
    }
}

}  // namespace

// Joins neighbours of one role. An assistant answer, its tool results and then a user text become
// two messages: the assistant's, and one user message holding the results followed by the text.
void push_anthropic_blocks(nlohmann::json& messages, std::string_view role,
                           nlohmann::json::array_t blocks) {
    // Without this an item with no blocks would leave a message with empty content behind.
    if (blocks.empty()) return;
    if (messages.is_array() && !messages.empty()) {
        nlohmann::json& last = messages.back();
        if (last.is_object()) {
            auto last_role = last.find("role");
            auto content = last.find("content");
            // Joining needs the same role and a content array; a last message whose content is a
            // plain string is left alone and a new one is started.
            if (last_role != last.end() && last_role->is_string() &&
                last_role->get_ref<const std::string&>() == role && content != last.end() &&
                content->is_array()) {
                auto& into = content->get_ref<nlohmann::json::array_t&>();
                // The blocks were taken by value, so they can be moved instead of copied.
                into.insert(into.end(), std::make_move_iterator(blocks.begin()),
                            std::make_move_iterator(blocks.end()));
                return;
            }
        }
    }
    nlohmann::json message = nlohmann::json::object();
    message["content"] = std::move(blocks);
    message["role"] = role;
    messages.push_back(std::move(message));
}

// "tool_use_id" has to repeat the id that tool_use_block sent for the call, or the interface
// cannot pair the two.
nlohmann::json anthropic_tool_result(const ToolResult& result) {
    return {{"content", result.output},
            {"is_error", result.is_error},
            {"tool_use_id", result.call_id},
            {"type", "tool_result"}};
}

// The schema's key here is "input_schema", unlike the "inputSchema" of MCP tool entries.
nlohmann::json anthropic_tool_definition(const ToolDefinition& tool) {
    return {
        {"description", tool.description}, {"input_schema", tool.parameters}, {"name", tool.name}};
}

ProviderRequest anthropic_request(const AssistantConfig& config, std::string_view system,
                                  std::span<const ConversationItem> items,
                                  std::span<const ToolDefinition> tools) {
    // One trimmed address serves both the fallback comparison and the request's URL.
    const std::string base_url = trim_base_url(config.base_url);
    const std::string_view model = base::text::trim(config.model);
    // Decided once, because the body member and the beta header below must appear together or not
    // at all.
    const bool fallback = asks_fallback(base_url, model);

    nlohmann::json messages = nlohmann::json::array();
    // Order matters: each item may be joined to the message left by the one before it.
    for (const ConversationItem& item : items) push_item(messages, item);

    nlohmann::json body = nlohmann::json::object();
    body["cache_control"] = {{"type", "ephemeral"}};
    if (fallback) body["fallbacks"] = "default";
    body["max_tokens"] = 16000;
    body["messages"] = std::move(messages);
    body["model"] = model;
    // Goes with the "text/event-stream" Accept header below; the reply arrives as events to be
    // folded, not as one JSON body.
    body["stream"] = true;
    body["system"] = system;
    // With no tools the member is left out altogether instead of being sent as an empty list.
    if (!tools.empty()) {
        nlohmann::json definitions = nlohmann::json::array();
        for (const ToolDefinition& tool : tools)
            definitions.push_back(anthropic_tool_definition(tool));
        body["tools"] = std::move(definitions);
    }

    ProviderRequest request;
    request.url = base_url + "/v1/messages";
    request.headers = {header("Content-Type", "application/json"),
                       header("Accept", "text/event-stream"),
                       header("x-api-key", base::text::trim(config.api_key)),
                       header("anthropic-version", "2023-06-01"),
                       header("anthropic-dangerous-direct-browser-access", "true")};
    if (fallback)
        request.headers.push_back(header("anthropic-beta", "server-side-fallback-2026-07-01"));
    request.body = compact(body);
    request.method = "POST";
    return request;
}

}  // namespace orvella::assistant::provider
