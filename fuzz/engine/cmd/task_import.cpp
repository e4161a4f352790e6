// Importing hostile task files: the command never crashes and never lets a
// step that touches files in. A task it accepts holds only steps the file
// test passes, is never one of the session's own tasks, and is one undo step;
// a refused file leaves the project's tasks as they were.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.hpp"
#include "engine/items.hpp"
#include "engine/session.hpp"

namespace eng = orvella::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static eng::Session s(eng::Project::create("Fuzz"));
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!orvella::base::text::is_valid_utf8(text)) return 0;

    s.project.tasks.clear();
    s.project_state.work.local_tasks.clear();
    s.history.undo_stack.clear();
    s.history.redo_stack.clear();
    auto r = s.run("task.import", nlohmann::json{{"text", text}});
    if (!r) {
        if (!s.project.tasks.empty()) __builtin_trap();
        return 0;
    }
    if (s.project.tasks.size() != 1 || s.history.undo_stack.size() != 1) __builtin_trap();
    const eng::Task& task = s.project.tasks.front();
    if (!s.project_state.work.local_tasks.empty()) __builtin_trap();
    for (const auto& step : task.steps) {
        if (eng::items::command_touches_files(s, step.command, step.params.get())) __builtin_trap();
    }
    return 0;
}
