// The workflow family's table: the geoprocessing environment, the tool
// gallery, the model builder, scripts, raster functions, the guided analysis
// workflows and the data workflows, in their fixed order. A row without a
// handler stays out of the catalogue until its handler is built.
#include "engine/cmd/workflows.hpp"

#include <array>
#include <vector>

#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"

namespace orvella::engine::cmd {

namespace {

// Every row is always available and has no shortcut.
const std::array<CommandSpec, 9> kWorkflowCommands = {{
    {"gp.env", "Environments", "Analyze › Geoprocessing", "",
     R"~({"extent"?: "view"|"full"|layer name|[minLon, minLat, maxLon, maxLat]|null, "cellSize"?: degrees|null})~",
     checks::always, run_gp_env, true, FileUse::No},
    {"model.new", "ModelBuilder", "Analyze › Geoprocessing", "",
     R"~({"name"?: string, "graph"?: {"nodes": [{"id", "kind": "input"|"tool"|"output", "x", "y" (optional), an input's "layer", a tool's "tool" and "params", an output's "name"}], "edges": [{"from", "fromPort": "out", "to", "toPort": a tool's layer parameter | "in" (output)}]}, "steps"?: [{"tool": id, "params": {…, "%1" for step 1's output}}], "fromHistory"?: bool, "imported"?: bool (from a file: its tools may not touch files)})~",
     checks::always, run_model_new, true, FileUse::No},
    {"model.save", "Save Model", "Analyze › Geoprocessing", "",
     R"~({"name": model (made if new), "graph": graph (as model.new), "rename"?: new name, "imported"?: bool (from a file: its tools may not touch files; a model from a file stays one)})~",
     checks::always, run_model_save, true, FileUse::No},
    // A model made here may run tools that read or write files.
    {"model.run", "Run Model", "Analyze › Geoprocessing", "",
     R"~({"name"?: model (default: the last), "graph"?: run this graph instead (as model.new)})~",
     checks::always, run_model_run, true, FileUse::Yes},
    {"model.validate", "Validate Model", "Analyze › Geoprocessing", "",
     R"~({"name"?: model (default: the last), "graph"?: graph})~", checks::always,
     run_model_validate, false, FileUse::No},
    {"model.export", "Export Model", "Analyze › Geoprocessing", "",
     R"~({"name"?: model (default: the last), "graph"?: export this graph instead, "path"?: "*.model.json" (else the file's text is returned)})~",
     checks::always, run_model_export, false, FileUse::Yes},
    {"model.remove", "Delete Model", "Browser", "", R"~({"name": model})~", checks::always,
     run_model_remove, true, FileUse::No},
    {"script.run", "Run Script", "Analyze › Geoprocessing", "",
     R"~({"script": "one command per line: id {json}; # comments"})~", checks::always, run_script,
     true, FileUse::Yes},
    {"data.profile", "Data Engineering", "Analyze › Workflows", "", R"~({"layer"?})~",
     checks::always, run_data_profile, false, FileUse::No},
}};

}  // namespace

std::vector<CommandSpec> workflow_commands() {
    return {kWorkflowCommands.begin(), kWorkflowCommands.end()};
}

}  // namespace orvella::engine::cmd
