/*
 * Checks how a tilted view projects ground points, and two Mercator helpers, against numbers
 * worked out by hand. A view takes offsets from its centre in logical pixels, y downwards, and
 * divides them by a depth that shrinks as points come lower on the screen or rise above the
 * ground. The focal distance is 1.5 times the height, and points nearer than 0.05 of it are
 * refused. A refusal raises the caller's flag; the ground and raised forms leave an empty slot,
 * while the prefix form cuts the list. The Mercator cases need no view.
 */
#include "render/view/pitched.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "map/camera.hpp"

namespace pitched_view_test {

namespace r = orvella::render;
namespace map = orvella::map;
namespace geom = orvella::geom;

using P = std::array<double, 2>;
using F = std::array<float, 2>;

TEST(PitchedView, FlatViewIsAShift) {
    const r::PitchedView v(800, 600, 0, 2.0f);
    EXPECT_FALSE(v.tilted());
    bool behind = false;
    const std::vector<P> offsets = {{0, 0}, {10, -20}, {-300, 250}};
    const auto out = v.project_ground(offsets, behind);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FALSE(behind);
    EXPECT_EQ(out[0], (F{800, 600}));
    // The centre is added before the pixel ratio multiplies: (400 + 10, 300 - 20) × 2 = (820,
    // 560).
    EXPECT_EQ(out[1], (F{820, 560}));
    EXPECT_EQ(out[2], (F{200, 1100}));
}

TEST(PitchedView, PitchBeyondRangeOrUnusableHeight) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double height, pitch;
        bool tilted;
        double tilt_sin;
    };
    // Finite pitches above 85 clamp to 85, but an infinite or NaN pitch gives a flat view instead
    // of the steepest one. A height that is zero, negative or not finite also turns the tilt off,
    // whatever the pitch.
    const Case cases[] = {
        {600, 120, true, std::sin(85 * 0.017453292519943295)},
        {600, 85, true, std::sin(85 * 0.017453292519943295)},
        {600, 30, true, std::sin(30 * 0.017453292519943295)},
        {600, 9e-7, false, 0},
        {600, nan, false, 0},
        {600, inf, false, 0},
        {0, 30, false, 0},
        {-10, 30, false, 0},
        {nan, 30, false, 0},
        {inf, 30, false, 0},
    };
    for (const Case& c : cases) {
        const r::PitchedView v(800, c.height, c.pitch, 1.0f);
        EXPECT_EQ(v.tilted(), c.tilted) << c.height << " " << c.pitch;
        EXPECT_EQ(v.sin_tilt(), c.tilt_sin) << c.height << " " << c.pitch;
        // Written as a comparison so that a NaN focal distance fails too; an infinite one would
        // pass.
        EXPECT_TRUE(v.focal() > 0) << c.height << " " << c.pitch;
    }
    // A flat view of height 0 still has a focal distance of 1.5.
    EXPECT_EQ(r::PitchedView(800, 0, 30, 1.0f).focal(), 1.5);
}

TEST(PitchedView, NearLimitCutsPointsTooCloseToTheCamera) {
    // Pitch 30, H = 600: f = 900, s = 0.5, near limit 45.
    const r::PitchedView v(800, 600, 30, 1.0f);
    ASSERT_NEAR(v.focal(), 900.0, 1e-12);
    bool behind = false;
    // Depth is 900 - 0.5y: y = 1720 gives 40, under the limit of 45, and y = 1700 gives 50, just
    // past it. The last point has the full depth of 900, so its x is 400 + 5.
    const std::vector<P> offsets = {{0, 1720}, {0, 1700}, {5, 0}};
    const auto out = v.project_ground(offsets, behind);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(behind);
    EXPECT_FALSE(out[0]);
    ASSERT_TRUE(out[1]);  // depth 50
    // The result is near 26800, where neighbouring floats lie about 0.002 apart, hence the looser
    // tolerance.
    EXPECT_NEAR((*out[1])[1], 300 + 900 * 1700 * std::cos(30 * 0.017453292519943295) / 50, 1e-2);
    ASSERT_TRUE(out[2]);  // the sequence goes on after a refused point
    EXPECT_NEAR((*out[2])[0], 405.0f, 1e-4);
}

TEST(PitchedView, RaisedPointsUseTheFullDepth) {
    const r::PitchedView v(800, 600, 30, 1.0f);
    const double s = v.sin_tilt(), c = v.cos_tilt(), f = v.focal();
    bool behind = false;
    const std::vector<P> offsets = {{40, 100}};
    const auto out = v.project_raised(offsets, 60, behind);
    ASSERT_TRUE(out[0]);
    // Height shortens the depth as well as lifting the point: 900 - 50 - 51.96 ≈ 798.04, which
    // puts the point near (445.1, 363.8).
    const double depth = f - 100 * s - 60 * c;
    EXPECT_FLOAT_EQ((*out[0])[0], static_cast<float>(400 + f * 40 / depth));
    EXPECT_FLOAT_EQ((*out[0])[1], static_cast<float>(300 + f * (100 * c - 60 * s) / depth));
    // Must come before the next call, which shares the flag and raises it.
    EXPECT_FALSE(behind);
    // A roof so high that it passes the camera plane is refused.
    const auto gone = v.project_raised(offsets, 1e4, behind);
    EXPECT_FALSE(gone[0]);
    EXPECT_TRUE(behind);
}

TEST(PitchedView, PrefixStopsAtTheFirstRefusedPoint) {
    const r::PitchedView v(800, 600, 30, 3.0f);
    // The last point would project well on its own, but is dropped because it follows a refused
    // one.
    std::vector<P> pts = {{0, 0}, {10, 100}, {0, 1720}, {0, 0}};
    bool behind = false;
    v.project_ground_prefix(pts, behind);
    EXPECT_TRUE(behind);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0], (P{400, 300}));  // logical pixels: the ratio is not applied
    // A non-finite point stops it as well.
    std::vector<P> nan_pts = {{1, 1}, {std::nan(""), 0}, {2, 2}};
    // Cleared by hand, or the true left by the first call would satisfy the check below.
    behind = false;
    v.project_ground_prefix(nan_pts, behind);
    EXPECT_TRUE(behind);
    EXPECT_EQ(nan_pts.size(), 1u);
    // All fine: untouched flag, every point kept.
    std::vector<P> ok = {{1, 1}, {2, 2}};
    behind = false;
    v.project_ground_prefix(ok, behind);
    EXPECT_FALSE(behind);
    EXPECT_EQ(ok.size(), 2u);
}

TEST(PitchedView, ScalePointsNarrowsBeforeMultiplying) {
    // 0.1 narrowed then tripled differs from 0.3 narrowed.
    const std::vector<P> pts = {{0.1, 1e300}};
    const auto out = r::scale_points_to_pixels(pts, 3.0f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 0.1f * 3.0f);
    // 1e300 is beyond the range of float, so it becomes infinity and is passed on instead of being
    // refused.
    EXPECT_TRUE(std::isinf(out[0][1]));
}

TEST(MercatorHelpers, NearestCopyOfTheLongitude) {
    struct Case {
        double reference, lon, moved;
    };
    const Case cases[] = {
        {179, -179, 181}, {0, -179, -179}, {-179, 179, -181},
        {540, 0, 720},    {180, 0, 360},  // half a turn rounds away from zero
        {-180, 0, -360},
    };
    for (const Case& c : cases) {
        // The expected longitudes equal lon + 360 × round((reference - lon) / 360): for 179 and
        // -179, 358 / 360 rounds to 1 and gives 181; for 540 and 0, 1.5 rounds to 2 and gives 720.
        const auto got = r::mercator::lon_lat_to_metres_near(c.reference, c.lon, 10);
        EXPECT_DOUBLE_EQ(got[0], c.moved * 0.017453292519943295 * 6378137.0)
            << c.reference << " " << c.lon;
        // Mercator y depends on latitude alone, so longitude 0 serves for every case.
        EXPECT_EQ(got[1], map::mercator_forward(0, 10)->y);
    }
    // Latitude 90 is clamped to the Mercator limit: finite.
    const auto pole = r::mercator::lon_lat_to_metres_near(0, 0, 90);
    EXPECT_TRUE(std::isfinite(pole[1]));
    EXPECT_EQ(pole[1], map::mercator_forward(0, 85.05112878)->y);
    EXPECT_NEAR(pole[1], 20037508.34, 0.01);
    // Always an answer.
    EXPECT_TRUE(std::isnan(r::mercator::lon_lat_to_metres_near(0, std::nan(""), 0)[0]));
}

TEST(MercatorHelpers, LinesConvertInPlaceWithoutWrapping) {
    // 190 and -190 must keep their own x instead of becoming -170 and 170. The empty line keeps
    // its place, so the third stays at index 2, and its latitude of -95 is clamped to the southern
    // limit.
    std::vector<geom::Line> lines = {{{190, 0}, {-190, 45}}, {}, {{0, -95}}};
    r::mercator::lines_from_lon_lat(lines);
    EXPECT_DOUBLE_EQ(lines[0][0].x, 190 * 0.017453292519943295 * 6378137.0);
    EXPECT_DOUBLE_EQ(lines[0][1].x, -190 * 0.017453292519943295 * 6378137.0);
    EXPECT_EQ(lines[0][1].y, map::mercator_forward(0, 45)->y);
    EXPECT_TRUE(lines[1].empty());
    EXPECT_EQ(lines[2][0].y, map::mercator_forward(0, -85.05112878)->y);
}

}  // namespace pitched_view_test
