#pragma once
// The handlers of the workflow family (the geoprocessing environment, the
// tool gallery, the model builder, scripts, raster functions, the guided
// analyses and the data workflows), each defined in the file
// of its topic and registered by cmd/workflows.cpp.
#include <nlohmann/json_fwd.hpp>

#include "engine/command.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::engine::cmd {

// gp.env (workflows_env.cpp).
CommandResult run_gp_env(Session& s, const nlohmann::json& params);
// The model builder (workflows_model.cpp).
CommandResult run_model_new(Session& s, const nlohmann::json& params);
CommandResult run_model_save(Session& s, const nlohmann::json& params);
CommandResult run_model_run(Session& s, const nlohmann::json& params);
CommandResult run_model_validate(Session& s, const nlohmann::json& params);
CommandResult run_model_export(Session& s, const nlohmann::json& params);
CommandResult run_model_remove(Session& s, const nlohmann::json& params);
// script.run (workflows_script.cpp).
CommandResult run_script(Session& s, const nlohmann::json& params);
// The tool gallery (workflows_gallery.cpp).
CommandResult run_gp_gallery(Session& s, const nlohmann::json& params);
// Raster functions and function chains (workflows_raster.cpp).
CommandResult run_raster_function(Session& s, const nlohmann::json& params);
CommandResult run_raster_function_chain(Session& s, const nlohmann::json& params);
// The weighted overlay of scored rasters (workflows_suitability.cpp).
CommandResult run_suitability(Session& s, const nlohmann::json& params);
// Viewshed and line of sight (workflows_visibility.cpp).
CommandResult run_viewshed(Session& s, const nlohmann::json& params);
CommandResult run_line_of_sight(Session& s, const nlohmann::json& params);
// Interpolation, routes, neighbourhoods and simulation
// (workflows_analysis.cpp).
CommandResult run_interpolate(Session& s, const nlohmann::json& params);
CommandResult run_route(Session& s, const nlohmann::json& params);
CommandResult run_neighborhood(Session& s, const nlohmann::json& params);
CommandResult run_simulate(Session& s, const nlohmann::json& params);
// The data workflows (workflows_data.cpp).
CommandResult run_data_profile(Session& s, const nlohmann::json& params);
CommandResult run_data_explore(Session& s, const nlohmann::json& params);
CommandResult run_data_similar(Session& s, const nlohmann::json& params);
CommandResult run_data_convert(Session& s, const nlohmann::json& params);

}  // namespace orvella::engine::cmd
