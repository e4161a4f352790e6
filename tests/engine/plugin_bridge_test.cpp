// Plugin commands through `Session::run`: resolution, the frame's undo steps,
// the panel state sent and taken back, and `plugin.panel`. The plugins are
// small python3 programs that answer by the command's local id.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "engine/catalog.hpp"
#include "engine/cmd/plugin_fetch.hpp"
#include "engine/command_runs.hpp"
#include "engine/session.hpp"
#include "engine/session/panels.hpp"
#include "plugins/list.hpp"
#include "plugins/panel.hpp"
#include "plugins/registered.hpp"
#include "temp_dir.hpp"

namespace orvella::engine::plugin_bridge_test {

using nlohmann::json;
namespace pl = orvella::plugins;

// Answers by the request's `id`; "export" (and any other id) echoes the
// request it read.
constexpr const char* kProgram = R"py(import json, sys
def send(o):
    sys.stdout.write(json.dumps(o) + "\n")
    sys.stdout.flush()
request = json.loads(sys.stdin.readline())
command = request["id"]
if command == "fail":
    send({"error": "no roads in view"})
elif command == "state":
    send({"ok": {"panel": {"items": {"status": {"text": "Ready"}}}}})
elif command == "weird":
    send({"ok": {"panel": 5, "x": 1}})
elif command == "reply":
    send({"ok": {"panel": {"values": {"release": 90},
                           "items": {"status": {"text": "Done", "label": "State"},
                                     "release": {"min": 5, "max": 80, "labels": ["low", 3]}}}}})
elif command == "ask":
    send({"call": {"op": "host.info", "params": {}}})
    send({"ok": json.loads(sys.stdin.readline())})
elif command == "logs":
    send({"log": "hello"})
    send({"ok": True})
else:
    send({"ok": {"request": request}})
)py";

pl::PanelItemDecl widget(std::string kind, std::string id, std::string label) {
    pl::PanelItemDecl item;
    item.kind = std::move(kind);
    item.id = std::move(id);
    item.label = std::move(label);
    return item;
}

// A text, a checkbox (on by default) and a slider from 0 to 100 (10 by
// default); `state` names the state command.
pl::PanelDecl roads_panel(std::string state) {
    pl::PanelDecl panel;
    panel.title = "Roads";
    panel.state = std::move(state);
    pl::PanelItemDecl status = widget("text", "status", "");
    status.text = "Idle";
    pl::PanelItemDecl labels = widget("checkbox", "labels", "Labels");
    labels.default_value = base::JsonValue(json(true));
    pl::PanelItemDecl release = widget("slider", "release", "Release");
    release.max = 100;
    release.default_value = base::JsonValue(json(10));
    panel.items = {status, labels, release};
    return panel;
}

struct Fixture {
    tests::TempDir dir;
    pl::plugins_testing::Registered registered;
    Session s{Project::create("P")};

    Fixture() { dir.put("plugin.py", kProgram); }

    // A process plugin running the program, with the commands the program
    // knows; `edit` grants the edit permission.
    pl::Plugin plugin(std::string id, std::string name, bool edit,
                      std::optional<pl::PanelDecl> panel = std::nullopt) const {
        pl::Plugin p;
        p.manifest.id = std::move(id);
        p.manifest.name = std::move(name);
        p.manifest.version = "1.0.0";
        p.manifest.runtime = pl::Runtime::Process;
        if (edit) p.manifest.permissions = {pl::Permission::Edit};
        for (const auto& [command, label] :
             std::vector<std::pair<std::string, std::string>>{{"export", "Export Roads"},
                                                              {"state", "Panel State"},
                                                              {"fail", "Fail"},
                                                              {"weird", "Weird"},
                                                              {"reply", "Reply"},
                                                              {"ask", "Ask"},
                                                              {"logs", "Logs"}}) {
            p.manifest.commands.push_back(pl::CommandDecl{command, label, "", "", "{}"});
        }
        p.manifest.panel = std::move(panel);
        p.runtime.kind = pl::PluginRuntime::Kind::Process;
        p.runtime.process = command_runs::python_program(dir.dir);
        p.sha256 = std::string(64, 'd');
        return p;
    }
    void add(pl::Plugin p) { registered.add(std::move(p)); }

    json ok(std::string_view id, const json& params) { return command_runs::run_ok(s, id, params); }
    std::string error(std::string_view id, const json& params) {
        return command_runs::run_error(s, id, params);
    }
    json panel() { return ok("plugin.panel", json{{"id", "demo"}}); }
    std::size_t errors_logged(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& e : s.log.entries) n += e.level == MessageLevel::Error && e.text == text;
        return n;
    }
};

// The panel state of `roads_panel` as `plugin.panel` first answers it.
json default_panel_json() {
    const json plain = {{"enabled", true}, {"label", nullptr}, {"labels", json::array()},
                        {"max", 0},        {"min", 0},         {"text", ""},
                        {"visible", true}};
    json status = plain;
    status["text"] = "Idle";
    json release = plain;
    release["max"] = 100;
    return {{"items", {{"labels", plain}, {"release", release}, {"status", status}}},
            {"values", {{"labels", true}, {"release", 10}}}};
}

}  // namespace orvella::engine::plugin_bridge_test

namespace orvella::engine {

using namespace plugin_bridge_test;

TEST(PluginBridge, IdsThatNameNoRunnableCommandAreRefusedQuietly) {
    Fixture f;
    f.add(f.plugin("demo", "Demo Tools", true));
    f.add(f.plugin("off", "Off Tools", true));
    ASSERT_TRUE(pl::set_enabled("off", false));
    const std::uint64_t runs = f.s.running.count;
    const std::pair<const char*, const char*> cases[] = {
        {"plugin:x", "unknown command 'plugin:x'"},
        {"plugin:", "unknown command 'plugin:'"},
        {"plugin:nobody/export", "unknown command 'plugin:nobody/export'"},
        {"plugin:demo/Export", "unknown command 'plugin:demo/Export'"},
        {"plugin:demo/export/x", "unknown command 'plugin:demo/export/x'"},
        {"plugin:off/export", "the plugin Off Tools is disabled"},
        {"plugin:off/nothing", "the plugin Off Tools is disabled"},
    };
    for (const auto& [id, message] : cases) {
        f.s.history.group = "k";
        EXPECT_EQ(f.error(id, json::object()), message) << id;
        // Used up, as a refused built-in command uses it up.
        EXPECT_FALSE(f.s.history.group) << id;
    }
    // Nothing logged, nothing run.
    EXPECT_TRUE(f.s.log.entries.empty());
    EXPECT_EQ(f.s.running.count, runs);
    EXPECT_TRUE(f.s.history.undo_stack.empty());
}

TEST(PluginBridge, ACommandWithoutEditLeavesNoUndoStep) {
    Fixture f;
    f.add(f.plugin("demo", "Demo Tools", false));
    const std::uint64_t runs = f.s.running.count;
    const json answer = f.ok("plugin:demo/export", json{{"road", "A1"}});
    EXPECT_EQ(answer["request"], (json{{"abi", 1},
                                       {"id", "export"},
                                       {"kind", "command"},
                                       {"lang", pl::current_lang()},
                                       {"params", {{"road", "A1"}}}}));
    EXPECT_TRUE(f.s.history.undo_stack.empty());
    EXPECT_FALSE(f.s.project_state.unsaved);
    EXPECT_EQ(f.s.running.count, runs + 1);
    EXPECT_EQ(f.s.running.depth, 0u);
}

TEST(PluginBridge, EachRunOfAnEditCommandIsOneUndoStepWithItsLabel) {
    Fixture f;
    f.add(f.plugin("demo", "Demo Tools", true));
    f.ok("plugin:demo/export", json::object());
    f.ok("plugin:demo/export", json::object());
    ASSERT_EQ(f.s.history.undo_stack.size(), 2u);
    EXPECT_TRUE(f.s.project_state.unsaved);
    EXPECT_EQ(f.s.running.change_depth, 0u);
    // Two outermost runs offered the same key make one more step.
    for (int i = 0; i < 2; ++i) {
        f.s.history.group = "k";
        f.ok("plugin:demo/export", json::object());
        EXPECT_FALSE(f.s.history.group);
    }
    ASSERT_EQ(f.s.history.undo_stack.size(), 3u);
    // A failed run makes none.
    EXPECT_EQ(f.error("plugin:demo/fail", json::object()), "Fail: no roads in view");
    EXPECT_EQ(f.s.history.undo_stack.size(), 3u);
    EXPECT_EQ(f.errors_logged("Fail: no roads in view"), 1u);

    pl::unregister("demo");
    for (const UndoSnapshot& step : f.s.history.undo_stack) EXPECT_EQ(step.label, "Export Roads");
}

TEST(PluginBridge, AStateCommandThatOnlyReadsLeavesNoUndoStep) {
    Fixture f;
    f.add(f.plugin("demo", "Demo Tools", true, roads_panel("state")));
    f.ok("plugin:demo/state", json::object());
    EXPECT_TRUE(f.s.history.undo_stack.empty());
    EXPECT_FALSE(f.s.running.no_undo_step);
    EXPECT_EQ(f.panel()["items"]["status"]["text"], "Ready");
    // Another command of the same plugin is a step.
    f.ok("plugin:demo/export", json::object());
    ASSERT_EQ(f.s.history.undo_stack.size(), 1u);
    EXPECT_EQ(f.s.history.undo_stack.back().label, "Export Roads");
}

TEST(PluginBridge, PanelParametersSetTheValuesBeforeTheCall) {
    Fixture f;
    f.add(f.plugin("demo", "Demo Tools", false, roads_panel("state")));
    f.add(f.plugin("plain", "Plain Tools", false));
    struct Case {
        json params;
        json sent_params;
        json changed;
        int release;
    };
    const Case cases[] = {
        {json{{"panel", {{"release", 40}, {"nothing", 1}, {"labels", "no"}}}, {"road", "A1"}},
         json{{"road", "A1"}}, json{"release"}, 40},
        // A slider is clamped into its range; a panel member that is no
        // object sets nothing but is taken out all the same.
        {json{{"panel", {{"release", 400}}}}, json::object(), json{"release"}, 100},
        {json{{"panel", 7}, {"road", "A1"}}, json{{"road", "A1"}}, json::array(), 100},
        {json{{"road", "A1"}}, json{{"road", "A1"}}, json::array(), 100},
    };
    for (const Case& c : cases) {
        const json request = f.ok("plugin:demo/export", c.params)["request"];
        EXPECT_EQ(request["params"], c.sent_params) << c.params.dump();
        EXPECT_EQ(request["panel"], (json{{"changed", c.changed},
                                          {"values", {{"labels", true}, {"release", c.release}}}}))
            << c.params.dump();
        EXPECT_EQ(f.panel()["values"]["release"], c.release) << c.params.dump();
    }
    // Without a panel the parameters go unchanged and the request has none.
    const json params = {{"panel", {{"release", 40}}}, {"road", "A1"}};
    const json request = f.ok("plugin:plain/export", params)["request"];
    EXPECT_EQ(request["params"], params);
    EXPECT_FALSE(request.contains("panel"));
    EXPECT_FALSE(f.s.panel_states->by_plugin.contains("plain"));
}

TEST(PluginBridge, AFailingCommandPutsThePanelValuesBack) {
    Fixture f;
    f.add(f.plugin("demo", "Demo Tools", true, roads_panel("state")));
    f.ok("plugin:demo/export", json{{"panel", {{"release", 30}}}});
    EXPECT_EQ(f.error("plugin:demo/fail", json{{"panel", {{"release", 40}, {"labels", false}}}}),
              "Fail: no roads in view");
    const json values = f.panel()["values"];
    EXPECT_EQ(values, (json{{"labels", true}, {"release", 30}}));
    EXPECT_EQ(f.errors_logged("Fail: no roads in view"), 1u);
    EXPECT_EQ(f.s.history.undo_stack.size(), 1u);
}

TEST(PluginBridge, AnAnswersPanelObjectIsTakenInAndNothingElse) {
    Fixture f;
    f.add(f.plugin("demo", "Demo Tools", false, roads_panel("")));
    // Not an object: the answer is the result as it came, the state as it was.
    EXPECT_EQ(f.ok("plugin:demo/weird", json::object()), (json{{"panel", 5}, {"x", 1}}));
    EXPECT_EQ(f.panel(), default_panel_json());

    EXPECT_TRUE(f.ok("plugin:demo/reply", json::object()).contains("panel"));
    json expected = default_panel_json();
    expected["items"]["status"]["text"] = "Done";
    expected["items"]["status"]["label"] = "State";
    expected["items"]["release"]["min"] = 5;
    expected["items"]["release"]["max"] = 80;
    expected["items"]["release"]["labels"] = {"low", ""};
    expected["values"]["release"] = 80;
    EXPECT_EQ(f.panel(), expected);
}

TEST(PluginBridge, PanelCommandRefusals) {
    Fixture f;
    f.add(f.plugin("demo", "Demo Tools", false, roads_panel("state")));
    f.add(f.plugin("off", "Off Tools", false, roads_panel("state")));
    f.add(f.plugin("plain", "Plain Tools", false));
    ASSERT_TRUE(pl::set_enabled("off", false));
    const std::pair<json, const char*> cases[] = {
        {json(), "id is required"},
        {json::object(), "id is required"},
        {json{{"id", 5}}, "id is required"},
        {json{{"id", "nobody"}}, "no plugin 'nobody'"},
        {json{{"id", "off"}}, "the plugin Off Tools is disabled"},
        {json{{"id", "plain"}, {"refresh", true}}, "Plain Tools has no panel"},
    };
    for (const auto& [params, message] : cases) {
        EXPECT_EQ(f.error("plugin.panel", params), message) << params.dump();
    }
    const CommandSpec* spec = commands::find(f.s.catalog, "plugin.panel");
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->label, "Plugin Panel State");
    EXPECT_EQ(spec->ribbon, "Plugins");
    EXPECT_FALSE(spec->mutating);
    EXPECT_EQ(spec->files, FileUse::No);
    EXPECT_EQ(
        spec->params,
        R"({"id": plugin id, "values"?: {widget id: true/false or a whole number}, "refresh"?: bool (run the panel's state command)})");
    EXPECT_EQ(CommandSpec::param_names(spec->params),
              (std::vector<std::string>{"id", "values", "refresh"}));
}

TEST(PluginBridge, PanelCommandSetsValuesAndRefreshes) {
    Fixture f;
    f.add(f.plugin("demo", "Demo Tools", true, roads_panel("state")));
    EXPECT_EQ(f.panel(), default_panel_json());
    // Values are set and clamped; other members are skipped.
    const json set = f.ok("plugin.panel",
                          json{{"id", "demo"}, {"values", {{"release", 500}, {"labels", false}}}});
    EXPECT_EQ(set["values"], (json{{"labels", false}, {"release", 100}}));
    // Refreshing runs the state command, whose answer is taken in; it is no
    // undo step.
    const json refreshed = f.ok("plugin.panel", json{{"id", "demo"}, {"refresh", "yes"}});
    EXPECT_EQ(refreshed["items"]["status"]["text"], "Ready");
    EXPECT_EQ(refreshed["values"], (json{{"labels", false}, {"release", 100}}));
    EXPECT_TRUE(f.s.history.undo_stack.empty());
}

TEST(PluginBridge, PanelRefreshWithoutAStateCommandRunsNothing) {
    Fixture f;
    f.add(f.plugin("demo", "Demo Tools", false, roads_panel("")));
    const std::uint64_t runs = f.s.running.count;
    EXPECT_EQ(f.ok("plugin.panel", json{{"id", "demo"}, {"refresh", true}}), default_panel_json());
    EXPECT_EQ(f.s.running.count, runs + 1);
}

TEST(PluginBridge, AFailedRefreshPutsTheValuesBackAndIsToldOnce) {
    Fixture f;
    f.add(f.plugin("demo", "Demo Tools", true, roads_panel("fail")));
    EXPECT_EQ(f.error("plugin.panel",
                      json{{"id", "demo"}, {"values", {{"release", 40}}}, {"refresh", true}}),
              "Fail: no roads in view");
    EXPECT_EQ(f.errors_logged("Fail: no roads in view"), 1u);
    EXPECT_EQ(f.panel(), default_panel_json());
}

TEST(PluginBridge, APanelDeclaredAnewStartsFromItsDefaults) {
    Fixture f;
    f.add(f.plugin("demo", "Demo Tools", false, roads_panel("state")));
    f.ok("plugin.panel", json{{"id", "demo"}, {"values", {{"release", 40}}}});
    // The same declaration again keeps the values.
    f.add(f.plugin("demo", "Demo Tools", false, roads_panel("state")));
    EXPECT_EQ(f.panel()["values"]["release"], 40);
    pl::PanelDecl other = roads_panel("state");
    other.title = "Roads and rails";
    f.add(f.plugin("demo", "Demo Tools", false, other));
    EXPECT_EQ(f.panel(), default_panel_json());
    // A plugin gone takes its state with it.
    pl::unregister("demo");
    EXPECT_EQ(f.error("plugin.panel", json{{"id", "demo"}}), "no plugin 'demo'");
    EXPECT_EQ(f.s.current_panel_state("demo"), nullptr);
    EXPECT_FALSE(f.s.panel_states->by_plugin.contains("demo"));
}

TEST(PluginBridge, HostRequestsAreAnsweredDuringTheCall) {
    Fixture f;
    f.add(f.plugin("demo", "Demo Tools", true));
    EXPECT_EQ(
        f.ok("plugin:demo/ask", json::object()),
        (json{
            {"ok",
             {{"orvella", "0.4.0"}, {"abi", 1}, {"plugin", "demo"}, {"permissions", {"edit"}}}}}));
}

TEST(PluginBridge, APluginsLogLinesGoToTheProgramLogUnderItsId) {
    Fixture f;
    f.add(f.plugin("demo", "Demo Tools", false));
    std::mutex lock;
    std::vector<std::string> lines;
    base::log::set_debug_sink([&](std::string_view target, std::string_view text) {
        if (target != kPluginCommandLogTarget) return;
        const std::lock_guard guard(lock);
        lines.emplace_back(text);
    });
    const auto answer = f.s.run("plugin:demo/logs", json::object());
    base::log::set_debug_sink({});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(lines, std::vector<std::string>{"demo: hello"});
    EXPECT_EQ(kPluginCommandLogTarget, "orvella_engine::cmd::plugins");
}

}  // namespace orvella::engine
