// The workflow family's table: the geoprocessing environment, the tool
// gallery, the model builder, scripts, raster functions, the guided analysis
// workflows and the data workflows, in their fixed order. A row without a
// handler stays out of the catalogue until its handler is built.
#include "engine/cmd/workflows.hpp"

#include <string_view>
#include <vector>

#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"

namespace orvella::engine::cmd {

namespace {

constexpr std::string_view kGeoprocessing = "Analyze › Geoprocessing";
constexpr std::string_view kWorkflows = "Analyze › Workflows";

CommandSpec row(std::string_view id, std::string_view label, std::string_view ribbon,
                std::string_view params, RunFn run, bool mutating, FileUse files) {
    CommandSpec s;
    s.id = id;
    s.label = label;
    s.ribbon = ribbon;
    s.params = params;
    s.enabled = checks::always;
    s.run = run;
    s.mutating = mutating;
    s.files = files;
    return s;
}

}  // namespace

std::vector<CommandSpec> workflow_commands() {
    return {
        row("gp.env", "Environments", kGeoprocessing,
            R"~({"extent"?: "view"|"full"|layer name|[minLon, minLat, maxLon, maxLat]|null, "cellSize"?: degrees|null})~",
            run_gp_env, true, FileUse::No),
        row("model.new", "ModelBuilder", kGeoprocessing,
            R"~({"name"?: string, "graph"?: {"nodes": [{"id", "kind": "input"|"tool"|"output", "x", "y" (optional), an input's "layer", a tool's "tool" and "params", an output's "name"}], "edges": [{"from", "fromPort": "out", "to", "toPort": a tool's layer parameter | "in" (output)}]}, "steps"?: [{"tool": id, "params": {…, "%1" for step 1's output}}], "fromHistory"?: bool, "imported"?: bool (from a file: its tools may not touch files)})~",
            run_model_new, true, FileUse::No),
        row("model.save", "Save Model", kGeoprocessing,
            R"~({"name": model (made if new), "graph": graph (as model.new), "rename"?: new name, "imported"?: bool (from a file: its tools may not touch files; a model from a file stays one)})~",
            run_model_save, true, FileUse::No),
        // A model made here may run tools that read or write files.
        row("model.run", "Run Model", kGeoprocessing,
            R"~({"name"?: model (default: the last), "graph"?: run this graph instead (as model.new)})~",
            run_model_run, true, FileUse::Yes),
        row("model.validate", "Validate Model", kGeoprocessing,
            R"~({"name"?: model (default: the last), "graph"?: graph})~", run_model_validate, false,
            FileUse::No),
        row("model.export", "Export Model", kGeoprocessing,
            R"~({"name"?: model (default: the last), "graph"?: export this graph instead, "path"?: "*.model.json" (else the file's text is returned)})~",
            run_model_export, false, FileUse::Yes),
        row("model.remove", "Delete Model", "Browser", R"~({"name": model})~", run_model_remove,
            true, FileUse::No),
        row("script.run", "Run Script", kGeoprocessing,
            R"~({"script": "one command per line: id {json}; # comments"})~", run_script, true,
            FileUse::Yes),
        row("data.profile", "Data Engineering", kWorkflows, R"~({"layer"?})~", run_data_profile,
            false, FileUse::No),
    };
}

}  // namespace orvella::engine::cmd
