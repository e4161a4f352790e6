// Layouts and their pages: new, open, close, remove, rename, duplicate and page size.
#include <nlohmann/json.hpp>

#include "engine/cmd/layout.hpp"
#include "engine/session.hpp"

namespace orvella::engine::layout {

CommandResult run_new(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

CommandResult run_activate(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

CommandResult run_close(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

CommandResult run_remove(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

CommandResult run_rename(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

CommandResult run_duplicate(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

CommandResult run_page(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

}  // namespace orvella::engine::layout
