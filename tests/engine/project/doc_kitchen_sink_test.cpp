// A project document holding every record family the reader knows (every
// renderer kind, label classes, groups, service groups, bookmarks, tables,
// datasets with every geometry and value kind, a custom coordinate system,
// custom ramps, raster and tile layers, time, view, design and editing
// records, the team link, geoprocessing history, layouts with every element
// kind, reports, presentations, models, tasks, notebooks, jobs, offline
// areas, catalogue records, trained models and style items), written by the
// program itself: opening and saving it again gives the very same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/project.hpp"

namespace doc_kitchen_sink_test {

using orvella::engine::Project;

std::string kitchen_sink_text(const char* file = "kitchen_sink.ovra") {
    std::ifstream in(std::string(ORVELLA_TEST_DATA) + "/project/" + file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(DocKitchenSink, OpensAndSavesByteForByte) {
    const std::string text = kitchen_sink_text();
    ASSERT_GT(text.size(), 10000u);
    auto project = Project::from_text(text);
    ASSERT_TRUE(project) << project.error();
    std::string saved;
    ASSERT_TRUE(project->serialize(saved));
    EXPECT_EQ(saved, text);

    // Saved again after reopening: still the same.
    auto again = Project::from_text(saved);
    ASSERT_TRUE(again) << again.error();
    std::string twice;
    ASSERT_TRUE(again->serialize(twice));
    EXPECT_EQ(twice, text);
}

TEST(DocKitchenSink, EveryFamilyIsReadIntoTheModel) {
    auto p = Project::from_text(kitchen_sink_text());
    ASSERT_TRUE(p) << p.error();
    ASSERT_EQ(p->maps.size(), 2u);
    EXPECT_EQ(p->active_map, 1u);
    const auto& m = p->maps[0];
    ASSERT_EQ(m.layers.size(), 4u);
    EXPECT_TRUE(m.layers[0].renderer.is_unique());
    EXPECT_TRUE(m.layers[1].renderer.is_graduated());
    EXPECT_TRUE(m.layers[2].renderer.is_proportional());
    EXPECT_TRUE(m.layers[3].renderer.is_single());
    EXPECT_TRUE(m.layers[3].raster.has_value());
    EXPECT_TRUE(m.layers[0].source.has_value());
    EXPECT_FALSE(m.layers[0].design.is_empty());
    EXPECT_EQ(m.layers[0].labels.classes.size(), 1u);
    EXPECT_EQ(m.layers[0].dataset.feature_count(), 5u);
    ASSERT_TRUE(m.layers[0].dataset.crs.has_value());
    EXPECT_EQ(m.groups.size(), 1u);
    EXPECT_EQ(m.service_groups.size(), 1u);
    EXPECT_EQ(m.bookmarks.size(), 2u);
    EXPECT_EQ(m.tiles.size(), 2u);
    EXPECT_TRUE(m.time.has_value());
    EXPECT_TRUE(m.swipe.has_value());
    EXPECT_EQ(m.body, "mars");
    ASSERT_EQ(p->tables.size(), 2u);
    EXPECT_TRUE(p->tables[1].dataset.crs.has_value());
    EXPECT_TRUE(p->tables[1].dataset.crs_incomplete);
    EXPECT_EQ(p->ramps.size(), 2u);
    ASSERT_EQ(p->gp_history.size(), 1u);
    EXPECT_TRUE(p->gp_history[0].command.has_value());
    ASSERT_EQ(p->layouts.size(), 2u);
    EXPECT_EQ(p->layouts[1].elements.size(), 10u);
    EXPECT_EQ(p->styles.size(), 1u);
    EXPECT_EQ(p->tasks.size(), 1u);
    ASSERT_EQ(p->models.size(), 1u);
    EXPECT_TRUE(p->models[0].graph.has_value());
    EXPECT_EQ(p->workspaces.size(), 2u);
    EXPECT_EQ(p->jobs.size(), 1u);
    ASSERT_EQ(p->offline_areas.size(), 1u);
    EXPECT_EQ(p->reports.size(), 1u);
    ASSERT_EQ(p->presentations.size(), 1u);
    EXPECT_EQ(p->presentations[0].pages.size(), 5u);
    EXPECT_EQ(p->notebooks.size(), 1u);
    EXPECT_EQ(p->dl_models.size(), 1u);
    EXPECT_EQ(p->shared.size(), 1u);
    EXPECT_EQ(p->data_stores.size(), 1u);
    ASSERT_TRUE(p->timbrel.has_value());
    EXPECT_FALSE(p->timbrel->layers.empty());
}

// A document saved before the later record families existed holds their
// lists empty: it opens, and saves back the same.
TEST(DocKitchenSink, CoreOnlyDocumentStillOpens) {
    const std::string text = kitchen_sink_text("kitchen_sink_core.ovra");
    auto p = Project::from_text(text);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->maps.size(), 2u);
    EXPECT_TRUE(p->layouts.empty());
    EXPECT_FALSE(p->timbrel.has_value());
    std::string saved;
    ASSERT_TRUE(p->serialize(saved));
    EXPECT_EQ(saved, text);
}

}  // namespace doc_kitchen_sink_test
