/*
 * Checks two yes-or-no questions about layers: whether one can be drawn as a snapshot, and whether
 * a source is a shapefile that has not been opened. The first depends on the layer's kind and
 * styling, on the map's swipe, and on a feature count that comes from the dataset or from a
 * streamed reader. The second looks at the source's path and at how the source was obtained. A
 * small fake reader supplies the counts, so no data file is needed.
 */
#include "render/view/layer_tests.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "data/provider.hpp"
#include "map/map.hpp"

namespace layer_snapshot_test {

namespace r = orvella::render;
namespace map = orvella::map;
namespace data = orvella::data;
namespace geom = orvella::geom;

// Builds a layer of `n` points along the diagonal. `kind` sets just the geometry type the dataset
// declares; the features pushed are points whatever it is.
map::Layer point_layer(std::uint32_t id, int n,
                       geom::GeometryType kind = geom::GeometryType::Point) {
    data::Dataset ds("pts", kind, {});
    for (int i = 0; i < n; ++i) ds.push_feature(geom::Geometry::point(i, i), {});
    return map::Layer::from_dataset(id, std::move(ds));
}

// No streamed reader in the tree walks chunks yet: this one only reports a
// feature count, which is all the snapshot test reads of it.
class CountingReader : public data::FeatureProvider {
  public:
    // An empty `count` stands for a reader that does not know how many features it has.
    CountingReader(std::optional<std::uint64_t> count, bool chunks) : chunks_(chunks) {
        info_.feature_count = count;
    }
    bool supports_chunks() const override { return chunks_; }
    const data::SourceInfo& info() const override { return info_; }
    std::variant<data::FeatureQueryResult, data::DataError> query(
        const data::FeatureQuery&) const override {
        // An empty result satisfies the interface without reporting an error.
        return data::FeatureQueryResult{};
    }

  private:
    data::SourceInfo info_;
    bool chunks_;
};

TEST(CanSnapshotLayer, FeatureLimitFromTheDataset) {
    map::Map m;
    // The limit is inclusive: 50,000 features pass and 50,001 do not.
    const map::Layer at_limit = point_layer(1, 50'000);
    const map::Layer over = point_layer(2, 50'001);
    EXPECT_TRUE(r::can_snapshot_layer(m, at_limit));
    EXPECT_FALSE(r::can_snapshot_layer(m, over));
    m.swipe = map::Swipe{1, 0.5};
    EXPECT_FALSE(r::can_snapshot_layer(m, at_limit));
    // The swipe is matched by layer id, so one aimed at id 7 does not affect layer 1.
    m.swipe = map::Swipe{7, 0.5};
    EXPECT_TRUE(r::can_snapshot_layer(m, at_limit));
}

TEST(CanSnapshotLayer, OnlyPlainPointLayers) {
    const map::Map m;
    const map::Layer base = point_layer(1, 3);
    // The unchanged layer must pass first; otherwise the refusals below would not show that the
    // single change in each case caused them.
    ASSERT_TRUE(r::can_snapshot_layer(m, base));
    struct Case {
        const char* what;
        void (*change)(map::Layer&);
    };
    const Case cases[] = {
        {"raster", [](map::Layer& l) { l.raster = map::RasterLayer{}; }},
        {"lines", [](map::Layer& l) { l.dataset.geometry_type = geom::GeometryType::Polyline; }},
        {"no geometry kind",
         [](map::Layer& l) { l.dataset.geometry_type = geom::GeometryType::None; }},
        {"aggregation", [](map::Layer& l) { l.aggregation = map::Aggregation{}; }},
        {"graphics", [](map::Layer& l) { l.graphics = true; }},
        {"mask", [](map::Layer& l) { l.mask = "Lakes"; }},
        {"blend", [](map::Layer& l) { l.blend = map::BlendMode::Multiply; }},
    };
    for (const Case& c : cases) {
        // Starting again from `base` keeps one case's change from carrying over into the next.
        map::Layer l = base;
        c.change(l);
        EXPECT_FALSE(r::can_snapshot_layer(m, l)) << c.what;
    }
}

TEST(CanSnapshotLayer, StreamedReaderCountWins) {
    const map::Map m;
    struct Case {
        std::optional<std::uint64_t> count;
        bool chunks;
        bool can;
    };
    // The dataset holds 3 features; a chunked reader's count replaces that.
    const Case cases[] = {
        {50'000, true, true},
        {50'001, true, false},
        {std::nullopt, true, false},
        {90'000, false, true},  // not walked in chunks: the dataset's count
    };
    // The reader's count replaces the dataset's 3 only if it supports chunks. An unknown count
    // from such a reader means no, with no fallback to the 3, whereas 90,000 from a reader without
    // chunks is ignored.
    for (const Case& c : cases) {
        map::Layer l = point_layer(1, 3);
        l.source = map::SourceLayer{};
        l.source->path = "/data/points.fgb";
        l.source->handle = std::make_shared<CountingReader>(c.count, c.chunks);
        EXPECT_EQ(r::can_snapshot_layer(m, l), c.can) << c.count.value_or(0) << " " << c.chunks;
    }
}

TEST(UnopenedShapefile, FileNamesAndOrigins) {
    struct Case {
        const char* path;
        bool shapefile;
    };
    // The decision rests on the last path component: letter case and a trailing slash do not
    // matter, but there must be a name before the extension, so ".shp" alone fails. With
    // "roads.shp.zip" just the final extension counts. A URL is judged by the same rule as a local
    // path.
    const Case cases[] = {
        {"/data/Roads.Shp", true},
        {"roads.shp", true},
        {"C:/gis/ROADS.SHP", true},
        {"/data/roads.shp/", true},
        {"/data/.shp", false},
        {".shp", false},
        {"/data/roads.shp.zip", false},
        {"/data/roads.shx", false},
        {"/data/..", false},
        {"/data/roads", false},
        {"", false},
        {"https://example.com/data/roads.fgb", false},
        {"https://example.com/data/roads.shp", true},
    };
    for (const Case& c : cases) {
        map::SourceLayer s;
        s.path = c.path;
        EXPECT_EQ(r::is_unopened_shapefile(s), c.shapefile) << c.path;
    }

    map::SourceLayer none;
    EXPECT_FALSE(r::is_unopened_shapefile(none));

    map::SourceLayer opening;
    opening.path = "/data/roads.shp";
    // The path would qualify by its name, so the pending open alone turns the answer to false.
    opening.pending_open = std::make_shared<map::PendingOpen>();
    EXPECT_FALSE(r::is_unopened_shapefile(opening));

    map::SourceLayer converted;
    converted.path = "/data/roads.shp";
    // Each of the three origins is set on its own source with a qualifying path, which shows that
    // any one of them is enough to rule it out.
    converted.gdal = map::GdalOrigin{};
    EXPECT_FALSE(r::is_unopened_shapefile(converted));
    map::SourceLayer queried;
    queried.path = "/data/roads.shp";
    queried.duckdb = map::DuckdbOrigin{};
    EXPECT_FALSE(r::is_unopened_shapefile(queried));
    map::SourceLayer table;
    table.path = "/data/roads.shp";
    table.postgis = map::PostgisOrigin{};
    EXPECT_FALSE(r::is_unopened_shapefile(table));
}

}  // namespace layer_snapshot_test
