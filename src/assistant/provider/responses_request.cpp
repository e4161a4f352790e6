// The Responses request of the ChatGPT plan. Nothing is stored on the
// provider's side ("store": false), so every turn re-sends the whole
// conversation, and a Responses answer goes back exactly as its output items
// came, reasoning items with their encrypted content included.
#include <string>

#include "assistant/provider/request.hpp"
#include "base/text.hpp"

namespace orvella::assistant::provider {

namespace {

// The reply reader strips "orvella." from the names of returned calls, so this name and that
// prefix must change together; otherwise calls would keep a prefix that no tool name has.
constexpr std::string_view kNamespaceName = "orvella";
constexpr std::string_view kNamespaceDescription =
    "Orvella: read and change the map, run commands and geoprocessing tools.";

nlohmann::json message_item(std::string_view role, std::string_view part_type,
                            std::string_view text) {
    // `array` makes the one-part list explicit; with bare braces, nlohmann's initializer rules
    // would decide between an array and an object.
    return {{"content", nlohmann::json::array({{{"text", text}, {"type", part_type}}})},
            {"role", role},
            {"type", "message"}};
}

bool has_visible_text(std::string_view text) {
    return !base::text::trim(text).empty();
}

// An answer of another wire kind (or with no stored form): its text as one
// message, then each call with its arguments as compact JSON text.
void append_rebuilt_answer(nlohmann::json& input, const ConversationItem::Assistant& answer) {
    // Text of white space alone adds no message, but text that is sent goes out untrimmed.
    if (has_visible_text(answer.text))
        input.push_back(message_item("assistant", "output_text", answer.text));
    // The calls follow the text and keep their ids, so the "function_call_output" items that come
    // later in the input still find their call.
    for (const ToolCall& call : answer.tool_calls)
        input.push_back({{"arguments", compact(call.arguments)},
                         {"call_id", call.id},
                         {"name", call.name},
                         {"type", "function_call"}});
}

void append_input(nlohmann::json& input, const ConversationItem& item) {
    if (const auto* user = std::get_if<ConversationItem::User>(&item.value)) {
        input.push_back(message_item("user", "input_text", user->text));
    } else if (const auto* answer = std::get_if<ConversationItem::Assistant>(&item.value)) {
        if (answer->native_kind != WireKind::Responses) {
            append_rebuilt_answer(input, *answer);
        } else if (answer->native.is_array()) {
            // The input is one flat list, so the stored items are added singly; pushing the whole
            // array would nest it as a single element.
            for (const nlohmann::json& stored : answer->native) input.push_back(stored);
        }
    } else {
        // The output is matched to its call by "call_id" alone; the tool's name is not repeated.
        for (const ToolResult& result : std::get<ConversationItem::ToolResults>(item.value).results)
            input.push_back({{"call_id", result.call_id},
                             {"output", result.output},
                             {"type", "function_call_output"}});
    }
}

// Wraps all tools in one entry, so the request's "tools" array has a single element however many
// functions are offered.
nlohmann::json namespace_tool(std::span<const ToolDefinition> tools) {
    nlohmann::json functions = nlohmann::json::array();
    for (const ToolDefinition& tool : tools) functions.push_back(responses_tool_definition(tool));
    return {{"description", kNamespaceDescription},
            {"name", kNamespaceName},
            {"tools", std::move(functions)},
            {"type", "namespace"}};
}

}  // namespace

nlohmann::json responses_tool_definition(const ToolDefinition& tool) {
    return {{"description", tool.description},
            {"name", tool.name},
            {"parameters", tool.parameters},
            {"strict", false},
            {"type", "function"}};
}

ProviderRequest responses_request(const AssistantConfig& config, std::string_view system,
                                  std::span<const ConversationItem> items,
                                  std::span<const ToolDefinition> tools) {
    // The system text is not part of this list: it travels as "instructions", where the Chat form
    // makes it the first message.
    nlohmann::json input = nlohmann::json::array();
    for (const ConversationItem& item : items) append_input(input, item);

    nlohmann::json body = {{"input", std::move(input)},
                           {"instructions", system},
                           {"model", base::text::trim(config.model)},
                           {"store", false},
                           {"stream", true}};
    // Any setting but 0 asks for reasoning. The encrypted content must be requested with it,
    // because nothing is stored on the provider's side and the next turn can replay only what this
    // reply brought back.
    if (config.reasoning_support != 0) {
        body["reasoning"] = {{"effort", "medium"}};
        body["include"] = nlohmann::json::array({"reasoning.encrypted_content"});
    }
    // The choice and parallel settings only make sense with tools, so all three keys are left out
    // together. Parallel calls mean that one answer may hold several calls, which is why the
    // reader collects a list.
    if (!tools.empty()) {
        body["tools"] = nlohmann::json::array({namespace_tool(tools)});
        body["tool_choice"] = "auto";
        body["parallel_tool_calls"] = true;
    }

    ProviderRequest request;
    request.url = trim_base_url(config.base_url) + "/responses";
    request.headers = {header("Content-Type", "application/json"),
                       header("Accept", "text/event-stream")};
    // `bearer_headers` returns one pair even for an empty key, so this request always carries an
    // Authorization header. The pairs are moved out of the temporary vector, which lives until the
    // loop ends.
    for (Header& h : bearer_headers(config.api_key)) request.headers.push_back(std::move(h));
    request.body = compact(body);
    request.method = "POST";
    return request;
}

}  // namespace orvella::assistant::provider
