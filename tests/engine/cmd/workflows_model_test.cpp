// The model builder's commands: making and saving models, step models and
// their references, which models may touch files, checking, exporting and
// deleting models.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/gp/gp_testing.hpp"
#include "engine/items.hpp"
#include "engine/model/graph.hpp"
#include "engine/project/doc_model.hpp"
#include "engine/session.hpp"
#include "engine/workflows/models.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;
using namespace gp_testing;

// Runs the model.* commands on a fresh session and checks their answers, the stored models and the
// refusals. Models live in project.models, while a separate set in project_state, local_models,
// marks by lowercase name those made in this session. The tests expect a model without that mark
// to be refused as soon as a step or node touches files. ModelFixture's from_file pushes a model
// straight into the project, past the commands, so it gets no mark. zones_graph is the harmless
// graph and copier_graph the one that touches files.
json zones_graph() {
    return json::parse(R"({
      "nodes": [
        {"id": "i", "kind": "input", "layer": "Cities", "x": 40, "y": 40},
        {"id": "b", "kind": "tool", "tool": "buffer", "params": {"distance": 50}, "x": 256, "y": 40},
        {"id": "o", "kind": "output", "name": "Zones", "x": 472, "y": 40}],
      "edges": [
        {"from": "i", "fromPort": "out", "to": "b", "toPort": "input"},
        {"from": "b", "fromPort": "out", "to": "o", "toPort": "in"}]})");
}

// Cities → buffer → the test copy tool, which has a file parameter.
json copier_graph() {
    // There is no output node, yet both tools run: later tests count two entries in "ran".
    return json::parse(R"({
      "nodes": [
        {"id": "i", "kind": "input", "layer": "Cities", "x": 40, "y": 40},
        {"id": "b", "kind": "tool", "tool": "buffer", "params": {"distance": 5}, "x": 256, "y": 40},
        {"id": "c", "kind": "tool", "tool": "gpTestCopy", "params": {"file": "/tmp/x.csv"},
         "x": 472, "y": 40}],
      "edges": [
        {"from": "i", "fromPort": "out", "to": "b", "toPort": "input"},
        {"from": "b", "fromPort": "out", "to": "c", "toPort": "input"}]})");
}

// One entry of the "steps" parameter. The tool name is not checked here, so a test can pass an
// unknown one.
json step(std::string tool, json params) {
    return json{{"tool", tool}, {"params", params}};
}

// Each test builds its own session, with the test tools in use and a single layer, Cities, that
// the graphs and steps refer to.
struct ModelFixture {
    Session s{Project::create("P")};
    ModelFixture() {
        use_test_tools();
        add_points(s, "Cities", 5);
    }
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a failure the test goes on with a null json.
    json ok(std::string_view id, const json& p) {
        auto r = s.run(id, p);
        EXPECT_TRUE(r) << id << " " << p.dump() << ": " << (r ? "" : r.error());
        return r ? *r : json();
    }
    // A command that wrongly succeeds comes back as "<ok: ...>", which equals no expected message
    // and shows the result in the failure text.
    std::string error(std::string_view id, const json& p) {
        auto r = s.run(id, p);
        return r ? "<ok: " + r->dump() + ">" : r.error();
    }
    std::vector<std::string> model_names() const {
        std::vector<std::string> out;
        for (const auto& m : s.project.models) out.push_back(m.name);
        return out;
    }
    // The set is keyed by lowercase names and the argument is looked up as given, so callers must
    // pass "model 2", not "Model 2".
    bool local(std::string_view lower) const {
        return s.project_state.work.local_models.contains(std::string(lower));
    }
    // A model as an opened project file brings it.
    void from_file(Model m) { s.project.models.push_back(std::move(m)); }
};

// The tail of the refusal for step models; tests put the step in front, as in "step 1
// (gpTestCopy)".
const std::string kStepFromFile =
    " reads or writes files, which a model from a file can't do; make a new model with that step "
    "to run it";

// The second model of a name gets the suffix 2, the next one 3. A name of blanks counts as no name
// and takes the default "Model".
TEST(ModelNew, NamesAreMadeDistinctIgnoringCase) {
    ModelFixture f;
    EXPECT_EQ(f.ok("model.new", json::object()), (json{{"model", "Model"}, {"steps", 0}}));
    EXPECT_EQ(f.ok("model.new", json::object())["model"], "Model 2");
    EXPECT_EQ(f.ok("model.new", {{"name", "  "}})["model"], "Model 3");
    // In a fresh session the lowercase "model" takes the name, so the default "Model" has to move
    // on to "Model 2".
    ModelFixture g;
    EXPECT_EQ(g.ok("model.new", {{"name", "model"}})["model"], "model");
    EXPECT_EQ(g.ok("model.new", json::object())["model"], "Model 2");
    // A long name keeps its first 200 characters.
    EXPECT_EQ(g.ok("model.new", {{"name", std::string(300, 'n')}})["model"], std::string(200, 'n'));
    EXPECT_TRUE(g.local("model 2"));
}

TEST(ModelNew, AGraphWinsOverStepsAndStepsMustNameKnownTools) {
    ModelFixture f;
    const json r = f.ok("model.new", {{"name", "Z"},
                                      {"graph", zones_graph()},
                                      {"steps", json::array({step("nothing", json::object())})}});
    // The graph's one tool node makes the one step; input and output nodes are no steps. The
    // unknown tool in "steps" raises no error because the graph is used instead.
    EXPECT_EQ(r["steps"], 1);
    const Model& m = f.s.project.models.back();
    ASSERT_TRUE(m.graph.has_value());
    ASSERT_EQ(m.steps.size(), 1u);
    EXPECT_EQ(m.steps[0].tool, "buffer");
    // The graph's buffer has just a distance among its parameters; the input comes from the edge
    // that links the Cities node to the buffer's "input" port.
    EXPECT_EQ(m.steps[0].params.get()["input"], "Cities");

    // One unknown tool refuses the whole list, including the valid step before it. The names
    // checked below show that none of the three failed calls left a model behind.
    EXPECT_EQ(f.error("model.new", {{"steps", json::array({step("buffer", json::object()),
                                                           step("nothing", json::object())})}}),
              "unknown tool 'nothing'");
    // rfind with position 0 is a prefix test, so the rest of the message is left open.
    EXPECT_EQ(f.error("model.new", {{"steps", 3}}).rfind("steps: ", 0), 0u);
    EXPECT_EQ(f.error("model.new", {{"graph", json::object()}}), "a model graph needs \"nodes\"");
    EXPECT_EQ(f.model_names(), std::vector<std::string>{"Z"});

    // A null graph counts as none; steps beyond 2000 are dropped.
    json many = json::array();
    for (int i = 0; i < 2500; ++i) many.push_back(step("Buffer", json::object()));
    // The log count before the call, so that told looks at the entries of that call alone.
    const std::uint64_t noted = f.s.log.count;
    EXPECT_EQ(f.ok("model.new", {{"graph", nullptr}, {"steps", many}})["steps"], 2000);
    EXPECT_FALSE(f.s.project.models.back().graph.has_value());
    // What was left out is told.
    const auto told = [&](std::uint64_t since) {
        std::vector<std::string> out;
        for (const auto& e : f.s.entries_since(since)) {
            if (e.text.starts_with("model.new: ")) out.push_back(e.text);
        }
        return out;
    };
    EXPECT_EQ(told(noted), std::vector<std::string>{"model.new: only the first 2000 steps were "
                                                    "kept; 500 steps after them were left out"});
    // 2500 less 499 leaves 2001 steps, one over the limit, which checks the singular wording of
    // the notice.
    many.erase(many.begin(), many.begin() + 499);
    const std::uint64_t one = f.s.log.count;
    EXPECT_EQ(f.ok("model.new", {{"steps", many}})["steps"], 2000);
    EXPECT_EQ(told(one), std::vector<std::string>{"model.new: only the first 2000 steps were "
                                                  "kept; 1 step after them was left out"});
    // Exactly 2000 steps: all are kept and no notice may appear.
    many.erase(many.begin());
    const std::uint64_t none = f.s.log.count;
    EXPECT_EQ(f.ok("model.new", {{"steps", many}})["steps"], 2000);
    EXPECT_TRUE(told(none).empty());
}

TEST(ModelNew, StepsFromTheHistoryReferToEarlierOutputs) {
    ModelFixture f;
    f.ok("gp.run", {{"tool", "buffer"}, {"params", {{"input", "Cities"}}}});
    // The name of the layer the first run made. The second run takes it as input, and that link is
    // what the model has to turn into a reference.
    const std::string made = f.s.project.gp_history.back().outputs.at(0);
    f.ok("gp.run", {{"tool", "buffer"}, {"params", {{"input", made}, {"distance", 2}}}});
    // A failed run and a run of a tool that is gone are no steps.
    GpRecord failed;
    failed.id = "buffer";
    failed.params = json{{"input", "Cities"}};
    // Placed between the two good runs: if it counted, it would become the second step and push
    // the second buffer to third place.
    f.s.project.gp_history.insert(f.s.project.gp_history.begin() + 1, failed);
    GpRecord gone;
    gone.ok = true;
    gone.id = "noLongerInstalled";
    gone.tool = "No Longer Installed";
    f.s.project.gp_history.push_back(gone);

    // Two of the four records qualify.
    EXPECT_EQ(f.ok("model.new", {{"fromHistory", true}})["steps"], 2);
    const Model& m = f.s.project.models.back();
    EXPECT_EQ(m.steps[0].tool, "buffer");
    EXPECT_EQ(m.steps[0].params.get()["input"], "Cities");
    // The layer name became "%1", the 1-based number of the step that made it, while the distance
    // is kept as it was.
    EXPECT_EQ(m.steps[1].params.get(), (json{{"input", "%1"}, {"distance", 2}}));
    EXPECT_TRUE(f.local("model"));

    // The steps run again, the second on the first's new layer.
    const std::size_t layers = f.s.map().layers.size();
    // Without a name, model.run takes the model added last.
    const json r = f.ok("model.run", json::object());
    EXPECT_EQ(r["model"], "Model");
    ASSERT_EQ(r["ran"].size(), 2u);
    EXPECT_EQ(r["ran"][1]["step"], 2);
    EXPECT_EQ(r["ran"][1]["tool"], "buffer");
    EXPECT_TRUE(r["ran"][1]["result"].contains("layer"));
    EXPECT_EQ(f.s.map().layers.size(), layers + 2);
    const auto& history = f.s.project.gp_history;
    // The reference points to the layer made in this run, not to the one the earlier gp.run left
    // on the map.
    EXPECT_EQ(history.back().params.get()["input"], history[history.size() - 2].outputs.at(0));
    // A step model keeps no run record.
    EXPECT_FALSE(f.s.project_state.work.last_model_run.has_value());
}

TEST(ModelNew, AModelFromAnOpenedProjectsHistoryIsFromAFile) {
    Project p = Project::create("P");
    GpRecord run;
    run.ok = true;
    run.id = "gpTestCopy";
    run.params = json{{"input", "Cities"}, {"file", "/tmp/x.csv"}};
    // The record is in the project before the session takes it over, as it would be after opening
    // a file.
    p.gp_history.push_back(run);
    ModelFixture f;
    f.s.replace_project(std::move(p));
    // Replacing the project also dropped the fixture's layer, so Cities has to be added again.
    add_points(f.s, "Cities", 2);
    EXPECT_EQ(f.ok("model.new", {{"fromHistory", true}})["steps"], 1);
    // The steps came from a history this session did not make, so the new model gets no mark and
    // its file step is refused.
    EXPECT_FALSE(f.local("model"));
    EXPECT_EQ(f.error("model.run", json::object()), "step 1 (gpTestCopy)" + kStepFromFile);
    // Steps of the caller's own are the caller's.
    f.ok("model.new", {{"fromHistory", true}, {"steps", json::array()}});
    // Steps that are given win over fromHistory, even an empty list, so nothing from the opened
    // project gets into this model. It is called "Model 2" because the first one holds the default
    // name.
    EXPECT_TRUE(f.local("model 2"));
    // So is anything not marked imported; `imported` marks it.
    f.ok("model.new", {{"name", "Mine"}, {"imported", true}});
    // The caller can give up the mark with `imported`, even for a model without steps.
    EXPECT_FALSE(f.local("mine"));
}

TEST(ModelSave, SavesInPlaceRenamesAndKeepsAModelFromAFileOne) {
    ModelFixture f;
    EXPECT_EQ(f.error("model.save", {{"graph", zones_graph()}}), "name is required");
    EXPECT_EQ(f.error("model.save", {{"name", "A"}}), "graph is required");
    // Saving under a name that no model has makes a new model, and that one counts as made here.
    EXPECT_EQ(f.ok("model.save", {{"name", "A"}, {"graph", zones_graph()}}),
              (json{{"model", "A"}}));
    EXPECT_TRUE(f.local("a"));
    f.ok("model.new", {{"name", "B"}});
    // A new spelling of the same name needs no clash check; another model's
    // name is taken.
    EXPECT_EQ(f.ok("model.save", {{"name", "a"}, {"rename", " a "}, {"graph", zones_graph()}}),
              (json{{"model", "a"}}));
    // The clash check ignores case: "b" collides with the model "B".
    EXPECT_EQ(f.error("model.save", {{"name", "a"}, {"rename", "b"}, {"graph", zones_graph()}}),
              "a model named 'b' already exists");
    EXPECT_EQ(f.ok("model.save", {{"name", "A"}, {"rename", "C"}, {"graph", zones_graph()}}),
              (json{{"model", "C"}}));
    // A rename keeps the model's place in the list, and the mark moves with it from "a" to "c".
    EXPECT_EQ(f.model_names(), (std::vector<std::string>{"C", "B"}));
    EXPECT_FALSE(f.local("a"));
    EXPECT_TRUE(f.local("c"));
    // Saving derives the steps anew from the graph; zones_graph has one tool node, hence one step.
    EXPECT_EQ(f.s.project.models[0].steps.size(), 1u);

    // A model that came with the project stays from a file when saved…
    f.from_file(Model{"Copier", {}, std::nullopt});
    // If saving granted the mark, opening a foreign model and saving it unchanged would be enough
    // to let its file step run.
    f.ok("model.save", {{"name", "Copier"}, {"graph", copier_graph()}});
    EXPECT_FALSE(f.local("copier"));
    // Graph models get another wording than step models: it gives the tool's display name, without
    // a step number, and points to ModelBuilder.
    const std::string refusal =
        "Test Copy reads or writes files, which a model from a file can't do; add that tool again "
        "in ModelBuilder to run it";
    EXPECT_EQ(f.error("model.run", {{"name", "Copier"}}), refusal);
    // …until it is made anew here.
    f.ok("model.new", {{"name", "Copier here"}, {"graph", copier_graph()}});
    EXPECT_EQ(f.ok("model.run", {{"name", "copier here"}})["ran"].size(), 2u);
    // Saving with `imported` makes a model from a file.
    f.ok("model.save", {{"name", "Copier here"}, {"graph", copier_graph()}, {"imported", true}});
    // The model ran a moment ago; saving it as imported took its mark away.
    EXPECT_EQ(f.error("model.run", {{"name", "Copier here"}}), refusal);
}

TEST(ModelSave, AModelThatCameInAProjectFileIsFromAFile) {
    ModelFixture f;
    orvella::tests::TempDir dir;
    f.ok("model.new", {{"name", "Copier"}, {"graph", copier_graph()}});
    // The run works before the round trip, so the later refusal is due to the reopened file and
    // not to the graph.
    EXPECT_EQ(f.ok("model.run", json::object())["ran"].size(), 2u);
    const std::string path = dir.at("p.ovra");
    ASSERT_TRUE(f.s.project.write_file(path));
    auto opened = Project::read_file(path);
    ASSERT_TRUE(opened) << opened.error();
    f.s.replace_project(std::move(*opened));
    // The marks belong to the session's state and not to the project, so replacing the project
    // clears them, although this same session made the model.
    EXPECT_TRUE(f.s.project_state.work.local_models.empty());
    EXPECT_EQ(f.error("model.run", {{"name", "Copier"}}),
              "Test Copy reads or writes files, which a model from a file can't do; add that tool "
              "again in ModelBuilder to run it");
}

TEST(ModelRunCommand, FindsTheModelOrSaysWhyNot) {
    ModelFixture f;
    EXPECT_EQ(f.error("model.run", json::object()), "the project has no models");
    EXPECT_EQ(f.error("model.run", {{"name", "nope"}}), "no model 'nope'");
    f.ok("model.new", {{"name", "Empty"}});
    // A model without steps or graph is an error, not a run that does nothing.
    EXPECT_EQ(f.error("model.run", json::object()), "Empty has no steps");
    // A saved graph model runs as a graph, named by its own name.
    f.ok("model.new", {{"name", "Z"}, {"graph", zones_graph()}});
    const json r = f.ok("model.run", {{"name", "z"}});
    EXPECT_EQ(r["model"], "Z");
    // The outputs are listed by the name given in the output node.
    EXPECT_EQ(r["outputs"], json::array({"Zones"}));
    // A run record is kept for graph models; a step model leaves none.
    ASSERT_TRUE(f.s.project_state.work.last_model_run.has_value());
    EXPECT_EQ(f.s.project_state.work.last_model_run->model, "Z");
    // A graph given beside a name runs under that name.
    EXPECT_EQ(f.ok("model.run", {{"name", "Adhoc"}, {"graph", zones_graph()}})["model"], "Adhoc");
}

TEST(ModelRunCommand, StepReferencesNeedAnEarlierStepsOutput) {
    ModelFixture f;
    struct Case {
        json steps;
        std::string want;
    };
    // A reference has to name a step that has already run and made a layer. A later step, step 0
    // and a step that made a selection all get the same message, which repeats the number that was
    // written.
    const Case cases[] = {
        // A selection makes no layer and records no output.
        {json::array(
             {step("gpTestSelect", {{"input", "Cities"}}), step("buffer", {{"input", "%1"}})}),
         "step 2 uses %1, but step 1 made no output layer"},
        {json::array({step("buffer", {{"input", "Cities"}}), step("buffer", {{"input", "%3"}})}),
         "step 2 uses %3, but step 3 made no output layer"},
        {json::array({step("buffer", {{"input", "%0"}})}),
         "step 1 uses %0, but step 0 made no output layer"},
        // A failing tool names its step.
        {json::array({step("buffer", {{"input", "Cities"}}), step("gpTestFail", json::object())}),
         "step 2 (gpTestFail): Test Fail: it broke"},
    };
    for (const auto& c : cases) {
        f.ok("model.new", {{"name", "S"}, {"steps", c.steps}});
        EXPECT_EQ(f.error("model.run", json::object()), c.want);
        // Each case starts without a model, so its "S" does not clash with the one before.
        f.ok("model.remove", {{"name", "S"}});
    }
    // Nothing of the failed runs stayed.
    EXPECT_EQ(f.s.map().layers.size(), 1u);
    // In the last case the buffer stands before the tool that breaks, yet neither its layer nor
    // its history record may remain: a failed model run leaves the project as it was.
    EXPECT_TRUE(f.s.project.gp_history.empty());

    // "%+1" is step 1's output.
    f.ok("model.new", {{"steps", json::array({step("buffer", {{"input", "Cities"}}),
                                              step("buffer", {{"input", "%+1"}})})}});
    f.ok("model.run", json::object());
    const auto& history = f.s.project.gp_history;
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].params.get()["input"], history[0].outputs.at(0));
}

TEST(ModelRunCommand, ReferencesAreReplacedWhereverTheyStand) {
    // The outputs of steps 1 to 3 by position. The second entry stands for a step that made no
    // layer, so "%2" is an error while "%3" gives "Three".
    const std::vector<std::string> outputs = {"One", "", "Three"};
    struct Case {
        json params;
        // The number of the step that owns the parameters; the error texts begin with it.
        std::size_t step;
        std::string want;  // the parameters after, or the error
    };
    // A reference is a whole text of "%", an optional plus sign and digits; leading zeros are
    // allowed, so "%03" is step 3. The last case has more digits than a 64-bit number can hold and
    // must be reported as written, not wrapped round to some valid step.
    const Case cases[] = {
        {json{{"a", "%1"}, {"b", "%+3"}, {"c", "%03"}}, 4,
         R"({"a":"One","b":"Three","c":"Three"})"},
        // Not references: left as they are.
        {json{{"a", "%"}, {"b", "%+"}, {"c", "%-1"}, {"d", "%1a"}, {"e", "x%1"}, {"f", 1}}, 4,
         R"({"a":"%","b":"%+","c":"%-1","d":"%1a","e":"x%1","f":1})"},
        // Inside lists and objects.
        {json{{"a", json::array({"%1", json{{"b", "%3"}}})}}, 4, R"({"a":["One",{"b":"Three"}]})"},
        {json{{"a", "%2"}}, 4, "step 4 uses %2, but step 2 made no output layer"},
        {json{{"a", "%4"}}, 4, "step 4 uses %4, but step 4 made no output layer"},
        {json{{"a", "%99999999999999999999999"}}, 4,
         "step 4 uses %99999999999999999999999, but step 99999999999999999999999 made no output "
         "layer"},
    };
    for (const auto& c : cases) {
        // References are replaced in place, so each case works on a copy and the original stays
        // for the failure message.
        json v = c.params;
        const auto r = workflows::resolve_step_refs(v, outputs, c.step);
        // dump writes object keys in alphabetical order, which is why the expected texts can be
        // fixed strings.
        EXPECT_EQ(r ? v.dump() : r.error(), c.want) << c.params.dump();
    }
    // Deeper than eight levels below the parameters nothing is looked at.
    json deep = "%1";
    // Eight nested lists round the reference: the deepest place where it is still replaced.
    for (int i = 0; i < 8; ++i) deep = json::array({deep});
    json shallow = json{{"a", deep}};
    ASSERT_TRUE(workflows::resolve_step_refs(shallow, outputs, 2));
    EXPECT_EQ(shallow.dump(), R"({"a":[[[[[[[["One"]]]]]]]]})");
    // One list more puts the reference at the ninth level. The call still succeeds and the text
    // stays "%1", so the depth limit is no error.
    json deeper = json{{"a", json::array({deep})}};
    ASSERT_TRUE(workflows::resolve_step_refs(deeper, outputs, 2));
    EXPECT_EQ(deeper.dump(), R"({"a":[[[[[[[[["%1"]]]]]]]]]})");
}

TEST(ModelRunCommand, AStepModelFromAFileMayNotTouchFiles) {
    ModelFixture f;
    // A tool the catalogue does not know (a provider no longer installed)
    // counts as touching files.
    EXPECT_TRUE(items::command_touches_files(f.s, "gp.run", json{{"tool", "noSuchTool"}}));
    // A missing tool name is treated like an unknown one: in doubt, the command counts as touching
    // files.
    EXPECT_TRUE(items::command_touches_files(f.s, "gp.run", json{{"tool", nullptr}}));
    EXPECT_TRUE(items::command_touches_files(f.s, "gp.run", json{{"tool", "gpTestCopy"}}));
    // The tool is found whatever the case of its name; were it not, "Buffer" would count as
    // unknown and be refused.
    EXPECT_FALSE(items::command_touches_files(f.s, "gp.run", json{{"tool", "Buffer"}}));

    f.from_file(Model{
        "Old",
        {ModelStep{"buffer", json{{"input", "Cities"}}}, ModelStep{"noSuchTool", json::object()}},
        std::nullopt});
    // The message names step 2 although step 1 is a plain buffer: all steps have to be looked at,
    // not just the first.
    EXPECT_EQ(f.error("model.run", {{"name", "old"}}), "step 2 (noSuchTool)" + kStepFromFile);
    f.from_file(Model{"Copy", {ModelStep{"gpTestCopy", json{{"input", "Cities"}}}}, std::nullopt});
    EXPECT_EQ(f.error("model.run", json::object()), "step 1 (gpTestCopy)" + kStepFromFile);
    // Neither refused model got as far as running a test tool.
    EXPECT_EQ(seen().runs, 0u);
    // A plain step model from a file runs.
    f.from_file(Model{"Plain", {ModelStep{"buffer", json{{"input", "Cities"}}}}, std::nullopt});
    EXPECT_EQ(f.ok("model.run", json::object())["ran"].size(), 1u);
    // A graph model from a file with an unknown tool stops at the check.
    auto read = model::parse_graph(
        json::parse(R"({"nodes": [{"id": "t", "kind": "tool", "tool": "noSuchTool"}]})"));
    // Parsing accepts a tool name that the catalogue lacks; the problem shows up when the model is
    // checked before its run.
    ASSERT_TRUE(read) << read.error();
    f.from_file(Model{"Gone", {}, *read});
    // The check's message comes here, not the one about files, although an unknown tool counts as
    // touching files too.
    EXPECT_EQ(f.error("model.run", {{"name", "Gone"}}), "Unknown tool \"noSuchTool\".");
}

TEST(ModelValidateCommand, AnswersOkAndTheProblems) {
    ModelFixture f;
    EXPECT_EQ(f.error("model.validate", json::object()), "the project has no models");
    EXPECT_EQ(f.error("model.validate", {{"name", "nope"}}), "no model 'nope'");
    // A graph can be checked without being saved; the project still has no models here.
    EXPECT_EQ(f.ok("model.validate", {{"graph", zones_graph()}}),
              (json{{"ok", true}, {"problems", json::array()}}));

    // Starts from the valid graph i → b → o and adds an edge from b back to i.
    json loop = zones_graph();
    // The input becomes a buffer fed by the other buffer.
    loop["edges"].push_back({{"from", "b"}, {"fromPort", "out"}, {"to", "i"}, {"toPort", "input"}});
    // The replaced node keeps the id "i", so the old edge from i to b still holds and closes the
    // loop with the new one.
    loop["nodes"][0] = {{"id", "i"}, {"kind", "tool"}, {"tool", "buffer"}, {"x", 40}, {"y", 40}};
    // The loop concerns no node: the problem has no "node" key.
    EXPECT_EQ(
        f.ok("model.validate", {{"graph", loop}}),
        (json{{"ok", false},
              {"problems",
               json::array({{{"code", "cycle"}, {"message", "The model contains a loop."}}})}}));
    // A saved step model is checked as the graph its steps make.
    f.ok("model.new",
         {{"name", "S"}, {"steps", json::array({step("buffer", {{"input", "Nowhere"}})})}});
    const json s = f.ok("model.validate", json::object());
    // Problems are part of a normal answer: the command succeeds with "ok" false, and an error is
    // kept for a model that can't be found.
    EXPECT_EQ(s["ok"], false);
    EXPECT_EQ(s["problems"][0]["code"], "missing-layer");
    // Checking changes nothing.
    EXPECT_TRUE(f.s.history.undo_stack.size() == 1u);
}

TEST(ModelExport, WritesTheModelFileOrGivesItsText) {
    ModelFixture f;
    orvella::tests::TempDir dir;
    EXPECT_EQ(f.error("model.export", json::object()), "the project has no models");
    f.ok("model.new", {{"name", "My Model.v2"}, {"graph", zones_graph()}});

    const json r = f.ok("model.export", json::object());
    EXPECT_EQ(r["model"], "My Model.v2");
    // The blank and the dot in the name both become "_", then the ending is added, so the name's
    // own ".v2" cannot be taken for a file extension.
    EXPECT_EQ(r["fileName"], "My_Model_v2.model.json");
    const std::string text = r["text"];
    const json file = json::parse(text);
    EXPECT_EQ(file["version"], "1.0.0");
    EXPECT_EQ(file["name"], "My Model.v2");
    EXPECT_TRUE(file["$schema"].get<std::string>().ends_with("/model-graph-v1.json"));
    EXPECT_EQ(file["graph"]["nodes"].size(), 3u);
    // Parsing would lose the order of the keys, so it is checked by their positions in the text:
    // "$schema", "graph", "version".
    EXPECT_LT(text.find("\"$schema\""), text.find("\"graph\""));
    EXPECT_LT(text.find("\"graph\""), text.find("\"version\""));
    EXPECT_NE(text.back(), '\n');

    const std::string path = dir.at("zones.model.json");
    // The name is found in any case, and the answer gives the stored spelling.
    EXPECT_EQ(f.ok("model.export", {{"name", "my model.V2"}, {"path", path}}),
              (json{{"model", "My Model.v2"}, {"path", path}}));
    // The file holds exactly the text that the call without a path returned.
    EXPECT_EQ(orvella::tests::TempDir::read(path), text);
    // A path that is not text is no path.
    EXPECT_TRUE(f.ok("model.export", {{"path", 7}}).contains("text"));
    // A graph given is exported under the name given, cut to 200 characters.
    const json adhoc =
        f.ok("model.export", {{"name", std::string(250, 'x')}, {"graph", zones_graph()}});
    // No model of this name exists; with a graph given the name is just a label.
    EXPECT_EQ(adhoc["model"], std::string(200, 'x'));
    // A failed write names the path and changes nothing.
    const std::string bad = dir.at("missing/folder/m.model.json");
    // Only the start of the message is checked, since what follows the path depends on the
    // system's error.
    EXPECT_EQ(f.error("model.export", {{"path", bad}}).rfind(bad + ": ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(bad));
    // A step model exports the graph its steps make.
    f.ok("model.new",
         {{"name", "S"}, {"steps", json::array({step("buffer", {{"input", "Cities"}})})}});
    const json steps = json::parse(f.ok("model.export", json::object())["text"].get<std::string>());
    // One node for the Cities input and one for the buffer; no output node is added for a step
    // model.
    EXPECT_EQ(steps["graph"]["nodes"].size(), 2u);
}

TEST(ModelRemove, RemovesEveryModelOfTheNameInAnyCase) {
    ModelFixture f;
    EXPECT_EQ(f.error("model.remove", json::object()), "name is required");
    EXPECT_EQ(f.error("model.remove", {{"name", 3}}), "name is required");
    f.ok("model.new", {{"name", "Keep"}});
    f.ok("model.new", {{"name", "Gone"}});
    // Differs from "Gone" in case alone. The commands would have made the name distinct, so it is
    // put in directly.
    f.from_file(Model{"GONE", {}, std::nullopt});
    EXPECT_EQ(f.error("model.remove", {{"name", "nope"}}), "no model 'nope'");
    EXPECT_EQ(f.model_names(), (std::vector<std::string>{"Keep", "Gone", "GONE"}));
    // A removal that found nothing must not touch the marks either.
    EXPECT_TRUE(f.local("gone"));
    EXPECT_EQ(f.ok("model.remove", {{"name", "gOnE"}}), json(nullptr));
    EXPECT_EQ(f.model_names(), std::vector<std::string>{"Keep"});
    // The mark goes with the model; otherwise a model from a file that later took this name would
    // inherit it.
    EXPECT_FALSE(f.local("gone"));
    EXPECT_TRUE(f.local("keep"));
    // One undo step brings both back.
    ASSERT_TRUE(f.s.undo());
    // Both models return with their old spelling and in their old places.
    EXPECT_EQ(f.model_names(), (std::vector<std::string>{"Keep", "Gone", "GONE"}));
}

// Undo brings back a model from a file after a model of the same name was
// made here: the mark belongs to the model made here, not to the name.
TEST(ModelRemove, UndoCannotLendAModelFromAFileTheMarkOfOneMadeHere) {
    ModelFixture f;
    auto copier = model::parse_graph(copier_graph());
    ASSERT_TRUE(copier);
    // Carries both the graph and the steps derived from it, like a saved graph model, but has no
    // mark.
    f.from_file(Model{"Copier", model::steps_from_graph(*copier), *copier});
    const std::string refusal =
        "Test Copy reads or writes files, which a model from a file can't do; add that tool again "
        "in ModelBuilder to run it";
    EXPECT_EQ(f.error("model.run", {{"name", "Copier"}}), refusal);
    f.ok("model.remove", {{"name", "Copier"}});
    // The same name with a graph that touches no files: this puts "copier" among the marked names.
    f.ok("model.new", {{"name", "Copier"}, {"graph", zones_graph()}});
    EXPECT_TRUE(f.local("copier"));
    ASSERT_TRUE(f.s.undo());
    // The first undo takes back the new model and the second the removal, so the model from the
    // file stands under the name that was marked a moment ago.
    ASSERT_TRUE(f.s.undo());
    ASSERT_EQ(f.model_names(), std::vector<std::string>{"Copier"});
    // If the mark had stayed with the name, the copy tool would now run.
    EXPECT_EQ(f.error("model.run", {{"name", "Copier"}}), refusal);
    // Made anew here, the same graph runs.
    f.ok("model.save", {{"name", "Copier"}, {"graph", copier_graph()}});
    // Saving the same graph over the restored model does not make it one made here.
    EXPECT_EQ(f.error("model.run", {{"name", "Copier"}}), refusal);
    // model.new under a name of its own does, and both tools then run.
    f.ok("model.new", {{"name", "Copier mine"}, {"graph", copier_graph()}});
    EXPECT_EQ(f.ok("model.run", {{"name", "Copier mine"}})["ran"].size(), 2u);
}

}  // namespace
}  // namespace orvella::engine
