// The model builder's commands: making, saving, running, checking,
// exporting and deleting the project's models.
//
// Only models made or saved in ModelBuilder in this session may run tools
// that read or write files; the session keeps their names
// (`work.local_models`). A model that came with a project file, or was made
// as imported, stays from a file until it is saved again without `imported`.
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/tools.hpp"
#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "data/read/rules.hpp"
#include "engine/cmd/workflows.hpp"
#include "engine/gp/run.hpp"
#include "engine/items.hpp"
#include "engine/model/graph.hpp"
#include "engine/model/run.hpp"
#include "engine/model/validate.hpp"
#include "engine/params.hpp"
#include "engine/project/doc_model.hpp"
#include "engine/project/results.hpp"
#include "engine/session.hpp"
#include "engine/workflows/models.hpp"
#include "engine/workflows/readers.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;
namespace text = base::text;
using workflows::kMaxModelNameChars;

// A name parameter trimmed and cut; empty when missing, not a string or blank.
std::string name_param(const json& params, std::string_view key) {
    const auto given = params::get_str(params, key);
    if (!given) return {};
    return std::string(text::first_chars(text::trim(*given), kMaxModelNameChars));
}

const json* present(const json& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    const auto it = params.find(std::string(key));
    return it != params.end() ? &*it : nullptr;
}

bool flag(const json& params, std::string_view key) {
    return params::get_bool(params, key).value_or(false);
}

// Marks the model as made here, as it stands now, or takes any mark under
// its name away.
void mark(Session& s, const Model& model, bool local) {
    std::string key = text::ascii_lowercase(model.name);
    if (local) {
        s.project_state.work.local_models.insert_or_assign(std::move(key), model);
    } else {
        s.project_state.work.local_models.erase(key);
    }
}

void unmark(Session& s, std::string_view name) {
    s.project_state.work.local_models.erase(text::ascii_lowercase(name));
}

CommandResult run_step_model(Session& s, const workflows::ResolvedModel& model) {
    if (model.steps.empty()) return base::fail(model.name + " has no steps");
    if (model.from_file) {
        for (std::size_t i = 0; i < model.steps.size(); ++i) {
            const ModelStep& step = model.steps[i];
            const json call = {{"tool", step.tool}, {"params", step.params.get()}};
            if (items::command_touches_files(s, "gp.run", call)) {
                return base::fail("step " + std::to_string(i + 1) + " (" +
                                  gp::echo_name(step.tool) +
                                  ") reads or writes files, which a model from a file can't do; "
                                  "make a new model with that step to run it");
            }
        }
    }
    std::vector<std::string> outputs;
    json ran = json::array();
    for (std::size_t i = 0; i < model.steps.size(); ++i) {
        const ModelStep& step = model.steps[i];
        const std::size_t n = i + 1;
        json params = step.params.get();
        if (auto r = workflows::resolve_step_refs(params, outputs, n); !r)
            return base::fail(r.error());
        const std::size_t history_before = s.project.gp_history.size();
        auto result = gp::run_tool(s, step.tool, params);
        if (!result) return base::fail(workflows::format_step_error(i, step.tool, result.error()));
        outputs.push_back(model::recorded_output(s, history_before).value_or(std::string()));
        ran.push_back(json{{"step", n}, {"tool", step.tool}, {"result", std::move(*result)}});
    }
    return json{{"model", model.name}, {"ran", std::move(ran)}};
}

// Cuts the steps to the limit; how many were cut.
std::size_t cut_steps(std::vector<ModelStep>& steps) {
    if (steps.size() <= workflows::kMaxModelSteps) return 0;
    const std::size_t cut = steps.size() - workflows::kMaxModelSteps;
    steps.resize(workflows::kMaxModelSteps);
    return cut;
}

}  // namespace

CommandResult run_model_new(Session& s, const json& params) {
    std::string name = name_param(params, "name");
    if (name.empty()) name = "Model";

    const json* graph_value = present(params, "graph");
    const json* steps_value = present(params, "steps");
    const bool from_history = flag(params, "fromHistory");
    std::optional<ModelGraph> graph;
    std::vector<ModelStep> steps;
    std::size_t left_out = 0;
    if (graph_value && !graph_value->is_null()) {
        auto read = model::parse_graph(*graph_value);
        if (!read) return base::fail(read.error());
        steps = model::steps_from_graph(*read);
        graph = std::move(*read);
    } else if (steps_value) {
        auto read = doc::from_value<std::vector<ModelStep>>(*steps_value);
        if (!read) return base::fail("steps: " + read.error());
        steps = std::move(*read);
        left_out = cut_steps(steps);
        for (const auto& step : steps) {
            if (!gp::canonical_tool_id(step.tool))
                return base::fail("unknown tool '" + gp::echo_name(step.tool) + "'");
        }
    } else if (from_history) {
        steps = workflows::steps_from_history(s);
    }
    left_out += cut_steps(steps);
    // Steps past the limit are not kept; the user hears of them.
    if (left_out > 0) {
        s.message("model.new: only the first " + std::to_string(workflows::kMaxModelSteps) +
                      " steps were kept; " + std::to_string(left_out) +
                      (left_out == 1 ? " step after them was left out"
                                     : " steps after them were left out"),
                  MessageLevel::Info);
    }

    if (workflows::find_model(s.project.models, name)) {
        const std::string base_name = name;
        for (std::uint64_t n = 2;; ++n) {
            name = base_name + " " + std::to_string(n);
            if (!workflows::find_model(s.project.models, name)) break;
        }
    }

    // Runs that came with an opened project are somebody else's steps. A mark
    // left under the (now unused) name by a model that is gone must not pass
    // to a model from a file.
    const bool foreign_history =
        from_history && !steps_value && s.project_state.work.history_at_install > 0;
    const std::size_t count = steps.size();
    s.project.models.push_back(Model{name, std::move(steps), std::move(graph)});
    mark(s, s.project.models.back(), !(flag(params, "imported") || foreign_history));
    return json{{"model", name}, {"steps", count}};
}

CommandResult run_model_save(Session& s, const json& params) {
    const std::string name = name_param(params, "name");
    if (name.empty()) return base::fail("name is required");
    const json* graph_value = present(params, "graph");
    if (!graph_value) return base::fail("graph is required");
    auto graph = model::parse_graph(*graph_value);
    if (!graph) return base::fail(graph.error());

    std::string new_name = name_param(params, "rename");
    if (new_name.empty()) new_name = name;
    if (!text::eq_ignore_ascii_case(new_name, name) &&
        workflows::find_model(s.project.models, new_name)) {
        return base::fail("a model named '" + gp::echo_name(new_name) + "' already exists");
    }

    std::vector<ModelStep> steps = model::steps_from_graph(*graph);
    Model saved{new_name, std::move(steps), std::move(*graph)};
    bool was_local = true;
    const Model* placed = nullptr;
    if (const auto index = workflows::find_model(s.project.models, name)) {
        was_local = workflows::made_here(s, s.project.models[*index]);
        s.project.models[*index] = std::move(saved);
        placed = &s.project.models[*index];
    } else {
        s.project.models.push_back(std::move(saved));
        placed = &s.project.models.back();
    }
    // A model from a file stays one when saved; `imported` makes one.
    unmark(s, name);
    mark(s, *placed, was_local && !flag(params, "imported"));
    return json{{"model", new_name}};
}

CommandResult run_model_run(Session& s, const json& params) {
    auto resolved = workflows::resolve_model(s, params);
    if (!resolved) return base::fail(resolved.error());
    // The resolved model is a copy: the steps' tools change the project under us.
    if (!resolved->has_graph) return run_step_model(s, *resolved);
    return model::run(s, resolved->name, resolved->graph, resolved->from_file);
}

CommandResult run_model_validate(Session& s, const json& params) {
    auto resolved = workflows::resolve_model(s, params);
    if (!resolved) return base::fail(resolved.error());
    const auto issues = model::validate(s, resolved->graph);
    json problems = json::array();
    for (const auto& issue : issues) problems.push_back(results::model_issue_value(issue));
    return json{{"ok", issues.empty()}, {"problems", std::move(problems)}};
}

CommandResult run_model_export(Session& s, const json& params) {
    auto resolved = workflows::resolve_model(s, params);
    if (!resolved) return base::fail(resolved.error());
    auto file_text = model::graph_document_text(resolved->name, resolved->graph);
    if (!file_text) return base::fail(file_text.error());

    if (const auto path = params::get_str(params, "path")) {
        if (auto w = base::write_atomic(std::filesystem::path(std::string(*path)), *file_text);
            !w) {
            return base::fail(gp::echo_name(*path) + ": " + w.error().message);
        }
        return json{{"model", resolved->name}, {"path", *path}};
    }
    // Spaces too become "_": the name is a file name people pass around.
    std::string stem = data::safe_file_stem(resolved->name);
    std::replace(stem.begin(), stem.end(), ' ', '_');
    return json{{"model", resolved->name},
                {"fileName", stem + ".model.json"},
                {"text", std::move(*file_text)}};
}

CommandResult run_model_remove(Session& s, const json& params) {
    const auto name = params::get_str(params, "name");
    if (!name) return base::fail("name is required");
    const auto removed = std::erase_if(s.project.models, [&](const Model& m) {
        return text::eq_ignore_ascii_case(m.name, *name);
    });
    unmark(s, *name);
    if (removed == 0) return base::fail("no model '" + gp::echo_name(*name) + "'");
    return json(nullptr);
}

}  // namespace orvella::engine::cmd
