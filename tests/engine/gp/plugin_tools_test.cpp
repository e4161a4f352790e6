// Plugin tools in a session's tool listing: every session registers the
// "plugins" provider, so an enabled plugin's declared tools are listed beside
// the built-in ones and go when the plugin does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "engine/gp/gp_testing.hpp"
#include "engine/session.hpp"
#include "plugins/list.hpp"
#include "plugins/registered.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;

// The listed entry of that id; null when not listed.
json listed_tool(Session& s, std::string_view id) {
    auto listed = s.run("gp.tools", json());
    EXPECT_TRUE(listed) << listed.error();
    if (!listed) return nullptr;
    for (const json& t : *listed) {
        if (t.at("id") == id) return t;
    }
    return nullptr;
}

// The required layer parameter of the "count" tool.
plugins::ParamDecl layer_input() {
    plugins::ParamDecl input;
    input.name = "input";
    input.label = "Input";
    input.kind = "layer";
    input.required = true;
    return input;
}

TEST(GpPluginTools, ASessionListsAnEnabledPluginsTools) {
    plugins::plugins_testing::Registered registered;
    plugins::Plugin demo = plugins::plugins_testing::tool_plugin("demo", "Demo", "count",
                                                                 "Count Features", {layer_input()});
    demo.manifest.tools[0].summary = "Counts the features of a layer.";
    registered.add(std::move(demo));

    Session s(Project::create("P"));
    const json tool = listed_tool(s, "plugin:demo/count");
    ASSERT_FALSE(tool.is_null());
    EXPECT_EQ(tool.at("name"), "Count Features");
    EXPECT_EQ(tool.at("toolbox"), "Plugins › Demo");
    EXPECT_EQ(tool.at("summary"), "Counts the features of a layer.");
    json param = {{"kind", "Layer"}, {"label", "Input"}, {"name", "input"}, {"required", true}};
    EXPECT_EQ(tool.at("params"), json::array({param}));

    // Turned off, the plugin's tool is no longer listed; back on, it is.
    ASSERT_TRUE(plugins::set_enabled("demo", false));
    EXPECT_TRUE(listed_tool(s, "plugin:demo/count").is_null());
    ASSERT_TRUE(plugins::set_enabled("demo", true));
    EXPECT_FALSE(listed_tool(s, "plugin:demo/count").is_null());
    plugins::unregister("demo");
    EXPECT_TRUE(listed_tool(s, "plugin:demo/count").is_null());
}

// A process plugin whose tool counts the features of the layer it is given
// and answers with one point carrying the count.
constexpr std::string_view kCountScript = R"(import json, sys
request = json.loads(sys.stdin.readline())
layer = request["layers"][request["params"]["input"]]
n = len(layer["features"])
point = {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 2]},
         "properties": {"count": n}}
answer = {"layers": [{"name": "Counted", "geojson": {"type": "FeatureCollection", "features": [point]}}],
          "messages": ["counted %d of %s" % (n, request["id"])]}
print(json.dumps({"ok": answer}), flush=True)
)";

TEST(GpPluginTools, GpRunOfAProcessPluginToolAddsItsOutputLayer) {
    tests::TempDir dir;
    dir.put("count.py", kCountScript);
    plugins::plugins_testing::Registered registered;
    plugins::Plugin demo = plugins::plugins_testing::tool_plugin("demo", "Demo", "count",
                                                                 "Count Features", {layer_input()});
    demo.manifest.runtime = plugins::Runtime::Process;
    demo.runtime.kind = plugins::PluginRuntime::Kind::Process;
    demo.runtime.process =
        plugins::ProcessCommand{"/usr/bin/python3", {"count.py"}, dir.dir, {}, {}};
    registered.add(std::move(demo));

    Session s(Project::create("P"));
    gp_testing::add_points(s, "places", 5);
    auto r = s.run("gp.run", {{"tool", "plugin:demo/count"}, {"params", {{"input", "places"}}}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->contains("layers")) << r->dump();
    ASSERT_EQ(r->at("layers").size(), 1u);
    const map::Layer* counted = s.map().find_layer(r->at("layers")[0].get<std::uint32_t>());
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(counted->name, "Counted");
    ASSERT_EQ(counted->dataset.feature_count(), 1u);
    const auto field = counted->dataset.field_index("count");
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(counted->dataset.features()[0].attrs[*field], data::Value::integer(5));
    EXPECT_EQ(s.project.gp_history.back().messages, std::vector<std::string>{"counted 5 of count"});
}

}  // namespace
}  // namespace orvella::engine
