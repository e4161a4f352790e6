// The view of the active map as a longitude/latitude box, and the box of the
// layers an answer lists by id.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "engine/project/sample.hpp"
#include "engine/session.hpp"

namespace orvella::engine {
namespace session_extent_tests {

constexpr double kDegPerRad = 180.0 / std::numbers::pi;

double se_lon_of(double x) {
    return x / map::kMercatorRadius * kDegPerRad;
}
double se_lat_of(double y) {
    return (2.0 * std::atan(std::exp(y / map::kMercatorRadius)) - std::numbers::pi / 2.0) *
           kDegPerRad;
}

void se_camera(Session& s, double x, double y, double res, double bearing = 0.0) {
    s.map_mut().first.camera = map::Camera{{x, y}, res, bearing, 0.0};
}

bool se_is_empty(const geom::Extent& e) {
    const double inf = std::numeric_limits<double>::infinity();
    return e.min_x == inf && e.min_y == inf && e.max_x == -inf && e.max_y == -inf;
}

TEST(SessionViewExtent, NorthUpViewAtTheExportSize) {
    struct Case {
        double res;
        double width;
        double height;
    };
    for (const Case& c : std::vector<Case>{
             {1000.0, 1200.0, 720.0}, {250.0, 1200.0, 720.0}, {1000.0, 400.0, 900.0}}) {
        Session s(Project::create("P"));
        s.export_size = {c.width, c.height};
        se_camera(s, 0.0, 0.0, c.res);
        const geom::Extent e = s.view_extent_lonlat();
        const double half_w = c.width / 2.0 * c.res;
        const double half_h = c.height / 2.0 * c.res;
        EXPECT_NEAR(e.min_x, -se_lon_of(half_w), 1e-9) << c.res << " " << c.width;
        EXPECT_NEAR(e.max_x, se_lon_of(half_w), 1e-9) << c.res << " " << c.width;
        EXPECT_NEAR(e.min_y, -se_lat_of(half_h), 1e-9) << c.res << " " << c.width;
        EXPECT_NEAR(e.max_y, se_lat_of(half_h), 1e-9) << c.res << " " << c.width;
    }
}

TEST(SessionViewExtent, ViewWiderThanTheWorldIsNotWrapped) {
    Session s(Project::create("P"));
    se_camera(s, 0.0, 0.0, map::kMaxRes);
    const geom::Extent e = s.view_extent_lonlat();
    EXPECT_LT(e.min_x, -180.0);
    EXPECT_GT(e.max_x, 180.0);
    EXPECT_NEAR(e.max_x, se_lon_of(600.0 * map::kMaxRes), 1e-9);
}

TEST(SessionViewExtent, RotatedViewCoversMore) {
    Session s(Project::create("P"));
    se_camera(s, 1000000.0, 1000000.0, 500.0);
    const geom::Extent north_up = s.view_extent_lonlat();
    se_camera(s, 1000000.0, 1000000.0, 500.0, 45.0);
    const geom::Extent rotated = s.view_extent_lonlat();
    EXPECT_LT(rotated.min_x, north_up.min_x);
    EXPECT_LT(rotated.min_y, north_up.min_y);
    EXPECT_GT(rotated.max_x, north_up.max_x);
    EXPECT_GT(rotated.max_y, north_up.max_y);
    // The rotated ground's bounding box: (1200 + 720) / sqrt(2) pixels a side.
    const double half = (1200.0 + 720.0) / std::numbers::sqrt2 / 2.0 * 500.0;
    EXPECT_NEAR(rotated.max_x, se_lon_of(1000000.0 + half), 1e-6);
    EXPECT_NEAR(rotated.max_y, se_lat_of(1000000.0 + half), 1e-6);
}

TEST(SessionViewExtent, NothingConvertsGivesTheEmptyBox) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double x, y, res;
    };
    for (const Case& c : std::vector<Case>{{"infinite resolution", 0.0, 0.0, inf},
                                           {"NaN resolution", 0.0, 0.0, nan},
                                           {"NaN centre", nan, 0.0, 1000.0},
                                           {"infinite centre", inf, inf, 1000.0}}) {
        Session s(Project::create("P"));
        se_camera(s, c.x, c.y, c.res);
        EXPECT_TRUE(se_is_empty(s.view_extent_lonlat())) << c.what;
    }
}

TEST(SessionViewExtent, ZeroSizedViewIsItsCentre) {
    Session s(Project::create("P"));
    s.export_size = {0.0, 0.0};
    se_camera(s, 2000000.0, -1000000.0, 1000.0);
    const geom::Extent e = s.view_extent_lonlat();
    EXPECT_NEAR(e.min_x, se_lon_of(2000000.0), 1e-9);
    EXPECT_DOUBLE_EQ(e.min_x, e.max_x);
    EXPECT_NEAR(e.min_y, se_lat_of(-1000000.0), 1e-9);
    EXPECT_DOUBLE_EQ(e.min_y, e.max_y);
}

TEST(SessionViewExtent, ProjectionInverseFailingOutsideItsDomain) {
    Session s(Project::create("P"));
    s.map_mut().first.projection = map::MapProjection::custom("robinson");
    ASSERT_TRUE(map::projection::cached(s.map().projection));
    // Wider than the whole world map: the outer samples do not convert, so
    // nothing beyond the map's edge stretches the box.
    se_camera(s, 0.0, 0.0, 40000.0);
    const geom::Extent partly = s.view_extent_lonlat();
    ASSERT_FALSE(partly.is_empty());
    EXPECT_GE(partly.min_x, -180.0 - 1e-9);
    EXPECT_LE(partly.max_x, 180.0 + 1e-9);
    EXPECT_GT(partly.max_x, 90.0);
    EXPECT_GT(partly.max_y, 45.0);

    // Entirely off the map.
    se_camera(s, 60000000.0, 60000000.0, 10.0);
    EXPECT_TRUE(se_is_empty(s.view_extent_lonlat()));
}

TEST(SessionViewExtent, ProjectWithoutMapsUsesTheDefaultCamera) {
    Project p = Project::create("P");
    p.maps.clear();
    Session s(std::move(p));
    s.project.maps.clear();
    const geom::Extent e = s.view_extent_lonlat();
    const map::Camera c;
    EXPECT_NEAR(e.max_x, se_lon_of(600.0 * c.res), 1e-9);
    EXPECT_NEAR(e.min_y, se_lat_of(c.center[1] - 360.0 * c.res), 1e-9);
    EXPECT_NEAR(e.max_y, se_lat_of(c.center[1] + 360.0 * c.res), 1e-9);
    EXPECT_TRUE(s.project.maps.empty());
}

// The World Atlas sample: Countries 1, Lakes 2, Rivers 3, Cities 4.
std::unique_ptr<Session> se_atlas() {
    return std::make_unique<Session>(sample::world_atlas(map::Worldview::Default));
}

geom::Extent se_features_extent(const Session& s, std::uint32_t id) {
    const map::Layer* layer = s.map().find_layer(id);
    EXPECT_NE(layer, nullptr) << id;
    return layer ? layer->dataset.extent() : geom::Extent::empty();
}

geom::Extent se_joined(const geom::Extent& a, const geom::Extent& b) {
    return {std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
            std::max(a.max_y, b.max_y)};
}

TEST(SessionLayerIdsExtent, GrowsByTheListedLayers) {
    const auto s = se_atlas();
    const geom::Extent lakes = se_features_extent(*s, 2);
    const geom::Extent cities = se_features_extent(*s, 4);
    ASSERT_FALSE(lakes.is_empty());
    ASSERT_FALSE(cities.is_empty());
    ASSERT_NE(lakes, cities);

    EXPECT_EQ(s->extent_of_layer_ids(geom::Extent::empty(), nlohmann::json::parse("[2]")), lakes);
    EXPECT_EQ(s->extent_of_layer_ids(geom::Extent::empty(), nlohmann::json(2)), lakes);
    EXPECT_EQ(s->extent_of_layer_ids(geom::Extent::empty(), nlohmann::json::parse("[2, 4]")),
              se_joined(lakes, cities));
    EXPECT_EQ(s->extent_of_layer_ids(geom::Extent::empty(), nlohmann::json::parse("[4, 2, 4]")),
              se_joined(lakes, cities));

    // A running box is widened, never narrowed; an inverted one is replaced.
    const geom::Extent running{-500.0, 10.0, -400.0, 20.0};
    EXPECT_EQ(s->extent_of_layer_ids(running, nlohmann::json::parse("[2]")),
              se_joined(running, lakes));
    EXPECT_EQ(s->extent_of_layer_ids({5.0, 5.0, 1.0, 6.0}, nlohmann::json::parse("[2]")), lakes);
    // A NaN bound of the running box stays as it is.
    const geom::Extent with_nan = s->extent_of_layer_ids(
        {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, 0.0}, nlohmann::json(2));
    EXPECT_TRUE(std::isnan(with_nan.min_x));
    EXPECT_EQ(with_nan.max_y, lakes.max_y);
}

TEST(SessionLayerIdsExtent, SkipsWhatIsNoLayerOfTheActiveMap) {
    const auto s = se_atlas();
    // A layer of another map than the active one.
    data::Dataset far("Far", geom::GeometryType::Point, {});
    far.push_feature(geom::Geometry::point(170.0, -80.0), {});
    map::Map other;
    other.name = "Other";
    other.layers.push_back(map::Layer::from_dataset(9, std::move(far)));
    s->project.maps.push_back(std::move(other));
    ASSERT_EQ(s->map().name, "World");

    const geom::Extent running{1.0, 2.0, 3.0, 4.0};
    for (const char* values : {"[3.0]", "[2.0]", "[-3]", "[-2]", "[\"2\"]", "[true]", "[null]",
                               "[{\"id\": 2}]", "[[2]]", "[4294967298]", "[18446744073709551618]",
                               "[99]", "[9]", "[]", "{\"layers\": [2]}", "\"2\""}) {
        const nlohmann::json v = nlohmann::json::parse(values);
        EXPECT_EQ(s->extent_of_layer_ids(running, v), running) << values;
        EXPECT_EQ(s->extent_of_layer_ids(geom::Extent::empty(), v), geom::Extent::empty())
            << values;
    }
    // Usable ids among unusable values still count.
    EXPECT_EQ(s->extent_of_layer_ids(geom::Extent::empty(),
                                     nlohmann::json::parse("[3.0, -3, \"x\", 99, 2, 9]")),
              se_features_extent(*s, 2));

    // Once the other map is the active one, its layer is found.
    s->project.active_map = 1;
    EXPECT_EQ(s->extent_of_layer_ids(geom::Extent::empty(), nlohmann::json::parse("[9]")),
              (geom::Extent{170.0, -80.0, 170.0, -80.0}));
    EXPECT_EQ(s->extent_of_layer_ids(geom::Extent::empty(), nlohmann::json::parse("[2]")),
              geom::Extent::empty());
}

TEST(SessionLayerIdsExtent, LayersWithoutDataAreSkipped) {
    const auto s = se_atlas();
    const geom::Extent cities = se_features_extent(*s, 4);
    map::Map& m = s->map_mut().first;
    // A raster layer holding no raster data is empty, whatever features it
    // carries.
    ASSERT_GT(m.find_layer(2)->dataset.feature_count(), 0u);
    m.find_layer(2)->raster = map::RasterLayer{};
    const std::uint32_t bare = m.take_next_layer_id();
    m.layers.push_back(
        map::Layer::from_dataset(bare, data::Dataset("Bare", geom::GeometryType::Point, {})));

    const nlohmann::json ids = {2, bare, 4};
    EXPECT_EQ(s->extent_of_layer_ids(geom::Extent::empty(), ids), cities);
    EXPECT_EQ(s->extent_of_layer_ids(geom::Extent::empty(), nlohmann::json{2, bare}),
              geom::Extent::empty());
}

}  // namespace session_extent_tests
}  // namespace orvella::engine
