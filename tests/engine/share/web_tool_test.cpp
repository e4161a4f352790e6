// Web tool files and model.import: the document a model makes, and files of
// every kind model.import meets, run through Session::run on the World Atlas
// sample as a user runs them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "base/json.hpp"
#include "engine/items.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "engine/share/share.hpp"
#include "map/worldview.hpp"
#include "peer_run.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace web_tool_test {

using nlohmann::json;

std::unique_ptr<Session> wt_session() {
    return std::make_unique<Session>(sample::world_atlas(map::Worldview::Default));
}

Model model_of(std::string name, std::vector<std::pair<std::string, json>> steps) {
    Model m;
    m.name = std::move(name);
    for (auto& [tool, params] : steps) m.steps.push_back(ModelStep{tool, std::move(params)});
    return m;
}

TEST(WebTool, DocumentOfTheModel) {
    auto s = wt_session();
    s->project.models = {
        model_of("Zones",
                 {{"buffer", {{"layer", "Cities"}, {"distance", 50}}}, {"clip", json::object()}}),
        model_of("Odd", {{"dissolve", json::array({1, 2})}, {"select", nullptr}}),
        model_of("Empty", {}),
    };
    const struct {
        json params;
        std::string name;
        std::string document;
    } cases[] = {
        // Step 1's members in byte order, nothing for the empty step 2.
        {{{"model", "zONES"}},
         "Zones",
         R"({
  "format": "Orvella web tool",
  "name": "Zones",
  "parameters": [
    {
      "default": 50,
      "name": "distance",
      "step": 1,
      "tool": "buffer"
    },
    {
      "default": "Cities",
      "name": "layer",
      "step": 1,
      "tool": "buffer"
    }
  ],
  "steps": [
    {
      "params": {
        "distance": 50,
        "layer": "Cities"
      },
      "tool": "buffer"
    },
    {
      "params": {},
      "tool": "clip"
    }
  ],
  "version": 1
})"},
        // Parameters that are not an object give no parameter entries.
        {{{"model", "Odd"}},
         "Odd",
         R"({
  "format": "Orvella web tool",
  "name": "Odd",
  "parameters": [],
  "steps": [
    {
      "params": [
        1,
        2
      ],
      "tool": "dissolve"
    },
    {
      "params": null,
      "tool": "select"
    }
  ],
  "version": 1
})"},
        // Without "model" the last model; no steps give empty arrays.
        {json::object(), "Empty",
         R"({
  "format": "Orvella web tool",
  "name": "Empty",
  "parameters": [],
  "steps": [],
  "version": 1
})"},
    };
    for (const auto& c : cases) {
        const auto tool = sharing::web_tool(*s, c.params);
        ASSERT_TRUE(tool.has_value()) << tool.error();
        EXPECT_EQ(tool->name, c.name);
        EXPECT_EQ(tool->source, c.name);
        EXPECT_EQ(tool->content, c.document);
    }
}

TEST(WebTool, ErrorsWithoutTheModel) {
    auto s = wt_session();
    EXPECT_EQ(sharing::web_tool(*s, json::object()).error(), "make a model first (ModelBuilder)");
    EXPECT_EQ(sharing::web_tool(*s, {{"model", "Zones"}}).error(), "no model 'Zones'");
    s->project.models = {model_of("Zones", {})};
    EXPECT_EQ(sharing::web_tool(*s, {{"model", "Zone"}}).error(), "no model 'Zone'");
    EXPECT_EQ(sharing::web_tool(*s, {{"model", std::string(70, 'z')}}).error(),
              "no model '" + std::string(64, 'z') + "…'");
}

// The model.new result for a web tool file shared from a model of steps,
// read back by another program and imported into a fresh project.
TEST(ModelImport, WebToolFileOfAnotherProject) {
    tests::TempDir dir;
    const std::string path = dir.at("zones.ovratool");
    auto maker = wt_session();
    ASSERT_TRUE(
        maker
            ->run("model.new",
                  {{"name", "Zones"},
                   {"steps",
                    {{{"tool", "buffer"}, {"params", {{"input", "Cities"}, {"distance", 50}}}}}}})
            .has_value());
    const auto shared = maker->run("share.webTool", {{"model", "zones"}, {"path", path}});
    ASSERT_TRUE(shared.has_value()) << shared.error();
    if (const auto jq = tests::run_peer("jq", {"-r", ".format, .parameters[0].name", path})) {
        EXPECT_EQ(jq->code, 0) << jq->err;
        EXPECT_EQ(jq->out, "Orvella web tool\ndistance\n");
    }

    auto s = wt_session();
    const auto imported = s->run("model.import", {{"path", path}});
    ASSERT_TRUE(imported.has_value()) << imported.error();
    EXPECT_EQ(*imported, json({{"model", "Zones"}, {"steps", 1}}));
    ASSERT_EQ(s->project.models.size(), 1u);
    EXPECT_EQ(s->project.models[0].steps, maker->project.models[0].steps);
    // Made from a file, not here.
    EXPECT_TRUE(s->project_state.work.local_models.empty());
    // One undo step takes it away again.
    ASSERT_TRUE(s->undo());
    EXPECT_TRUE(s->project.models.empty());
}

TEST(ModelImport, FilesOfEveryShape) {
    const std::string long_name(250, 'e');
    std::string accented;
    for (int i = 0; i < 250; ++i) accented += "é";
    const json step = {{"tool", "buffer"}, {"params", {{"input", "Cities"}, {"distance", 5}}}};
    const json graph = {{"nodes", json::array()}, {"edges", json::array()}};
    const struct {
        const char* what;
        json params;
        std::string model;  // the name the model is stored under
        std::size_t steps;
    } cases[] = {
        {"a name that is a number",
         {{"text", json({{"name", 7}, {"steps", {step}}}).dump()}},
         "Tool",
         1},
        {"no name", {{"text", json({{"steps", {step}}}).dump()}}, "Tool", 1},
        {"250 characters",
         {{"text", json({{"name", long_name}, {"steps", {step}}}).dump()}},
         std::string(200, 'e'),
         1},
        {"250 two-byte characters",
         {{"text", json({{"name", accented}, {"steps", {step}}}).dump()}},
         accented.substr(0, 400),
         1},
        {"graph and steps: the graph",
         {{"text", json({{"name", "G"}, {"graph", graph}, {"steps", {step}}}).dump()}},
         "G",
         0},
        {"base64 data",
         {{"data", base::base64_encode(json({{"name", "B"}, {"steps", {step}}}).dump())}},
         "B",
         1},
    };
    for (const auto& c : cases) {
        auto s = wt_session();
        const auto imported = s->run("model.import", c.params);
        ASSERT_TRUE(imported.has_value()) << c.what << ": " << imported.error();
        EXPECT_EQ(*imported, json({{"model", c.model}, {"steps", c.steps}})) << c.what;
        ASSERT_EQ(s->project.models.size(), 1u);
        EXPECT_EQ(s->project.models[0].name, c.model) << c.what;
        EXPECT_EQ(s->project.models[0].graph.has_value(), c.steps == 0) << c.what;
    }
}

TEST(ModelImport, RefusalsLeaveTheProjectAsItWas) {
    const std::string broken = R"({"name": "secret-bytes" "steps": []})";
    const auto parse_error = base::json::parse(broken);
    ASSERT_FALSE(parse_error.has_value());
    // What model.new says of a null list of steps, passed on unchanged.
    auto direct = wt_session();
    const auto null_steps =
        direct->run("model.new", {{"name", "Tool"}, {"steps", nullptr}, {"imported", true}});
    ASSERT_FALSE(null_steps.has_value());

    const struct {
        json params;
        std::string error;
    } cases[] = {
        {json::object(), items::read_file_param(json::object()).error()},
        {{{"text", broken}}, "not a Orvella web tool: " + parse_error.error()},
        {{{"text", R"([{"name": "M", "steps": []}])"}},
         "not a Orvella model or web tool (no graph or steps)"},
        {{{"text", R"({"name": "M", "parameters": []})"}},
         "not a Orvella model or web tool (no graph or steps)"},
        {{{"text", R"("just text")"}}, "not a Orvella model or web tool (no graph or steps)"},
        {{{"text", R"({"steps": null})"}}, null_steps.error()},
        {{{"text", R"({"steps": [{"tool": "nope", "params": {}}]})"}}, "unknown tool 'nope'"},
    };
    for (const auto& c : cases) {
        auto s = wt_session();
        const std::size_t undo_before = s->history.undo_stack.size();
        const auto imported = s->run("model.import", c.params);
        ASSERT_FALSE(imported.has_value()) << c.params.dump();
        EXPECT_EQ(imported.error(), c.error);
        EXPECT_EQ(imported.error().find("secret"), std::string::npos);
        EXPECT_TRUE(s->project.models.empty());
        EXPECT_EQ(s->history.undo_stack.size(), undo_before);
        // The error is told once.
        std::size_t told = 0;
        for (const auto& e : s->entries_since(0)) told += e.text == c.error;
        EXPECT_EQ(told, 1u) << c.error;
    }
}

}  // namespace web_tool_test
}  // namespace orvella::engine
