// Opening a project file gives its text back as the features are read: a
// document several release steps long, its features longer than a page (so
// one crosses a page boundary at each giving back), opens with every feature
// as it was saved.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/mapped_text.hpp"
#include "engine/project.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace {

// A dataset of `count` polygons, each about 9 kB of text once saved, with a
// text attribute that tells them apart.
data::Dataset polygons(std::size_t count, std::size_t seed) {
    data::Dataset ds("polygons", geom::GeometryType::Polygon,
                     {data::Field{"name", data::FieldType::Text, {}}});
    for (std::size_t i = 0; i < count; ++i) {
        geom::Polygon ring(1);
        for (std::size_t j = 0; j < 200; ++j) {
            ring[0].push_back({double(i % 360) - 180.0 + double(j) / 997.0,
                               double((i + seed) % 170) - 85.0 + 0.5 / double(j + 1)});
        }
        ring[0].push_back(ring[0].front());
        ds.push_feature(
            geom::Geometry(geom::MultiPolygon{{ring}}),
            {data::Value::text("polygon " + std::to_string(seed) + "/" + std::to_string(i))});
    }
    return ds;
}

TEST(ProjectFileRelease, ADocumentOfManyStepsOpensAsItWasSaved) {
    Project p = Project::create("many steps");
    p.maps[0].layers.push_back(map::Layer::from_dataset(1, polygons(1800, 1)));
    p.maps[0].next_layer_id = 2;
    p.tables.push_back({1, polygons(1500, 2)});
    tests::TempDir dir;
    const std::string path = dir.at("big.ovra");
    ASSERT_TRUE(p.write_file(path));
    const std::string text = tests::TempDir::read(path);
    ASSERT_GT(text.size(), 3 * base::MappedText::kReleaseStep);

    // Saved numbers read back exactly, so the project saved is what the
    // whole text reads as.
    const auto& layer = p.maps[0].layers[0].dataset.features();
    const auto& table = p.tables[0].dataset.features();
    const auto opened = Project::read_file(path);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(opened->maps[0].layers[0].dataset.features() == layer);
    EXPECT_TRUE(opened->tables[0].dataset.features() == table);

    // The reading does give pages back on this document: the reader's own
    // hook, followed on the same text, leaves the front of it as zeros.
    auto mapped = base::MappedText::open(path);
    ASSERT_TRUE(mapped);
    const std::string_view in_pages = mapped->text();
    const auto again = Project::from_text(
        in_pages, [&](std::size_t oldest) { mapped->release_before(in_pages.substr(oldest)); });
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(mapped->gave_back());
    EXPECT_EQ(in_pages.front(), '\0');
    EXPECT_TRUE(again->maps[0].layers[0].dataset.features() == layer);
    EXPECT_TRUE(again->tables[0].dataset.features() == table);
}

}  // namespace
}  // namespace orvella::engine
