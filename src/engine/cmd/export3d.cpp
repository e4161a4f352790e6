// Placeholder: filled in by its owner.
#include "engine/cmd/items_handlers.hpp"
#include "engine/session.hpp"
#include <nlohmann/json.hpp>

namespace orvella::engine::cmd {

CommandResult run_export3d(Session&, const nlohmann::json&) { return base::fail("not built"); }

}  // namespace orvella::engine::cmd
