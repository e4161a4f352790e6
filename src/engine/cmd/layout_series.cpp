// Map series: one page per feature of an index layer.
#include <nlohmann/json.hpp>

#include "engine/cmd/layout.hpp"
#include "engine/session.hpp"

namespace orvella::engine::layout {

CommandResult run_series(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

CommandResult run_series_page(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

CommandResult run_series_refresh(Session&, const nlohmann::json&) {
    return base::fail("not built yet");
}

}  // namespace orvella::engine::layout
