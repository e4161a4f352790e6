// Layout pages as PNG, SVG or PDF files.
#include <nlohmann/json.hpp>

#include "engine/cmd/layout.hpp"
#include "engine/session.hpp"

namespace orvella::engine::layout {

CommandResult run_export(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

}  // namespace orvella::engine::layout
