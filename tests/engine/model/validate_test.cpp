// The model check: each kind of issue, its node and message, the order in
// which they come and what the session's map and tables let pass.
#include "engine/model/validate.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.hpp"
#include "engine/model/graph.hpp"
#include "engine/model/graph_testing.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"

namespace orvella::engine::model::validate_tests {
namespace {

using nlohmann::json;

// An empty optional leaves the layer unset, which is distinct from an empty or blank string.
// InputLayers feeds both forms and expects the same message for each.
ModelNode input(std::string id, std::optional<std::string> layer) {
    ModelNode n;
    n.id = std::move(id);
    n.kind = ModelNodeKind::Input;
    n.layer = std::move(layer);
    return n;
}
// The tool text is optional so a test can build a node with no tool at all. Left out, the
// parameters are JSON null, which reads as no parameter set.
ModelNode tool(std::string id, std::optional<std::string> tool_text, json params = nullptr) {
    ModelNode n;
    n.id = std::move(id);
    n.kind = ModelNodeKind::Tool;
    n.tool = std::move(tool_text);
    n.params = std::move(params);
    return n;
}
// Every output gets the same name, so OneOutputPerResult, with three of them, also shows that
// equal names raise no issue.
ModelNode output(std::string id) {
    ModelNode n;
    n.id = std::move(id);
    n.kind = ModelNodeKind::Output;
    n.name = "Out";
    return n;
}
// The arguments come in a different order from the fields of ModelEdge: both nodes first, then the
// target port, then the source port, so the usual ports can be left out. An output node takes its
// result on "in", so an edge to one must name that port.
ModelEdge edge(std::string from, std::string to, std::string to_port = "input",
               std::string from_port = "out") {
    return ModelEdge{std::move(from), std::move(from_port), std::move(to), std::move(to_port)};
}

data::Dataset points(std::string name) {
    data::Dataset ds(std::move(name), geom::GeometryType::Point, {});
    ds.push_feature(geom::Geometry::point(1.0, 2.0), {});
    return ds;
}

// A project whose active map holds the point layers Cities and Rivers, the
// raster layer DEM, and the standalone table Parcels.
struct Fixture {
    Session s{Project::create("P")};
    std::uint32_t parcels_id = 0;
    // The test tools are put in place first, since the checks look up tool names, ports and
    // labels. Each test builds its own fixture, so changes to the session do not carry over.
    Fixture() {
        model_testing::use_model_test_tools();
        s.add_layer(points("Cities"));
        s.add_layer(points("Rivers"));
        const std::uint32_t dem = s.add_layer(points("DEM"));
        // DEM starts as a point layer like the others. Setting this member is what makes the port
        // checks treat it as a raster, so without it the DEM cases in LayerKindsOfPorts would turn
        // round.
        s.map_mut().first.find_layer(dem)->raster = map::RasterLayer{};
        // The table goes in with id 0, and the id that counts is the one put_table returns.
        // InputLayers uses it to name the table by number.
        parcels_id = s.project.put_table(StandaloneTable{0, points("Parcels")});
    }
};

using Issues = std::vector<ModelIssue>;
// The node is empty for issues that belong to no single node: no-tool, too-big, dangling-edge and
// cycle.
ModelIssue is(std::string code, std::optional<std::string> node, std::string message) {
    return ModelIssue{std::move(code), std::move(node), std::move(message)};
}

// Writes one line per issue for failure messages, with "-" where there is no node, as in
// "no-tool@-: Add a tool to the model."
std::string text_of(const Issues& issues) {
    std::string out;
    for (const auto& i : issues)
        out += i.code + "@" + i.node.value_or("-") + ": " + i.message + "\n";
    return out;
}

TEST(ModelValidate, AGoodGraphHasNoIssues) {
    Fixture f;
    ModelGraph g;
    // The odd case and the spaces are deliberate: "cities" and " RIVERS " must still find the
    // layers Cities and Rivers, and "Buffer" and "clip" must both find their tools.
    g.nodes = {input("i", "cities"), input("r", " RIVERS "),
               tool("b", "Buffer", json{{"distance", 5}}), tool("c", "clip"), output("o")};
    // Clip needs two layers and gets both by connection, the buffered result on its default port
    // and Rivers on "clip". That is why its node can go without parameters.
    g.edges = {edge("i", "b"), edge("b", "c"), edge("r", "c", "clip"), edge("c", "o", "in")};
    const Issues issues = validate(f.s, g);
    EXPECT_TRUE(issues.empty()) << text_of(issues);
}

TEST(ModelValidate, EmptyGraphNeedsOnlyATool) {
    Fixture f;
    EXPECT_EQ(validate(f.s, ModelGraph{}),
              (Issues{is("no-tool", std::nullopt, "Add a tool to the model.")}));
    // An input that feeds nothing is not an issue in itself; the lack of a tool is still the sole
    // complaint.
    ModelGraph inputs;
    inputs.nodes = {input("i", "Cities")};
    EXPECT_EQ(validate(f.s, inputs),
              (Issues{is("no-tool", std::nullopt, "Add a tool to the model.")}));
}

TEST(ModelValidate, TooBigStandsAlone) {
    Fixture f;
    // The limits are written out in this text, while the graphs below are sized from kMaxNodes and
    // kMaxEdges. A change to either constant has to be checked against the wording here.
    const ModelIssue too_big =
        is("too-big", std::nullopt, "A model can have at most 2000 nodes and 4000 connections.");
    ModelGraph nodes;
    // Repeated ids and no tool: nothing else is reported.
    nodes.nodes.assign(kMaxNodes + 1, input("same", ""));
    EXPECT_EQ(validate(f.s, nodes), (Issues{too_big}));
    // Exactly kMaxNodes nodes is still within the limit. The test checks for inequality alone
    // because these nodes share an id and have a blank layer, so other issues are expected.
    nodes.nodes.resize(kMaxNodes);
    EXPECT_NE(validate(f.s, nodes), (Issues{too_big}));
    ModelGraph edges;
    edges.nodes = {tool("t", "buffer")};
    // Each of these edges joins the node to itself, yet no self-edge or loop is reported, because
    // the size check ends the validation.
    edges.edges.assign(kMaxEdges + 1, edge("t", "t"));
    EXPECT_EQ(validate(f.s, edges), (Issues{too_big}));

    // A step whose list of layers asks for more connections than a model may
    // have still reads as too big.
    std::string layers;
    // Each name in the list becomes a connection of its own, so 5000 of them go past the 4000
    // allowed although the model has a single step.
    for (int i = 0; i < 5000; ++i) layers += "Cities;";
    const ModelGraph from_steps =
        graph_from_steps({{model_testing::kMosaic, json{{"rasters", layers}, {"factor", 1}}}});
    EXPECT_EQ(validate(f.s, from_steps), (Issues{too_big}));
}

TEST(ModelValidate, RepeatedIds) {
    Fixture f;
    ModelGraph g;
    // The id "a" occurs three times. The first use is accepted and each later one is reported,
    // which gives two issues. Every node has its input layer set, so nothing else is mixed in.
    g.nodes = {tool("a", "buffer", json{{"input", "Cities"}}),
               tool("a", "buffer", json{{"input", "Cities"}}),
               tool("b", "buffer", json{{"input", "Cities"}}),
               tool("a", "buffer", json{{"input", "Cities"}})};
    const std::string m = "Two or more nodes share the same id.";
    EXPECT_EQ(validate(f.s, g),
              (Issues{is("duplicate-node", "a", m), is("duplicate-node", "a", m)}));
}

TEST(ModelValidate, ConnectionProblems) {
    Fixture f;
    const std::string gone = "A connection points at a node that no longer exists.";
    const std::string port = "A connection refers to a port that no longer exists.";
    struct Case {
        ModelEdge e;
        Issues want;
    };
    // Port names must match exactly, so "Out" and "Input" fail. "distance" is a parameter of
    // buffer but not a port. Inputs have no incoming port, outputs no outgoing one, and a node
    // with an unknown tool has no port to connect to.
    const std::vector<Case> cases = {
        {edge("i", "ghost"), {is("dangling-edge", std::nullopt, gone)}},
        {edge("ghost", "b"), {is("dangling-edge", std::nullopt, gone)}},
        // A connection to itself is also a loop.
        {edge("b", "b"),
         {is("self-edge", "b", "A node cannot connect to itself."),
          is("cycle", std::nullopt, "The model contains a loop.")}},
        {edge("i", "b", "input", "output"), {is("unknown-port", "i", port)}},
        {edge("i", "b", "input", "Out"), {is("unknown-port", "i", port)}},
        {edge("o", "b", "input"), {is("unknown-port", "o", port)}},
        {edge("i", "b", "distance"), {is("unknown-port", "b", port)}},
        {edge("i", "b", "Input"), {is("unknown-port", "b", port)}},
        {edge("b", "i", "input"), {is("unknown-port", "i", port)}},
        {edge("b", "o", "result"), {is("unknown-port", "o", port)}},
        {edge("i", "u", "input"), {is("unknown-port", "u", port)}},
    };
    for (const auto& c : cases) {
        ModelGraph g;
        // Every node is otherwise satisfied.
        g.nodes = {input("i", "Cities"), tool("b", "buffer", json{{"input", "Cities"}}),
                   output("o"), tool("c", "clip", json{{"input", "Cities"}, {"clip", "Rivers"}}),
                   tool("u", "gone:tool")};
        // The first edge is sound and keeps the output from being reported as unconnected. The
        // edge under test comes second.
        g.edges = {edge("c", "o", "in"), c.e};
        Issues want = c.want;
        // The unknown tool of node u is reported after the connection issues but before the loop.
        // The one case with two expected issues is the self-connection, whose second is the loop,
        // so the entry goes between them; elsewhere it goes at the end. A new case with two issues
        // and no loop would break this size test.
        const auto tail = want.size() == 2 ? want.end() - 1 : want.end();
        want.insert(tail, is("unknown-tool", "u", "Unknown tool \"gone:tool\"."));
        EXPECT_EQ(validate(f.s, g), want) << text_of(validate(f.s, g)) << c.e.from << "."
                                          << c.e.from_port << "->" << c.e.to << "." << c.e.to_port;
    }
}

TEST(ModelValidate, OneConnectionPerSinglePort) {
    Fixture f;
    const ModelIssue dup =
        is("duplicate-input", "c", "\"Clip Features\" already has an incoming connection.");
    // The surplus is reported once per port, not once per extra connection: one connection gives
    // no issue, while two, three and four each give exactly one.
    for (std::size_t count : {1u, 2u, 3u, 4u}) {
        ModelGraph g;
        g.nodes = {input("i", "Cities"), input("r", "Rivers"),
                   tool("c", "clip", json{{"input", "Cities"}}),
                   tool("m", model_testing::kMosaic, json{{"factor", 1}})};
        for (std::size_t k = 0; k < count; ++k) {
            // The sources alternate between Cities and Rivers, so the port is seen to be
            // overfilled by connections from different nodes as well as by repeated ones.
            g.edges.push_back(edge(k % 2 ? "r" : "i", "c", "clip"));
            g.edges.push_back(edge("i", "m", "rasters"));  // a list port takes many
        }
        Issues want;
        if (count >= 2) want.push_back(dup);
        const Issues got = validate(f.s, g);
        // The list port is fed with a point layer: one mismatch per connection.
        Issues dups;
        // Mismatches are set aside so that the duplicate check can be compared alone. Their number
        // is checked afterwards and must equal the count of connections to the list port.
        for (const auto& i : got)
            if (i.code != "type-mismatch") dups.push_back(i);
        EXPECT_EQ(dups, want) << count << "\n" << text_of(got);
        EXPECT_EQ(got.size() - dups.size(), count) << text_of(got);
    }
}

TEST(ModelValidate, LayerKindsOfPorts) {
    Fixture f;
    struct Case {
        std::string layer, tool, port;
        Issues want;
    };
    // Clip takes a raster on "input" but not on "clip", so the kind is a matter of the port and
    // not of the tool. " DEM" raises nothing at all: the check for missing layers trims the name
    // and finds it, while the kind lookup does not. A layer that is not found gives its own issue
    // and no mismatch as well.
    const std::vector<Case> cases = {
        {"DEM",
         "clip",
         "clip",
         {is("type-mismatch", "t", "\"Clip Features\" takes a vector layer.")}},
        {"dem",
         "clip",
         "clip",
         {is("type-mismatch", "t", "\"Clip Features\" takes a vector layer.")}},
        {"DEM", "clip", "input", {}},
        {"Cities",
         "zonalStats",
         "raster",
         {is("type-mismatch", "t", "\"Input Raster\" takes a raster layer.")}},
        {"DEM", "zonalStats", "raster", {}},
        {"DEM",
         model_testing::kMosaic,
         "masks",
         {is("type-mismatch", "t", "\"Mask Layers\" takes a vector layer.")}},
        {"Cities",
         model_testing::kMosaic,
         "dem",
         {is("type-mismatch", "t", "\"Elevation\" takes a raster layer.")}},
        {"DEM",
         model_testing::kMosaic,
         "points",
         {is("type-mismatch", "t", "\"Points\" takes a vector layer.")}},
        // A table is no layer of the map: no kind to check.
        {"Parcels", "zonalStats", "raster", {}},
        // The connection's text is looked up as written (not trimmed).
        {" DEM", "clip", "clip", {}},
        {"Nope",
         "clip",
         "clip",
         {is("missing-layer", "i", "The map has no layer named \"Nope\".")}},
    };
    for (const auto& c : cases) {
        ModelGraph g;
        // The other required parameters hold values.
        const json params = {{"input", "Cities"},    {"clip", "Rivers"}, {"raster", "DEM"},
                             {"polygons", "Rivers"}, {"rasters", "DEM"}, {"factor", 2}};
        // One set of parameters serves all three tools, and names a tool does not have pass
        // unreported. The connected port often holds a value here too, such as "clip" set to
        // Rivers, yet the connected layer is still the one checked.
        g.nodes = {input("i", c.layer), tool("t", c.tool, params)};
        g.edges = {edge("i", "t", c.port)};
        EXPECT_EQ(validate(f.s, g), c.want) << c.layer << " -> " << c.tool << "." << c.port << "\n"
                                            << text_of(validate(f.s, g));
    }
}

TEST(ModelValidate, OneOutputPerResult) {
    Fixture f;
    ModelGraph g;
    g.nodes = {tool("b", "buffer", json{{"input", "Cities"}}),
               tool("c", "buffer", json{{"input", "Cities"}}), output("o1"), output("o2"),
               output("o3")};
    // The third edge breaks two rules: o2 already has a connection from c, and the result of b
    // already goes to o1. Both are reported on o2, but the shared result comes after the dangling
    // edge because it follows all the connection checks. The edge to the ghost node does not count
    // as another output of b.
    g.edges = {edge("b", "o1", "in"), edge("c", "o2", "in"), edge("b", "o2", "in"),
               edge("b", "ghost", "in")};
    const Issues got = validate(f.s, g);
    EXPECT_EQ(got,
              (Issues{
                  is("duplicate-input", "o2", "\"Result\" already has an incoming connection."),
                  is("dangling-edge", std::nullopt,
                     "A connection points at a node that no longer exists."),
                  is("shared-output", "o2",
                     "That result already has an output; a result keeps one name."),
                  is("missing-input", "o3", "Connect a result to this output."),
              }))
        << text_of(got);
}

TEST(ModelValidate, InputLayers) {
    Fixture f;
    struct Case {
        std::optional<std::string> layer;
        std::optional<std::string> message;
    };
    // A table can be named by its text or by its id, with spaces around either. Blank includes the
    // wide space U+3000. Accents are not folded, so "Citiés" is not Cities. In the message the
    // name is trimmed, a newline is shown as \n, and 300 characters are cut to 200 with an
    // ellipsis.
    const std::vector<Case> cases = {
        {"Cities", std::nullopt},
        {"  cITIES\t", std::nullopt},
        {"dem", std::nullopt},
        {"Parcels", std::nullopt},
        {"PARCELS", std::nullopt},
        {std::to_string(f.parcels_id), std::nullopt},
        {" " + std::to_string(f.parcels_id) + " ", std::nullopt},
        {std::to_string(f.parcels_id + 1),
         "The map has no layer named \"" + std::to_string(f.parcels_id + 1) + "\"."},
        {std::nullopt, "Choose an input layer."},
        {"", "Choose an input layer."},
        {" \u3000", "Choose an input layer."},
        {"Citiés", "The map has no layer named \"Citiés\"."},
        {" Lakes ", "The map has no layer named \"Lakes\"."},
        {"a\nb", "The map has no layer named \"a\\nb\"."},
        {std::string(300, 'x'), "The map has no layer named \"" + std::string(200, 'x') + "…\"."},
    };
    for (const auto& c : cases) {
        ModelGraph g;
        // The tool node is there to prevent the no-tool issue. It has its own layer, so the input
        // can stay unconnected.
        g.nodes = {input("i", c.layer), tool("b", "buffer", json{{"input", "Cities"}})};
        Issues want;
        if (c.message) want.push_back(is("missing-layer", "i", *c.message));
        EXPECT_EQ(validate(f.s, g), want) << c.layer.value_or("<none>");
    }
}

TEST(ModelValidate, RequiredParameters) {
    Fixture f;
    struct Case {
        ModelNode node;
        std::vector<ModelEdge> edges;
        Issues want;
    };
    // Layer parameters can be met by a connection or a value, so their message differs from the
    // plain "needs a value" used for the rest.
    const auto need_layer = [](std::string label) {
        return is("missing-input", "t", "\"" + label + "\" needs a connection or a layer.");
    };
    const ModelIssue factor = is("missing-input", "t", "\"Factor\" needs a value.");
    // Null and blank text count as missing, but 0, false and an empty array count as values.
    // Parameters that are an array instead of an object hold no named value, so all required ones
    // are missing. The layer text "x" passes although the map has no such layer: here a parameter
    // must be filled, not found.
    const std::vector<Case> cases = {
        {tool("t", "clip"), {}, {need_layer("Input Features"), need_layer("Clip Features")}},
        {tool("t", "clip", json{{"input", "Cities"}, {"clip", " "}}),
         {},
         {need_layer("Clip Features")}},
        {tool("t", "clip", json{{"input", nullptr}, {"clip", 0}}),
         {},
         {need_layer("Input Features")}},
        {tool("t", "clip", json{{"input", "x"}}), {edge("i", "t", "clip")}, {}},
        // A connection counts even when it is reported wrong (here: from a
        // port that does not exist).
        {tool("t", "clip", json{{"input", "x"}}),
         {edge("i", "t", "clip", "bad")},
         {is("unknown-port", "i", "A connection refers to a port that no longer exists.")}},
        // The distance has a default.
        {tool("t", "buffer"), {}, {need_layer("Input Features")}},
        {tool("t", "selectByAttributes", json{{"input", "Cities"}}),
         {},
         {is("missing-input", "t", "\"Where Clause\" needs a value.")}},
        {tool("t", "selectByAttributes", json{{"input", "Cities"}, {"where", "\t"}}),
         {},
         {is("missing-input", "t", "\"Where Clause\" needs a value.")}},
        {tool("t", "selectByAttributes", json{{"input", "Cities"}, {"where", "a > 1"}}), {}, {}},
        {tool("t", model_testing::kMosaic, json{{"rasters", "DEM"}}), {}, {factor}},
        {tool("t", model_testing::kMosaic, json{{"rasters", "DEM"}, {"factor", false}}), {}, {}},
        {tool("t", model_testing::kMosaic, json{{"rasters", "DEM"}, {"factor", json::array()}}),
         {},
         {}},
        {tool("t", model_testing::kMosaic, json{{"factor", 1}}), {}, {need_layer("Input Rasters")}},
        {tool("t", model_testing::kMosaic, json::array({1})),
         {},
         {need_layer("Input Rasters"), factor}},
        {tool("t", "tissot"), {}, {}},
        {tool("t", "TISSOT'S INDICATRIX"), {}, {}},
        {tool("t", std::nullopt), {}, {is("unknown-tool", "t", "Unknown tool \"\".")}},
        {tool("t", "Nope"), {}, {is("unknown-tool", "t", "Unknown tool \"Nope\".")}},
    };
    for (const auto& c : cases) {
        ModelGraph g;
        // The input node is in every graph but is joined to the tool just in the cases that list
        // an edge.
        g.nodes = {input("i", "Cities"), c.node};
        g.edges = c.edges;
        const Issues got = validate(f.s, g);
        EXPECT_EQ(got, c.want) << c.node.tool.value_or("<none>") << " "
                               << c.node.params.get().dump() << "\n"
                               << text_of(got);
    }
}

TEST(ModelValidate, ChecksComeInOrderWithTheLoopLast) {
    Fixture f;
    ModelGraph g;
    // Both tools lack a layer parameter, but each feeds the other, so neither is reported as
    // missing an input. The second node called i names a real layer, so the missing layer comes
    // from the first.
    g.nodes = {input("i", "Lakes"), tool("a", "buffer"), tool("b", "buffer"), input("i", "Cities")};
    // The ghost edge would be a second connection to a, and the edge from i to itself names a port
    // that inputs lack. Each still gives one connection issue, since an edge stops at its first
    // failure. The two loops together give a single loop issue.
    g.edges = {edge("a", "b"), edge("b", "a"), edge("ghost", "a"), edge("i", "i")};
    const Issues got = validate(f.s, g);
    EXPECT_EQ(got, (Issues{
                       is("duplicate-node", "i", "Two or more nodes share the same id."),
                       is("dangling-edge", std::nullopt,
                          "A connection points at a node that no longer exists."),
                       is("self-edge", "i", "A node cannot connect to itself."),
                       is("missing-layer", "i", "The map has no layer named \"Lakes\"."),
                       is("cycle", std::nullopt, "The model contains a loop."),
                   }))
        << text_of(got);
}

TEST(ModelValidate, TheActiveMapsLayers) {
    Fixture f;
    map::Map other("Other");
    const std::uint32_t id = other.take_next_layer_id();
    // Lakes exists on this second map alone, so whether the input is found depends entirely on
    // which map is active.
    other.layers.push_back(map::Layer::from_dataset(id, points("Lakes")));
    f.s.project.maps.push_back(std::move(other));
    ModelGraph g;
    g.nodes = {input("i", "Lakes"), tool("b", "buffer")};
    g.edges = {edge("i", "b")};
    const Issues missing = {is("missing-layer", "i", "The map has no layer named \"Lakes\".")};
    EXPECT_EQ(validate(f.s, g), missing);
    // The index counts from zero, so 1 selects the map just added. Nothing in the graph has
    // changed, yet it now passes.
    f.s.project.active_map = 1;
    EXPECT_TRUE(validate(f.s, g).empty());
    f.s.project.active_map = 7;  // out of range: the first map
    EXPECT_EQ(validate(f.s, g), missing);
    // With no maps left there is not even a first one to fall back on, and the index is still 7.
    // The check must report the layer as missing instead of reading a map.
    f.s.project.maps.clear();
    EXPECT_EQ(validate(f.s, g), missing);
    // Tables belong to the project and not to a map, so this name is found even with every map
    // gone.
    g.nodes[0].layer = "Parcels";  // tables stay
    EXPECT_TRUE(validate(f.s, g).empty());
}

TEST(ModelValidate, AReadGraphFromStepsChecks) {
    Fixture f;
    // "%1" stands for the result of the first step and becomes a connection, while the layer names
    // become input nodes. Cities is the first of these and Lakes the second, hence the id "i2" in
    // the issue.
    const ModelGraph g = graph_from_steps({{"buffer", json{{"input", "Cities"}}},
                                           {"clip", json{{"input", "%1"}, {"clip", "Lakes"}}}});
    EXPECT_EQ(validate(f.s, g),
              (Issues{is("missing-layer", "i2", "The map has no layer named \"Lakes\".")}));
}

}  // namespace
}  // namespace orvella::engine::model::validate_tests
