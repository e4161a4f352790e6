#pragma once
// What the model commands share: the model a command works on (a graph given
// in the parameters, a saved model by name, or the project's last model),
// whether a model was made here, the step list made from the run history and
// the "%k" references of step models.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/project/model.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::engine::workflows {

// A model name taken from a parameter keeps at most this many characters.
inline constexpr std::size_t kMaxModelNameChars = 200;
// A model keeps at most this many steps.
inline constexpr std::size_t kMaxModelSteps = 2000;
// Step references are looked for this many levels below the parameter object.
inline constexpr std::size_t kStepRefDepth = 8;

// The model a command works on.
struct ResolvedModel {
    std::string name;
    std::vector<ModelStep> steps;  // empty for a graph given in the parameters
    ModelGraph graph;              // the saved graph, or the one its steps make
    bool from_file = false;        // not made here: its tools may not touch files
    bool has_graph = true;         // false for a saved model of steps alone
};

// A `graph` that is present and not null (named by `name`, else "Model");
// else the model `name` names ("no model '<name>'"); else the project's last
// model ("the project has no models"). A graph reading failure is the error.
base::Result<ResolvedModel> resolve_model(const Session& s, const nlohmann::json& params);

// The first model whose name equals `name` with ASCII case ignored.
std::optional<std::size_t> find_model(const std::vector<Model>& models, std::string_view name);

// Whether the model is one made or saved in ModelBuilder in this session
// (and not as imported), exactly as it was made or saved.
bool made_here(const Session& s, const Model& model);

// Each successful run of the history whose tool is still known, in order: the
// tool's id and the run's parameters, a single-layer parameter that names an
// earlier step's output replaced by "%k".
std::vector<ModelStep> steps_from_history(const Session& s);

// Replaces every "%k" (k a decimal number, "+" allowed) inside the parameters
// of step `step` (counting from 1) by step k's output; `outputs` holds the
// outputs of steps 1 to step - 1. Fails with "step <n> uses %<k>, but step <k>
// made no output layer" for a step that is not earlier or made no output.
base::Result<void> resolve_step_refs(nlohmann::json& value, std::span<const std::string> outputs,
                                     std::size_t step);

}  // namespace orvella::engine::workflows
