/*
 * Declares the command handlers that the project-item table in cmd/items.cpp points to, so that
 * the table can name functions defined in several sources. They share one signature, taking the
 * session they act on and the call's JSON parameters, and report success or failure through the
 * returned result. The forward declaration of the JSON type is enough here; the sources that
 * define handlers include the full library.
 */
#pragma once
// The handlers of the project-item family, registered in cmd/items.cpp and
// defined by concern: imports, styles, ramps, templates and folders
// (items_import.cpp, items_styles.cpp, items_folders.cpp), tasks
// (items_tasks.cpp) and the 3-D export (export3d.cpp).
#include <nlohmann/json_fwd.hpp>

#include "engine/command.hpp"

namespace orvella::engine::cmd {

// items_folders.cpp
CommandResult run_add_folder(Session& s, const nlohmann::json& params);
CommandResult run_remove_folder(Session& s, const nlohmann::json& params);
CommandResult run_connections(Session& s, const nlohmann::json& params);

// items_import.cpp
CommandResult run_map_import(Session& s, const nlohmann::json& params);
CommandResult run_add_layer_file(Session& s, const nlohmann::json& params);
// Replaces the session's whole project and clears its file path, unlike the other imports, which
// add to the open project.
CommandResult run_from_template(Session& s, const nlohmann::json& params);
// Reads no file: the layer's fields come from a built-in template.
CommandResult run_layer_template(Session& s, const nlohmann::json& params);

// items_styles.cpp
CommandResult run_style_new(Session& s, const nlohmann::json& params);
CommandResult run_style_add(Session& s, const nlohmann::json& params);
CommandResult run_style_import(Session& s, const nlohmann::json& params);
CommandResult run_style_apply(Session& s, const nlohmann::json& params);
CommandResult run_style_remove(Session& s, const nlohmann::json& params);
CommandResult run_ramp_add(Session& s, const nlohmann::json& params);
CommandResult run_ramp_remove(Session& s, const nlohmann::json& params);

// items_tasks.cpp
CommandResult run_task_new(Session& s, const nlohmann::json& params);
CommandResult run_task_add_step(Session& s, const nlohmann::json& params);
CommandResult run_task_edit_step(Session& s, const nlohmann::json& params);
CommandResult run_task_move_step(Session& s, const nlohmann::json& params);
CommandResult run_task_remove_step(Session& s, const nlohmann::json& params);
CommandResult run_task_run(Session& s, const nlohmann::json& params);
CommandResult run_task_remove(Session& s, const nlohmann::json& params);
CommandResult run_task_import(Session& s, const nlohmann::json& params);

// export3d.cpp
CommandResult run_export3d(Session& s, const nlohmann::json& params);

}  // namespace orvella::engine::cmd
