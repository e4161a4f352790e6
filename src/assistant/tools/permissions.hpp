#pragma once
// Which tool calls need the user's consent, whether a consent may be given
// for the rest of a conversation, and how a call is shown to the user.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/provider/types.hpp"
#include "engine/script.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::assistant {

// Why the call needs consent, a clause beginning with "it"; none when it may
// run at once. A geoprocessing tool of the plugins provider counts as a
// plugin's command, whichever way it is called.
std::optional<std::string> permission_reason(const engine::Session& session, const ToolCall& call);

namespace tools {

// The commands only the user may allow, call by call, are the engine's
// reserved commands (`engine::reserved_commands`).
// Whether the reserved command replaces the whole open project (project.new,
// project.open, project.openText, project.sample, project.fromTemplate).
bool replaces_project(std::string_view id);
// One line of a run script as the run_command call it is judged as.
ToolCall line_call(const engine::script::ScriptEntry& line);

// How the access clause names a call that both names a file key and reaches
// the network (a web address under "path"): by the command's access class
// (files), or by what the call needs (the network, which it reaches).
enum class AccessWording : std::uint8_t { ByClass, ByNeeds };
// Why a command call reaches beyond the project, a clause beginning with
// "it": a plugin's command (a "plugin:" id, or a plugin's tool run through
// gp.run), an SQL query, or the files or network the call needs. None for a
// call that reaches nothing outside or names no command of the catalogue.
// The reserved commands are the caller's to judge first.
std::optional<std::string> access_reason(const engine::Session& session, std::string_view id,
                                         const nlohmann::json& params, AccessWording wording);
// The command a run_command or run_tool call runs and its parameters.
std::optional<std::pair<std::string, nlohmann::json>> command_of_call(const ToolCall& call);
// The command lines of a run call's "script" (none when it is missing or not
// a text: the empty script); nothing when the script does not parse, which
// the run tool reports itself.
std::optional<std::vector<engine::script::ScriptEntry>> script_of_call(
    const nlohmann::json& arguments);
// The call's approval key ("{label} {compact params}"), or none when it is
// reserved to the user and must be decided each time.
std::optional<std::string> reserved_to_user(const engine::Session& session, const ToolCall& call);
// The call in one line for the user: the command or tool, a space and a
// preview of its parameters, passwords and keys masked.
std::string describe_call(const ToolCall& call);

}  // namespace tools

namespace mcp {

// "line {n} ({id}): {reason}" for every line of a parsed script that needs
// consent, in line order.
std::vector<std::string> script_line_reasons(const engine::Session& session,
                                             std::span<const engine::script::ScriptEntry> lines);

}  // namespace mcp
}  // namespace orvella::assistant
