// The Gemini streamGenerateContent request: the model named in the address,
// one content entry per item, tool results naming the tool they answer, and
// the tools' schemas rewritten into the subset Gemini accepts.
#include "assistant/provider/reply.hpp"
#include "assistant/provider/request.hpp"
#include "base/text.hpp"

namespace orvella::assistant::provider {

namespace {

nlohmann::json text_part(std::string_view text) {
    return {{"text", text}};
}

nlohmann::json function_call_part(const ToolCall& call) {
    nlohmann::json function = nlohmann::json::object();
    // "args" is always sent as an object: arguments that are a text, a list or null become {}.
    function["args"] = call.arguments.is_object() ? call.arguments : nlohmann::json::object();
    function["name"] = call.name;
    return {{"functionCall", std::move(function)}};
}

nlohmann::json content_entry(nlohmann::json::array_t parts, std::string_view role) {
    nlohmann::json entry = nlohmann::json::object();
    entry["parts"] = std::move(parts);
    entry["role"] = role;
    return entry;
}

// Adds at most one entry per item, so the contents keep the order of the conversation.
void append_content(nlohmann::json& contents, const ConversationItem& item) {
    if (const auto* user = std::get_if<ConversationItem::User>(&item.value)) {
        contents.push_back(content_entry({text_part(user->text)}, "user"));
    } else if (const auto* answer = std::get_if<ConversationItem::Assistant>(&item.value)) {
        // An answer that came from Gemini goes back exactly as it was stored; the rebuild below
        // serves answers from other wire formats and carries only their text and tool calls.
        if (answer->native_kind == WireKind::Gemini) {
            contents.push_back(answer->native);
            return;
        }
        nlohmann::json::array_t parts;
        // Trimming only decides whether the text is blank; a text that is kept is sent with its
        // own spacing.
        if (!base::text::trim(answer->text).empty()) parts.push_back(text_part(answer->text));
        for (const ToolCall& call : answer->tool_calls) parts.push_back(function_call_part(call));
        // An answer with neither text nor calls adds nothing, which avoids an entry with an empty
        // parts list.
        if (!parts.empty()) contents.push_back(content_entry(std::move(parts), "model"));
    } else {
        nlohmann::json::array_t parts;
        // std::get throws if the item holds another alternative, so a new item kind needs its own
        // branch before this one. All results of the item share one entry, sent under the "user"
        // role.
        for (const ToolResult& result : std::get<ConversationItem::ToolResults>(item.value).results)
            parts.push_back(gemini_function_response(result));
        contents.push_back(content_entry(std::move(parts), "user"));
    }
}

// A schema that takes any JSON object, sent as a text holding it.
nlohmann::json json_text_schema(const nlohmann::json& schema) {
    // {"type": "object", "description": "Filter"} becomes a string schema described as "Filter (as
    // JSON text)"; without a description it reads "A JSON object (as JSON text)". Other members
    // are dropped.
    auto description = schema.find("description");
    std::string text = description != schema.end() && description->is_string()
                           ? description->get<std::string>()
                           : std::string("A JSON object");
    text += " (as JSON text)";
    return {{"description", std::move(text)}, {"type", "string"}};
}

// True when "type" is the text "object" and no properties are named: "properties" is missing,
// empty or not an object. A list of types such as ["object", "null"] does not count. The schema
// must be an object.
bool is_free_form_object(const nlohmann::json& schema) {
    auto type = schema.find("type");
    if (type == schema.end() || !type->is_string() ||
        type->get_ref<const std::string&>() != "object")
        return false;
    auto properties = schema.find("properties");
    return properties == schema.end() || !properties->is_object() || properties->empty();
}

}  // namespace

// Rebuilds a schema from the top down, recursing only through "items" and the values of
// "properties"; other members, nested schemas included, are copied unchanged. A value that is not
// an object, such as true, is returned as it is.
nlohmann::json gemini_schema(const nlohmann::json& schema) {
    if (!schema.is_object()) return schema;
    if (is_free_form_object(schema)) return json_text_schema(schema);
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, value] : schema.items()) {
        // Dropped at each schema level the recursion visits. Keys inside "properties" are property
        // names and are not filtered, so a property called "additionalProperties" survives.
        if (name == "$schema" || name == "additionalProperties") continue;
        if (name == "items") {
            out[name] = gemini_schema(value);
        } else if (name == "properties") {
            nlohmann::json properties = nlohmann::json::object();
            if (value.is_object())
                for (const auto& [property, property_schema] : value.items())
                    properties[property] = gemini_schema(property_schema);
            out[name] = std::move(properties);
        } else {
            out[name] = value;
        }
    }
    return out;
}

// Strips the prefix as often as it repeats: "models/models/x" gives "x". The result views the
// caller's text, so that text must outlive it.
std::string_view gemini_model_id(std::string_view name) {
    constexpr std::string_view kModelsPrefix = "models/";
    while (name.starts_with(kModelsPrefix)) name.remove_prefix(kModelsPrefix.size());
    return name;
}

nlohmann::json gemini_function_response(const ToolResult& result) {
    nlohmann::json response = nlohmann::json::object();
    response[result.is_error ? "error" : "result"] = result.output;
    nlohmann::json function = nlohmann::json::object();
    // Ids with the made-up prefix are left out of the request; the name is sent either way and
    // still tells which tool answered.
    if (!result.call_id.starts_with(kMadeUpCallId)) function["id"] = result.call_id;
    function["name"] = result.name;
    function["response"] = std::move(response);
    return {{"functionResponse", std::move(function)}};
}

nlohmann::json gemini_function_declaration(const ToolDefinition& tool) {
    return {{"description", tool.description},
            {"name", tool.name},
            {"parameters", gemini_schema(tool.parameters)}};
}

ProviderRequest gemini_request(const AssistantConfig& config, std::string_view system,
                               std::span<const ConversationItem> items,
                               std::span<const ToolDefinition> tools) {
    nlohmann::json contents = nlohmann::json::array();
    for (const ConversationItem& item : items) append_content(contents, item);

    nlohmann::json instruction = nlohmann::json::object();
    instruction["parts"] = nlohmann::json::array({text_part(system)});

    nlohmann::json body = nlohmann::json::object();
    body["contents"] = std::move(contents);
    body["systemInstruction"] = std::move(instruction);
    // Without tools the "tools" member is left out altogether; otherwise all declarations go into
    // a single group.
    if (!tools.empty()) {
        nlohmann::json declarations = nlohmann::json::array();
        for (const ToolDefinition& tool : tools)
            declarations.push_back(gemini_function_declaration(tool));
        nlohmann::json group = nlohmann::json::object();
        group["functionDeclarations"] = std::move(declarations);
        body["tools"] = nlohmann::json::array({std::move(group)});
    }

    ProviderRequest request;
    // The model is trimmed before its prefix is removed, since a leading space would hide the
    // prefix: " models/x " ends as "/models/x:streamGenerateContent?alt=sse". The alt=sse
    // parameter asks for server-sent events, in line with the Accept header below.
    request.url = trim_base_url(config.base_url) + "/models/" +
                  std::string(gemini_model_id(base::text::trim(config.model))) +
                  ":streamGenerateContent?alt=sse";
    request.headers = {header("Content-Type", "application/json"),
                       header("Accept", "text/event-stream"),
                       header("x-goog-api-key", base::text::trim(config.api_key))};
    request.body = compact(body);
    request.method = "POST";
    return request;
}

}  // namespace orvella::assistant::provider
