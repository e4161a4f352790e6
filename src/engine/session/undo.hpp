#pragma once
// The session's undo history: the project as it was before each changing
// command, newest last, and the steps undone since.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/project.hpp"

namespace orvella::engine {

inline constexpr std::size_t kUndoLimit = 40;

// One undo or redo step: the whole project as it was, the open layout index
// then, the label of the command that made the step and the agent the
// session acted for when it was taken (none: the user's own step).
struct UndoSnapshot {
    Project project;
    std::optional<std::size_t> open_layout;
    std::string label;
    std::optional<std::string> agent = std::nullopt;
};

struct UndoHistory {
    std::vector<UndoSnapshot> undo_stack;  // newest last, at most 40
    std::vector<UndoSnapshot> redo_stack;
    // The undo-group key of the run under way, and of the run that made the
    // newest step: runs of one key make one step.
    std::optional<std::string> group;
    std::optional<std::string> last_group;
    // Rises whenever a project is installed.
    std::uint64_t generation = 0;

    // Pushes a step, dropping the oldest beyond 40.
    void push(UndoSnapshot step);
};

}  // namespace orvella::engine
