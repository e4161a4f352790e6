/*
 * Checks the view of the earth as a sphere seen in perspective, and the camera moves that go with
 * it. GlobeView::make turns a Camera and a window size into an eye, three axes and the globe's
 * outline; project and unproject then convert between degrees and pixels, with no value for what
 * is hidden or off the globe. Lengths in the view are in globe radii, while a Camera keeps its
 * centre in Mercator metres, so the tests convert on the way in and invert the formula on the way
 * out. fit_extent_globe and pan_globe change a Camera in place.
 */
#include "map/projection/globe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <tuple>

#include "map/camera.hpp"
#include "testing.hpp"

namespace orvella::map {
namespace {

using globe::Vec3;

// In metres. Camera centres are Mercator coordinates on a sphere of this radius.
constexpr double kR = 6378137.0;
using orvella::tests::kNaN;
constexpr double kPi = std::numbers::pi;

// lat * kPi / 360 is half the latitude in radians. The result grows without bound towards the
// poles, so lat must stay strictly between -90 and 90. The tests below invert it with 2 *
// atan(exp(y / kR)) - pi / 2.
double merc_y(double lat) {
    return std::log(std::tan(kPi / 4 + lat * kPi / 360)) * kR;
}

// Takes the centre and both angles in degrees. res is metres per pixel in the projection; on the
// ground a pixel covers res * cos(lat).
Camera camera_at(double lon, double lat, double res, double bearing = 0, double pitch = 0) {
    Camera c;
    c.center = {lon * kPi / 180 * kR, merc_y(lat)};
    c.res = res;
    c.bearing = bearing;
    c.pitch = pitch;
    return c;
}

double norm(Vec3 v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
double dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// ---- building the view ----

TEST(GlobeView, FrameIsOrthonormal) {
    // A plain view, a turned and tilted one, and one at the largest pitch, 85.
    for (const auto& cam : {camera_at(0, 0, 1000), camera_at(40, 50, 20, 30, 60),
                            camera_at(-120, -70, 5, -150, 85)}) {
        const GlobeView v = GlobeView::make(cam, 800, 600);
        EXPECT_NEAR(norm(v.right), 1, 1e-12);
        EXPECT_NEAR(norm(v.up_axis), 1, 1e-12);
        EXPECT_NEAR(norm(v.axis), 1, 1e-12);
        EXPECT_NEAR(dot(v.right, v.up_axis), 0, 1e-12);
        EXPECT_NEAR(dot(v.right, v.axis), 0, 1e-12);
        EXPECT_NEAR(dot(v.up_axis, v.axis), 0, 1e-12);
        // The globe's centre is the origin, so the eye's length is its distance from that centre,
        // not its height above the ground.
        EXPECT_NEAR(norm(v.eye()), v.distance, 1e-12);
        // The eye is always five radii from the target.
        const Vec3 e = v.eye();
        EXPECT_NEAR(norm(Vec3{e.x - v.target.x, e.y - v.target.y, e.z - v.target.z}), 5, 1e-12);
    }
}

TEST(GlobeView, StraightDown) {
    const GlobeView v = GlobeView::make(camera_at(30, 40, 2000), 800, 600);
    // One radius from the centre to the ground plus five more up to the eye.
    EXPECT_DOUBLE_EQ(v.distance, 6);
    EXPECT_DOUBLE_EQ(v.center_x, 400);
    EXPECT_DOUBLE_EQ(v.center_y, 300);
    // Ground size of a pixel: 2000 * 0.766 is about 1532 m, so a globe radius at the target spans
    // about 4163 pixels.
    const double r = 2000 * std::cos(40 * kPi / 180);
    EXPECT_NEAR(v.scale, kR / r, 1e-9 * v.scale);
    // The target lies five radii in front of the eye, so the focal length is five times the scale.
    // A tangent from distance 6 leaves the axis at an angle with sine 1/6 and tangent 1 / sqrt(6 *
    // 6 - 1), hence the sqrt(35) below.
    EXPECT_NEAR(v.focal, 5 * kR / r, 1e-9 * v.focal);
    // The outline is a circle of radius f / sqrt(35) around the view centre.
    EXPECT_NEAR(v.disc_radius_x, v.focal / std::sqrt(35.0), 1e-9 * v.focal);
    EXPECT_NEAR(v.disc_radius_y, v.focal / std::sqrt(35.0), 1e-9 * v.focal);
    EXPECT_NEAR(v.disc_center_y, v.center_y, 1e-9);

    const auto c = v.project(30, 40);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->x, 400, 1e-6);
    EXPECT_NEAR(c->y, 300, 1e-6);
    const auto back = v.unproject(400, 300);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->x, 30, 1e-9);
    EXPECT_NEAR(back->y, 40, 1e-9);

    // North is up and east to the right without a bearing.
    const auto north = v.project(30, 41);
    const auto east = v.project(31, 40);
    ASSERT_TRUE(north && east);
    // Screen y grows downwards, so north has the smaller y.
    EXPECT_LT(north->y, 300);
    EXPECT_NEAR(north->x, 400, 1e-6);
    EXPECT_GT(east->x, 400);
}

TEST(GlobeView, BearingTurnsTheScreen) {
    // With bearing 90, east is at the top of the screen.
    const GlobeView v = GlobeView::make(camera_at(0, 0, 2000, 90), 800, 600);
    const auto east = v.project(1, 0);
    ASSERT_TRUE(east);
    EXPECT_NEAR(east->x, 400, 1e-6);
    EXPECT_LT(east->y, 300);
    // A bearing of 450 is the same as 90; NaN counts as 0.
    const GlobeView same = GlobeView::make(camera_at(0, 0, 2000, 450), 800, 600);
    EXPECT_NEAR(same.project(1, 0)->y, east->y, 1e-6);
    const GlobeView flat = GlobeView::make(camera_at(0, 0, 2000, kNaN), 800, 600);
    EXPECT_NEAR(flat.project(1, 0)->y, 300, 1e-6);
}

TEST(GlobeView, CentreBeyond89IsViewedAt89) {
    const GlobeView a = GlobeView::make(camera_at(10, 89.9, 500), 640, 480);
    const GlobeView b = GlobeView::make(camera_at(10, 89, 500), 640, 480);
    const Vec3 want = globe::sphere_point(10, 89);
    EXPECT_NEAR(a.target.x, want.x, 1e-12);
    EXPECT_NEAR(a.target.y, want.y, 1e-12);
    EXPECT_NEAR(a.target.z, want.z, 1e-12);
    // The ground size has to come from the capped latitude as well: cos(89.9) is about a tenth of
    // cos(89), which would make the scale ten times as large.
    EXPECT_NEAR(a.scale, b.scale, 1e-9 * b.scale);
}

TEST(GlobeView, PitchCapsAndRoundTrips) {
    const GlobeView capped = GlobeView::make(camera_at(0, 0, 100, 0, 90), 800, 600);
    const GlobeView at85 = GlobeView::make(camera_at(0, 0, 100, 0, 85), 800, 600);
    // Pitch is cut at 85, so a request for 90 gives the same eye, about 5.18 radii from the
    // globe's centre instead of 6.
    EXPECT_DOUBLE_EQ(capped.distance, at85.distance);
    // The eye swings about the target, down towards the horizon: sqrt(26 + 10 cos 85).
    EXPECT_NEAR(at85.distance, std::sqrt(26 + 10 * std::cos(85 * kPi / 180)), 1e-12);
    // Tiny or negative pitches look straight down.
    EXPECT_DOUBLE_EQ(GlobeView::make(camera_at(0, 0, 100, 0, 5e-7), 800, 600).distance, 6);
    EXPECT_DOUBLE_EQ(GlobeView::make(camera_at(0, 0, 100, 0, -3), 800, 600).distance, 6);

    // Whatever the pitch and bearing, the target sits at the view centre and
    // visible points come back from their pixels.
    std::mt19937 rng(7);
    // Offsets of 3 degrees stay clear of the horizon, which at pitch 70 is still about 19 degrees
    // from the target at its nearest, so the points tried below are in view.
    std::uniform_real_distribution<double> off(-3, 3);
    for (const auto& cam : {camera_at(20, 30, 800, 35, 50), camera_at(-100, -45, 300, -120, 70)}) {
        const GlobeView v = GlobeView::make(cam, 1000, 700);
        const double lon = cam.center[0] / kR * 180 / kPi;
        // Recovers the latitude from the Mercator centre, since the camera does not keep the
        // degrees it was made from.
        const double lat = (2 * std::atan(std::exp(cam.center[1] / kR)) - kPi / 2) * 180 / kPi;
        const auto c = v.project(lon, lat);
        ASSERT_TRUE(c);
        EXPECT_NEAR(c->x, 500, 1e-6);
        EXPECT_NEAR(c->y, 350, 1e-6);
        for (int i = 0; i < 200; ++i) {
            const double plon = lon + off(rng), plat = lat + off(rng);
            const auto px = v.project(plon, plat);
            ASSERT_TRUE(px);
            const auto ll = v.unproject(px->x, px->y);
            ASSERT_TRUE(ll);
            EXPECT_NEAR(ll->x, plon, 1e-7);
            EXPECT_NEAR(ll->y, plat, 1e-7);
        }
    }
}

TEST(GlobeView, FarSideAndOffGlobe) {
    // From distance 6 the horizon lies acos(1/6), about 80.4 degrees, from the target: longitude
    // 70 is in view, 100 is not.
    const GlobeView v = GlobeView::make(camera_at(0, 0, 30000), 800, 600);
    EXPECT_FALSE(v.project(180, 0));  // the antipode
    EXPECT_FALSE(v.project(100, 0));  // beyond the horizon
    EXPECT_TRUE(v.project(70, 0));
    EXPECT_FALSE(v.project(kNaN, 0));
    EXPECT_FALSE(v.project(0, std::numeric_limits<double>::infinity()));
    // The globe is about 180 pixels in radius here: the corner misses it.
    EXPECT_FALSE(v.unproject(0, 0));
    // One pixel to either side of the outline separates a miss from a hit.
    EXPECT_FALSE(v.unproject(400 + v.disc_radius_x + 1, 300));
    EXPECT_TRUE(v.unproject(400 + v.disc_radius_x - 1, 300));
    EXPECT_FALSE(v.unproject(kNaN, 300));

    // The point opposite the target must stay hidden with a bearing and a pitch in play too.
    const GlobeView antipode = GlobeView::make(camera_at(-60, 25, 3000, 20, 40), 800, 600);
    EXPECT_FALSE(antipode.project(120, -25));
}

TEST(GlobeView, PitchedOutlineTopAndBottom) {
    // The outline's vertical extent comes from the exact tangent angles: just
    // inside it lies on the globe, just outside not.
    const GlobeView v = GlobeView::make(camera_at(0, 0, 15000, 0, 40), 800, 600);
    // Pitch shifts the outline off the view centre, so the vertical checks start from
    // disc_center_y instead of 300.
    EXPECT_TRUE(v.unproject(400, v.disc_center_y - v.disc_radius_y + 0.5));
    EXPECT_FALSE(v.unproject(400, v.disc_center_y - v.disc_radius_y - 0.5));
    EXPECT_TRUE(v.unproject(400, v.disc_center_y + v.disc_radius_y - 0.5));
    EXPECT_FALSE(v.unproject(400, v.disc_center_y + v.disc_radius_y + 0.5));
    // The horizontal radius is the outline's widest point: beyond it no row of
    // pixels meets the globe, just inside it one does.
    ASSERT_GT(v.disc_radius_x, 0);
    // The row that holds the widest point is not known here, so the loop tries rows a quarter
    // pixel apart. Outside the radius each row must miss; inside it at least one has to hit.
    bool inside_hit = false;
    for (double y = v.disc_center_y - v.disc_radius_y; y <= v.disc_center_y + v.disc_radius_y;
         y += 0.25) {
        EXPECT_FALSE(v.unproject(400 + v.disc_radius_x + 0.5, y)) << y;
        EXPECT_FALSE(v.unproject(400 - v.disc_radius_x - 0.5, y)) << y;
        inside_hit = inside_hit || v.unproject(400 + v.disc_radius_x - 0.5, y).has_value();
    }
    EXPECT_TRUE(inside_hit);
}

// ---- horizon arcs, box visibility, arc points ----

TEST(GlobeView, HorizonArc) {
    // horizon_arc takes two directions in the view's x-y plane. Its points lie on the horizon
    // circle, at z = 1 / distance = 1/6 and with radius sqrt(1 - 1/36).
    const GlobeView v = GlobeView::make(camera_at(0, 0, 1000), 800, 600);
    EXPECT_TRUE(v.horizon_arc(1, 0, 1, 0).empty());
    const auto half = v.horizon_arc(1, 0, -1, 0);
    // Both ends are left out: half a turn in 63 steps of just under 0.05 rad has 62 points in
    // between.
    ASSERT_EQ(half.size(), 62u);
    const double s = std::sqrt(1 - 1.0 / 36);
    for (const Vec3& p : half) {
        EXPECT_NEAR(std::hypot(p.x, p.y), s, 1e-12);
        EXPECT_DOUBLE_EQ(p.z, 1.0 / 6);
    }
    // The short way round: from 170 degrees to -170 degrees goes through 180.
    const double a = 170 * kPi / 180, b = -170 * kPi / 180;
    const auto wrap = v.horizon_arc(std::cos(a), std::sin(a), std::cos(b), std::sin(b));
    ASSERT_EQ(wrap.size(), 6u);  // 20 degrees = 0.349 rad: 7 steps
    for (const Vec3& p : wrap) EXPECT_LT(p.x, -0.9 * s);
    EXPECT_TRUE(v.horizon_arc(kNaN, 0, 1, 0).empty());
}

TEST(GlobeView, BoxVisibleTable) {
    const GlobeView v = GlobeView::make(camera_at(0, 0, 1000), 800, 600);
    struct Case {
        const char* name;
        // Degrees, in the order west, south, east, north.
        double w, s, e, n;
        bool want;
    };
    // The horizon is about 80.4 degrees away, so the box around 80 is partly in view and the one
    // starting at 84.5 is not. Very wide or very tall boxes are reported visible even when they
    // lie behind the globe, so true means that the box may be in view. Reversed or NaN bounds give
    // false.
    const Case cases[] = {
        {"west beyond east", 10, 0, 5, 1, false},
        {"south beyond north", 0, 5, 1, 0, false},
        {"west not a number", kNaN, 0, 5, 1, false},
        {"very wide box", -100, 0, 100, 10, true},
        {"very wide box behind the globe", 100, -5, 300, 5, true},
        {"very tall box", 170, -60, 175, 40, true},
        {"box at 80 east", 79.5, -0.5, 80.5, 0.5, true},
        {"box at 85 east", 84.5, -0.5, 85.5, 0.5, false},
        {"box at the view centre", -1, -1, 1, 1, true},
        {"box on the far side", 170, -5, 175, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(v.box_visible(c.w, c.s, c.e, c.n), c.want);
    }
}

TEST(GlobeArc, Points) {
    const Vec3 a{1, 0, 0}, b{0, 1, 0};
    // The start point is left out and the end point included, so even an arc of no length yields
    // one point.
    const auto same = globe::arc_points(a, a, 0.035);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0], a);

    // A quarter turn is 1.571 rad, so 45 points mean steps of just under 0.035 rad.
    const auto quarter = globe::arc_points(a, b, globe::kArcStep);
    ASSERT_EQ(quarter.size(), 45u);
    EXPECT_NEAR(quarter.back().x, 0, 1e-15);
    EXPECT_NEAR(quarter.back().y, 1, 1e-15);
    for (const Vec3& p : quarter) EXPECT_NEAR(norm(p), 1, 1e-12);
    // Evenly along the chord, so the points advance monotonically.
    for (std::size_t i = 1; i < quarter.size(); ++i) EXPECT_GT(quarter[i].y, quarter[i - 1].y);

    // 1 rad in steps of 0.001 would take 1000 points, but the count is capped at 360. A step of 0
    // meets the same cap, and a NaN step falls back to the end point alone.
    const Vec3 c{std::cos(1.0), std::sin(1.0), 0};
    EXPECT_EQ(globe::arc_points(a, c, 0.001).size(), 360u);
    EXPECT_EQ(globe::arc_points(a, c, 0.0).size(), 360u);
    EXPECT_EQ(globe::arc_points(a, c, kNaN).size(), 1u);
    const auto bad = globe::arc_points(a, Vec3{kNaN, 0, 0}, 0.035);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_TRUE(std::isnan(bad[0].x));
    // Opposite points: the chord passes the centre, where the midpoint is
    // left as it is rather than divided by a zero length.
    const auto opposite = globe::arc_points(a, Vec3{-1, 0, 0}, 0.6);
    // 3.14 / 0.6 rounds up to 6 steps, so index 2 lies at 3/6 of the chord, in the globe's centre.
    ASSERT_EQ(opposite.size(), 6u);
    EXPECT_EQ(opposite[2], (Vec3{0, 0, 0}));
    for (std::size_t i = 0; i < opposite.size(); ++i) {
        if (i != 2) {
            EXPECT_NEAR(norm(opposite[i]), 1, 1e-12);
        }
    }
    EXPECT_EQ(opposite.back(), (Vec3{-1, 0, 0}));
}

// ---- camera moves ----

TEST(GlobeCamera, FitLargeExtent) {
    Camera cam = camera_at(0, 0, 100, 30, 95);
    fit_extent_globe(cam, geom::Extent{-60, 50, 60, 90}, 1000, 800);  // 120 by 40, middle at 70
    EXPECT_NEAR(cam.center[0], 0, 1e-6);
    // The extent's middle latitude is 70, but the centre is held at 60.
    EXPECT_NEAR(cam.center[1], merc_y(60), 1e-6);
    // The outline's radius is to be 0.44 * 800 = 352 pixels. Seen straight down it is 5 /
    // sqrt(35), about 0.845, of the scale, so the scale must be about 416.5 pixels and a pixel
    // about 15314 m on the ground. Dividing by cos(60) = 0.5 turns that into Mercator metres.
    EXPECT_NEAR(cam.res, kR / (800 * 0.44 / 0.8451542547285166) / 0.5, 1e-6);
    EXPECT_DOUBLE_EQ(cam.bearing, 30);
    EXPECT_DOUBLE_EQ(cam.pitch, 85);

    // The outline then fills 0.44 of the shorter side.
    Camera flat = camera_at(0, 0, 100);
    fit_extent_globe(flat, geom::Extent{-60, -20, 60, 20}, 1000, 800);
    EXPECT_NEAR(GlobeView::make(flat, 1000, 800).disc_radius_x, 0.44 * 800, 1e-6);
}

TEST(GlobeCamera, FitSmallExtentIsFlat) {
    // Small enough for the flat fit, so both calls must leave identical cameras.
    const geom::Extent e{10, 20, 100, 80};  // 90 by 60
    Camera a = camera_at(0, 0, 100);
    Camera b = a;
    fit_extent_globe(a, e, 1000, 800);
    b.fit_lon_lat_extent(e, 1000, 800);
    EXPECT_EQ(a, b);
    // Two calls that changed nothing would also leave equal cameras; this rules that out.
    EXPECT_NE(a, camera_at(0, 0, 100));
}

TEST(GlobeCamera, FitRefusesBadInput) {
    const Camera before = camera_at(5, 5, 100);
    // In turn: west and east reversed, south and north reversed, a window one pixel wide, a NaN
    // height and a NaN bound. The sizes are written 800.0, not 800, because the tuples in the
    // braced list must share one type.
    for (const auto& [e, w, h] : {std::tuple{geom::Extent{10, 0, 0, 10}, 800.0, 600.0},
                                  std::tuple{geom::Extent{0, 10, 200, 0}, 800.0, 600.0},
                                  std::tuple{geom::Extent{0, 0, 200, 80}, 1.0, 600.0},
                                  std::tuple{geom::Extent{0, 0, 200, 80}, 800.0, kNaN},
                                  std::tuple{geom::Extent{kNaN, 0, 200, 80}, 800.0, 600.0}}) {
        Camera c = before;
        fit_extent_globe(c, e, w, h);
        EXPECT_EQ(c, before);
    }
}

TEST(GlobeCamera, PanTable) {
    struct Case {
        const char* name;
        Camera cam;
        double dx, dy;
        double want_lon, want_lat;
    };
    // At res 1000 on the equator one pixel is 1000 m: 1 pixel = 1000 / R rad.
    const double px_deg = 1000 / kR * 180 / kPi;
    // The offsets move the picture, so a drag to the right takes the view west. Ten pixels are
    // 10000 m, about 0.09 degrees. At pitch 60 a vertical pixel covers 1 / cos(60) = 2 times as
    // much ground. 179.99 + 0.09 passes 180 and comes back near -179.92. 1e7 pixels would run far
    // past the pole, so the latitude stops at 85.
    const Case cases[] = {
        {"right moves the view west", camera_at(0, 0, 1000), 10, 0, -10 * px_deg, 0},
        {"down moves the view north", camera_at(0, 0, 1000), 0, 10, 0, 10 * px_deg},
        {"bearing 90 exchanges the axes", camera_at(0, 0, 1000, 90), 10, 0, 0, 10 * px_deg},
        {"pitch stretches the vertical move", camera_at(0, 0, 1000, 0, 60), 0, 10, 0, 20 * px_deg},
        {"across the antimeridian", camera_at(179.99, 0, 1000), -10, 0, 179.99 + 10 * px_deg - 360,
         0},
        {"to the pole stops at 85", camera_at(0, 80, 1000), 0, 1e7, 0, 85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera cam = c.cam;
        pan_globe(cam, c.dx, c.dy, 800, 600);
        const double lon = cam.center[0] / kR * 180 / kPi;
        const double lat = (2 * std::atan(std::exp(cam.center[1] / kR)) - kPi / 2) * 180 / kPi;
        EXPECT_NEAR(lon, c.want_lon, 1e-9);
        EXPECT_NEAR(lat, c.want_lat, 1e-7);
        // The range is half open, so a longitude of 180 has to be given as -180.
        EXPECT_GE(lon, -180);
        EXPECT_LT(lon, 180);
    }
}

TEST(GlobeCamera, PanKeepsGroundPixelSize) {
    Camera cam = camera_at(10, 20, 500);
    pan_globe(cam, 0, 3000, 800, 600);
    const double lat = (2 * std::atan(std::exp(cam.center[1] / kR)) - kPi / 2) * 180 / kPi;
    EXPECT_GT(lat, 20);
    // Mercator stretches lengths by 1 / cos(lat), so res has to grow with the latitude to keep a
    // pixel at the same ground size, here 500 * cos(20), about 470 m.
    EXPECT_NEAR(cam.res * std::cos(lat * kPi / 180), 500 * std::cos(20 * kPi / 180), 1e-6);

    const Camera before = camera_at(10, 20, 500);
    Camera same = before;
    // One offset that is not finite cancels the whole move; the valid 3 is not applied either.
    pan_globe(same, kNaN, 3, 800, 600);
    EXPECT_EQ(same, before);
    pan_globe(same, 3, std::numeric_limits<double>::infinity(), 800, 600);
    EXPECT_EQ(same, before);

    // A camera with a broken centre comes back at the origin.
    Camera broken = camera_at(0, 0, 500);
    broken.center = {kNaN, 0};
    pan_globe(broken, 1, 1, 800, 600);
    // Exactly zero on both axes, so the offset of one pixel was not added to the replaced centre.
    EXPECT_EQ(broken.center, (std::array<double, 2>{0, 0}));
}

}  // namespace
}  // namespace orvella::map
