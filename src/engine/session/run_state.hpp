#pragma once
// Where the session's command runs stand: how deeply they nest, how many
// have run, and the hook long-running handlers report progress through.
#include <cstdint>
#include <string_view>

namespace orvella::engine {

// Long-running handlers report through it: a label (their command id) and the
// fraction done, 1 or more at the end.
using ProgressFn = void (*)(std::string_view label, double fraction);

struct RunState {
    // Runs under way, and those of them that change the project.
    std::uint32_t depth = 0;
    std::uint32_t change_depth = 0;
    // Scripts under way. A line can reach script.run again by ways other
    // than its own text (a task step, say), which would nest without end.
    std::uint32_t scripts = 0;
    // Rises after every run and every undo or redo.
    std::uint64_t count = 1;
    // Set by a handler whose change is to make no undo step.
    bool no_undo_step = false;
    ProgressFn progress = nullptr;
};

}  // namespace orvella::engine
