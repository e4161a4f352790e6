// What the model commands share: finding the model a command works on,
// whether it was made here, steps from the run history and the "%k"
// references of step models.
#include "engine/workflows/models.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "analysis/tools.hpp"
#include "base/text.hpp"
#include "engine/gp/run.hpp"
#include "engine/model/graph.hpp"
#include "engine/session.hpp"

namespace orvella::engine::workflows {

namespace {

using nlohmann::json;
namespace text = base::text;

// Works in place and stops at the first bad reference. Values replaced before that stay replaced,
// so after an error the parameters may be half resolved.
base::Result<void> resolve_in(json& value, std::span<const std::string> outputs, std::size_t step,
                              std::size_t depth) {
    // Strings are tested before the depth, so one directly inside a container at depth 8 is still
    // replaced, while a container at depth 9 is not opened.
    if (value.is_string()) {
        const std::string_view given = value.get_ref<const std::string&>();
        const auto ref = model::step_reference(given);
        if (!ref) return {};
        const std::optional<std::uint32_t> k = *ref;
        // For step 3, %1 and %2 can pass, while %0 and %3 fail. The order matters: k must be read,
        // nonzero and within `outputs` before `outputs[*k - 1]` is touched.
        if (!k || *k == 0 || *k >= step || outputs.size() < *k || outputs[*k - 1].empty()) {
            // A number too large to read is quoted as written.
            std::string_view digits = given.substr(1);
            if (digits.starts_with('+')) digits.remove_prefix(1);
            const std::string shown = k ? std::to_string(*k) : gp::echo_name(digits);
            return base::fail("step " + std::to_string(step) + " uses %" + shown + ", but step " +
                              shown + " made no output layer");
        }
        // Ends the life of the string that `given` views, so nothing may read `given` after this.
        value = outputs[*k - 1];
        return {};
    }
    // The parameter object itself, then eight levels of lists and objects.
    if (!value.is_structured() || depth > kStepRefDepth) return {};
    for (auto& child : value) {
        if (auto r = resolve_in(child, outputs, step, depth + 1); !r) return r;
    }
    return {};
}

}  // namespace

std::optional<std::size_t> find_model(const std::vector<Model>& models, std::string_view name) {
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (text::eq_ignore_ascii_case(models[i].name, name)) return i;
    }
    return std::nullopt;
}

bool made_here(const Session& s, const Model& model) {
    const auto& local = s.project_state.work.local_models;
    // The map's keys are lowercase names. The stored copy must also equal the model in full, so a
    // project model that shares a local one's name but differs in content does not count.
    const auto it = local.find(text::ascii_lowercase(model.name));
    return it != local.end() && it->second == model;
}

base::Result<ResolvedModel> resolve_model(const Session& s, const json& params) {
    const bool object = params.is_object();
    if (object) {
        // A null graph counts as absent and falls through to the saved models. For a graph given
        // here the defaults of `ResolvedModel` stand: no steps, not from a file, has a graph.
        if (const auto it = params.find("graph"); it != params.end() && !it->is_null()) {
            auto graph = model::parse_graph(*it);
            if (!graph) return base::fail(graph.error());
            ResolvedModel out;
            const auto name = params.find("name");
            out.name = name != params.end() && name->is_string()
                           ? std::string(text::first_chars(name->get_ref<const std::string&>(),
                                                           kMaxModelNameChars))
                           : std::string("Model");
            out.graph = std::move(*graph);
            return out;
        }
    }
    const auto& models = s.project.models;
    std::size_t index = 0;
    // A `name` that is not a string is treated as missing and selects the last model, while a
    // string that matches nothing is an error.
    if (const auto name = object ? params.find("name") : params.end();
        object && name != params.end() && name->is_string()) {
        const auto& wanted = name->get_ref<const std::string&>();
        const auto found = find_model(models, wanted);
        if (!found) return base::fail("no model '" + gp::echo_name(wanted) + "'");
        index = *found;
    } else {
        if (models.empty()) return base::fail("the project has no models");
        index = models.size() - 1;
    }
    const Model& m = models[index];
    ResolvedModel out;
    out.name = m.name;
    out.steps = m.steps;
    // Callers get a graph either way; `has_graph` tells them whether it was saved or built from
    // the steps.
    out.graph = m.graph ? *m.graph : model::graph_from_steps(m.steps);
    out.from_file = !made_here(s, m);
    out.has_graph = m.graph.has_value();
    return out;
}

// `steps` and `outputs` grow together, so k counts the steps kept, not the history's records. If
// the first run succeeded, the second failed and the third used the first's output, the third
// becomes step 2 and refers to "%1". `outputs` points into the history records, which must not
// change meanwhile.
std::vector<ModelStep> steps_from_history(const Session& s) {
    std::vector<ModelStep> steps;
    std::vector<const std::vector<std::string>*> outputs;
    for (const GpRecord& record : s.project.gp_history) {
        if (!record.ok) continue;
        // The id names the tool exactly; the title is the older records' key.
        const analysis::ToolSpec* tool = analysis::find_tool(record.id);
        if (!tool) tool = analysis::find_tool(record.tool);
        if (!tool) continue;
        ModelStep step;
        step.tool = tool->id;
        // A copy, so that putting in references leaves the history as it was.
        json params = record.params.get();
        if (params.is_object()) {
            for (const auto& p : tool->params) {
                const auto port = model::layer_port(p.kind.tag);
                if (!port || port->multiple) continue;
                const auto it = params.find(p.name);
                if (it == params.end() || !it->is_string()) continue;
                const auto& value = it->get_ref<const std::string&>();
                // Searched from the newest step back: when two steps made an output of the same
                // name, the later one is meant. This record's own outputs are added only
                // afterwards, so a step can't refer to itself.
                for (std::size_t k = outputs.size(); k > 0; --k) {
                    const auto& made = *outputs[k - 1];
                    if (std::find(made.begin(), made.end(), value) != made.end()) {
                        *it = "%" + std::to_string(k);
                        break;
                    }
                }
            }
        }
        step.params = std::move(params);
        steps.push_back(std::move(step));
        outputs.push_back(&record.outputs);
    }
    return steps;
}

base::Result<void> resolve_step_refs(json& value, std::span<const std::string> outputs,
                                     std::size_t step) {
    return resolve_in(value, outputs, step, 0);
}

}  // namespace orvella::engine::workflows
