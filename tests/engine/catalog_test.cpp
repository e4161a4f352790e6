/*
 * Checks the command catalog from its plan to a running session. The plan is a list of steps, each
 * naming command ids and optionally a registration function that supplies specs; the catalog holds
 * runnable specs in plan order. Further tests cover exact lookup, the info.commands listing, the
 * wording of individual specs and the reading of names from a parameter description. The last ones
 * run commands in a session to see what it logs about ignored keys and which message a failed
 * layer check returns.
 */
#include "engine/catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/lookups.hpp"
#include "engine/session.hpp"

namespace {

using nlohmann::json;
using namespace orvella::engine;

// Pins the plan's size and order, so adding, moving or removing a command means updating these
// numbers too.
TEST(CatalogPlan, FortyNineStepsOf511UniqueIds) {
    const auto steps = commands::catalog_steps();
    // Has to stop the test on a mismatch, as the loop indexes running_totals by step.
    ASSERT_EQ(steps.size(), 49u);
    std::vector<std::string_view> all;
    // Number of ids after each step, so a step's own size is the difference to the entry before:
    // 12 for the first, 26 - 12 = 14 for the second, 2 for the third. One id added to a step
    // raises its total and those of the steps after it.
    const std::size_t running_totals[] = {
        12,  26,  28,  62,  64,  65,  66,  73,  81,  85,  89,  100, 144, 152, 154, 165, 169,
        171, 184, 191, 196, 210, 215, 236, 257, 269, 278, 311, 341, 363, 372, 388, 394, 406,
        430, 441, 443, 446, 448, 456, 473, 478, 484, 487, 490, 493, 498, 503, 511};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        all.insert(all.end(), steps[i].ids.begin(), steps[i].ids.end());
        EXPECT_EQ(all.size(), running_totals[i]) << "step " << i + 1 << " " << steps[i].source;
    }
    EXPECT_EQ(all.front(), "project.new");
    EXPECT_EQ(all.back(), "time.export");
    // The last running total already fixes the list at 511 ids, so a set of the same size means
    // that no id occurs twice.
    EXPECT_EQ(std::set<std::string_view>(all.begin(), all.end()).size(), 511u);
    EXPECT_EQ(steps[8].source, "cmd/service");
    EXPECT_EQ(steps[2].source, "own");
}

// Every registration gives its step's ids, in order, never one of another step.
TEST(CatalogPlan, RegistrationsFollowTheirSteps) {
    for (const auto& step : commands::catalog_steps()) {
        // A step may list ids without having a registration, and then there is nothing to compare.
        if (!step.registration) continue;
        const auto specs = step.registration();
        // This cursor only moves forward. With step ids a, b, c, the specs a, c pass because b may
        // be left out, but c, a fail: the search for a starts after c and runs off the end.
        std::size_t at = 0;
        for (const auto& spec : specs) {
            while (at < step.ids.size() && step.ids[at] != spec.id) ++at;
            ASSERT_LT(at, step.ids.size()) << spec.id << " out of place in " << step.source;
            // Moves past the match, so a spec given twice fails as well.
            ++at;
        }
    }
}

TEST(Catalog, OnlyRunnableCommandsInPlanOrder) {
    const auto catalog = commands::catalog();
    std::vector<std::string_view> plan;
    for (const auto& step : commands::catalog_steps())
        plan.insert(plan.end(), step.ids.begin(), step.ids.end());
    // The same forward search over the joined plan, which lets the catalog leave out planned ids
    // but not reorder them.
    std::size_t at = 0;
    std::set<std::string_view> seen;
    for (const auto& spec : catalog) {
        EXPECT_NE(spec.run, nullptr) << spec.id;
        EXPECT_NE(spec.enabled, nullptr) << spec.id;
        // The cursor below stays on its match, so a repeated neighbour would pass it; this set is
        // what catches duplicates.
        EXPECT_TRUE(seen.insert(spec.id).second) << spec.id;
        while (at < plan.size() && plan[at] != spec.id) ++at;
        ASSERT_LT(at, plan.size()) << spec.id;
    }
    // The undo commands run today.
    EXPECT_TRUE(commands::find(catalog, "edit.undo"));
    EXPECT_TRUE(commands::find(catalog, "info.commands"));
}

// Neither letter case nor surrounding spaces are forgiven in a command id.
TEST(Catalog, LookupIsExact) {
    const auto catalog = commands::catalog();
    EXPECT_TRUE(commands::find(catalog, "edit.redo"));
    EXPECT_FALSE(commands::find(catalog, "Edit.redo"));
    EXPECT_FALSE(commands::find(catalog, " edit.redo"));
    EXPECT_FALSE(commands::find(catalog, "edit.redo "));
    // Lookup works on whatever list it is given, accepts an id without a dot, and does not mind
    // that run is null.
    std::vector<CommandSpec> with_identify = {
        CommandSpec{"identify", "Identify", "Map", "", "{}", checks::always, nullptr, false}};
    EXPECT_TRUE(commands::find(with_identify, "identify"));
}

TEST(Catalog, UndoSpecsAndListing) {
    Session s(Project::create("P"));
    const auto* undo = commands::find(s.catalog, "edit.undo");
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->label, "Undo");
    EXPECT_EQ(undo->ribbon, "Quick Access Toolbar");
    EXPECT_EQ(undo->shortcut, "Mod+Z");
    EXPECT_FALSE(undo->mutating);
    const auto* redo = commands::find(s.catalog, "edit.redo");
    ASSERT_TRUE(redo);
    EXPECT_EQ(redo->shortcut, "Mod+Y");

    // A null value serves as parameters here, so a command that needs none can be called without
    // an object.
    auto listed = s.run("info.commands", json());
    ASSERT_TRUE(listed);
    ASSERT_TRUE(listed->is_array());
    // The loop compares by position, so the listing must have the catalog's length and order.
    ASSERT_EQ(listed->size(), s.catalog.size());
    for (std::size_t i = 0; i < s.catalog.size(); ++i) {
        const auto& e = (*listed)[i];
        // The four keys compared below plus label, so a new key in the listing has to be added
        // here.
        EXPECT_EQ(e.size(), 5u);
        EXPECT_EQ(e["id"], std::string(s.catalog[i].id));
        EXPECT_EQ(e["location"], std::string(s.catalog[i].ribbon));
        EXPECT_EQ(e["shortcut"], std::string(s.catalog[i].shortcut));
        EXPECT_EQ(e["params"], std::string(s.catalog[i].params));
    }
    const auto found = std::find_if(listed->begin(), listed->end(),
                                    [](const json& e) { return e["id"] == "info.commands"; });
    ASSERT_NE(found, listed->end());
    const auto& list_entry = *found;
    EXPECT_EQ(list_entry["label"], "List Commands");
    EXPECT_EQ(list_entry["shortcut"], "");
}

// Calls the spec functions directly, without going through the catalog.
TEST(OwnSpecs, Table) {
    struct Row {
        CommandSpec spec;
        const char* label;
        const char* ribbon;
        bool mutating;
        bool feature_check;
    };
    const Row rows[] = {
        {cmd::project_import_qgis_spec(), "Import QGIS Project", "Project › Import", true, false},
        {cmd::style_import_qgis_spec(), "Import QGIS Style", "Style › Styles", true, true},
        {cmd::map_find_place_spec(), "Find Place", "Home › Navigate", true, false},
        {cmd::layer_geocode_spec(), "Geocode Addresses", "Home › Add › Add Data", true, false},
        {cmd::map_route_spec(), "Directions", "Home › Navigate", true, false},
        {cmd::map_search_spec(), "Search", "Map", true, false},
        {cmd::layer_copy_spec(), "Copy Layers", "Layers", false, false},
        {cmd::layer_paste_spec(), "Paste Layers", "Layers", true, false},
        {cmd::cube_trend_spec(), "Trend Analysis", "Analyze › Image Analysis", true, false},
        {cmd::cube_reduce_spec(), "Summarise a Data Cube over Time", "Analyze › Image Analysis",
         true, false},
        {cmd::gp_history_code_spec(), "Copy Run As Code", "Analyze › Geoprocessing", false, false},
        {cmd::gp_history_script_spec(), "Save History As Python Script", "Analyze › Geoprocessing",
         false, false},
        {cmd::sql_query_spec(), "Run SQL Query", "Analyze › SQL", false, false},
        {cmd::sql_schema_spec(), "List Database Columns", "Analyze › SQL", false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.spec.label, r.label) << r.spec.id;
        EXPECT_EQ(r.spec.ribbon, r.ribbon) << r.spec.id;
        EXPECT_EQ(r.spec.mutating, r.mutating) << r.spec.id;
        EXPECT_EQ(r.spec.shortcut, "") << r.spec.id;
        // Compared in both directions: a row marked false fails if its command starts using the
        // feature layer check.
        EXPECT_EQ(r.spec.enabled == checks::feature_layer, r.feature_check) << r.spec.id;
        // Asks only that the description can be read as an object; the names themselves are
        // compared in the ParamNames table.
        EXPECT_TRUE(CommandSpec::param_names(r.spec.params)) << r.spec.id;
    }
    // The paste check wants a copied layer first.
    Session s(Project::create("P"));
    // An availability check returns the reason for refusing, or nothing when the command may run.
    EXPECT_EQ(cmd::layer_paste_available(s), "copy a layer first (Layers › Copy)");
    // A default layer is enough, since the check does not look at what was copied.
    s.layer_clipboard.push_back(orvella::map::Layer{});
    EXPECT_FALSE(cmd::layer_paste_available(s));
}

// An empty list and no value mean different things: "{}" describes an object without parameters,
// while text that does not open an object, such as "none" or an array, gives nullopt.
TEST(ParamNames, Table) {
    using Names = std::vector<std::string>;
    struct Case {
        // Some rows take this view from a temporary spec that is gone once the table is built, so
        // a spec's params must point at text that outlives it.
        std::string_view description;
        std::optional<Names> names;
    };
    // In the row with bars, "x" is a value, "b" is a name because of its "?", "c" is followed by a
    // comma and so is a value, and "d" is a name because it comes after that comma. The last row
    // unescapes the quote inside its name and stops at the closing brace, so "c" is not read.
    const Case cases[] = {
        {R"({"layer"?, "field": string})", Names{"layer", "field"}},
        {"{}", Names{}},
        {"  \n{}", Names{}},
        {"", std::nullopt},
        {"none", std::nullopt},
        {R"(["a"])", std::nullopt},
        {cmd::gp_history_code_spec().params, Names{"run", "as"}},
        {cmd::map_find_place_spec().params, Names{"query", "provider", "url", "limit", "go"}},
        {cmd::project_import_qgis_spec().params, Names{"path", "text", "data", "dir"}},
        {cmd::sql_query_spec().params, Names{"sql", "database", "password", "limit"}},
        {cmd::cube_trend_spec().params,
         Names{"layers",   "layer",      "collection", "url",      "asset", "bbox", "maxCloud",
               "cellSize", "resampling", "band",       "dates",    "start", "end",  "months",
               "test",     "seasons",    "alpha",      "minValid", "per",   "name", "ran"}},
        // Alternatives after a bar are names only when a colon or "?" follows.
        {R"({"a": "x" | "b"?: 1 | "c", "d"})", Names{"a", "b", "d"}},
        // A repeated name stays twice; names inside nested brackets are not names.
        {R"({"a", {"b": 1}, "a"})", Names{"a", "a"}},
        {R"({"a\"b": 1} → "c")", Names{"a\"b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandSpec::param_names(c.description), c.names) << c.description;
    }
}

TEST(SessionRun, EveryKeyIgnoredByAnEmptyDescription) {
    CommandSpec script = cmd::gp_history_script_spec();
    // A stub replaces the real work, leaving the session's own handling of the parameters as the
    // thing under test.
    script.run = [](Session&, const json&) -> CommandResult { return json(); };
    Session s(Project::create("P"), {script});
    // An unknown key does not fail the call; it only leaves a note in the log.
    ASSERT_TRUE(s.run("gp.historyScript", json{{"run", 0}}));
    EXPECT_EQ(s.log.entries.back().text, "gp.historyScript ignores run (it reads no parameters)");
}

}  // namespace

namespace {

// Name and geometry type are what the layer checks below depend on, so the rest stays empty.
orvella::data::Dataset catalog_dataset(const char* name, orvella::geom::GeometryType type) {
    return orvella::data::Dataset(name, type, {});
}

}  // namespace

// The layer module's own availability checks read the active layer only, and
// a "layer" parameter is the active layer while they run.
TEST(LayerChecks, LineAndStreamedLayerChecks) {
    using orvella::geom::GeometryType;
    Session s(Project::create("P"));
    // The project has no layer yet, which gives a different message from a layer of the wrong
    // type. The command's label comes before the reason.
    const auto empty_line = s.run("layer.lineStrokes", json::object());
    ASSERT_FALSE(empty_line);
    EXPECT_EQ(empty_line.error(), "Line Strokes: select a layer in the Layers pane first");

    // The returned value identifies the layer both as a "layer" parameter and in find_layer.
    const auto polygons = s.add_layer(catalog_dataset("Parcels", GeometryType::Polygon));
    const auto lines = s.add_layer(catalog_dataset("Roads", GeometryType::Polyline));
    const auto on_polygons =
        s.run("layer.lineStrokes", json{{"layer", polygons}, {"strokes", json::array()}});
    ASSERT_FALSE(on_polygons);
    EXPECT_EQ(on_polygons.error(), "Line Strokes: this works on line layers");
    // Roads keeps its line geometry, yet once marked as graphics it is refused with the same words
    // as a polygon layer.
    s.project.maps[0].find_layer(lines)->graphics = true;
    const auto on_graphics = s.run("layer.strokeLevels", json{{"layer", "Roads"}, {"on", true}});
    ASSERT_FALSE(on_graphics);
    EXPECT_EQ(on_graphics.error(), "Stroke Levels: this works on line layers");

    const auto in_memory = s.run("layer.loadAll", json{{"layer", polygons}});
    ASSERT_FALSE(in_memory);
    EXPECT_EQ(in_memory.error(), "Load All Features: this layer's features are already in memory");

    // Both layers still exist; clearing the active one is what brings back the "select" message.
    s.selection.active_layer.reset();
    const auto no_polygon = s.run("layer.noFill", json::object());
    ASSERT_FALSE(no_polygon);
    EXPECT_EQ(no_polygon.error(), "No Fill: select a polygon layer in the Layers pane first");
    // The name matches in any letter case and stands in for the missing active layer, so the
    // refusal is now about its type.
    const auto on_lines = s.run("layer.noFill", json{{"layer", "roads"}});
    ASSERT_FALSE(on_lines);
    EXPECT_EQ(on_lines.error(), "No Fill: this works on polygon layers");
}
