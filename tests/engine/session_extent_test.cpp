// The view of the active map as a longitude/latitude box.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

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

}  // namespace session_extent_tests
}  // namespace orvella::engine
