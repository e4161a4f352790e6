/*
 * Undoes and redoes by swapping whole projects between the session and two stacks. Both directions
 * run the same exchange: the newest step of one stack goes live and the displaced project is
 * pushed onto the other. The open layout and the time positions are then fitted to the project now
 * in place, so those calls must come after the swap.
 */
#include <algorithm>

#include "base/text.hpp"
#include "engine/session.hpp"

namespace orvella::engine {

namespace {

// Moves the newest step of `from` into the live project and pushes the
// displaced project onto `to`.
bool exchange_step(Session& s, std::vector<UndoSnapshot>& from, std::vector<UndoSnapshot>& to) {
    // Cleared even when there is no step to take.
    s.history.last_group.reset();
    if (from.empty()) return false;
    UndoSnapshot step = std::move(from.back());
    from.pop_back();
    std::optional<std::string> layout_name;
    // Index and name are read before the swap, while they still refer to the outgoing project's
    // layouts.
    const auto layout_before = s.open_layout;
    if (s.open_layout && *s.open_layout < s.project.layouts.size()) {
        layout_name = s.project.layouts[*s.open_layout].name;
    }
    Project displaced = std::exchange(s.project, std::move(step.project));
    // Table ids handed out before the exchange are never handed out again.
    s.project.next_table_id = std::max(s.project.next_table_id, displaced.next_table_id);
    s.restore_active_layout(layout_name, step.open_layout);
    s.carry_time_positions(displaced.maps);
    // The step keeps its owner as it moves between the stacks.
    to.push_back(UndoSnapshot{std::move(displaced), layout_before, std::move(step.label),
                              std::move(step.agent)});
    // Moves each layer's revision on from the number it was stored with.
    for (auto& m : s.project.maps) {
        for (auto& l : m.layers) ++l.revision;
    }
    ++s.running.count;
    return true;
}

}  // namespace

bool Session::undo() {
    return exchange_step(*this, history.undo_stack, history.redo_stack);
}

bool Session::redo() {
    return exchange_step(*this, history.redo_stack, history.undo_stack);
}

// Tries the layout's name, then the index kept with the step, then leaves none open. Without a
// name the step's index is ignored.
void Session::restore_active_layout(const std::optional<std::string>& name,
                                    std::optional<std::size_t> step_layout) {
    if (!name) {
        open_layout.reset();
        return;
    }
    for (std::size_t i = 0; i < project.layouts.size(); ++i) {
        if (base::text::eq_ignore_ascii_case(project.layouts[i].name, *name)) {
            open_layout = i;
            return;
        }
    }
    if (step_layout && *step_layout < project.layouts.size()) {
        open_layout = step_layout;
    } else {
        open_layout.reset();
    }
}

void Session::carry_time_positions(const std::vector<map::Map>& displaced) {
    const std::size_t n = std::min(project.maps.size(), displaced.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto& live = project.maps[i];
        const auto& old = displaced[i];
        // Maps must match in both position and name, and both need time settings.
        if (live.name != old.name || !live.time || !old.time) continue;
        const auto steps = live.time->step_times();
        const double shown = old.time->current;
        double chosen = steps.empty() ? live.time->start : steps.front();
        bool found = false;
        for (double t : steps) {
            // Picks the latest step not after the time shown, in whatever order the steps come:
            // 10, 20, 30 with 25 shown gives 20. With 5 shown none qualifies and the first step
            // stays. The found flag lets an earlier step replace that starting value.
            if (t <= shown && (!found || t > chosen)) {
                chosen = t;
                found = true;
            }
        }
        live.time->current = chosen;
        live.apply_time_window();
    }
}

}  // namespace orvella::engine
