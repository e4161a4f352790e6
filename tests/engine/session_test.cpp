#include "engine/session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/catalog.hpp"
#include "engine/checks.hpp"
#include "engine/params.hpp"

namespace {

using nlohmann::json;
using namespace orvella;
using namespace orvella::engine;

data::Dataset points(std::string name, int n) {
    data::Dataset ds(std::move(name), geom::GeometryType::Point,
                     {data::Field{"v", data::FieldType::Integer, {}}});
    for (int i = 0; i < n; ++i)
        ds.push_feature(geom::Geometry::point(i, i), {data::Value::integer(i)});
    return ds;
}

std::uint32_t add_layer(Session& s, std::string name) {
    auto [m, index] = s.map_mut();
    (void)index;
    const auto id = m.take_next_layer_id();
    m.layers.push_back(map::Layer::from_dataset(id, points(std::move(name), 3)));
    return id;
}

// ---- handlers of the test catalogue ----

CommandResult add_layer_cmd(Session& s, const json& p) {
    const auto name = params::get_str(p, "name").value_or("Layer");
    return add_layer(s, std::string(name));
}

CommandResult noop_cmd(Session&, const json&) {
    return json();
}

CommandResult fail_after_add(Session& s, const json&) {
    add_layer(s, "Half");
    s.message_text("working on it", MessageLevel::Info);
    s.message_text("a row was refused", MessageLevel::Error);
    s.message_text("almost done", MessageLevel::Info);
    return base::fail("it failed");
}

CommandResult throw_after_add(Session& s, const json&) {
    add_layer(s, "Half");
    throw std::runtime_error("boom");
}

CommandResult read_cmd(Session& s, const json&) {
    s.message_text("read it", MessageLevel::Info);
    return json("ok");
}

CommandResult no_undo_cmd(Session& s, const json&) {
    add_layer(s, "Quiet");
    s.running.no_undo_step = true;
    return json();
}

CommandResult nested_cmd(Session& s, const json&) {
    auto a = s.run("test.add", json{{"name", "Inner A"}});
    auto b = s.run("test.add", json{{"name", "Inner B"}});
    if (!a || !b) return base::fail("inner failed");
    return json();
}

// Changes the features of the layer it is given.
CommandResult edit_features(Session& s, const json& p) {
    auto id = s.layer_param(p);
    if (!id) return base::fail(id.error());
    auto* l = s.map_mut().first.find_layer(*id);
    auto& features = l->dataset.features_mut();
    if (features.empty()) {
        l->dataset.add_feature(geom::Geometry::point(0, 0), {data::Value::integer(99)});
    } else {
        features[0].attrs[0] = data::Value::integer(99);
    }
    return json();
}

// Changes only a field's alias.
CommandResult alias_cmd(Session& s, const json& p) {
    auto id = s.layer_param(p);
    if (!id) return base::fail(id.error());
    s.map_mut().first.find_layer(*id)->dataset.fields[0].alias = "Value";
    return json();
}

// Makes a read-in-place layer read its view again.
CommandResult reload_cmd(Session& s, const json& p) {
    auto id = s.layer_param(p);
    if (!id) return base::fail(id.error());
    auto* l = s.map_mut().first.find_layer(*id);
    ++l->source_rev;
    l->dataset.set_features({});
    return json();
}

// Replaces the project the way the project commands do, then fails when asked.
CommandResult replace_cmd(Session& s, const json& p) {
    s.park_project_state();
    s.project = Project::create("Other");
    ++s.history.generation;
    (void)s.take_project_state();
    if (params::get_bool(p, "fail").value_or(false)) return base::fail("could not open");
    return json();
}

CommandResult error_logged_cmd(Session& s, const json&) {
    s.message_text("already said", MessageLevel::Error);
    s.log.error_logged = true;
    return base::fail("already said");
}

CommandResult password_cmd(Session&, const json&) {
    return base::fail("cannot connect to postgresql://ann:hunter2@db.example/gis");
}

std::optional<std::string_view> throwing_check(const Session&) {
    throw std::runtime_error("check");
}

// Available only while the active layer is the one named Roads.
std::optional<std::string_view> roads_check(const Session& s) {
    const map::Layer* l =
        s.selection.active_layer ? s.map().find_layer(*s.selection.active_layer) : nullptr;
    if (l && l->name == "Roads") return std::nullopt;
    return std::string_view("not Roads");
}

std::vector<CommandSpec> test_catalog() {
    auto specs = commands::catalog();
    const std::vector<CommandSpec> extra = {
        {"test.add", "Add Test Layer", "Test", "", R"({"name"?: string})", checks::always,
         add_layer_cmd, true},
        {"test.noop", "Do Nothing", "Test", "", "{}", checks::always, noop_cmd, true},
        {"test.fail", "Fail After Adding", "Test", "", "{}", checks::always, fail_after_add, true},
        {"test.throw", "Throw After Adding", "Test", "", "{}", checks::always, throw_after_add,
         true},
        {"test.read", "Read", "Test", "", R"({"layer"?})", checks::active_layer, read_cmd, false},
        {"test.quiet", "Quiet Change", "Test", "", "{}", checks::always, no_undo_cmd, true},
        {"test.nested", "Nested", "Test", "", "{}", checks::always, nested_cmd, true},
        {"edit.addFeature", "Create Feature", "Edit", "", R"({"layer"?})", checks::always,
         edit_features, true},
        {"edit.snapping", "Snapping", "Edit", "", R"({"layer"?})", checks::always, noop_cmd, true},
        {"test.calc", "Calculate Field", "Test", "", R"({"layer"?})", checks::always, edit_features,
         true},
        {"test.alias", "Set Alias", "Test", "", R"({"layer"?})", checks::always, alias_cmd, true},
        {"test.reload", "Reload", "Test", "", R"({"layer"?})", checks::always, reload_cmd, true},
        {"test.replace", "Replace", "Test", "", R"({"fail"?: bool})", checks::always, replace_cmd,
         true},
        {"test.badcheck", "Bad Check", "Test", "", "{}", throwing_check, noop_cmd, true},
        {"test.selfLogged", "Self Logged", "Test", "", "{}", checks::always, error_logged_cmd,
         false},
        {"test.secret", "Secret", "Test", "", R"({"database"?, "password"?})", checks::always,
         password_cmd, false},
        {"test.roads", "Roads Only", "Test", "", R"({"layer"?})", roads_check, noop_cmd, false},
        {"test.free", "Free Form", "Test", "", "any JSON value", checks::always, noop_cmd, false},
    };
    specs.insert(specs.end(), extra.begin(), extra.end());
    return specs;
}

Session make_session() {
    return Session(Project::create("Untitled"), test_catalog());
}

// ---------------------------------------------------------------------------

TEST(SessionNew, InitialState) {
    Session s(Project::create("Untitled"));
    EXPECT_EQ(s.export_size[0], 1200.0);
    EXPECT_EQ(s.export_size[1], 720.0);
    EXPECT_EQ(s.running.count, 1u);
    EXPECT_EQ(s.running.depth, 0u);
    EXPECT_EQ(s.running.change_depth, 0u);
    EXPECT_TRUE(s.log.entries.empty());
    EXPECT_EQ(s.log.count, 0u);
    EXPECT_TRUE(s.history.undo_stack.empty() && s.history.redo_stack.empty());
    EXPECT_TRUE(s.views.back_views.empty() && s.views.forward_views.empty());
    EXPECT_FALSE(s.selection.active_layer);
    EXPECT_FALSE(s.parked_state);
    EXPECT_FALSE(s.project_state.unsaved);
    EXPECT_EQ(s.running.progress, nullptr);
    EXPECT_EQ(s.project.name, "Untitled");
    EXPECT_FALSE(s.catalog.empty());
}

TEST(ProjectCreate, Defaults) {
    const Project p = Project::create("");
    EXPECT_EQ(p.name, "");
    EXPECT_EQ(p.format, 1u);
    ASSERT_EQ(p.maps.size(), 1u);
    EXPECT_EQ(p.maps[0].name, "Map");
    EXPECT_EQ(p.active_map, 0u);
    EXPECT_EQ(p.next_table_id, 1u);
    EXPECT_TRUE(p.tables.empty() && p.layouts.empty() && p.ramps.empty() && p.folders.empty());
    EXPECT_FALSE(p.gp_env.extent || p.gp_env.cell_size);
    EXPECT_FALSE(p.link_views);
    EXPECT_FALSE(p.thumbnail);
}

TEST(ProjectFindMap, AsciiCaseOnly) {
    Project p = Project::create("P");
    p.maps = {map::Map::create("Roads"), map::Map::create("roads"), map::Map::create("Äpfel")};
    EXPECT_EQ(Project::find_map(p.maps, "ROADS"), &p.maps[0]);
    EXPECT_EQ(Project::find_map(p.maps, "Roads "), nullptr);
    EXPECT_EQ(Project::find_map(p.maps, "äpfel"), nullptr);
    const std::string long_name(40, 'x');
    p.maps.push_back(map::Map::create(std::string(40, 'X')));
    EXPECT_EQ(Project::find_map(p.maps, long_name), &p.maps[3]);
}

TEST(SessionLog, KeepsTheNewest200AndCountsAll) {
    Session s = make_session();
    for (int i = 1; i <= 250; ++i) s.message("m" + std::to_string(i), MessageLevel::Info);
    ASSERT_EQ(s.log.entries.size(), 200u);
    EXPECT_EQ(s.log.entries.front().text, "m51");
    EXPECT_EQ(s.log.entries.back().text, "m250");
    EXPECT_EQ(s.log.count, 250u);
    // A reader that noted 10 takes all 200 that remain; one that noted 220 the last 30.
    EXPECT_EQ(s.entries_since(10).size(), 200u);
    const auto last = s.entries_since(220);
    ASSERT_EQ(last.size(), 30u);
    EXPECT_EQ(last.front().text, "m221");
    EXPECT_TRUE(s.entries_since(300).empty());
    // An empty text is logged like any other, and the caller's text stays as it was.
    const std::string mine = "kept";
    s.message_text(mine, MessageLevel::Error);
    s.message("", MessageLevel::Info);
    EXPECT_EQ(mine, "kept");
    EXPECT_EQ(s.log.entries[s.log.entries.size() - 2], (LogEntry{"kept", MessageLevel::Error}));
    EXPECT_EQ(s.log.entries.back().text, "");
    EXPECT_EQ(s.log.count, 252u);
}

TEST(SessionLayerSelection, RepeatsDroppedAndActiveChosen) {
    Session s = make_session();
    s.set_layer_selection({4, 2, 4, 7}, std::nullopt);
    EXPECT_EQ(s.selection.layers, (std::vector<std::uint32_t>{4, 2, 7}));
    EXPECT_EQ(s.selection.active_layer, 7u);
    EXPECT_EQ(s.selection.anchor, 7u);
    s.set_layer_selection({4, 2, 4, 7}, 2u);
    EXPECT_EQ(s.selection.active_layer, 2u);
    s.set_layer_selection({4, 2}, 9u);
    EXPECT_EQ(s.selection.active_layer, 2u);
    s.set_layer_selection({}, 9u);
    EXPECT_FALSE(s.selection.active_layer);
    EXPECT_FALSE(s.selection.anchor);
}

TEST(SessionParkedState, RestoredOnlyForItsGeneration) {
    Session s = make_session();
    s.history.undo_stack.push_back(UndoSnapshot{Project::create("old"), std::nullopt, "Step"});
    s.project_state.unsaved = true;
    s.running.change_depth = 1;
    s.park_project_state();
    ASSERT_TRUE(s.parked_state);
    EXPECT_TRUE(s.history.undo_stack.empty());
    EXPECT_FALSE(s.project_state.unsaved);
    s.restore_parked_state(5);
    EXPECT_TRUE(s.parked_state);
    EXPECT_TRUE(s.history.undo_stack.empty());
    s.restore_parked_state(0);
    EXPECT_FALSE(s.parked_state);
    EXPECT_EQ(s.history.undo_stack.size(), 1u);
    EXPECT_TRUE(s.project_state.unsaved);
    s.running.change_depth = 0;
    s.park_project_state();
    EXPECT_FALSE(s.parked_state);
}

TEST(SessionRun, UnknownCommands) {
    Session s = make_session();
    s.history.group = "k";
    auto r = s.run("Test.add", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unknown command 'Test.add'");
    EXPECT_FALSE(s.history.group);  // the key is dropped
    EXPECT_TRUE(s.log.entries.empty());
    EXPECT_EQ(s.run("test.add ", json::object()).error(), "unknown command 'test.add '");
    // The six-byte "plugin" is an ordinary unknown id; a "plugin:" id goes to
    // the plugin bridge, and one it refuses uses up the key all the same.
    EXPECT_EQ(s.run("plugin", json::object()).error(), "unknown command 'plugin'");
    s.history.group = "k";
    EXPECT_FALSE(s.run("plugin:x/y", json::object()));
    EXPECT_FALSE(s.history.group);
    EXPECT_TRUE(s.log.entries.empty());
}

TEST(SessionRun, IgnoredParameterNotice) {
    Session s = make_session();
    add_layer(s, "Roads");
    s.selection.active_layer = 1;
    ASSERT_TRUE(s.run("test.read", json{{"zz", 1}, {"aa", 2}}));
    ASSERT_GE(s.log.entries.size(), 1u);
    EXPECT_EQ(s.log.entries.front(),
              (LogEntry{"test.read ignores aa, zz (it reads layer)", MessageLevel::Info}));

    s.log.entries.clear();
    json seven = json::object();
    for (const char* k : {"a", "b", "c", "d", "e", "f", "g"}) seven[k] = 1;
    ASSERT_TRUE(s.run("test.read", seven));
    EXPECT_EQ(s.log.entries.front().text,
              "test.read ignores a, b, c, d, e, 2 more (it reads layer)");

    s.log.entries.clear();
    ASSERT_TRUE(s.run("test.noop", json{{"x", 1}}));
    EXPECT_EQ(s.log.entries.front().text, "test.noop ignores x (it reads no parameters)");

    s.log.entries.clear();
    ASSERT_TRUE(s.run("test.noop", json::array({1})));
    ASSERT_TRUE(s.run("test.noop", json()));
    // A description that does not describe an object declares nothing to compare with.
    ASSERT_TRUE(s.run("test.free", json{{"x", 1}}));
    EXPECT_TRUE(s.log.entries.empty());
}

TEST(SessionRun, RefusedCommandReadsLabelAndReason) {
    Session s = make_session();
    auto r = s.run("test.read", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Read: select a layer in the Layers pane first");
    EXPECT_TRUE(s.log.entries.empty());
    auto u = s.run("edit.undo", json::object());
    EXPECT_EQ(u.error(), "Undo: nothing to undo");
    auto bad = s.run("test.badcheck", json::object());
    EXPECT_EQ(bad.error(), "Bad Check: unavailable");
    EXPECT_EQ(s.running.count, 1u);
}

TEST(SessionRun, LayerParameterIsActiveOnlyForTheCheck) {
    Session s = make_session();
    const auto roads = add_layer(s, "Roads");
    const auto rivers = add_layer(s, "Rivers");
    s.selection.active_layer = rivers;
    s.selection.anchor = rivers;
    // The check sees Roads while the run is asked about; afterwards Rivers is back.
    EXPECT_TRUE(s.run("test.read", json{{"layer", json::array({"Roads", "Rivers"})}}));
    EXPECT_EQ(s.selection.active_layer, rivers);
    s.selection.active_layer.reset();
    s.selection.anchor.reset();
    EXPECT_TRUE(s.run("test.read", json{{"layer", "roads"}}));
    EXPECT_FALSE(s.selection.active_layer);
    // An empty list is no layer parameter at all.
    EXPECT_EQ(s.run("test.read", json{{"layer", json::array()}}).error(),
              "Read: select a layer in the Layers pane first");
    // Only the first element of a list is asked about.
    s.selection.active_layer = rivers;
    s.selection.anchor = rivers;
    EXPECT_TRUE(s.run("test.roads", json{{"layer", json::array({"Roads", "Rivers"})}}));
    EXPECT_EQ(s.selection.active_layer, rivers);
    EXPECT_EQ(s.run("test.roads", json{{"layer", json::array({"Rivers", "Roads"})}}).error(),
              "Roads Only: not Roads");
    EXPECT_EQ(s.run("test.roads", json::object()).error(), "Roads Only: not Roads");
    (void)roads;
}

TEST(SessionRun, FailingHandlerRestoresProjectAndKeepsErrorEntries) {
    Session s = make_session();
    ASSERT_TRUE(s.run("test.add", json{{"name", "First"}}));
    const auto undo_before = s.history.undo_stack.size();
    s.message_text("before", MessageLevel::Info);
    const auto count_before = s.log.count;
    auto r = s.run("test.fail", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "it failed");
    ASSERT_EQ(s.map().layers.size(), 1u);
    EXPECT_EQ(s.map().layers[0].name, "First");
    EXPECT_EQ(s.history.undo_stack.size(), undo_before);
    // The run's Info entries are gone; its Error entry stays, then the error itself.
    ASSERT_GE(s.log.entries.size(), 3u);
    EXPECT_EQ(s.log.entries[s.log.entries.size() - 3], (LogEntry{"before", MessageLevel::Info}));
    EXPECT_EQ(s.log.entries[s.log.entries.size() - 2],
              (LogEntry{"a row was refused", MessageLevel::Error}));
    EXPECT_EQ(s.log.entries.back(), (LogEntry{"it failed", MessageLevel::Error}));
    EXPECT_EQ(s.log.count, count_before + 2);
}

TEST(SessionRun, ThrowingHandlerIsReportedAndNothingIsLost) {
    Session s = make_session();
    ASSERT_TRUE(s.run("test.add", json{{"name", "First"}}));
    auto r = s.run("test.throw", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Throw After Adding failed unexpectedly; the project was restored");
    ASSERT_EQ(s.map().layers.size(), 1u);
    EXPECT_EQ(s.map().layers[0].name, "First");
    EXPECT_EQ(s.running.depth, 0u);
    EXPECT_EQ(s.running.change_depth, 0u);
    EXPECT_EQ(s.log.entries.back().text, r.error());
    // The session goes on working.
    EXPECT_TRUE(s.run("test.add", json{{"name", "Second"}}));
    EXPECT_EQ(s.map().layers.size(), 2u);
}

TEST(SessionRun, ReadOnlyCommandKeepsItsEntries) {
    Session s = make_session();
    add_layer(s, "Roads");
    s.selection.active_layer = 1;
    ASSERT_TRUE(s.run("test.read", json::object()));
    EXPECT_EQ(s.log.entries.back().text, "read it");
    EXPECT_TRUE(s.history.undo_stack.empty());
    EXPECT_FALSE(s.project_state.unsaved);
    auto self = s.run("test.selfLogged", json::object());
    ASSERT_FALSE(self);
    // Logged once, by the handler.
    EXPECT_EQ(s.log.entries.back().text, "already said");
    EXPECT_NE(s.log.entries[s.log.entries.size() - 2].text, "already said");
}

TEST(SessionRun, UndoStackHolds40Steps) {
    Session s = make_session();
    for (int i = 0; i < 41; ++i)
        ASSERT_TRUE(s.run("test.add", json{{"name", "L" + std::to_string(i)}}));
    ASSERT_EQ(s.history.undo_stack.size(), 40u);
    // The first run's step (a project without layers) is gone.
    EXPECT_EQ(s.history.undo_stack.front().project.maps[0].layers.size(), 1u);
    EXPECT_EQ(s.history.undo_stack.back().label, "Add Test Layer");
    EXPECT_TRUE(s.project_state.unsaved);
    EXPECT_EQ(s.running.count, 42u);
}

TEST(SessionRun, UndoGroupsMerge) {
    Session s = make_session();
    for (int i = 0; i < 3; ++i) {
        s.history.group = "drag";
        ASSERT_TRUE(s.run("test.add", json::object()));
    }
    EXPECT_EQ(s.history.undo_stack.size(), 1u);
    // A failed run consumes its key, yet the next run still merges.
    s.history.group = "drag";
    ASSERT_FALSE(s.run("test.fail", json::object()));
    EXPECT_FALSE(s.history.group);
    s.history.group = "drag";
    ASSERT_TRUE(s.run("test.add", json::object()));
    EXPECT_EQ(s.history.undo_stack.size(), 1u);
    // Another key (or none) starts a new step.
    s.history.group = "other";
    ASSERT_TRUE(s.run("test.add", json::object()));
    ASSERT_TRUE(s.run("test.add", json::object()));
    EXPECT_EQ(s.history.undo_stack.size(), 3u);
    // Undo the merged steps at once.
    ASSERT_TRUE(s.undo());
    ASSERT_TRUE(s.undo());
    ASSERT_TRUE(s.undo());
    EXPECT_TRUE(s.map().layers.empty());
}

TEST(SessionRun, UndoGroupsKeepEachAgentsStepsApart) {
    Session s = make_session();
    s.history.group = "drag";
    ASSERT_TRUE(s.run("test.add", json::object()));
    s.acting_agent = "scout";
    s.history.group = "drag";
    ASSERT_TRUE(s.run("test.add", json::object()));
    s.history.group = "drag";
    ASSERT_TRUE(s.run("test.add", json::object()));
    ASSERT_EQ(s.history.undo_stack.size(), 2u);
    EXPECT_EQ(s.history.undo_stack[0].agent, std::nullopt);
    EXPECT_EQ(s.history.undo_stack[1].agent, "scout");
}

TEST(SessionRun, NoUndoStepLeavesRedoAlone) {
    Session s = make_session();
    ASSERT_TRUE(s.run("test.add", json::object()));
    ASSERT_TRUE(s.run("edit.undo", json::object()));
    ASSERT_EQ(s.history.redo_stack.size(), 1u);
    ASSERT_TRUE(s.run("test.quiet", json::object()));
    EXPECT_EQ(s.history.redo_stack.size(), 1u);
    EXPECT_TRUE(s.history.undo_stack.empty());
    EXPECT_FALSE(s.running.no_undo_step);
    // A new undoable change empties the redo stack.
    ASSERT_TRUE(s.run("test.add", json::object()));
    EXPECT_TRUE(s.history.redo_stack.empty());
    EXPECT_EQ(s.history.undo_stack.size(), 1u);
}

TEST(SessionRun, NestedRunsTakeTheirOwnSteps) {
    Session s = make_session();
    s.history.group = "g";
    ASSERT_TRUE(s.run("test.nested", json::object()));
    // Two inner steps and the outer one.
    EXPECT_EQ(s.history.undo_stack.size(), 3u);
    EXPECT_EQ(s.history.last_group, "g");
    EXPECT_EQ(s.map().layers.size(), 2u);
    EXPECT_EQ(s.running.depth, 0u);
}

TEST(SessionRun, FailedReplacementBringsTheOldHistoryBack) {
    Session s = make_session();
    ASSERT_TRUE(s.run("test.add", json{{"name", "Mine"}}));
    ASSERT_EQ(s.history.undo_stack.size(), 1u);
    auto r = s.run("test.replace", json{{"fail", true}});
    ASSERT_FALSE(r);
    EXPECT_EQ(s.project.name, "Untitled");
    EXPECT_EQ(s.history.generation, 0u);
    EXPECT_EQ(s.history.undo_stack.size(), 1u);
    EXPECT_FALSE(s.parked_state);
    // A successful replacement drops the old history with the old project.
    ASSERT_TRUE(s.run("test.replace", json::object()));
    EXPECT_EQ(s.project.name, "Other");
    EXPECT_EQ(s.history.generation, 1u);
    EXPECT_FALSE(s.parked_state);
    EXPECT_EQ(s.history.undo_stack.size(), 1u);  // the replacing run's own step
}

TEST(SessionRun, PasswordsNeverReachTheLog) {
    Session s = make_session();
    auto r = s.run("test.secret", json{{"password", "hunter2"}, {"database", "x"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().find("hunter2"), std::string::npos);
    for (const auto& e : s.log.entries)
        EXPECT_EQ(e.text.find("hunter2"), std::string::npos) << e.text;
    s.message("connect host=db password=hunter2 dbname=gis", MessageLevel::Info);
    EXPECT_EQ(s.log.entries.back().text.find("hunter2"), std::string::npos);
}

TEST(SessionUndo, UndoRedoIsLossless) {
    Session s = make_session();
    s.project.layouts = {Layout{"Poster", {}}, Layout{"Atlas", {}}};
    s.open_layout = 1;
    ASSERT_TRUE(s.run("test.add", json{{"name", "A"}}));
    const auto rev = s.map().layers[0].revision;
    ASSERT_TRUE(s.run("edit.undo", json::object()));
    EXPECT_TRUE(s.map().layers.empty());
    EXPECT_EQ(s.open_layout, 1u);
    ASSERT_TRUE(s.run("edit.redo", json::object()));
    ASSERT_EQ(s.map().layers.size(), 1u);
    EXPECT_EQ(s.map().layers[0].name, "A");
    EXPECT_EQ(s.map().layers[0].revision, rev + 1);
    EXPECT_EQ(s.open_layout, 1u);
    EXPECT_EQ(s.history.undo_stack.size(), 1u);
    EXPECT_TRUE(s.history.redo_stack.empty());
    EXPECT_EQ(s.run("edit.redo", json::object()).error(), "Redo: nothing to redo");
}

TEST(SessionUndo, TableIdsAreNeverReused) {
    Session s = make_session();
    s.project.next_table_id = 5;
    s.history.undo_stack.push_back(UndoSnapshot{s.project, std::nullopt, "Add Table"});
    s.project.tables.push_back(StandaloneTable{5, points("T", 1)});
    s.project.next_table_id = 6;
    ASSERT_TRUE(s.undo());
    EXPECT_TRUE(s.project.tables.empty());
    EXPECT_EQ(s.project.next_table_id, 6u);
}

TEST(SessionUndo, ActiveLayoutFoundByName) {
    Session s = make_session();
    Project before = s.project;
    before.layouts = {Layout{"atlas", {}}, Layout{"Poster", {}}};
    s.project.layouts = {Layout{"Poster", {}}, Layout{"Atlas", {}}};
    s.open_layout = 1;  // "Atlas"
    s.history.undo_stack.push_back(UndoSnapshot{before, 1, "Step"});
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(s.open_layout, 0u);  // "atlas", any ASCII case

    Session t = make_session();
    Project other = t.project;
    other.layouts = {Layout{"X", {}}, Layout{"Y", {}}};
    t.project.layouts = {Layout{"Poster", {}}};
    t.open_layout = 0;
    t.history.undo_stack.push_back(UndoSnapshot{other, 1, "Step"});
    ASSERT_TRUE(t.undo());
    EXPECT_EQ(t.open_layout, 1u);  // no name matches: the step's index

    Session u = make_session();
    u.history.undo_stack.push_back(UndoSnapshot{other, 1, "Step"});
    ASSERT_TRUE(u.undo());
    EXPECT_FALSE(u.open_layout);  // no layout was active
}

TEST(SessionUndo, TimeSliderPositionCarriedOver) {
    for (const auto& [shown, expected] : {std::pair{2007.0, 2005.0}, std::pair{1990.0, 2000.0}}) {
        Session s = make_session();
        map::TimeSlider slider;
        slider.dates = {2000, 2005, 2010};
        slider.current = 2010;
        Project before = s.project;
        before.maps[0].time = slider;
        slider.current = shown;
        s.project.maps[0].time = slider;
        s.history.undo_stack.push_back(UndoSnapshot{before, std::nullopt, "Step"});
        ASSERT_TRUE(s.undo());
        EXPECT_EQ(s.map().time->current, expected) << shown;
    }
}

TEST(SessionUndo, NewChangeAfterUndosEmptiesRedo) {
    Session s = make_session();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(s.run("test.add", json::object()));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.undo());
    EXPECT_EQ(s.history.redo_stack.size(), 3u);
    ASSERT_TRUE(s.run("test.add", json{{"name", "New"}}));
    EXPECT_TRUE(s.history.redo_stack.empty());
    EXPECT_EQ(s.history.undo_stack.size(), 2u);
    EXPECT_EQ(s.history.undo_stack.back().project.maps[0].layers.size(), 1u);
}

TEST(SessionUndo, RunWithoutHistoryLeavesTheStacks) {
    Session s = make_session();
    ASSERT_TRUE(s.run("test.add", json::object()));
    ASSERT_TRUE(s.run_without_history("test.add", json::object()));
    EXPECT_EQ(s.history.undo_stack.size(), 1u);
    EXPECT_EQ(s.map().layers.size(), 2u);
}

TEST(SessionResolve, ActiveMap) {
    Session s = make_session();
    s.project.maps.clear();
    EXPECT_EQ(s.map().name, "Map");
    EXPECT_TRUE(s.map().layers.empty());
    auto [m, index] = s.map_mut();
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(s.project.maps.size(), 1u);
    (void)m;
    s.project.maps.push_back(map::Map::create("Second"));
    s.project.active_map = 7;
    EXPECT_EQ(s.map().name, "Map");
    EXPECT_EQ(s.map_mut().second, 0u);
    EXPECT_EQ(s.project.active_map, 0u);
}

TEST(SessionResolve, LayerParameterTable) {
    Session s = make_session();
    auto& m = s.map_mut().first;
    for (std::uint32_t id : {1u, 12u, 30u}) {
        m.layers.push_back(map::Layer::from_dataset(id, points("x", 1)));
    }
    m.layers[0].name = "Roads";
    m.layers[1].name = "Rivers";
    m.layers[2].name = "12";
    struct Case {
        json params;
        std::optional<std::uint32_t> id;
        std::string error;
    };
    const Case cases[] = {
        {{{"layer", "roads"}}, 1u, ""},
        {{{"layer", "12"}}, 30u, ""},  // the name "12" before the id 12
        {{{"layer", "+12"}}, 12u, ""},
        {{{"layer", 12}}, 12u, ""},
        {{{"layer", 12.0}}, std::nullopt, "no layer with id 12.0"},
        {{{"layer", -1}}, std::nullopt, "no layer with id -1"},
        {{{"layer", 4294967296ull}}, std::nullopt, "no layer with id 4294967296"},
        {{{"layer", "Lakes"}}, std::nullopt, "no layer named 'Lakes'"},
        {{{"layer", "+"}}, std::nullopt, "no layer named '+'"},
        {{{"layer", nullptr}}, std::nullopt, "select a layer in the Layers pane first"},
        {json::object(), std::nullopt, "select a layer in the Layers pane first"},
    };
    for (const auto& c : cases) {
        const auto r = s.layer_param(c.params);
        if (c.id) {
            ASSERT_TRUE(r) << c.params.dump() << " " << r.error();
            EXPECT_EQ(*r, *c.id) << c.params.dump();
        } else {
            ASSERT_FALSE(r) << c.params.dump();
            EXPECT_EQ(r.error(), c.error) << c.params.dump();
        }
    }
    s.selection.active_layer = 12;
    EXPECT_EQ(s.layer_param(json{{"layer", nullptr}}).value(), 12u);
}

TEST(SessionResolve, TableParameter) {
    Session s = make_session();
    s.project.tables.push_back(StandaloneTable{3, points("parcels", 1)});
    s.project.tables.push_back(StandaloneTable{7, points("Parcels", 1)});
    EXPECT_EQ(s.table_param(json{{"table", "Parcels"}}).value(), 1u);
    EXPECT_EQ(s.table_param(json{{"table", "PARCELS"}}).value(), 0u);
    EXPECT_EQ(s.table_param(json{{"table", 7}}).value(), 1u);
    EXPECT_EQ(s.table_param(json{{"table", 8}}).error(), "no standalone table with id 8");
    EXPECT_EQ(s.table_param(json{{"table", 7.5}}).error(), "no standalone table with id 7.5");
    EXPECT_EQ(s.table_param(json{{"table", "x"}}).error(), "no standalone table named 'x'");
    EXPECT_EQ(s.table_param(json{{"table", true}}).error(),
              "give the table's name or id (\"table\")");
    s.selection.active_table = 3;
    EXPECT_EQ(s.table_param(json::object()).error(), "give the table's name or id (\"table\")");
}

TEST(SessionResolve, FindRamp) {
    Session s = make_session();
    auto mine = map::Ramp::create(
        "Sunset", map::RampKind::Sequential,
        {{std::nullopt, map::Color::rgb(255, 0, 0)}, {std::nullopt, map::Color::rgb(0, 0, 255)}});
    ASSERT_TRUE(mine);
    s.project.ramps.push_back(*mine);
    auto preset = s.find_ramp("viridis");
    ASSERT_TRUE(preset);
    EXPECT_FALSE(preset->is_custom());
    auto own = s.find_ramp("  SUNSET ");
    ASSERT_TRUE(own);
    ASSERT_TRUE(own->custom());
    EXPECT_EQ(*own->custom(), *mine);
    EXPECT_EQ(s.find_ramp("nothing").error(), "unknown colour scheme 'nothing'");
}

TEST(SessionResolve, FixActiveAfterRemovedLayer) {
    Session s = make_session();
    const auto a = add_layer(s, "A");
    const auto b = add_layer(s, "B");
    s.set_layer_selection({a, b}, b);
    s.selection.table_view_layer = b;
    s.selection.active_table = 4;
    s.open_layout = 0;
    s.map_mut().first.layers.pop_back();
    s.fix_active();
    EXPECT_EQ(s.selection.active_layer, a);
    EXPECT_TRUE(s.selection.layers.empty());
    EXPECT_EQ(s.selection.anchor, a);
    EXPECT_FALSE(s.selection.table_view_layer);
    EXPECT_FALSE(s.selection.active_table);
    EXPECT_FALSE(s.open_layout);
    s.map_mut().first.layers.clear();
    s.fix_active();
    EXPECT_FALSE(s.selection.active_layer);
}

TEST(SessionChecks, SharedChecks) {
    Session s = make_session();
    s.project.maps.clear();
    EXPECT_EQ(checks::has_layers(s), checks::kNoLayers);
    EXPECT_EQ(checks::has_selection(s), checks::kNothingSelected);
    const auto id = add_layer(s, "Points");
    s.selection.active_layer = id;
    EXPECT_FALSE(checks::active_layer(s));
    EXPECT_FALSE(checks::feature_layer(s));
    EXPECT_FALSE(checks::has_layers(s));
    s.map_mut().first.layers[0].raster = map::RasterLayer{};
    EXPECT_FALSE(checks::active_layer(s));
    EXPECT_EQ(checks::feature_layer(s), checks::kNotRaster);
    s.map_mut().first.layers[0].selection = {0};
    EXPECT_FALSE(checks::has_selection(s));
    // A selection in another map does not count.
    s.project.maps.push_back(map::Map::create("Other"));
    s.project.active_map = 1;
    EXPECT_EQ(checks::has_selection(s), checks::kNothingSelected);
    s.project.active_map = 0;
    s.map_mut().first.layers.clear();
    EXPECT_EQ(checks::active_layer(s), checks::kSelectLayer);
    EXPECT_EQ(checks::feature_layer(s), checks::kSelectLayer);
}

map::Layer& make_read_in_place(Session& s, std::uint32_t id) {
    auto* l = s.map_mut().first.find_layer(id);
    l->source.emplace();
    l->source->path = "roads.parquet";
    return *l;
}

TEST(SessionGuard, EditsOfReadInPlaceLayers) {
    Session s = make_session();
    const auto id = add_layer(s, "Roads");
    make_read_in_place(s, id);
    s.selection.active_layer = id;
    auto r = s.run("edit.addFeature", json{{"layer", "Roads"}});
    ASSERT_FALSE(r);
    const std::string msg =
        "Create Feature: Roads is read in place from its file; Load All Features (layer.loadAll) "
        "to edit it";
    EXPECT_EQ(r.error(), msg);
    EXPECT_EQ(s.log.entries.back(), (LogEntry{msg, MessageLevel::Error}));
    EXPECT_TRUE(s.run("edit.snapping", json::object()));

    // Another family's command that changes the loaded features fails the same
    // way after the run, and the project is as before.
    const auto before = s.map().layers[0].dataset.features()[0].attrs[0];
    auto calc = s.run("test.calc", json{{"layer", "Roads"}});
    ASSERT_FALSE(calc);
    EXPECT_EQ(calc.error(),
              "Calculate Field: Roads is read in place from its file; Load All Features "
              "(layer.loadAll) to edit it");
    EXPECT_EQ(s.map().layers[0].dataset.features()[0].attrs[0], before);

    // Reloading the view, or changing only an alias, is no edit.
    EXPECT_TRUE(s.run("test.alias", json{{"layer", "Roads"}}));
    EXPECT_TRUE(s.run("test.reload", json{{"layer", "Roads"}}));

    // The guard asks about the layer the parameters name, not the active one.
    const auto memory = add_layer(s, "Memory");
    EXPECT_TRUE(s.run("edit.addFeature", json{{"layer", "Memory"}}));
    EXPECT_EQ(s.selection.active_layer, id);
    (void)memory;

    // Once the layer is held in memory, the edit runs.
    s.map_mut().first.layers[0].source.reset();
    EXPECT_TRUE(s.run("edit.addFeature", json{{"layer", "Roads"}}));
}

TEST(SessionGuard, UndoStepHoldsNoLoadedView) {
    Session s = make_session();
    const auto id = add_layer(s, "Roads");
    make_read_in_place(s, id);
    ASSERT_TRUE(s.run("test.add", json::object()));
    const auto& step = s.history.undo_stack.back().project.maps[0].layers[0];
    EXPECT_EQ(step.dataset.feature_count(), 0u);
    EXPECT_EQ(step.revision, 1u);
    EXPECT_EQ(s.map().layers[0].dataset.feature_count(), 3u);
}

void set_view(Session& s, double x, double y, double res, double bearing = 0, double pitch = 0) {
    auto& c = s.map_mut().first.camera;
    c.center = {x, y};
    c.res = res;
    c.bearing = bearing;
    c.pitch = pitch;
    s.note_view_change();
}

TEST(SessionView, SmallMovesAreNotRecorded) {
    struct Case {
        double x, y, res, bearing;
        bool recorded;
    };
    const Case cases[] = {
        {150, 0, 100, 0, false}, {300.5, 0, 100, 0, true}, {0, 300.5, 100, 0, true},
        {0, 0, 99.5, 0, false},  {0, 0, 98, 0, true},
    };
    for (const auto& c : cases) {
        Session s = make_session();
        set_view(s, 0, 0, 100);
        set_view(s, c.x, c.y, c.res, c.bearing);
        EXPECT_EQ(s.views.back_views.size(), c.recorded ? 1u : 0u)
            << c.x << " " << c.y << " " << c.res;
    }
    Session s = make_session();
    set_view(s, 0, 0, 100, 359.8);
    set_view(s, 0, 0, 100, 0.1);
    EXPECT_TRUE(s.views.back_views.empty());
    set_view(s, 0, 0, 100, 10);
    set_view(s, 0, 0, 100, 11);
    EXPECT_EQ(s.views.back_views.size(), 2u);
}

TEST(SessionView, HistoryBoundAndStepping) {
    Session s = make_session();
    for (int i = 0; i <= 60; ++i) set_view(s, i * 1000.0, 0, 100);
    ASSERT_EQ(s.views.back_views.size(), 50u);
    EXPECT_EQ(s.views.back_views.front().x, 10000.0);
    ASSERT_TRUE(s.back_extent());
    ASSERT_TRUE(s.back_extent());
    EXPECT_EQ(s.map().camera.center[0], 58000.0);
    EXPECT_TRUE(s.can_go_forward());
    ASSERT_TRUE(s.next_extent());
    EXPECT_EQ(s.map().camera.center[0], 59000.0);
    set_view(s, 500000, 0, 100);
    EXPECT_FALSE(s.next_extent());
    EXPECT_FALSE(s.can_go_forward());

    // Another projection makes the history unusable until it is emptied.
    s.map_mut().first.projection = map::MapProjection::globe();
    EXPECT_FALSE(s.can_go_back());
    EXPECT_FALSE(s.back_extent());
    EXPECT_TRUE(s.views.back_views.empty());
}

TEST(SessionView, LinkedViewsFollowTheActiveMap) {
    Session s = make_session();
    s.project.maps.push_back(map::Map::create("Second"));
    s.project.maps.push_back(map::Map::create("Globe"));
    s.project.maps[2].projection = map::MapProjection::globe();
    const map::Camera globe_before = s.project.maps[2].camera;
    s.project.link_views = true;
    s.zoom_to_extent(geom::Extent{10, 40, 12, 42});
    const auto& a = s.project.maps[0].camera;
    const auto& b = s.project.maps[1].camera;
    // The next change carries the view over.
    s.note_view_change();
    EXPECT_NEAR(b.center[0], a.center[0], 1e-6);
    EXPECT_NEAR(b.center[1], a.center[1], 1e-6);
    EXPECT_NEAR(b.res, a.res, 1e-9);
    EXPECT_EQ(s.project.maps[2].camera, globe_before);
}

// A pitch change counts like a bearing change: more than half a degree from
// the last recorded view, whichever way, and slow tilting adds up.
TEST(SessionView, PitchChangesPastHalfADegreeAreRecorded) {
    struct Case {
        double from, to;
        bool recorded;
    };
    const Case cases[] = {
        {30, 30.4, false}, {30, 30.6, true}, {30, 29.6, false}, {30, 29.4, true},
        {0, 0.45, false},  {0, 0.55, true},  {60, 60.0, false}, {0, 45, true},
    };
    for (const auto& c : cases) {
        Session s = make_session();
        set_view(s, 0, 0, 100, 0, c.from);
        set_view(s, 0, 0, 100, 0, c.to);
        ASSERT_EQ(s.views.back_views.size(), c.recorded ? 1u : 0u) << c.from << " -> " << c.to;
        if (c.recorded) EXPECT_EQ(s.views.back_views.back().pitch, c.from);
    }
    // Two small tilts of 0.3 are measured from the view recorded before them.
    Session s = make_session();
    set_view(s, 0, 0, 100, 0, 10);
    set_view(s, 0, 0, 100, 0, 10.3);
    EXPECT_TRUE(s.views.back_views.empty());
    set_view(s, 0, 0, 100, 0, 10.6);
    ASSERT_EQ(s.views.back_views.size(), 1u);
    EXPECT_EQ(s.views.back_views.back().pitch, 10.0);
    // Stepping back restores the pitch.
    ASSERT_TRUE(s.back_extent());
    EXPECT_EQ(s.map().camera.pitch, 10.0);
}

// Linked maps in other projections take the active map's scale, not its
// resolution: at 60 degrees north a Web Mercator unit covers half a metre of
// ground, a Robinson unit about one, so the same scale needs about half the
// resolution there.
TEST(SessionView, LinkedViewsConvertTheScaleBetweenProjections) {
    const auto scale_of = [](const map::Map& m) {
        return m.camera.res * m.ground_scale_at(m.camera.center[0], m.camera.center[1]) /
               map::kPixelSize;
    };
    struct Case {
        std::string_view active;  // the active map's projection; the other map has the other
        geom::Extent extent;
    };
    const Case cases[] = {
        {"mercator", geom::Extent{10, 59, 12, 61}},
        {"robinson", geom::Extent{10, 59, 12, 61}},
        {"mercator", geom::Extent{-75, -36, -73, -34}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.active));
        Session s = make_session();
        s.project.maps.push_back(map::Map::create("Second"));
        auto& robinson = c.active == "robinson" ? s.project.maps[0] : s.project.maps[1];
        robinson.projection = map::MapProjection::custom("robinson");
        s.project.link_views = true;
        s.zoom_to_extent(c.extent);
        s.note_view_change();
        const map::Map& a = s.project.maps[0];
        const map::Map& b = s.project.maps[1];
        ASSERT_NE(a.projection.id(), b.projection.id());
        const double sa = scale_of(a);
        const double sb = scale_of(b);
        ASSERT_TRUE(std::isfinite(sa) && sa > 0) << sa;
        EXPECT_NEAR(sb / sa, 1.0, 1e-6) << sa << " vs " << sb;
        // Centres meet on the ground.
        const geom::Coord ca = a.center_lon_lat();
        const geom::Coord cb = b.center_lon_lat();
        EXPECT_NEAR(cb.x, ca.x, 1e-6);
        EXPECT_NEAR(cb.y, ca.y, 1e-6);
        // The case means something only where the projections' units differ.
        EXPECT_GT(std::fabs(b.camera.res / a.camera.res - 1.0), 0.1)
            << a.camera.res << " vs " << b.camera.res;
    }
}

TEST(Truncate, Ellipsis) {
    EXPECT_EQ(truncate_with_ellipsis(std::string(41, 'a'), 40), std::string(40, 'a') + "\u2026");
    EXPECT_EQ(truncate_with_ellipsis(std::string(40, 'a'), 40), std::string(40, 'a'));
    EXPECT_EQ(truncate_with_ellipsis("äöü", 2), "äö\u2026");
}

}  // namespace
