#pragma once
// The codecs of models, tasks and notebooks, and their generic-value forms.
// Declared here, defined in doc_model.cpp (models and tasks) and
// doc_notebook.cpp (notebooks); see doc.hpp for the engine.
//
// The same codecs read a record from document text (`from_text`) and from a
// value a command received (`from_value`, no positions in its faults); a
// list of records from a parsed array is `from_value<std::vector<T>>`.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "engine/project/doc.hpp"
#include "engine/project/model.hpp"
#include "engine/project/notebook.hpp"

namespace orvella::base::record {

template <>
struct Codec<Model> {
    static void read(In& in, Model& v);
    static void write(Out& out, const Model& v);
};
template <>
struct Codec<ModelGraph> {
    static void read(In& in, ModelGraph& v);
    static void write(Out& out, const ModelGraph& v);
};
template <>
struct Codec<ModelNode> {
    static void read(In& in, ModelNode& v);
    static void write(Out& out, const ModelNode& v);
};
template <>
struct Codec<ModelNodeKind> {
    static void read(In& in, ModelNodeKind& v);
    static void write(Out& out, const ModelNodeKind& v);
};
template <>
struct Codec<ModelEdge> {
    static void read(In& in, ModelEdge& v);
    static void write(Out& out, const ModelEdge& v);
};
template <>
struct Codec<ModelStep> {
    static void read(In& in, ModelStep& v);
    static void write(Out& out, const ModelStep& v);
};
template <>
struct Codec<Task> {
    static void read(In& in, Task& v);
    static void write(Out& out, const Task& v);
};
template <>
struct Codec<TaskStep> {
    static void read(In& in, TaskStep& v);
    static void write(Out& out, const TaskStep& v);
};
template <>
struct Codec<Notebook> {
    static void read(In& in, Notebook& v);
    static void write(Out& out, const Notebook& v);
};
template <>
struct Codec<Cell> {
    static void read(In& in, Cell& v);
    static void write(Out& out, const Cell& v);
};
template <>
struct Codec<CellKind> {
    static void read(In& in, CellKind& v);
    static void write(Out& out, const CellKind& v);
};

// The model records as generic JSON values, for command results and the
// model file (the other records take `to_value` of doc.hpp): the keys and
// omissions of the written form, object keys in byte order, except that a
// node's `x` and `y` become the exact 64-bit value of the 32-bit position
// (0.1f gives 0.10000000149011612), null when not finite.
nlohmann::json to_value(const Model& v);
nlohmann::json to_value(const ModelGraph& v);
nlohmann::json to_value(const ModelNode& v);

}  // namespace orvella::base::record

namespace orvella::engine::model {

// The address written under `$schema` in a model file.
inline constexpr std::string_view kModelGraphSchema =
    "https://orvella.app/schemas/model-graph-v1.json";
// The model file's format version.
inline constexpr std::string_view kModelFileVersion = "1.0.0";

// The model file (`*.model.json`) of one graph as a value: `$schema`,
// `graph`, `name` and `version`.
nlohmann::json graph_document(std::string_view name, const ModelGraph& graph);
// That value printed as the file's text: two spaces per level, no line end
// after the closing brace. Fails with the JSON library's text when a name or
// id holds bytes that are not UTF-8.
base::Result<std::string> graph_document_text(std::string_view name, const ModelGraph& graph);

}  // namespace orvella::engine::model
