// The check of a model graph against the session: every problem found, in
// the order of the checks, so that a canvas can mark the nodes concerned.
#include "engine/model/validate.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/tools.hpp"
#include "base/text.hpp"
#include "engine/gp/run.hpp"
#include "engine/lookups.hpp"
#include "engine/model/graph.hpp"
#include "engine/session.hpp"

namespace orvella::engine::model {

namespace {

using nlohmann::json;
namespace text = base::text;

// One end of a connection, a node id with a port name, used as a lookup key. The views point into
// strings held elsewhere, mostly the graph's, so a key must not outlive them.
struct PortPair {
    std::string_view node, port;
    bool operator==(const PortPair&) const = default;
};
struct PortPairHash {
    std::size_t operator()(const PortPair& p) const {
        // The two hashes are combined unevenly, with shifts of the first one, so that a pair and
        // the same pair swapped don't hash alike as they would with a plain exclusive or.
        const std::hash<std::string_view> h;
        const std::size_t a = h(p.node);
        return a ^ (h(p.port) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

// What the check needs of the session: the active map's layers by name (the
// first of each name, ASCII case ignored) and the standalone tables.
class Places {
  public:
    // Indexing the layers once spares a scan of the map for each connection and input node.
    // Without any map the index stays empty and every layer lookup gives null.
    explicit Places(const Session& s) : tables_(s.project.tables) {
        if (const map::Map* m = s.project.active_map_or_first()) {
            layers_.reserve(m->layers.size());
            // emplace leaves an existing key alone, so with layers "Roads" and "ROADS" the earlier
            // one in the map's list is kept.
            for (const map::Layer& layer : m->layers)
                layers_.emplace(text::ascii_lowercase(layer.name), &layer);
        }
    }
    const map::Layer* layer(std::string_view name) const {
        const auto it = layers_.find(text::ascii_lowercase(name));
        return it == layers_.end() ? nullptr : it->second;
    }
    bool table(std::string_view name) const { return find_table_index(tables_, name).has_value(); }

  private:
    // Keys are lowercased names, so a lookup must lowercase too. The pointers and the table
    // reference lead into the session's project, which must stay unchanged while this object is
    // used.
    std::unordered_map<std::string, const map::Layer*> layers_;
    const std::vector<StandaloneTable>& tables_;
};

// Tool lookups and ports are asked for once per node.
class NodeTools {
  public:
    explicit NodeTools(const ModelGraph& g) : graph_(g), ports_(g.nodes.size()) {}

    // Gives null both for a node without a tool and for a tool id that isn't known. The null is
    // cached as well, so many nodes naming the same unknown tool cost one search.
    const analysis::ToolSpec* tool(const ModelNode& node) {
        if (!node.tool) return nullptr;
        const auto [it, added] = tools_.try_emplace(*node.tool, nullptr);
        if (added) {
            if (const auto id = gp::canonical_tool_id(*node.tool))
                it->second = analysis::find_tool(*id);
        }
        return it->second;
    }
    // Takes the node's position in the graph, not its id. The reference stays good because the
    // list of slots never changes size and a filled slot is not written again.
    const std::vector<ModelPort>& ports_of(std::size_t i) {
        auto& slot = ports_[i];
        if (!slot) slot = ports(graph_.nodes[i]);
        return *slot;
    }

  private:
    const ModelGraph& graph_;
    // An empty slot means the ports were not asked for yet, which differs from a filled slot
    // holding an empty list.
    std::vector<std::optional<std::vector<ModelPort>>> ports_;
    std::unordered_map<std::string_view, const analysis::ToolSpec*> tools_;
};

ModelIssue issue(std::string code, std::optional<std::string> node, std::string message) {
    return ModelIssue{std::move(code), std::move(node), std::move(message)};
}

// A value the node's own parameters give: not null and, for a text, not blank.
bool has_value(const json& params, const std::string& name) {
    if (!params.is_object()) return false;
    const auto it = params.find(name);
    if (it == params.end() || it->is_null()) return false;
    if (it->is_string()) return !text::trim(it->get_ref<const std::string&>()).empty();
    return true;
}

}  // namespace

std::vector<ModelIssue> validate(const Session& s, const ModelGraph& graph) {
    std::vector<ModelIssue> issues;
    // This is the one check that ends the validation early, so the work below is bounded by the
    // two limits. A graph exactly at a limit passes.
    if (graph.nodes.size() > kMaxNodes || graph.edges.size() > kMaxEdges) {
        issues.push_back(issue("too-big", std::nullopt,
                               "A model can have at most 2000 nodes and 4000 connections."));
        return issues;
    }

    const bool any_tool = std::any_of(graph.nodes.begin(), graph.nodes.end(),
                                      [](const auto& n) { return n.kind == ModelNodeKind::Tool; });
    if (!any_tool) issues.push_back(issue("no-tool", std::nullopt, "Add a tool to the model."));

    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(graph.nodes.size());
        for (const ModelNode& n : graph.nodes) {
            // The first holder of an id passes and each later one is reported: three nodes with id
            // "a" give two issues.
            if (!seen.insert(n.id).second)
                issues.push_back(
                    issue("duplicate-node", n.id, "Two or more nodes share the same id."));
        }
    }

    const Places places(s);
    NodeTools tools(graph);
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(graph.nodes.size());
    // With duplicate ids the last node wins, so connections naming that id are checked against it
    // alone.
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) index[graph.nodes[i].id] = i;
    // Filled from all connections before they are judged, even those refused below. A tool port
    // whose connection is dangling is thus reported for the connection and not a second time as a
    // missing input.
    std::unordered_set<PortPair, PortPairHash> connected;
    connected.reserve(graph.edges.size());
    for (const ModelEdge& e : graph.edges) connected.insert(PortPair{e.to, e.to_port});

    // Connections.
    std::unordered_map<PortPair, std::size_t, PortPairHash> into_port;
    // The tests run from basic to specific, and the first four skip the rest of the connection
    // when they fail: the later ones use the nodes and the port that the earlier ones found.
    for (const ModelEdge& e : graph.edges) {
        const auto from = index.find(e.from);
        const auto to = index.find(e.to);
        if (from == index.end() || to == index.end()) {
            issues.push_back(issue("dangling-edge", std::nullopt,
                                   "A connection points at a node that no longer exists."));
            continue;
        }
        if (e.from == e.to) {
            issues.push_back(issue("self-edge", e.from, "A node cannot connect to itself."));
            continue;
        }
        const ModelNode& source = graph.nodes[from->second];
        // An output node is an end point and has nothing to pass on, so a connection leaving one
        // is refused whatever port it names. The issue marks the source node here, and the target
        // node when the target port is the unknown one.
        if (source.kind == ModelNodeKind::Output || e.from_port != kOutPort) {
            issues.push_back(issue("unknown-port", e.from,
                                   "A connection refers to a port that no longer exists."));
            continue;
        }
        const auto& target_ports = tools.ports_of(to->second);
        const auto port = std::find_if(target_ports.begin(), target_ports.end(),
                                       [&e](const ModelPort& p) { return p.name == e.to_port; });
        if (port == target_ports.end()) {
            issues.push_back(issue("unknown-port", e.to,
                                   "A connection refers to a port that no longer exists."));
            continue;
        }
        // Comparing with exactly 2 reports a crowded port once: a third or fourth connection
        // raises the count but adds no further issue. Connections refused above are not counted.
        if (++into_port[PortPair{e.to, e.to_port}] == 2 && !port->multiple) {
            issues.push_back(issue("duplicate-input", e.to,
                                   "\"" + port->label + "\" already has an incoming connection."));
        }
        // Only an input node's layer has a kind that can be looked up before the run, so results
        // coming from tools are not compared here. A name that finds no map layer is passed over
        // too.
        if (source.kind == ModelNodeKind::Input && source.layer && port->data != PortData::Any) {
            if (const map::Layer* layer = places.layer(*source.layer)) {
                if (port->data == PortData::Vector && layer->is_raster()) {
                    issues.push_back(issue("type-mismatch", e.to,
                                           "\"" + port->label + "\" takes a vector layer."));
                } else if (port->data == PortData::Raster && !layer->is_raster()) {
                    issues.push_back(issue("type-mismatch", e.to,
                                           "\"" + port->label + "\" takes a raster layer."));
                }
            }
        }
    }

    // One output per result.
    {
        // Holds the sources that already feed an output. An output renames the layer it is fed, so
        // one result cannot serve two: if tool t feeds outputs a and then b, the issue falls on b.
        std::unordered_set<std::string_view> fed;
        for (const ModelEdge& e : graph.edges) {
            const auto to = index.find(e.to);
            if (to == index.end() || graph.nodes[to->second].kind != ModelNodeKind::Output)
                continue;
            if (!fed.insert(e.from).second) {
                issues.push_back(issue("shared-output", e.to,
                                       "That result already has an output; a result keeps one "
                                       "name."));
            }
        }
    }

    // Nodes.
    for (const ModelNode& n : graph.nodes) {
        switch (n.kind) {
            case ModelNodeKind::Input: {
                // An absent layer and a blank one both become an empty name and get the same
                // message. The trimmed view points into the node's own text.
                const std::string_view name = n.layer ? text::trim(*n.layer) : std::string_view();
                if (name.empty()) {
                    issues.push_back(issue("missing-layer", n.id, "Choose an input layer."));
                } else if (!places.layer(name) && !places.table(name)) {
                    issues.push_back(
                        issue("missing-layer", n.id,
                              "The map has no layer named \"" + gp::echo_name(name) + "\"."));
                }
                break;
            }
            case ModelNodeKind::Tool: {
                const analysis::ToolSpec* spec = tools.tool(n);
                if (!spec) {
                    issues.push_back(
                        issue("unknown-tool", n.id,
                              "Unknown tool \"" + gp::echo_name(n.tool.value_or("")) + "\"."));
                    // Leaves the switch, since without a specification there are no parameters to
                    // check.
                    break;
                }
                // A required parameter is satisfied by a connection if it is a layer port, by the
                // node's own value, or by a non-empty fallback. For example, an unconnected port
                // set to " " with no fallback is reported.
                for (const analysis::ParamSpec& p : spec->params) {
                    if (!p.required) continue;
                    const bool port = layer_port(p.kind.tag).has_value();
                    if (port && connected.contains(PortPair{n.id, p.name})) continue;
                    if (has_value(n.params.get(), p.name) || !p.fallback.empty()) continue;
                    issues.push_back(issue(
                        "missing-input", n.id,
                        "\"" + p.label +
                            (port ? "\" needs a connection or a layer." : "\" needs a value.")));
                }
                break;
            }
            case ModelNodeKind::Output:
                // An output has no parameter to fall back on, so only a connection satisfies it.
                if (!connected.contains(PortPair{n.id, kInPort}))
                    issues.push_back(
                        issue("missing-input", n.id, "Connect a result to this output."));
                break;
        }
    }

    // A loop belongs to no single node, so the issue names none. It comes last, after the issues
    // that can be tied to a node.
    if (!dependency_order(graph))
        issues.push_back(issue("cycle", std::nullopt, "The model contains a loop."));
    return issues;
}

}  // namespace orvella::engine::model
