// The MCP server's tools and their permission rules. An agent on the other
// end of the pipe is not the user: whatever would reach this computer's files,
// the internet or a plugin's code waits for --yes, and what only the user may
// start (plugin management, scripts, models, connections) never runs here.
#include "assistant/mcp/tools.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "analysis/tools.hpp"
#include "assistant/docs/pages.hpp"
#include "assistant/mcp/snapshot.hpp"
#include "assistant/tools/args.hpp"
#include "assistant/tools/definitions.hpp"
#include "assistant/tools/permissions.hpp"
#include "assistant/tools/run.hpp"
#include "base/text.hpp"
#include "engine/access.hpp"
#include "engine/script.hpp"
#include "engine/session.hpp"

namespace orvella::assistant::mcp {

namespace {

using nlohmann::json;

// Takes the place of the shared definition's text in build_tool_list, so agents on this server
// also read about the --yes rule that command_refusal applies.
constexpr std::string_view kRunCommandDescription =
    "Run a Orvella command by id with JSON parameters (see search_commands for ids and "
    "parameters). Each run is one undo step (edit.undo undoes it). Commands that read or write "
    "files or use the network run only when the server was started with --yes.";

// Ends in an open "Pages: " because read_doc_description appends the page list and a closing full
// stop.
constexpr std::string_view kReadDocLead =
    "Read a Orvella documentation page or section as Markdown. Use next_offset to continue "
    "budgeted results. Pages: ";

constexpr std::string_view kRunDescription =
    "Run several Orvella commands in one call, as one undo step. The script holds one "
    "`command-id {json}` per line and \"#\" starts a comment, e.g. map.basemap {\"name\": "
    "\"ocean\"}. A failing line stops the script and nothing it did to the project is kept (a "
    "file that an earlier line wrote stays written); the error names the line. Returns success, "
    "result (the last command's), lines, layersAdded, notices, error and duration_s. Each line "
    "follows the same rules as run_command.";

constexpr std::string_view kSnapshotDescription =
    "The map as a PNG picture with JSON metadata (mode, size, longitude/latitude extent, centre, "
    "scale, projection, render_settled). mode \"screen\" is exactly what the user sees in the "
    "Orvella window, after waiting up to wait_s for drawing and tiles to finish (through the "
    "desktop application's relay only); \"render\" draws the same layers, view and styling "
    "offscreen at max_width, which works while the window is hidden; \"auto\" (the default) "
    "captures the screen when the map is on it. save_path also writes the PNG to a file (needs "
    "--yes).";

constexpr std::string_view kViewMapDescription =
    "The map as it looks now, as a PNG image: look after changing it. The current view, at a "
    "size of your choosing (default 1024 x 640).";

// Starts with a full stop since it is glued to a reason that has none: "it writes a file on this
// computer" becomes a full sentence followed by this one. Reasons joined to it should therefore
// end without punctuation.
constexpr std::string_view kNeedsYes =
    ". The server allows that only when started with --yes (orvella-cli mcp --yes).";

// The tools that change the project or reach outside it.
constexpr std::array<std::string_view, 4> kActingTools = {"run_command", "run_tool", "run",
                                                          "snapshot"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// These two ids get rules of their own: other_hands_step checks who owns the step, script_refusal
// keeps them out of longer scripts, and command_refusal exempts them from the reserved list.
bool is_undo_or_redo(std::string_view id) {
    return id == "edit.undo" || id == "edit.redo";
}

// An id or path the agent gave, quoted back no longer than an echo.
std::string echo(std::string_view text) {
    return tools::cut_text(text, analysis::kEchoChars);
}

// The annotations are derived from the name through kActingTools, so a new tool that changes
// something has to be added to that list or its entry will advertise it as read-only.
json entry(std::string_view name, std::string_view description, json schema) {
    return json{{"annotations", tool_annotations(name)},
                {"description", description},
                {"inputSchema", std::move(schema)},
                {"name", name}};
}

json property(std::string_view type, std::string_view description) {
    return json{{"description", description}, {"type", type}};
}

// The page names come from the documentation table itself, so the description follows that table
// without being edited by hand.
std::string read_doc_description() {
    return std::string(kReadDocLead) + docs::page_list(docs::pages()) + ".";
}

json run_schema() {
    return json{{"properties", {{"script", property("string", "One command per line: id {json}")}}},
                {"required", json::array({"script"})},
                {"type", "object"}};
}

// Only the type and the enum are machine-readable here; the ranges and defaults stand in the
// description text, so they must be kept in step with the code that clamps the values.
json snapshot_schema() {
    json properties = json::object();
    properties["mode"] =
        json{{"enum", json::array({"auto", "screen", "render"})}, {"type", "string"}};
    properties["max_width"] =
        property("integer",
                 "render: pixels wide (64 to 2048, default 1024); the height follows the view's "
                 "shape");
    properties["wait_s"] = property(
        "number", "screen: the longest to wait for the map to finish drawing (0 to 30, default 5)");
    properties["overlays"] =
        property("boolean",
                 "screen: show the map's controls, scale bar, north arrow and sketches (default "
                 "true); render never draws them");
    properties["save_path"] = property("string", "Also write the PNG here");
    return json{{"properties", std::move(properties)}, {"type", "object"}};
}

json view_map_schema() {
    return json{{"properties",
                 {{"height", property("integer", "Pixels (64 to 2048)")},
                  {"width", property("integer", "Pixels (64 to 2048)")}}},
                {"type", "object"}};
}

// Undo and redo move the newest step of their stack: an agent may move only
// a step it took itself.
std::optional<std::string> other_hands_step(const engine::Session& session, std::string_view id) {
    // With no acting agent set there is no ownership to compare, and other commands do not move
    // the stacks, so both cases pass.
    if (!session.acting_agent || !is_undo_or_redo(id)) return std::nullopt;
    const auto& stack = id == "edit.undo" ? session.history.undo_stack : session.history.redo_stack;
    // An empty stack holds nobody's step, so there is nothing to protect and the command goes on
    // to the other rules.
    if (stack.empty()) return std::nullopt;
    const std::optional<std::string>& owner = stack.back().agent;
    // Both sides are optionals. A step without an agent is the user's, and an empty owner never
    // equals the set acting agent, so it is refused just as another agent's step is.
    if (owner == session.acting_agent) return std::nullopt;
    // An owner's name is shortened by echo before it is quoted; the user's own step gets a fixed
    // wording.
    const std::string whose = owner ? echo(*owner) + "'s" : std::string("the user's");
    return "'" + std::string(id) + "' was not run: the step it would change is " + whose +
           ", and an agent undoes and redoes only its own steps";
}

// Rules run from strictest to mildest: step ownership, then commands reserved to the user, then
// access to files or the network. Only the last is lifted by allow_outside, so the earlier
// refusals do not suggest --yes.
std::optional<std::string> command_refusal(const McpServer& server, const engine::Session& session,
                                           std::string_view id, const json& params) {
    if (auto refusal = other_hands_step(session, id)) return refusal;
    const bool replaces = tools::replaces_project(id);
    // Replacing the project is refused outright only while attached to the user's window.
    // Otherwise the command skips the reserved check below and is judged by its access reason
    // alone.
    if (replaces && server.attached)
        return "'" + echo(id) +
               "' is reserved to the user: it would replace the project they have open in "
               "Orvella. Work on the open project instead, or ask the user to open another";
    // Every id starting with "plugin." is refused, whether or not the reserved list names it. Undo
    // and redo are exempt because other_hands_step has already decided about them.
    if (!replaces &&
        (id.starts_with("plugin.") || (engine::is_reserved_command(id) && !is_undo_or_redo(id))))
        return "'" + echo(id) +
               "' is reserved to the user (plugin management, scripts, tasks, models and the "
               "Kestrix runner); run it in Orvella itself";
    // Opening a project from text gets a fixed reason instead of asking access_reason: what
    // matters is the web layers the text may contain. For example, without allow_outside the
    // refusal reads "'project.openText' was not run: a project can bring in web layers that
    // connect to the internet", followed by the --yes hint.
    const std::optional<std::string> reason =
        id == "project.openText"
            ? std::optional<std::string>(
                  "a project can bring in web layers that connect to the "
                  "internet")
            : tools::access_reason(session, id, params, tools::AccessWording::ByNeeds);
    // A command with no access reason runs on any server; one with a reason runs only when
    // allow_outside is set.
    if (!reason || server.allow_outside) return std::nullopt;
    return "'" + echo(id) + "' was not run: " + *reason + std::string(kNeedsYes);
}

std::optional<std::string> script_refusal(const McpServer& server, const engine::Session& session,
                                          const json& arguments) {
    // A script that does not parse runs nothing: the tool reports the fault.
    const auto lines = tools::script_of_call(arguments);
    if (!lines) return std::nullopt;
    const auto prefix = [](const engine::script::ScriptEntry& line) {
        return "line " + std::to_string(line.line) + ": ";
    };
    // A script is one undo step: an undo inside it would take back more than
    // the agent's own last step.
    if (session.acting_agent && lines->size() > 1) {
        for (const auto& line : *lines) {
            if (is_undo_or_redo(line.id))
                return prefix(line) + "'" + echo(line.id) +
                       "' runs on its own (run_command, or a script of that one line), so it "
                       "takes back only your own last step";
        }
    }
    // Each line is turned into a call and sent back through permission_reason, which gives it the
    // same verdict as a separate call and keeps a script from being a way round a rule.
    for (const auto& line : *lines) {
        if (auto refusal = permission_reason(server, session, tools::line_call(line)))
            return prefix(line) + *refusal;
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The shared tools come first in their own order, then the three that exist only on this server.
// Only read_doc and run_command have their descriptions replaced; names and parameter schemas are
// taken over unchanged.
json build_tool_list() {
    json list = json::array();
    for (const ToolDefinition& tool : tools::definitions()) {
        std::string description = tool.description;
        if (tool.name == "read_doc") description = read_doc_description();
        if (tool.name == "run_command") description = kRunCommandDescription;
        list.push_back(entry(tool.name, description, tool.parameters));
    }
    list.push_back(entry("run", kRunDescription, run_schema()));
    list.push_back(entry("snapshot", kSnapshotDescription, snapshot_schema()));
    list.push_back(entry("view_map", kViewMapDescription, view_map_schema()));
    return list;
}

// Built once: the shared definitions and the documentation pages are fixed
// tables of the program, so every build of the list is the same, and agents
// ask for it often.
const json& tool_table() {
    // A function-local static is initialised on the first call, once even if several threads
    // arrive together, and the reference handed out stays valid until the program ends.
    static const json list = build_tool_list();
    return list;
}

}  // namespace

const json& tool_list() {
    return tool_table();
}

// All four hints follow from one flag. "run" gives destructive and open-world true, idempotent and
// read-only false; "view_map" gives the reverse. A name not in kActingTools, even an unknown one,
// is described as read-only.
json tool_annotations(std::string_view name) {
    const bool acts = listed(kActingTools, name);
    return json{{"destructiveHint", acts},
                {"idempotentHint", !acts},
                {"openWorldHint", acts},
                {"readOnlyHint", !acts}};
}

// Searches the same table that tools/list returns, so a tool is served exactly when it is listed.
bool is_tool(std::string_view name) {
    const json& list = tool_table();
    return std::any_of(list.begin(), list.end(), [&](const json& tool) {
        return tool.at("name").get_ref<const std::string&>() == name;
    });
}

json call_tool(const McpServer& server, engine::Session& session, std::string_view name,
               const json& arguments) {
    // Static so that the reference below can be bound to it; arguments that are not an object are
    // treated as an empty one.
    static const json kNoArguments = json::object();
    const json& args = arguments.is_object() ? arguments : kNoArguments;
    // Answered ahead of the permission check; its schema offers a width and a height, with no path
    // to write to.
    if (name == "view_map") return view_map(session, args);
    const ToolCall call{"", std::string(name), args};
    // The check and the run share the same call, with arguments already normalised, so what was
    // judged is what is executed. It must stay ahead of both branches below, since either may
    // write a file.
    if (auto refusal = permission_reason(server, session, call))
        return text_result(std::move(*refusal), true);
    if (name == "snapshot") {
        // The note depends on the server's attached flag and travels down to the metadata item.
        auto picture = snapshot_size(session, args, screen_note(args, server.attached));
        if (!picture) return text_result(std::move(picture.error()), true);
        return std::move(*picture);
    }
    // Serves the shared tools and "run" alike, with the text held to the token budget.
    auto text = run_assistant_tool(session, call, kToolBudgetTokens);
    if (!text) return text_result(std::move(text.error()), true);
    return text_result(std::move(*text), false);
}

// Sorts a call to its rule: a script line by line, a snapshot by its save path, anything else by
// the command it stands for. It only decides and runs nothing, which lets script_refusal call it
// again for each line.
std::optional<std::string> permission_reason(const McpServer& server,
                                             const engine::Session& session, const ToolCall& call) {
    // An unrestricted server skips every rule, including step ownership and reserved commands,
    // whereas allow_outside lifts only the file and network ones.
    if (server.unrestricted) return std::nullopt;
    if (call.name == "run") return script_refusal(server, session, call.arguments);
    if (call.name == "snapshot") {
        const std::optional<std::string> path = save_path_of(call.arguments);
        // A snapshot without a path only returns a picture and needs no permission. A save_path of
        // blanks counts as no path, because save_path_of trims it first.
        if (!path || server.allow_outside) return std::nullopt;
        return "snapshot was not saved to '" + echo(*path) +
               "': it writes a file on this computer" + std::string(kNeedsYes);
    }
    const auto command = tools::command_of_call(call);
    // A call that stands for no command has nothing to be judged by these rules and may run.
    if (!command) return std::nullopt;
    return command_refusal(server, session, command->first, command->second);
}

}  // namespace orvella::assistant::mcp
