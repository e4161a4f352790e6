// Layout documents: saving one layout to a file and importing one.
#include <nlohmann/json.hpp>

#include "engine/cmd/layout.hpp"
#include "engine/session.hpp"

namespace orvella::engine::layout {

CommandResult run_save(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

CommandResult run_import(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

}  // namespace orvella::engine::layout
