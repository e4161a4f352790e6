#pragma once
// Model-builder models and guided tasks as the project keeps them.
//
// A model is either a list of tool runs (the older, linear form) or a graph
// of input, tool and output nodes joined by connections, which is the form
// the model canvas edits. A task is a named list of command steps that a user
// reads through and runs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_value.hpp"

namespace orvella::engine {

enum class ModelNodeKind : std::uint8_t { Input, Tool, Output };

struct ModelNode {
    std::string id;  // connections refer to the node by it
    ModelNodeKind kind = ModelNodeKind::Input;
    // Position on the model canvas.
    float x = 0.0f;
    float y = 0.0f;
    std::optional<std::string> layer;  // input node: the map layer it provides
    std::optional<std::string> tool;   // tool node: the geoprocessing tool id
    base::JsonValue params;            // tool node: its parameter values (null: none)
    std::optional<std::string> name;   // output node: the result layer's name
    bool operator==(const ModelNode&) const = default;
};

// A connection from one node's output port to another node's input port
// (a tool's input ports are its layer parameters; "in" for an output).
struct ModelEdge {
    std::string from;
    std::string from_port;
    std::string to;
    std::string to_port;
    bool operator==(const ModelEdge&) const = default;
};

struct ModelGraph {
    std::vector<ModelNode> nodes;
    std::vector<ModelEdge> edges;
    bool operator==(const ModelGraph&) const = default;
};

// One tool run of a linear model; "%1" in the parameters stands for the
// first step's output, "%2" for the second's, and so on.
struct ModelStep {
    std::string tool;
    base::JsonValue params;
    bool operator==(const ModelStep&) const = default;
};

struct Model {
    std::string name;  // found by name, ASCII letter case ignored
    std::vector<ModelStep> steps;
    std::optional<ModelGraph> graph;  // none for a model that has only steps
    bool operator==(const Model&) const = default;
};

struct TaskStep {
    std::string title;
    std::string instructions;  // what the user is told to do
    std::string command;       // the engine command the step runs
    base::JsonValue params;    // that command's parameters, as they stand
    bool operator==(const TaskStep&) const = default;
};

struct Task {
    std::string name;  // found by name, ASCII letter case ignored
    std::string description;
    std::vector<TaskStep> steps;
    bool operator==(const Task&) const = default;
};

}  // namespace orvella::engine
