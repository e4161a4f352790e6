/*
 * Appends undo steps and erases the front one once 40 are exceeded.
 */
#include "engine/session/undo.hpp"

#include <utility>

namespace orvella::engine {

void UndoHistory::push(UndoSnapshot step) {
    undo_stack.push_back(std::move(step));
    if (undo_stack.size() > kUndoLimit) undo_stack.erase(undo_stack.begin());
}

}  // namespace orvella::engine
