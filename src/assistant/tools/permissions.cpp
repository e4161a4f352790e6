// The consent rules of tool calls. Commands that reach outside the project
// (files, addresses, SQL, someone else's code) or that only the user may
// start need a reason; a call that may be allowed for a whole conversation
// gets an approval key naming exactly the command and its parameters.
#include "assistant/tools/permissions.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "analysis/tools.hpp"
#include "assistant/provider/request.hpp"
#include "assistant/tools/args.hpp"
#include "assistant/tools/run.hpp"
#include "assistant/tools/text_limits.hpp"
#include "base/text.hpp"
#include "engine/access.hpp"
#include "engine/gp/history.hpp"
#include "engine/lookups.hpp"
#include "engine/session.hpp"

namespace orvella::assistant {

namespace {

constexpr std::string_view kPluginCommand = "it runs a plugin's command";
constexpr std::string_view kReservedReason =
    "it is reserved to you (plugins, scripts, tasks, models and the Kestrix runner)";
constexpr std::string_view kFilesReason = "it reads or writes files on this computer";
constexpr std::string_view kNetworkReason = "it connects to an address on the internet";
constexpr std::string_view kSqlReason =
    "it runs an SQL query, which can read files on this computer and addresses on the internet";

// Reserved ids whose reason is their own; the rest of the list gets the
// reserved reason, and an id given no reason here (undo, redo) is judged by
// its access like any other command.
struct ReservedRule {
    std::string_view id;
    // An empty optional does not mean "no consent needed": command_reason then goes on to
    // access_reason, which may still find a reason.
    std::optional<std::string_view> reason;
};
// More than a text: replaces_project recognises its commands by this reason, so a row that gets
// its own wording no longer counts as replacing the project.
constexpr std::string_view kReplacesProject = "it replaces the open project";
constexpr std::array<ReservedRule, 8> kReservedRules = {{
    {"project.new", kReplacesProject},
    {"project.open", kReplacesProject},
    {"project.openText", kReplacesProject},
    {"project.sample", kReplacesProject},
    {"project.fromTemplate", kReplacesProject},
    {"project.importQgis", "it adds the files and web addresses a QGIS project names"},
    {"edit.undo", std::nullopt},
    {"edit.redo", std::nullopt},
}};

// Matched by id in access_reason ahead of the general access rules, so the user is told about the
// query itself and not just about files or the network.
constexpr std::array<std::string_view, 2> kSqlCommands = {"sql.query", "layer.addSql"};

bool is_plugin_id(std::string_view id) {
    return id.starts_with("plugin:") || id.starts_with("plugin.");
}

bool has_non_blank_text(const nlohmann::json& value) {
    return value.is_string() && !base::text::trim(value.get_ref<const std::string&>()).empty();
}

// Whether the command runs the geoprocessing tool its parameters name under
// "tool" and that tool is a plugin's: its code is the plugin's, so the call is
// judged as a plugin's command whichever road it takes.
bool runs_plugin_tool(const engine::CommandSpec& spec, const nlohmann::json& params) {
    // Only commands whose file use depends on a tool can run one, so for the others a parameter
    // that happens to be called "tool" means nothing.
    if (spec.files != engine::FileUse::ByTool || !params.is_object()) return false;
    const auto it = params.find("tool");
    if (it == params.end() || !it->is_string()) return false;
    const analysis::ToolSpec* tool = analysis::find_tool(it->get_ref<const std::string&>());
    if (!tool) return false;
    const auto owner = analysis::tool_owner(*tool);
    return owner && owner->name == "plugins";
}

// Judges a command in two stages. A reserved id takes the reason of its row in kReservedRules, or
// the general reserved reason when it has no row; a row without a reason, like edit.undo, drops
// through to the access rules. The table is consulted only for ids that pass the condition below,
// so adding a row does not by itself make a command reserved.
std::optional<std::string> command_reason(const engine::Session& session, std::string_view id,
                                          const nlohmann::json& params) {
    if (id.starts_with("plugin.") || engine::is_reserved_command(id)) {
        const auto rule = std::find_if(kReservedRules.begin(), kReservedRules.end(),
                                       [&](const ReservedRule& r) { return r.id == id; });
        if (rule == kReservedRules.end()) return std::string(kReservedReason);
        if (rule->reason) return std::string(*rule->reason);
    }
    return tools::access_reason(session, id, params, tools::AccessWording::ByClass);
}

// Gives a run_tool call the shape of gp.run's parameters, with "tool" beside "params". That
// top-level "tool" is what runs_plugin_tool looks up. A missing tool becomes an empty string.
nlohmann::json gp_run_params(const nlohmann::json& arguments) {
    return nlohmann::json{{"params", tools::call_params(arguments)},
                          {"tool", tools::text_arg(arguments, "tool").value_or("")}};
}

}  // namespace

// Returns why the user must be asked, or none when the call needs no consent. A script is judged
// through script_line_reasons, which calls back here for each line; the recursion stops there,
// because line_call makes every line a run_command.
std::optional<std::string> permission_reason(const engine::Session& session, const ToolCall& call) {
    const nlohmann::json& args = call.arguments;
    if (call.name == "run") {
        const auto lines = tools::script_of_call(args);
        if (!lines) return std::nullopt;
        const std::vector<std::string> reasons = mcp::script_line_reasons(session, *lines);
        if (reasons.empty()) return std::nullopt;
        // One prompt covers the whole script, so the reasons of all its lines are joined, each
        // with its line number.
        return base::text::join(reasons, "; ");
    }
    if (call.name == "snapshot") {
        if (args.is_object()) {
            const auto it = args.find("save_path");
            // A blank path counts as no path, so such a snapshot needs no consent.
            if (it != args.end() && has_non_blank_text(*it))
                return "it writes a file on this computer";
        }
        return std::nullopt;
    }
    // Tools that run no command, such as read_features or search_docs, have nothing to judge here
    // and so give no reason.
    const auto command = tools::command_of_call(call);
    if (!command) return std::nullopt;
    return command_reason(session, command->first, command->second);
}

namespace tools {

bool replaces_project(std::string_view id) {
    return std::any_of(kReservedRules.begin(), kReservedRules.end(), [&](const ReservedRule& r) {
        // Compares the text, and an empty optional equals no text, so undo and redo never match.
        // project.importQgis has a reason of its own and is not counted either.
        return r.id == id && r.reason == kReplacesProject;
    });
}

// Puts a script line in the form of a single command call, so both are judged by the same rules.
ToolCall line_call(const engine::script::ScriptEntry& line) {
    return ToolCall{"", "run_command",
                    nlohmann::json{{"command", line.id}, {"params", line.params.get()}}};
}

std::optional<std::vector<engine::script::ScriptEntry>> script_of_call(
    const nlohmann::json& arguments) {
    // Borrows the string inside `arguments` without copying it. It stays empty when there is no
    // script text, and the empty text is parsed like any other.
    std::string_view text;
    if (arguments.is_object()) {
        const auto it = arguments.find("script");
        if (it != arguments.end() && it->is_string()) text = it->get_ref<const std::string&>();
    }
    auto lines = engine::script::parse(text);
    if (!lines) return std::nullopt;
    return std::move(*lines);
}

// The order of the checks decides which reason is shown: plugin first, then SQL, then network or
// files. `wording` matters only for the last step.
std::optional<std::string> access_reason(const engine::Session& session, std::string_view id,
                                         const nlohmann::json& params, AccessWording wording) {
    // Tested before the catalog lookup, so a plugin id gets its reason even when the catalog does
    // not hold it.
    if (id.starts_with("plugin:")) return std::string(kPluginCommand);
    const engine::CommandSpec* spec = engine::commands::find(session.catalog, id);
    if (!spec) return std::nullopt;
    if (runs_plugin_tool(*spec, params)) return std::string(kPluginCommand);
    if (std::find(kSqlCommands.begin(), kSqlCommands.end(), id) != kSqlCommands.end()) {
        std::string reason(kSqlReason);
        if (params.is_object()) {
            const auto db = params.find("database");
            if (db != params.end() && has_non_blank_text(*db))
                // The name is the model's: kept on one line of the consent prompt.
                reason +=
                    " (as can views in the database " +
                    base::text::one_line(db->get_ref<const std::string&>(), analysis::kEchoChars) +
                    ")";
        }
        return reason;
    }
    // A command may need both network and files; the network is tested first, so that is the one
    // reason given.
    if (wording == AccessWording::ByNeeds) {
        const engine::AccessNeeds needs = engine::command_needs(*spec, params);
        if (needs.network) return std::string(kNetworkReason);
        if (needs.files) return std::string(kFilesReason);
        return std::nullopt;
    }
    // Here the command falls in a single class, so there is no precedence to settle.
    switch (engine::command_access(*spec, params)) {
        case engine::CommandAccess::Files:
            return std::string(kFilesReason);
        case engine::CommandAccess::Network:
            return std::string(kNetworkReason);
        case engine::CommandAccess::None:
            break;
    }
    return std::nullopt;
}

// Reduces the two running tools to a command id and its parameters, so that consent has one path
// for both. A missing command becomes an empty id; every other tool gives none.
std::optional<std::pair<std::string, nlohmann::json>> command_of_call(const ToolCall& call) {
    if (call.name == "run_tool")
        return std::pair{std::string("gp.run"), gp_run_params(call.arguments)};
    if (call.name == "run_command")
        return std::pair{text_arg(call.arguments, "command").value_or(""),
                         call_params(call.arguments)};
    return std::nullopt;
}

// Returns the approval key of a call, or none when the call cannot be allowed for a whole
// conversation. A run_tool of a tool "buffer" gives "gp.run:buffer", a space and its parameters as
// compact JSON; a run_command starts with the command id instead.
std::optional<std::string> reserved_to_user(const engine::Session& session, const ToolCall& call) {
    std::string label;
    std::string id;
    nlohmann::json judged;  // what the plugin-tool rule reads: the call's "tool"
    if (call.name == "run_tool") {
        const auto tool = text_arg(call.arguments, "tool");
        if (!tool) return std::nullopt;
        // The tool goes into the label only, so approving one tool does not cover another, while
        // the id stays gp.run for the catalog lookup below.
        label = "gp.run:" + *tool;
        id = "gp.run";
        judged = nlohmann::json{{"tool", *tool}};
    } else if (call.name == "run_command") {
        const auto command = text_arg(call.arguments, "command");
        if (!command) return std::nullopt;
        label = *command;
        id = *command;
    } else {
        return std::nullopt;
    }
    // Reserved and plugin commands get no key, undo and redo included if they are reserved, since
    // the table of reasons is not consulted here.
    if (is_plugin_id(id) || engine::is_reserved_command(id)) return std::nullopt;
    const engine::CommandSpec* spec = engine::commands::find(session.catalog, id);
    if (!spec) return std::nullopt;
    auto params = params_object(call.arguments);
    if (!params) return std::nullopt;
    // For run_tool the tool's id stands beside the parameters, for run_command inside them, hence
    // the two sources. A plugin's tool gets no key by either road.
    if (runs_plugin_tool(*spec, call.name == "run_tool" ? judged : *params)) return std::nullopt;
    // The parameters are part of the key, so the same command with another value is a different
    // approval.
    return label + " " + provider::compact(*params);
}

namespace {

// Redaction comes before json_preview in each branch, so the shortened text is made from values
// already redacted. A run_tool call is shown as gp.run, the command it is judged as.
std::string describe_parts(const ToolCall& call) {
    // Previews pass through the history's redactor: a connection's password
    // or a key must not reach the screen or a log.
    if (call.name == "run_tool")
        return "gp.run " +
               json_preview(engine::history::redact_value(gp_run_params(call.arguments)));
    if (call.name == "delegate") {
        const std::string task = text_arg(call.arguments, "task").value_or("");
        return "Delegated: " + std::string(base::text::first_chars(task, 300));
    }
    if (call.name == "run_command")
        return text_arg(call.arguments, "command").value_or("") + " " +
               json_preview(engine::history::redact_value(call_params(call.arguments)));
    return call.name + " " + json_preview(engine::history::redact_value(call.arguments));
}

}  // namespace

// The limit given to one_line is the largest possible, so this step only joins lines; shortening
// is left to describe_parts.
std::string describe_call(const ToolCall& call) {
    // The line stands in a prompt beside its reason: ids and tasks from the
    // model keep to that one line.
    return base::text::one_line(describe_parts(call), std::numeric_limits<std::size_t>::max());
}

}  // namespace tools

namespace mcp {

// Gives one entry for each line that needs consent, in script order, and nothing for the others.
// An empty result therefore means the script as a whole needs none, which is how permission_reason
// reads it.
std::vector<std::string> script_line_reasons(const engine::Session& session,
                                             std::span<const engine::script::ScriptEntry> lines) {
    std::vector<std::string> reasons;
    for (const auto& line : lines) {
        if (auto reason = permission_reason(session, tools::line_call(line)))
            reasons.push_back("line " + std::to_string(line.line) + " (" + line.id +
                              "): " + *reason);
    }
    return reasons;
}

}  // namespace mcp
}  // namespace orvella::assistant
