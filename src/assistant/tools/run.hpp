#pragma once
// The assistant's tools carried out on the open session: every change goes
// through `Session::run`, so undo, editing guards and recovery behave as for
// any other command. Whether a call may run is the caller's decision
// (tools/permissions.hpp); nothing is judged here.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "assistant/provider/types.hpp"
#include "base/result.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::assistant {

// One tool call of the model (or of an MCP client) on the session: the result
// text fitted to the budget, or an error text. Never throws for a call's
// content; a tool name it does not serve gives "unknown tool '{}'".
base::Result<std::string> run_assistant_tool(engine::Session& session, const ToolCall& call,
                                             std::uint64_t budget_tokens);

namespace tools {

// The "params" argument as the call runs with it: missing, null or a blank
// text give {}; an object as it is; any other text read as JSON that must be
// an object ("params is not valid JSON: {}", "params must be a JSON object").
base::Result<nlohmann::json> params_object(const nlohmann::json& arguments);

// A whole-number option such as "limit": a non-negative whole JSON number,
// 0 counting as 1 and anything above `max` as `max`; `fallback` otherwise.
std::uint64_t count_arg(const nlohmann::json& arguments, std::string_view key,
                        std::uint64_t fallback, std::uint64_t max);
// A flag: only JSON true or false count; `fallback` otherwise.
bool flag_arg(const nlohmann::json& arguments, std::string_view key, bool fallback);

// The `read_features` tool's value before fitting: {"layer", "matched",
// "rows", "total"} of the active map's vector layer, or the error text.
base::Result<nlohmann::json> read_features(const engine::Session& session,
                                           const nlohmann::json& arguments);

}  // namespace tools
}  // namespace orvella::assistant
