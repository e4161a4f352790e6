// What the task commands share: which task the parameters name, the step
// index readers, and the test of whether a call touches files, which decides
// what a task that came from a file may run.
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "engine/access.hpp"
#include "engine/items.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine {

namespace items {

namespace {


// A gp.run call's output names a new layer rather than a file: a trimmed,
// non-empty name with no ".", "/", ":" or "\" that does not look like a path.
bool output_names_layer(const nlohmann::json& params) {
    if (!params.is_object()) return false;
    const auto inner = params.find("params");
    if (inner == params.end() || !inner->is_object()) return false;
    const auto output = inner->find("output");
    if (output == inner->end() || !output->is_string()) return false;
    const auto& text = output->get_ref<const std::string&>();
    const std::string_view name = base::text::trim(text);
    if (name.empty() || name.find_first_of("./:\\") != std::string_view::npos) return false;
    return !looks_like_path(name);
}

// Whether the call's "tool" is one of the program's built-in tools, whose
// only file-like parameter is the output. The program has no tool catalogue
// yet, so no tool is known to be built in.
bool names_builtin_tool(const nlohmann::json&) { return false; }

}  // namespace

base::Result<std::uint64_t> index_param(const nlohmann::json& params, std::string_view key) {
    const std::string name(key);
    if (!params.is_object()) return base::fail(name + " is required");
    const auto it = params.find(name);
    if (it == params.end() || it->is_null()) return base::fail(name + " is required");
    if (auto n = params::whole_index(*it)) return *n;
    return base::fail(name + " must be a whole number from 0, not " +
                      it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

base::Result<std::uint64_t> step_param(const nlohmann::json& params) { return index_param(params, "step"); }

bool command_touches_files(const Session& s, std::string_view id, const nlohmann::json& params) {
    const CommandSpec* spec = nullptr;
    for (const auto& candidate : s.catalog) {
        if (base::text::eq_ignore_ascii_case(candidate.id, id)) {
            spec = &candidate;
            break;
        }
    }
    // What nobody can classify is treated as the riskiest kind of call.
    if (!spec) return true;
    switch (spec->files) {
        case FileUse::No:
            return false;
        case FileUse::GpOutput:
            return !(output_names_layer(params) && names_builtin_tool(params));
        case FileUse::Yes:
            break;
    }
    return true;
}

}  // namespace items

namespace tasks {

base::Result<std::size_t> find(const std::vector<Task>& tasks, const nlohmann::json& params) {
    if (params.is_object()) {
        const auto it = params.find("task");
        if (it != params.end() && it->is_string()) {
            const auto& name = it->get_ref<const std::string&>();
            for (std::size_t i = 0; i < tasks.size(); ++i) {
                if (base::text::eq_ignore_ascii_case(tasks[i].name, name)) return i;
            }
            return base::fail("no task '" + name + "'");
        }
    }
    if (tasks.empty()) return base::fail("the project has no tasks");
    return tasks.size() - 1;
}

}  // namespace tasks

}  // namespace orvella::engine
