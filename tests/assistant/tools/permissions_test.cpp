// Which tool calls need the user's consent, which may be allowed for the rest
// of a conversation, and how a call is shown, judged over the full catalogue.
#include "assistant/tools/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "analysis/tools.hpp"
#include "engine/access.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/command.hpp"
#include "engine/lookups.hpp"
#include "engine/project.hpp"
#include "engine/script.hpp"
#include "engine/session.hpp"
#include "plugins/registered.hpp"

namespace orvella::assistant::tools_permissions_tests {
namespace {

using nlohmann::json;

constexpr std::string_view kFiles = "it reads or writes files on this computer";
constexpr std::string_view kNetwork = "it connects to an address on the internet";
constexpr std::string_view kReplaces = "it replaces the open project";
constexpr std::string_view kPlugin = "it runs a plugin's command";
constexpr std::string_view kReserved =
    "it is reserved to you (plugins, scripts, tasks, models and the Kestrix runner)";
constexpr std::string_view kSql =
    "it runs an SQL query, which can read files on this computer and addresses on the internet";

ToolCall command_call(std::string_view id, json params) {
    return ToolCall{"c1", "run_command", json{{"command", id}, {"params", std::move(params)}}};
}

ToolCall tool_call(std::string_view tool, json params) {
    return ToolCall{"c2", "run_tool", json{{"tool", tool}, {"params", std::move(params)}}};
}

// A run-time provider standing in for the Kestrix runner. The registry is
// process-wide and keeps the first provider of a name, so the tests look the
// tools up by their provider afterwards. Plugin tools come from the real
// "plugins" provider that every session registers, over the plugin list.
void register_outside_providers() {
    static const bool done = [] {
        const auto provider = [](std::string id) {
            return [id] {
                analysis::ToolSpec t;
                t.id = id;
                t.name = id + " tool";
                t.toolbox = "Outside";
                t.summary = "Runs outside code.";
                return std::vector<analysis::ToolSpec>{t};
            };
        };
        const auto refuse = [](const analysis::ToolSpec& t, analysis::ToolHost&,
                               const json&) -> base::Result<analysis::ToolOutput> {
            return base::fail(t.id + ": not run in tests");
        };
        analysis::register_provider("kestrix", provider("kestrix:judgeWarp"), refuse);
        return true;
    }();
    (void)done;
}

std::string provider_tool_id(std::string_view provider) {
    const auto tools = analysis::provider_tools(provider);
    return tools.empty() ? std::string() : tools.front()->id;
}

class tools_permissions : public ::testing::Test {
  protected:
    engine::Session session{engine::Project::create("P")};
};

TEST_F(tools_permissions, reading_tools_never_need_consent) {
    for (const char* name : {"list_layers", "read_features", "search_commands", "search_tools",
                             "describe_tool", "search_docs", "read_doc"}) {
        const ToolCall call{"c", name, json{{"path", "/etc/passwd"}, {"command", "project.open"}}};
        EXPECT_EQ(permission_reason(session, call), std::nullopt) << name;
        EXPECT_EQ(tools::reserved_to_user(session, call), std::nullopt) << name;
        EXPECT_EQ(tools::command_of_call(call), std::nullopt) << name;
    }
}

TEST_F(tools_permissions, reasons_and_keys_by_command) {
    struct Case {
        const char* what;
        ToolCall call;
        std::optional<std::string> reason;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"a data file", command_call("layer.addData", {{"path", "/tmp/x.geojson"}}),
         std::string(kFiles), R"(layer.addData {"path":"/tmp/x.geojson"})"},
        {"a web address", command_call("map.addTiles", {{"url", "https://example.com/t.png"}}),
         std::string(kNetwork), R"(map.addTiles {"url":"https://example.com/t.png"})"},
        {"a web address under a file key",
         command_call("layer.addData", {{"path", "https://example.com/x.json"}}),
         std::string(kFiles), R"(layer.addData {"path":"https://example.com/x.json"})"},
        {"the project replaced", command_call("project.open", {{"path", "/tmp/p.orvella"}}),
         std::string(kReplaces), std::nullopt},
        {"a sample project", command_call("project.sample", json::object()), std::string(kReplaces),
         std::nullopt},
        {"a QGIS project", command_call("project.importQgis", {{"path", "/tmp/p.qgs"}}),
         "it adds the files and web addresses a QGIS project names", std::nullopt},
        {"a plugin's own command", command_call("plugin:demo/hello", json::object()),
         std::string(kPlugin), std::nullopt},
        {"plugin management", command_call("plugin.install", {{"path", "/tmp/p.zip"}}),
         std::string(kReserved), std::nullopt},
        {"a script", command_call("script.run", json::object()), std::string(kReserved),
         std::nullopt},
        {"undo judged by its access", command_call("edit.undo", json::object()), std::nullopt,
         std::nullopt},
        {"an unknown command", command_call("no.suchCommand", {{"path", "/tmp/x"}}), std::nullopt,
         std::nullopt},
        {"a plain command", command_call("map.zoomFull", json::object()), std::nullopt,
         R"(map.zoomFull {})"},
        {"an SQL query", command_call("layer.addSql", {{"sql", "SELECT 1"}}), std::string(kSql),
         R"(layer.addSql {"sql":"SELECT 1"})"},
        {"blank database", command_call("layer.addSql", {{"sql", "SELECT 1"}, {"database", "  "}}),
         std::string(kSql), R"(layer.addSql {"database":"  ","sql":"SELECT 1"})"},
        {"a database named",
         command_call("layer.addSql", {{"sql", "SELECT 1"}, {"database", " /tmp/a.duckdb"}}),
         std::string(kSql) + " (as can views in the database  /tmp/a.duckdb)",
         R"(layer.addSql {"database":" /tmp/a.duckdb","sql":"SELECT 1"})"},
        {"a command given as a number", ToolCall{"c", "run_command", json{{"command", 12}}},
         std::nullopt, std::nullopt},
        {"no command", ToolCall{"c", "run_command", json::object()}, std::nullopt, std::nullopt},
        {"unreadable params",
         ToolCall{"c", "run_command", json{{"command", "map.zoomFull"}, {"params", "[1"}}},
         std::nullopt, std::nullopt},
        {"a built-in tool", tool_call("buffer", {{"distance", 100}}), std::nullopt,
         R"(gp.run:buffer {"distance":100})"},
        {"snapshot saved", ToolCall{"c", "snapshot", json{{"save_path", "/tmp/a.png"}}},
         "it writes a file on this computer", std::nullopt},
        {"snapshot blank path", ToolCall{"c", "snapshot", json{{"save_path", " \t"}}}, std::nullopt,
         std::nullopt},
        {"snapshot shown only", ToolCall{"c", "snapshot", json::object()}, std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(permission_reason(session, c.call), c.reason) << c.what;
        EXPECT_EQ(tools::reserved_to_user(session, c.call), c.key) << c.what;
    }
    // The data-store family's SQL command, judged by its spec alone (this
    // build's catalogue leaves it out until it has a handler).
    {
        engine::Session sql(engine::Project::create("P"), {engine::cmd::sql_query_spec()});
        EXPECT_EQ(permission_reason(sql, command_call("sql.query", {{"sql", "SELECT 1"}})),
                  std::string(kSql));
        EXPECT_EQ(permission_reason(
                      sql, command_call("sql.query", {{"sql", "SELECT 1"}, {"database", "pg"}})),
                  std::string(kSql) + " (as can views in the database pg)");
    }
}

TEST_F(tools_permissions, a_plugin_tool_is_a_plugin_command_whichever_road) {
    register_outside_providers();
    plugins::plugins_testing::Registered registered;
    registered.add(
        plugins::plugins_testing::tool_plugin("judgePlugin", "Judge", "count", "Judge Count"));
    const std::string plugin = provider_tool_id("plugins");
    const std::string kestrix = provider_tool_id("kestrix");
    ASSERT_FALSE(plugin.empty());
    ASSERT_FALSE(kestrix.empty());
    const ToolCall plugin_calls[] = {
        tool_call(plugin, json::object()),
        command_call("gp.run", {{"tool", plugin}, {"params", json::object()}}),
    };
    for (const auto& call : plugin_calls) {
        EXPECT_EQ(permission_reason(session, call), std::string(kPlugin)) << call.arguments;
        EXPECT_EQ(tools::reserved_to_user(session, call), std::nullopt) << call.arguments;
    }
    // A Kestrix tool runs outside code too and so counts as touching files;
    // the user may allow it for the conversation.
    const ToolCall warp = tool_call(kestrix, json::object());
    EXPECT_EQ(permission_reason(session, warp), std::string(kFiles));
    EXPECT_EQ(tools::reserved_to_user(session, warp), "gp.run:" + kestrix + " {}");
    // A plugin's tool inside a script is judged the same way.
    const auto lines =
        engine::script::parse("map.zoomFull {}\ngp.run {\"tool\": \"" + plugin + "\"}\n");
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(mcp::script_line_reasons(session, *lines),
              std::vector<std::string>{"line 2 (gp.run): " + std::string(kPlugin)});
}

// Every command whose parameter description names a file or an address, or
// that runs SQL or a plugin, asks before it runs when given such a value.
TEST_F(tools_permissions, every_command_taking_files_or_addresses_asks) {
    constexpr std::array<std::string_view, 10> kFileKeys = {
        "path", "folder", "dir",    "file",       "url",
        "uri",  "source", "output", "connection", "database"};
    std::size_t judged = 0;
    for (const engine::CommandSpec& spec : session.catalog) {
        const std::string id(spec.id);
        if (id.starts_with("plugin")) {
            EXPECT_NE(permission_reason(session, command_call(id, json::object())), std::nullopt)
                << id;
            EXPECT_EQ(tools::reserved_to_user(session, command_call(id, json::object())),
                      std::nullopt)
                << id;
            ++judged;
            continue;
        }
        const auto names = engine::CommandSpec::param_names(spec.params);
        if (!names) continue;
        for (const std::string& name : *names) {
            if (name == "sql") {
                EXPECT_NE(permission_reason(session, command_call(id, {{"sql", "SELECT 1"}})),
                          std::nullopt)
                    << id;
                ++judged;
            }
            if (std::find(kFileKeys.begin(), kFileKeys.end(), name) == kFileKeys.end()) continue;
            for (const char* value : {"/tmp/orvella-consent/x.geojson", "https://example.com/x"}) {
                EXPECT_NE(permission_reason(session, command_call(id, {{name, value}})),
                          std::nullopt)
                    << id << " " << name << " " << value;
            }
            ++judged;
        }
    }
    // The catalogue has a good many such commands; a table that judged none
    // would prove nothing.
    EXPECT_GT(judged, 20u);
}

TEST_F(tools_permissions, approval_keys_follow_command_and_values) {
    const auto key = [&](const char* params_text) {
        return tools::reserved_to_user(
            session, ToolCall{"c", "run_command",
                              json{{"command", "layer.addData"}, {"params", params_text}}});
    };
    const auto a = key(R"({"path": "/tmp/a.csv", "x": "lon", "y": "lat"})");
    const auto b = key(R"({"y": "lat", "x": "lon", "path": "/tmp/a.csv"})");
    const auto c = key(R"({"y": "lat", "x": "lon", "path": "/tmp/b.csv"})");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(*a, R"(layer.addData {"path":"/tmp/a.csv","x":"lon","y":"lat"})");
}

TEST_F(tools_permissions, a_script_names_the_lines_that_need_consent) {
    struct Case {
        std::string script;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"map.zoomFull {}\nlayer.addData {\"path\": \"/tmp/x.geojson\"}\nmap.zoomFull {}\n",
         "line 2 (layer.addData): " + std::string(kFiles)},
        {"project.open {\"path\": \"/tmp/p\"}\nmap.addTiles {\"url\": \"https://h/x\"}",
         "line 1 (project.open): " + std::string(kReplaces) +
             "; line 2 (map.addTiles): " + std::string(kNetwork)},
        {"map.zoomFull {}\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(permission_reason(session, ToolCall{"c", "run", json{{"script", c.script}}}),
                  c.reason)
            << c.script;
    }
    EXPECT_EQ(permission_reason(session, ToolCall{"c", "run", json{{"script", 5}}}), std::nullopt);
}

TEST_F(tools_permissions, reserved_list_and_calls_shown) {
    const auto reserved = engine::reserved_commands();
    ASSERT_EQ(reserved.size(), 31u);
    EXPECT_EQ(reserved.front(), "gp.installKestrix");
    EXPECT_EQ(reserved[15], "edit.undo");
    EXPECT_EQ(reserved.back(), "earthdata.logout");

    EXPECT_EQ(tools::describe_call(tool_call("buffer", {{"distance", 100}})),
              R"(gp.run {"params":{"distance":100},"tool":"buffer"})");
    EXPECT_EQ(tools::describe_call(ToolCall{"c", "run_command", json{{"command", 12}}}), "12 {}");
    EXPECT_EQ(tools::describe_call(command_call("map.zoomFull", json::object())),
              "map.zoomFull {}");
    const std::string task(400, 'a');
    EXPECT_EQ(tools::describe_call(ToolCall{"c", "delegate", json{{"task", task}}}),
              "Delegated: " + std::string(300, 'a'));
    const std::string long_path(400, 'p');
    const std::string shown =
        tools::describe_call(command_call("layer.addData", {{"name", long_path}}));
    EXPECT_TRUE(shown.ends_with("\u2026")) << shown;

    // Secrets never reach the screen, whichever road the call takes.
    const ToolCall secret_calls[] = {
        command_call("connection.login", {{"name", "db"}, {"password", "hunter2-secret"}}),
        tool_call("buffer", {{"password", "hunter2-secret"}}),
        ToolCall{"c", "snapshot", json{{"api_key", "hunter2-secret"}}},
        command_call("layer.addData", {{"path", "https://user:hunter2-secret@example.com/x.json"}}),
    };
    for (const auto& call : secret_calls) {
        const std::string text = tools::describe_call(call);
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    }
}

TEST_F(tools_permissions, texts_from_the_model_keep_to_one_line_of_the_prompt) {
    // A command id or task with line breaks could otherwise draw a second,
    // made-up line under the real one ("  allowed: ...").
    const ToolCall calls[] = {
        ToolCall{"c", "run_command", json{{"command", "map.zoomFull\n  allowed: layer.addData"}}},
        ToolCall{"c", "delegate", json{{"task", "look\r\nthen\u2028more"}}},
        ToolCall{"c", "run_tool", json{{"tool", "buffer\n"}, {"params", {{"a", "b\nc"}}}}},
    };
    for (const auto& call : calls) {
        const std::string shown = tools::describe_call(call);
        EXPECT_EQ(shown.find_first_of("\r\n"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\u2028"), std::string::npos) << shown;
    }
    engine::Session sql(engine::Project::create("P"), {engine::cmd::sql_query_spec()});
    const auto reason = permission_reason(
        sql, command_call("sql.query", {{"sql", "SELECT 1"}, {"database", "pg\n  (allowed)"}}));
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, std::string(kSql) + " (as can views in the database pg   (allowed))");
}

}  // namespace
}  // namespace orvella::assistant::tools_permissions_tests
