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
const std::array<CommandSpec, 22> kWorkflowCommands = {{
    {"gp.env", "Environments", "Analyze › Geoprocessing", "",
     R"~({"extent"?: "view"|"full"|layer name|[minLon, minLat, maxLon, maxLat]|null, "cellSize"?: degrees|null})~",
     checks::always, run_gp_env, true, FileUse::No},
    {"gp.gallery", "Tool Gallery", "Analyze › Portal", "",
     R"~({"kind": "ready"|"feature"|"raster"})~", checks::always, run_gp_gallery, false,
     FileUse::No},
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
    {"raster.function", "Raster Functions", "Analyze › Raster", "",
     R"~({"layer": raster, "function": "slope"|"aspect"|"hillshade"|"ndvi"|"bandMath"|"remap"|"threshold"|"resample", "band"?: 1-based, "expression"?: "(b4-b3)/(b4+b3)", "ranges"?: [[lo, hi, value]], "value"?: number, "keep"?: bool (remap: keep unmatched cells), "nir"?, "red"?: band numbers (ndvi; default 4 and 3), "azimuth"?, "altitude"?, "zFactor"?, "target"?: raster (resample onto its grid), "name"?: output})~",
     checks::always, run_raster_function, true, FileUse::No},
    {"raster.functionChain", "Function Editor", "Analyze › Raster", "",
     R"~({"layer": raster, "steps": [{"function", …}], "name"?: output})~", checks::always,
     run_raster_function_chain, true, FileUse::No},
    {"analysis.suitability", "Suitability Modeler", "Analyze › Workflows", "",
     R"~({"criteria": [{"layer": raster, "band"?: 1-based, "ranges": [[lo, hi, score]], "weight": number}], "name"?: output})~",
     checks::always, run_suitability, true, FileUse::No},
    {"analysis.viewshed", "Visibility Analysis", "Analyze › Workflows", "",
     R"~({"layer": elevation raster, "lon", "lat", "band"?: 1-based, "height"?: observer metres, "radius"?: metres, "name"?: output})~",
     checks::always, run_viewshed, true, FileUse::No},
    {"analysis.lineOfSight", "Line Of Sight", "Analyze › Workflows", "",
     R"~({"layer": elevation raster, "from": [lon, lat], "to": [lon, lat], "band"?: 1-based, "observerHeight"?: m, "targetHeight"?: m, "name"?: output})~",
     checks::always, run_line_of_sight, true, FileUse::No},
    {"analysis.interpolate", "Geostatistical Wizard", "Analyze › Workflows", "",
     R"~({"layer": points, "field": numeric field, "cellSize"?: degrees, "power"?: 2, "neighbors"?: 12, "name"?: output})~",
     checks::always, run_interpolate, true, FileUse::No},
    {"analysis.route", "Network Analysis", "Analyze › Workflows", "",
     R"~({"layer": line network, "from": [lon, lat], "to": [lon, lat], "costField"?: field, "snapDistance"?: metres, "name"?: output})~",
     checks::always, run_route, true, FileUse::No},
    // Not an undo step, also when it selects what it found.
    {"analysis.neighborhood", "Neighborhood Explorer", "Analyze › Workflows", "",
     R"~({"lon", "lat", "radius": metres, "layers"?: [names], "select"?: bool})~", checks::always,
     run_neighborhood, false, FileUse::No},
    {"analysis.simulate", "Simulation", "Analyze › Workflows", "",
     R"~({"layer": polygons, "count"?: points per polygon, "seed"?: number, "field"?: numeric field (count per polygon from it, scaled by "rate"), "rate"?: number, "name"?: output})~",
     checks::always, run_simulate, true, FileUse::No},
    {"data.profile", "Data Engineering", "Analyze › Workflows", "", R"~({"layer"?})~",
     checks::always, run_data_profile, false, FileUse::No},
    {"data.explore", "Exploratory Analysis", "Analyze › Workflows", "",
     R"~({"layer"?, "fields"?: [numeric fields], "bins"?: number})~", checks::always,
     run_data_explore, false, FileUse::No},
    // It may select the features it finds.
    {"data.similar", "Embeddings", "Analyze › Workflows", "",
     R"~({"layer"?, "row"?: number (the selected feature when omitted), "fields"?: [numeric fields], "count"?: number, "select"?: bool})~",
     checks::always, run_data_similar, true, FileUse::No},
    // It writes a file when given a path, yet leaves the project as it was.
    {"data.convert", "Data Interop", "Analyze › Workflows", "",
     R"~({"layer"?, "format": "geojson"|"csv"|"kml"|"gpx"|"wkt", "path"?: file (the text is returned without one), "nameField"?: field})~",
     checks::always, run_data_convert, false, FileUse::Yes},
}};

}  // namespace

// Returns a fresh copy in table order, so a caller may change its list without touching the table.
// The rows are filled by position, so a handler must stay beside its own id and parameter text.
// The last two values are independent: data.convert has false with FileUse::Yes, as it can write a
// file yet leaves the project alone, while gp.env has true with FileUse::No. The table is const
// but not constexpr, so it may still be unfilled while another source file's globals are being
// initialised; call this only after start-up.
std::vector<CommandSpec> workflow_commands() {
    return {kWorkflowCommands.begin(), kWorkflowCommands.end()};
}

}  // namespace orvella::engine::cmd
