// The geoprocessing commands: their catalogue entries, the tool listing,
// buffering a clicked point, finishing a run, clearing the history; the
// selection the output step makes and the task steps made from the history.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/catalog.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/gp/gp_testing.hpp"
#include "engine/gp/run.hpp"
#include "engine/items.hpp"
#include "engine/lookups.hpp"
#include "engine/session.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;
using namespace gp_testing;

TEST(GpCommands, CatalogueEntries) {
    struct Row {
        std::string_view id;
        std::string_view label;
        std::string_view ribbon;
        decltype(&checks::always) enabled;
        bool mutating;
        bool handled;
    };
    const Row rows[] = {
        {"gp.run", "Run Tool", "Analyze › Geoprocessing", checks::has_layers_or_tables, true, true},
        {"gp.spatialJoin", "Spatial Join", "Analyze › Overlay", checks::has_layers, true, true},
        {"gp.zonalStats", "Zonal Statistics", "Analyze › Raster", checks::has_layers, true, true},
        {"gp.bufferPoint", "Buffer A Point", "Analyze › Geoprocessing", checks::always, true, true},
        {"gp.tools", "Tools", "Analyze › Geoprocessing", checks::always, false, true},
        {"gp.kestrix", "Kestrix Tools", "Analyze › Geoprocessing", checks::always, false, false},
        {"gp.installKestrix", "Install Kestrix Tools", "Analyze › Geoprocessing", checks::always,
         false, false},
        {"gp.uninstallKestrix", "Uninstall Kestrix Tools", "Analyze › Geoprocessing",
         checks::always, false, false},
        {"gp.finish", "Finish Tool Run", "Analyze › Geoprocessing", checks::always, true, true},
        {"gp.setKestrix", "Locate Kestrix Runner", "Analyze › Geoprocessing", checks::always, false,
         false},
        {"gp.clearHistory", "Clear History", "Analyze › Geoprocessing › History", checks::always,
         true, true},
    };
    const auto specs = cmd::gp_commands();
    ASSERT_EQ(specs.size(), std::size(rows));
    Session s(Project::create("P"));
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const auto& spec = specs[i];
        const auto& row = rows[i];
        SCOPED_TRACE(std::string(row.id));
        EXPECT_EQ(spec.id, row.id);
        EXPECT_EQ(spec.label, row.label);
        EXPECT_EQ(spec.ribbon, row.ribbon);
        EXPECT_EQ(spec.shortcut, "");
        EXPECT_EQ(spec.mutating, row.mutating);
        EXPECT_EQ(spec.run != nullptr, row.handled);
        EXPECT_EQ(spec.enabled, row.enabled);
        EXPECT_TRUE(CommandSpec::param_names(spec.params).has_value());
        // The catalogue holds exactly the handled ones.
        EXPECT_EQ(commands::find(s.catalog, spec.id) != nullptr, row.handled);
    }
    // The parameter descriptions name the keys each command reads.
    const std::vector<std::pair<std::string_view, std::vector<std::string>>> keys = {
        {"gp.run", {"tool", "params"}},
        {"gp.spatialJoin", {"target", "join", "match", "operation", "keepAll", "prefix", "output"}},
        {"gp.zonalStats", {"raster", "polygons", "bands", "stats", "prefix", "output"}},
        {"gp.bufferPoint", {"lon", "lat", "distance", "units", "name"}},
        {"gp.finish", {"id"}},
        {"gp.setKestrix", {"path"}},
        {"gp.tools", {}},
    };
    for (const auto& [id, names] : keys) {
        const CommandSpec* spec = commands::find(specs, id);
        ASSERT_NE(spec, nullptr) << id;
        EXPECT_EQ(CommandSpec::param_names(spec->params), names) << id;
    }
}

TEST(GpCommands, ToolListing) {
    use_test_tools();
    Session s(Project::create("P"));
    auto listed = s.run("gp.tools", json());
    ASSERT_TRUE(listed) << listed.error();
    const auto builtins = analysis::builtin_tools();
    const auto provided = analysis::registered_tools();
    ASSERT_EQ(listed->size(), builtins.size() + provided.size());
    for (std::size_t i = 0; i < builtins.size(); ++i) EXPECT_EQ((*listed)[i]["id"], builtins[i].id);
    for (std::size_t i = 0; i < provided.size(); ++i)
        EXPECT_EQ((*listed)[builtins.size() + i]["id"], provided[i]->id);

    const json& buffer = (*listed)[0];
    EXPECT_EQ(buffer.dump(), json({{"id", "buffer"},
                                   {"name", builtins[0].name},
                                   {"params", buffer["params"]},
                                   {"summary", builtins[0].summary},
                                   {"toolbox", builtins[0].toolbox}})
                                 .dump());
    ASSERT_EQ(buffer["params"].size(), builtins[0].params.size());
    for (std::size_t i = 0; i < builtins[0].params.size(); ++i) {
        const auto& p = builtins[0].params[i];
        EXPECT_EQ(buffer["params"][i], json({{"kind", analysis::kind_text(p.kind)},
                                             {"label", p.label},
                                             {"name", p.name},
                                             {"required", p.required}}));
    }
    // The printed keys come sorted, whatever order they were set in.
    EXPECT_TRUE(buffer.dump().starts_with(R"({"id":"buffer","name":"Buffer","params":[{"kind":)"))
        << buffer.dump();

    auto with_params = s.run("gp.tools", json{{"ignored", 1}});
    ASSERT_TRUE(with_params);
    EXPECT_EQ(*with_params, *listed);
}

// Runs a handler without the command frame, so a failed run's record stays.
CommandResult gpc_handler(Session& s, std::string_view id, const json& params) {
    const CommandSpec* spec = commands::find(s.catalog, id);
    EXPECT_NE(spec, nullptr) << id;
    return spec->run(s, params);
}

TEST(GpCommands, BufferPoint) {
    struct Case {
        json params;
        std::string error;
    };
    // The buffer's own limit on the distance: reaching it is what shows the
    // point got through.
    const std::string reached = "Distance is too large (limit 5000 km)";
    const Case cases[] = {
        {{{"lon", 180}, {"lat", -90}, {"distance", 6000}}, reached},
        {{{"lon", "12.5"}, {"lat", 3}, {"distance", 6000}}, reached},
        {{{"lon", 180.5}, {"lat", 0}, {"distance", 1}},
         "longitude must be within ±180 and latitude within ±90"},
        {{{"lon", 0}, {"lat", -90.01}, {"distance", 1}},
         "longitude must be within ±180 and latitude within ±90"},
        {{{"lat", 0}}, "lon is required"},
        {{{"lon", "east"}, {"lat", 0}}, "lon is required"},
        {{{"lon", 0}}, "lat is required"},
        {json(), "lon is required"},
        // Without a distance the buffer's own check asks for it.
        {{{"lon", 0}, {"lat", 0}}, "Buffer: 'Distance' is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        Session s(Project::create("P"));
        auto r = s.run("gp.bufferPoint", c.params);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_TRUE(s.project.gp_history.empty());
        EXPECT_TRUE(s.map().layers.empty());
    }

    Session s(Project::create("P"));
    auto r = gpc_handler(
        s, "gp.bufferPoint",
        {{"lon", 12.5}, {"lat", -3}, {"distance", 4000}, {"units", "Miles"}, {"name", "ring"}});
    ASSERT_FALSE(r);
    ASSERT_EQ(s.project.gp_history.size(), 1u);
    const GpRecord& rec = s.project.gp_history[0];
    EXPECT_EQ(rec.tool, "Buffer");
    EXPECT_EQ(rec.id, "buffer");
    EXPECT_EQ(rec.params.get(), json({{"input", "Clicked point"},
                                      {"distance", 4000},
                                      {"units", "Miles"},
                                      {"output", "ring"}}));
    ASSERT_TRUE(rec.command);
    EXPECT_EQ(rec.command->first, "gp.bufferPoint");
    EXPECT_EQ(rec.command->second.get(), json({{"lon", 12.5},
                                               {"lat", -3.0},
                                               {"distance", 4000},
                                               {"units", "Miles"},
                                               {"name", "ring"}}));
    EXPECT_EQ(rec.messages, std::vector<std::string>{reached});
    // The clicked point itself never joins the project.
    EXPECT_TRUE(s.map().layers.empty());
}

// A tool may take a standalone table, so a project holding only a table can
// run one; with neither layers nor tables the run is refused before it starts.
TEST(GpCommands, ARunNeedsALayerOrATable) {
    Session s(Project::create("P"));
    const json params = {{"tool", "exportFeatures"}, {"params", {{"input", "rows"}}}};
    auto refused = s.run("gp.run", params);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().ends_with(": the map has no layers")) << refused.error();
    StandaloneTable t;
    t.dataset = data::Dataset("rows", geom::GeometryType::None,
                              {data::Field{"n", data::FieldType::Integer, std::nullopt}});
    t.dataset.push_feature(std::nullopt, {data::Value::integer(4)});
    s.project.put_table(std::move(t));
    auto ran = s.run("gp.run", params);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(s.map().layers.size(), 1u);
    EXPECT_EQ(s.map().layers[0].dataset.name, "rows_Export");
    EXPECT_EQ(s.map().layers[0].dataset.feature_count(), 1u);
}

// A tool that changes its input in place changes the table it read: the
// table of that number when given by number, even when a layer has the same
// name, and the table of that name when no layer has it.
TEST(GpCommands, AnUpdateOfATableChangesTheTable) {
    Session s(Project::create("P"));
    StandaloneTable t;
    t.dataset = data::Dataset("rows", geom::GeometryType::None, {});
    t.dataset.push_feature(geom::Geometry::point(3.0, 4.0), {});
    const std::uint32_t id = s.project.put_table(std::move(t));
    const auto point_x = [](const data::Dataset& d) {
        const auto field = d.field_index("point_x");
        return field ? d.features().at(0).attrs.at(*field) : data::Value::text("none");
    };

    auto by_name =
        s.run("gp.run", {{"tool", "calculateGeometry"}, {"params", {{"input", "rows"}}}});
    ASSERT_TRUE(by_name) << by_name.error();
    EXPECT_EQ(point_x(s.project.tables.at(0).dataset), data::Value::real(3.0));
    EXPECT_EQ(s.project.tables.at(0).dataset.name, "rows");

    add_points(s, "rows", 2);
    const std::vector<data::Field> layer_fields = s.map().layers.at(0).dataset.fields;
    s.project.tables.at(0).dataset.features_mut().at(0).geometry = geom::Geometry::point(7.0, 8.0);
    auto by_number = s.run("gp.run", {{"tool", "calculateGeometry"}, {"params", {{"input", id}}}});
    ASSERT_TRUE(by_number) << by_number.error();
    EXPECT_EQ(point_x(s.project.tables.at(0).dataset), data::Value::real(7.0));
    EXPECT_EQ(s.project.tables.at(0).id, id);
    EXPECT_EQ(s.map().layers.at(0).dataset.fields, layer_fields);

    // A finished run's update of a table lands where the run would put it.
    const data::Dataset named("ROWS", geom::GeometryType::None, {});
    EXPECT_TRUE(gp::result_lands(s, analysis::UpdateLayer{named, id}));
    EXPECT_FALSE(gp::result_lands(s, analysis::UpdateLayer{named, id + 1}));
    s.map_mut().first.layers.clear();
    EXPECT_TRUE(gp::result_lands(s, analysis::UpdateLayer{named, std::nullopt}));
    EXPECT_FALSE(gp::result_lands(
        s,
        analysis::UpdateLayer{data::Dataset("other", geom::GeometryType::None, {}), std::nullopt}));
}

TEST(GpCommands, TheTwoToolsWithCommandsOfTheirOwnRunAsGpRunDoes) {
    const struct {
        const char* command;
        const char* tool;
        json params;
    } cases[] = {
        {"gp.spatialJoin", "spatialJoin", {{"target", "a"}, {"join", "nope"}, {"match", "within"}}},
        {"gp.zonalStats", "zonalStats", {{"raster", "a"}, {"polygons", "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Session s(Project::create("P"));
        auto empty = s.run(c.command, c.params);
        ASSERT_FALSE(empty);
        EXPECT_TRUE(empty.error().ends_with(": the map has no layers")) << empty.error();
        add_points(s, "a", 2);
        add_points(s, "b", 2);
        auto own = gpc_handler(s, c.command, c.params);
        auto general = gpc_handler(s, "gp.run", {{"tool", c.tool}, {"params", c.params}});
        ASSERT_FALSE(own);
        ASSERT_FALSE(general);
        EXPECT_EQ(own.error(), general.error());
        ASSERT_EQ(s.project.gp_history.size(), 2u);
        GpRecord first = s.project.gp_history[0];
        GpRecord second = s.project.gp_history[1];
        first.at = second.at = 0;
        first.millis = second.millis = 0;
        EXPECT_EQ(first, second);
        EXPECT_EQ(first.id, c.tool);
    }
}

gp::FinishedRun gpc_finished(std::uint64_t id, base::Result<analysis::ToolOutput> outcome) {
    gp::FinishedRun run;
    run.id = id;
    run.title = "Test Copy";
    run.tool_id = "gpTestCopy";
    run.start_ms = 5'000'999;
    run.millis = 12;
    run.params = json{{"input", "cities"}, {"password", "hunter2"}};
    run.outcome = std::move(outcome);
    return run;
}

analysis::ToolOutput gpc_new_layer(std::string name) {
    analysis::ToolOutput out;
    out.messages = {"done"};
    out.result = analysis::NewLayer{data::Dataset(std::move(name), geom::GeometryType::Point, {})};
    return out;
}

TEST(GpCommands, FinishARunFinishedElsewhere) {
    Session s(Project::create("P"));
    for (const json& bad : {json(), json::object(), json{{"id", "1"}}, json{{"id", -1}},
                            json{{"id", 1.5}}, json{{"id", nullptr}}}) {
        auto r = s.run("gp.finish", bad);
        ASSERT_FALSE(r) << bad.dump();
        EXPECT_EQ(r.error(), "id is required") << bad.dump();
    }
    auto none = s.run("gp.finish", {{"id", 1}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no finished run with that id");

    auto& runs = gp::finished_runs(s);
    runs.push_back(gpc_finished(7, gpc_new_layer("result")));
    analysis::ToolOutput select;
    select.result = analysis::Selection{"gone", {0}};
    runs.push_back(gpc_finished(8, std::move(select)));
    runs.push_back(gpc_finished(9, base::fail(std::string("Test Copy: it broke"))));
    runs.push_back(gpc_finished(18446744073709551615ULL, gpc_new_layer("last")));

    auto landed = s.run("gp.finish", {{"id", 7}});
    ASSERT_TRUE(landed) << landed.error();
    EXPECT_EQ(s.map().find_layer((*landed)["layer"].get<std::uint32_t>())->name, "result");
    const GpRecord& rec = s.project.gp_history.back();
    EXPECT_EQ(rec.tool, "Test Copy");
    EXPECT_EQ(rec.id, "gpTestCopy");
    EXPECT_EQ(rec.at, 5000u);
    EXPECT_EQ(rec.millis, 12u);
    EXPECT_EQ(rec.params.get()["password"], "");
    EXPECT_EQ(rec.outputs, std::vector<std::string>{"result"});
    EXPECT_FALSE(rec.command);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].id, 8u);

    // A result that cannot land waits for another try; an error is given once.
    auto gone = s.run("gp.finish", {{"id", 8}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "the input layer disappeared");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].id, 8u);
    auto broke = s.run("gp.finish", {{"id", 9}});
    ASSERT_FALSE(broke);
    EXPECT_EQ(broke.error(), "Test Copy: it broke");
    ASSERT_EQ(runs.size(), 2u);

    auto last = s.run("gp.finish", {{"id", 18446744073709551615ULL}});
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(s.project.gp_history.size(), 2u);
}

TEST(GpCommands, ClearHistoryIsOneUndoStep) {
    Session s(Project::create("P"));
    // Even an empty history counts as a change.
    const auto steps = s.history.undo_stack.size();
    auto empty = s.run("gp.clearHistory", json());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->is_null());
    EXPECT_EQ(s.history.undo_stack.size(), steps + 1);

    for (int i = 0; i < 3; ++i) {
        GpRecord r;
        r.tool = "run " + std::to_string(i);
        s.project.gp_history.push_back(r);
    }
    const auto kept = s.project.gp_history;
    auto cleared = s.run("gp.clearHistory", json::object());
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->is_null());
    EXPECT_TRUE(s.project.gp_history.empty());
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(s.project.gp_history, kept);
}

TEST(SelectFeatures, FourMethods) {
    struct Case {
        SelectMethod method;
        std::vector<std::uint64_t> had;
        std::vector<std::uint64_t> rows;
        std::vector<std::uint64_t> want;
    };
    const Case cases[] = {
        {SelectMethod::New, {1, 2}, {3, 0, 3, 99}, {3, 0}},
        {SelectMethod::Add, {1, 2}, {2, 4, 99}, {1, 2, 4}},
        {SelectMethod::Remove, {1, 2, 3}, {2, 99}, {1, 3}},
        {SelectMethod::KeepCommon, {1, 2, 3}, {3, 1, 99}, {1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.method));
        Session s(Project::create("P"));
        const auto a = add_points(s, "a", 5);
        const auto b = add_points(s, "b", 5);
        s.map_mut().first.find_layer(a)->selection = c.had;
        s.map_mut().first.find_layer(b)->selection = {4};
        ASSERT_TRUE(s.select_features(a, c.rows, c.method));
        EXPECT_EQ(s.map().find_layer(a)->selection, c.want);
        // Only a new selection clears the other layers'.
        EXPECT_EQ(s.map().find_layer(b)->selection.empty(), c.method == SelectMethod::New);
    }
    Session s(Project::create("P"));
    EXPECT_FALSE(s.select_features(1, std::vector<std::uint64_t>{0}, SelectMethod::New));
}

TEST(GpCommands, TaskStepsFromTheHistory) {
    use_test_tools();
    Session s(Project::create("P"));
    GpRecord buffer;
    buffer.tool = "Buffer";
    buffer.params = json{{"input", "cities"}};
    buffer.messages = {"first", "second"};
    GpRecord unknown;
    unknown.tool = "No Such Tool";
    GpRecord copy;
    copy.tool = "test copy";
    copy.params = json{{"input", "roads"}};
    s.project.gp_history = {buffer, unknown, copy};
    auto r = s.run("task.new", json{{"name", "Again"}, {"fromHistory", true}});
    ASSERT_TRUE(r) << r.error();
    const auto& steps = s.project.tasks.back().steps;
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].title, "Buffer");
    EXPECT_EQ(steps[0].instructions, "first");
    EXPECT_EQ(steps[0].command, "gp.run");
    EXPECT_EQ(steps[0].params.get(), json({{"tool", "buffer"}, {"params", {{"input", "cities"}}}}));
    EXPECT_EQ(steps[1].title, "test copy");
    EXPECT_EQ(steps[1].instructions, "");
    EXPECT_EQ(steps[1].params.get(),
              json({{"tool", "gpTestCopy"}, {"params", {{"input", "roads"}}}}));
}

TEST(GpCommands, ATaskStepOfAToolRunTouchesFilesByTheTool) {
    use_test_tools();
    Session s(Project::create("P"));
    const CommandSpec* run = commands::find(s.catalog, "gp.run");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->files, FileUse::ByTool);
    struct Case {
        json params;
        bool touches;
    };
    const Case cases[] = {
        {{{"tool", "buffer"}, {"params", {{"input", "cities"}}}}, false},
        {{{"tool", "Test Select"}}, false},
        // A tool with a file parameter.
        {{{"tool", "gpTestCopy"}}, true},
        // Nothing known: the riskiest kind.
        {{{"tool", "nope"}}, true},
        {{{"tool", 1}}, true},
        {json::object(), true},
        {json(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(items::command_touches_files(s, "gp.run", c.params), c.touches)
            << c.params.dump();
    }
    EXPECT_TRUE(items::command_touches_files(s, "gp.run", json()));
    EXPECT_FALSE(items::command_touches_files(s, "gp.clearHistory", json::object()));
}

}  // namespace
}  // namespace orvella::engine
