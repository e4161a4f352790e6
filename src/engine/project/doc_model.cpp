// The saved forms of model-builder models and guided tasks, and their
// generic-value forms (command results, the model file).
#include "engine/project/doc_model.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>

namespace orvella::base::record {

namespace {

// Indexed by the numeric value of ModelNodeKind in `to_value` below, so the order must follow the
// enumerators, and a new kind needs its name here before any node can carry it.
constexpr std::string_view kModelNodeKindNames[] = {"input", "tool", "output"};
// The second part is the list of shapes, as the enumerations of doc_raster.cpp fill it; it stays
// empty here because a kind is a bare name with no record behind it.
constexpr EnumInfo kModelNodeKind{kModelNodeKindNames, {}};

// A node's parameters are left out when it has none.
bool node_without_params(const ModelNode& n) {
    return n.params.is_null();
}

}  // namespace

// Only `name` must be present. `to_value(const Model&)` below repeats these keys and omissions by
// hand, so a key added or renamed here has to be changed there too, or command results will differ
// from the saved document.
template <>
struct Schema<Model> {
    static constexpr std::string_view name = "Model";
    static constexpr auto fields = std::tuple{
        req("name", &Model::name),
        def("steps", &Model::steps),
        opt("graph", &Model::graph, Omit::IfNone),
    };
};

template <>
struct Schema<ModelGraph> {
    static constexpr std::string_view name = "ModelGraph";
    static constexpr auto fields = std::tuple{
        def("nodes", &ModelGraph::nodes),
        def("edges", &ModelGraph::edges),
    };
};

// Omissions here are mirrored by the `if` lines of the node's `to_value`. An absent `layer`,
// `tool` or `name` leaves no key at all, while `params` needs its own test because its empty state
// is a null value, not an empty optional.
template <>
struct Schema<ModelNode> {
    static constexpr std::string_view name = "ModelNode";
    static constexpr auto fields = std::tuple{
        req("id", &ModelNode::id),
        req("kind", &ModelNode::kind),
        def("x", &ModelNode::x),
        def("y", &ModelNode::y),
        opt("layer", &ModelNode::layer, Omit::IfNone),
        opt("tool", &ModelNode::tool, Omit::IfNone),
        omit_if(def("params", &ModelNode::params), &node_without_params),
        opt("name", &ModelNode::name, Omit::IfNone),
    };
};

// Both end ids must be given, but the ports may be left out. The keys are camel case while the
// members are not, so renaming a member leaves the saved form alone as long as the string stays.
template <>
struct Schema<ModelEdge> {
    static constexpr std::string_view name = "ModelEdge";
    static constexpr auto fields = std::tuple{
        req("from", &ModelEdge::from),
        def("fromPort", &ModelEdge::from_port),
        req("to", &ModelEdge::to),
        def("toPort", &ModelEdge::to_port),
    };
};

template <>
struct Schema<ModelStep> {
    static constexpr std::string_view name = "ModelStep";
    static constexpr auto fields = std::tuple{
        req("tool", &ModelStep::tool),
        // Required although any value, null included, is accepted.
        req("params", &ModelStep::params),
    };
};

template <>
struct Schema<Task> {
    static constexpr std::string_view name = "Task";
    static constexpr auto fields = std::tuple{
        req("name", &Task::name),
        def("description", &Task::description),
        req("steps", &Task::steps),
    };
};

// A step must name its command but may leave out `params`, unlike a ModelStep, where the key has
// to be there even when its value is null.
template <>
struct Schema<TaskStep> {
    static constexpr std::string_view name = "TaskStep";
    static constexpr auto fields = std::tuple{
        req("title", &TaskStep::title),
        def("instructions", &TaskStep::instructions),
        req("command", &TaskStep::command),
        def("params", &TaskStep::params),
    };
};

void Codec<ModelNodeKind>::read(In& in, ModelNodeKind& v) {
    UnitEnum<ModelNodeKind, kModelNodeKind>::read(in, v);
}
void Codec<ModelNodeKind>::write(Out& out, const ModelNodeKind& v) {
    UnitEnum<ModelNodeKind, kModelNodeKind>::write(out, v);
}

// Reader and writer both work from Schema<Model>, so one edit of the tuple changes both
// directions. The schemas must stay above these bodies, since a specialisation has to be declared
// before the use that instantiates it.
void Codec<Model>::read(In& in, Model& v) {
    read_fresh(in, v);
}
void Codec<Model>::write(Out& out, const Model& v) {
    write_record(out, v);
}
void Codec<ModelGraph>::read(In& in, ModelGraph& v) {
    read_fresh(in, v);
}
void Codec<ModelGraph>::write(Out& out, const ModelGraph& v) {
    write_record(out, v);
}
void Codec<ModelNode>::read(In& in, ModelNode& v) {
    read_fresh(in, v);
}
void Codec<ModelNode>::write(Out& out, const ModelNode& v) {
    write_record(out, v);
}
void Codec<ModelEdge>::read(In& in, ModelEdge& v) {
    read_fresh(in, v);
}
void Codec<ModelEdge>::write(Out& out, const ModelEdge& v) {
    write_record(out, v);
}
void Codec<ModelStep>::read(In& in, ModelStep& v) {
    read_fresh(in, v);
}
void Codec<ModelStep>::write(Out& out, const ModelStep& v) {
    write_record(out, v);
}
void Codec<Task>::read(In& in, Task& v) {
    read_fresh(in, v);
}
void Codec<Task>::write(Out& out, const Task& v) {
    write_record(out, v);
}
void Codec<TaskStep>::read(In& in, TaskStep& v) {
    read_fresh(in, v);
}
void Codec<TaskStep>::write(Out& out, const TaskStep& v) {
    write_record(out, v);
}

// ---- generic values ----

namespace {

// The exact value of a 32-bit position as a 64-bit number; a position that
// is not finite has no JSON number.
nlohmann::json position_value(float v) {
    if (!std::isfinite(v)) return nullptr;
    return static_cast<double>(v);
}

// Starts from an explicit array because a default JSON value is null: an empty list therefore
// gives `[]`. Nodes take the overload declared for them in the header, while edges and steps take
// the general `to_value` of doc.hpp.
template <class T>
nlohmann::json list_value(const std::vector<T>& list) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& x : list) a.push_back(to_value(x));
    return a;
}

}  // namespace

nlohmann::json to_value(const ModelNode& v) {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = v.id;
    // The enumerator's number is used directly as the index, with no range check: a node whose
    // kind has the value 1 gives "tool". The kind must be one of the three listed.
    o["kind"] = std::string(kModelNodeKindNames[static_cast<std::size_t>(v.kind)]);
    o["x"] = position_value(v.x);
    o["y"] = position_value(v.y);
    // A member that is not set gets no key, never a null, as in the schema. A node holding only a
    // tool thus ends up with `id`, `kind`, `x`, `y` and `tool`.
    if (v.layer) o["layer"] = *v.layer;
    if (v.tool) o["tool"] = *v.tool;
    if (!v.params.is_null()) o["params"] = v.params.get();
    if (v.name) o["name"] = *v.name;
    return o;
}

// Both keys are present even for an empty graph, which gives `{"edges":[],"nodes":[]}` when
// printed, because the JSON object sorts its keys.
nlohmann::json to_value(const ModelGraph& v) {
    nlohmann::json o = nlohmann::json::object();
    o["nodes"] = list_value(v.nodes);
    o["edges"] = list_value(v.edges);
    return o;
}

nlohmann::json to_value(const Model& v) {
    nlohmann::json o = nlohmann::json::object();
    o["name"] = v.name;
    o["steps"] = list_value(v.steps);
    if (v.graph) o["graph"] = to_value(*v.graph);
    return o;
}

}  // namespace orvella::base::record

namespace orvella::engine::model {

// The order of these assignments has no effect on the file, since the object keeps its keys sorted
// and `$` comes before the letters. The graph passes through `to_value`, so its positions are in
// the 64-bit form.
nlohmann::json graph_document(std::string_view name, const ModelGraph& graph) {
    nlohmann::json o = nlohmann::json::object();
    o["$schema"] = std::string(kModelGraphSchema);
    o["graph"] = doc::to_value(graph);
    o["name"] = std::string(name);
    o["version"] = std::string(kModelFileVersion);
    return o;
}

base::Result<std::string> graph_document_text(std::string_view name, const ModelGraph& graph) {
    try {
        // Strings go into the value unchecked; it is `dump` that throws on bytes that are not
        // UTF-8, so this call has to stay inside the try for the caller to get a failed result
        // instead of an exception.
        return graph_document(name, graph).dump(2);
    } catch (const nlohmann::json::exception& e) {
        return base::fail(e.what());
    }
}

}  // namespace orvella::engine::model
