// The workflow family's table, row by row: ids in their fixed order, titles,
// ribbon places, whether each changes the project and the parameter texts
// users and the assistant read.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/command.hpp"

namespace orvella::engine {
namespace {

// Holds a second copy of the workflow command table and compares the registered commands with it.
// One test matches cmd::workflow_commands() row by row, the next picks the same ids out of the
// full catalogue and checks their order, and the last looks at which commands say they touch
// files. Any change to an id, title, ribbon place, mutating flag or parameter text must therefore
// be made in both tables, and a new command must be entered at the same position in each.
struct WftRow {
    std::string_view id;
    std::string_view title;
    std::string_view place;
    // Compared with CommandSpec::mutating. A command can do work and still be false here:
    // model.export and data.convert produce output but are not marked as changing the project.
    bool changes;
    // Compared as a whole, character by character, so a changed space or quote mark in the help
    // text fails the test too.
    std::string_view params;
};

// The order of the rows is part of what is tested. The raw strings need the ~ delimiter because a
// parameter text may itself contain a closing bracket followed by a quote, as in "(b4-b3)/(b4+b3)"
// of raster.function, which would end a plain raw string early.
const WftRow kWftRows[] = {
    {"gp.env", "Environments", "Analyze › Geoprocessing", true,
     R"~({"extent"?: "view"|"full"|layer name|[minLon, minLat, maxLon, maxLat]|null, "cellSize"?: degrees|null})~"},
    {"gp.gallery", "Tool Gallery", "Analyze › Portal", false,
     R"~({"kind": "ready"|"feature"|"raster"})~"},
    {"model.new", "ModelBuilder", "Analyze › Geoprocessing", true,
     R"~({"name"?: string, "graph"?: {"nodes": [{"id", "kind": "input"|"tool"|"output", "x", "y" (optional), an input's "layer", a tool's "tool" and "params", an output's "name"}], "edges": [{"from", "fromPort": "out", "to", "toPort": a tool's layer parameter | "in" (output)}]}, "steps"?: [{"tool": id, "params": {…, "%1" for step 1's output}}], "fromHistory"?: bool, "imported"?: bool (from a file: its tools may not touch files)})~"},
    {"model.save", "Save Model", "Analyze › Geoprocessing", true,
     R"~({"name": model (made if new), "graph": graph (as model.new), "rename"?: new name, "imported"?: bool (from a file: its tools may not touch files; a model from a file stays one)})~"},
    {"model.run", "Run Model", "Analyze › Geoprocessing", true,
     R"~({"name"?: model (default: the last), "graph"?: run this graph instead (as model.new)})~"},
    {"model.validate", "Validate Model", "Analyze › Geoprocessing", false,
     R"~({"name"?: model (default: the last), "graph"?: graph})~"},
    {"model.export", "Export Model", "Analyze › Geoprocessing", false,
     R"~({"name"?: model (default: the last), "graph"?: export this graph instead, "path"?: "*.model.json" (else the file's text is returned)})~"},
    {"model.remove", "Delete Model", "Browser", true, R"~({"name": model})~"},
    {"script.run", "Run Script", "Analyze › Geoprocessing", true,
     R"~({"script": "one command per line: id {json}; # comments"})~"},
    {"raster.function", "Raster Functions", "Analyze › Raster", true,
     R"~({"layer": raster, "function": "slope"|"aspect"|"hillshade"|"ndvi"|"bandMath"|"remap"|"threshold"|"resample", "band"?: 1-based, "expression"?: "(b4-b3)/(b4+b3)", "ranges"?: [[lo, hi, value]], "value"?: number, "keep"?: bool (remap: keep unmatched cells), "nir"?, "red"?: band numbers (ndvi; default 4 and 3), "azimuth"?, "altitude"?, "zFactor"?, "target"?: raster (resample onto its grid), "name"?: output})~"},
    {"raster.functionChain", "Function Editor", "Analyze › Raster", true,
     R"~({"layer": raster, "steps": [{"function", …}], "name"?: output})~"},
    {"analysis.suitability", "Suitability Modeler", "Analyze › Workflows", true,
     R"~({"criteria": [{"layer": raster, "band"?: 1-based, "ranges": [[lo, hi, score]], "weight": number}], "name"?: output})~"},
    {"analysis.viewshed", "Visibility Analysis", "Analyze › Workflows", true,
     R"~({"layer": elevation raster, "lon", "lat", "band"?: 1-based, "height"?: observer metres, "radius"?: metres, "name"?: output})~"},
    {"analysis.lineOfSight", "Line Of Sight", "Analyze › Workflows", true,
     R"~({"layer": elevation raster, "from": [lon, lat], "to": [lon, lat], "band"?: 1-based, "observerHeight"?: m, "targetHeight"?: m, "name"?: output})~"},
    {"analysis.interpolate", "Geostatistical Wizard", "Analyze › Workflows", true,
     R"~({"layer": points, "field": numeric field, "cellSize"?: degrees, "power"?: 2, "neighbors"?: 12, "name"?: output})~"},
    {"analysis.route", "Network Analysis", "Analyze › Workflows", true,
     R"~({"layer": line network, "from": [lon, lat], "to": [lon, lat], "costField"?: field, "snapDistance"?: metres, "name"?: output})~"},
    {"analysis.neighborhood", "Neighborhood Explorer", "Analyze › Workflows", false,
     R"~({"lon", "lat", "radius": metres, "layers"?: [names], "select"?: bool})~"},
    {"analysis.simulate", "Simulation", "Analyze › Workflows", true,
     R"~({"layer": polygons, "count"?: points per polygon, "seed"?: number, "field"?: numeric field (count per polygon from it, scaled by "rate"), "rate"?: number, "name"?: output})~"},
    {"data.profile", "Data Engineering", "Analyze › Workflows", false, R"~({"layer"?})~"},
    {"data.explore", "Exploratory Analysis", "Analyze › Workflows", false,
     R"~({"layer"?, "fields"?: [numeric fields], "bins"?: number})~"},
    {"data.similar", "Embeddings", "Analyze › Workflows", true,
     R"~({"layer"?, "row"?: number (the selected feature when omitted), "fields"?: [numeric fields], "count"?: number, "select"?: bool})~"},
    {"data.convert", "Data Interop", "Analyze › Workflows", false,
     R"~({"layer"?, "format": "geojson"|"csv"|"kml"|"gpx"|"wkt", "path"?: file (the text is returned without one), "nameField"?: field})~"},
};

TEST(WorkflowsTable, RowsStandInTheirOrderWithTheirTexts) {
    const std::vector<CommandSpec> specs = cmd::workflow_commands();
    // Must stop the test on a mismatch: the loop indexes kWftRows by the position in specs and
    // would read past its end if there were more commands than rows.
    ASSERT_EQ(specs.size(), std::size(kWftRows));
    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const CommandSpec& spec = specs[i];
        const WftRow& row = kWftRows[i];
        // Adds the row's id to any failure below; otherwise a wrong flag would be reported without
        // saying which command it belongs to.
        SCOPED_TRACE(std::string(row.id));
        EXPECT_EQ(spec.id, row.id);
        EXPECT_EQ(spec.label, row.title);
        EXPECT_EQ(spec.ribbon, row.place);
        EXPECT_EQ(spec.mutating, row.changes);
        EXPECT_EQ(spec.params, row.params);
        // No command of this family has a keyboard shortcut, so the row type has no column for
        // one.
        EXPECT_EQ(spec.shortcut, "");
        ASSERT_NE(spec.enabled, nullptr);
        EXPECT_NE(spec.run, nullptr);
        // insert reports false for an id already in the set. The comparison with the row cannot
        // catch this, since an id repeated at the same places in both tables would match.
        EXPECT_TRUE(ids.insert(spec.id).second);
    }
}

// Every row has its handler, so the catalogue lists all 22 in this order.
TEST(WorkflowsTable, TheCatalogueListsEveryRowInOrder) {
    // The views are read again after the loop has ended, so the text of the ids must outlive the
    // list walked there.
    std::vector<std::string_view> listed;
    // The catalogue is the outer loop, so listed follows the catalogue's order and not that of
    // kWftRows. Commands of other families match no row and are passed over, so they may stand
    // between these.
    for (const CommandSpec& spec : commands::catalog()) {
        for (const WftRow& row : kWftRows) {
            if (spec.id == row.id) listed.push_back(spec.id);
        }
    }
    // A missing or repeated command changes the count. If one is missing and another appears twice
    // the count still fits, but the comparison by position then fails.
    ASSERT_EQ(listed.size(), std::size(kWftRows));
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i], kWftRows[i].id);
}

// Looks only at the ids and prefixes named here; the remaining rows, such as model.export and
// script.run, may carry either value as far as this test goes. A new command whose id starts with
// "analysis." or "raster." is covered at once and has to say FileUse::No.
TEST(WorkflowsTable, WhichRowsTouchFiles) {
    for (const CommandSpec& spec : cmd::workflow_commands()) {
        // The one row required to say Yes: its optional "path" parameter names a file, and without
        // it the text is returned instead.
        if (spec.id == "data.convert") EXPECT_EQ(spec.files, FileUse::Yes);
        if (spec.id == "data.explore" || spec.id == "data.similar" || spec.id == "gp.gallery" ||
            spec.id.starts_with("analysis.") || spec.id.starts_with("raster."))
            EXPECT_EQ(spec.files, FileUse::No) << spec.id;
    }
}

}  // namespace
}  // namespace orvella::engine
