#pragma once
// The handlers of the workflow family (the geoprocessing environment, the
// model builder, scripts and the data workflows), each defined in the file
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
// data.profile (workflows_data.cpp).
CommandResult run_data_profile(Session& s, const nlohmann::json& params);

}  // namespace orvella::engine::cmd
