// Running a model graph: after the check, each tool node in running order
// goes through the geoprocessing run driver with the layers of the nodes that
// feed it; an output node renames the layer it is fed; afterwards the layers
// that only fed other tools leave the map.
#include "engine/model/run.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/tools.hpp"
#include "base/text.hpp"
#include "engine/gp/run.hpp"
#include "engine/items.hpp"
#include "engine/model/graph.hpp"
#include "engine/model/validate.hpp"
#include "engine/session.hpp"

namespace orvella::engine::model {

namespace {

using nlohmann::json;
namespace text = base::text;

// The cut applies to the name as given. A suffix from distinct_name is added after it, so a taken
// 200-character name becomes one of 202 with " 2".
constexpr std::size_t kMaxOutputNameChars = 200;
// The last suffix tried. With the bare name that makes 9999 candidates before distinct_name gives
// up.
constexpr std::uint64_t kLastNameCounter = 9999;
constexpr std::string_view kDefaultOutputName = "Model output";

// Ids in map order, and an empty list when the project has no map. run_tool_node takes this list
// before a tool runs and compares it afterwards to see which layers are new.
std::vector<std::uint32_t> active_layer_ids(const Session& s) {
    std::vector<std::uint32_t> ids;
    if (const map::Map* m = s.project.active_map_or_first()) {
        for (const auto& l : m->layers) ids.push_back(l.id);
    }
    return ids;
}

// The name made distinct, ASCII case ignored, from every other layer of the
// map: "Zones", "Zones 2", "Zones 3", … up to kLastNameCounter.
base::Result<std::string> distinct_name(const map::Map& m, std::uint32_t self,
                                        const std::string& name) {
    // The layer being renamed is left out, so it can keep a name it already has. With other layers
    // "zones" and "Zones 2", asking for "Zones" gives "Zones 3": the comparison ignores case, the
    // result keeps the case asked for.
    std::set<std::string> taken;
    for (const map::Layer& l : m.layers) {
        if (l.id != self) taken.insert(text::ascii_lowercase(l.name));
    }
    if (!taken.contains(text::ascii_lowercase(name))) return name;
    for (std::uint64_t n = 2; n <= kLastNameCounter; ++n) {
        std::string candidate = name + " " + std::to_string(n);
        if (!taken.contains(text::ascii_lowercase(candidate))) return candidate;
    }
    return base::fail("no free name for '" + gp::echo_name(name) + "'");
}

// One run of one graph. Nodes run in dependency order and hand results on through reference_,
// which maps a node id to the text its followers receive. The node pointers and the edge indexes
// point into the graph, so it must outlive this object and stay unchanged during the run.
class GraphRun {
  public:
    GraphRun(Session& s, const ModelGraph& graph, ModelRunRecord& record)
        : s_(s), graph_(graph), record_(record) {
        for (const auto& node : graph.nodes) nodes_[node.id] = &node;
        // Connection order is kept within each list.
        for (const auto& e : graph.edges) {
            into_[e.to].push_back(&e);
            from_[e.from].push_back(&e);
        }
    }

    CommandResult run(bool from_file) {
        // Only the first issue is reported. Nothing has run at this point, so the record has no
        // entries.
        if (const auto issues = validate(s_, graph_); !issues.empty()) {
            return base::fail(issues.front().message);
        }
        // Every tool node is checked before the first one runs, so a refusal can't leave a model
        // half done.
        if (from_file) {
            for (const auto& node : graph_.nodes) {
                if (node.kind != ModelNodeKind::Tool) continue;
                const json call = {{"tool", node.tool ? json(*node.tool) : json(nullptr)},
                                   {"params", node.params.get()}};
                if (items::command_touches_files(s_, "gp.run", call)) {
                    return base::fail(gp::echo_name(node_label(node)) +
                                      " reads or writes files, which a model from a file can't "
                                      "do; add that tool again in ModelBuilder to run it");
                }
            }
        }
        // The check above reports a loop, so the graph has an order here.
        const auto order = *dependency_order(graph_);

        json ran = json::array();
        // The first node that fails ends the loop, and the closing steps after it are skipped. The
        // record then holds the finished nodes followed by the failed one.
        for (const std::size_t i : order) {
            const ModelNode& node = graph_.nodes[i];
            // Starts out as success, which is what an input node leaves it as, since run_input
            // can't fail.
            base::Result<void> done;
            switch (node.kind) {
                case ModelNodeKind::Input:
                    run_input(node);
                    break;
                case ModelNodeKind::Tool:
                    done = run_tool_node(node, ran);
                    break;
                case ModelNodeKind::Output:
                    done = run_output(node);
                    break;
            }
            if (!done) return base::fail(done.error());
        }
        // Dropping layers may take the active one off the map, so the active layer is settled
        // last.
        drop_intermediates();
        keep_flow_ends();
        keep_active_layer();
        return ran;
    }

  private:
    void enter(const ModelNode& node, std::optional<std::string> value) {
        record_.entries.push_back(ModelRunEntry{node.id, "done", {}, std::move(value)});
    }
    // The same message goes into the record entry and back to the caller, so both tell the same
    // story.
    base::Result<void> fail_at(const ModelNode& node, std::string message) {
        record_.entries.push_back(ModelRunEntry{node.id, "error", message, std::nullopt});
        return base::fail(std::move(message));
    }

    // The references the sources of the connections into the node's port
    // pass on, in connection order; whether any connection ends there.
    std::vector<std::string> gather(const ModelNode& node, std::string_view port,
                                    bool& connected) const {
        // There are three outcomes: not connected, connected with names, and connected with no
        // names. The last means that no source passed anything on, which callers treat as an
        // error. Sources have already run, because nodes are visited in dependency order.
        std::vector<std::string> out;
        connected = false;
        for (const ModelEdge* e : edges(into_, node.id)) {
            if (e->to_port != port) continue;
            connected = true;
            if (const auto it = reference_.find(e->from); it != reference_.end())
                out.push_back(it->second);
        }
        return out;
    }

    // The layer text is passed on as it stands, and is empty when the node has none.
    void run_input(const ModelNode& node) {
        const std::string layer = node.layer.value_or(std::string());
        reference_[node.id] = layer;
        enter(node, layer);
    }

    base::Result<void> run_tool_node(const ModelNode& node, json& ran) {
        const std::string label = node_label(node);
        const std::string tool_id =
            gp::canonical_tool_id(node.tool.value_or(std::string())).value_or(std::string());
        // A copy, so filling in the connected ports leaves the graph's own parameters alone.
        // Parameters that aren't an object count as none.
        json params = node.params.get().is_object() ? node.params.get() : json::object();
        for (const ModelPort& port : ports(node)) {
            bool connected = false;
            const auto names = gather(node, port.name, connected);
            if (connected && names.empty()) {
                return fail_at(node, gp::echo_name(label) +
                                         ": the tool before it made no layer for \"" + port.label +
                                         "\"");
            }
            // An unconnected port keeps whatever value the node's own parameters hold for it.
            if (names.empty()) continue;
            // Several sources become one text in connection order: "Roads" and "Rivers" give
            // "Roads;Rivers". A single source gives just its name. The result replaces any value
            // the node stored for that port.
            std::string joined;
            for (const auto& n : names) {
                if (!joined.empty()) joined += ';';
                joined += n;
            }
            params[port.name] = std::move(joined);
        }

        // Both marks must be taken before the tool runs: the ids show which layers it adds, the
        // history size whether it left a record.
        const auto before = active_layer_ids(s_);
        const std::size_t history_before = s_.project.gp_history.size();
        auto result = gp::run_tool(s_, tool_id, params);
        if (!result) return fail_at(node, gp::echo_name(label) + ": " + result.error());

        std::vector<std::uint32_t> added;
        std::optional<std::string> value;
        if (const map::Map* m = s_.project.active_map_or_first()) {
            for (const auto& l : m->layers) {
                // With layers 1 and 2 before and 1, 2, 5, 6 after, added becomes 5 and 6. The
                // later assignments win, so layer 6 is the one passed on and renamed, while both
                // count when intermediates are dropped.
                if (std::find(before.begin(), before.end(), l.id) == before.end()) {
                    added.push_back(l.id);
                    layer_[node.id] = l.id;
                    value = l.name;
                }
            }
        }
        // A tool that adds no layer may still have recorded an output. If it hasn't, the node gets
        // no reference, and a tool or output node fed only by it fails.
        if (added.empty()) value = recorded_output(s_, history_before);
        if (value) reference_[node.id] = *value;
        enter(node, value);
        added_.emplace_back(node.id, std::move(added));
        // Steps count tool nodes only, from 1: the size is read before the entry is added.
        ran.push_back(json{{"step", ran.size() + 1},
                           {"node", node.id},
                           {"tool", tool_id},
                           {"result", std::move(*result)}});
        return {};
    }

    base::Result<void> run_output(const ModelNode& node) {
        bool connected = false;
        const auto names = gather(node, kInPort, connected);
        if (names.empty()) {
            return fail_at(node,
                           gp::echo_name(node_label(node)) + ": the tool before it made no layer");
        }
        // Trimming comes first, so a name of blanks only falls back to the default.
        std::string name(text::trim(node.name.value_or(std::string())));
        if (name.empty()) name = kDefaultOutputName;
        text::keep_first_chars(name, kMaxOutputNameChars);

        // Only the first connection into the port decides which layer is renamed.
        const ModelEdge* first = nullptr;
        for (const ModelEdge* e : edges(into_, node.id)) {
            if (e->to_port == kInPort) {
                first = e;
                break;
            }
        }
        if (first) {
            // Only tool nodes enter layer_, so a layer that comes straight from an input node
            // keeps its name.
            if (const auto it = layer_.find(first->from); it != layer_.end()) {
                map::Map& m = s_.map_mut().first;
                if (map::Layer* l = m.find_layer(it->second)) {
                    auto free_name = distinct_name(m, l->id, name);
                    if (!free_name) return fail_at(node, std::move(free_name.error()));
                    name = std::move(*free_name);
                    // The old name is kept because the references to it elsewhere in the session
                    // have to be moved to the new one.
                    const std::string old_name = std::exchange(l->name, name);
                    l->dataset.name = name;
                    s_.update_layer_name_refs(old_name, name);
                    // Tools that run later from the same result find it
                    // under its new name. A result that kept its own name
                    // (a table, say) keeps passing that name on: no layer
                    // answers to the output's name then.
                    reference_[first->from] = name;
                }
            }
        }
        // This is the final name, with any suffix distinct_name added.
        record_.outputs.push_back(name);
        reference_[node.id] = name;
        enter(node, name);
        return {};
    }

    bool has_edge_from(const std::string& id) const { return !edges(from_, id).empty(); }

    // A tool whose every connection leads to another tool only fed them.
    void drop_intermediates() {
        // A tool that feeds both another tool and an output node keeps its layers, and so does one
        // with no connections leaving it. The rest are gathered first and removed in one call.
        std::vector<std::uint32_t> doomed;
        for (const auto& [id, layers] : added_) {
            bool any = false;
            bool only_tools = true;
            for (const ModelEdge* e : edges(from_, id)) {
                const auto target = nodes_.find(e->to);
                if (target == nodes_.end()) continue;
                any = true;
                if (target->second->kind != ModelNodeKind::Tool) only_tools = false;
            }
            if (any && only_tools) doomed.insert(doomed.end(), layers.begin(), layers.end());
        }
        if (!doomed.empty()) s_.remove_layers(doomed);
    }

    // The layers of the tools at the end of the flow are results too.
    void keep_flow_ends() {
        const map::Map* m = s_.project.active_map_or_first();
        if (!m) return;
        // Goes in running order by tool, then in map order within a tool. A tool that added no
        // layer contributes nothing.
        for (const auto& [id, layers] : added_) {
            if (has_edge_from(id)) continue;
            for (const auto& l : m->layers) {
                if (std::find(layers.begin(), layers.end(), l.id) != layers.end())
                    record_.outputs.push_back(l.name);
            }
        }
    }

    // If the active layer is gone, the map's first layer takes its place, or none when no layers
    // are left. A selection that was empty stays empty.
    void keep_active_layer() {
        auto& active = s_.selection.active_layer;
        if (!active) return;
        const map::Map* m = s_.project.active_map_or_first();
        if (m && m->find_layer(*active)) return;
        if (m && !m->layers.empty()) {
            active = m->layers.front().id;
        } else {
            active.reset();
        }
    }

    Session& s_;
    const ModelGraph& graph_;
    ModelRunRecord& record_;
    using EdgeIndex = std::map<std::string_view, std::vector<const ModelEdge*>>;
    // The connections that end in, or leave, each node id.
    static std::span<const ModelEdge* const> edges(const EdgeIndex& index, std::string_view id) {
        // The span points into the index's own list, which stays valid because the indexes are
        // filled in the constructor and not changed afterwards.
        const auto it = index.find(id);
        if (it == index.end()) return {};
        return it->second;
    }

    std::map<std::string, const ModelNode*> nodes_;
    EdgeIndex into_;
    EdgeIndex from_;
    std::map<std::string, std::string> reference_;
    // Tool node id to layer id. The id still finds the layer after an output node has renamed it.
    std::map<std::string, std::uint32_t> layer_;
    // A list rather than a map, so that the running order is kept for the outputs.
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> added_;
};

}  // namespace

// The first output of the newest history record, provided the run added one. With 5 records before
// and 5 after, nothing was added and there is no output. When the history was already at its limit
// its size can't show growth, so the last record is taken.
std::optional<std::string> recorded_output(const Session& s, std::size_t history_before) {
    const auto& history = s.project.gp_history;
    if (history.empty()) return std::nullopt;
    // A successful run always leaves its record last, even when the history
    // was cut back to its limit to take it.
    if (history.size() <= history_before && history_before < gp::kHistoryLimit) return std::nullopt;
    const auto& outputs = history.back().outputs;
    if (outputs.empty()) return std::nullopt;
    return outputs.front();
}

// Fills in the entries and outputs, also for the nodes that ran before a failure. The model name,
// the ok flag and the error text are left to the caller.
CommandResult run_graph(Session& s, const ModelGraph& graph, bool from_file,
                        ModelRunRecord& record) {
    return GraphRun(s, graph, record).run(from_file);
}

CommandResult run(Session& s, std::string_view name, const ModelGraph& graph, bool from_file) {
    ModelRunRecord record;
    record.model = std::string(name);
    auto ran = run_graph(s, graph, from_file, record);
    // A placeholder that both branches below replace.
    CommandResult answer = base::fail(std::string());
    if (ran) {
        record.ok = true;
        answer =
            json{{"model", record.model}, {"ran", std::move(*ran)}, {"outputs", record.outputs}};
    } else {
        // The error goes both into the record and into the answer. The answer is complete before
        // the record is moved away, since a successful one reads the record's name and outputs.
        record.error = ran.error();
        answer = base::fail(ran.error());
    }
    // The record lives beside the project, so it outlives the undoing of a
    // failed run.
    s.project_state.work.last_model_run = std::move(record);
    return answer;
}

}  // namespace orvella::engine::model
