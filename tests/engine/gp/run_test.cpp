// The run driver and the output step: every kind of answer a tool gives
// lands in the project, streamed layers are read whole once, the history
// records what the run was given.
#include "engine/gp/run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/gp/gp_testing.hpp"
#include "engine/gp/history.hpp"
#include "engine/session.hpp"
#include "gdal_fixtures.hpp"
#include "map/source_testing.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;
using namespace gp_testing;

// A layer read in place from a scripted source of `n` points, two of them
// loaded for the view; the source is handed back to count its queries.
std::shared_ptr<MapScriptedProvider> gpr_add_streamed(Session& s, std::string name, std::size_t n,
                                                      MapScriptedProvider::Script script = {}) {
    data::SourceInfo info;
    info.name = name;
    info.geometry_type = geom::GeometryType::Point;
    info.feature_count = n;
    auto provider = std::make_shared<MapScriptedProvider>(
        script ? std::move(script) : map_first_points(n), std::move(info));
    map::SourceLayer source;
    source.path = name + ".fgb";
    source.handle = provider;
    auto [m, index] = s.map_mut();
    (void)index;
    const auto id = m.take_next_layer_id();
    map::Layer l = map::Layer::from_source(std::move(source), id);
    l.name = name;
    l.dataset.name = name;
    l.dataset.set_features(map_point_features(2));
    m.layers.push_back(std::move(l));
    return provider;
}

std::size_t gpr_whole_reads(const MapScriptedProvider& p) {
    std::size_t n = 0;
    for (const auto& q : p.queries()) n += q.extent ? 0 : 1;
    return n;
}

json gpr_run_ok(Session& s, const json& params) {
    auto r = s.run("gp.run", params);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
}

TEST(GpRun, EveryKindOfAnswerLands) {
    use_test_tools();
    Session s(Project::create("P"));
    const auto cities = add_points(s, "cities", 5);

    // A new layer, named apart from the layer it copies.
    json r = gpr_run_ok(
        s, {{"tool", "gpTestCopy"}, {"params", {{"input", "cities"}, {"output", "cities"}}}});
    ASSERT_TRUE(r.contains("layer"));
    const auto copy_id = r["layer"].get<std::uint32_t>();
    const map::Layer* copy = s.map().find_layer(copy_id);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name, "cities (2)");
    EXPECT_EQ(copy->dataset.feature_count(), 5u);
    EXPECT_EQ(s.project.gp_history.back().outputs, std::vector<std::string>{"cities (2)"});

    // A selection: the tool's positions, the one beyond the layer dropped,
    // every other layer's selection cleared.
    s.map_mut().first.find_layer(copy_id)->selection = {1};
    r = gpr_run_ok(s, {{"tool", "Test Select"}, {"params", {{"input", "CITIES"}}}});
    EXPECT_EQ(r, json({{"selected", 3}}));
    EXPECT_EQ(s.map().find_layer(cities)->selection, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_TRUE(s.map().find_layer(copy_id)->selection.empty());
    EXPECT_TRUE(s.project.gp_history.back().outputs.empty());

    // New data for the layer: it keeps its number and name, loses its selection.
    r = gpr_run_ok(s, {{"tool", "gpTestUpdate"}, {"params", {{"input", "Cities"}}}});
    EXPECT_EQ(r, json({{"updated", "Cities"}}));
    const map::Layer* updated = s.map().find_layer(cities);
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ(updated->name, "cities");
    EXPECT_EQ(updated->dataset.feature_count(), 4u);
    EXPECT_TRUE(updated->selection.empty());

    r = gpr_run_ok(s, {{"tool", "gpTestTable"}});
    EXPECT_EQ(r, json({{"table", "stats"}}));
    ASSERT_EQ(s.project.tables.size(), 1u);
    EXPECT_EQ(s.project.tables[0].dataset.feature_count(), 1u);
    // The same table again replaces it under its number.
    const auto table_id = s.project.tables[0].id;
    gpr_run_ok(s, {{"tool", "gpTestTable"}});
    ASSERT_EQ(s.project.tables.size(), 1u);
    EXPECT_EQ(s.project.tables[0].id, table_id);
}

TEST(GpRun, SeveralResultsAtOnceWithARasterCheckedAgainstGdal) {
    use_test_tools();
    Session s(Project::create("P"));
    add_points(s, "cities", 3);
    const std::uint64_t logged = s.log.count;
    json r = gpr_run_ok(s, {{"tool", "gpTestMany"}, {"params", {{"input", "cities"}}}});
    ASSERT_EQ(r["layers"].size(), 2u) << r.dump();
    EXPECT_EQ(r["tables"], json::array({"counts"}));

    const map::Layer* part = s.map().find_layer(r["layers"][0].get<std::uint32_t>());
    const map::Layer* cells = s.map().find_layer(r["layers"][1].get<std::uint32_t>());
    ASSERT_TRUE(part && cells);
    EXPECT_EQ(part->name, "part");
    ASSERT_TRUE(cells->raster && cells->raster->raster);
    EXPECT_EQ(cells->name, "cells");
    EXPECT_EQ(s.project.gp_history.back().outputs, (std::vector<std::string>{"part", "cells"}));

    // The raster layer holds what GDAL reads from the same bytes.
    tests::TempDir dir;
    const auto bytes = tiff_bytes(6, 4);
    const auto path = dir.put("cells.tif", std::string(bytes.begin(), bytes.end())).string();
    auto info = tests::run_gdal("gdalinfo", {"-json", path});
    ASSERT_TRUE(info) << info.error();
    const json peer = json::parse(*info);
    EXPECT_EQ(cells->raster->raster->width, peer["size"][0].get<std::uint32_t>());
    EXPECT_EQ(cells->raster->raster->height, peer["size"][1].get<std::uint32_t>());
    EXPECT_EQ(cells->raster->raster->band_count(), peer["bands"].size());
    ASSERT_TRUE(cells->raster->embedded);
    EXPECT_EQ(*cells->raster->embedded, bytes);

    // The unreadable raster is told in the messages, after the tool's own.
    const auto& messages = s.project.gp_history.back().messages;
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.back().starts_with("broken: ")) << messages.back();
    bool logged_it = false;
    for (const auto& e : s.log.since(logged))
        logged_it = logged_it || (e.text == messages.back() && e.level == MessageLevel::Info);
    EXPECT_TRUE(logged_it);
}

TEST(GpRun, LayerGoneOrReadInPlace) {
    use_test_tools();
    struct Case {
        const char* tool;
        const char* input;
        std::string error;
        bool recorded;
    };
    const Case cases[] = {
        // A standalone table is no layer to select in (an update changes the
        // table: GpCommands.AnUpdateOfATableChangesTheTable).
        {"gpTestSelect", "lookup", "the input layer disappeared", false},
        {"gpTestUpdate", "Stream",
         "Stream is read in place from its file; Load All Features (layer.loadAll) before a "
         "tool updates it",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + std::string(" ") + c.input);
        Session s(Project::create("P"));
        add_points(s, "cities", 3);
        gpr_add_streamed(s, "stream", 4);
        StandaloneTable table;
        table.dataset = data::Dataset("lookup", geom::GeometryType::None, {});
        s.project.put_table(std::move(table));

        // Through the command: the failure puts the project back, record and all.
        auto failed = s.run("gp.run", {{"tool", c.tool}, {"params", {{"input", c.input}}}});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.error);
        EXPECT_TRUE(s.project.gp_history.empty());

        // The driver alone shows whether the run was recorded.
        auto direct = gp::run_tool(s, c.tool, {{"input", c.input}});
        ASSERT_FALSE(direct);
        EXPECT_EQ(direct.error(), c.error);
        ASSERT_EQ(s.project.gp_history.size(), c.recorded ? 1u : 0u);
        if (c.recorded) {
            EXPECT_FALSE(s.project.gp_history[0].ok);
            EXPECT_EQ(s.project.gp_history[0].messages, std::vector<std::string>{c.error});
        }
        EXPECT_TRUE(s.map().find_layer_by_name("stream")->is_read_in_place());
    }
}

TEST(GpRun, AStreamedLayerIsReadWholeOncePerRun) {
    use_test_tools();
    Session s(Project::create("P"));
    auto provider = gpr_add_streamed(s, "stream", 40);
    auto reference = gpr_add_streamed(s, "reference", 40);
    // What one whole read of such a layer costs.
    ASSERT_TRUE(s.map().find_layer_by_name("reference")->read_all_features());
    const std::size_t one_read = gpr_whole_reads(*reference);
    ASSERT_GT(one_read, 0u);

    // Named twice, in two letter cases: read once, and the tool sees all of it.
    gpr_run_ok(s, {{"tool", "gpTestCopy"}, {"params", {{"input", "stream"}, {"other", "STREAM"}}}});
    EXPECT_EQ(gpr_whole_reads(*provider), one_read);
    EXPECT_EQ(seen().features, 40u);
    // The copy is the project's own now, saved with it.
    const map::Layer* copied = s.map().find_layer_by_name("copied");
    ASSERT_NE(copied, nullptr);
    EXPECT_FALSE(copied->dataset.features_from_source);
    EXPECT_FALSE(copied->is_read_in_place());

    // A text of a parameter that names no layer reads nothing.
    gpr_run_ok(s,
               {{"tool", "gpTestCopy"}, {"params", {{"input", "stream"}, {"password", "stream"}}}});
    EXPECT_EQ(gpr_whole_reads(*provider), 2 * one_read);

    // With a selection the tool works on the loaded features and the selection.
    s.map_mut().first.find_layer_by_name("stream")->selection = {1};
    gpr_run_ok(s, {{"tool", "gpTestCopy"}, {"params", {{"input", "stream"}}}});
    EXPECT_EQ(gpr_whole_reads(*provider), 2 * one_read);
    EXPECT_EQ(seen().features, 2u);
    EXPECT_EQ(seen().selected, std::vector<std::uint64_t>{1});
}

TEST(GpRun, ANameThatFindsNoToolReadsNoLayer) {
    use_test_tools();
    Session s(Project::create("P"));
    auto provider = gpr_add_streamed(s, "stream", 40);
    // An environment extent that leaves the layer nothing either: the run can
    // only fail for its tool.
    s.project.gp_env.extent = geom::Extent{170.0, 80.0, 171.0, 81.0};
    auto r = gp::run_tool(s, "nope", {{"input", "stream"}, {"more", json::array({"stream"})}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no tool 'nope'");
    EXPECT_EQ(gpr_whole_reads(*provider), 0u);
    ASSERT_EQ(s.project.gp_history.size(), 1u);
    EXPECT_FALSE(s.project.gp_history.back().ok);
}

TEST(GpRun, ASelectionInAStreamedLayerLandsOnTheFeaturesItsViewHolds) {
    use_test_tools();
    Session s(Project::create("P"));
    gpr_add_streamed(s, "stream", 40);
    // The view holds features 3 and 1 (ids), in that order.
    auto features = map_point_features(3);
    map::Layer* layer = s.map_mut().first.find_layer_by_name("stream");
    layer->dataset.set_features({features[2], features[0]});
    // The tool selects whole-layer positions 0 and 2 (ids 1 and 3) and one
    // beyond the layer.
    json r = gpr_run_ok(s, {{"tool", "gpTestSelect"}, {"params", {{"input", "stream"}}}});
    EXPECT_EQ(r, json({{"selected", 3}}));
    EXPECT_EQ(s.map().find_layer_by_name("stream")->selection, (std::vector<std::uint64_t>{1, 0}));
}

TEST(GpRun, AFailedWholeReadEndsTheRunUnrecorded) {
    use_test_tools();
    Session s(Project::create("P"));
    gpr_add_streamed(s, "broken", 3, [](const data::FeatureQuery&) -> MapScriptedProvider::Answer {
        return data::DataError::message("the file went away");
    });
    auto r = gp::run_tool(s, "gpTestCopy", {{"input", "broken"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "broken: the file went away");
    EXPECT_TRUE(s.project.gp_history.empty());
    EXPECT_EQ(seen().runs, 0u);
}

TEST(GpRun, TheRecordKeepsTheParamsAsGivenWithSecretsDropped) {
    use_test_tools();
    Session s(Project::create("P"));
    add_points(s, "cities", 2);
    const std::uint64_t before = gp::now_ms();
    gpr_run_ok(s, {{"tool", "test copy"},
                   {"params",
                    {{"input", "cities"},
                     {"password", "hunter2"},
                     {"file", {{"data", "AAAA"}, {"name", "roads.geojson"}}}}}});
    const std::uint64_t after = gp::now_ms();
    const GpRecord& rec = s.project.gp_history.back();
    EXPECT_EQ(rec.tool, "Test Copy");
    EXPECT_EQ(rec.id, "gpTestCopy");
    // No "output" default, the password dropped, the inline file by its name.
    EXPECT_EQ(rec.params.get(),
              json({{"input", "cities"}, {"password", ""}, {"file", "roads.geojson"}}));
    EXPECT_FALSE(rec.command);
    EXPECT_TRUE(rec.ok);
    EXPECT_GE(rec.at, before / 1000);
    EXPECT_LE(rec.at, after / 1000);
    ASSERT_EQ(rec.messages.size(), 2u);
    EXPECT_EQ(rec.messages[0], "copied 2 features");
    EXPECT_EQ(rec.messages[1].find("hunter2"), std::string::npos) << rec.messages[1];
    for (const auto& e : s.log.entries) EXPECT_EQ(e.text.find("hunter2"), std::string::npos);

    // File data without a name is recorded as null.
    gpr_run_ok(s, {{"tool", "gpTestCopy"},
                   {"params", {{"input", "cities"}, {"file", {{"data", "AAAA"}}}}}});
    EXPECT_EQ(s.project.gp_history.back().params.get()["file"], json(nullptr));
}

TEST(GpRun, BuiltInToolsAreRecordedByTitleAndId) {
    Session s(Project::create("P"));
    gp_testing::add_points(s, "cities", 2);
    auto r = gp::run_tool(s, "Buffer", {{"input", "cities"}, {"distance", "far"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Distance must be a number");
    ASSERT_EQ(s.project.gp_history.size(), 1u);
    const GpRecord& rec = s.project.gp_history[0];
    EXPECT_EQ(rec.tool, "Buffer");
    EXPECT_EQ(rec.id, "buffer");
    EXPECT_EQ(rec.params.get(), json({{"input", "cities"}, {"distance", "far"}}));
    EXPECT_FALSE(rec.ok);
    EXPECT_TRUE(rec.outputs.empty());

    // An unknown tool: "Tool" and the text given; the command's failure
    // takes the record back.
    auto unknown = gp::run_tool(s, "nope", json::object());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "no tool 'nope'");
    EXPECT_EQ(s.project.gp_history.back().tool, "Tool");
    EXPECT_EQ(s.project.gp_history.back().id, "nope");
    s.project.gp_history.clear();
    auto through_run = s.run("gp.run", {{"tool", "nope"}});
    ASSERT_FALSE(through_run);
    EXPECT_EQ(through_run.error(), "no tool 'nope'");
    EXPECT_TRUE(s.project.gp_history.empty());
}

TEST(GpRun, ATypedPasswordNeverReachesTheRecord) {
    Session s(Project::create("P"));
    const std::string typed = "postgresql://ann:hunter2@db.example:5432/gis";
    auto r = gp::run_tool(s, typed, {{"where", "pwd=hunter2"}});
    ASSERT_FALSE(r);
    const GpRecord& rec = s.project.gp_history.back();
    std::string saved;
    ASSERT_TRUE(s.project.serialize(saved));
    EXPECT_EQ(saved.find("hunter2"), std::string::npos);
    // Recorded as the history's redactor leaves it: the address without its password.
    EXPECT_EQ(rec.id, "postgresql://ann@db.example:5432/gis");
    EXPECT_EQ(rec.id, history::redact(typed));
    EXPECT_EQ(rec.messages, std::vector<std::string>{history::redact(r.error())});
    EXPECT_EQ(rec.params.get(), json({{"where", "pwd="}}));
}

TEST(GpRun, CommandParameterErrors) {
    use_test_tools();
    Session s(Project::create("P"));
    const std::string long_name(300, 'x');
    struct Case {
        json params;
        std::string error;
    };
    const Case cases[] = {
        {json::object(), "tool is required"},
        {{{"tool", 3}}, "tool is required"},
        {json::array({"gpTestCopy"}), "tool is required"},
        // No "params": the tool runs with an empty object.
        {{{"tool", "gpTestCopy"}}, "Test Copy: 'Input' is required"},
        {{{"tool", ""}}, "no tool ''"},
        {{{"tool", long_name}}, "no tool '" + std::string(200, 'x') + "…'"},
    };
    // The map needs a layer first.
    auto empty = s.run("gp.run", {{"tool", "gpTestCopy"}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Run Tool: the map has no layers");
    add_points(s, "cities", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        auto r = s.run("gp.run", c.params);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(s.project.gp_history.empty());
}

TEST(GpRun, TheEnvironmentExtentLeavesTheToolTheRowsInside) {
    use_test_tools();
    Session s(Project::create("P"));
    const auto pts = add_points(s, "Points", 5);  // at (0, 0) .. (4, 4)

    s.project.gp_env.extent = geom::Extent{10, 10, 20, 20};
    auto none = s.run("gp.run", {{"tool", "gpTestCopy"}, {"params", {{"input", "POINTS"}}}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no features of points are inside the environment's extent");
    // "target" comes before "input".
    auto target = gp::run_tool(s, "gpTestSelect", {{"target", "points"}, {"input", "nothing"}});
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), "no features of points are inside the environment's extent");
    EXPECT_TRUE(s.project.gp_history.empty());
    EXPECT_EQ(seen().runs, 0u);

    // Rows 1 and 2 are inside: the tool is given them, and the positions it
    // selects are the layer's own.
    s.project.gp_env.extent = geom::Extent{0.5, 0.5, 2.0, 2.0};
    json r = gpr_run_ok(s, {{"tool", "gpTestSelect"}, {"params", {{"input", "points"}}}});
    EXPECT_EQ(seen().selected, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(r, json({{"selected", 3}}));
    EXPECT_EQ(s.map().find_layer(pts)->selection, (std::vector<std::uint64_t>{1, 2}));

    // A selection of the layer's own wins over the extent.
    s.map_mut().first.find_layer(pts)->selection = {4};
    gpr_run_ok(s, {{"tool", "gpTestCopy"}, {"params", {{"input", "points"}}}});
    EXPECT_EQ(seen().selected, std::vector<std::uint64_t>{4});
}

TEST(GpRun, TheHistoryKeepsFiveHundredRunsAfterASuccess) {
    use_test_tools();
    Session s(Project::create("P"));
    add_points(s, "cities", 1);
    for (int i = 0; i < 500; ++i) {
        GpRecord old;
        old.tool = "old " + std::to_string(i);
        s.project.gp_history.push_back(old);
    }
    // A failure appends without dropping.
    ASSERT_FALSE(gp::run_tool(s, "gpTestFail", json::object()));
    ASSERT_EQ(s.project.gp_history.size(), 501u);
    EXPECT_EQ(s.project.gp_history.back().messages,
              std::vector<std::string>{"Test Fail: it broke"});
    // A success brings it back to 500, the oldest gone.
    gpr_run_ok(s, {{"tool", "gpTestCopy"}, {"params", {{"input", "cities"}}}});
    ASSERT_EQ(s.project.gp_history.size(), 500u);
    EXPECT_EQ(s.project.gp_history.front().tool, "old 2");
    EXPECT_EQ(s.project.gp_history.back().tool, "Test Copy");
    gpr_run_ok(s, {{"tool", "gpTestCopy"}, {"params", {{"input", "cities"}}}});
    ASSERT_EQ(s.project.gp_history.size(), 500u);
    EXPECT_EQ(s.project.gp_history.front().tool, "old 3");
}

TEST(GpRun, CollectStringsAndCanonicalIds) {
    std::vector<std::string> out;
    gp::collect_strings(json::parse(R"({"b": ["x", 1, {"z": "y"}], "a": "w", "c": [true, null]})"),
                        out);
    // Object values in key order, array elements in order, depth first.
    EXPECT_EQ(out, (std::vector<std::string>{"w", "x", "y"}));
    out.clear();
    json deep = "bottom";
    for (int i = 0; i < 10000; ++i) {
        json outer = json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    gp::collect_strings(deep, out);
    EXPECT_EQ(out, std::vector<std::string>{"bottom"});

    EXPECT_EQ(gp::canonical_tool_id("BUFFER"), "buffer");
    EXPECT_EQ(gp::canonical_tool_id("minimum bounding geometry"), "convexHull");
    EXPECT_EQ(gp::canonical_tool_id("nope"), std::nullopt);
}

}  // namespace
}  // namespace orvella::engine
