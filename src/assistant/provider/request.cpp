/*
 * Maps the configured provider to a wire kind, picks that kind's body builder from a table and
 * lets it make the whole HTTP request. The Chat Completions builder is here too: it puts the
 * system text first, walks the conversation in order, appending messages for each item, and adds
 * the tools last. The small helpers for URLs, headers and compact JSON also serve the Responses
 * builder. No state is kept between calls, so a request depends only on its arguments.
 */
#include "assistant/provider/request.hpp"

#include "base/text.hpp"

namespace orvella::assistant {

namespace {

using Builder = ProviderRequest (*)(const AssistantConfig&, std::string_view,
                                    std::span<const ConversationItem>,
                                    std::span<const ToolDefinition>);

// One body builder per wire kind.
struct BuilderRow {
    WireKind wire;
    Builder build;
};

// A wire kind missing from this table gets the Chat form from `builder_for` with no error, so a
// new kind needs its row here.
constexpr BuilderRow kBuilders[] = {
    {WireKind::Chat, &provider::chat_request},
    {WireKind::Responses, &provider::responses_request},
    {WireKind::Anthropic, &provider::anthropic_request},
    {WireKind::Gemini, &provider::gemini_request},
};

Builder builder_for(WireKind wire) {
    for (const BuilderRow& row : kBuilders)
        if (row.wire == wire) return row.build;
    return &provider::chat_request;
}

nlohmann::json user_message(const ConversationItem::User& user) {
    return {{"content", user.text}, {"role", "user"}};
}

// An answer of another wire kind (or with no stored form) goes back as its
// text and calls only.
nlohmann::json rebuilt_assistant_message(const ConversationItem::Assistant& answer) {
    nlohmann::json message = {{"role", "assistant"}};
    // A default-made json value is null, so an answer that holds only tool calls sends "content":
    // null, not an empty string.
    message["content"] = answer.text.empty() ? nlohmann::json() : nlohmann::json(answer.text);
    // Without calls the key is left out altogether instead of sent as an empty array.
    if (!answer.tool_calls.empty()) {
        nlohmann::json calls = nlohmann::json::array();
        for (const ToolCall& call : answer.tool_calls)
            calls.push_back(provider::chat_tool_call(call));
        message["tool_calls"] = std::move(calls);
    }
    return message;
}

void append_messages(nlohmann::json& messages, const ConversationItem& item) {
    if (const auto* user = std::get_if<ConversationItem::User>(&item.value)) {
        messages.push_back(user_message(*user));
    } else if (const auto* answer = std::get_if<ConversationItem::Assistant>(&item.value)) {
        // A stored Chat message is replayed as it is, which keeps members the rebuilt form has no
        // place for, such as "reasoning_content".
        if (answer->native_kind == WireKind::Chat)
            messages.push_back(answer->native);
        else
            messages.push_back(rebuilt_assistant_message(*answer));
    } else {
        // Each result becomes a message of its own, tied to its call by the id; an item without
        // results adds nothing. `std::get` throws if the variant ever gains a fourth alternative
        // that is not handled above.
        for (const ToolResult& result : std::get<ConversationItem::ToolResults>(item.value).results)
            messages.push_back(
                {{"content", result.output}, {"role", "tool"}, {"tool_call_id", result.call_id}});
    }
}

}  // namespace

namespace provider {

std::string compact(const nlohmann::json& value) {
    // Indent -1 gives one line without spaces. The `replace` handler matters: the default one
    // throws on invalid UTF-8, which tool output or user text could bring in.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string trim_base_url(std::string_view base_url) {
    // White space goes first, since a trailing blank would hide the slashes from the loop:
    // "host/v1// " becomes "host/v1", ready for a path that starts with "/".
    std::string_view url = base::text::trim(base_url);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

Header header(std::string_view name, std::string_view value) {
    return {std::string(name), std::string(value)};
}

std::vector<Header> bearer_headers(std::string_view key) {
    return {header("Authorization", "Bearer " + std::string(base::text::trim(key)))};
}

nlohmann::json chat_tool_call(const ToolCall& call) {
    // The arguments are JSON text held in a string, not a nested object, so they are serialized
    // here and escaped again with the body.
    return {{"function", {{"arguments", compact(call.arguments)}, {"name", call.name}}},
            {"id", call.id},
            {"type", "function"}};
}

nlohmann::json chat_tool_definition(const ToolDefinition& tool) {
    return {
        {"function",
         {{"description", tool.description}, {"name", tool.name}, {"parameters", tool.parameters}}},
        {"type", "function"}};
}

ProviderRequest chat_request(const AssistantConfig& config, std::string_view system,
                             std::span<const ConversationItem> items,
                             std::span<const ToolDefinition> tools) {
    ProviderRequest request;
    request.url = trim_base_url(config.base_url) + "/chat/completions";
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
    const std::string_view key = base::text::trim(config.api_key);
    // An empty or blank key sends no Authorization header at all, unlike `bearer_headers`, which
    // gives one in any case.
    if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + std::string(key));

    nlohmann::json messages = nlohmann::json::array();
    messages.push_back({{"content", system}, {"role", "system"}});
    for (const ConversationItem& item : items) append_messages(messages, item);

    nlohmann::json body = {{"messages", std::move(messages)},
                           {"model", base::text::trim(config.model)},
                           {"stream", true}};
    if (!tools.empty()) {
        // Sent only along with tools and only for a setting of exactly 0; otherwise the field is
        // absent.
        if (config.reasoning_support == 0) body["reasoning_effort"] = "none";
        nlohmann::json definitions = nlohmann::json::array();
        for (const ToolDefinition& tool : tools) definitions.push_back(chat_tool_definition(tool));
        body["tools"] = std::move(definitions);
    }
    request.body = compact(body);
    request.method = "POST";
    return request;
}

}  // namespace provider

ProviderRequest build_provider_request(const AssistantConfig& config, std::string_view system,
                                       std::span<const ConversationItem> items,
                                       std::span<const ToolDefinition> tools) {
    const Provider* row = provider::find(config.provider);
    return builder_for(row ? row->wire : WireKind::Chat)(config, system, items, tools);
}

}  // namespace orvella::assistant
