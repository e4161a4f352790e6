// Model graphs: reading the `graph` parameter, ports and labels of nodes, the
// running order, the automatic layout and the conversions to and from the
// step-list form of a model.
#include "engine/model/graph.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/tools.hpp"
#include "base/order.hpp"
#include "base/text.hpp"
#include "engine/gp/run.hpp"
#include "engine/lookups.hpp"

namespace orvella::engine::model {

namespace {

using nlohmann::json;
namespace text = base::text;

// ---- reading ----

// The 32-bit float nearest to a double, rounding as IEEE 754 does (values
// beyond the float range become infinite) without the undefined behaviour of
// an out-of-range cast.
float nearest_float(double d) {
    // Without this test a NaN would fail both comparisons below and come out as infinity.
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    const double a = std::fabs(d);
    if (a <= static_cast<double>(FLT_MAX)) return static_cast<float>(d);
    // Halfway between FLT_MAX and the next power of two: from there on (ties
    // to even, and FLT_MAX is odd) the value rounds to infinity.
    constexpr double kHalfway = 0x1.ffffffp127;
    // For example, 3.4028235e38 lies just above FLT_MAX but below the halfway point and becomes
    // FLT_MAX, while 1e39 becomes infinity.
    const float big = a < kHalfway ? FLT_MAX : std::numeric_limits<float>::infinity();
    return d < 0 ? -big : big;
}

// An optional text key: absent or null is none; a string is the text; any
// other value makes the element unreadable.
bool read_optional_text(const json& o, const char* key, std::optional<std::string>& out) {
    const auto it = o.find(key);
    // True means "readable", not "present": `out` keeps its value here, and only a false makes
    // `read_node` give up the element.
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// An absent coordinate keeps the node's default. Unlike the optional texts, a null is not taken as
// absent: it is no number, so the whole node does not read.
bool read_position(const json& o, const char* key, float& out) {
    const auto it = o.find(key);
    if (it == o.end()) return true;
    if (!it->is_number()) return false;
    out = nearest_float(it->get<double>());
    return true;
}

std::optional<ModelNodeKind> kind_of(const json& v) {
    if (!v.is_string()) return std::nullopt;
    const auto& k = v.get_ref<const std::string&>();
    if (k == "input") return ModelNodeKind::Input;
    if (k == "tool") return ModelNodeKind::Tool;
    if (k == "output") return ModelNodeKind::Output;
    return std::nullopt;
}

// One element of `nodes` as written, before the graph's own repairs; none
// when it does not read.
std::optional<ModelNode> read_node(const json& v) {
    if (!v.is_object()) return std::nullopt;
    const auto id = v.find("id");
    const auto kind = v.find("kind");
    if (id == v.end() || !id->is_string() || kind == v.end()) return std::nullopt;
    const auto k = kind_of(*kind);
    if (!k) return std::nullopt;
    ModelNode n;
    n.id = id->get<std::string>();
    n.kind = *k;
    if (!read_position(v, "x", n.x) || !read_position(v, "y", n.y)) return std::nullopt;
    if (!read_optional_text(v, "layer", n.layer) || !read_optional_text(v, "tool", n.tool) ||
        !read_optional_text(v, "name", n.name)) {
        return std::nullopt;
    }
    // Parameters that are not an object are ignored and the node is kept, unlike a wrong type in
    // the keys above.
    if (const auto p = v.find("params"); p != v.end() && p->is_object()) n.params = *p;
    return n;
}

std::optional<ModelEdge> read_edge(const json& v) {
    if (!v.is_object()) return std::nullopt;
    // Returns pointers into `v` to avoid copies; the texts are copied once, into the edge, after
    // all four were found.
    const auto text_of = [&v](const char* key) -> const std::string* {
        const auto it = v.find(key);
        if (it == v.end() || !it->is_string()) return nullptr;
        return &it->get_ref<const std::string&>();
    };
    const std::string* from = text_of("from");
    const std::string* from_port = text_of("fromPort");
    const std::string* to = text_of("to");
    const std::string* to_port = text_of("toPort");
    if (!from || !from_port || !to || !to_port) return std::nullopt;
    return ModelEdge{*from, *from_port, *to, *to_port};
}

// Expects a finite value, since clamping does not repair a NaN. `parse_graph` replaces such
// coordinates before it calls this.
float clamp_position(float v) {
    return std::clamp(v, -kMaxPosition, kMaxPosition);
}

// Holds views only, so the edge whose texts it names must stay where it is for as long as the key
// is in use.
struct EdgeKey {
    std::string_view from, from_port, to, to_port;
    bool operator==(const EdgeKey&) const = default;
};
struct EdgeKeyHash {
    std::size_t operator()(const EdgeKey& k) const {
        const std::hash<std::string_view> h;
        std::size_t seed = h(k.from);
        for (std::string_view part : {k.from_port, k.to, k.to_port}) {
            // The running seed enters each step, so the order of the four texts counts and a
            // connection and its reverse normally hash apart.
            seed ^= h(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        }
        return seed;
    }
};

// ---- tools and ports ----

// The tool a node's text finds: its canonical id, then the record of that id.
const analysis::ToolSpec* find_node_tool(std::string_view tool_text) {
    const auto id = gp::canonical_tool_id(tool_text);
    if (!id) return nullptr;
    return analysis::find_tool(*id);
}

// Node index by id, the last node of an id winning.
std::unordered_map<std::string_view, std::size_t> last_index_by_id(const ModelGraph& graph) {
    std::unordered_map<std::string_view, std::size_t> out;
    out.reserve(graph.nodes.size());
    // The keys are views of the node ids, so the map is valid only while the graph's nodes stay
    // unchanged. Ids are unique after `parse_graph`; the first or last rule matters just for
    // graphs built another way.
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) out[graph.nodes[i].id] = i;
    return out;
}

// Node index by id, the first node of an id winning.
std::unordered_map<std::string_view, std::size_t> first_index_by_id(const ModelGraph& graph) {
    std::unordered_map<std::string_view, std::size_t> out;
    out.reserve(graph.nodes.size());
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) out.emplace(graph.nodes[i].id, i);
    return out;
}

// Connection indices grouped by one of their end texts, in connection order.
template <class End>
std::unordered_map<std::string_view, std::vector<std::size_t>> edges_by(const ModelGraph& graph,
                                                                        End end) {
    std::unordered_map<std::string_view, std::vector<std::size_t>> out;
    // `end` must return a view into the edge itself, because the view becomes the key and outlives
    // the call.
    for (std::size_t i = 0; i < graph.edges.size(); ++i) out[end(graph.edges[i])].push_back(i);
    return out;
}

}  // namespace

// Tells whether a tool parameter is a port that a connection can enter. The second member says
// whether it takes several layers; the kinds that hold no layer give none and stay ordinary
// parameters.
std::optional<LayerPort> layer_port(analysis::ParamKindTag tag) {
    using analysis::ParamKindTag;
    switch (tag) {
        case ParamKindTag::Layer:
            return LayerPort{PortData::Any, false};
        case ParamKindTag::PolygonLayer:
        case ParamKindTag::PointLayer:
        case ParamKindTag::VectorLayer:
            return LayerPort{PortData::Vector, false};
        case ParamKindTag::RasterLayer:
            return LayerPort{PortData::Raster, false};
        case ParamKindTag::VectorLayers:
            return LayerPort{PortData::Vector, true};
        case ParamKindTag::RasterLayers:
            return LayerPort{PortData::Raster, true};
        case ParamKindTag::Field:
        case ParamKindTag::NumericField:
        case ParamKindTag::CoordinateField:
        case ParamKindTag::Number:
        case ParamKindTag::Text:
        case ParamKindTag::Choice:
        case ParamKindTag::Bool:
        case ParamKindTag::Path:
            break;
    }
    return std::nullopt;
}

// The outer optional says whether the piece has the form of a step reference, the inner one
// whether its number fits 32 bits. "%3" gives 3, "Roads" gives none, and "%4294967296" gives a
// reference without a number, so callers do not mistake it for a layer name.
std::optional<std::optional<std::uint32_t>> step_reference(std::string_view piece) {
    if (piece.empty() || piece.front() != '%') return std::nullopt;
    std::string_view digits = piece.substr(1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (!text::all_ascii_digits(digits)) return std::nullopt;
    return parse_u32_decimal(piece.substr(1));
}

// Fails only when `nodes` is missing or a list is too long. Single elements that do not read,
// repeat an id or connect unknown nodes are dropped without an error. The limits count the
// elements as written, before any is dropped.
base::Result<ModelGraph> parse_graph(const json& value) {
    const auto nodes_it = value.is_object() ? value.find("nodes") : value.end();
    if (!value.is_object() || nodes_it == value.end() || !nodes_it->is_array()) {
        return base::fail("a model graph needs \"nodes\"");
    }
    const json& nodes = *nodes_it;
    if (nodes.size() > kMaxNodes) return base::fail("a model can have at most 2000 nodes");
    static const json kNoEdges = json::array();
    const auto edges_it = value.find("edges");
    // Absent `edges`, or a value that is not an array, reads as no connections. The static empty
    // array gives the reference something to bind to that outlives the call.
    const json& edges = (edges_it != value.end() && edges_it->is_array()) ? *edges_it : kNoEdges;
    if (edges.size() > kMaxEdges) return base::fail("a model can have at most 4000 connections");

    ModelGraph g;
    // Reserved so that the views of kept ids stay valid while nodes are added.
    g.nodes.reserve(nodes.size());
    std::unordered_set<std::string_view> ids;
    ids.reserve(nodes.size());
    for (const json& element : nodes) {
        auto node = read_node(element);
        if (!node) continue;
        node->id = text::trimmed(std::move(node->id));
        // Trimming and cutting come before the duplicate test, so ids that differ only in outer
        // spaces or beyond the limit count as the same. The first node keeps the id and later ones
        // are dropped.
        text::keep_first_chars(node->id, kMaxNodeIdChars);
        if (node->id.empty() || ids.contains(node->id)) continue;
        // One coordinate that is not finite resets both, so a node is never left with half of a
        // broken position.
        if (!std::isfinite(node->x) || !std::isfinite(node->y)) node->x = node->y = 0.0f;
        node->x = clamp_position(node->x);
        node->y = clamp_position(node->y);
        g.nodes.push_back(std::move(*node));
        // The view must be taken from the stored node: one of the local `node` would dangle when
        // this pass ends.
        ids.insert(g.nodes.back().id);
    }

    g.edges.reserve(edges.size());
    std::unordered_set<EdgeKey, EdgeKeyHash> kept;
    kept.reserve(edges.size());
    for (const json& element : edges) {
        auto edge = read_edge(element);
        if (!edge || edge->from == edge->to || edge->to_port.empty()) continue;
        // End texts are compared as written, without the trimming done to node ids, so a
        // connection to " a " does not reach the node stored as "a".
        if (!ids.contains(edge->from) || !ids.contains(edge->to)) continue;
        g.edges.push_back(std::move(*edge));
        const ModelEdge& e = g.edges.back();
        // The edge is stored first so that the key's views point at its final place, which the
        // reservation above keeps fixed. For a duplicate nothing is inserted, so removing the edge
        // again leaves no view of it in `kept`.
        if (!kept.insert(EdgeKey{e.from, e.from_port, e.to, e.to_port}).second) g.edges.pop_back();
    }
    // The views in `kept` point into the edges and are not used any more, so
    // the edges may now move freely.

    const bool unplaced = std::all_of(g.nodes.begin(), g.nodes.end(), [](const ModelNode& n) {
        // Only a graph with every node at the origin is laid out. One node placed elsewhere keeps
        // all positions as they were given.
        return n.x == 0.0f && n.y == 0.0f;
    });
    if (unplaced) auto_layout(g);
    return g;
}

// Lists the ports where connections may enter, in the order of the tool's parameters. A tool node
// without a tool, or with one that is not found, has none, so its connections add nothing to a
// step.
std::vector<ModelPort> ports(const ModelNode& node) {
    switch (node.kind) {
        case ModelNodeKind::Input:
            return {};
        case ModelNodeKind::Output:
            return {ModelPort{std::string(kInPort), "Result", PortData::Any, true, false}};
        case ModelNodeKind::Tool:
            break;
    }
    if (!node.tool) return {};
    const analysis::ToolSpec* spec = find_node_tool(*node.tool);
    if (!spec) return {};
    std::vector<ModelPort> out;
    for (const analysis::ParamSpec& p : spec->params) {
        const auto kind = layer_port(p.kind.tag);
        if (!kind) continue;
        out.push_back(ModelPort{p.name, p.label, kind->data, p.required, kind->multiple});
    }
    return out;
}

std::string node_label(const ModelNode& node) {
    switch (node.kind) {
        case ModelNodeKind::Input:
            return node.layer && !node.layer->empty() ? *node.layer : "Input";
        case ModelNodeKind::Output:
            return node.name && !node.name->empty() ? *node.name : "Model output";
        case ModelNodeKind::Tool:
            break;
    }
    if (!node.tool) return "Tool";
    if (const analysis::ToolSpec* spec = find_node_tool(*node.tool)) return spec->name;
    // A tool that is not found is shown by the text the node holds, so the user still sees what
    // was asked for.
    return *node.tool;
}

// Repeatedly takes a node with no unfinished predecessors and releases its successors. Connections
// with an unknown end are skipped. Returns none when the connections form a cycle.
std::optional<std::vector<std::size_t>> dependency_order(const ModelGraph& graph) {
    const std::size_t n = graph.nodes.size();
    const auto index = last_index_by_id(graph);
    std::vector<std::size_t> in_degree(n, 0);
    std::vector<std::vector<std::size_t>> successors(n);
    for (const ModelEdge& e : graph.edges) {
        const auto from = index.find(e.from);
        const auto to = index.find(e.to);
        if (from == index.end() || to == index.end()) continue;
        // Two connections between the same nodes, say into different ports, count twice here and
        // appear twice in `successors`, so the count still reaches zero.
        ++in_degree[to->second];
        successors[from->second].push_back(to->second);
    }

    // The ready node with the least (x, y) in the floats' total order runs
    // next; among equal positions the one that became ready last.
    struct Ready {
        std::int32_t x, y;
        std::size_t seq;
        std::size_t node;
    };
    const auto runs_later = [](const Ready& a, const Ready& b) {
        // The queue serves its greatest element first, so the comparison is turned round: a node
        // at (40, 40) is taken before one at (40, 140). For equal positions the higher `seq` wins.
        if (a.x != b.x) return a.x > b.x;
        if (a.y != b.y) return a.y > b.y;
        return a.seq < b.seq;
    };
    std::priority_queue<Ready, std::vector<Ready>, decltype(runs_later)> ready(runs_later);
    std::size_t seq = 0;
    const auto make_ready = [&](std::size_t i) {
        ready.push(Ready{base::total_order_key(graph.nodes[i].x),
                         base::total_order_key(graph.nodes[i].y), seq++, i});
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (in_degree[i] == 0) make_ready(i);
    }
    std::vector<std::size_t> order;
    order.reserve(n);
    while (!ready.empty()) {
        const std::size_t i = ready.top().node;
        ready.pop();
        order.push_back(i);
        for (std::size_t next : successors[i]) {
            if (--in_degree[next] == 0) make_ready(next);
        }
    }
    // Nodes on a cycle, and those behind one, never reach a count of zero and are missing from the
    // order.
    if (order.size() < n) return std::nullopt;
    return order;
}

void auto_layout(ModelGraph& graph) {
    const std::size_t n = graph.nodes.size();
    std::vector<std::size_t> order;
    if (auto o = dependency_order(graph)) {
        order = std::move(*o);
    } else {
        // With a cycle there is no dependency order, so node order stands in. The single pass
        // below still ends, and every node gets a place.
        order.resize(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
    }
    constexpr std::size_t kMaxDepth = 2000;
    const auto index = last_index_by_id(graph);
    const auto leaving =
        edges_by(graph, [](const ModelEdge& e) -> std::string_view { return e.from; });
    std::vector<std::size_t> depth(n, 0);
    for (std::size_t i : order) {
        const auto out = leaving.find(graph.nodes[i].id);
        if (out == leaving.end()) continue;
        // In dependency order a node's depth is final when it is read, so each node lands one
        // column past its deepest predecessor: with a to b, b to c and a to c, c gets depth 2. The
        // cap keeps the depth a valid index into `rows`.
        const std::size_t next_depth = std::min(depth[i] + 1, kMaxDepth);
        for (std::size_t e : out->second) {
            const auto to = index.find(graph.edges[e].to);
            if (to == index.end()) continue;
            depth[to->second] = std::max(depth[to->second], next_depth);
        }
    }
    // Rows count the nodes of each column in node order.
    std::vector<std::size_t> rows(kMaxDepth + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t d = depth[i];
        const std::size_t r = rows[d]++;
        // Depth 2 and the second row of that column give x = 40 + 432 = 472 and y = 40 + 100 =
        // 140.
        graph.nodes[i].x = 40.0f + 216.0f * static_cast<float>(d);
        graph.nodes[i].y = 40.0f + 100.0f * static_cast<float>(r);
    }
}

std::vector<ModelStep> steps_from_graph(const ModelGraph& graph) {
    const auto order = dependency_order(graph);
    // A cyclic graph gives no steps, the same answer as a graph without tool nodes.
    if (!order) return {};
    const auto first = first_index_by_id(graph);
    const auto entering =
        edges_by(graph, [](const ModelEdge& e) -> std::string_view { return e.to; });
    std::unordered_map<std::string_view, std::size_t> step_of;
    std::vector<ModelStep> steps;
    for (std::size_t i : *order) {
        const ModelNode& node = graph.nodes[i];
        if (node.kind != ModelNodeKind::Tool) continue;
        // Only tool nodes are numbered, from 1, so the number matches the step's place in the
        // result and can be used in "%1" references.
        const std::size_t number = steps.size() + 1;
        // Works on a copy of the node's own parameters. A port that receives a connection has its
        // value replaced below, while one without a usable source keeps what was written.
        json params = node.params.get().is_object() ? node.params.get() : json::object();
        const auto in = entering.find(node.id);
        if (in != entering.end()) {
            for (const ModelPort& port : ports(node)) {
                std::string joined;
                bool any = false;
                for (std::size_t e : in->second) {
                    const ModelEdge& edge = graph.edges[e];
                    if (edge.to_port != port.name) continue;
                    const auto src = first.find(edge.from);
                    if (src == first.end()) continue;
                    const ModelNode& source = graph.nodes[src->second];
                    std::optional<std::string> ref;
                    if (source.kind == ModelNodeKind::Tool) {
                        // The dependency order puts a source before the nodes it feeds, so its
                        // step number is already recorded here.
                        if (const auto k = step_of.find(source.id); k != step_of.end())
                            ref = "%" + std::to_string(k->second);
                    } else if (source.kind == ModelNodeKind::Input) {
                        ref = source.layer;
                    }
                    // An output node, or an input without a layer, has nothing to refer to and
                    // adds no piece.
                    if (!ref) continue;
                    // Pieces join in connection order: step 1 and the layer Roads give "%1;Roads".
                    // The flag, not the joined text, tells whether a piece came before, since a
                    // layer text may be empty.
                    if (any) joined += ';';
                    joined += *ref;
                    any = true;
                }
                if (any) params[port.name] = std::move(joined);
            }
        }
        // A node without a tool still becomes a step, with an empty tool text, so the numbers of
        // the steps after it agree with their places.
        steps.push_back(ModelStep{node.tool.value_or(std::string()), std::move(params)});
        step_of[node.id] = number;
    }
    return steps;
}

// Turns step n into tool node "tn" and each distinct layer name into an input node "i1", "i2" and
// so on. Connections lead only from inputs or earlier steps, so the result has no cycle. Steps
// beyond `kMaxStepsToGraph` are left out.
ModelGraph graph_from_steps(const std::vector<ModelStep>& steps) {
    ModelGraph g;
    // Input nodes by layer name, ASCII case ignored.
    std::unordered_map<std::string, std::string> input_of;
    std::size_t inputs = 0;
    const std::size_t count = std::min(steps.size(), kMaxStepsToGraph);
    for (std::size_t s = 0; s < count; ++s) {
        const std::size_t n = s + 1;
        const ModelStep& step = steps[s];
        ModelNode node;
        node.id = "t" + std::to_string(n);
        node.kind = ModelNodeKind::Tool;
        // Must be set before `ports(node)` is called below, which finds the ports through the
        // tool.
        node.tool = step.tool;
        json params = step.params.get().is_object() ? step.params.get() : json::object();
        for (const ModelPort& port : ports(node)) {
            const auto at = params.find(port.name);
            // A value that is not text cannot name a layer or step, so it stays among the node's
            // parameters.
            if (at == params.end() || !at->is_string()) continue;
            const std::string value = at->get<std::string>();
            // The pieces of a text can ask for any number of connections and
            // inputs: the graph stops one past the largest a model may be, so
            // its check still answers that it is too big.
            const auto add = [&](std::string_view piece) {
                if (g.edges.size() > kMaxEdges) return;
                if (const auto ref = step_reference(piece)) {
                    // In step 3, "%1" and "%2" connect. "%0", "%3" and anything later make no
                    // connection, and they do not become layer names either.
                    if (*ref && **ref >= 1 && **ref < n) {
                        g.edges.push_back(ModelEdge{"t" + std::to_string(**ref),
                                                    std::string(kOutPort), node.id, port.name});
                    }
                    return;
                }
                // "Roads" and "roads" share one input node, which keeps the spelling met first as
                // its layer.
                std::string key = text::ascii_lowercase(piece);
                auto it = input_of.find(key);
                if (it == input_of.end()) {
                    // At the limit neither the input nor its connection is added, so no connection
                    // points to a node that does not exist.
                    if (g.nodes.size() > kMaxNodes) return;
                    it = input_of.emplace(std::move(key), "i" + std::to_string(++inputs)).first;
                    ModelNode input;
                    input.id = it->second;
                    input.kind = ModelNodeKind::Input;
                    input.layer = std::string(piece);
                    g.nodes.push_back(std::move(input));
                }
                g.edges.push_back(ModelEdge{it->second, std::string(kOutPort), node.id, port.name});
            };
            if (!port.multiple) {
                add(text::trim(value));
            } else {
                const std::string_view all = value;
                for (std::size_t start = 0; g.edges.size() <= kMaxEdges;) {
                    const std::size_t stop = all.find(';', start);
                    // The last piece has no ';' after it and runs to the end of the text:
                    // "%1;Roads" gives "%1", then "Roads".
                    add(all.substr(start, stop == std::string_view::npos ? stop : stop - start));
                    if (stop == std::string_view::npos) break;
                    start = stop + 1;
                }
            }
            // The connections hold this value from now on, and `steps_from_graph` writes it back
            // from them.
            params.erase(port.name);
        }
        node.params = std::move(params);
        g.nodes.push_back(std::move(node));
    }
    // The nodes were made without positions, so the layout runs last, when all connections it
    // measures depth by are there.
    auto_layout(g);
    return g;
}

}  // namespace orvella::engine::model
