// Placeholder: filled in by its owner.
#include "engine/cmd/items_handlers.hpp"
#include "engine/session.hpp"
#include <nlohmann/json.hpp>

namespace orvella::engine::cmd {

CommandResult run_add_folder(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_remove_folder(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_connections(Session&, const nlohmann::json&) { return base::fail("not built"); }

}  // namespace orvella::engine::cmd
