// Placeholder: filled in by its owner.
#include "engine/cmd/items_handlers.hpp"
#include "engine/session.hpp"
#include <nlohmann/json.hpp>

namespace orvella::engine::cmd {

CommandResult run_style_new(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_style_add(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_style_import(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_style_apply(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_style_remove(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_ramp_add(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_ramp_remove(Session&, const nlohmann::json&) { return base::fail("not built"); }

}  // namespace orvella::engine::cmd
