#include "render/view/view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "map/map.hpp"
#include "map/projection/globe.hpp"

namespace view_camera_test {

namespace r = orvella::render;
namespace map = orvella::map;
namespace geom = orvella::geom;

constexpr double kPi = std::numbers::pi;

r::RenderView make_view(double w, double h, double cx, double cy, double res, double bearing = 0,
                        double pitch = 0, double ratio = 1) {
    return r::RenderView{w, h, ratio, cx, cy, res, bearing, pitch};
}

// ---------------------------------------------------------------------------
// Map to view
// ---------------------------------------------------------------------------

TEST(RenderViewCamera, FlatViewWithBearingTurnsEastToUp) {
    const auto v = make_view(800, 600, 1000, 2000, 10, 90);
    const auto p = v.map_to_view(1000 + 100 * 10, 2000);
    EXPECT_NEAR(p[0], 400.0, 1e-9);
    EXPECT_NEAR(p[1], 200.0, 1e-9);  // 100 pixels above the centre
    // North-up: a plain shift and scale, y downwards.
    const auto q = make_view(800, 600, 1000, 2000, 10).map_to_view(1100, 1900);
    EXPECT_EQ(q[0], 410.0);
    EXPECT_EQ(q[1], 310.0);
}

TEST(RenderViewCamera, PitchPushesNearPointsLowerAndOutwards) {
    const auto flat = make_view(800, 600, 0, 0, 1);
    const auto tilted = make_view(800, 600, 0, 0, 1, 0, 60);
    // 100 px right of and 100 px below the centre on the ground.
    const auto f = flat.map_to_view(100, -100);
    const auto t = tilted.map_to_view(100, -100);
    EXPECT_GT(t[0], f[0]);
    // den = 900 - sin60·100, screen y = 300 + cos60·100·900/den.
    const double den = 900 - std::sin(60 * kPi / 180) * 100;
    EXPECT_NEAR(t[0], 400 + 100 * 900 / den, 1e-9);
    EXPECT_NEAR(t[1], 300 + std::cos(60 * kPi / 180) * 100 * 900 / den, 1e-9);
    EXPECT_GT(t[1], 300.0);
    // Far behind the camera: placed as if the depth were 0.05 × D.
    const auto behind = tilted.map_to_view(10, -100000);
    EXPECT_NEAR(behind[0], 400 + 10 * 900 / 45.0, 1e-6);
    EXPECT_NEAR(behind[1], 300 + std::cos(60 * kPi / 180) * 100000 * 900 / 45.0, 1e-3);
}

TEST(RenderViewCamera, PitchAboveLimitOrUnusableActsAsClamped) {
    struct Case {
        double pitch, height;
        double same_as_pitch;  // -1: flat
    };
    const double nan = std::nan("");
    const Case cases[] = {{120, 600, 85}, {85, 600, 85}, {nan, 600, -1}, {30, 0, -1},
                          {30, -5, -1},   {30, nan, -1}, {5e-7, 600, -1}};
    for (const Case& c : cases) {
        const auto v = make_view(800, c.height, 0, 0, 1, 0, c.pitch);
        const auto got = v.map_to_view(50, -70);
        std::array<double, 2> want;
        if (c.same_as_pitch < 0) {
            want = {400 + 50.0, c.height / 2 + 70.0};
        } else {
            want = make_view(800, c.height, 0, 0, 1, 0, c.same_as_pitch).map_to_view(50, -70);
        }
        if (std::isnan(want[1])) {
            EXPECT_EQ(got[0], want[0]) << c.pitch << " " << c.height;
            EXPECT_TRUE(std::isnan(got[1]));
        } else {
            EXPECT_EQ(got, want) << c.pitch << " " << c.height;
        }
    }
}

// ---------------------------------------------------------------------------
// Screen to map and back
// ---------------------------------------------------------------------------

TEST(RenderViewCamera, InverseIsShiftAndScaleWhenFlat) {
    const auto cam = r::CameraModel::of(make_view(800, 600, 500, -250, 20));
    EXPECT_EQ(cam.screen_to_map(400, 300), (std::array<double, 2>{500, -250}));
    EXPECT_EQ(cam.screen_to_map(401, 300), (std::array<double, 2>{520, -250}));
    EXPECT_EQ(cam.screen_to_map(400, 301), (std::array<double, 2>{500, -270}));
}

TEST(RenderViewCamera, AboveTheHorizonGoesToTheFarPoint) {
    // Pitch 60: the horizon is c·D/s ≈ 519.6 px above the centre (row
    // -219.6); rows just below it lie beyond 16 focal distances.
    const auto cam = r::CameraModel::of(make_view(800, 600, 0, 0, 1, 0, 60));
    const double d = 900;
    const double s = std::sin(60 * kPi / 180);
    for (const double y : {-219.0, -219.6, -250.0, -1000.0}) {
        const auto m = cam.screen_to_map(500, y);
        EXPECT_NEAR(m[0], 16 * 100.0, 1e-9);
        EXPECT_NEAR(m[1], 15 * d / s, 1e-6);  // map y upwards: ground y −15 D / s
    }
    // Turned by the bearing: bearing 90 sends "straight ahead" to the east.
    const auto turned =
        r::CameraModel::of(make_view(800, 600, 0, 0, 1, 90, 60)).screen_to_map(400, -300);
    EXPECT_NEAR(turned[0], 15 * d / s, 1e-6);
    EXPECT_NEAR(turned[1], 0.0, 1e-6);
}

TEST(RenderViewCamera, ForwardUndoesInverseBelowTheHorizon) {
    const auto cam = r::CameraModel::of(make_view(640, 480, 12345, -678, 3.5, 37, 50));
    for (double y = 200; y <= 480; y += 40) {
        for (double x = 0; x <= 640; x += 80) {
            const auto m = cam.screen_to_map(x, y);
            const auto s = cam.map_to_screen(m[0], m[1]);
            ASSERT_TRUE(s.has_value());
            EXPECT_NEAR(s->x, x, 1e-6);
            EXPECT_NEAR(s->y, y, 1e-6);
            const auto c = cam.map_to_screen_clamped(m[0], m[1]);
            EXPECT_NEAR(c[0], x, 1e-6);
            EXPECT_NEAR(c[1], y, 1e-6);
        }
    }
    // Behind the near limit: no answer, while the clamped form still gives one.
    // (The view looks along (sin 37°, cos 37°); behind is the other way.)
    EXPECT_FALSE(cam.map_to_screen(12345 - std::sin(37 * kPi / 180) * 1e6,
                                   -678 - std::cos(37 * kPi / 180) * 1e6));
    // Just above the horizon row: the far point, which the forward camera
    // shows again at 16 focal distances, below the horizon.
    const auto far = cam.screen_to_map(320, -1000);
    const auto back = cam.map_to_screen(far[0], far[1]);
    ASSERT_TRUE(back.has_value());
    EXPECT_NEAR(back->depth, 16 * 1.5 * 480, 1e-6);
}

// ---------------------------------------------------------------------------
// Longitude/latitude bounds
// ---------------------------------------------------------------------------

const geom::Extent kWorld{-180, -85, 180, 85};

TEST(ViewLonLatBounds, NorthUpViewAtOriginIsSymmetric) {
    map::Map m;
    const auto b = r::view_lonlat_bounds(m, make_view(800, 600, 0, 0, 1000));
    EXPECT_NEAR(b.min_x, -b.max_x, 1e-12);
    EXPECT_NEAR(b.min_y, -b.max_y, 1e-12);
    EXPECT_NEAR(b.max_x, 400000 / 6378137.0 * 180 / kPi, 1e-9);
    EXPECT_GT(b.max_y, 0.0);
}

TEST(ViewLonLatBounds, RotationWidensTheBox) {
    map::Map m;
    const auto plain = r::view_lonlat_bounds(m, make_view(800, 600, 0, 0, 1000));
    const auto turned = r::view_lonlat_bounds(m, make_view(800, 600, 0, 0, 1000, 45));
    EXPECT_GT(turned.max_x, plain.max_x);
    EXPECT_GT(turned.max_y, plain.max_y);
    // The footprint's half width: (800 cos45 + 600 sin45) / 2 pixels.
    EXPECT_NEAR(turned.max_x, 1000 * 700 * std::sqrt(0.5) / 6378137.0 * 180 / kPi, 1e-9);
}

TEST(ViewLonLatBounds, PitchedViewReachesFartherAhead) {
    map::Map m;
    const auto flat = r::view_lonlat_bounds(m, make_view(800, 600, 0, 0, 100));
    const auto tilted = r::view_lonlat_bounds(m, make_view(800, 600, 0, 0, 100, 0, 60));
    EXPECT_GT(tilted.max_y, flat.max_y);
    EXPECT_LT(tilted.max_y - 0.0, 90.0);
}

TEST(ViewLonLatBounds, ViewOverTheTopOfMercatorHoldsThePole) {
    map::Map m;
    // Top of the ground extent: 19.5e6 + 300 × 3000 = 20.4e6 m.
    const auto b = r::view_lonlat_bounds(m, make_view(800, 600, 0, 19.5e6, 3000));
    EXPECT_EQ(b.max_y, 90.0);
    EXPECT_EQ(b.min_x, -180.0);
    EXPECT_EQ(b.max_x, 180.0);
    EXPECT_GT(b.min_y, 0.0);
    // Just below the top: no pole.
    const auto below = r::view_lonlat_bounds(m, make_view(800, 600, 0, 19.0e6, 3000));
    EXPECT_LT(below.max_y, 90.0);
    EXPECT_GT(below.min_x, -180.0);
}

TEST(ViewLonLatBounds, GlobeAndFailuresGiveTheWholeWorld) {
    map::Map globe;
    globe.projection = map::MapProjection::globe();
    EXPECT_EQ(r::view_lonlat_bounds(globe, make_view(800, 600, 0, 0, 10)), kWorld);

    // A corner far off the projected world cannot be unprojected.
    map::Map robinson;
    robinson.projection = map::MapProjection::custom("robinson");
    ASSERT_TRUE(map::projection::cached(robinson.projection));
    EXPECT_EQ(r::view_lonlat_bounds(robinson, make_view(800, 600, 0, 0, 1e5)), kWorld);
    // A small view inside it is not the whole world.
    EXPECT_NE(r::view_lonlat_bounds(robinson, make_view(800, 600, 0, 0, 100)), kWorld);

    map::Map web;
    const double nan = std::nan("");
    EXPECT_EQ(r::view_lonlat_bounds(web, make_view(800, 600, nan, 0, 10)), kWorld);
    EXPECT_EQ(r::view_lonlat_bounds(
                  web, make_view(800, 600, 0, 0, std::numeric_limits<double>::infinity())),
              kWorld);
}

TEST(ViewLonLatBounds, CustomProjectionViewOverThePole) {
    map::Map m;
    m.projection = map::MapProjection::custom("northPolar");
    ASSERT_TRUE(map::projection::cached(m.projection));
    const auto b = r::view_lonlat_bounds(m, make_view(800, 600, 0, 0, 1000));
    EXPECT_EQ(b.min_x, -180.0);
    EXPECT_EQ(b.max_x, 180.0);
    EXPECT_EQ(b.max_y, 90.0);
    EXPECT_GT(b.min_y, 80.0);
    EXPECT_LT(b.min_y, 90.0);
}

TEST(ViewLonLatBounds, InvertedExtentSamplesOnlyItsCorners) {
    // Polar stereographic: along an edge that does not pass the pole the latitude
    // peaks between the corners, so the edge samples matter.
    map::Map m;
    m.projection = map::MapProjection::custom("northPolar");
    const auto p = map::projection::cached(m.projection);
    ASSERT_TRUE(p);
    const auto normal = r::view_lonlat_bounds(m, make_view(200, 100, 0, -3e6, 1e4));
    // A negative resolution inverts the extent: x0 = 1e6 > x1, y0 = -2.5e6 > y1.
    const auto inverted = r::view_lonlat_bounds(m, make_view(200, 100, 0, -3e6, -1e4));
    const auto edge_mid = p->inverse(0, -2.5e6);
    const auto corner = p->inverse(1e6, -2.5e6);
    ASSERT_TRUE(edge_mid && corner);
    EXPECT_NEAR(normal.max_y, edge_mid->y, 1e-9);
    EXPECT_NEAR(inverted.max_y, corner->y, 1e-9);
    EXPECT_LT(inverted.max_y, normal.max_y - 0.1);
}

// ---------------------------------------------------------------------------
// Directions between views
// ---------------------------------------------------------------------------

TEST(ViewDirectionAngle, BearingOfTheTargetTurnsTheDirection) {
    r::DirectionContext ctx;
    ctx.source = r::CameraModel::of(make_view(800, 600, 0, 0, 10));
    ctx.target = r::CameraModel::of(make_view(800, 600, 0, 0, 10, 90));
    ctx.limit_y = -1e9f;
    const auto a = r::view_direction_angle(ctx, 400, 300, 0.0f);
    ASSERT_TRUE(a.has_value());
    EXPECT_NEAR(*a, -kPi / 2, 1e-5);
    // The same camera keeps every direction.
    ctx.target = ctx.source;
    for (const float ang : {0.3f, -2.0f, 3.0f}) {
        const auto same = r::view_direction_angle(ctx, 123, 456, ang);
        ASSERT_TRUE(same.has_value());
        EXPECT_NEAR(*same, ang, 1e-4);
    }
}

TEST(ViewDirectionAngle, LimitRowAndDepthRefuse) {
    r::DirectionContext ctx;
    ctx.source = r::CameraModel::of(make_view(800, 600, 0, 0, 10));
    ctx.target = r::CameraModel::of(make_view(800, 600, 0, 0, 10, 0, 60));
    ctx.limit_y = 250.0f;
    // The centre lands at row 300 of B: below the limit, so it counts.
    EXPECT_TRUE(r::view_direction_angle(ctx, 400, 300, 0.5f).has_value());
    // A point that lands above row 250 of B (about row 234) counts for nothing.
    EXPECT_FALSE(r::view_direction_angle(ctx, 400, 150, 0.5f).has_value());
    EXPECT_TRUE(r::view_direction_angle(ctx, 400, 200, 0.5f).has_value());  // about row 254
    // Deeper than D / 0.3 in the pitched target: refused even with no limit.
    ctx.limit_y = -1e9f;
    ctx.source = r::CameraModel::of(make_view(800, 600, 0, 0, 1000));
    EXPECT_FALSE(r::view_direction_angle(ctx, 400, -2000, 0.5f).has_value());
    // Behind the target camera.
    EXPECT_FALSE(r::view_direction_angle(ctx, 400, 5000, 0.5f).has_value());
}

// ---------------------------------------------------------------------------
// Device pixels to longitude/latitude and back
// ---------------------------------------------------------------------------

TEST(PixelToLonLat, PixelRatioDividesFirst) {
    r::PixelContext ctx;
    ctx.pixel_ratio = 2;
    ctx.view = make_view(800, 600, 1e6, 2e6, 500, 20, 30, 2);
    const auto a = r::pixel_to_lonlat(ctx, 2 * 800, 600);
    r::PixelContext one = ctx;
    one.pixel_ratio = 1;
    const auto b = r::pixel_to_lonlat(one, 800, 300);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // The centre pixel shows the view's centre.
    const auto c = r::pixel_to_lonlat(ctx, 800, 600);
    ASSERT_TRUE(c);
    const auto want = map::mercator_inverse(1e6, 2e6);
    EXPECT_NEAR((*c)[0], want->x, 1e-9);
    EXPECT_NEAR((*c)[1], want->y, 1e-9);
    // The callable form gives the same.
    EXPECT_EQ(r::frame_pixel_to_lon_lat(ctx)(2 * 800, 600), a);
}

TEST(PixelToLonLat, GlobeSkyAndRefusedInverseGiveNothing) {
    map::Camera cam;
    cam.center = {0, 0};
    cam.res = 30000;
    const auto globe = map::GlobeView::make(cam, 800, 600);
    r::PixelContext ctx;
    ctx.globe = &globe;
    ctx.view = make_view(800, 600, 0, 0, 30000);
    EXPECT_FALSE(r::pixel_to_lonlat(ctx, 0, 0).has_value());
    const auto mid = r::pixel_to_lonlat(ctx, 400, globe.disc_center_y);
    ASSERT_TRUE(mid.has_value());
    EXPECT_LE(std::fabs((*mid)[1]), 90.0);

    // A projection that has no answer off its world.
    const auto robinson = map::projection::cached(map::MapProjection::custom("robinson"));
    ASSERT_TRUE(robinson);
    r::PixelContext flat;
    flat.projection = robinson.get();
    flat.view = make_view(800, 600, 0, 0, 1e5);
    EXPECT_FALSE(r::pixel_to_lonlat(flat, 0, 0).has_value());
    EXPECT_TRUE(r::pixel_to_lonlat(flat, 400, 300).has_value());
    // Without a projection a non-finite map point gives nothing.
    r::PixelContext bad;
    bad.view = make_view(800, 600, std::nan(""), 0, 10);
    EXPECT_FALSE(r::pixel_to_lonlat(bad, 1, 1).has_value());
}

TEST(LonLatToPixels, ProjectsTurnsAndScales) {
    map::Map m;
    const auto v = make_view(800, 600, 0, 0, 1000, 0, 0, 2);
    const std::vector<geom::Coord> pts = {{0, 0}, {1, 0}, {std::nan(""), 0}, {0, 95}};
    const auto px = v.lon_lat_to_pixels(m, pts);
    ASSERT_EQ(px.size(), 4u);
    ASSERT_TRUE(px[0]);
    EXPECT_EQ(*px[0], (std::array<float, 2>{800, 600}));
    ASSERT_TRUE(px[1]);
    const double x1 = 1 * 0.017453292519943295 * 6378137.0 / 1000;
    EXPECT_EQ((*px[1])[0], static_cast<float>(400 + x1) * 2.0f);
    EXPECT_FALSE(px[2]);  // refused by the projection
    ASSERT_TRUE(px[3]);   // clamped to the Mercator limit
    EXPECT_LT((*px[3])[1], 600.0f);

    // A tilted view: the point behind the near limit gives nothing.
    const auto tilted = make_view(800, 600, 0, 0, 1000, 0, 60);
    const auto lat_far_south = map::mercator_inverse(0, -1000.0 * 1e5);
    const std::vector<geom::Coord> two = {{0, 0}, {0, lat_far_south->y}};
    const auto tp = tilted.lon_lat_to_pixels(m, two);
    ASSERT_TRUE(tp[0]);
    EXPECT_EQ(*tp[0], (std::array<float, 2>{400, 300}));
    EXPECT_FALSE(tp[1]);
}

TEST(LonLatToPixels, RoundTripsWithTheInverse) {
    map::Map m;
    const auto v = make_view(640, 480, 2e6, 5e6, 800, -30, 40, 1.5);
    const std::vector<geom::Coord> pts = {{18, 41}, {17.5, 40.8}, {18.3, 41.2}};
    const auto px = v.lon_lat_to_pixels(m, pts);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        ASSERT_TRUE(px[i]);
        const auto back = v.pixels_to_lon_lat(nullptr, nullptr, (*px[i])[0], (*px[i])[1]);
        ASSERT_TRUE(back);
        EXPECT_NEAR((*back)[0], pts[i].x, 1e-3);
        EXPECT_NEAR((*back)[1], pts[i].y, 1e-3);
    }
}

}  // namespace view_camera_test
