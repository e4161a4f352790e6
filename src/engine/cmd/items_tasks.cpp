// The task commands: making a task, editing its steps, running it, deleting
// it and importing one from a task file.
//
// Only tasks made in this session from the caller's own steps may run steps
// that touch files; the session keeps their names (`work.local_tasks`).
// Tasks that came with a project or a task file never join that set.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "analysis/tools.hpp"
#include "base/text.hpp"
#include "engine/cmd/items_handlers.hpp"
#include "engine/items.hpp"
#include "engine/lookups.hpp"
#include "engine/params.hpp"
#include "engine/project/doc_model.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;
namespace text = base::text;

// Builds, edits, runs and deletes the tasks held in the session's project, each an ordered list of
// steps that name a catalogue command and its parameters. A task is found by the request's
// parameters, changed in place in `s.project.tasks`, and answered with JSON or an error. Creation
// settles a unique name and decides whether that name joins `local_tasks`; running looks the name
// up there before each step that touches files. Import checks a task file's steps and then hands
// them on as `task.new` parameters, so naming and marking follow one path.
constexpr std::size_t kMaxTaskName = 200;
constexpr std::size_t kMaxTaskDescription = 2000;
constexpr std::size_t kMaxSteps = 200;
constexpr std::size_t kMaxStepTitle = 200;
constexpr std::size_t kMaxStepInstructions = 4000;

// Shared text for an index past the end: with three steps, indexes 0 to 2 are accepted and 3
// answers that the task has 3 steps.
std::string step_count_error(const Task& task) {
    return task.name + " has " + std::to_string(task.steps.size()) + " steps";
}

// The task and the step index the parameters name ("step", then "task"),
// the index checked against the task's steps.
struct StepChoice {
    // Points into `s.project.tasks`, so it holds only until that vector gains or loses a task; use
    // it at once and don't keep it.
    Task* task = nullptr;
    std::size_t step = 0;
};
base::Result<StepChoice> choose_step(Session& s, const json& params) {
    const auto n = items::step_param(params);
    if (!n) return base::fail(n.error());
    const auto index = tasks::find(s.project.tasks, params);
    if (!index) return base::fail(index.error());
    Task& task = s.project.tasks[*index];
    // Also turns away every index on a task without steps, so callers can use `steps[step]`
    // without checking again.
    if (*n >= task.steps.size()) return base::fail(step_count_error(task));
    return StepChoice{&task, static_cast<std::size_t>(*n)};
}

// Ignores ASCII case because the marks in `local_tasks` are stored under lowercased names: two
// tasks differing only in case would share one mark.
bool task_name_taken(const Project& project, std::string_view name) {
    return std::any_of(project.tasks.begin(), project.tasks.end(),
                       [&](const Task& t) { return text::eq_ignore_ascii_case(t.name, name); });
}

}  // namespace

CommandResult run_task_new(Session& s, const json& params) {
    const auto given_name = params::get_str(params, "name");
    const std::string_view trimmed = given_name ? text::trim(*given_name) : std::string_view();
    std::string name = trimmed.empty() ? std::string("Task") : std::string(trimmed);

    // The key must be known to exist before `params["steps"]` is read, since indexing a const JSON
    // object with a missing key is undefined. Given steps win over `fromHistory`; with neither,
    // the task starts empty.
    const bool has_steps = params.is_object() && params.contains("steps");
    const bool from_history = params::get_bool(params, "fromHistory").value_or(false);
    std::vector<TaskStep> steps;
    if (has_steps) {
        auto read = doc::from_value<std::vector<TaskStep>>(params["steps"]);
        if (!read) return base::fail("steps: " + read.error());
        steps = std::move(*read);
    } else if (from_history) {
        // Each run whose tool still resolves becomes a step running that
        // tool again with the parameters it was given.
        for (const GpRecord& record : s.project.gp_history) {
            const analysis::ToolSpec* tool = analysis::find_tool(record.tool);
            if (!tool) continue;
            TaskStep step;
            step.title = record.tool;
            // `front()` on an empty vector is undefined, so a run without messages leaves the
            // instructions blank.
            if (!record.messages.empty()) {
                step.instructions = record.messages.front();
                text::keep_first_chars(step.instructions, kMaxStepInstructions);
            }
            step.command = "gp.run";
            // The tool goes in under the id of the resolved spec, while the title keeps the name
            // as the run recorded it.
            step.params = json{{"tool", tool->id}, {"params", record.params.get()}};
            steps.push_back(std::move(step));
        }
    }
    // Checks steps from both origins before anything is stored, so a failure here leaves the
    // project and the marks untouched.
    for (const auto& step : steps) {
        if (!commands::find(s.catalog, step.command)) {
            return base::fail("step '" + step.title + "' runs an unknown command '" + step.command +
                              "'");
        }
    }

    // Cut before the uniqueness test: two long names that differ only past the 200th character
    // become equal once cut, and the clash has to be seen.
    text::keep_first_chars(name, kMaxTaskName);
    if (task_name_taken(s.project, name)) {
        const std::string base_name = name;
        // Numbers start at 2 and are added to the original name, not to the last try: with "Task"
        // and "task 2" present, the new one becomes "Task 3".
        for (std::uint64_t n = 2;; ++n) {
            name = base_name + " " + std::to_string(n);
            if (!task_name_taken(s.project, name)) break;
        }
    }

    // Runs that came with an opened project are somebody else's steps.
    const bool imported = params::get_bool(params, "imported").value_or(false);
    // One run that was there at install is enough to withhold the mark from the whole task, even
    // if later runs were made in this session. Explicit steps don't count as history, because
    // `fromHistory` is ignored beside them.
    const bool foreign_history =
        !has_steps && from_history && s.project_state.work.history_at_install > 0;
    const std::string key = text::ascii_lowercase(name);
    if (imported || foreign_history) {
        // The name is unique in the project now, so a mark under it can only
        // be left from a task that is gone (undone, say): it must not pass to
        // this one.
        s.project_state.work.local_tasks.erase(key);
    } else {
        s.project_state.work.local_tasks.insert(key);
    }

    Task task;
    task.name = name;
    if (const auto description = params::get_str(params, "description")) {
        task.description = std::string(text::first_chars(*description, kMaxTaskDescription));
    }
    // Keeps the first 200 steps. The command check above has already seen the full list, so an
    // unknown command at step 201 still fails the request.
    if (steps.size() > kMaxSteps) steps.resize(kMaxSteps);
    task.steps = std::move(steps);
    s.project.tasks.push_back(std::move(task));
    return json{{"task", name}};
}

CommandResult run_task_add_step(Session& s, const json& params) {
    // The same parameter object describes the step and names the task it joins.
    auto step = doc::from_value<TaskStep>(params);
    if (!step) return base::fail("a step needs a title and a command: " + step.error());
    if (!commands::find(s.catalog, step->command) || step->command.starts_with("task.")) {
        return base::fail("'" + step->command + "' can't be a task step");
    }
    const auto index = tasks::find(s.project.tasks, params);
    if (!index) return base::fail(index.error());
    Task& task = s.project.tasks[*index];
    // The message spells out the number, so it has to change together with `kMaxSteps`.
    if (task.steps.size() >= kMaxSteps) return base::fail("a task has at most 200 steps");
    task.steps.push_back(std::move(*step));
    return json{{"steps", task.steps.size()}};
}

CommandResult run_task_edit_step(Session& s, const json& params) {
    const auto title = params::get_str(params, "title");
    const auto instructions = params::get_str(params, "instructions");
    if (!title && !instructions) return base::fail("title or instructions is required");
    const std::string_view trimmed_title = title ? text::trim(*title) : std::string_view();
    // A title may be left out, which keeps the old one, but not given blank. Instructions may be
    // emptied.
    if (title && trimmed_title.empty()) return base::fail("a step needs a title");

    const auto chosen = choose_step(s, params);
    if (!chosen) return base::fail(chosen.error());
    const std::size_t n = chosen->step;
    TaskStep& step = chosen->task->steps[n];
    // Both texts are worked out before either is stored, so a request that changes nothing can be
    // refused with the step intact.
    const std::string new_title =
        title ? std::string(text::first_chars(trimmed_title, kMaxStepTitle)) : step.title;
    const std::string new_instructions =
        instructions ? std::string(text::first_chars(*instructions, kMaxStepInstructions))
                     : step.instructions;
    if (new_title == step.title && new_instructions == step.instructions) {
        return base::fail("step " + std::to_string(n) + " already reads so");
    }
    step.title = new_title;
    step.instructions = new_instructions;
    return json{{"step", n}};
}

CommandResult run_task_move_step(Session& s, const json& params) {
    const auto to = items::index_param(params, "to");
    if (!to) return base::fail(to.error());
    const auto chosen = choose_step(s, params);
    if (!chosen) return base::fail(chosen.error());
    Task& task = *chosen->task;
    const std::size_t n = chosen->step;
    if (*to >= task.steps.size()) return base::fail(step_count_error(task));
    if (n == *to) return base::fail("step " + std::to_string(n) + " is already there");

    const auto from_it = task.steps.begin() + static_cast<std::ptrdiff_t>(n);
    const auto to_it = task.steps.begin() + static_cast<std::ptrdiff_t>(*to);
    // Rotating shifts the steps in between by one and keeps their order. From A B C D, moving 0 to
    // 2 gives B C A D, and moving 3 to 1 gives A D B C. The ends differ because `rotate` takes a
    // half-open range that must include both positions.
    if (n < *to) {
        std::rotate(from_it, from_it + 1, to_it + 1);
    } else {
        std::rotate(to_it, from_it, from_it + 1);
    }
    return json{{"step", *to}};
}

CommandResult run_task_remove_step(Session& s, const json& params) {
    const auto chosen = choose_step(s, params);
    if (!chosen) return base::fail(chosen.error());
    auto& steps = chosen->task->steps;
    steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(chosen->step));
    return json{{"steps", steps.size()}};
}

CommandResult run_task_run(Session& s, const json& params) {
    const auto index = tasks::find(s.project.tasks, params);
    if (!index) return base::fail(index.error());
    // Copies: a step may change the project's task list under us.
    const Task task = s.project.tasks[*index];
    const std::string key = text::ascii_lowercase(task.name);

    std::size_t first = 0;
    std::size_t end = task.steps.size();
    // A null "step" counts as absent and runs the whole task; a number narrows the range to that
    // one step.
    if (params.is_object() && params.contains("step") && !params["step"].is_null()) {
        const auto n = items::step_param(params);
        if (!n) return base::fail(n.error());
        if (*n >= task.steps.size()) return base::fail(step_count_error(task));
        first = static_cast<std::size_t>(*n);
        end = first + 1;
    }

    json ran = json::array();
    for (std::size_t i = first; i < end; ++i) {
        const TaskStep& step = task.steps[i];
        // Messages count from 1 while the "step" in the results is the index from 0: the third
        // step is "step 3" in an error and 2 in `ran`.
        const std::string n = std::to_string(i + 1);
        const std::string prefix = "step " + n + " (" + step.title + "): ";
        const json& step_params = step.params.get();

        // Creation checks only that a command is in the catalogue, so this test is what keeps a
        // task from starting itself or another one.
        if (step.command.starts_with("task."))
            return base::fail("step " + n + " would run another task");
        // Looked up again for each step, since an earlier step may have changed the set. A marked
        // task skips the file test altogether.
        if (!s.project_state.work.local_tasks.contains(key) &&
            items::command_touches_files(s, step.command, step_params)) {
            return base::fail("step " + n + " (" + step.title +
                              ") reads or writes files or runs a script, which a task from a file "
                              "can't do; make a "
                              "new task with that step to run it");
        }
        const CommandSpec* found = commands::find(s.catalog, step.command);
        if (!found || !found->run)
            return base::fail("step " + n + " runs an unknown command '" + step.command + "'");
        // Copied so that the step doesn't depend on the catalogue entry staying in place while it
        // runs.
        const CommandSpec spec = *found;

        commands::InnerStop stop{};
        CommandResult result = base::fail(std::string("failed unexpectedly"));
        try {
            // An exception becomes an ordinary failure of this step. The first failure ends the
            // run: later steps don't start, and nothing here takes back what earlier ones did.
            result = commands::run_inner(s, spec, step_params, stop);
        } catch (...) {
            result = base::fail(std::string("failed unexpectedly"));
        }
        if (!result) return base::fail(prefix + result.error());
        ran.push_back(json{{"step", i}, {"title", step.title}, {"result", std::move(*result)}});
    }
    return json{{"task", task.name}, {"ran", std::move(ran)}};
}

CommandResult run_task_remove(Session& s, const json& params) {
    const auto name = params::get_str(params, "task");
    if (!name) return base::fail("task is required");
    const auto removed = std::erase_if(
        s.project.tasks, [&](const Task& t) { return text::eq_ignore_ascii_case(t.name, *name); });
    // Marks go by name, so one left behind would let a later task of the same name, perhaps from a
    // project file, run file steps. It is erased even when no task matched.
    s.project_state.work.local_tasks.erase(text::ascii_lowercase(*name));
    if (removed == 0) return base::fail("no task '" + std::string(*name) + "'");
    return json(nullptr);
}

CommandResult run_task_import(Session& s, const json& params) {
    const auto file = items::read_file_param(params);
    if (!file) return base::fail(file.error());
    auto task = doc::from_text<Task>(*file);
    if (!task) return base::fail("not an Orvella task: " + task.error());
    // Every step is checked before anything is created, so one file-touching step refuses the
    // whole import.
    for (std::size_t i = 0; i < task->steps.size(); ++i) {
        const TaskStep& step = task->steps[i];
        if (items::command_touches_files(s, step.command, step.params.get())) {
            return base::fail(
                "step " + std::to_string(i + 1) + " (" + step.title +
                ") reads or writes files or runs a script, which imported tasks can't do");
        }
    }
    const json made = {{"name", task->name},
                       {"description", task->description},
                       {"steps", doc::to_value(task->steps)},
                       {"imported", true}};
    // The "imported" flag keeps the new task out of `local_tasks`. The reply carries the name
    // actually given, which may have gained a number.
    return s.run_delegated("task.new", made);
}

}  // namespace orvella::engine::cmd
