// Placeholder: filled in by its owner.
#include "engine/cmd/items_handlers.hpp"
#include "engine/session.hpp"
#include <nlohmann/json.hpp>

namespace orvella::engine::cmd {

CommandResult run_task_new(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_task_add_step(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_task_edit_step(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_task_move_step(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_task_remove_step(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_task_run(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_task_remove(Session&, const nlohmann::json&) { return base::fail("not built"); }
CommandResult run_task_import(Session&, const nlohmann::json&) { return base::fail("not built"); }

}  // namespace orvella::engine::cmd
