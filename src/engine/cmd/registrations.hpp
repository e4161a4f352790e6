#pragma once
// The command specs the catalogue defines itself, one function for each, and
// the registrations of the command modules built in the engine.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/command.hpp"

namespace orvella::engine::cmd {

// The project module: its commands in their fixed order.
std::vector<CommandSpec> project_commands();
// The layer module (cmd/layer.cpp) and the group module (cmd/group.cpp).
std::vector<CommandSpec> layer_commands();
std::vector<CommandSpec> group_commands();
// The navigation module (cmd/navigate.cpp): its 34 specs in their fixed order.
std::vector<CommandSpec> navigate_commands();
// map.goToXY's handler (cmd/navigate.cpp), which map.camera runs directly.
CommandResult go_to_xy(Session& s, const nlohmann::json& params);
// The export module (cmd/export.cpp): share.exportMap, share.exportLayer,
// share.exportTable.
std::vector<CommandSpec> export_commands();
// The project-item family (cmd/items.cpp): its 33 specs in their fixed order.
std::vector<CommandSpec> item_commands();
// The print layout family (cmd/layout.cpp): its 21 commands in their fixed order.
std::vector<CommandSpec> layout_commands();
// The time slider family (cmd/time.cpp).
std::vector<CommandSpec> time_commands();
// The raster family (cmd/raster.cpp): its eleven specs in their fixed order.
std::vector<CommandSpec> raster_commands();
// The view module (cmd/view.cpp): its twelve specs in their fixed order.
namespace view {
std::vector<CommandSpec> commands();
}  // namespace view
// The web tile layer family (cmd/tiles.cpp): its seven specs in their fixed order.
std::vector<CommandSpec> tile_commands();
// The geoprocessing family (cmd/gp.cpp): its eleven specs in their fixed order.
std::vector<CommandSpec> gp_commands();
// The plugin family (cmd/plugins.cpp): listing, installing, uninstalling,
// enabling, the registry, installing from it, the panel state and the Python
// environment, in their fixed order.
std::vector<CommandSpec> plugin_commands();
// The workflow family (cmd/workflows.cpp): the environment, the model
// builder, scripts and the data workflows, in their fixed order.
std::vector<CommandSpec> workflow_commands();

namespace bodies {
// One object per planetary body with its radii and planetary basemaps.
nlohmann::json list_json();
}  // namespace bodies

// info.project's handler (cmd/project_info.cpp), registered by the project module.
CommandResult project_info(Session& s, const nlohmann::json& params);

CommandSpec project_import_qgis_spec();
CommandSpec style_import_qgis_spec();
CommandSpec map_find_place_spec();
CommandSpec map_route_spec();
CommandSpec map_search_spec();
CommandSpec layer_geocode_spec();
CommandSpec layer_copy_spec();
CommandSpec layer_paste_spec();
CommandSpec cube_trend_spec();
CommandSpec cube_reduce_spec();
CommandSpec gp_history_code_spec();
CommandSpec gp_history_script_spec();
CommandSpec sql_query_spec();
CommandSpec sql_schema_spec();

// Availability of layer.paste: a layer must have been copied first.
std::optional<std::string_view> layer_paste_available(const Session& s);

}  // namespace orvella::engine::cmd
