// The MCP server's tools: the list agents see, which calls the server lets
// run without --yes, with it, attached to the desktop project or for another
// agent's steps, and what a call answers.
#include "assistant/mcp/tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/tools.hpp"
#include "assistant/docs/pages.hpp"
#include "assistant/tools/args.hpp"
#include "assistant/tools/definitions.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "plugins/registered.hpp"
#include "temp_dir.hpp"

namespace orvella::assistant::mcp_tools_tests {
namespace {

using nlohmann::json;

// Starts with a full stop because it is appended straight after a reason. The reasons below
// therefore carry no punctuation of their own at the end.
constexpr std::string_view kYes =
    ". The server allows that only when started with --yes (orvella-cli mcp --yes).";
constexpr std::string_view kFiles = "it reads or writes files on this computer";
constexpr std::string_view kNetwork = "it connects to an address on the internet";
// Begins with the closing quote of the command id, whose opening quote reserved() puts in front.
// Unlike a refusal ending in kYes, this one names no way to start the server that would allow the
// command.
constexpr std::string_view kReservedTail =
    "' is reserved to the user (plugin management, scripts, tasks, models and the Kestrix "
    "runner); run it in Orvella itself";

// A refusal that --yes would lift: the quoted id, the reason, then the hint on how to start the
// server.
std::string not_run(std::string_view id, std::string_view reason) {
    return "'" + std::string(id) + "' was not run: " + std::string(reason) + std::string(kYes);
}
std::string reserved(std::string_view id) {
    return "'" + std::string(id) + std::string(kReservedTail);
}

// Wraps a command the way an agent sends it, through the run_command tool, with the id and the
// parameters side by side in the arguments.
ToolCall command_call(std::string_view id, json params) {
    return ToolCall{"", "run_command", json{{"command", id}, {"params", std::move(params)}}};
}
// The same for the run tool, whose only argument is the script text.
ToolCall script_call(std::string_view script) {
    return ToolCall{"", "run", json{{"script", script}}};
}

// A plugin's geoprocessing tool: a plugin in the plugin list, whose tools
// every session's "plugins" provider lists. Registered for the whole program.
std::string plugin_tool_id() {
    // A static local is initialised once, so the plugin is registered a single time however often
    // the id is asked for. Later calls only return the id.
    static const bool registered = [] {
        plugins::Plugin counting =
            plugins::plugins_testing::tool_plugin("mcpPlugin", "Plugin", "count", "Count");
        counting.manifest.tools[0].summary = "Counts.";
        plugins::register_plugin(std::move(counting));
        return true;
    }();
    (void)registered;
    return "plugin:mcpPlugin/count";
}

// The server's fields are set by position: the second is --yes, the third means attached to the
// desktop project and the fourth unrestricted. A new or moved field in McpServer would silently
// change what these four stand for.
const mcp::McpServer kCli{};
const mcp::McpServer kYesServer{{}, true, false, false};
const mcp::McpServer kAttached{{}, false, true, false};
const mcp::McpServer kUnrestricted{{}, false, false, true};

// Each test starts with a new session on an empty project, so undo steps and layers from one test
// never reach another.
class mcp_tools : public ::testing::Test {
  protected:
    engine::Session session{engine::Project::create("P")};
};

TEST_F(mcp_tools, lists_twelve_tools_with_their_schemas_and_annotations) {
    const json list = mcp::tool_list();
    std::vector<std::string> names;
    for (const json& tool : list) names.push_back(tool.at("name").get<std::string>());
    // The order is checked too, because the rest of this test picks tools by index: 0 to 8 are the
    // shared definitions, 9 is run, 10 is snapshot and 11 is view_map.
    EXPECT_EQ(names, (std::vector<std::string>{"list_layers", "search_commands", "run_command",
                                               "search_tools", "describe_tool", "run_tool",
                                               "read_features", "search_docs", "read_doc", "run",
                                               "snapshot", "view_map"}));
    const auto shared = tools::definitions();
    // Fixes the number of shared tools, so the indexes in the loop stay inside the list and line
    // up with the names above.
    ASSERT_EQ(shared.size(), 9u);
    for (std::size_t i = 0; i < shared.size(); ++i) {
        EXPECT_EQ(list[i].at("inputSchema"), shared[i].parameters) << shared[i].name;
        // These two have descriptions of their own here, checked further down. Their schemas are
        // still the shared ones.
        if (shared[i].name != "read_doc" && shared[i].name != "run_command")
            EXPECT_EQ(list[i].at("description"), shared[i].description) << shared[i].name;
    }
    for (const json& tool : list) {
        // Name, description, input schema and annotations, and nothing else.
        EXPECT_EQ(tool.size(), 4u);
        EXPECT_EQ(tool.at("annotations"),
                  mcp::tool_annotations(tool.at("name").get<std::string>()));
        EXPECT_TRUE(mcp::is_tool(tool.at("name").get<std::string>()));
    }
    EXPECT_EQ(list[2].at("description"),
              "Run a Orvella command by id with JSON parameters (see search_commands for ids and "
              "parameters). Each run is one undo step (edit.undo undoes it). Commands that read "
              "or write files or use the network run only when the server was started with "
              "--yes.");
    // Joins the page paths with commas in the order of the docs, so a new page appears in the
    // expected text without a change here.
    std::string pages;
    for (const auto& page : docs::pages())
        pages += std::string(pages.empty() ? "" : ", ") += page.path;
    EXPECT_EQ(list[8].at("description"),
              "Read a Orvella documentation page or section as Markdown. Use next_offset to "
              "continue budgeted results. Pages: " +
                  pages + ".");
    // The expected list is built from the same pages as the description, so the first and last
    // names are also checked as plain text. An empty or reordered list would otherwise pass.
    EXPECT_TRUE(pages.starts_with("index.md, installation.md, getting-started.md, "));
    EXPECT_TRUE(pages.ends_with(", sponsor.md, privacy.md"));

    EXPECT_EQ(list[9].at("inputSchema"),
              (json{{"properties",
                     {{"script",
                       {{"description", "One command per line: id {json}"}, {"type", "string"}}}}},
                    {"required", {"script"}},
                    {"type", "object"}}));
    EXPECT_EQ(list[10].at("inputSchema").at("properties").at("mode"),
              json::parse(R"({"enum":["auto","screen","render"],"type":"string"})"));
    EXPECT_EQ(list[10].at("inputSchema").at("properties").at("max_width").at("type"), "integer");
    EXPECT_EQ(list[10].at("inputSchema").at("properties").size(), 5u);
    // Without "required" an agent may call snapshot with no arguments at all.
    EXPECT_FALSE(list[10].at("inputSchema").contains("required"));
    const json pixels = {{"description", "Pixels (64 to 2048)"}, {"type", "integer"}};
    EXPECT_EQ(list[11].at("inputSchema"),
              (json{{"properties", {{"height", pixels}, {"width", pixels}}}, {"type", "object"}}));
    EXPECT_EQ(list[11].at("description"),
              "The map as it looks now, as a PNG image: look after changing it. The current "
              "view, at a size of your choosing (default 1024 x 640).");
}

// Two sets of hints cover the twelve tools. A tool that can change something gets the acting set,
// whatever a single call does with it.
TEST_F(mcp_tools, annotations_by_tool) {
    const json acting = {{"destructiveHint", true},
                         {"idempotentHint", false},
                         {"openWorldHint", true},
                         {"readOnlyHint", false}};
    const json reading = {{"destructiveHint", false},
                          {"idempotentHint", true},
                          {"openWorldHint", false},
                          {"readOnlyHint", true}};
    // Snapshot belongs here although it draws a picture like view_map, because with save_path it
    // writes a file.
    for (const char* name : {"run_command", "run_tool", "run", "snapshot"})
        EXPECT_EQ(mcp::tool_annotations(name), acting) << name;
    for (const char* name : {"list_layers", "search_commands", "search_tools", "describe_tool",
                             "read_features", "search_docs", "read_doc", "view_map"})
        EXPECT_EQ(mcp::tool_annotations(name), reading) << name;
    // Names are matched exactly: an empty name or another case, as in "Run", is no tool.
    for (const char* name : {"delegate", "load_skill", "", "Run"})
        EXPECT_FALSE(mcp::is_tool(name)) << name;
}

// A missing value means that the call may run, otherwise the text is the refusal the agent gets.
// Nothing is run here: the question is answered from the call, the session and the server's
// settings.
TEST_F(mcp_tools, permission_by_command_and_server) {
    const std::string plugin_tool = plugin_tool_id();
    ASSERT_FALSE(plugin_tool.empty());
    // No such command exists, but the prefix "plugin." is enough to make it reserved. At over 300
    // characters it also shows that a refusal echoes only the first part of a long id.
    const std::string long_id = "plugin." + std::string(300, 'x');
    struct Case {
        const char* what;
        ToolCall call;
        std::optional<std::string> cli;       // no --yes
        std::optional<std::string> yes;       // --yes
        std::optional<std::string> attached;  // attached to the desktop project
    };
    // The project comes as text, so neither a file nor an address is named in the call. It still
    // needs --yes, for what the project may contain.
    const std::string web_layers = not_run(
        "project.openText", "a project can bring in web layers that connect to the internet");
    // Starts with the closing quote of the id, like kReservedTail. It is expected only on the
    // attached server, where the project belongs to the user's open window.
    const std::string replace =
        "' is reserved to the user: it would replace the project they have open in Orvella. "
        "Work on the open project instead, or ask the user to open another";
    // --yes lifts the refusals for files, addresses, plugin commands and SQL, but not the reserved
    // ones. The value counts, not only its key: an https address under "path" is refused as
    // network, not as a file. Attaching adds a rule: project.new runs freely on the plain server
    // but is refused there. For project.importQgis the reserved text comes before that rule. An
    // unknown command passes even with a path, since running it fails anyway.
    const Case cases[] = {
        {"a data file", command_call("layer.addData", {{"path", "/tmp/x.geojson"}}),
         not_run("layer.addData", kFiles), std::nullopt, not_run("layer.addData", kFiles)},
        {"a web address under a file key",
         command_call("layer.addData", {{"path", "https://example.com/x.json"}}),
         not_run("layer.addData", kNetwork), std::nullopt, not_run("layer.addData", kNetwork)},
        {"a tile address", command_call("map.addTiles", {{"url", "https://h/{z}/{x}/{y}.png"}}),
         not_run("map.addTiles", kNetwork), std::nullopt, not_run("map.addTiles", kNetwork)},
        {"plugin management", command_call("plugin.install", {{"path", "/tmp/p.zip"}}),
         reserved("plugin.install"), reserved("plugin.install"), reserved("plugin.install")},
        {"a plugin list", command_call("plugin.list", json::object()), reserved("plugin.list"),
         reserved("plugin.list"), reserved("plugin.list")},
        {"a plugin's command", command_call("plugin:demo/hello", json::object()),
         not_run("plugin:demo/hello", "it runs a plugin's command"), std::nullopt,
         not_run("plugin:demo/hello", "it runs a plugin's command")},
        {"a plugin's tool", ToolCall{"", "run_tool", json{{"tool", plugin_tool}}},
         not_run("gp.run", "it runs a plugin's command"), std::nullopt,
         not_run("gp.run", "it runs a plugin's command")},
        {"a plugin's tool through gp.run", command_call("gp.run", {{"tool", plugin_tool}}),
         not_run("gp.run", "it runs a plugin's command"), std::nullopt,
         not_run("gp.run", "it runs a plugin's command")},
        {"a built-in tool", ToolCall{"", "run_tool", json{{"tool", "buffer"}}}, std::nullopt,
         std::nullopt, std::nullopt},
        {"an SQL query", command_call("layer.addSql", {{"sql", "SELECT 1"}}),
         not_run("layer.addSql",
                 "it runs an SQL query, which can read files on this computer and addresses on "
                 "the internet"),
         std::nullopt,
         not_run("layer.addSql",
                 "it runs an SQL query, which can read files on this computer and addresses on "
                 "the internet")},
        {"a new project", command_call("project.new", json::object()), std::nullopt, std::nullopt,
         "'project.new" + replace},
        {"a project file", command_call("project.open", {{"path", "/tmp/p.orvella"}}),
         not_run("project.open", kFiles), std::nullopt, "'project.open" + replace},
        {"a sample project", command_call("project.sample", json::object()), std::nullopt,
         std::nullopt, "'project.sample" + replace},
        {"a project text", command_call("project.openText", {{"text", "{}"}}), web_layers,
         std::nullopt, "'project.openText" + replace},
        {"a QGIS project", command_call("project.importQgis", {{"path", "/tmp/p.qgs"}}),
         reserved("project.importQgis"), reserved("project.importQgis"),
         reserved("project.importQgis")},
        {"a script command", command_call("script.run", json::object()), reserved("script.run"),
         reserved("script.run"), reserved("script.run")},
        {"undo without an agent", command_call("edit.undo", json::object()), std::nullopt,
         std::nullopt, std::nullopt},
        {"a plain command", command_call("map.zoomFull", json::object()), std::nullopt,
         std::nullopt, std::nullopt},
        {"an unknown command", command_call("no.suchCommand", {{"path", "/tmp/x"}}), std::nullopt,
         std::nullopt, std::nullopt},
        {"a long id echoed cut", command_call(long_id, json::object()),
         reserved(tools::cut_text(long_id, analysis::kEchoChars)),
         reserved(tools::cut_text(long_id, analysis::kEchoChars)),
         reserved(tools::cut_text(long_id, analysis::kEchoChars))},
        {"snapshot saved", ToolCall{"", "snapshot", json{{"save_path", "  /tmp/a.png "}}},
         "snapshot was not saved to '/tmp/a.png': it writes a file on this computer" +
             std::string(kYes),
         std::nullopt,
         "snapshot was not saved to '/tmp/a.png': it writes a file on this computer" +
             std::string(kYes)},
        {"snapshot blank path", ToolCall{"", "snapshot", json{{"save_path", " \t "}}}, std::nullopt,
         std::nullopt, std::nullopt},
        {"snapshot path not text", ToolCall{"", "snapshot", json{{"save_path", 5}}}, std::nullopt,
         std::nullopt, std::nullopt},
        {"reading tools", ToolCall{"", "list_layers", json{{"path", "/etc/passwd"}}}, std::nullopt,
         std::nullopt, std::nullopt},
        {"docs", ToolCall{"", "search_docs", json{{"query", "/etc/passwd"}}}, std::nullopt,
         std::nullopt, std::nullopt},
        {"view_map", ToolCall{"", "view_map", json{{"width", 10}}}, std::nullopt, std::nullopt,
         std::nullopt},
    };
    // Each call is put to four servers with the same session, so a difference between the answers
    // comes from the server's settings alone.
    for (const Case& c : cases) {
        EXPECT_EQ(mcp::permission_reason(kCli, session, c.call), c.cli) << c.what;
        EXPECT_EQ(mcp::permission_reason(kYesServer, session, c.call), c.yes) << c.what;
        EXPECT_EQ(mcp::permission_reason(kAttached, session, c.call), c.attached) << c.what;
        // An unrestricted server refuses none of these calls, not even the reserved commands.
        EXPECT_EQ(mcp::permission_reason(kUnrestricted, session, c.call), std::nullopt) << c.what;
    }
}

// A script is refused as a whole, with the number of the first line that may not run in front of
// that line's own reason.
TEST_F(mcp_tools, scripts_are_judged_line_by_line) {
    struct Case {
        const char* script;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"map.zoomFull {}\nlayer.addData {\"path\": \"/tmp/x.geojson\"}\nplugin.list",
         "line 2: " + not_run("layer.addData", kFiles)},
        {"# first\n\nmap.zoomFull\nplugin.list {}\n", "line 4: " + reserved("plugin.list")},
        {"map.zoomFull {}\nmap.basemap {\"name\": \"ocean\"}", std::nullopt},
        // The run tool reports a script it cannot read itself.
        {"map.zoomFull {not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mcp::permission_reason(kCli, session, script_call(c.script)), c.refusal)
            << c.script;
    // A script that is no text passes too: there is no command in it to judge.
    EXPECT_EQ(mcp::permission_reason(kCli, session, ToolCall{"", "run", json{{"script", 7}}}),
              std::nullopt);
    // Started with --yes, the server lets the same kind of file command through in a script as it
    // does on its own.
    EXPECT_EQ(mcp::permission_reason(kYesServer, session,
                                     script_call("layer.addData {\"path\": \"/tmp/x\"}")),
              std::nullopt);
}

TEST_F(mcp_tools, steps_keep_the_agent_that_took_them) {
    // The session stamps the agent named here on the steps taken from now on. With no agent set, a
    // step counts as the user's and its owner stays empty.
    session.acting_agent = "scout";
    ASSERT_TRUE(session.run("map.basemap", {{"name", "ocean"}}));
    ASSERT_EQ(session.history.undo_stack.size(), 1u);
    EXPECT_EQ(session.history.undo_stack.back().agent, "scout");
    session.acting_agent.reset();
    ASSERT_TRUE(session.run("map.basemap", {{"name", "atlas"}}));
    ASSERT_EQ(session.history.undo_stack.size(), 2u);
    EXPECT_EQ(session.history.undo_stack.back().agent, std::nullopt);
    // Moving steps between the stacks keeps their owners.
    ASSERT_TRUE(session.undo());
    ASSERT_TRUE(session.undo());
    // Undo takes the latest step first, so the user's step went onto the redo stack before
    // scout's. The last entry is the next one to redo.
    ASSERT_EQ(session.history.redo_stack.size(), 2u);
    EXPECT_EQ(session.history.redo_stack[0].agent, std::nullopt);
    EXPECT_EQ(session.history.redo_stack[1].agent, "scout");
    ASSERT_TRUE(session.redo());
    // Redo took the last entry, scout's, and the step kept its owner on the way back although no
    // agent is acting now.
    EXPECT_EQ(session.history.undo_stack.back().agent, "scout");
}

// Only the step on top of the stack counts, that is the one edit.undo or edit.redo would change
// next. Its owner is compared with the agent acting now.
TEST_F(mcp_tools, an_agent_undoes_and_redoes_only_its_own_steps) {
    const auto undo = command_call("edit.undo", json::object());
    const auto redo = command_call("edit.redo", json::object());
    // The owner is passed with its ending, "scout's" or "the user's". The text has no hint about
    // --yes, since starting the server with it would not help.
    const auto refusal = [](std::string_view id, std::string_view owner) {
        return "'" + std::string(id) + "' was not run: the step it would change is " +
               std::string(owner) + ", and an agent undoes and redoes only its own steps";
    };
    session.acting_agent = "scout";
    // Empty stacks: the commands say there is nothing to undo themselves.
    EXPECT_EQ(mcp::permission_reason(kCli, session, undo), std::nullopt);
    EXPECT_EQ(mcp::permission_reason(kCli, session, redo), std::nullopt);
    ASSERT_TRUE(session.run("map.basemap", {{"name", "ocean"}}));
    EXPECT_EQ(mcp::permission_reason(kCli, session, undo), std::nullopt);
    // The stack is unchanged and only the acting agent differs, so the same call that scout may
    // make is now refused.
    session.acting_agent = "other";
    EXPECT_EQ(mcp::permission_reason(kCli, session, undo), refusal("edit.undo", "scout's"));
    // The rule holds whatever the server allows, but not when unrestricted.
    EXPECT_EQ(mcp::permission_reason(kYesServer, session, undo), refusal("edit.undo", "scout's"));
    EXPECT_EQ(mcp::permission_reason(kUnrestricted, session, undo), std::nullopt);
    session.acting_agent.reset();
    // The user's step now lies on top of scout's. Scout is refused although its own step is just
    // below, because undo can't skip the newer one.
    ASSERT_TRUE(session.run("map.basemap", {{"name", "atlas"}}));
    session.acting_agent = "scout";
    EXPECT_EQ(mcp::permission_reason(kCli, session, undo), refusal("edit.undo", "the user's"));
    // The user's step undone by the user: on the redo stack it is still theirs.
    session.acting_agent.reset();
    // Moves the user's step to the redo stack and brings scout's step back to the top of the undo
    // stack. That is why redo is refused below while undo is allowed again.
    ASSERT_TRUE(session.undo());
    session.acting_agent = "scout";
    EXPECT_EQ(mcp::permission_reason(kCli, session, redo), refusal("edit.redo", "the user's"));
    EXPECT_EQ(mcp::permission_reason(kCli, session, undo), std::nullopt);
    // With no agent named, undo and redo are the user's own.
    session.acting_agent.reset();
    EXPECT_EQ(mcp::permission_reason(kCli, session, redo), std::nullopt);
}

TEST_F(mcp_tools, an_agent_undoes_in_a_script_only_on_its_own) {
    // Starts with the closing quote of the command id, as the other endings do.
    const std::string alone =
        "' runs on its own (run_command, or a script of that one line), "
        "so it takes back only your own last step";
    // For an agent, undo and redo in a script of several commands are refused whoever owns the
    // step. The owner is only looked up when the script holds that one command.
    session.acting_agent = "scout";
    ASSERT_TRUE(session.run("map.basemap", {{"name", "ocean"}}));
    EXPECT_EQ(
        mcp::permission_reason(kCli, session, script_call("map.zoomFull\n\nedit.redo\nedit.undo")),
        "line 3: 'edit.redo" + alone);
    // The comment is no command, so this still counts as a script of one line, and scout owns the
    // last step.
    EXPECT_EQ(mcp::permission_reason(kCli, session, script_call("# undo mine\nedit.undo")),
              std::nullopt);
    session.acting_agent = "other";
    EXPECT_EQ(mcp::permission_reason(kCli, session, script_call("# undo theirs\nedit.undo")),
              "line 2: 'edit.undo' was not run: the step it would change is scout's, and an "
              "agent undoes and redoes only its own steps");
    session.acting_agent.reset();
    // Without an agent the limit to a single command doesn't apply either.
    EXPECT_EQ(mcp::permission_reason(kCli, session, script_call("map.zoomFull\nedit.undo")),
              std::nullopt);
}

TEST_F(mcp_tools, calls_answer_with_text_results) {
    tests::TempDir tmp;
    const std::string path =
        tmp.put("points.geojson",
                R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":)"
                R"({"name":"a"},"geometry":{"type":"Point","coordinates":[10,50]}}]})")
            .string();
    // The same arguments go to both servers below, so only --yes decides between refusal and a new
    // layer.
    const json add = {{"command", "layer.addData"}, {"params", {{"path", path}}}};

    json refused = mcp::call_tool(kCli, session, "run_command", add);
    // A refusal reaches the agent as an ordinary result holding the reason as text and marked as
    // an error.
    EXPECT_EQ(refused, mcp::text_result(not_run("layer.addData", kFiles), true));
    // The check comes before the command runs, so a refused call leaves the map without a layer.
    EXPECT_TRUE(session.project.maps.at(0).layers.empty());

    json added = mcp::call_tool(kYesServer, session, "run_command", add);
    EXPECT_EQ(added.at("isError"), false) << added;
    ASSERT_EQ(session.project.maps.at(0).layers.size(), 1u);
    // The layer takes its name from the file, without the extension. The listing below looks for
    // the same name.
    EXPECT_EQ(session.project.maps.at(0).layers[0].name, "points");

    // Arguments that are no object count as none.
    const json layers = mcp::call_tool(kCli, session, "list_layers", nullptr);
    EXPECT_EQ(layers.at("isError"), false);
    EXPECT_NE(layers.at("content").at(0).at("text").get<std::string>().find("points"),
              std::string::npos);

    // The permission check lets an unreadable script pass, so this error is the run tool's own and
    // names the line.
    const json bad = mcp::call_tool(kCli, session, "run", {{"script", "map.zoomFull {nope"}});
    EXPECT_EQ(bad.at("isError"), true);
    EXPECT_NE(bad.at("content").at(0).at("text").get<std::string>().find("line 1"),
              std::string::npos)
        << bad;

    // The same holds for an unknown command: it is allowed to run and then fails as a command.
    const json failed =
        mcp::call_tool(kCli, session, "run_command", {{"command", "no.suchCommand"}});
    EXPECT_EQ(failed.at("isError"), true);

    // A refused snapshot draws and writes nothing.
    const std::string png = tmp.at("map.png");
    const json snap = mcp::call_tool(kCli, session, "snapshot", {{"save_path", png}});
    EXPECT_EQ(snap.at("isError"), true);
    // Only the refusal text. A snapshot that was drawn answers with two items, the picture and its
    // metadata.
    EXPECT_EQ(snap.at("content").size(), 1u);
    // The plain server has no --yes, so the refusal must come before the file is created.
    EXPECT_FALSE(std::filesystem::exists(png));
}

}  // namespace
}  // namespace orvella::assistant::mcp_tools_tests
