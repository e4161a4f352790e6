// Placeholder: filled in by its owner.
#include "engine/cmd/items_handlers.hpp"
#include "engine/session.hpp"
#include <nlohmann/json.hpp>

namespace orvella::engine::cmd {

CommandResult run_map_import(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_add_layer_file(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_from_template(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_layer_template(Session&, const nlohmann::json&) { return base::fail("not built"); }

}  // namespace orvella::engine::cmd
