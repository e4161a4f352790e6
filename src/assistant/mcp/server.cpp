// The MCP server's protocol layer.
#include "assistant/mcp/server.hpp"

#include <utility>

#include "assistant/mcp/entries.hpp"
#include "assistant/mcp/resources.hpp"
#include "assistant/mcp/tools.hpp"
#include "assistant/provider/request.hpp"
#include "base/json.hpp"

namespace orvella::assistant::mcp {

namespace {

using nlohmann::json;

// The versions a client may ask for; any other request gets kProtocolVersion.
constexpr std::string_view kKnownVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// The start of the text in both cases: a change here reaches clients of an attached project too.
constexpr std::string_view kPrivateInstructions =
    "Orvella is a desktop GIS. This server holds one Orvella project in memory and acts on it.\n"
    "- `list_layers` shows the map; `view_map` shows it as a picture: look at it after changing "
    "the map; `snapshot` adds the view's extent and scale and can save the picture.\n"
    "- Every action is a command: `search_commands` finds one, `run_command` runs it (navigation, "
    "layers, symbology, labels, selection, editing, layouts, export…); `run` runs several "
    "commands at once, as one undo step.\n"
    "- Geoprocessing: `search_tools`, then `describe_tool` for its parameters, then `run_tool`; "
    "its output is a new layer.\n"
    "- `read_features` reads attribute rows, with a where clause.\n"
    "- `search_docs` and `read_doc` look things up in the Orvella documentation.\n"
    "Data is opened with the `layer.addData` command (a `path` parameter) and saved with "
    "`project.saveAs` (a `path` such as \"*.ovra\"); file and network access works only when the "
    "server was started with --yes.";

// Sent only after kPrivateInstructions, never alone, so it holds just what is particular to the
// project the user has open.
constexpr std::string_view kAttachedInstructions =
    "This is the project the user has open in Orvella, and they watch the map change as you "
    "work.\n"
    "- Call `list_layers` before acting on a project you have not seen yet, and name layers in "
    "commands rather than relying on the one the user has selected.\n"
    "- Call `view_map` after any visual change and check it before saying that it worked.\n"
    "- Each command is a step in the user's own undo history: do not undo what you did not do.\n"
    "- Replacing the project (`project.new`, `project.open`…) is the user's to do.\n"
    "- A long geoprocessing run keeps the application busy: say what you are about to run first.";

McpError invalid_params(std::string message) {
    return McpError{kInvalidParams, std::move(message)};
}

json initialize_result(const McpServer& server, const json& params) {
    // Starts from the default and changes only on an exact match: a client asking for "2024-11-05"
    // gets that back, one asking for "2023-01-01" gets "2025-06-18". The view is set to the known
    // constant, not to the client's string.
    std::string_view version = kProtocolVersion;
    if (const std::string* asked = string_member(params, "protocolVersion")) {
        for (std::string_view known : kKnownVersions)
            if (*asked == known) version = known;
    }
    // Tells the client not to expect notifications about changed lists; the one object serves all
    // three capabilities.
    const json unchanging = {{"listChanged", false}};
    return {
        {"capabilities",
         {{"prompts", unchanging}, {"resources", unchanging}, {"tools", unchanging}}},
        {"instructions", instructions(server.attached)},
        {"protocolVersion", version},
        {"serverInfo", {{"name", "orvella"}, {"title", "Orvella"}, {"version", kServerVersion}}}};
}

// Checks the name's presence, then the form of the arguments, then whether the tool exists, so a
// call wrong in the last two ways is told about its arguments. Errors found here are protocol
// errors, and call_tool is not reached.
base::Outcome<json, McpError> call_listed_tool(const McpServer& server, engine::Session& session,
                                               const json& params) {
    const std::string* name = string_member(params, "name");
    if (name == nullptr) return invalid_params("name is required");
    // Static so that the pointer below stays valid, and an object so that call_tool receives one
    // even when the client sent no arguments.
    static const json kNoArguments = json::object();
    const json* arguments = &kNoArguments;
    // An explicit null counts as absent; a list, a string or a number is refused.
    if (const auto given = params.find("arguments"); given != params.end() && !given->is_null()) {
        if (!given->is_object()) return invalid_params("arguments must be an object");
        arguments = &*given;
    }
    if (!is_tool(*name)) return invalid_params(quoted_name("unknown tool", *name));
    return call_tool(server, session, *name, *arguments);
}

// Whether the server answers one member of a line: anything but an object,
// and every object with an id that is a request (a string method) or that
// is not a client's response (neither result nor error).
bool answered(const json& message) {
    if (!message.is_object()) return true;
    // Without an id there is nobody to reply to, so even an object with no method, such as
    // {"a":1}, is passed over in silence.
    if (!message.contains("id")) return false;
    const auto method = message.find("method");
    if (method != message.end() && method->is_string()) return true;
    // {"id":1,"result":{}} is a client's response and stays unanswered, while {"id":1} is answered
    // with the "expected a method" error.
    return !message.contains("result") && !message.contains("error");
}

using MethodResult = base::Outcome<json, McpError>;

// The nine methods by their exact names (case counts).
struct Method {
    std::string_view name;
    // A plain function pointer, which lambdas without captures convert to, so the table can be
    // constexpr. `params` may be null or another non-object; a method that reads it has to cope
    // with that.
    MethodResult (*run)(const McpServer&, engine::Session&, const json& params);
};
constexpr Method kMethods[] = {
    {"ping",
     [](const McpServer&, engine::Session&, const json&) -> MethodResult {
         return json::object();
     }},
    {"initialize",
     [](const McpServer& server, engine::Session&, const json& params) -> MethodResult {
         return initialize_result(server, params);
     }},
    {"tools/list",
     [](const McpServer&, engine::Session&, const json&) -> MethodResult {
         return json{{"tools", tool_list()}};
     }},
    {"tools/call", call_listed_tool},
    {"prompts/list",
     [](const McpServer& server, engine::Session&, const json&) -> MethodResult {
         return mcp::prompt_list(server.skills);
     }},
    {"prompts/get", [](const McpServer& server, engine::Session&,
                       const json& params) { return mcp::get_prompt(server.skills, params); }},
    {"resources/list",
     [](const McpServer&, engine::Session&, const json&) -> MethodResult {
         return resource_list();
     }},
    {"resources/read",
     [](const McpServer&, engine::Session&, const json& params) { return read_resource(params); }},
    {"resources/templates/list",
     [](const McpServer&, engine::Session&, const json&) -> MethodResult {
         return json{{"resourceTemplates", json::array()}};
     }},
};

// Whether the line is an array of more than kMaxBatch messages: counted and
// checked without building them, so a line of millions of small members is
// refused without holding a tree many times its size. False for anything
// else, malformed text included (the whole parse reports that).
bool oversized_batch(std::string_view line) {
    base::json::Reader reader(line);
    const std::optional<unsigned char> first = reader.peek_after_whitespace();
    // The bracket is only peeked at here and is consumed by the eat below.
    if (!first || *first != '[' || !reader.enter_level()) return false;
    reader.eat();
    std::size_t count = 0;
    std::optional<unsigned char> next = reader.peek_after_whitespace();
    // An empty array is not oversized; handle_line gives it an error of its own.
    if (next && *next == ']') return false;
    // Each turn skips one value and then takes the comma or closing bracket after it, so "[1,2]"
    // makes two turns and leaves `count` at 2.
    for (;;) {
        // False here means "not judged": the caller goes on to the whole parse, which words the
        // error.
        if (!reader.skip_value(true)) return false;
        ++count;
        next = reader.peek_after_whitespace();
        if (!next) return false;
        reader.eat();
        if (*next == ']') break;
        if (*next != ',') return false;
    }
    reader.leave_level();
    // Sixteen messages pass and seventeen are refused. Counting runs to the end of the line
    // instead of stopping at seventeen, so that a long batch with broken text further on is
    // reported as malformed, not as too long.
    return reader.finish().has_value() && count > kMaxBatch;
}

// The id is null because the refusal is for the batch as a whole, not for one of its messages.
json oversized_batch_reply() {
    return error_reply(nullptr, kInvalidRequest,
                       "a batch holds at most " + std::to_string(kMaxBatch) + " messages");
}

// Agents ask for the tool list often, and its answer never changes: the
// reply to a lone tools/list request is its id around the list's text, which
// is written once. The same bytes as the reply built member by member.
std::optional<std::string> tool_list_reply(const json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string() || *method != "tools/list")
        return std::nullopt;
    const auto id = message.find("id");
    // Other ids, and a missing one, are left to handle_message, which refuses them or stays
    // silent.
    if (id == message.end() || !(id->is_string() || id->is_number())) return std::nullopt;
    // Built on the first such request and kept for the life of the process, so the tool list must
    // not come to depend on the server or the session.
    static const std::string list = provider::compact(tool_list());
    // The members are written in byte order, as the json type sorts them. For id 7 the reply is
    // {"id":7,"jsonrpc":"2.0","result":{"tools":[...]}}; the two closing braces appended last end
    // the result and the reply.
    std::string reply =
        "{\"id\":" + provider::compact(*id) + ",\"jsonrpc\":\"2.0\",\"result\":{\"tools\":";
    reply += list;
    reply += "}}";
    return reply;
}

}  // namespace

// Tests the size of a batch, parses, then answers either a lone message or each message of a
// batch. is_response predicts whether this returns a reply, so a change to what is answered here
// must be made there as well.
std::optional<std::string> handle_line(const McpServer& server, engine::Session& session,
                                       std::string_view line) {
    // Must come before the parse, since its purpose is to refuse the line without building the
    // tree.
    if (oversized_batch(line)) return provider::compact(oversized_batch_reply());
    auto parsed = base::json::parse(line);
    // No id can be read from text that does not parse, so the reply carries null.
    if (!parsed)
        return provider::compact(error_reply(nullptr, kParseError, "not JSON: " + parsed.error()));
    const json& value = *parsed;
    if (!value.is_array()) {
        // The shortcut serves lone requests only; tools/list inside a batch goes through
        // handle_message like the rest.
        if (auto fixed = tool_list_reply(value)) return fixed;
        auto reply = handle_message(server, session, value);
        if (!reply) return std::nullopt;
        return provider::compact(*reply);
    }
    if (value.empty())
        return provider::compact(error_reply(nullptr, kInvalidRequest, "empty batch"));
    // Holds the limit on the parsed array too, for a line the scan above gave up on but the parser
    // accepts.
    if (value.size() > kMaxBatch) return provider::compact(oversized_batch_reply());
    json replies = json::array();
    // Messages run one after another on the same session, so a later one sees what an earlier one
    // changed. Replies keep that order, with no gap for an unanswered message.
    for (const json& message : value) {
        if (auto reply = handle_message(server, session, message))
            replies.push_back(std::move(*reply));
    }
    // A batch of notifications and responses gets no line at all, not an empty array.
    if (replies.empty()) return std::nullopt;
    return provider::compact(replies);
}

std::optional<json> handle_message(const McpServer& server, engine::Session& session,
                                   const json& message) {
    if (!message.is_object())
        return error_reply(nullptr, kInvalidRequest, "expected a JSON-RPC object");
    // Notifications and client responses: nothing runs, nothing is said.
    if (!answered(message)) return std::nullopt;
    // Present from here on: answered() returns true for an object only when it has an id, so `id`
    // can be dereferenced without a test.
    const auto id = message.find("id");
    const auto method = message.find("method");
    if (method != message.end() && method->is_string()) {
        // A null, boolean, list or object id is refused, and the error carries null in place of
        // it.
        if (!id->is_string() && !id->is_number())
            return error_reply(nullptr, kInvalidRequest, "id must be a string or a number");
        // A null value that outlives the call. Both arms of the conditional below are const
        // lvalues, so the client's params are passed by reference and not copied.
        static const json kAbsent;
        const auto params = message.find("params");
        auto result = handle_mcp_request(server, session, method->get_ref<const std::string&>(),
                                         params == message.end() ? kAbsent : *params);
        if (!result) return error_reply(*id, result.error().code, result.error().message);
        return json{{"id", *id}, {"jsonrpc", "2.0"}, {"result", std::move(*result)}};
    }
    // Reached by an object with an id, no string method and neither result nor error, such as
    // {"id":5,"method":3}. The id is given back whatever its type.
    return error_reply(*id, kInvalidRequest, "expected a method");
}

base::Outcome<json, McpError> handle_mcp_request(const McpServer& server, engine::Session& session,
                                                 std::string_view method, const json& params) {
    // Names are compared whole, so "Tools/list" falls through to the unknown method error.
    for (const Method& known : kMethods) {
        if (known.name == method) return known.run(server, session, params);
    }
    return McpError{kMethodNotFound, quoted_name("unknown method", method)};
}

json error_reply(const json& id, int code, std::string_view message) {
    return {{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

// Follows the same steps as handle_line but runs nothing, so asking has no effect on a session.
// The two must agree: each case that gets a reply there, errors included, has to give true here.
bool is_response(std::string_view line) {
    if (oversized_batch(line)) return true;
    const auto parsed = base::json::parse(line);
    if (!parsed) return true;
    const json& value = *parsed;
    if (!value.is_array()) return answered(value);
    // An empty or over-long batch is answered with its error.
    if (value.empty() || value.size() > kMaxBatch) return true;
    for (const json& message : value)
        if (answered(message)) return true;
    // Corresponds to the empty list of replies in handle_line.
    return false;
}

std::string instructions(bool attached) {
    std::string text(kPrivateInstructions);
    if (attached) {
        // The first text ends without a line feed, so this one keeps the two apart.
        text += '\n';
        text += kAttachedInstructions;
    }
    return text;
}

}  // namespace orvella::assistant::mcp
