// Running a model graph through `model.run`: layers flow from node to node,
// outputs rename the layer they are fed, intermediates leave the map, the
// results at the end of the flow stay, a failure undoes the whole run while
// its record stays, and a model from a file may not touch files.
#include "engine/model/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/gp/gp_testing.hpp"
#include "engine/gp/run.hpp"
#include "engine/model/graph.hpp"
#include "engine/session.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;
using namespace gp_testing;

json input(std::string id, std::string layer, double x, double y = 40) {
    return json{{"id", id}, {"kind", "input"}, {"layer", layer}, {"x", x}, {"y", y}};
}
json tool(std::string id, std::string name, json params, double x, double y = 40) {
    return json{{"id", id},         {"kind", "tool"}, {"tool", name},
                {"params", params}, {"x", x},         {"y", y}};
}
json output(std::string id, std::string name, double x, double y = 40) {
    return json{{"id", id}, {"kind", "output"}, {"name", name}, {"x", x}, {"y", y}};
}
json edge(std::string from, std::string to, std::string port) {
    return json{{"from", from}, {"fromPort", "out"}, {"to", to}, {"toPort", port}};
}
json graph(json nodes, json edges) {
    return json{{"nodes", nodes}, {"edges", edges}};
}

// Cities → buffer → output named `name`.
json zones_graph(std::string name = "Zones") {
    return graph({input("i", "Cities", 40), tool("b", "buffer", {{"distance", 50}}, 256),
                  output("o", name, 472)},
                 {edge("i", "b", "input"), edge("b", "o", "in")});
}

struct ModelRunFixture {
    Session s{Project::create("P")};
    ModelRunFixture() {
        use_test_tools();
        add_points(s, "Cities", 5);
    }
    std::vector<std::string> layer_names() const {
        std::vector<std::string> out;
        for (const auto& l : s.map().layers) out.push_back(l.name);
        return out;
    }
    json ok(const json& g) {
        auto r = s.run("model.run", json{{"graph", g}});
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? *r : json();
    }
    std::string error(const json& params) {
        auto r = s.run("model.run", params);
        return r ? "<ok: " + r->dump() + ">" : r.error();
    }
};

TEST(ModelRun, AnInputFeedsTheToolAndTheOutputNamesItsLayer) {
    ModelRunFixture f;
    const json r = f.ok(zones_graph());
    EXPECT_EQ(r["model"], "Model");
    EXPECT_EQ(r["outputs"], json::array({"Zones"}));
    ASSERT_EQ(r["ran"].size(), 1u);
    EXPECT_EQ(r["ran"][0]["step"], 1);
    EXPECT_EQ(r["ran"][0]["node"], "b");
    EXPECT_EQ(r["ran"][0]["tool"], "buffer");
    EXPECT_TRUE(r["ran"][0]["result"].contains("layer"));
    EXPECT_EQ(f.layer_names(), (std::vector<std::string>{"Cities", "Zones"}));
    const map::Layer* zones = f.s.map().find_layer_by_name("Zones");
    ASSERT_NE(zones, nullptr);
    EXPECT_EQ(zones->dataset.name, "Zones");
    EXPECT_EQ(zones->dataset.feature_count(), 5u);
    // The buffer was given the input's layer.
    EXPECT_EQ(f.s.project.gp_history.back().params.get()["input"], "Cities");

    const auto& record = f.s.project_state.work.last_model_run;
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->ok);
    EXPECT_FALSE(record->error.has_value());
    EXPECT_EQ(record->outputs, std::vector<std::string>{"Zones"});
    ASSERT_EQ(record->entries.size(), 3u);
    EXPECT_EQ(record->entries[0], (model::ModelRunEntry{"i", "done", "", "Cities"}));
    EXPECT_EQ(record->entries[1].node, "b");
    EXPECT_EQ(record->entries[1].status, "done");
    EXPECT_EQ(record->entries[2], (model::ModelRunEntry{"o", "done", "", "Zones"}));
    // One run, one undo step.
    EXPECT_EQ(f.s.history.undo_stack.size(), 1u);
    ASSERT_TRUE(f.s.undo());
    EXPECT_EQ(f.layer_names(), std::vector<std::string>{"Cities"});
}

TEST(ModelRun, AnOutputNameTakenInAnyCaseGetsTheNextFreeNumber) {
    struct Case {
        std::vector<std::string> existing;
        std::string name;
        std::string want;
    };
    const Case cases[] = {
        {{}, "Zones", "Zones"},
        {{"zones"}, "Zones", "Zones 2"},
        {{"ZONES", "zones 2"}, "Zones", "Zones 3"},
        // Blank names fall back, and the fallback is made distinct too.
        {{"Model output"}, "  ", "Model output 2"},
    };
    for (const auto& c : cases) {
        ModelRunFixture f;
        for (const auto& name : c.existing) add_points(f.s, name, 1);
        const json r = f.ok(zones_graph(c.name));
        EXPECT_EQ(r["outputs"], json::array({c.want})) << c.want;
        EXPECT_NE(f.s.map().find_layer_by_name(c.want), nullptr) << c.want;
    }
}

// With every number up to 9999 taken, no name is free: the run fails rather
// than give the output a name another layer has.
TEST(ModelRun, AnOutputWithNoFreeNameFailsTheRun) {
    for (const bool last_free : {true, false}) {
        ModelRunFixture f;
        map::Map& m = f.s.map_mut().first;
        for (int n = 1; n <= 9999; ++n) {
            if (last_free && n == 9999) break;
            data::Dataset ds(n == 1 ? std::string("zones") : "ZONES " + std::to_string(n),
                             geom::GeometryType::Point, {});
            m.layers.push_back(map::Layer::from_dataset(m.take_next_layer_id(), std::move(ds)));
        }
        const std::size_t before = f.s.map().layers.size();
        if (last_free) {
            EXPECT_EQ(f.ok(zones_graph())["outputs"], json::array({"Zones 9999"}));
            continue;
        }
        EXPECT_EQ(f.error({{"graph", zones_graph()}}), "no free name for 'Zones'");
        EXPECT_EQ(f.s.map().layers.size(), before);
        const auto& record = f.s.project_state.work.last_model_run;
        ASSERT_TRUE(record.has_value());
        EXPECT_FALSE(record->ok);
        ASSERT_FALSE(record->entries.empty());
        EXPECT_EQ(record->entries.back(),
                  (model::ModelRunEntry{"o", "error", "no free name for 'Zones'", std::nullopt}));
    }
}

TEST(ModelRun, ALayerThatOnlyFedToolsLeavesTheMap) {
    ModelRunFixture f;
    add_points(f.s, "Wells", 3);
    // Cities → buffer → clip (of the wells) → output.
    const json g = graph({input("i", "Cities", 40), input("w", "Wells", 40, 140),
                          tool("b", "buffer", {{"distance", 500}}, 256),
                          tool("c", "clip", json::object(), 472), output("o", "Kept", 688)},
                         {edge("i", "b", "input"), edge("w", "c", "input"), edge("b", "c", "clip"),
                          edge("c", "o", "in")});
    const json r = f.ok(g);
    EXPECT_EQ(r["outputs"], json::array({"Kept"}));
    ASSERT_EQ(r["ran"].size(), 2u);
    EXPECT_EQ(r["ran"][1]["tool"], "clip");
    auto names = f.layer_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Cities", "Kept", "Wells"}));
    // The clip got the buffer's layer by the name it had.
    const json& clip_params = f.s.project.gp_history.back().params.get();
    EXPECT_EQ(clip_params["input"], "Wells");
    EXPECT_EQ(clip_params["clip"], f.s.project.gp_history[0].outputs.at(0));
    // The active layer is one the map still has.
    ASSERT_TRUE(f.s.selection.active_layer.has_value());
    EXPECT_NE(f.s.map().find_layer(*f.s.selection.active_layer), nullptr);
}

TEST(ModelRun, ResultsAtTheEndOfTheFlowFollowTheOutputs) {
    ModelRunFixture f;
    // An open-ended buffer beside one kept as Zones; the open one stands left
    // of the other, so it runs first, yet its layer is listed after Zones.
    const json g =
        graph({input("i", "Cities", 40), tool("open", "buffer", {{"distance", 10}}, 100, 300),
               tool("b", "buffer", {{"distance", 50}}, 256), output("o", "Zones", 472)},
              {edge("i", "open", "input"), edge("i", "b", "input"), edge("b", "o", "in")});
    const json r = f.ok(g);
    ASSERT_EQ(r["ran"].size(), 2u);
    EXPECT_EQ(r["ran"][0]["node"], "open");
    const std::string open_name = f.s.project.gp_history[0].outputs.at(0);
    EXPECT_EQ(r["outputs"], json::array({"Zones", open_name}));
    EXPECT_NE(f.s.map().find_layer_by_name(open_name), nullptr);
}

TEST(ModelRun, AnOutputOfAnInputLeavesTheInputsLayerToTheToolsItFeeds) {
    ModelRunFixture f;
    // The output runs before the buffer; it has no layer of the run to
    // rename, so the buffer still gets the input's own layer.
    const json g = graph({input("i", "Cities", 40), output("o", "Named", 100),
                          tool("b", "buffer", {{"distance", 5}}, 256)},
                         {edge("i", "o", "in"), edge("i", "b", "input")});
    const json r = f.ok(g);
    ASSERT_EQ(r["ran"].size(), 1u);
    EXPECT_EQ(f.s.project.gp_history.back().params.get()["input"], "Cities");
    EXPECT_EQ(r["outputs"][0], "Named");
    EXPECT_NE(f.s.map().find_layer_by_name("Cities"), nullptr);
}

TEST(ModelRun, ReadyBranchesRunLeftmostThenTopmostFirst) {
    ModelRunFixture f;
    const json g =
        graph({input("i", "Cities", 0), tool("right", "buffer", {{"distance", 1}}, 300),
               tool("low", "buffer", {{"distance", 2}}, 100, 500),
               tool("high", "buffer", {{"distance", 3}}, 100, 50)},
              {edge("i", "right", "input"), edge("i", "low", "input"), edge("i", "high", "input")});
    const json r = f.ok(g);
    ASSERT_EQ(r["ran"].size(), 3u);
    EXPECT_EQ(r["ran"][0]["node"], "high");
    EXPECT_EQ(r["ran"][1]["node"], "low");
    EXPECT_EQ(r["ran"][2]["node"], "right");
    EXPECT_EQ(r["ran"][2]["step"], 3);
}

TEST(ModelRun, AToolThatMadeNoLayerStarvesTheToolItFeeds) {
    ModelRunFixture f;
    // A selection adds no layer and records no output.
    const json g =
        graph({input("i", "Cities", 40), tool("sel", "gpTestSelect", json::object(), 256),
               tool("b", "buffer", {{"distance", 5}}, 472)},
              {edge("i", "sel", "input"), edge("sel", "b", "input")});
    EXPECT_EQ(f.error({{"graph", g}}),
              "Buffer: the tool before it made no layer for \"Input Features\"");
    const auto& record = f.s.project_state.work.last_model_run;
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->ok);
    EXPECT_EQ(record->error, "Buffer: the tool before it made no layer for \"Input Features\"");
    ASSERT_EQ(record->entries.size(), 3u);
    EXPECT_EQ(record->entries[2].status, "error");
    EXPECT_EQ(record->entries[2].message, *record->error);
    // The selection's run went with the undone command.
    EXPECT_TRUE(f.s.project.gp_history.empty());
}

TEST(ModelRun, AFailingToolUndoesTheRunButTheRecordStays) {
    ModelRunFixture f;
    const std::size_t undo_before = f.s.history.undo_stack.size();
    json g = zones_graph();
    g["nodes"].push_back(tool("f", "gpTestFail", json::object(), 900));
    EXPECT_EQ(f.error({{"graph", g}}), "Test Fail: Test Fail: it broke");
    EXPECT_EQ(f.layer_names(), std::vector<std::string>{"Cities"});
    EXPECT_TRUE(f.s.project.gp_history.empty());
    EXPECT_EQ(f.s.history.undo_stack.size(), undo_before);

    const auto& record = f.s.project_state.work.last_model_run;
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->model, "Model");
    EXPECT_FALSE(record->ok);
    EXPECT_EQ(record->error, "Test Fail: Test Fail: it broke");
    ASSERT_EQ(record->entries.size(), 4u);
    EXPECT_EQ(record->entries[2], (model::ModelRunEntry{"o", "done", "", "Zones"}));
    EXPECT_EQ(record->entries[3],
              (model::ModelRunEntry{"f", "error", "Test Fail: Test Fail: it broke", std::nullopt}));
    EXPECT_EQ(record->outputs, std::vector<std::string>{"Zones"});

    // The next run replaces the record.
    f.ok(zones_graph("Other"));
    EXPECT_TRUE(f.s.project_state.work.last_model_run->ok);
    EXPECT_EQ(f.s.project_state.work.last_model_run->outputs, std::vector<std::string>{"Other"});
}

TEST(ModelRun, TheCheckStopsARunBeforeAnyToolRuns) {
    ModelRunFixture f;
    // A loop: the first issue found is the run's error.
    const json loop = graph(
        {tool("a", "gpTestCopy", json::object(), 40), tool("b", "gpTestCopy", json::object(), 256)},
        {edge("a", "b", "input"), edge("b", "a", "input")});
    EXPECT_EQ(f.error({{"graph", loop}}), "The model contains a loop.");
    const json empty = graph(json::array(), json::array());
    EXPECT_EQ(f.error({{"graph", empty}}), "Add a tool to the model.");
    EXPECT_EQ(seen().runs, 0u);
    // A check failure is a failed run too.
    ASSERT_TRUE(f.s.project_state.work.last_model_run.has_value());
    EXPECT_TRUE(f.s.project_state.work.last_model_run->entries.empty());
    EXPECT_EQ(f.s.project_state.work.last_model_run->error, "Add a tool to the model.");
}

TEST(ModelRun, AModelFromAFileMayNotRunAToolThatTouchesFiles) {
    ModelRunFixture f;
    // The test copy tool has a file parameter.
    const json g = graph({input("i", "Cities", 40), tool("b", "buffer", {{"distance", 5}}, 256),
                          tool("c", "gpTestCopy", {{"file", "/tmp/out.csv"}}, 472)},
                         {edge("i", "b", "input"), edge("b", "c", "input")});
    auto read = model::parse_graph(g);
    ASSERT_TRUE(read) << read.error();
    // As a project file brings it: not made here.
    f.s.project.models.push_back(Model{"Copier", {}, *read});
    EXPECT_EQ(f.error({{"name", "copier"}}),
              "Test Copy reads or writes files, which a model from a file can't do; add that tool "
              "again in ModelBuilder to run it");
    // Outside a command nothing is undone: nothing ran at all.
    const auto direct = model::run(f.s, "Copier", *read, true);
    ASSERT_FALSE(direct);
    EXPECT_TRUE(f.s.project.gp_history.empty());
    EXPECT_EQ(f.layer_names(), std::vector<std::string>{"Cities"});

    // The flag alone decides: the same graph from the caller runs.
    const auto ran = model::run(f.s, "Copier", *read, false);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ((*ran)["ran"].size(), 2u);
    // And a plain tool from a file runs too.
    ModelRunFixture g2;
    auto zones = model::parse_graph(zones_graph());
    ASSERT_TRUE(zones);
    const auto plain = model::run(g2.s, "Zones", *zones, true);
    EXPECT_TRUE(plain) << plain.error();
}

TEST(ModelRun, TheOutputOfTheLastRunIsWhatItsHistoryEntryListsFirst) {
    Session s(Project::create("P"));
    GpRecord made;
    made.ok = true;
    made.outputs = {"first", "second"};
    s.project.gp_history.push_back(made);
    EXPECT_EQ(model::recorded_output(s, 0), "first");
    // Nothing appended.
    EXPECT_EQ(model::recorded_output(s, 1), std::nullopt);
    // An entry without outputs.
    s.project.gp_history.push_back(GpRecord{});
    EXPECT_EQ(model::recorded_output(s, 1), std::nullopt);
    // A full history stays full: the newest entry is still the run's.
    s.project.gp_history.assign(gp::kHistoryLimit, made);
    EXPECT_EQ(model::recorded_output(s, gp::kHistoryLimit), "first");
}

}  // namespace
}  // namespace orvella::engine
