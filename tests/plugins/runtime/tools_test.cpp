// Plugin tools: the catalogue's list built from the enabled plugins'
// declarations, the request a run sends (layers, files, language) and the
// reading of a plugin's answer. The runtimes themselves are tested with
// their own code; everything here stops short of the runtime call.
#include "plugins/runtime/tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/tools.hpp"
#include "base/text.hpp"
#include "plugins/registered.hpp"
#include "temp_dir.hpp"

namespace orvella::plugins::plugin_tools {
namespace runtime_tools_test {

using nlohmann::json;

// A fallback left out leaves `default_value` unset, while `json(nullptr)` sets it to JSON null.
// The tests use both, and both come out as an empty fallback text in the specs.
ParamDecl param(std::string name, std::string kind, std::optional<json> fallback = std::nullopt) {
    ParamDecl p;
    // The label is built while `name` still holds its text. The next line moves it away, so these
    // two can't be swapped.
    p.label = "The " + name;
    p.name = std::move(name);
    p.kind = std::move(kind);
    if (fallback) p.default_value = base::JsonValue(*fallback);
    return p;
}

// With no toolbox given the text is empty, and the listing test shows what a blank toolbox turns
// into.
ToolDecl tool(std::string id, std::string name, std::string toolbox = "",
              std::vector<ParamDecl> params = {}) {
    ToolDecl t;
    t.id = std::move(id);
    t.name = std::move(name);
    // Reads `t.name` and not the parameter, which has just been moved from.
    t.summary = "Does " + t.name;
    t.toolbox = std::move(toolbox);
    t.params = std::move(params);
    return t;
}

// The default digest has the length of a SHA-256 in hex, 64 characters, so tests that don't care
// about it can leave it out.
Plugin plugin(std::string id, std::string name, std::vector<ToolDecl> tools,
              std::string digest = std::string(64, 'c')) {
    Plugin p;
    p.manifest.id = std::move(id);
    p.manifest.name = std::move(name);
    p.manifest.version = "1.0.0";
    // A plugin of this runtime can be listed and have requests built for it, but a call ends in an
    // error. The last test relies on that to go through the whole road without starting anything.
    p.manifest.runtime = Runtime::Skills;
    p.manifest.tools = std::move(tools);
    p.sha256 = std::move(digest);
    return p;
}

using plugins_testing::Registered;

// A point layer of `n` features whose attribute `v` is its index.
data::Dataset points(std::string name, int n) {
    data::Dataset ds(std::move(name), geom::GeometryType::Point,
                     {data::Field::make("v", data::FieldType::Integer)});
    for (int i = 0; i < n; ++i) {
        // Feature i sits at (i, i) and carries v = i, so the `v` values read back from a request
        // tell which rows were sent and in what order.
        ds.push_feature(geom::Geometry::point(i, i), {data::Value::integer(i)});
    }
    return ds;
}

// A session of a few layers, matched without regard to ASCII case, that
// counts its lookups.
class LayersHost : public analysis::EmptyToolHost {
  public:
    // `layer_by_name` hands out pointers into this vector, so fill it before a request is built
    // and don't grow it while such a pointer is in use.
    std::vector<data::Dataset> layers;
    // Row numbers by layer name. The key's case need not match the layer's own name, since
    // `selected_ids` compares without regard to it.
    std::map<std::string, std::vector<std::uint64_t>> selections;
    int lookups = 0;

    const data::Dataset* layer_by_name(std::string_view name) override {
        // Counted before the search, so a name that matches nothing counts too.
        ++lookups;
        for (const auto& ds : layers) {
            if (base::text::eq_ignore_ascii_case(ds.name, name)) return &ds;
        }
        return nullptr;
    }
    // The span views the vector held in `selections` and is only good while that entry stays
    // unchanged. A layer without an entry gives an empty span, the same as an entry with no rows.
    std::span<const std::uint64_t> selected_ids(std::string_view layer) override {
        // A scan instead of `find`, because the map's own ordering tells upper and lower case
        // apart.
        for (const auto& [name, rows] : selections) {
            if (base::text::eq_ignore_ascii_case(name, layer)) return rows;
        }
        return {};
    }
};

// The `v` values of a FeatureCollection's features, in order.
std::vector<int> values_of(const json& collection) {
    // `at` throws on a missing member, so a collection of the wrong shape fails the test instead
    // of giving a short list.
    std::vector<int> out;
    for (const json& f : collection.at("features")) out.push_back(f.at("properties").at("v"));
    return out;
}

}  // namespace runtime_tools_test

namespace {

using namespace runtime_tools_test;
using analysis::ParamKindTag;
using nlohmann::json;

TEST(runtimeToolsList, IdsToolboxesAndParametersOfEnabledPlugins) {
    Registered reg;
    // Registered as zeta, alpha, off, so the order expected below can't come from the order of
    // registration. The toolboxes cover a blank text, one with spaces around it and one with a
    // slash in it.
    reg.add(plugin(
        "zeta", "Zeta Tools",
        {tool("count", "Count Points", "   "),
         tool("grid", "Make Grid", " Raster ",
              {param("cells", "number", json(10)), param("title", "text", json("A")),
               param("input", "layer", json(nullptr)), param("flag", "bool", json(true))})}));
    reg.add(plugin("alpha", "Alpha", {tool("one", "One", "Vector/Overlay")}));
    reg.add(plugin("off", "Off Plugin", {tool("hidden", "Hidden")}));
    ASSERT_TRUE(set_enabled("off", false));

    const auto tools = list_tools();
    std::vector<std::string> ids, boxes;
    for (const auto& t : tools) {
        ids.push_back(t.id);
        boxes.push_back(t.toolbox);
        // A listed plugin tool carries the shared placeholder as its `run`; the plugin's own work
        // is reached by id through `run_tool`.
        EXPECT_EQ(t.run, &analysis::external_run_placeholder) << t.id;
    }
    // Plugins in the list's order (by name), each one's tools as declared.
    EXPECT_EQ(ids, (std::vector<std::string>{"plugin:alpha/one", "plugin:zeta/count",
                                             "plugin:zeta/grid"}));
    // A toolbox of spaces only gives way to the plugin's name, so "   " becomes "Plugins › Zeta
    // Tools". Otherwise the text is kept untrimmed: " Raster " follows "› " with its own space,
    // which makes two in a row.
    EXPECT_EQ(boxes, (std::vector<std::string>{"Plugins › Vector/Overlay", "Plugins › Zeta Tools",
                                               "Plugins ›  Raster "}));
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[2].name, "Make Grid");
    EXPECT_EQ(tools[2].summary, "Does Make Grid");
    ASSERT_EQ(tools[2].params.size(), 4u);
    std::vector<std::string> defaults;
    for (const auto& p : tools[2].params) defaults.push_back(p.fallback);
    // Defaults are shown as JSON text, so the text A keeps its quotes and becomes "\"A\"", while
    // 10 and true read as they are. A null default becomes an empty text, not "null".
    EXPECT_EQ(defaults, (std::vector<std::string>{"10", "\"A\"", "", "true"}));
    EXPECT_EQ(tools[2].params[0].label, "The cells");
    EXPECT_EQ(tools[2].params[2].kind.tag, ParamKindTag::Layer);

    // Turned on again, its tool is listed; unregistered, the plugin's go.
    ASSERT_TRUE(set_enabled("off", true));
    // The three tools from before plus `hidden` make four. Taking away zeta's two then leaves
    // `one` and `hidden`.
    EXPECT_EQ(list_tools().size(), 4u);
    unregister("zeta");
    EXPECT_EQ(list_tools().size(), 2u);
}

// Kinds are matched exactly, case included: "layer" is a layer, but "Layer" and "pointlayer" fall
// back to text, as does an empty kind. An unknown kind is therefore never an error, only a plain
// text parameter.
TEST(runtimeToolsList, KindTextsAndTheirParamKinds) {
    struct Case {
        const char* kind;
        ParamKindTag tag;
    };
    const Case cases[] = {
        {"bool", ParamKindTag::Bool},
        {"file", ParamKindTag::Path},
        {"layer", ParamKindTag::Layer},
        {"field", ParamKindTag::Field},
        {"number", ParamKindTag::Number},
        {"choice", ParamKindTag::Choice},
        {"pointLayer", ParamKindTag::PointLayer},
        {"vectorLayer", ParamKindTag::VectorLayer},
        {"polygonLayer", ParamKindTag::PolygonLayer},
        {"numericField", ParamKindTag::NumericField},
        {"text", ParamKindTag::Text},
        {"string", ParamKindTag::Text},
        {"Layer", ParamKindTag::Text},
        {"pointlayer", ParamKindTag::Text},
        {"", ParamKindTag::Text},
    };
    for (const Case& c : cases) {
        ParamDecl decl = param("p", c.kind);
        // Set for each kind in the table, so the check below also shows that the other kinds drop
        // them. B before A would reveal any sorting.
        decl.choices = {"B", "A"};
        const auto kind = param_kind(decl);
        EXPECT_EQ(kind.tag, c.tag) << c.kind;
        // Only a choice carries its choices, in their order.
        const std::vector<std::string> want_choices = c.tag == ParamKindTag::Choice
                                                          ? std::vector<std::string>{"B", "A"}
                                                          : std::vector<std::string>{};
        EXPECT_EQ(kind.choices, want_choices) << c.kind;
    }
}

// The four declarations cover a number, a text that needs escaping, an object and no default at
// all.
TEST(runtimeToolsList, ParamSpecsCarryEveryDeclaredField) {
    ParamDecl full = param("n", "number", json(2.5));
    full.required = true;
    full.help = "How many";
    const std::vector<ParamDecl> decls = {
        full,
        param("s", "text", json("x \"q\"")),
        param("o", "text",
              json{{"b", 1},
                   {"a",
                    [] {
                        return json::array({1, 2});
                    }()}}),
        param("none", "text"),
    };
    const auto specs = param_specs(decls);
    ASSERT_EQ(specs.size(), 4u);
    EXPECT_EQ(specs[0].name, "n");
    EXPECT_EQ(specs[0].label, "The n");
    EXPECT_EQ(specs[0].fallback, "2.5");
    EXPECT_EQ(specs[0].help, "How many");
    EXPECT_TRUE(specs[0].required);
    // The quotes inside the text are escaped and the outer ones kept, so the fallback can be
    // parsed back as JSON to the same value.
    EXPECT_EQ(specs[1].fallback, R"("x \"q\"")");
    // Declared with b before a, but the JSON object keeps its keys sorted, so the text starts with
    // a.
    EXPECT_EQ(specs[2].fallback, R"({"a":[1,2],"b":1})");
    EXPECT_EQ(specs[3].fallback, "");
    EXPECT_EQ(specs[3].help, "");
    EXPECT_FALSE(specs[3].required);
}

// Goes through the ways an id can fail in the order they are checked: the form of the id, then the
// plugin, then the tool, and last the layers its parameters name.
TEST(runtimeToolsRequest, IdsThatNameNoLoadedTool) {
    Registered reg;
    reg.add(plugin("demo", "Demo", {tool("count", "Count", "", {param("in", "layer")})}));
    reg.add(plugin("off", "Off", {tool("count", "Count")}));
    // A plugin that is turned off answers just like one that was never registered, so a caller
    // can't tell the two apart from the text.
    ASSERT_TRUE(set_enabled("off", false));
    LayersHost host;
    struct Case {
        const char* id;
        json params;
        const char* error;
    };
    // The prefix must be "plugin:" in lower case, and the id is split at its first slash after
    // that: "plugin:demo/count/x" asks plugin demo for a tool named 'count/x'. In the last case
    // the tool is found, but the host has no layers, so 'Roads' is missing.
    const Case cases[] = {
        {"demo/count", json::object(), "not a plugin tool"},
        {"plugin:demo", json::object(), "not a plugin tool"},
        {"Plugin:demo/count", json::object(), "not a plugin tool"},
        {"plugin:nope/count", json::object(), "the plugin 'nope' isn't loaded"},
        {"plugin:off/count", json::object(), "the plugin 'off' isn't loaded"},
        {"plugin:demo/Count", json::object(), "Demo has no tool 'Count'"},
        {"plugin:demo/count/x", json::object(), "Demo has no tool 'count/x'"},
        {"plugin:demo/count", json{{"in", "Roads"}}, "no layer named 'Roads'"},
    };
    for (const Case& c : cases) {
        const auto built = build_request(c.id, c.params, host);
        ASSERT_FALSE(built) << c.id;
        EXPECT_EQ(built.error(), c.error) << c.id;
        // The catalogue's road gives the same texts.
        const auto run = run_tool(c.id, host, c.params);
        ASSERT_FALSE(run) << c.id;
        EXPECT_EQ(run.error(), c.error) << c.id;
    }
}

// One request built from a parameter of each kind that matters here, checked member by member. The
// four layer kinds are all looked up as layers; the text and file parameters are not, even when
// their value is a layer's name.
TEST(runtimeToolsRequest, TheRequestsMembers) {
    Registered reg;
    reg.add(plugin("demo", "Demo",
                   {tool("count", "Count Points", "",
                         {param("a", "layer"), param("b", "pointLayer"), param("c", "vectorLayer"),
                          param("d", "polygonLayer"), param("e", "layer"), param("f", "layer"),
                          param("t", "text"), param("g", "file")})}));
    LayersHost host;
    host.layers = {points("Roads", 3), points("Empty", 0)};
    // Of these, a, b, c and f name layers: "Roads" twice, "roads" and "Empty". The number in d and
    // the empty text in e are skipped without an error, and t holds "Roads" only as text.
    const json params = {{"a", "Roads"}, {"b", "roads"}, {"c", "Roads"}, {"d", 5},
                         {"e", ""},      {"f", "Empty"}, {"t", "Roads"}, {"g", nullptr}};
    // The language is shared state that `build_request` reads while it builds. It is put back
    // straight after the call, before an ASSERT can leave the test and let "fr" leak into later
    // ones.
    set_lang("fr");
    const auto built = build_request("plugin:demo/count", params, host);
    set_lang("en");
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->tool_name, "Count Points");
    EXPECT_EQ(built->plugin->id(), "demo");
    const json& request = built->request.get();
    EXPECT_EQ(request.at("abi"), 1);
    EXPECT_EQ(request.at("kind"), "tool");
    EXPECT_EQ(request.at("id"), "count");
    EXPECT_EQ(request.at("lang"), "fr");
    // The parameters are passed on as given, the skipped number, empty text and null included.
    EXPECT_EQ(request.at("params"), params);
    // No file given: no `files` member at all.
    EXPECT_FALSE(request.contains("files"));
    // Each distinct name once (names differing in case twice, both the same
    // layer); numbers, empty names and text parameters add nothing.
    const json& layers = request.at("layers");
    std::vector<std::string> names;
    for (const auto& [name, value] : layers.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Empty", "Roads", "roads"}));
    // Four parameters name a layer but only three lookups are made, for "Roads", "roads" and
    // "Empty": the second "Roads" reuses the first.
    EXPECT_EQ(host.lookups, 3);
    // Layers are keyed by the spelling used in the parameters, so a plugin can look one up with
    // the parameter's value directly.
    EXPECT_EQ(layers.at("Roads"), layers.at("roads"));
    EXPECT_EQ(layers.at("Roads").at("type"), "FeatureCollection");
    EXPECT_EQ(values_of(layers.at("Roads")), (std::vector<int>{0, 1, 2}));
    // A layer without features is still sent, with an empty list, so its name never dangles in the
    // parameters.
    EXPECT_EQ(layers.at("Empty").at("features"), json::array());
    // The keys come in ascending order.
    EXPECT_TRUE(request.dump().starts_with(R"({"abi":1,"id":"count","kind":"tool","lang":"fr",)"))
        << request.dump().substr(0, 80);

    // Nothing in `params` that is not an object with members: no layers.
    for (const json& none : {json::object(), json::array({"Roads"}), json("Roads"), json()}) {
        const auto bare = build_request("plugin:demo/count", none, host);
        ASSERT_TRUE(bare) << bare.error();
        // `layers` is there even when empty, unlike `files`, so a plugin can read it without
        // checking first.
        EXPECT_EQ(bare->request.get().at("layers"), json::object());
        EXPECT_EQ(bare->request.get().at("params"), none);
    }
}

TEST(runtimeToolsRequest, ASelectedLayerSendsItsSelectionInOrder) {
    Registered reg;
    reg.add(plugin("demo", "Demo", {tool("count", "Count", "", {param("in", "layer")})}));
    LayersHost host;
    host.layers = {points("Ten", 10)};
    // The three spellings ten, Ten and TEN all meet in one layer. The rows are out of order, and
    // 99 lies past the ten features.
    host.selections["ten"] = {5, 2, 99};
    const auto built = build_request("plugin:demo/count", json{{"in", "TEN"}}, host);
    ASSERT_TRUE(built) << built.error();
    const json& layer = built->request.get().at("layers").at("TEN");
    // Row 99 is dropped without an error, and 5 stays before 2, as it was selected and not as the
    // layer stores it.
    EXPECT_EQ(values_of(layer), (std::vector<int>{5, 2}));
    // The entry's key is the caller's "TEN", but the name inside is the layer's own.
    EXPECT_EQ(layer.at("name"), "Ten");
    // The layer itself is left whole.
    EXPECT_EQ(host.layers[0].feature_count(), 10u);

    const data::Dataset ten = points("Ten", 10);
    // Row 10 is the first one past the end of ten features and is dropped. Row 0 is asked for
    // twice and comes twice, so the result is 9, 0, 0: repeats aren't merged.
    const std::vector<std::uint64_t> rows = {9, 0, 10, 0};
    const auto picked = selected_features(rows, ten);
    ASSERT_EQ(picked.size(), 3u);
    EXPECT_EQ(picked[0], ten.features()[9]);
    EXPECT_EQ(picked[1], ten.features()[0]);
    EXPECT_EQ(picked[2], ten.features()[0]);
}

// A file parameter may be an object with base64 `data` and an optional `name`. The name moves into
// `params`, in place of the object, and the content goes to `files` under the parameter's key.
TEST(runtimeToolsRequest, FilesGivenAsData) {
    Registered reg;
    reg.add(plugin("demo", "Demo",
                   {tool("load", "Load", "", {param("src", "file"), param("other", "text")})}));
    LayersHost host;
    struct Case {
        json value;
        const char* name;   // the file's name; null: refused
        const char* error;  // when refused
    };
    // 89,478,488 characters are 22,369,622 groups of four, each giving three bytes: 67,108,866,
    // against a limit of 67,108,864. One group fewer would give 67,108,863 and fit.
    const std::string big(89'478'488, 'A');  // decodes to 64 MiB + 2 bytes
    // Names are cut to what follows the last slash or backslash; when nothing is left, or the name
    // isn't text, "file" stands in. Padding must be complete and at the end, and spaces and the
    // URL alphabet's - and _ are refused. "QR==" passes although its unused bits aren't zero.
    // Empty data is a valid empty file, but an object without `data` is treated as no path at all.
    const Case cases[] = {
        {json{{"data", ""}}, "file", nullptr},
        {json{{"data", "QUJD"}, {"name", "a/b/c.csv"}}, "c.csv", nullptr},
        {json{{"data", "QUI="}, {"name", "C:\\Users\\me\\pts.geojson"}}, "pts.geojson", nullptr},
        {json{{"data", "QQ=="}, {"name", "folder/"}}, "file", nullptr},
        {json{{"data", "QR=="}, {"name", 5}}, "file", nullptr},
        {json{{"data", "a+/9"}, {"name", "plain"}}, "plain", nullptr},
        {json{{"data", "QUJ"}}, nullptr, "The src: the file's data must be base64 text"},
        {json{{"data", "QU=D"}}, nullptr, "The src: the file's data must be base64 text"},
        {json{{"data", "Q==="}}, nullptr, "The src: the file's data must be base64 text"},
        {json{{"data", "QU DQUJD"}}, nullptr, "The src: the file's data must be base64 text"},
        {json{{"data", "QU-_"}}, nullptr, "The src: the file's data must be base64 text"},
        {json{{"data", 7}}, nullptr, "The src: the file's data must be base64 text"},
        {json{{"data", big}}, nullptr, "The src: the file is larger than 64 MB"},
        {json{{"name", "x.csv"}}, nullptr, "The src: give a file path"},
        {json(12), nullptr, "The src: give a file path"},
        {json::array({"x"}), nullptr, "The src: give a file path"},
    };
    for (const Case& c : cases) {
        // Cut short, or a failure in the oversized case would print some 89 million characters.
        const std::string shown = c.value.dump().substr(0, 60);
        const json params = {{"src", c.value}, {"other", "kept"}};
        const auto built = build_request("plugin:demo/load", params, host);
        if (c.name == nullptr) {
            ASSERT_FALSE(built) << shown;
            EXPECT_EQ(built.error(), c.error) << shown;
            continue;
        }
        ASSERT_TRUE(built) << shown << ": " << built.error();
        const json& request = built->request.get();
        // Only the file parameter is rewritten; its neighbour goes through untouched.
        EXPECT_EQ(request.at("params"), (json{{"src", c.name}, {"other", "kept"}})) << shown;
        // The data is sent on as the caller wrote it and not encoded anew, which "QR==" would
        // show: decoded and encoded again it would become "QQ==".
        EXPECT_EQ(request.at("files"),
                  (json{{"src", {{"name", c.name}, {"data", c.value.at("data")}}}}))
            << shown;
    }
    // An absent, null or empty file parameter sends no file.
    for (const json& params : {json::object(), json{{"src", nullptr}}, json{{"src", ""}}}) {
        const auto built = build_request("plugin:demo/load", params, host);
        ASSERT_TRUE(built) << built.error();
        EXPECT_FALSE(built->request.get().contains("files")) << params.dump();
        // With no file to send, the value stays as it was: null and an empty text are not replaced
        // by "file".
        EXPECT_EQ(built->request.get().at("params"), params);
    }
}

TEST(runtimeToolsRequest, FilesGivenAsPaths) {
    Registered reg;
    reg.add(plugin("demo", "Demo", {tool("load", "Load", "", {param("src", "file")})}));
    LayersHost host;
    tests::TempDir tmp;
    const std::string note = tmp.put("note.txt", "hello").string();
    std::filesystem::create_directory(tmp.dir / "sub");
    const std::string sub = tmp.at("sub");
    const std::string missing = tmp.at("missing.txt");
    const std::string exact = tmp.put("exact.bin", "").string();
    // Growing the file this way gives it its size without holding 64 MiB in the test; the added
    // bytes read as zeros. This one sits exactly on the limit, and the next is one byte over.
    std::filesystem::resize_file(exact, std::uint64_t{64} << 20);
    const std::string over = tmp.put("over.bin", "").string();
    std::filesystem::resize_file(over, (std::uint64_t{64} << 20) + 1);

    const auto built = build_request("plugin:demo/load", json{{"src", note}}, host);
    ASSERT_TRUE(built) << built.error();
    // The plugin is given the file's name only, not the folder it came from.
    EXPECT_EQ(built->request.get().at("params"), (json{{"src", "note.txt"}}));
    EXPECT_EQ(built->request.get().at("files"),
              (json{{"src", {{"name", "note.txt"}, {"data", "aGVsbG8="}}}}));

    struct Case {
        std::string path;
        std::string error;
    };
    // A folder and a missing file are told apart and both texts show the path, while the size text
    // doesn't. The missing file's text ends in the system's own wording for that error.
    const Case cases[] = {
        {sub, "The src: " + sub + " is not a file"},
        {missing, "The src: " + missing + ": No such file or directory"},
        {over, "The src: the file is larger than 64 MB"},
    };
    for (const Case& c : cases) {
        const auto refused = build_request("plugin:demo/load", json{{"src", c.path}}, host);
        ASSERT_FALSE(refused) << c.path;
        EXPECT_EQ(refused.error(), c.error);
    }
    // A file of exactly 64 MiB is sent whole.
    const auto whole = build_request("plugin:demo/load", json{{"src", exact}}, host);
    ASSERT_TRUE(whole) << whole.error();
    const json& entry = whole->request.get().at("files").at("src");
    EXPECT_EQ(entry.at("name"), "exact.bin");
    // The size works out to 4 * 22,369,622 = 89,478,488 characters, the same length as the text
    // refused in the test above. Here the last group holds one byte and two padding signs, so the
    // limit has to be measured in decoded bytes and not by the length of the text. The reference
    // avoids copying the string.
    EXPECT_EQ(entry.at("data").get_ref<const std::string&>().size(),
              4 * (((std::uint64_t{64} << 20) + 2) / 3));
}

TEST(runtimeToolsAnswer, OutputEntries) {
    struct Case {
        json entry;
        const char* name;   // the dataset's name; null: refused
        const char* error;  // when refused, or the start of it
    };
    const json collection = {{"type", "FeatureCollection"},
                             {"features",
                              {{{"type", "Feature"},
                                {"geometry", {{"type", "Point"}, {"coordinates", {1, 2}}}},
                                {"properties", {{"v", 1}}}}}}};
    // A name counts only if it is text and not blank, and is then kept with its spaces. Otherwise
    // the tool's name takes its place, both for the dataset and at the front of an error, so
    // "Mine" fails as "Mine: ..." and a nameless entry as "Grid: ...".
    const Case cases[] = {
        {json{{"geojson", collection}}, "Grid", nullptr},
        {json{{"geojson", collection}, {"name", " Out "}}, " Out ", nullptr},
        {json{{"geojson", collection}, {"name", "  "}}, "Grid", nullptr},
        {json{{"geojson", collection}, {"name", 3}}, "Grid", nullptr},
        {json(), nullptr, "Grid: an output has no 'geojson'"},
        {json::object(), nullptr, "Grid: an output has no 'geojson'"},
        {json::array({collection}), nullptr, "Grid: an output has no 'geojson'"},
        {json{{"name", "Mine"}}, nullptr, "Mine: an output has no 'geojson'"},
        {json{{"name", "Mine"}, {"geojson", 5}}, nullptr, "Mine: GeoJSON: "},
        {json{{"geojson", json::object()}}, nullptr, "Grid: GeoJSON: "},
    };
    for (const Case& c : cases) {
        const auto read = read_output(c.entry, "Grid");
        if (c.name == nullptr) {
            ASSERT_FALSE(read) << c.entry.dump();
            EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
            continue;
        }
        ASSERT_TRUE(read) << c.entry.dump() << ": " << read.error();
        EXPECT_EQ(read->name, c.name);
        EXPECT_EQ(read->feature_count(), 1u);
    }
}

TEST(runtimeToolsAnswer, AnOutputOfTooManyFeaturesIsRefusedBeforeReading) {
    json entry = {{"name", "Huge"}, {"geojson", {{"type", "FeatureCollection"}}}};
    entry["geojson"]["features"] = json::array();
    // Reaches the array inside the JSON value so it can be resized in one step instead of adding
    // millions of elements.
    auto& features = entry["geojson"]["features"].get_ref<json::array_t&>();
    // The new elements are JSON nulls, none of them a feature. Getting the count error, and not
    // one about a bad feature, shows that the size is checked first.
    features.resize(5'000'001);
    const auto read = read_output(entry, "Tool");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Huge: too many features");
}

// Each answer is boiled down to one line of text, so that selections, lists of outputs and errors
// can share a table.
TEST(runtimeToolsAnswer, SelectionsAndOutputs) {
    const ToolRunHost host;
    const json point = {{"type", "Point"}, {"coordinates", {0, 0}}};
    struct Case {
        json answer;
        std::string want;  // "select L: 1 2", "many N" or the error
    };
    // Seventy is more than the 64 outputs kept from each list. The entries are bare points, which
    // shows that a geometry alone is accepted as an output.
    json seventy = json::array();
    for (int i = 0; i < 70; ++i) seventy.push_back({{"geojson", point}});
    // A `selection` member decides the outcome as soon as it is present: it wins over `layers`,
    // and even as null it must name a layer. Of its rows, whole numbers from zero up are kept, 2.0
    // as 2, while -1, 2.5, "4" and null are passed over. The cap of 64 applies to layers and
    // tables separately, hence 128, and the surplus is cut without an error. One unreadable
    // output, however, refuses the whole answer.
    const Case cases[] = {
        {json{{"selection", {{"layer", "Roads"}}}}, "select Roads:"},
        {json{{"selection", {{"layer", "Roads"}, {"rows", "1,2"}}}}, "select Roads:"},
        {json{{"selection", {{"layer", "R"}, {"rows", {3, -1, 2.0, 2.5, "4", nullptr, 7}}}}},
         "select R: 3 2 7"},
        {json{{"selection", {{"layer", "R"}, {"rows", {1}}}}, {"layers", seventy}}, "select R: 1"},
        {json{{"selection", nullptr}}, "a selection names no layer"},
        {json{{"selection", {{"layer", 4}}}}, "a selection names no layer"},
        {json{{"selection", {{"rows", {1}}}}}, "a selection names no layer"},
        {json{{"selection", "Roads"}}, "a selection names no layer"},
        {json(), "many 0"},
        {json::object(), "many 0"},
        {json::array({json{{"layers", seventy}}}), "many 0"},
        {json("text"), "many 0"},
        {json{{"layers", "x"}, {"tables", json::object()}}, "many 0"},
        {json{{"layers", seventy}}, "many 64"},
        {json{{"layers", seventy}, {"tables", seventy}}, "many 128"},
        {json{{"layers", {{{"geojson", point}}, {{"name", "Bad"}}}}},
         "Bad: an output has no 'geojson'"},
    };
    for (const Case& c : cases) {
        const std::string shown = c.answer.dump().substr(0, 80);
        const auto out = read_answer("Grid", c.answer, host);
        std::string got;
        if (!out) {
            got = out.error();
        } else if (const auto* sel = std::get_if<analysis::Selection>(&out->result)) {
            got = "select " + sel->layer + ":";
            for (const auto row : sel->rows) got += " " + std::to_string(row);
        } else {
            got = "many " + std::to_string(std::get<analysis::Many>(out->result).items.size());
        }
        EXPECT_EQ(got, c.want) << shown;
    }

    // Layers first, then tables, each named as given or after the tool.
    json answer = {{"tables", {{{"geojson", point}, {"name", "T"}}}},
                   {"layers", {{{"geojson", point}}, {{"geojson", point}, {"name", "L2"}}}}};
    const auto out = read_answer("Grid", answer, host);
    ASSERT_TRUE(out) << out.error();
    const auto& items = std::get<analysis::Many>(out->result).items;
    ASSERT_EQ(items.size(), 3u);
    // The first layer has no name of its own and gets the tool's, as in `read_output`.
    EXPECT_EQ(std::get<analysis::LayerItem>(items[0]).dataset.name, "Grid");
    EXPECT_EQ(std::get<analysis::LayerItem>(items[1]).dataset.name, "L2");
    // Tables come back as a different item type from layers, though both are read from the same
    // kind of entry.
    EXPECT_EQ(std::get<analysis::TableItem>(items[2]).dataset.name, "T");
    EXPECT_TRUE(out->messages.empty());
}

TEST(runtimeToolsAnswer, MessagesAreTheFirstLogLinesThenTheAnswers) {
    ToolRunHost host;
    // Fifty more than the host keeps, so the last lines are lost as messages.
    for (int i = 0; i < 250; ++i) host.log("log " + std::to_string(i));
    // The list mixes in a number, a null and, after the first text, an object. They are skipped
    // without using up any of the 200 places, which is why "msg 1" directly follows "msg 0" below.
    json messages = json::array({5, nullptr});
    for (int i = 0; i < 250; ++i) {
        messages.push_back("msg " + std::to_string(i));
        if (i == 0) messages.push_back(json::object());
    }
    const auto out = read_answer("Grid", json{{"messages", messages}}, host);
    ASSERT_TRUE(out) << out.error();
    // Two separate caps of 200, one for log lines and one for the answer's messages. A shared cap
    // would let a talkative log push the answer's messages out.
    ASSERT_EQ(out->messages.size(), 400u);
    EXPECT_EQ(out->messages[0], "log 0");
    EXPECT_EQ(out->messages[199], "log 199");
    EXPECT_EQ(out->messages[200], "msg 0");
    EXPECT_EQ(out->messages[201], "msg 1");
    EXPECT_EQ(out->messages[399], "msg 199");
    // A line past the 200 kept is still the latest progress.
    EXPECT_EQ(host.latest_progress(), "log 249");

    // Messages that are not an array give none; an answer that is not an
    // object keeps only the log lines.
    EXPECT_EQ(read_answer("Grid", json{{"messages", "hi"}}, host)->messages.size(), 200u);
    EXPECT_EQ(read_answer("Grid", json::array({"hi"}), host)->messages.size(), 200u);
}

// A tool gets its layers in the request, so the host answers any operation with an error, even an
// empty name or one that other hosts might know. The error repeats the name asked for.
TEST(runtimeToolsHost, RefusesEveryOperationAndKeepsProgress) {
    ToolRunHost host;
    for (const char* op : {"host.info", "host.layers", "gp.run", "", "plugin:x/y"}) {
        const auto answer = host.call(op, json());
        ASSERT_FALSE(answer) << op;
        EXPECT_EQ(answer.error(), "tools can't use '" + std::string(op) +
                                      "': they work on the layers they're given");
    }
    // Before anything is reported there is no progress at all, which is not the same as an empty
    // text.
    EXPECT_EQ(host.latest_progress(), std::nullopt);
    EXPECT_TRUE(host.messages().empty());
    // Progress is cut to 300 characters, not bytes.
    std::string long_text;
    // Each é takes two bytes in UTF-8, so the 300 characters kept are 600 bytes. A cut at 300
    // bytes would leave only 150 of them.
    for (int i = 0; i < 400; ++i) long_text += "é";
    host.progress(long_text);
    std::string want;
    for (int i = 0; i < 300; ++i) want += "é";
    EXPECT_EQ(host.latest_progress(), want);
    EXPECT_TRUE(host.messages().empty()) << "progress is not a message";
    // A tool run is never asked to stop.
    EXPECT_FALSE(host.cancelled());
}

// Building the request works for such a plugin; the refusal comes from `call_plugin`, and
// `run_tool` passes on the same text.
TEST(runtimeToolsCall, APluginOfSkillsOnlyHasNothingToRun) {
    Registered reg;
    reg.add(plugin("demo", "Demo", {tool("count", "Count")}));
    LayersHost host;
    const auto built = build_request("plugin:demo/count", json::object(), host);
    ASSERT_TRUE(built) << built.error();
    const auto out = call_plugin(built->tool_name, built->request.get(), built->plugin);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Demo has only skills, nothing to run");
    const auto run = run_tool("plugin:demo/count", host, json::object());
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "Demo has only skills, nothing to run");
    // A run keeps its plugin while it is unregistered meanwhile.
    unregister("demo");
    // `built` was made before the plugin was unregistered and still reaches it, while a new run by
    // id no longer finds it.
    EXPECT_EQ(built->plugin->name(), "Demo");
    EXPECT_EQ(run_tool("plugin:demo/count", host, json::object()).error(),
              "the plugin 'demo' isn't loaded");
}

}  // namespace
}  // namespace orvella::plugins::plugin_tools
