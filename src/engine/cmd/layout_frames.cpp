// Map frames: adding one and aiming it.
#include <nlohmann/json.hpp>

#include "engine/cmd/layout.hpp"
#include "engine/session.hpp"

namespace orvella::engine::layout {

CommandResult run_add_frame(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

CommandResult run_frame_zoom(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

}  // namespace orvella::engine::layout
