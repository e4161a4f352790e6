#pragma once
// The MCP server's tools: the twelve listed by tools/list (the assistant's
// nine shared tools, then run, snapshot and view_map), what tools/call does
// with a call, and the rules that decide which calls may run.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/mcp/entries.hpp"
#include "assistant/mcp/server.hpp"
#include "assistant/provider/types.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::assistant::mcp {

// The tool budget of a call's text, in tokens.
inline constexpr std::uint64_t kToolBudgetTokens = 10000;

// The tool entries ({"annotations", "description", "inputSchema", "name"})
// from the shared tool definitions, built once (they are fixed tables).
const nlohmann::json& tool_list();
// {"destructiveHint", "idempotentHint", "openWorldHint", "readOnlyHint"}.
nlohmann::json tool_annotations(std::string_view name);
// Whether tools/call serves the name: run, view_map, snapshot or one of the
// shared tools.
bool is_tool(std::string_view name);
// Runs a listed tool with an arguments object: the tool result, marked as an
// error when the call was refused or failed. Never throws for the call's
// content.
nlohmann::json call_tool(const McpServer& server, engine::Session& session, std::string_view name,
                         const nlohmann::json& arguments);
// Nothing when the call may run, else the refusal text given back to the
// agent.
std::optional<std::string> permission_reason(const McpServer& server,
                                             const engine::Session& session, const ToolCall& call);

}  // namespace orvella::assistant::mcp
