// Map frame cameras and fits, frame outlines, line conversions and grid
// label texts.
#include "map/layout/frame_geometry.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "geom/bodies.hpp"
#include "map/map.hpp"

namespace orvella::map::layout {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// At the equator of the default map the resolution is the scale times 0.0254 / 96, so 100000 gives
// about 26.458. The result is then held within 0.15..160000.
TEST(LayoutFrameCamera, ScaleBecomesResolutionWithinTheCameraLimits) {
    Map m;
    struct Case {
        double scale, bearing, pitch, want_res, want_bearing, want_pitch;
    };
    // Scale 1 would give about 0.00026 and is raised to 0.15, while 1e15 is lowered to 160000. An
    // infinite or NaN scale is not clamped but replaced, giving 30000. Bearings wrap into the
    // half-open range above -180 up to 180, so 270 becomes -90 and 540 becomes 180. Pitch stops at
    // 85, a tiny pitch of 1e-7 becomes exactly 0, and NaN angles become 0.
    const Case cases[] = {
        {100000, 0, 0, 100000 * 0.0254 / 96, 0, 0},
        {kInf, 270, 120, 30000, -90, 85},
        {1, -190, 0.0000001, 0.15, 170, 0},
        {1e15, kNaN, kNaN, 160000, 0, 0},
        {kNaN, 540, 30, 30000, 180, 30},
    };
    for (const auto& c : cases) {
        const Camera cam = frame_camera(m, 0, 0, c.scale, c.bearing, c.pitch);
        EXPECT_NEAR(cam.res, c.want_res, 1e-9) << c.scale;
        EXPECT_EQ(cam.bearing, c.want_bearing) << c.bearing;
        EXPECT_EQ(cam.pitch, c.want_pitch) << c.pitch;
        EXPECT_NEAR(cam.center[0], 0, 1e-6);
        EXPECT_NEAR(cam.center[1], 0, 1e-6);
    }
    // The plain number guards the formula itself, which the table above merely repeats.
    EXPECT_NEAR(frame_camera(m, 0, 0, 100000, 0, 0).res, 26.458333333333333, 1e-9);
}

TEST(LayoutFrameCamera, CentreProjectedOrTheMapsOwn) {
    Map m;
    m.camera.center = {1000, -2000};
    const Camera lost = frame_camera(m, kNaN, 10, 50000, 0, 0);
    // One bad coordinate discards the pair: the valid latitude 10 is not mixed with the map's own
    // x.
    EXPECT_EQ(lost.center, (std::array<double, 2>{1000, -2000}));

    const Camera placed = frame_camera(m, 10, 60, 50000, 0, 0);
    const auto want = m.project_lon_lat(10, 60);
    // The projection returns an optional, so it is asserted before being dereferenced.
    ASSERT_TRUE(want);
    EXPECT_DOUBLE_EQ(placed.center[0], want->x);
    EXPECT_DOUBLE_EQ(placed.center[1], want->y);
    // At 60° north a Web Mercator unit covers half a ground metre.
    EXPECT_NEAR(placed.res, 50000 * 0.0254 / 96 / 0.5, 1e-6);

    // Beyond the camera's bounds the centre is held at them.
    const Camera far = frame_camera(m, 500, 0, 50000, 0, 0);
    EXPECT_EQ(far.center[0], kCentreBoundX);
}

TEST(LayoutFrameCamera, OtherBodiesScaleTheGround) {
    Map earth;
    Map mars;
    mars.body = "mars";
    // The ratio of the radii says how much ground one map unit covers on the smaller body.
    const double ratio = geom::find_body("mars").mean_radius() / geom::kSphereRadius;
    // Without this check the test could pass for nothing: if the lookup returned an Earth-sized
    // body the ratio would be near 1 and both cameras would agree.
    ASSERT_LT(ratio, 0.6);
    EXPECT_NEAR(frame_camera(mars, 0, 0, 100000, 0, 0).res,
                frame_camera(earth, 0, 0, 100000, 0, 0).res / ratio, 1e-9);
}

TEST(LayoutFrameCamera, ProjectedMapsUseTheirOwnGround) {
    Map m;
    m.projection = MapProjection::custom("robinson");
    const auto xy = m.project_lon_lat(40, 50);
    ASSERT_TRUE(xy);
    const Camera cam = frame_camera(m, 40, 50, 250000, 10, 0);
    EXPECT_DOUBLE_EQ(cam.center[0], xy->x);
    EXPECT_DOUBLE_EQ(cam.center[1], xy->y);
    // The ground scale is taken at the projected centre, in map units, not at the longitude and
    // latitude.
    const double g = m.ground_scale_at(xy->x, xy->y);
    // A ground scale of exactly 1 would make the division below impossible to notice.
    EXPECT_NE(g, 1.0);
    EXPECT_NEAR(cam.res, 250000 * 0.0254 / 96 / g, 1e-9);
    EXPECT_EQ(cam.bearing, 10);
}

// Boxes are given as west, south, east, north. A box whose west lies beyond its east, or south
// beyond its north, is refused, as are NaN values and frame sides that are zero, negative or NaN.
// A box of a single point is accepted, as OnePointBoxTakesOneUnit shows.
TEST(LayoutFitFrame, RefusesBoxesAndFramesWithoutArea) {
    Map m;
    EXPECT_FALSE(fit_frame(m, {2, 0, 1, 1}, 100, 100));
    EXPECT_FALSE(fit_frame(m, {0, 2, 1, 1}, 100, 100));
    EXPECT_FALSE(fit_frame(m, {0, 0, 1, 1}, 0, 100));
    EXPECT_FALSE(fit_frame(m, {0, 0, 1, 1}, 100, -1));
    EXPECT_FALSE(fit_frame(m, {0, 0, 1, 1}, kNaN, 100));
    EXPECT_FALSE(fit_frame(m, {kNaN, kNaN, kNaN, kNaN}, 100, 100));
}

// The fit takes the larger of the two scales needed for width and height, with a tenth added as
// margin. One degree across 0.18 m needs about 0.68 million, and one degree down 0.1 m needs about
// 1.22 million, so the height decides.
TEST(LayoutFitFrame, HeightDecidesForAWideFrame) {
    Map m;
    const auto fit = fit_frame(m, {0, 0, 1, 1}, 180, 100);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->center.x, 0.5, 1e-9);
    // The centre is the middle of the projected box. Mercator stretches towards the pole, so it
    // lies slightly north of 0.5.
    EXPECT_NEAR(fit->center.y, 0.50002, 1e-5);
    const double across = 1 * std::numbers::pi / 180 * 6378137;
    // This is the Mercator northing of 1° north; π/360 is half a degree in radians.
    const double down = std::log(std::tan(std::numbers::pi / 4 + std::numbers::pi / 360)) * 6378137;
    // The cosine of the centre's latitude turns Mercator lengths into ground lengths.
    const double b = std::cos(fit->center.y * std::numbers::pi / 180);
    EXPECT_NEAR(across * b * 1.1 / 0.18, 0.68e6, 0.01e6);
    EXPECT_NEAR(fit->scale, down * b * 1.1 / 0.1, 1.0);
    EXPECT_NEAR(fit->scale, 1.22e6, 0.01e6);
}

// A box without extent counts as one map unit: 1 × 1.1 / 0.001 m gives 1100 in a frame of 1 mm.
TEST(LayoutFitFrame, OnePointBoxTakesOneUnit) {
    Map m;
    const auto small = fit_frame(m, {0, 0, 0, 0}, 1, 1);
    ASSERT_TRUE(small);
    EXPECT_NEAR(small->scale, 1100, 1e-6);
    EXPECT_EQ(small->center, (geom::Coord{0, 0}));
    const auto held = fit_frame(m, {0, 0, 0, 0}, 100, 100);
    ASSERT_TRUE(held);
    // The formula gives 1.1 / 0.1 = 11 here, which is raised to the smallest scale, 100.
    EXPECT_EQ(held->scale, 100);
    const auto whole = fit_frame(m, {-180, -90, 180, 90}, 1, 1);
    ASSERT_TRUE(whole);
    // The whole world in 1 mm would need over 4e10, so the scale is held at the upper limit.
    EXPECT_EQ(whole->scale, 10'000'000'000.0);
}

TEST(LayoutFitFrame, ProjectedMapsAndOtherBodies) {
    Map moll;
    moll.projection = MapProjection::custom("+proj=moll");
    const auto fit = fit_frame(moll, {10, 40, 20, 50}, 100, 100);
    ASSERT_TRUE(fit);
    // The exact centre depends on the projection, so the test only asks that it lies inside the
    // box. The scale bounds are equally loose: ten degrees of latitude are about 1.1e6 m, which in
    // a 0.1 m frame with the margin gives about 1.2e7.
    EXPECT_GT(fit->center.x, 10);
    EXPECT_LT(fit->center.x, 20);
    EXPECT_GT(fit->center.y, 40);
    EXPECT_LT(fit->center.y, 50);
    EXPECT_GT(fit->scale, 5e6);
    EXPECT_LT(fit->scale, 2e7);

    Map earth;
    Map mars;
    mars.body = "mars";
    const double ratio = geom::find_body("mars").mean_radius() / geom::kSphereRadius;
    const auto e = fit_frame(earth, {10, 40, 20, 50}, 100, 100);
    const auto r = fit_frame(mars, {10, 40, 20, 50}, 100, 100);
    ASSERT_TRUE(e && r);
    // The same box covers less ground on Mars, so its scale shrinks by the ratio. In frame_camera
    // the scale is given and the resolution grows instead.
    EXPECT_NEAR(r->scale / e->scale, ratio, 1e-9);
}

// Outlines are in unit coordinates, from 0 to 1 along each side of the frame. Circle and ellipse
// therefore share one outline: 96 points at distance 0.5 from the middle, starting at (1, 0.5),
// with point 24 a quarter turn on and point 48 half a turn on. A polygon returns its own points
// unchanged.
TEST(LayoutFrameShape, Outlines) {
    const auto rect = FrameShape{}.outline();
    EXPECT_EQ(rect, (std::vector<geom::Coord>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    for (auto kind : {FrameShape::Kind::Circle, FrameShape::Kind::Ellipse}) {
        const auto round = FrameShape{kind, {}}.outline();
        ASSERT_EQ(round.size(), 96u);
        EXPECT_EQ(round[0], (geom::Coord{1, 0.5}));
        EXPECT_NEAR(round[24].x, 0.5, 1e-12);
        EXPECT_NEAR(round[24].y, 1.0, 1e-12);
        EXPECT_NEAR(round[48].x, 0.0, 1e-12);
        for (const auto& p : round) EXPECT_NEAR(std::hypot(p.x - 0.5, p.y - 0.5), 0.5, 1e-12);
    }
    const std::vector<geom::Coord> pts{{0, 0}, {1, 0}, {0.5, 1}};
    EXPECT_EQ(FrameShape::polygon(pts).outline(), pts);
}

// The angle is the direction in which the line points, with positive angles going up. A head at
// the start turns it by 180°, so the rising diagonal of 26.57° becomes -153.43°. Horizontal lines
// take their length from the box width, vertical ones from its height, and diagonals from both,
// here about 44.72.
TEST(LayoutLine, AnglesAndLengthsOfBoxes) {
    const double diag = std::atan(20.0 / 40.0) * 180 / std::numbers::pi;
    struct Case {
        LineDirection dir;
        ArrowHead head;
        double angle, length;
    };
    const Case cases[] = {
        {LineDirection::Horizontal, ArrowHead::End, 0, 40},
        {LineDirection::Horizontal, ArrowHead::Start, 180, 40},
        {LineDirection::Vertical, ArrowHead::None, -90, 20},
        {LineDirection::Vertical, ArrowHead::Start, 90, 20},
        {LineDirection::Falling, ArrowHead::Both, -diag, std::hypot(40, 20)},
        {LineDirection::Rising, ArrowHead::None, diag, std::hypot(40, 20)},
        {LineDirection::Rising, ArrowHead::Start, diag - 180, std::hypot(40, 20)},
    };
    for (const auto& c : cases) {
        const LineBox box{5, 5, 40, 20, c.dir, c.head};
        EXPECT_NEAR(line_angle(box), c.angle, 1e-9) << int(c.dir) << " " << int(c.head);
        EXPECT_NEAR(line_length(box), c.length, 1e-9) << int(c.dir);
    }
}

// The angle says where a single head points, whichever of Start or End is passed in, and the
// result names the end of the box that lies there. So End at 90° becomes Start, the top, and Start
// at 0.1° becomes End, the right.
TEST(LayoutLine, FromPolarBoxes) {
    const LineBox up = line_from_polar(100, 50, 40, 90, ArrowHead::End);
    EXPECT_EQ(up.dir, LineDirection::Vertical);
    EXPECT_EQ(up.head, ArrowHead::Start);  // the head sits at the top
    EXPECT_NEAR(up.w, 6, 1e-12);
    EXPECT_NEAR(up.h, 40, 1e-12);
    // The box is centred on the given point: 100 - 6 / 2 = 97 across and 50 - 40 / 2 = 30 down.
    // Axis-parallel lines get a box 6 thick.
    EXPECT_NEAR(up.x, 97, 1e-12);
    EXPECT_NEAR(up.y, 30, 1e-12);

    const LineBox flat = line_from_polar(0, 0, 40, 0.1, ArrowHead::Start);
    // An angle this close to an axis snaps to it instead of giving a very flat diagonal.
    EXPECT_EQ(flat.dir, LineDirection::Horizontal);
    EXPECT_EQ(flat.head, ArrowHead::End);
    EXPECT_NEAR(flat.h, 6, 1e-12);

    const LineBox left = line_from_polar(0, 0, 40, 180, ArrowHead::End);
    EXPECT_EQ(left.dir, LineDirection::Horizontal);
    EXPECT_EQ(left.head, ArrowHead::Start);

    const LineBox nan_len = line_from_polar(0, 0, kNaN, 0, ArrowHead::None);
    // A NaN length is replaced by 10, while finite lengths are held within 0.05..5000, as the zero
    // and huge cases show. A NaN angle reads as horizontal.
    EXPECT_NEAR(nan_len.w, 10, 1e-12);
    const LineBox zero = line_from_polar(0, 0, 0, 0, ArrowHead::None);
    EXPECT_EQ(zero.w, 0.05);
    EXPECT_EQ(zero.h, 6);
    const LineBox nan_angle = line_from_polar(0, 0, 20, kNaN, ArrowHead::Both);
    EXPECT_EQ(nan_angle.dir, LineDirection::Horizontal);
    EXPECT_EQ(nan_angle.head, ArrowHead::Both);
    const LineBox huge = line_from_polar(0, 0, 1e9, 45, ArrowHead::None);
    EXPECT_NEAR(line_length(huge), 5000, 1e-6);
}

TEST(LayoutLine, FromPolarRoundTrips) {
    for (double angle : {30.0, 135.0, -60.0, -150.0, 200.0, -315.0, 45.0}) {
        for (double length : {3.0, 40.0, 1234.5}) {
            for (auto head : {ArrowHead::End, ArrowHead::Start}) {
                const LineBox box = line_from_polar(50, 60, length, angle, head);
                // The angles may differ by a full turn, since -315 comes back as 45. The remainder
                // lies around zero, whereas a plain modulo could give a value just below 360 after
                // rounding.
                const double back = std::remainder(line_angle(box) - angle, 360.0);
                EXPECT_NEAR(back, 0, 1e-9) << angle << " " << length;
                EXPECT_NEAR(line_length(box), length, 1e-9) << angle;
                EXPECT_NEAR(box.x + box.w / 2, 50, 1e-9);
                EXPECT_NEAR(box.y + box.h / 2, 60, 1e-9);
            }
            for (auto head : {ArrowHead::None, ArrowHead::Both}) {
                const LineBox box = line_from_polar(50, 60, length, angle, head);
                EXPECT_EQ(box.head, head);
                // Without a single head the line has no direction, so the angle is only recovered
                // up to half a turn.
                const double back = std::remainder(line_angle(box) - angle, 180.0);
                EXPECT_NEAR(back, 0, 1e-9) << angle;
            }
        }
    }
}

// In Dms format minutes appear when the step or the value needs them: 12 with step 0.5 gives
// 12°00′, and -12.5 shows its minutes even with step 1. A step of 1/120 degree adds seconds, so
// 12.5125 becomes 12°30′45″.
TEST(LayoutGridLabel, Texts) {
    struct Case {
        GridFormat format;
        bool hemisphere;
        double value;
        bool longitude;
        // In Decimal format the step sets the number of places: 1 gives none, 0.1 one, 0.25 two
        // and 0.001 three. There are at most four, so step 0.00001 still gives 3.1416.
        double step;
        const char* want;
    };
    const Case cases[] = {
        {GridFormat::Dms, false, -12.5, false, 1, "-12\u00B030\u2032"},
        {GridFormat::Dms, true, -12.5, true, 1, "12\u00B030\u2032W"},
        {GridFormat::Dms, false, 12, false, 0.5, "12\u00B000\u2032"},
        {GridFormat::Dms, false, 12, false, 1, "12\u00B0"},
        {GridFormat::Dms, false, 12.5125, false, 1.0 / 120, "12\u00B030\u203245\u2033"},
        {GridFormat::Dms, false, 12, false, 1.0 / 120, "12\u00B000\u203200\u2033"},
        {GridFormat::Dms, true, 45, false, 5, "45\u00B0N"},
        {GridFormat::Dms, true, kNaN, false, 5, "0\u00B0"},
        {GridFormat::Decimal, false, 10.5, false, 0.25, "10.50\u00B0"},
        {GridFormat::Decimal, true, 0, true, 0.25, "0.00\u00B0"},
        {GridFormat::Decimal, true, 0, false, 1, "0\u00B0"},
        {GridFormat::Decimal, false, -0.0000001, false, 1, "0\u00B0"},
        {GridFormat::Decimal, false, -180, true, 30, "180\u00B0"},
        {GridFormat::Decimal, true, 180, true, 30, "180\u00B0"},
        {GridFormat::Decimal, true, -30, true, 30, "30\u00B0W"},
        {GridFormat::Decimal, true, 30, true, 30, "30\u00B0E"},
        {GridFormat::Decimal, true, -20, false, 10, "20\u00B0S"},
        {GridFormat::Decimal, false, -20, false, 10, "-20\u00B0"},
        {GridFormat::Decimal, false, 3.14159, false, 0.1, "3.1\u00B0"},
        {GridFormat::Decimal, false, 3.14159, false, 0.001, "3.142\u00B0"},
        {GridFormat::Decimal, false, 3.14159, false, 0.00001, "3.1416\u00B0"},
        {GridFormat::Decimal, false, 1e-12, false, 1, "0\u00B0"},
    };
    for (const auto& c : cases) {
        Grid g;
        g.format = c.format;
        g.hemisphere = c.hemisphere;
        // A hemisphere letter replaces the sign. Zero and the 180° meridian get neither letter nor
        // sign, a value that rounds to zero shows no minus, and NaN is labelled as 0.
        EXPECT_EQ(g.label_text(c.value, c.longitude, c.step), c.want)
            << c.value << " step " << c.step;
    }
}

}  // namespace
}  // namespace orvella::map::layout
