// script.run through Session::run: one snapshot and one undo step for the
// whole script, a failing line restoring the project, refusals before any
// line runs, the line limit and the active layer a line names.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/catalog.hpp"
#include "engine/checks.hpp"
#include "engine/session.hpp"

namespace workflows_script_test {

using nlohmann::json;
namespace eng = orvella::engine;
namespace odata = orvella::data;

// Calls of the counting command since the test began; the command changes
// nothing in the project, so a restore cannot hide that it ran.
int& count_calls() {
    static int n = 0;
    return n;
}

eng::CommandResult count_run(eng::Session&, const json& params) {
    ++count_calls();
    return json{{"seen", params}};
}

eng::CommandResult throw_run(eng::Session& s, const json&) {
    s.project.name = "half done";
    throw std::runtime_error("broken");
}

eng::CommandSpec test_spec(std::string_view id, eng::RunFn run, bool mutating) {
    eng::CommandSpec spec;
    spec.id = id;
    spec.label = id;
    spec.enabled = eng::checks::always;
    spec.run = run;
    spec.mutating = mutating;
    spec.files = eng::FileUse::No;
    return spec;
}

std::vector<eng::CommandSpec> catalogue() {
    auto specs = eng::commands::catalog();
    specs.push_back(test_spec("test.count", count_run, false));
    specs.push_back(test_spec("test.throw", throw_run, true));
    specs.push_back(test_spec("edit.testCount", count_run, true));
    return specs;
}

struct Fixture {
    eng::Session s{eng::Project::create("P"), catalogue()};

    // Point layers A, B and C; C (the last added) is active.
    Fixture() {
        count_calls() = 0;
        for (const char* name : {"A", "B", "C"}) {
            odata::Dataset ds(name, orvella::geom::GeometryType::Point, {});
            ds.push_feature(orvella::geom::Geometry::point(1, 1), {});
            s.add_layer(std::move(ds));
        }
        s.project_state.unsaved = false;
    }
    eng::CommandResult script(std::string_view text) {
        return s.run("script.run", json{{"script", text}});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& l : s.map().layers) out.push_back(l.name);
        // The list runs top first; the names read in the order added.
        std::reverse(out.begin(), out.end());
        return out;
    }
    std::string active() const {
        const auto* l = s.map().find_layer(s.selection.active_layer.value_or(0));
        return l ? l->name : "<none>";
    }
};

const std::vector<std::string> kABC = {"A", "B", "C"};

TEST(ScriptRun, AGoodScriptIsOneUndoStep) {
    Fixture f;
    const auto steps = f.s.history.undo_stack.size();
    auto r = f.script(
        "# rename two layers\n"
        "layer.rename {\"layer\": \"A\", \"name\": \"X\"}\n"
        "\n"
        "layer.rename= {\"layer\": \"B\", \"name\": \"Y\"}\n"
        "test.count\n");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ((*r)["ran"].size(), 3u);
    EXPECT_EQ((*r)["ran"][0]["line"], 2);
    EXPECT_EQ((*r)["ran"][0]["command"], "layer.rename");
    EXPECT_EQ((*r)["ran"][1]["line"], 4);
    EXPECT_EQ((*r)["ran"][2],
              json({{"line", 5}, {"command", "test.count"}, {"result", {{"seen", nullptr}}}}));
    EXPECT_EQ(r->size(), 1u);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"X", "Y", "C"}));
    EXPECT_EQ(f.s.history.undo_stack.size(), steps + 1);
    EXPECT_TRUE(f.s.project_state.unsaved);

    ASSERT_TRUE(f.s.run("edit.undo", nullptr));
    EXPECT_EQ(f.names(), kABC);
    EXPECT_EQ(f.s.history.undo_stack.size(), steps);
}

TEST(ScriptRun, AFailingThirdLineRestoresTheProject) {
    Fixture f;
    const auto steps = f.s.history.undo_stack.size();
    auto r = f.script(
        "layer.rename {\"layer\": \"A\", \"name\": \"X\"}\n"
        "gp.env {\"cellSize\": 0.5}\n"
        "layer.rename {\"layer\": \"nope\", \"name\": \"Z\"}\n"
        "test.count\n");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("line 3: layer.rename: ")) << r.error();
    EXPECT_EQ(count_calls(), 0);
    EXPECT_EQ(f.names(), kABC);
    EXPECT_FALSE(f.s.project.gp_env.cell_size);
    EXPECT_EQ(f.s.project.name, "P");
    EXPECT_EQ(f.s.history.undo_stack.size(), steps);
    EXPECT_FALSE(f.s.project_state.unsaved);
}

TEST(ScriptRun, RefusalsComeBeforeAnyLineRuns) {
    struct Case {
        const char* text;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"test.count\nscript.run {\"script\": \"test.count\"}",
         "line 2: 'script.run' can't run in a script"},
        {"test.count\n\nnotebook.run", "line 3: 'notebook.run' can't run in a script"},
        {"test.count\nui.showPane {\"pane\": \"x\"}",
         "line 2: 'ui.showPane' can't run in a script"},
        {"test.count\ntest.count {oops}", nullptr},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto r = f.script(c.text);
        ASSERT_FALSE(r) << c.text;
        if (c.error) {
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r.error().starts_with("line 2: ")) << r.error();
        }
        EXPECT_EQ(count_calls(), 0) << c.text;
    }
}

TEST(ScriptRun, LineFaultsNameTheLine) {
    struct Case {
        const char* text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"test.count\nnope.command {}", "line 2: unknown command 'nope.command'"},
        // Plugin commands are not in the catalogue.
        {"plugin:p/c", "line 1: unknown command 'plugin:p/c'"},
        // Ids match exactly.
        {"Test.Count", "line 1: unknown command 'Test.Count'"},
        {"gp.env {\"cellSize\": 10}", "line 1: gp.env: cellSize is degrees, above 0"},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto r = f.script(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error);
    }

    // An unavailable command reports the check's reason.
    eng::Session bare{eng::Project::create("P"), catalogue()};
    auto r =
        bare.run("script.run", json{{"script", "# nothing yet\nlayer.rename {\"name\": \"X\"}"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("line 2: layer.rename: ")) << r.error();
    EXPECT_GT(r.error().size(), std::string("line 2: layer.rename: ").size());
}

// The editing guard asks about the active layer, which a line naming a
// layer has made the one it names.
TEST(ScriptRun, TheEditingGuardRefusesALine) {
    Fixture f;
    auto* a = f.s.map_mut().first.find_layer_by_name("A");
    a->source.emplace();
    a->source->path = "a.parquet";
    const std::string refusal =
        "edit.testCount: A is read in place from its file; Load All Features (layer.loadAll) to "
        "edit it";
    auto named = f.script("edit.testCount {\"layer\": \"A\"}");
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error(), "line 1: " + refusal);
    auto active =
        f.script("layer.visibility {\"layer\": \"A\", \"visible\": true}\nedit.testCount");
    ASSERT_FALSE(active);
    EXPECT_EQ(active.error(), "line 2: " + refusal);
    EXPECT_EQ(count_calls(), 0);
    ASSERT_TRUE(f.script("edit.testCount {\"layer\": \"B\"}"));
    EXPECT_EQ(count_calls(), 1);
}

TEST(ScriptRun, TheScriptParameter) {
    for (const json& params : {json(nullptr), json::object(), json{{"script", 3}},
                               json{{"script", json::array({"test.count"})}}}) {
        Fixture f;
        auto r = f.s.run("script.run", params);
        ASSERT_FALSE(r) << params.dump();
        EXPECT_EQ(r.error(), "script is required");
    }
    Fixture f;
    auto r = f.script("\n# only comments\n   \n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json({{"ran", json::array()}}));
}

TEST(ScriptRun, RunsOnlyTheFirstTenThousandLines) {
    Fixture f;
    std::string text;
    for (int i = 0; i < 10'000; ++i) text += "test.count {\"i\": " + std::to_string(i) + "}\n";
    // Would fail if it were read.
    text += "script.run\n# a comment\n\ntest.count\n";
    const std::uint64_t noted = f.s.log.count;
    auto r = f.script(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(count_calls(), 10'000);
    // What was left unread is told, comments and blank lines not counted.
    bool told = false;
    for (const auto& e : f.s.entries_since(noted)) {
        told = told || e.text ==
                           "script.run: only the first 10000 lines of the script were "
                           "read; 2 command lines after them did not run";
    }
    EXPECT_TRUE(told);
    ASSERT_EQ((*r)["ran"].size(), 10'000u);
    EXPECT_EQ((*r)["ran"].back()["line"], 10'000);
    EXPECT_EQ((*r)["ran"].back()["result"]["seen"]["i"], 9999);
}

TEST(ScriptRun, TheLayerALineNamesStaysActive) {
    Fixture f;
    ASSERT_EQ(f.active(), "C");
    auto r = f.script(
        "layer.visibility {\"layer\": \"A\", \"visible\": false}\n"
        // No layer named: the active layer (now A) is renamed.
        "layer.rename {\"name\": \"A2\"}\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(f.names(), (std::vector<std::string>{"A2", "B", "C"}));
    EXPECT_EQ(f.active(), "A2");
    EXPECT_FALSE(f.s.map().find_layer_by_name("A2")->visible);

    // A name that finds nothing changes nothing here; the command reports it.
    auto bad = f.script("layer.visibility {\"layer\": \"zzz\", \"visible\": true}");
    ASSERT_FALSE(bad);
    EXPECT_EQ(f.active(), "A2");
}

// A list of layers makes its first layer the active one, and the editing
// guard asks about that one.
TEST(ScriptRun, AListOfLayersMakesItsFirstActive) {
    Fixture f;
    ASSERT_TRUE(f.script("test.count {\"layer\": [\"A\", \"B\"]}"));
    EXPECT_EQ(f.active(), "A");
    ASSERT_TRUE(f.script("test.count {\"layer\": []}"));
    EXPECT_EQ(f.active(), "A");
    ASSERT_TRUE(f.script("test.count {\"layer\": [\"zzz\", \"C\"]}"));
    EXPECT_EQ(f.active(), "A");

    auto* b = f.s.map_mut().first.find_layer_by_name("B");
    b->source.emplace();
    b->source->path = "b.parquet";
    auto r = f.script("edit.testCount {\"layer\": [\"B\", \"A\"]}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "line 1: edit.testCount: B is read in place from its file; Load All Features "
              "(layer.loadAll) to edit it");
    EXPECT_EQ(count_calls(), 3);
    ASSERT_TRUE(f.script("edit.testCount {\"layer\": [\"A\", \"B\"]}"));
    EXPECT_EQ(count_calls(), 4);
}

TEST(ScriptRun, AThrowingLineRestoresTheProject) {
    Fixture f;
    ASSERT_TRUE(f.s.run("layer.rename", json{{"layer", "C"}, {"name", "C0"}}));
    ASSERT_TRUE(f.s.run("layer.rename", json{{"layer", "B"}, {"name", "B0"}}));
    const auto steps = f.s.history.undo_stack.size();
    auto r = f.script("layer.rename {\"layer\": \"A\", \"name\": \"X\"}\ntest.throw");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Run Script failed unexpectedly; the project was restored");
    EXPECT_EQ(f.names(), (std::vector<std::string>{"A", "B0", "C0"}));
    EXPECT_EQ(f.s.project.name, "P");
    EXPECT_EQ(f.s.running.scripts, 0u);

    // The steps from before the script are all still there.
    ASSERT_EQ(f.s.history.undo_stack.size(), steps);
    ASSERT_TRUE(f.s.run("edit.undo", nullptr));
    EXPECT_EQ(f.names(), (std::vector<std::string>{"A", "B", "C0"}));
    ASSERT_TRUE(f.s.run("edit.undo", nullptr));
    EXPECT_EQ(f.names(), kABC);
}

// A line that installs another project, then a failing line: the old project
// comes back with the undo steps it had before the script.
TEST(ScriptRun, AFailureAfterANewProjectBringsTheOldOneBack) {
    Fixture f;
    ASSERT_TRUE(f.s.run("layer.rename", json{{"layer", "C"}, {"name", "C0"}}));
    const auto steps = f.s.history.undo_stack.size();
    auto r = f.script(
        "project.new {\"name\": \"Fresh\"}\n"
        "layer.rename {\"layer\": \"nope\", \"name\": \"Z\"}\n");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("line 2: layer.rename: ")) << r.error();
    EXPECT_EQ(f.s.project.name, "P");
    EXPECT_EQ(f.names(), (std::vector<std::string>{"A", "B", "C0"}));
    ASSERT_EQ(f.s.history.undo_stack.size(), steps);
    ASSERT_TRUE(f.s.run("edit.undo", nullptr));
    EXPECT_EQ(f.names(), kABC);
}

// A task step can run script.run, and a script line can run that task: the
// nested script is refused instead of recursing without end.
TEST(ScriptRun, AScriptInsideATaskInsideAScriptIsRefused) {
    Fixture f;
    const json step = {{"title", "s"},
                       {"command", "script.run"},
                       {"params", {{"script", "task.run {\"task\":\"t\"}"}}}};
    ASSERT_TRUE(f.s.run("task.new", json{{"name", "t"}, {"steps", json::array({step})}}));
    const auto steps = f.s.history.undo_stack.size();
    auto r = f.s.run("task.run", json{{"task", "t"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "step 1 (s): line 1: task.run: step 1 (s): 'script.run' can't run in a script");
    EXPECT_EQ(f.s.running.scripts, 0u);
    EXPECT_EQ(f.s.history.undo_stack.size(), steps);
    EXPECT_EQ(f.names(), kABC);

    // Afterwards a script runs as ever.
    ASSERT_TRUE(f.script("test.count"));
    EXPECT_EQ(count_calls(), 1);
}

// A line that runs a command of its own through the session (task.import
// runs task.new) still leaves one undo step for the whole script, and the
// steps from before the script stay reachable.
TEST(ScriptRun, InnerRunsFoldIntoTheScriptsStep) {
    Fixture f;
    ASSERT_TRUE(f.s.run("layer.rename", json{{"layer", "C"}, {"name", "C0"}}));
    const auto steps = f.s.history.undo_stack.size();
    const std::string task =
        json{{"name", "Survey"},
             {"steps",
              json::array(
                  {json{{"title", "t"}, {"command", "test.count"}, {"params", json::object()}}})}}
            .dump();
    auto r =
        f.s.run("script.run",
                json{{"script", "layer.rename {\"layer\": \"A\", \"name\": \"X\"}\ntask.import " +
                                    json{{"text", task}}.dump()}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(f.s.project.tasks.size(), 1u);
    EXPECT_EQ(f.s.history.undo_stack.size(), steps + 1);

    ASSERT_TRUE(f.s.run("edit.undo", nullptr));
    EXPECT_TRUE(f.s.project.tasks.empty());
    EXPECT_EQ(f.names(), (std::vector<std::string>{"A", "B", "C0"}));
    ASSERT_TRUE(f.s.run("edit.undo", nullptr));
    EXPECT_EQ(f.names(), kABC);
}

}  // namespace workflows_script_test
