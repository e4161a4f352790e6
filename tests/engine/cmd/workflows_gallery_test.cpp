// gp.gallery through the session: the ready and feature groups from the
// tool table, the raster group's workflows followed by the raster tools of
// the table and of the registered providers (at most 40), and the errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/tools.hpp"
#include "base/text.hpp"
#include "engine/session.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;

// Runs gp.gallery through a Session and compares its JSON entries with what the tool catalogue
// holds. wfg_gallery fetches a group and wfg_ids reduces it to ids, so that the order of entries
// is checked too. The raster test must register its provider before it asks for the list; the
// other tests look at groups with a fixed content or at the error texts. The provider brings 45
// raster tools, more than the 40 the gallery lists, so the cut falls among them whatever the table
// adds.
constexpr std::size_t kWfgProvidedRaster = 45;

// A provider of 45 raster tools (two toolbox spellings) and one that is not.
void wfg_register_raster_tools() {
    // A function-local static runs its initializer once per process, so a repeated test run does
    // not register the provider a second time.
    static const bool done = [] {
        analysis::register_provider(
            "gallery-test",
            [] {
                std::vector<analysis::ToolSpec> tools;
                for (std::size_t i = 0; i < kWfgProvidedRaster; ++i) {
                    analysis::ToolSpec t;
                    t.id = "galleryRaster" + std::to_string(i);
                    t.name = "Gallery Raster " + std::to_string(i);
                    // Even numbers get "Imagery Raster", odd ones "Extras › RASTER cells": the
                    // word stands at another place and in another letter case, and both must
                    // match.
                    t.toolbox = i % 2 ? "Extras › RASTER cells" : "Imagery Raster";
                    t.summary = "Raster tool " + std::to_string(i) + ".";
                    tools.push_back(t);
                    // The vector tool goes in right after galleryRaster0, far ahead of the cut, so
                    // its absence from the list can come from its toolbox but not from the limit.
                    if (i == 0) {
                        analysis::ToolSpec v = t;
                        v.id = "galleryVector";
                        v.name = "Gallery Vector";
                        // The space splits the word, so a search for "raster" in the lowercased
                        // toolbox finds nothing here.
                        v.toolbox = "Vector › Rast er";
                        tools.push_back(v);
                    }
                }
                return tools;
            },
            [](const analysis::ToolSpec& t, analysis::ToolHost&,
               const json&) -> base::Result<analysis::ToolOutput> {
                return base::fail(t.name + ": not run in tests");
            });
        return true;
    }();
    (void)done;
}

std::vector<std::string> wfg_ids(const json& entries) {
    std::vector<std::string> out;
    for (const json& e : entries) out.push_back(e["id"].get<std::string>());
    return out;
}

// A failed command is reported with its parameters and gives an empty array, so the caller's own
// comparison fails next instead of reading a missing value.
json wfg_gallery(Session& s, const json& params) {
    auto r = s.run("gp.gallery", params);
    EXPECT_TRUE(r) << params.dump() << ": " << r.error();
    return r ? *r : json::array();
}

TEST(WorkflowsGallery, ReadyAndFeatureGroupsListTheirTools) {
    Session s(Project::create("P"));
    // Listing must not be undoable work: the undo stack is measured here and compared after all
    // the calls.
    const std::size_t steps = s.history.undo_stack.size();
    const json ready = wfg_gallery(s, json::object());
    EXPECT_EQ(wfg_ids(ready), (std::vector<std::string>{"buffer", "clip", "erase", "dissolve",
                                                        "convexHull", "featureToPoint", "simplify",
                                                        "countPoints", "calculateGeometry"}));
    // Each entry: the tool's own texts, run by gp.run.
    for (const json& e : ready) {
        // The expected entry is built from the catalogue, so a reworded tool needs no change here.
        // Whole objects are compared, so an extra key fails as well.
        const analysis::ToolSpec* tool = analysis::find_tool(e["id"].get<std::string>());
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(e, json({{"command", "gp.run"},
                           {"id", tool->id},
                           {"name", tool->name},
                           {"summary", tool->summary}}));
    }
    EXPECT_EQ(wfg_gallery(s, {{"kind", "ready"}}), ready);
    // A kind that is not a text is the ready group.
    EXPECT_EQ(wfg_gallery(s, {{"kind", 3}}), ready);
    EXPECT_EQ(wfg_gallery(s, {{"kind", nullptr}}), ready);

    const json feature = wfg_gallery(s, {{"kind", "feature"}});
    EXPECT_EQ(wfg_ids(feature),
              (std::vector<std::string>{"buffer", "dissolve", "countPoints", "clip",
                                        "summaryStatistics", "selectByLocation"}));
    // Index 4 is summaryStatistics in the order checked just above.
    EXPECT_EQ(feature[4]["name"], analysis::find_tool("summaryStatistics")->name);
    EXPECT_EQ(s.history.undo_stack.size(), steps);
}

TEST(WorkflowsGallery, RasterGroupWorkflowsThenAtMostFortyRasterTools) {
    wfg_register_raster_tools();
    Session s(Project::create("P"));
    const json raster = wfg_gallery(s, {{"kind", "raster"}});
    // The limit of 40 counts tools and leaves out the four workflows, which makes 44 entries. It
    // is an assertion because the entries are indexed below.
    ASSERT_EQ(raster.size(), 4u + 40u);
    const json workflows = json::array({
        {{"command", "raster.function"},
         {"id", "raster.function"},
         {"name", "Raster Functions"},
         {"summary",
          "Slope, aspect, hillshade, NDVI, band math, remap, threshold and resampling."}},
        {{"command", "analysis.suitability"},
         {"id", "analysis.suitability"},
         {"name", "Suitability Modeler"},
         {"summary", "Weighted overlay of scored rasters."}},
        {{"command", "analysis.viewshed"},
         {"id", "analysis.viewshed"},
         {"name", "Viewshed"},
         {"summary", "The cells visible from an observer on a DEM."}},
        {{"command", "analysis.interpolate"},
         {"id", "analysis.interpolate"},
         {"name", "Interpolate (IDW)"},
         {"summary", "A raster surface from point values."}},
    });
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(raster[i], workflows[i]) << i;

    // The table's raster tools first, in table order.
    std::vector<std::string> table;
    for (const analysis::ToolSpec& t : analysis::builtin_tools()) {
        // The same rule the gallery is held to: "raster" anywhere in the toolbox, ignoring case.
        if (base::text::ascii_lowercase(t.toolbox).find("raster") != std::string::npos)
            table.push_back(t.id);
    }
    ASSERT_FALSE(table.empty());
    // With 40 or more raster tools in the table no provider tool would be listed, and the checks
    // below would have nothing to look at.
    ASSERT_LT(table.size(), 40u);
    const std::vector<std::string> ids = wfg_ids(raster);
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(ids[4 + i], table[i]) << i;
    const analysis::ToolSpec* zonal = analysis::find_tool("zonalStats");
    ASSERT_NE(zonal, nullptr);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "zonalStats"), ids.end());
    // Then the providers' raster tools, whatever the toolbox's letter case,
    // cut at forty tools in all; the vector tool never.
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "galleryVector"), ids.end());
    std::size_t provided = 0;
    // Provider entries start after the workflows and the table's tools: with 10 table tools that
    // is index 14, leaving 30 places up to index 43. Ids of another provider are passed over,
    // while this one's must count up from 0 without a gap.
    for (std::size_t i = 4 + table.size(); i < ids.size(); ++i) {
        EXPECT_EQ(raster[i]["command"], "gp.run");
        if (ids[i].starts_with("galleryRaster")) {
            EXPECT_EQ(ids[i], "galleryRaster" + std::to_string(provided)) << i;
            ++provided;
        }
    }
    EXPECT_GT(provided, 0u);
    EXPECT_LT(provided, kWfgProvidedRaster);
    // The first 12 characters are the summary without its number, so the last entry is one of this
    // provider's tools.
    EXPECT_EQ(raster.back()["summary"].get<std::string>().substr(0, 12), "Raster tool ");
}

TEST(WorkflowsGallery, OtherKindsAreRefused) {
    Session s(Project::create("P"));
    // Kinds are matched exactly, without folding case or trimming blanks.
    for (const char* kind : {"Ready", "RASTER", "features", "", " ready"}) {
        auto r = s.run("gp.gallery", {{"kind", kind}});
        ASSERT_FALSE(r) << kind;
        EXPECT_EQ(r.error(), "unknown gallery '" + std::string(kind) + "'");
    }
    auto r = s.run("gp.gallery", {{"kind", std::string(5000, 'k')}});
    ASSERT_FALSE(r);
    // The refused kind has 5000 letters, and the message must quote a shortened form of it.
    EXPECT_LT(r.error().size(), 200u);
    EXPECT_TRUE(r.error().starts_with("unknown gallery 'kkk")) << r.error();
}

}  // namespace
}  // namespace orvella::engine
