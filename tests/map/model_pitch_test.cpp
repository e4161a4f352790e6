#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "map/camera.hpp"

namespace {

using orvella::map::Camera;
using orvella::map::ViewBand;

Camera cam(double pitch, double bearing = 0.0, double res = 10.0) {
    Camera c;
    c.center = {1000.0, 2000.0};
    c.res = res;
    c.pitch = pitch;
    c.bearing = bearing;
    return c;
}

TEST(PitchedView, BandsOfA60DegreeView) {
    const auto bands = cam(60.0).pitched_bands(1000.0, 600.0);
    ASSERT_EQ(bands.size(), 2u);
    const double D = 900.0;
    const double S = std::sin(60.0 * M_PI / 180.0);
    // Band edges sit at the depths [570.58, 1141.15] and [1141.15, 2129.42],
    // widened by the margin 2 * d0 / D ground pixels on each side.
    const double near = 570.58;
    const double mid = 1141.15;
    const double far = 2129.42;
    const auto depth_scale = [&](double d, double m) { return (D - S * ((D - d) / S + m)) / D; };
    EXPECT_NEAR(bands[0].near_scale, depth_scale(near, 2 * near / D), 1e-4);
    EXPECT_NEAR(bands[0].far_scale, depth_scale(mid, -2 * near / D), 1e-4);
    EXPECT_NEAR(bands[1].near_scale, depth_scale(mid, 2 * mid / D), 1e-4);
    EXPECT_NEAR(bands[1].far_scale, depth_scale(far, -2 * mid / D), 1e-4);
    for (const auto& b : bands) {
        EXPECT_EQ(b.bearing, 0.0);
        EXPECT_EQ(b.pitch, 0.0);
        EXPECT_GE(b.width, 1.0);
        EXPECT_LE(b.width, 4096.0);
        EXPECT_LE(b.height, 4096.0);
        EXPECT_EQ(b.width, std::ceil(b.width));
    }
    // The far band is drawn coarser than the near one.
    EXPECT_GT(bands[1].res, bands[0].res);
}

TEST(PitchedView, FlatAndDegenerateViewsGiveOneBand) {
    struct Case {
        const char* what;
        double pitch, width, height;
        bool whole_view;  // the band is the camera itself
    };
    const Case cases[] = {
        {"flat", 0.0, 800, 600, true},
        {"pitch below the flat limit", 1e-7, 800, 600, true},
        {"zero height", 45.0, 800, 0, true},
        {"slight pitch over a short view", 1e-5, 800, 600, false},
    };
    for (const auto& c : cases) {
        const Camera k = cam(c.pitch);
        const auto bands = k.pitched_bands(c.width, c.height);
        ASSERT_EQ(bands.size(), 1u) << c.what;
        EXPECT_EQ(bands[0].near_scale, 1.0) << c.what;
        EXPECT_EQ(bands[0].far_scale, 1.0) << c.what;
        if (c.whole_view) {
            EXPECT_EQ(bands[0],
                      (ViewBand{1, 1, k.center, k.res, k.bearing, k.pitch, c.width, c.height}))
                << c.what;
        } else {
            // Made from the visible extent at the camera resolution.
            EXPECT_EQ(bands[0].res, k.res) << c.what;
            EXPECT_EQ(bands[0].pitch, 0.0) << c.what;
            EXPECT_NEAR(bands[0].width, c.width, 2.0) << c.what;
            EXPECT_NEAR(bands[0].height, c.height, 2.0) << c.what;
        }
    }
}

TEST(PitchedView, SteepViewCapsBands) {
    const auto bands = cam(85.0).pitched_bands(1920.0, 1080.0);
    ASSERT_GE(bands.size(), 2u);
    ASSERT_LE(bands.size(), 8u);
    for (const auto& b : bands) {
        EXPECT_LE(b.width, 4096.0);
        EXPECT_LE(b.height, 4096.0);
    }
}

TEST(PitchedView, RoundTripsAndLimits) {
    for (double bearing : {0.0, 30.0, -120.0}) {
        for (double pitch : {0.0, 40.0, 70.0}) {
            const Camera c = cam(pitch, bearing);
            for (auto [px, py] : {std::pair{400.0, 300.0}, {10.0, 590.0}, {790.0, 250.0}}) {
                const auto m = c.view_to_map(px, py, 800, 600);
                const auto back = c.map_to_view(m.x, m.y, 800, 600);
                ASSERT_TRUE(back.has_value());
                EXPECT_NEAR(back->x, px, 1e-6) << bearing << " " << pitch;
                EXPECT_NEAR(back->y, py, 1e-6) << bearing << " " << pitch;
            }
        }
    }
    // The centre pixel shows the centre.
    const Camera c = cam(60.0);
    const auto centre = c.view_to_map(500, 300, 1000, 600);
    EXPECT_NEAR(centre.x, 1000.0, 1e-9);
    EXPECT_NEAR(centre.y, 2000.0, 1e-9);

    // Just behind the near limit: none, but the clamped form gives a pixel
    // below the view.
    const double D = 900.0;
    const double S = std::sin(60.0 * M_PI / 180.0);
    const double v = (D - 0.05 * D) / S + 1.0;  // ground offset past the near limit
    const double y = 2000.0 - v * 10.0;
    EXPECT_FALSE(c.map_to_view(1000.0, y, 1000, 600).has_value());
    const auto clamped = c.map_to_view_clamped(1000.0, y, 1000, 600);
    EXPECT_GT(clamped.y, 600.0 * 10);

    // Above the horizon: on the far limit, 16 times farther out laterally
    // than the same pixel column seen on the centre row.
    const auto sky = c.view_to_map(600, -5000, 1000, 600);
    const auto row = c.view_to_map(600, 300, 1000, 600);
    EXPECT_NEAR((sky.x - 1000.0) / (row.x - 1000.0), 16.0, 1e-9);
    EXPECT_NEAR(sky.y, 2000.0 + 15.0 * D / S * 10.0, 1e-6);
}

TEST(PitchedView, VisibleExtent) {
    // Flat, north up: the view's pixels times the resolution.
    const auto flat = cam(0.0).visible_extent(800, 600);
    EXPECT_NEAR(flat.min_x, 1000.0 - 4000.0, 1e-9);
    EXPECT_NEAR(flat.max_x, 1000.0 + 4000.0, 1e-9);
    EXPECT_NEAR(flat.min_y, 2000.0 - 3000.0, 1e-9);
    EXPECT_NEAR(flat.max_y, 2000.0 + 3000.0, 1e-9);
    // Bearing 90: width and height exchange roles.
    const auto turned = cam(0.0, 90.0).visible_extent(800, 600);
    EXPECT_NEAR(turned.max_x - turned.min_x, 6000.0, 1e-6);
    EXPECT_NEAR(turned.max_y - turned.min_y, 8000.0, 1e-6);
    // Pitched: the far edge reaches farther than the near one.
    const auto tilted = cam(60.0).visible_extent(1000, 600);
    EXPECT_GT(tilted.max_y - 2000.0, 2000.0 - tilted.min_y);
}

TEST(PitchedView, PanTable) {
    struct Case {
        const char* what;
        double pitch, bearing, dx, dy, want_dx, want_dy;  // centre change in map units
    };
    const double k85 = 1.0 / std::cos(85.0 * M_PI / 180.0);
    const Case cases[] = {
        {"drag right moves centre west", 0, 0, 10, 0, -100, 0},
        {"drag down moves centre north", 0, 0, 0, 10, 0, 100},
        {"bearing 90 turns the drag (screen right is south)", 0, 90, 10, 0, 0, 100},
        {"pitch stretches vertical drags", 85, 0, 0, 10, 0, 100 * k85},
        {"pitch leaves horizontal drags", 85, 0, 10, 0, -100, 0},
    };
    for (const auto& c : cases) {
        Camera k = cam(c.pitch, c.bearing);
        k.pan_pixels(c.dx, c.dy);
        EXPECT_NEAR(k.center[0] - 1000.0, c.want_dx, 1e-6) << c.what;
        EXPECT_NEAR(k.center[1] - 2000.0, c.want_dy, 1e-6) << c.what;
    }
    EXPECT_NEAR(k85, 11.47, 0.01);
}

TEST(PitchedView, ZoomAbout) {
    // About the centre pixel: the resolution halves and the centre stays.
    Camera c = cam(50.0, 20.0);
    c.zoom_about(2.0, 400, 300, 800, 600);
    EXPECT_NEAR(c.res, 5.0, 1e-12);
    EXPECT_NEAR(c.center[0], 1000.0, 1e-6);
    EXPECT_NEAR(c.center[1], 2000.0, 1e-6);

    // About another pixel: the map point under it stays under it.
    for (double pitch : {0.0, 45.0}) {
        Camera z = cam(pitch, 33.0);
        const auto before = z.view_to_map(650, 420, 800, 600);
        z.zoom_about(3.0, 650, 420, 800, 600);
        const auto after = z.view_to_map(650, 420, 800, 600);
        EXPECT_NEAR(after.x, before.x, 1e-6) << pitch;
        EXPECT_NEAR(after.y, before.y, 1e-6) << pitch;
    }

    // Above the horizon: zooms about the centre.
    Camera sky = cam(80.0);
    sky.zoom_about(2.0, 400, -10000, 800, 600);
    EXPECT_NEAR(sky.center[0], 1000.0, 1e-6);
    EXPECT_NEAR(sky.center[1], 2000.0, 1e-6);

    // Factors that are not positive finite numbers change nothing; the
    // resolution stays within its bounds.
    for (double bad : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        Camera k = cam(30.0);
        k.zoom_about(bad, 100, 100, 800, 600);
        EXPECT_EQ(k, cam(30.0));
    }
    Camera deep = cam(0.0, 0.0, 0.2);
    deep.zoom_about(100.0, 400, 300, 800, 600);
    EXPECT_EQ(deep.res, 0.15);
}

}  // namespace
