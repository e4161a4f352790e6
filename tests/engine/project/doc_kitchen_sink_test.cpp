// A project document holding every record family the reader knows (every
// renderer kind, label classes, groups, service groups, bookmarks, tables,
// datasets with every geometry and value kind, a custom coordinate system,
// custom ramps, raster and tile layers, time, view, design and editing
// records, and the records kept as read), written by the program itself:
// opening and saving it again gives the very same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/project.hpp"

namespace doc_kitchen_sink_test {

using orvella::engine::Project;

std::string kitchen_sink_text() {
    std::ifstream in(std::string(ORVELLA_TEST_DATA) + "/project/kitchen_sink.ovra", std::ios::binary);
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
    EXPECT_EQ(p->kept.gp_history.size(), 1u);
    EXPECT_TRUE(p->kept.timbrel.has_value());
}

}  // namespace doc_kitchen_sink_test
