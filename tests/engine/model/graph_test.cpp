// Model graphs: reading the graph parameter, ports, labels, the running
// order, the automatic layout and the conversions to and from step lists.
#include "engine/model/graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/order.hpp"
#include "engine/model/graph_testing.hpp"
#include "engine/project/doc_model.hpp"

namespace orvella::engine::model::graph_tests {
namespace {

using nlohmann::json;

// Leaves layer, tool, name and params as a new node has them. Tests use this for nodes whose text
// is unset, which can read differently from an empty text.
ModelNode node(std::string id, ModelNodeKind kind, float x = 0, float y = 0) {
    ModelNode n;
    n.id = std::move(id);
    n.kind = kind;
    n.x = x;
    n.y = y;
    return n;
}
ModelNode input(std::string id, std::string layer, float x = 0, float y = 0) {
    ModelNode n = node(std::move(id), ModelNodeKind::Input, x, y);
    n.layer = std::move(layer);
    return n;
}
// The default nullptr becomes a JSON null, which stands for a tool without parameters.
ModelNode tool(std::string id, std::string tool_text, json params = nullptr, float x = 0,
               float y = 0) {
    ModelNode n = node(std::move(id), ModelNodeKind::Tool, x, y);
    n.tool = std::move(tool_text);
    n.params = std::move(params);
    return n;
}
ModelNode output(std::string id, std::string name, float x = 0, float y = 0) {
    ModelNode n = node(std::move(id), ModelNodeKind::Output, x, y);
    n.name = std::move(name);
    return n;
}
// The target port comes before the source port in the arguments, since it varies more often, while
// ModelEdge itself is filled as from, from port, to, to port.
ModelEdge edge(std::string from, std::string to, std::string to_port = "input",
               std::string from_port = "out") {
    return ModelEdge{std::move(from), std::move(from_port), std::move(to), std::move(to_port)};
}

std::vector<std::string> ids_of(const ModelGraph& g) {
    std::vector<std::string> out;
    for (const auto& n : g.nodes) out.push_back(n.id);
    return out;
}

// Gives the order as ids, so that a failure can be read without counting nodes. A loop becomes the
// single entry "<loop>", which no expected order here contains.
std::vector<std::string> order_ids(const ModelGraph& g) {
    std::vector<std::string> out;
    const auto order = dependency_order(g);
    if (!order) return {"<loop>"};
    for (std::size_t i : *order) out.push_back(g.nodes[i].id);
    return out;
}

// Writes no x or y, so a graph made only of such nodes is laid out automatically when it is read.
json jnode(const std::string& id, const std::string& kind) {
    return json{{"id", id}, {"kind", kind}};
}
// The source port is fixed at "out". Cases with another port, or with one missing, write the
// object out by hand.
json jedge(const std::string& from, const std::string& to, const std::string& to_port = "input") {
    return json{{"from", from}, {"fromPort", "out"}, {"to", to}, {"toPort", to_port}};
}

// ---- reading ----

TEST(ModelGraph, ParseRefusesWhatIsNotAGraph) {
    const std::string needs = "a model graph needs \"nodes\"";
    json too_many_nodes = json::object();
    // Elements that would not read as nodes: the limit comes before reading.
    too_many_nodes["nodes"] = json(std::vector<int>(kMaxNodes + 1, 7));
    // The one node is valid, so reading gets past the rules for nodes and the limit on connections
    // is what refuses the graph.
    json too_many_edges = {{"nodes", json::array({jnode("a", "tool")})},
                           {"edges", json(std::vector<int>(kMaxEdges + 1, 7))}};
    const std::vector<std::pair<json, std::string>> cases = {
        {json(), needs},
        {json::array(), needs},
        {json("nodes"), needs},
        {json::object(), needs},
        {json{{"nodes", nullptr}}, needs},
        {json{{"nodes", json::object()}}, needs},
        {json{{"Nodes", json::array()}}, needs},
        {too_many_nodes, "a model can have at most 2000 nodes"},
        {too_many_edges, "a model can have at most 4000 connections"},
    };
    // Both the refusal and its exact message are checked. The value is cut to 80 characters in the
    // failure text, because two of the cases hold thousands of elements.
    for (const auto& [value, message] : cases) {
        const auto g = parse_graph(value);
        ASSERT_FALSE(g) << value.dump().substr(0, 80);
        EXPECT_EQ(g.error(), message) << value.dump().substr(0, 80);
    }
}

TEST(ModelGraph, ParseTakesTheLargestGraph) {
    json nodes = json::array();
    for (std::size_t i = 0; i < kMaxNodes; ++i)
        nodes.push_back(jnode("n" + std::to_string(i), "tool"));
    json edges = json::array();
    for (std::size_t i = 0; i < kMaxEdges; ++i) {
        // Makes 4000 different forward connections among 2000 nodes. With a = i % 1998, the first
        // 1998 go from a to a + 1, the next 1998 to a + 2, and the last four to a + 3. The highest
        // target is 1997 + 2 = 1999, the last node. A repeated connection or one to a missing node
        // would be left out, and the count below would fall short.
        const std::size_t a = i % (kMaxNodes - 2);
        edges.push_back(
            jedge("n" + std::to_string(a), "n" + std::to_string(a + 1 + i / (kMaxNodes - 2))));
    }
    const auto g = parse_graph(json{{"nodes", nodes}, {"edges", edges}});
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->nodes.size(), kMaxNodes);
    EXPECT_EQ(g->edges.size(), kMaxEdges);
    // Edges that are not an array count as none.
    const auto no_edges =
        parse_graph(json{{"nodes", json::array({jnode("a", "input")})}, {"edges", "many"}});
    ASSERT_TRUE(no_edges) << no_edges.error();
    EXPECT_TRUE(no_edges->edges.empty());
}

TEST(ModelGraph, ParseLeavesOutNodesThatDoNotRead) {
    // 99 letters and two "é" make 101 characters. The id read back has 100, so the cut counts
    // characters: 100 bytes would have split the first "é", which takes two in UTF-8.
    const std::string long_id = std::string(99, 'a') + "éé";
    // One node that does not read costs only itself, not the graph. A member of the wrong type
    // drops its node, except params, which fall back to null. A null counts as unset for layer,
    // tool, name and params, but a null x still drops the node. Unknown members such as "extra"
    // are ignored.
    json nodes = json::array({
        jnode("keep", "tool"),
        json{{"id", "noKind"}},
        jnode("badKind", "Tool"),
        json{{"id", "objKind"}, {"kind", json{{"tool", nullptr}}}},
        json{{"kind", "tool"}},
        json{{"id", 5}, {"kind", "tool"}},
        json::array({"arr", "tool"}),
        "text",
        jnode("   ", "input"),
        jnode(" keep\t", "input"),  // the id of a kept node once trimmed
        jnode("\u00a0spaced\u3000", "output"),
        jnode(long_id, "input"),
        json{{"id", "xText"}, {"kind", "tool"}, {"x", "1"}},
        json{{"id", "xNull"}, {"kind", "tool"}, {"x", nullptr}},
        json{{"id", "layerNum"}, {"kind", "input"}, {"layer", 3}},
        json{{"id", "toolBool"}, {"kind", "tool"}, {"tool", true}},
        json{{"id", "nameArr"}, {"kind", "output"}, {"name", json::array()}},
        json{{"id", "nulls"},
             {"kind", "input"},
             {"layer", nullptr},
             {"tool", nullptr},
             {"name", nullptr},
             {"params", nullptr},
             {"extra", {1, 2}}},
        json{{"id", "paramsArr"}, {"kind", "tool"}, {"params", json::array({1})}},
        json{{"id", "paramsObj"}, {"kind", "tool"}, {"params", json{{"b", 1}, {"a", "x"}}}},
    });
    // Connections are matched against the ids as read, so "spaced" finds the node whose id was
    // written with Unicode spaces around it.
    json edges = json::array({
        jedge("keep", "spaced", "in"),
        jedge("noKind", "keep"),  // a left-out node
        jedge("keep", "nulls"),
    });
    const auto g = parse_graph(json{{"nodes", nodes}, {"edges", edges}});
    ASSERT_TRUE(g) << g.error();
    // Kept nodes stay in document order, so the indexes used below are 3 for "nulls", 4 for
    // "paramsArr" and 5 for "paramsObj". Of the two ids that read as "keep", the first is the one
    // kept: its kind is tool, and the later input is left out.
    EXPECT_EQ(ids_of(*g), (std::vector<std::string>{"keep", "spaced", std::string(99, 'a') + "é",
                                                    "nulls", "paramsArr", "paramsObj"}));
    EXPECT_EQ(g->edges,
              (std::vector<ModelEdge>{edge("keep", "spaced", "in"), edge("keep", "nulls")}));
    const ModelNode& nulls = g->nodes[3];
    EXPECT_EQ(nulls.kind, ModelNodeKind::Input);
    EXPECT_FALSE(nulls.layer || nulls.tool || nulls.name);
    EXPECT_TRUE(nulls.params.is_null());
    EXPECT_TRUE(g->nodes[4].params.is_null());
    // JSON objects compare by their members, so the order in which "b" and "a" were written does
    // not matter.
    EXPECT_EQ(g->nodes[5].params.get(), (json{{"a", "x"}, {"b", 1}}));
    EXPECT_EQ(g->nodes[1].kind, ModelNodeKind::Output);
}

TEST(ModelGraph, ParseKeepsTextsAndKinds) {
    // Only the id is trimmed: the layer " Cities " keeps its spaces and the tool "Buffer" its
    // capital.
    json nodes = json::array({
        json{{"id", "i"}, {"kind", "input"}, {"layer", " Cities "}, {"x", 3}, {"y", 4.5}},
        json{{"id", "t"}, {"kind", "tool"}, {"tool", "Buffer"}, {"params", {{"distance", 5}}}},
        json{{"id", "o"}, {"kind", "output"}, {"name", ""}, {"x", -2}},
    });
    const auto g = parse_graph(json{{"nodes", nodes}});
    ASSERT_TRUE(g) << g.error();
    ASSERT_EQ(g->nodes.size(), 3u);
    EXPECT_EQ(g->nodes[0].layer, " Cities ");
    EXPECT_EQ(g->nodes[0].x, 3.0f);
    EXPECT_EQ(g->nodes[0].y, 4.5f);
    EXPECT_EQ(g->nodes[1].tool, "Buffer");
    EXPECT_EQ(g->nodes[1].kind, ModelNodeKind::Tool);
    // An optional equals "" only when it holds a text, so this also checks that an empty name is
    // not turned into an unset one.
    EXPECT_EQ(g->nodes[2].name, "");
    EXPECT_EQ(g->nodes[2].x, -2.0f);
    EXPECT_EQ(g->nodes[1].x, 0.0f);  // one node placed: no automatic layout
}

TEST(ModelGraph, ParseRepairsPositions) {
    // Two repairs with different reach. A coordinate that is not finite as a float resets the
    // pair, so (1e39, 5) becomes (0, 0). A finite one is clamped on its own to one million either
    // way, so (1e9, 7) becomes (1000000, 7).
    struct Case {
        json x, y;
        float want_x, want_y;
    };
    const std::vector<Case> cases = {
        {1e9, 7, 1'000'000.0f, 7.0f},
        {-1e9, -3e6, -1'000'000.0f, -1'000'000.0f},
        {1e39, 5, 0.0f, 0.0f},  // beyond the float range: both become 0
        {5, -1e39, 0.0f, 0.0f},
        {3.4028235e38, 9, 1'000'000.0f, 9.0f},  // the largest float is finite
        {0.1, 2, 0.1f, 2.0f},
        {std::numeric_limits<std::int64_t>::max(), 1, 1'000'000.0f, 1.0f},
        {std::numeric_limits<std::uint64_t>::max(), 1, 1'000'000.0f, 1.0f},
    };
    for (const auto& c : cases) {
        // A second, placed node keeps the graph from being laid out.
        json nodes = json::array({json{{"id", "a"}, {"kind", "tool"}, {"x", c.x}, {"y", c.y}},
                                  json{{"id", "b"}, {"kind", "tool"}, {"x", 1}, {"y", 1}}});
        const auto g = parse_graph(json{{"nodes", nodes}});
        ASSERT_TRUE(g) << g.error();
        EXPECT_EQ(g->nodes[0].x, c.want_x) << c.x << "," << c.y;
        EXPECT_EQ(g->nodes[0].y, c.want_y) << c.x << "," << c.y;
    }
}

TEST(ModelGraph, ParseLeavesOutConnectionsThatDoNotHold) {
    // None of these nodes names a tool, so "b" has no ports of its own. Connections to it are kept
    // all the same: reading checks that a port text is present, not that the tool has such a port.
    json nodes = json::array({jnode("a", "input"), jnode("b", "tool"), jnode("c", "output")});
    json edges = json::array({
        jedge("a", "b"),
        jedge("b", "b"),                                    // to itself
        jedge("a", "ghost"),                                // to a node not in the graph
        jedge("ghost", "b"),                                // from one
        jedge("a", "b", ""),                                // no port
        jedge("a", "b"),                                    // an exact repeat
        json{{"from", "a"}, {"to", "b"}, {"toPort", "x"}},  // no fromPort
        json{{"from", "a"}, {"fromPort", 1}, {"to", "b"}, {"toPort", "x"}},
        json::array({"a", "out", "b", "x"}),
        json{{"from", "b"}, {"fromPort", "result"}, {"to", "c"}, {"toPort", "in"}},
        jedge("b", "c", "in"),
        jedge("a", "b", "Input"),  // ports compare exactly
        json{{"from", "a"}, {"fromPort", "out "}, {"to", "b"}, {"toPort", "input"}},
    });
    const auto g = parse_graph(json{{"nodes", nodes}, {"edges", edges}});
    ASSERT_TRUE(g) << g.error();
    // A repeat means that all four texts are equal. The two connections from b to c differ in
    // their source port, so both stay, and "out " with its space is not the same port as "out".
    EXPECT_EQ(g->edges, (std::vector<ModelEdge>{
                            edge("a", "b"),
                            edge("b", "c", "in", "result"),
                            edge("b", "c", "in"),
                            edge("a", "b", "Input"),
                            edge("a", "b", "input", "out "),
                        }));
}

TEST(ModelGraph, ParseLaysOutAGraphWithoutPositions) {
    // An explicit 0 or -0.0 counts as not placed, the same as a missing position. If one node had
    // any other position, the whole graph would be left as it is.
    json nodes = json::array({
        json{{"id", "i"}, {"kind", "input"}, {"layer", "Cities"}},
        json{{"id", "b"}, {"kind", "tool"}, {"tool", "buffer"}, {"x", 0}, {"y", 0}},
        json{{"id", "o"}, {"kind", "output"}, {"x", -0.0}},
    });
    json edges = json::array({jedge("i", "b"), jedge("b", "o", "in")});
    const auto g = parse_graph(json{{"nodes", nodes}, {"edges", edges}});
    ASSERT_TRUE(g) << g.error();
    // Each step away from an input is one column, 216 wide and starting at 40: 40, 256, 472. Each
    // column has one node, so every y is 40.
    const std::vector<std::pair<float, float>> want = {{40, 40}, {256, 40}, {472, 40}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(g->nodes[i].x, want[i].first) << i;
        EXPECT_EQ(g->nodes[i].y, want[i].second) << i;
    }
    // An empty list of nodes is a valid graph, unlike a missing "nodes".
    const auto empty = parse_graph(json{{"nodes", json::array()}});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->nodes.empty() && empty->edges.empty());
}

// ---- ports and labels ----

TEST(ModelGraph, PortsOfEachKindOfNode) {
    // Needed before the ports of kMosaic are asked for. Each test here that uses that tool makes
    // this call first.
    model_testing::use_model_test_tools();
    using P = ModelPort;
    // An output node has this one port whatever its name. The last flag is true for ports that
    // take several layers, such as "rasters" and "masks" below.
    const P result{"in", "Result", PortData::Any, true, false};
    // Inputs have no ports, as nothing connects into them. A tool's text finds its ports in any
    // case, and a text that is unknown, empty or unset gives an empty list, not an error.
    const std::vector<std::pair<ModelNode, std::vector<P>>> cases = {
        {input("i", "Cities"), {}},
        {output("o", "Zones"), {result}},
        {node("o2", ModelNodeKind::Output), {result}},
        {tool("b", "buffer"), {P{"input", "Input Features", PortData::Any, true, false}}},
        {tool("b2", "BUFFER"), {P{"input", "Input Features", PortData::Any, true, false}}},
        {tool("b3", "Buffer"), {P{"input", "Input Features", PortData::Any, true, false}}},
        {tool("c", "clip"),
         {P{"input", "Input Features", PortData::Any, true, false},
          P{"clip", "Clip Features", PortData::Vector, true, false}}},
        {tool("z", "zonalStats"),
         {P{"raster", "Input Raster", PortData::Raster, true, false},
          P{"polygons", "Zone Polygons", PortData::Vector, true, false}}},
        {tool("tissot", "tissot"), {}},
        {tool("m", model_testing::kMosaic),
         {P{"rasters", "Input Rasters", PortData::Raster, true, true},
          P{"masks", "Mask Layers", PortData::Vector, false, true},
          P{"dem", "Elevation", PortData::Raster, false, false},
          P{"zones", "Zones", PortData::Vector, false, false},
          P{"points", "Points", PortData::Vector, false, false}}},
        {tool("u", "noSuchTool"), {}},
        {tool("e", ""), {}},
        {node("t", ModelNodeKind::Tool), {}},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(ports(n), want) << n.id;
}

TEST(ModelGraph, NodeLabels) {
    // A known tool shows its title, and an unknown one shows its text as written. Empty texts
    // differ by kind: an input or output falls back to a fixed label, but a tool with an empty
    // text has an empty label and only an unset one gives "Tool".
    const std::vector<std::pair<ModelNode, std::string>> cases = {
        {input("i", "Cities"), "Cities"},
        {input("i", ""), "Input"},
        {node("i", ModelNodeKind::Input), "Input"},
        {tool("t", "buffer"), "Buffer"},
        {tool("t", "select layer by attribute"), "Select Layer By Attribute"},
        {tool("t", "nope"), "nope"},
        {tool("t", ""), ""},
        {node("t", ModelNodeKind::Tool), "Tool"},
        {output("o", "Zones"), "Zones"},
        {output("o", ""), "Model output"},
        {node("o", ModelNodeKind::Output), "Model output"},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(node_label(n), want) << n.id;
}

// ---- running order ----

TEST(ModelGraph, ReadyBranchesRunLeftmostThenTopmost) {
    ModelGraph g;
    // "left" lies much lower than "right" and still runs first, because y is looked at only when x
    // is equal.
    g.nodes = {tool("right", "buffer", nullptr, 300, 50),
               tool("left", "buffer", nullptr, 100, 500)};
    EXPECT_EQ(order_ids(g), (std::vector<std::string>{"left", "right"}));
    g.nodes = {tool("low", "buffer", nullptr, 100, 500), tool("high", "buffer", nullptr, 100, 50)};
    EXPECT_EQ(order_ids(g), (std::vector<std::string>{"high", "low"}));
    // Equal positions: the node that became ready last runs first.
    g.nodes = {tool("a", "buffer", nullptr, 1, 1), tool("b", "buffer", nullptr, 1, 1),
               tool("c", "buffer", nullptr, 1, 1)};
    EXPECT_EQ(order_ids(g), (std::vector<std::string>{"c", "b", "a"}));
    // -0 comes before +0 in the total order.
    g.nodes = {tool("plus", "buffer", nullptr, 0.0f, 5),
               tool("minus", "buffer", nullptr, -0.0f, 5)};
    EXPECT_EQ(order_ids(g), (std::vector<std::string>{"minus", "plus"}));
}

TEST(ModelGraph, DependenciesRunFirst) {
    ModelGraph g;
    // The positions run against the connections: the output is leftmost and the input rightmost.
    // Position only chooses among nodes that are ready, so the dependencies still decide here.
    g.nodes = {output("o", "Out", 0, 0), tool("b", "buffer", nullptr, 500, 0),
               input("i", "Cities", 900, 0)};
    // Connections to or from "ghost" have to be skipped when counting. Otherwise b would wait for
    // a node that never runs, and the graph would look like a loop.
    g.edges = {edge("b", "o", "in"), edge("i", "b"), edge("ghost", "b"), edge("b", "ghost")};
    EXPECT_EQ(order_ids(g), (std::vector<std::string>{"i", "b", "o"}));
    // A repeated connection counts twice, both ways.
    g.edges.push_back(edge("i", "b"));
    // b now waits for two connections, and when i runs both are taken off, so b becomes ready
    // once. Counting the repeat on one side only would leave b waiting or bring it up too early.
    EXPECT_EQ(order_ids(g), (std::vector<std::string>{"i", "b", "o"}));
}

TEST(ModelGraph, LoopsGiveNoOrder) {
    ModelGraph g;
    g.nodes = {tool("a", "buffer"), tool("b", "buffer"), input("i", "x")};
    // i is outside the loop and could run, but there is no partial answer: a single loop leaves
    // the whole graph without an order.
    g.edges = {edge("a", "b"), edge("b", "a"), edge("i", "a")};
    EXPECT_FALSE(dependency_order(g));
    // A connection from a node to itself is the smallest loop. Reading a graph drops these, but a
    // graph built in code can hold one.
    g.edges = {edge("a", "a")};
    EXPECT_FALSE(dependency_order(g));
    g.edges.clear();
    EXPECT_TRUE(dependency_order(g));
}

// The running order written out as the plain rule: the ready list sorted
// (stably) by descending position, its last element taken.
std::optional<std::vector<std::size_t>> plain_order(const ModelGraph& g) {
    // Each assignment overwrites the one before, so the last node with an id receives its
    // connections. Earlier nodes with the same id have none and are ready from the start.
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < g.nodes.size(); ++i) index[g.nodes[i].id] = i;
    std::vector<std::size_t> in(g.nodes.size(), 0);
    std::vector<std::vector<std::size_t>> next(g.nodes.size());
    for (const auto& e : g.edges) {
        // The check has to come before the subscripts below: on an unknown id they would add an
        // entry with index 0 and tie the connection to the first node.
        if (!index.contains(e.from) || !index.contains(e.to)) continue;
        ++in[index[e.to]];
        // Repeats are entered once per connection, matching the count above, so that the count can
        // come down to zero.
        next[index[e.from]].push_back(index[e.to]);
    }
    std::vector<std::size_t> ready, order;
    for (std::size_t i = 0; i < g.nodes.size(); ++i)
        if (in[i] == 0) ready.push_back(i);
    // Sorts the whole ready list again for every node taken. That is slow, but simple enough to be
    // compared with the rule by eye.
    while (!ready.empty()) {
        // Stability matters for ties: nodes at equal positions stay in the order they became
        // ready, so the last element is the one that became ready last.
        std::stable_sort(ready.begin(), ready.end(), [&](std::size_t a, std::size_t b) {
            const auto& na = g.nodes[a];
            const auto& nb = g.nodes[b];
            // The total order also ranks NaN and the two zeros. With a plain comparison, NaN would
            // break the strict ordering that the sort requires.
            const auto c = base::total_cmp(na.x, nb.x);
            if (c != 0) return c > 0;
            return base::total_cmp(na.y, nb.y) > 0;
        });
        // The sort is descending, so the last element has the smallest x and, among equals, the
        // smallest y.
        const std::size_t i = ready.back();
        ready.pop_back();
        order.push_back(i);
        for (std::size_t s : next[i])
            if (--in[s] == 0) ready.push_back(s);
    }
    // Nodes on a loop, and those behind one, never reach a count of zero, so an order that is too
    // short means there is a loop.
    if (order.size() < g.nodes.size()) return std::nullopt;
    return order;
}

TEST(ModelGraph, OrderMatchesThePlainRuleOnRandomGraphs) {
    // A fixed seed, so that the round printed by a failure gives the same graph when the test is
    // run again.
    std::mt19937_64 rng(61);
    // With only eight values, equal positions are common, which exercises the tie rule. Both zeros
    // and both signs of NaN are among them, where a plain comparison and the total order part
    // ways.
    const std::vector<float> coords = {0.0f,
                                       -0.0f,
                                       1.0f,
                                       2.5f,
                                       -7.0f,
                                       1e6f,
                                       std::numeric_limits<float>::quiet_NaN(),
                                       -std::numeric_limits<float>::quiet_NaN()};
    std::size_t loops = 0;
    for (int round = 0; round < 400; ++round) {
        ModelGraph g;
        const std::size_t n = 1 + rng() % 40;
        for (std::size_t i = 0; i < n; ++i) {
            // A few repeated ids, so that the last node of an id wins.
            const std::string id = "n" + std::to_string(rng() % 8 == 0 ? rng() % n : i);
            g.nodes.push_back(tool(id, "buffer", nullptr, coords[rng() % coords.size()],
                                   coords[rng() % coords.size()]));
        }
        // From none up to two connections per node, drawn with repeats allowed.
        const std::size_t m = rng() % (2 * n + 1);
        const bool acyclic = round % 3 != 0;
        for (std::size_t k = 0; k < m; ++k) {
            std::size_t a = rng() % (n + 1), b = rng() % (n + 1);  // n: a missing node
            // In two rounds of three only connections from a lower number to a higher one are
            // kept, so no loop can form, even with repeated ids. The other rounds keep all of
            // them, including those from a node to itself.
            if (acyclic && a != n && b != n && a >= b) continue;
            g.edges.push_back(edge(a == n ? "ghost" : "n" + std::to_string(a),
                                   b == n ? "ghost" : "n" + std::to_string(b)));
        }
        const auto fast = dependency_order(g);
        const auto plain = plain_order(g);
        // Has to stop the test on a mismatch: the comparison below reads both orders after
        // checking only one of them.
        ASSERT_EQ(fast.has_value(), plain.has_value()) << round;
        if (fast) {
            EXPECT_EQ(*fast, *plain) << round;
        }
        if (!plain) ++loops;
    }
    EXPECT_GT(loops, 0u);  // both answers were tried
}

// ---- layout ----

TEST(ModelGraph, LayoutPlacesColumnsByDepth) {
    ModelGraph g;
    // The inputs start with positions of their own, which the layout overwrites. Only reading a
    // graph spares placed nodes; a direct call does not.
    g.nodes = {input("i", "Cities", 5, 5), input("j", "Rivers", 9, 9), tool("b", "buffer"),
               tool("c", "clip"), output("o", "Out")};
    // The longest path sets the depth. c is one step from j but two from i by way of b, so it goes
    // to column 2, at 40 + 2 * 216 = 472.
    g.edges = {edge("i", "b"), edge("b", "c"), edge("j", "c", "clip"), edge("c", "o", "in")};
    auto_layout(g);
    // Nodes that share a column are stacked 100 apart in node order, so j comes below i at 140.
    const std::vector<std::pair<float, float>> want = {
        {40, 40}, {40, 140}, {256, 40}, {472, 40}, {688, 40}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(g.nodes[i].x, want[i].first) << g.nodes[i].id;
        EXPECT_EQ(g.nodes[i].y, want[i].second) << g.nodes[i].id;
    }
}

TEST(ModelGraph, LayoutOfALoopFollowsNodeOrder) {
    ModelGraph g;
    g.nodes = {tool("a", "buffer"), tool("b", "buffer"), tool("c", "buffer")};
    g.edges = {edge("a", "b"), edge("b", "a"), edge("a", "c")};
    auto_layout(g);
    // a (depth 0) → b depth 1, c depth 1; then b → a depth 2.
    EXPECT_EQ(g.nodes[0].x, 40.0f + 216.0f * 2);
    EXPECT_EQ(g.nodes[1].x, 256.0f);
    // c keeps depth 1 from when a was still at depth 0. It is not moved when a later goes to depth
    // 2, and so the layout of a loop comes to an end.
    EXPECT_EQ(g.nodes[2].x, 256.0f);
    EXPECT_EQ(g.nodes[1].y, 40.0f);
    EXPECT_EQ(g.nodes[2].y, 140.0f);
}

TEST(ModelGraph, LayoutDepthStopsAt2000) {
    // A chain longer than any read graph: the last nodes share column 2000.
    ModelGraph g;
    // 2003 nodes in a chain would need depths 0 to 2002, two more than the deepest column allows.
    const std::size_t n = kMaxNodes + 3;
    for (std::size_t i = 0; i < n; ++i) g.nodes.push_back(tool("n" + std::to_string(i), "buffer"));
    for (std::size_t i = 0; i + 1 < n; ++i)
        g.edges.push_back(edge("n" + std::to_string(i), "n" + std::to_string(i + 1)));
    auto_layout(g);
    EXPECT_EQ(g.nodes[1999].x, 40.0f + 216.0f * 1999);
    for (std::size_t i = 2000; i < n; ++i) {
        // Nodes 2000, 2001 and 2002 are held in the same column and stacked there, at y 40, 140
        // and 240.
        EXPECT_EQ(g.nodes[i].x, 40.0f + 216.0f * 2000) << i;
        EXPECT_EQ(g.nodes[i].y, 40.0f + 100.0f * static_cast<float>(i - 2000)) << i;
    }
    // A ring of the largest graph: its first node ends deepest.
    g.nodes.resize(kMaxNodes);
    // Connection i runs from node i to node i + 1, so the first 1999 are exactly those between the
    // nodes that are left. The one added next closes the ring.
    g.edges.resize(kMaxNodes - 1);
    g.edges.push_back(edge("n1999", "n0"));
    auto_layout(g);
    // The closing connection puts the first node one deeper than the last, 1999 + 1 = 2000, which
    // just reaches the limit. The node after it stays where it was.
    EXPECT_EQ(g.nodes[0].x, 40.0f + 216.0f * 2000);
    EXPECT_EQ(g.nodes[1999].x, 40.0f + 216.0f * 1999);
}

// ---- steps ----

TEST(ModelGraph, StepsFromAGraph) {
    ModelGraph g;
    // Only tools become steps, so five nodes give two. The "old" values on clip belong to ports
    // that are connected, and the connections replace them.
    g.nodes = {input("cities", "Cities", 10, 10),
               tool("buf", "buffer", json{{"distance", 5}}, 200, 10),
               input("rivers", "Rivers", 10, 300),
               tool("cl", "clip", json{{"input", "old"}, {"clip", "old"}}, 400, 10),
               output("o", "Result", 600, 10)};
    g.edges = {edge("cities", "buf"), edge("buf", "cl"), edge("rivers", "cl", "clip"),
               edge("cl", "o", "in")};
    const auto steps = steps_from_graph(g);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].tool, "buffer");
    EXPECT_EQ(steps[0].params.get(), (json{{"distance", 5}, {"input", "Cities"}}));
    EXPECT_EQ(steps[1].tool, "clip");
    // "%1" refers to the result of the first step, counted from 1 in running order. A connection
    // from an input gives the layer's name instead.
    EXPECT_EQ(steps[1].params.get(), (json{{"input", "%1"}, {"clip", "Rivers"}}));
}

TEST(ModelGraph, StepsJoinReferencesAndKeepOwnValues) {
    model_testing::use_model_test_tools();
    ModelGraph g;
    // An input whose layer is unset, not just empty. It has nothing to put into the port it is
    // connected to.
    ModelNode layerless = input("none", "", 0, 50);
    layerless.layer.reset();
    // Positions put the tools in the order t, m, u, so t is step 1 and its result is "%1" for the
    // others.
    g.nodes = {input("a", "A", 0, 0),
               tool("t", "buffer", nullptr, 100, 0),
               layerless,
               output("out", "O", 50, 0),
               tool("m", model_testing::kMosaic,
                    json{{"rasters", "x"}, {"dem", "keep"}, {"factor", 2}}, 300, 0),
               tool("u", "", json::array({1}), 400, 0)};
    // Connections that give no text leave the parameters alone: "none" adds no piece to rasters,
    // the output node does not replace "keep" in dem, and "nope" is not a port of the tool. The
    // tool "u" has an empty text and so no ports, which leaves its connection without effect.
    g.edges = {edge("a", "t"),
               edge("a", "m", "rasters"),
               edge("t", "m", "rasters"),
               edge("none", "m", "rasters"),
               edge("out", "m", "dem"),
               edge("a", "m", "masks"),
               edge("t", "m", "nope"),
               edge("a", "u", "input")};
    const auto steps = steps_from_graph(g);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[1].tool, model_testing::kMosaic);
    // Two sources on the list port are joined with ";", and the old "x" is replaced, not added to.
    // The factor is not a port and passes through.
    EXPECT_EQ(steps[1].params.get(),
              (json{{"rasters", "A;%1"}, {"dem", "keep"}, {"factor", 2}, {"masks", "A"}}));
    EXPECT_EQ(steps[2].tool, "");
    // Parameters that are not an object, here an array, become an empty object.
    EXPECT_EQ(steps[2].params.get(), json::object());
    ModelGraph loop;
    loop.nodes = {tool("a", "buffer"), tool("b", "buffer")};
    loop.edges = {edge("a", "b"), edge("b", "a")};
    // With no running order there are no steps. The caller gets an empty list and no error.
    EXPECT_TRUE(steps_from_graph(loop).empty());
}

TEST(ModelGraph, GraphFromSteps) {
    model_testing::use_model_test_tools();
    // Step 3 writes "DEM" where step 2 wrote "dem". Layer names are matched ignoring case, so both
    // lead to one input node.
    const std::vector<ModelStep> steps = {
        {"buffer", json{{"input", " Cities "}, {"distance", 5}}},
        {model_testing::kMosaic, json{{"rasters", "dem;%1"}, {"factor", 1}}},
        {"clip", json{{"input", "DEM"}, {"clip", "%2"}}},
    };
    const ModelGraph g = graph_from_steps(steps);
    // Inputs and tools are numbered separately, and a new input is placed just before the step
    // that first names it. Step 3 adds none, so t3 follows t2 directly.
    EXPECT_EQ(ids_of(g), (std::vector<std::string>{"i1", "t1", "i2", "t2", "t3"}));
    EXPECT_EQ(g.nodes[0].layer, "Cities");
    EXPECT_EQ(g.nodes[2].layer, "dem");
    // Texts on ports turn into connections and leave the parameters, so that no layer is stated in
    // two places.
    EXPECT_EQ(g.nodes[1].params.get(), (json{{"distance", 5}}));
    EXPECT_EQ(g.nodes[3].params.get(), (json{{"factor", 1}}));
    EXPECT_EQ(g.nodes[4].params.get(), json::object());
    EXPECT_EQ(g.nodes[4].tool, "clip");
    EXPECT_EQ(g.edges, (std::vector<ModelEdge>{
                           edge("i1", "t1"),
                           edge("i2", "t2", "rasters"),
                           edge("t1", "t2", "rasters"),
                           edge("i2", "t3"),
                           edge("t2", "t3", "clip"),
                       }));
    // The steps do not say which results are wanted, so no output nodes are made. A node at (0, 0)
    // would mean that the layout had not run.
    for (const auto& n : g.nodes) {
        EXPECT_FALSE(n.kind == ModelNodeKind::Output);
        EXPECT_FALSE(n.x == 0 && n.y == 0) << n.id;  // laid out
    }
    // And back: the same step list, references and all.
    const auto again = steps_from_graph(g);
    // The way back is not letter for letter: " Cities " has lost its spaces, and "DEM" comes back
    // as "dem", the spelling of the shared input node.
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].params.get(), (json{{"input", "Cities"}, {"distance", 5}}));
    EXPECT_EQ(again[1].params.get(), (json{{"rasters", "dem;%1"}, {"factor", 1}}));
    EXPECT_EQ(again[2].params.get(), (json{{"input", "dem"}, {"clip", "%2"}}));
}

TEST(ModelGraph, GraphFromStepsReadsPieces) {
    model_testing::use_model_test_tools();
    struct Case {
        std::string rasters;  // a list port: pieces split at ";"
        // The layers of the input nodes that are expected, in node order. A layer named twice
        // appears once.
        std::vector<std::string> layers;
        // The source of each connection in the order of the pieces, so a layer named three times
        // appears three times.
        std::vector<std::string> from;
    };
    // Step 3 of three; step 1 and 2 exist.
    const std::vector<Case> cases = {
        {"%1;%2", {}, {"t1", "t2"}},
        {"%0;%3;%4;%99999999999", {}, {}},
        {"%+2", {}, {"t2"}},
        {"%;%+;%-1;%x;% 1", {"%", "%+", "%-1", "%x", "% 1"}, {"i1", "i2", "i3", "i4", "i5"}},
        {" a ;;A", {" a ", "", "A"}, {"i1", "i2", "i3"}},
        {"a;A;a", {"a"}, {"i1", "i1", "i1"}},
    };
    // A "%" and a number is a step reference, and it is dropped unless it names an earlier step:
    // in step 3, "%0", "%3" and "%4" give nothing. If no number follows, as in "%x" or "% 1", the
    // piece is a layer name. Pieces of a list port are not trimmed, so " a " and "A" are different
    // layers, and an empty piece is a layer with an empty name.
    for (const auto& c : cases) {
        // The first two steps name no layers, and null parameters are accepted like an empty
        // object. All inputs and connections found below therefore come from the third step.
        const std::vector<ModelStep> steps = {
            {"buffer", json::object()},
            {"buffer", json()},
            {model_testing::kMosaic, json{{"rasters", c.rasters}}}};
        const ModelGraph g = graph_from_steps(steps);
        std::vector<std::string> layers, from;
        for (const auto& n : g.nodes)
            if (n.kind == ModelNodeKind::Input) layers.push_back(*n.layer);
        for (const auto& e : g.edges) {
            EXPECT_EQ(e.to, "t3");
            EXPECT_EQ(e.to_port, "rasters");
            EXPECT_EQ(e.from_port, "out");
            from.push_back(e.from);
        }
        EXPECT_EQ(layers, c.layers) << c.rasters;
        EXPECT_EQ(from, c.from) << c.rasters;
        // The port's text is removed even when all its pieces were dropped and no connection was
        // made.
        EXPECT_EQ(g.nodes.back().params.get(), json::object()) << c.rasters;
    }
}

TEST(ModelGraph, GraphFromStepsSingleLayerPortsAndLimits) {
    // A single-layer port is trimmed and read whole; a value that is not a
    // text stays in the parameters; other parameters are kept.
    const std::vector<ModelStep> steps = {
        {"clip", json{{"input", " %1 "}, {"clip", 7}, {"output", "%1"}}},
        {"clip", json{{"input", " %1 "}, {"clip", "a;b"}}},
    };
    const ModelGraph g = graph_from_steps(steps);
    // In the first step " %1 " would refer to the step itself, so it makes no connection. In the
    // second it is trimmed and leads to t1.
    EXPECT_EQ(ids_of(g), (std::vector<std::string>{"t1", "i1", "t2"}));
    // "output" is not a port of clip, so its "%1" is an ordinary value and stays.
    EXPECT_EQ(g.nodes[0].params.get(), (json{{"clip", 7}, {"output", "%1"}}));
    // A port for a single layer does not split at ";", so "a;b" is one layer name.
    EXPECT_EQ(g.nodes[1].layer, "a;b");
    EXPECT_EQ(g.edges, (std::vector<ModelEdge>{edge("t1", "t2"), edge("i1", "t2", "clip")}));

    // Five steps more than are converted. The surplus is left out without an error, and the last
    // node is the tool of step 1000.
    std::vector<ModelStep> many(kMaxStepsToGraph + 5, ModelStep{"nope", json{{"input", "x"}}});
    const ModelGraph big = graph_from_steps(many);
    EXPECT_EQ(big.nodes.size(), kMaxStepsToGraph);
    EXPECT_EQ(big.nodes.back().id, "t1000");
    EXPECT_TRUE(big.edges.empty());  // unknown tools have no ports
    EXPECT_EQ(big.nodes.back().params.get(), (json{{"input", "x"}}));
}

// A list port's text can name any number of layers: the graph stops one
// past the largest model, so that it still reads as too big.
TEST(ModelGraph, GraphFromStepsStopsOnePastTheLimits) {
    model_testing::use_model_test_tools();
    // Two steps, so that "%1" in the second has an earlier step to refer to. The second step's
    // node is t2 whatever the text says.
    const auto graph_of = [](const std::string& rasters) {
        return graph_from_steps(
            {{"buffer", json::object()}, {model_testing::kMosaic, json{{"rasters", rasters}}}});
    };
    // The count is a signed number, hence the cast where it is compared with kMaxNodes.
    const auto inputs = [](const ModelGraph& g) {
        return std::count_if(g.nodes.begin(), g.nodes.end(),
                             [](const ModelNode& n) { return n.kind == ModelNodeKind::Input; });
    };

    std::string distinct;
    for (int i = 0; i < 5000; ++i) distinct += "L" + std::to_string(i) + ";";
    const ModelGraph many_inputs = graph_of(distinct);
    // t1, inputs up to one node past the limit, then t2.
    EXPECT_EQ(many_inputs.nodes.size(), kMaxNodes + 2);
    // t1 and 2000 inputs make 2001 nodes, one more than a model may have, and there the adding of
    // inputs stops. The other 3000 names are not read into the graph.
    EXPECT_EQ(static_cast<std::size_t>(inputs(many_inputs)), kMaxNodes);
    EXPECT_EQ(many_inputs.edges.size(), kMaxNodes);
    EXPECT_EQ(many_inputs.nodes.back().id, "t2");
    EXPECT_EQ(many_inputs.edges.back().from, "i2000");

    // One layer, or a step, named over and over: one connection past the limit.
    for (const std::string piece : {"same;", "%1;", ";"}) {
        // These pieces add at most one input: "same" gives one, ";" gives one with an empty name,
        // and "%1" gives none. The limit on nodes is not reached, so the limit on connections has
        // to stop the reading.
        std::string text;
        for (int i = 0; i < 100'000; ++i) text += piece;
        const ModelGraph g = graph_of(text);
        EXPECT_EQ(g.edges.size(), kMaxEdges + 1) << piece;
        EXPECT_LE(inputs(g), 1) << piece;
        EXPECT_EQ(g.nodes.back().id, "t2") << piece;
    }

    // Below the limits nothing is left out.
    std::string few;
    // Thirty rounds of two pieces give 60 connections, and "last" makes 61. The layer names repeat
    // after ten, so the inputs are ten plus "last".
    for (int i = 0; i < 30; ++i) few += "L" + std::to_string(i % 10) + ";%1;";
    const ModelGraph g = graph_of(few + "last");
    EXPECT_EQ(inputs(g), 11);  // L0 to L9 and "last"
    EXPECT_EQ(g.edges.size(), 61u);
}

TEST(ModelGraph, DocumentOfAReadGraph) {
    const auto g = parse_graph(json{{"nodes", json::array({jnode("a", "input")})}});
    ASSERT_TRUE(g) << g.error();
    const json d = graph_document("M", *g);
    EXPECT_EQ(d["version"], "1.0.0");
    // The node was read without a position, so 40 is the layout's first column: the document
    // carries the computed positions.
    EXPECT_EQ(d["graph"]["nodes"][0]["x"], 40.0);
}

}  // namespace
}  // namespace orvella::engine::model::graph_tests
