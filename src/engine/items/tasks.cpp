// What the task commands share: which task the parameters name, the step
// index readers, and the test of whether a call touches files, which decides
// what a task that came from a file may run.
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.hpp"
#include "engine/access.hpp"
#include "engine/items.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine {

namespace items {

base::Result<std::uint64_t> index_param(const nlohmann::json& params, std::string_view key) {
    const std::string name(key);
    if (!params.is_object()) return base::fail(name + " is required");
    const auto it = params.find(name);
    if (it == params.end() || it->is_null()) return base::fail(name + " is required");
    if (auto n = params::whole_index(*it)) return *n;
    return base::fail(name + " must be a whole number from 0, not " +
                      it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

base::Result<std::uint64_t> step_param(const nlohmann::json& params) {
    return index_param(params, "step");
}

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
        case FileUse::ByTool:
            return named_tool_touches_files(params).value_or(true);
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
