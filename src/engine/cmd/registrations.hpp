#pragma once
// The command specs the catalogue defines itself, one function for each, and
// the registrations of the command modules built in the engine.
#include <vector>
#include <optional>
#include <string_view>

#include "engine/command.hpp"

namespace orvella::engine::cmd {

// The project module: its commands in their fixed order.
std::vector<CommandSpec> project_commands();
// The layer module (cmd/layer.cpp) and the group module (cmd/group.cpp).
std::vector<CommandSpec> layer_commands();
std::vector<CommandSpec> group_commands();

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
