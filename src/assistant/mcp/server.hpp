#pragma once
// The MCP server's protocol layer: one line of JSON-RPC 2.0 from an agent in,
// at most one reply line out. Messages are checked for their JSON-RPC form,
// notifications and client responses get no reply, and the nine methods are
// dispatched to the tools, resources and prompts. The server keeps nothing
// between lines: all project state is the session's.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/skills/skill.hpp"
#include "base/result.hpp"
#include "base/version.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::assistant::mcp {

// Made once by the front end before the first line and never changed.
struct McpServer {
    // Offered as prompts, in the order prompts/list gives them.
    std::vector<skills::Skill> skills;
    // Started with --yes: calls that reach files, the internet or a plugin's
    // command may run.
    bool allow_outside = false;
    // Stands in for the project open in the desktop application.
    bool attached = false;
    // Every permission check skipped.
    bool unrestricted = false;
};

// A protocol error: the JSON-RPC code and its message.
struct McpError {
    int code = 0;
    std::string message;
    bool operator==(const McpError&) const = default;
};

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kResourceNotFound = -32002;

// A batch holds at most this many messages.
inline constexpr std::size_t kMaxBatch = 16;
// The version the server speaks unless the client asks for another it knows.
inline constexpr std::string_view kProtocolVersion = "2025-06-18";
// The program's version, reported in serverInfo.
inline constexpr std::string_view kServerVersion = base::kProgramVersion;

// The reply line (compact JSON, member names in byte order, no line feed) to
// one received line, or none (notifications, client responses, and batches
// of only those). Never throws for the line's content.
std::optional<std::string> handle_line(const McpServer& server, engine::Session& session,
                                       std::string_view line);
// The reply to one message of a line, or none.
std::optional<nlohmann::json> handle_message(const McpServer& server, engine::Session& session,
                                             const nlohmann::json& message);
// One method's result, or its protocol error. `params` is null when absent.
base::Outcome<nlohmann::json, McpError> handle_mcp_request(const McpServer& server,
                                                           engine::Session& session,
                                                           std::string_view method,
                                                           const nlohmann::json& params);
// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}.
nlohmann::json error_reply(const nlohmann::json& id, int code, std::string_view message);
// Whether the server answers the line: a line that is not JSON, a request,
// an empty or over-long batch or a batch holding a request or a non-object.
// A message with a string method and an id is a request even when it also
// holds a result or an error. Notifications and client responses, alone or
// in batches, are not answered.
bool is_response(std::string_view line);
// The instructions of initialize for a private project, or for the project
// open in the desktop application.
std::string instructions(bool attached);

}  // namespace orvella::assistant::mcp
