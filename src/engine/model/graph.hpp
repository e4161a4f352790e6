#pragma once
// Model graphs as the model commands take them: reading a `graph` parameter
// with its limits, the ports of each kind of node, a node's label in
// messages, the running order, the automatic layout and the conversions
// between a graph and the step-list form of a model. Pure functions of their
// arguments: nothing here touches a session.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tool.hpp"
#include "base/result.hpp"
#include "engine/project/model.hpp"

namespace orvella::engine::model {

// The largest graph a model command takes.
inline constexpr std::size_t kMaxNodes = 2000;
inline constexpr std::size_t kMaxEdges = 4000;
// A node id keeps at most this many characters after trimming.
inline constexpr std::size_t kMaxNodeIdChars = 100;
// A node position is clamped to ±this.
inline constexpr float kMaxPosition = 1'000'000.0f;
// Graph from steps reads at most this many steps.
inline constexpr std::size_t kMaxStepsToGraph = 1000;

// The kind of layer a port takes.
enum class PortData : std::uint8_t { Any, Vector, Raster };

// One input port of a node.
struct ModelPort {
    std::string name;   // the tool parameter's name; "in" for an output node
    std::string label;  // the tool parameter's label; "Result" for an output node
    PortData data = PortData::Any;
    bool required = false;
    bool multiple = false;  // takes a list of layers: several connections may end in it
    bool operator==(const ModelPort&) const = default;
};

// What a tool parameter of a layer kind takes as a port.
struct LayerPort {
    PortData data = PortData::Any;
    bool multiple = false;
};

// The port a parameter kind makes; none for a kind that is not a layer.
std::optional<LayerPort> layer_port(analysis::ParamKindTag tag);

// "%k" in a step's layer parameter: the number after "%" (an optional "+",
// then decimal digits); nullopt inside when it does not fit 32 bits. None for
// a text that is not such a reference.
std::optional<std::optional<std::uint32_t>> step_reference(std::string_view text);

// The name of the one output port of input and tool nodes.
inline constexpr std::string_view kOutPort = "out";
// The name of an output node's one input port.
inline constexpr std::string_view kInPort = "in";

// Reads a `graph` parameter: "a model graph needs \"nodes\"", "a model can
// have at most 2000 nodes", "a model can have at most 4000 connections";
// everything else questionable is repaired or left out silently.
base::Result<ModelGraph> parse_graph(const nlohmann::json& value);

// The input ports of a node (none for an input node or a tool node whose
// tool is unknown; "in" for an output node; a tool's layer parameters).
std::vector<ModelPort> ports(const ModelNode& node);

// The node's label in messages ("Input", "Tool", "Model output" or the
// node's layer, tool title or name).
std::string node_label(const ModelNode& node);

// The node indices in running order; none when the graph has a loop.
std::optional<std::vector<std::size_t>> dependency_order(const ModelGraph& graph);

// Sets x and y of every node: columns by depth, rows in node order.
void auto_layout(ModelGraph& graph);

// The step list equivalent to the graph ("%k" for step k's layer); empty for
// a graph with a loop.
std::vector<ModelStep> steps_from_graph(const ModelGraph& graph);

// The graph equivalent to the first 1000 steps, laid out automatically.
ModelGraph graph_from_steps(const std::vector<ModelStep>& steps);

}  // namespace orvella::engine::model
