/*
 * Checks the feature painter from projection through path building to finished pixels. Points go
 * through the flat or globe projection, become sub-paths cut at a guard rectangle or at the
 * horizon, and are then stroked, filled or stamped as markers. Separate tests look at the screen
 * position, the verbs and points, the recorded dash phases, the sprite cache and the painted
 * result. A painter is bound to one view and keeps its own sprite cache, so tests that count
 * sprites make a new painter wherever an earlier count would interfere. Expected pixels follow
 * from flat views with one map unit per view pixel.
 */
#include "render/draw/painter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "map/camera.hpp"
#include "map/style/renderer.hpp"

namespace orvella::render {
namespace painter_test {

using geom::Coord;
using map::Color;
using V = PathBuilder::Verb;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A flat view whose device pixel (X, Y) shows the map point (X / ratio,
// height − Y / ratio): device pixels are easy to reason about in tests.
RenderView flat_view(double device_w = 100, double device_h = 100, double ratio = 1) {
    RenderView v;
    v.width = device_w / ratio;
    v.height = device_h / ratio;
    v.pixel_ratio = ratio;
    v.center_x = v.width / 2;
    v.center_y = v.height / 2;
    v.res = 1;
    return v;
}
// Map y grows upwards and device y downwards, hence the subtraction. At ratio 2 with a 50 unit
// high view, device (20, 30) is map (10, 50 - 15) = (10, 35).
Coord at_device(const RenderView& v, double x, double y) {
    return {x / v.pixel_ratio, v.height - y / v.pixel_ratio};
}
geom::Line device_line(const RenderView& v, std::initializer_list<std::array<double, 2>> pts) {
    geom::Line out;
    for (const auto& p : pts) out.push_back(at_device(v, p[0], p[1]));
    return out;
}
// The first corner is repeated at the end, so the ring is explicitly closed.
geom::Ring device_rect(const RenderView& v, double x0, double y0, double x1, double y1) {
    return device_line(v, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
}

Pixmap canvas(std::uint32_t w = 100, std::uint32_t h = 100) {
    return *Pixmap::create(w, h);
}

// A Move opens a sub-path, so their number is the number of separate pieces that clipping or bad
// points have left.
std::size_t moves(const PathBuilder& p) {
    std::size_t n = 0;
    for (const auto v : p.verbs()) n += v == V::Move;
    return n;
}

bool untouched(const Pixmap& pm) {
    for (std::uint32_t y = 0; y < pm.height(); ++y) {
        for (std::uint32_t x = 0; x < pm.width(); ++x) {
            if (pm.pixel(x, y).a != 0) return false;
        }
    }
    return true;
}

// Writes a picture for viewing when the variable names a directory, which is created if need be.
// Without it this returns at once, and no check depends on the file.
void save_picture(const Pixmap& pm, const char* name) {
    const char* dir = std::getenv("ORVELLA_TEST_PICTURES");
    if (!dir || !*dir) return;
    std::filesystem::create_directories(dir);
    const auto png = pm.encode_png();
    std::ofstream(std::filesystem::path(dir) / (std::string(name) + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

map::Symbol line_symbol(Color stroke, float width) {
    map::Symbol s;
    s.stroke = stroke;
    s.stroke_width = width;
    return s;
}

// Butt ends stop exactly at the end of the line or dash, so tests can name whole columns as on or
// off; round ends would spill over by half the width. A colour or width of nullopt is taken from
// the symbol.
map::LineStroke butt_stroke(std::optional<Color> color, std::optional<float> width) {
    map::LineStroke s;
    s.color = color;
    s.width = width;
    s.cap = map::LineCap::Butt;
    return s;
}

map::Symbol marker_symbol(float size, float stroke_width) {
    map::Symbol s;
    s.fill = Color::rgb(30, 160, 60);
    s.stroke = Color::rgb(0, 0, 0);
    s.size = size;
    s.stroke_width = stroke_width;
    return s;
}

// ---- projection ----

TEST(PainterProjection, FlatTransformWithBearingPitchAndRatio) {
    RenderView v = flat_view();
    struct Case {
        const char* name;
        double bearing, pitch, ratio;
        Coord in;
        std::array<double, 2> out;
    };
    const double cos60 = 0.5, sin60 = std::sqrt(3.0) / 2;
    // The camera stands 1.5 view heights from the centre, here 150. The tilt takes the point sin
    // 60 * 10 = 8.66 further away, so its 5 px rise shrinks to 5 * 150 / 158.66 = 4.73.
    const double depth = 150 + sin60 * 10;  // a point 10 units north at pitch 60
    const std::vector<Case> cases = {
        {"centre", 0, 0, 1, {50, 50}, {50, 50}},
        {"plain", 0, 0, 1, {60, 70}, {60, 30}},
        {"ratio", 0, 0, 2, {60, 70}, {120, 60}},
        {"bearing 90 puts east up", 90, 0, 1, {60, 50}, {50, 40}},
        {"nan bearing is none", kNaN, 0, 1, {60, 70}, {60, 30}},
        {"pitch 60", 0, 60, 1, {50, 60}, {50, 50 - cos60 * 10 * 150 / depth}},
    };
    for (const Case& c : cases) {
        // Each case sets all three values, so nothing carries over from the one before. The
        // painter is made after they are set.
        v.bearing = c.bearing;
        v.pitch = c.pitch;
        v.pixel_ratio = c.ratio;
        const FeaturePainter painter(v, std::nullopt);
        const auto s = painter.to_screen(c.in.x, c.in.y);
        EXPECT_NEAR(s[0], c.out[0], 1e-4) << c.name;
        EXPECT_NEAR(s[1], c.out[1], 1e-4) << c.name;
        const auto tv = to_view(nullptr, v, c.in.x, c.in.y);
        ASSERT_TRUE(tv) << c.name;
        // to_view answers in view pixels and to_screen in device pixels, so the ratio has to be
        // applied before comparing.
        EXPECT_NEAR((*tv)[0] * c.ratio, c.out[0], 1e-4) << c.name;
    }
}

TEST(PainterProjection, PitchIsCappedAndIgnoredWhenTiny) {
    const auto screen = [](double pitch) {
        RenderView v = flat_view();
        v.pitch = pitch;
        // The point must lie off the centre: the centre stays where it is at any pitch and would
        // make all these comparisons equal.
        return FeaturePainter(v, std::nullopt).to_screen(30, 80);
    };
    // Exact equality is meant: a pitch above 85 is replaced by 85, and NaN and tiny values by 0,
    // before anything is computed from them.
    EXPECT_EQ(screen(90), screen(85));
    EXPECT_NE(screen(84), screen(85));
    EXPECT_EQ(screen(kNaN), screen(0));
    EXPECT_EQ(screen(1e-7), screen(0));
    EXPECT_NE(screen(1e-3), screen(0));
}

TEST(PainterProjection, ProjectElevatedSizeFadeAndLimits) {
    // The view is 200 by 100, so its middle is (100, 50). A point 10 right of and 20 below the
    // centre lands at (110, 70).
    CameraModel cam{200, 100, 0, 0, 1, 0, 0};
    // Flat and at ground level: the plain view position, full size, no fade.
    auto p = project_elevated({10, -20, 0}, cam);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->x, 110, 1e-9);
    EXPECT_NEAR(p->y, 70, 1e-9);
    EXPECT_EQ(p->size, 1);
    EXPECT_EQ(p->fade, 0);
    // Raised points come nearer the camera: on a flat view they spread out
    // from the centre.
    auto up = project_elevated({10, -20, 30}, cam);
    ASSERT_TRUE(up);
    // At height 30 the distance falls from 150 to 120, a magnification of 1.25: the offsets 10 and
    // 20 become 12.5 and 25.
    EXPECT_NEAR(up->x, 100 + 150.0 * 10 / (150 - 30), 1e-9);
    EXPECT_NEAR(up->y, 50 + 150.0 * 20 / (150 - 30), 1e-9);

    // Tilted: a far point fades in fully exactly at sixteen times the centre
    // distance and vanishes beyond it.
    cam.pitch = 60;
    const double f = 150, sq = std::sqrt(3.0) / 2;
    // The distance to a ground point y units north is f + y * sq. Setting that to 16 f gives y =
    // 15 f / sq, about 2598 here.
    const double limit_y = 15 * f / sq;  // map units north of the centre where f / D = 1/16
    auto near_limit = project_elevated({0, limit_y * 0.999, 0}, cam);
    ASSERT_TRUE(near_limit);
    EXPECT_GT(near_limit->fade, 0.99);
    // The perspective scale is near 1/16 at this point, so the expected 0.25 is the lower limit of
    // the size and not the scale itself.
    EXPECT_EQ(near_limit->size, 0.25);
    EXPECT_FALSE(project_elevated({0, limit_y * 1.001, 0}, cam));
    auto centre = project_elevated({0, 0, 0}, cam);
    ASSERT_TRUE(centre);
    EXPECT_EQ(centre->fade, 0);
    EXPECT_EQ(centre->size, 1);
    // Behind the near limit: nothing.
    EXPECT_FALSE(project_elevated({0, -1000, 0}, cam));
}

TEST(PainterPath, FlatRunsSplitAtNonFinitePointsAndKeepPhasesEmptyInside) {
    const RenderView v = flat_view();
    const FeaturePainter painter(v, std::nullopt);
    PathBuilder path;
    SubpathPhases phases;
    const geom::Line inside = device_line(v, {{10, 10}, {50, 50}, {90, 10}});
    painter.append_path(path, inside, false, phases);
    EXPECT_EQ(moves(path), 1u);
    // The list of phases stays empty as long as all sub-paths start at distance 0; count still
    // goes up, so the number of zeros owed is known if one is needed later.
    EXPECT_TRUE(phases.phases.empty());
    EXPECT_EQ(phases.count, 1u);

    geom::Line broken = device_line(v, {{10, 20}, {30, 20}, {50, 20}, {70, 20}});
    // Splits the line into the run 10, 30 and the single point 70. The lone point still opens a
    // sub-path and is counted, which makes 1 + 2 = 3 in all.
    broken[2] = Coord{kNaN, 3};
    painter.append_path(path, broken, false, phases);
    EXPECT_EQ(moves(path), 3u);
    EXPECT_TRUE(phases.phases.empty());
    EXPECT_EQ(phases.count, 3u);
}

TEST(PainterPath, LineLeavingTheGuardAndComingBackRecordsTheDistanceOfTheSecondPiece) {
    const RenderView v = flat_view();  // guard rectangle: -114 .. 214 both ways
    const FeaturePainter painter(v, std::nullopt);
    PathBuilder path;
    SubpathPhases phases;
    painter.append_path(path, device_line(v, {{10, 50}, {300, 50}, {10, 60}}), false, phases);
    ASSERT_EQ(moves(path), 2u);
    // The way back runs from x = 300 to 10 and meets the guard at 214, so (300 - 214) / 290 of it
    // is hidden.
    const double t_in = 86.0 / 290.0;
    // The phase counts the whole line, hidden parts included: 290 for the first leg plus 0.2966 *
    // 290.17 = 86.05 for the hidden part of the second, 376.05 together.
    const double second = 290 + t_in * std::hypot(290.0, 10.0);
    ASSERT_EQ(phases.phases.size(), 2u);
    EXPECT_EQ(phases.phases[0], 0.0f);
    EXPECT_FLOAT_EQ(phases.phases[1], static_cast<float>(second));
    EXPECT_EQ(phases.count, 2u);
    const auto pts = path.points();
    EXPECT_EQ(pts[0], (PathPoint{10, 50}));
    EXPECT_EQ(pts[1], (PathPoint{214, 50}));
    EXPECT_FLOAT_EQ(pts[2].x, 214);
    EXPECT_FLOAT_EQ(pts[2].y, static_cast<float>(50 + 10 * t_in));
    EXPECT_EQ(pts.back(), (PathPoint{10, 60}));

    // A sub-path at phase 0 after that still gets its own entry.
    painter.append_path(path, device_line(v, {{0, 0}, {5, 5}}), false, phases);
    // Once in use, the list runs parallel to the sub-paths. Leaving out this zero would hand the
    // next phase recorded to the wrong piece.
    EXPECT_EQ(phases.phases, (std::vector<float>{0, static_cast<float>(second), 0}));
    EXPECT_EQ(phases.count, 3u);
}

TEST(PainterPath, RingsAreCulledOrClippedToTheGuard) {
    const RenderView v = flat_view(100, 100, 2);  // device 100 x 100, guard -114 .. 214
    const FeaturePainter painter(v, std::nullopt);
    PathBuilder path;
    SubpathPhases phases;
    // Starts from a count that isn't zero, to show that appending adds to it and that a culled
    // ring leaves it alone.
    phases.count = 4;
    painter.append_path(path, device_rect(v, 300, 300, 400, 400), true, phases);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(phases.count, 4u);

    // The ring surrounds the whole guard, so clipping leaves the guard rectangle itself and each
    // point has to sit on one of its corners. The guard is the same at ratio 2, which shows that
    // it is measured in device pixels.
    painter.append_path(path, device_rect(v, -1e6, -1e6, 1e6, 1e6), true, phases);
    EXPECT_EQ(phases.count, 5u);
    ASSERT_EQ(path.last_verb(), V::Close);
    EXPECT_EQ(moves(path), 1u);
    for (const PathPoint& p : path.points()) {
        EXPECT_TRUE(p.x == -114 || p.x == 214) << p.x;
        EXPECT_TRUE(p.y == -114 || p.y == 214) << p.y;
    }

    // A ring reaching just past the guard keeps its inside part.
    PathBuilder cut;
    painter.push_path(cut, device_rect(v, 10, 10, 300, 40), true);
    for (const PathPoint& p : cut.points()) EXPECT_LE(p.x, 214);
    EXPECT_EQ(cut.last_verb(), V::Close);
}

TEST(PainterPath, DensePointsAreThinnedButTheLastIsKept) {
    const RenderView v = flat_view();
    const FeaturePainter painter(v, std::nullopt);
    geom::Line line;
    // The points are 0.1 px apart and run from 10 to 11.9.
    for (int i = 0; i < 20; ++i) line.push_back(at_device(v, 10 + i * 0.1, 30));
    PathBuilder path;
    painter.push_path(path, line, false);
    std::vector<float> xs;
    for (const PathPoint& p : path.points()) xs.push_back(p.x);
    ASSERT_EQ(xs.size(), 6u);
    // After a kept point the next three are dropped and the one 0.4 px on is kept. The last point
    // lies just 0.3 px past 11.6 but stays, or the line would end short.
    const float want[] = {10, 10.4f, 10.8f, 11.2f, 11.6f, 11.9f};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(xs[i], want[i], 1e-4) << i;
}

// A globe 200 x 200 pixels looking straight down at (0, 0), its disc about
// 80 px in radius.
struct GlobeSetup {
    RenderView view;
    map::GlobeView globe;
    GlobeSetup() {
        view.width = 200;
        view.height = 200;
        map::Camera cam;
        cam.center = {0, 0};
        cam.res = 6378137.0 / 95;
        cam.bearing = 0;
        cam.pitch = 0;
        globe = map::GlobeView::make(cam, 200, 200);
    }
    // Seen straight from above, the disc is round, so the tests compare this distance with
    // disc_radius_x in whatever direction the point lies.
    double radius_of(const PathPoint& p) const {
        return std::hypot(p.x - globe.center_x, p.y - globe.center_y);
    }
};

TEST(PainterGlobe, LinesSkipBadPointsAndBreakAtTheHorizon) {
    const GlobeSetup g;
    const FeaturePainter painter(g.view, g.globe);
    PathBuilder path;
    SubpathPhases phases;
    painter.append_path(path, std::vector<Coord>{{0, 0}, {kNaN, kNaN}, {20, 10}}, false, phases);
    // A bad point on a globe is skipped and its neighbours are joined, whereas on a flat view it
    // splits the line.
    EXPECT_EQ(moves(path), 1u);
    EXPECT_GT(path.points().size(), 2u);  // bent along the great circle
    EXPECT_EQ(phases.count, 0u);          // no phases on a globe

    PathBuilder dip;
    painter.push_path(dip, std::vector<Coord>{{-30, 0}, {120, 0}, {30, 0}}, false);
    ASSERT_EQ(moves(dip), 2u);
    const auto verbs = dip.verbs();
    const auto pts = dip.points();
    // The index of the second Move serves for the points as well: an open line has just Move and
    // Line verbs, and each carries one point. The search starts at 1 to pass over the first Move.
    std::size_t second = 0;
    for (std::size_t i = 1; i < verbs.size(); ++i) {
        if (verbs[i] == V::Move) second = i;
    }
    // It ends at the horizon and resumes there.
    EXPECT_NEAR(g.radius_of(pts[second - 1]), g.globe.disc_radius_x, 0.5);
    EXPECT_NEAR(g.radius_of(pts[second]), g.globe.disc_radius_x, 0.5);
    // The line runs out and back along the equator, so it must come back into view where it left.
    EXPECT_NEAR(pts[second - 1].x, pts[second].x, 0.5);
}

TEST(PainterGlobe, RingsOnTheFarSideVanishAndRingsOverTheHorizonCloseAlongIt) {
    const GlobeSetup g;
    const FeaturePainter painter(g.view, g.globe);
    PathBuilder far;
    painter.push_path(
        far, std::vector<Coord>{{170, -10}, {190, -10}, {190, 10}, {170, 10}, {170, -10}}, true);
    EXPECT_TRUE(far.empty());

    PathBuilder over;
    painter.push_path(
        over, std::vector<Coord>{{-60, -40}, {100, -40}, {100, 40}, {-60, 40}, {-60, -40}}, true);
    ASSERT_FALSE(over.empty());
    EXPECT_EQ(moves(over), 1u);
    EXPECT_EQ(over.last_verb(), V::Close);
    std::size_t on_rim = 0;
    for (const PathPoint& p : over.points()) {
        const double r = g.radius_of(p);
        EXPECT_LE(r, g.globe.disc_radius_x + 0.5);
        // Adds 1 for a point within half a pixel of the rim. A straight cut from one horizon
        // crossing to the other would put just its two ends there.
        on_rim += std::abs(r - g.globe.disc_radius_x) < 0.5;
    }
    EXPECT_GT(on_rim, 10u);  // the horizon arc filled in

    // Hidden points have no screen position.
    const auto hidden = painter.to_screen(180, 0);
    // A hidden point gives NaN here and an empty result from to_view, so callers of the two have
    // to test for it differently.
    EXPECT_TRUE(std::isnan(hidden[0]) && std::isnan(hidden[1]));
    EXPECT_FALSE(to_view(&g.globe, g.view, 180, 0));
    const auto centre = painter.to_screen(0, 0);
    EXPECT_NEAR(centre[0], 100, 1e-3);
    EXPECT_NEAR(centre[1], 100, 1e-3);
}

TEST(PainterGlobe, PolygonOverTheHorizonFillsUpToTheRim) {
    const GlobeSetup g;
    const FeaturePainter painter(g.view, g.globe);
    Pixmap pm = canvas(200, 200);
    const std::vector<geom::Polygon> polys = {
        {{{-20, -50}, {150, -50}, {150, 50}, {-20, 50}, {-20, -50}}}};
    painter.fill_polygons(pm, polys, Paint{Color::rgb(40, 90, 200)},
                          std::pair<Paint, float>{Paint{Color::rgb(0, 0, 0)}, 1.0f});
    save_picture(pm, "painter_globe_ring");
    const double r = g.globe.disc_radius_x;
    // The probes are shares of the disc's radius, so they keep their meaning if the globe's size
    // in the setup changes.
    EXPECT_EQ(pm.pixel(100 + static_cast<int>(r * 0.7), 100),
              (PremulPixel{40, 90, 200, 255}));                      // east, towards the rim
    EXPECT_EQ(pm.pixel(100 + static_cast<int>(r) + 3, 100).a, 0);    // beyond the rim
    EXPECT_EQ(pm.pixel(100 - static_cast<int>(r * 0.7), 100).a, 0);  // west of -20
}

// A ring that starts and ends behind the globe is closed along the horizon:
// from where it last meets the rim back to where it first did, the short way.
// Left open (its last point not repeating its first), its closing edge is
// behind the globe too, so only that arc fills the rim between.
TEST(PainterGlobe, ARingEndingBehindTheGlobeClosesAlongTheHorizon) {
    const GlobeSetup g;
    const FeaturePainter painter(g.view, g.globe);
    const double r = g.globe.disc_radius_x;
    // The first and last points, at 150 degrees east, are hidden; the two at 30 degrees are in
    // view.
    const std::vector<Coord> open = {{150, -30}, {30, -30}, {30, 30}, {150, 30}};
    std::vector<Coord> closed = open;
    // Repeating the first point adds an edge that lies wholly behind the globe, so both forms of
    // the ring must paint the same picture.
    closed.push_back(open.front());
    for (const auto& ring : {open, closed}) {
        SCOPED_TRACE(ring.size());
        Pixmap pm = canvas(200, 200);
        painter.fill_polygons(pm, std::vector<geom::Polygon>{{ring}},
                              Paint{Color::rgb(40, 90, 200)}, std::nullopt);
        const PremulPixel fill{40, 90, 200, 255};
        // Due east just inside the rim, past the chord a straight close would cut.
        EXPECT_EQ(pm.pixel(100 + static_cast<int>(r * 0.93), 100), fill);
        EXPECT_EQ(pm.pixel(100 + static_cast<int>(r * 0.7), 100), fill);
        // Nothing beyond the rim, nor west of 30 degrees: the arc takes the short way.
        EXPECT_EQ(pm.pixel(100 + static_cast<int>(r) + 3, 100).a, 0);
        EXPECT_EQ(pm.pixel(100 - static_cast<int>(r * 0.5), 100).a, 0);
        EXPECT_EQ(pm.pixel(100, 100).a, 0);
    }
    PathBuilder path;
    painter.push_path(path, open, true);
    ASSERT_FALSE(path.empty());
    const auto pts = path.points();
    // It starts on the rim and its last points run along the rim back to
    // the start (a straight close would span some 120 px of chord).
    ASSERT_GT(pts.size(), 3u);
    EXPECT_NEAR(g.radius_of(pts.front()), r, 0.5);
    EXPECT_NEAR(g.radius_of(pts.back()), r, 0.5);
    // A path's closing edge is a straight line, so the points must come close to the start before
    // it takes over. A gap below 10 px keeps that last edge near the rim.
    EXPECT_LT(std::hypot(pts.back().x - pts.front().x, pts.back().y - pts.front().y), 10.0);
}

// ---- lines and polygons ----

TEST(PainterLines, HairlinesAreHalfAPixelButPolygonOutlinesKeepTheirWidth) {
    const RenderView v = flat_view();
    const FeaturePainter painter(v, std::nullopt);
    Pixmap lines = canvas();
    const std::vector<geom::Line> parts = {device_line(v, {{10, 10.5}, {90, 10.5}})};
    painter.stroke_lines(lines, parts, Paint{Color::rgb(0, 0, 0)}, 0.1f);
    // The width 0.1 is raised to 0.5, which covers y 10.25 to 10.75, half of row 10: 255 / 2 is
    // about 128.
    EXPECT_NEAR(lines.pixel(50, 10).a, 128, 20);  // the rasteriser's coverage is coarse

    Pixmap polys = canvas();
    const std::vector<geom::Polygon> square = {{device_rect(v, 10, 10.5, 90, 80)}};
    painter.fill_polygons(polys, square, std::nullopt,
                          std::pair<Paint, float>{Paint{Color::rgb(0, 0, 0)}, 0.1f});
    // An outline keeps its 0.1 px and covers a tenth of the row: 255 / 10 is about 26.
    EXPECT_NEAR(polys.pixel(50, 10).a, 26, 12);
    EXPECT_EQ(polys.pixel(50, 40).a, 0);  // no fill given

    Pixmap strokes = canvas();
    const map::Symbol sym = line_symbol(Color::rgb(0, 0, 0), 0.1f);
    // A default stroke sets neither colour nor width, so the symbol's 0.1 applies and the same
    // lower limit of half a pixel has to act on it.
    const std::vector<map::LineStroke> list = {map::LineStroke{}};
    painter.draw_line_strokes_for(strokes, parts, sym, list);
    EXPECT_NEAR(strokes.pixel(50, 10).a, 128, 20);
}

TEST(PainterLines, StrokesTakeTheSymbolDefaultsAndSkipInvisibleOnes) {
    const RenderView v = flat_view();
    const FeaturePainter painter(v, std::nullopt);
    const std::vector<geom::Line> parts = {device_line(v, {{10, 20.5}, {90, 20.5}})};
    const map::Symbol sym = line_symbol(Color::rgb(0, 0, 200), 3);

    Pixmap none = canvas();
    map::Symbol invisible = line_symbol(Color::rgba(0, 0, 200, 0), 3);
    // Four ways to be invisible: zero width, transparent own colour, negative width, and a visible
    // width whose colour falls back to the symbol's transparent one.
    const std::vector<map::LineStroke> hidden = {
        butt_stroke(Color::rgb(9, 9, 9), 0.0f), butt_stroke(Color::rgba(9, 9, 9, 0), 4.0f),
        butt_stroke(std::nullopt, -1.0f), butt_stroke(std::nullopt, 2.0f)};
    painter.draw_line_strokes_for(none, parts, invisible, hidden);
    EXPECT_TRUE(untouched(none));

    Pixmap plain = canvas();
    const std::vector<map::LineStroke> own = {map::LineStroke{}};
    painter.draw_line_strokes_for(plain, parts, sym, own);
    EXPECT_EQ(plain.pixel(50, 20), (PremulPixel{0, 0, 200, 255}));
    // 3 px centred on 20.5 cover 19 to 22: rows 19, 20 and 21 are full and row 22 is empty.
    EXPECT_EQ(plain.pixel(50, 19), (PremulPixel{0, 0, 200, 255}));
    EXPECT_EQ(plain.pixel(50, 22).a, 0);
    // The line ends at x = 90 and the round cap adds half the width, 1.5 px, so column 91 is
    // partly covered.
    EXPECT_GT(plain.pixel(91, 20).a, 0);  // round caps by default

    // An offset stroke runs parallel, below a line drawn eastwards.
    Pixmap shifted = canvas();
    map::LineStroke off = butt_stroke(Color::rgb(200, 0, 0), 1.0f);
    // Moves the stroke's centre from 20.5 to 24.5, where its 1 px fills exactly row 24.
    off.offset = 4;
    const std::vector<map::LineStroke> offs = {off, off};
    painter.draw_line_strokes_for(shifted, parts, sym, offs);
    EXPECT_EQ(shifted.pixel(50, 24), (PremulPixel{200, 0, 0, 255}));
    EXPECT_EQ(shifted.pixel(50, 20).a, 0);
}

TEST(PainterLines, DashesScaleWithTheRatioAndFallBackToSolid) {
    struct Case {
        const char* name;
        double ratio;
        std::vector<float> dash;
        std::vector<int> on, off;  // device columns of row 10
    };
    // Dashes are counted from the start of the line at x = 10. An odd list is run through twice:
    // 3, 1, 2 becomes 3 on, 1 off, 2 on, 3 off, 1 on, 2 off, a period of 12. At ratio 2 the
    // lengths double to 8 and 8. The list 0.25 has a period of 0.5 px, below one pixel, and is
    // drawn solid.
    const std::vector<Case> cases = {
        {"4 on 4 off", 1, {4}, {10, 13, 18, 21}, {14, 17, 22}},
        {"doubled at ratio 2", 2, {4}, {10, 17, 26}, {18, 25}},
        {"odd list repeated", 1, {3, 1, 2}, {10, 12, 14, 15, 19, 22, 23}, {13, 16, 18, 20, 21}},
        {"period below a pixel is solid", 1, {0.25f}, {10, 11, 12, 13, 14, 15, 16}, {}},
    };
    for (const Case& c : cases) {
        const RenderView v = flat_view(100, 100, c.ratio);
        const FeaturePainter painter(v, std::nullopt);
        map::LineStroke s = butt_stroke(Color::rgb(0, 0, 0), 1.0f);
        s.dash = map::LineStroke::dash_pattern(c.dash);
        // The pattern is optional; without this check a rejected list would draw a solid line and
        // fail further down with a misleading message.
        ASSERT_TRUE(s.dash) << c.name;
        Pixmap pm = canvas();
        const std::vector<geom::Line> parts = {device_line(v, {{10, 10.5}, {90, 10.5}})};
        const std::vector<map::LineStroke> list = {s};
        painter.draw_line_strokes_for(pm, parts, line_symbol(Color::rgb(0, 0, 0), 1), list);
        for (int x : c.on) EXPECT_EQ(pm.pixel(x, 10).a, 255) << c.name << " x=" << x;
        for (int x : c.off) EXPECT_EQ(pm.pixel(x, 10).a, 0) << c.name << " x=" << x;
    }
}

TEST(PainterLines, TooManyDashesOnOnePathDrawSolid) {
    // Rows of 200 px lines: 950 of them make 95,000 dashes of [1, 1], 1050
    // make 105,000, beyond the limit.
    for (const int rows : {950, 1050}) {
        const RenderView v = flat_view(200, 1100);
        const FeaturePainter painter(v, std::nullopt);
        std::vector<geom::Line> parts;
        for (int i = 0; i < rows; ++i)
            parts.push_back(device_line(v, {{0, i + 0.5}, {200, i + 0.5}}));
        map::LineStroke s = butt_stroke(Color::rgb(0, 0, 0), 1.0f);
        s.dash = map::LineStroke::dash_pattern(std::vector<float>{1});
        Pixmap pm = canvas(200, 1100);
        const std::vector<map::LineStroke> list = {s};
        painter.draw_line_strokes_for(pm, parts, line_symbol(Color::rgb(0, 0, 0), 1), list);
        EXPECT_EQ(pm.pixel(0, 0).a, 255) << rows;
        // Column 1 is the first gap, so it tells dashed from solid. A single row has just 100
        // dashes, so the limit must count the rows of the path together.
        EXPECT_EQ(pm.pixel(1, 0).a, rows > 1000 ? 255 : 0) << rows;
    }
}

TEST(PainterLines, DashesRunOnAcrossPiecesCutByTheGuard) {
    const RenderView v = flat_view();
    const FeaturePainter painter(v, std::nullopt);
    // East along row 10 far past the guard (x 214), down outside it and back
    // west along row 60: the second piece starts 626 px along the line.
    const std::vector<geom::Line> parts = {
        device_line(v, {{10, 10.5}, {400, 10.5}, {400, 60.5}, {10, 60.5}})};
    // The 626 px are 390 east, 50 down and 400 - 214 = 186 back west to the guard.
    map::LineStroke s = butt_stroke(Color::rgb(0, 0, 0), 1.0f);
    s.dash = map::LineStroke::dash_pattern(std::vector<float>{4});
    const std::vector<map::LineStroke> list = {s};
    Pixmap pm = canvas();
    painter.draw_line_strokes_for(pm, parts, line_symbol(Color::rgb(0, 0, 0), 1), list);
    save_picture(pm, "painter_dash_pieces");
    for (int x : {10, 13, 18}) EXPECT_EQ(pm.pixel(x, 10).a, 255) << x;
    for (int x : {14, 17}) EXPECT_EQ(pm.pixel(x, 10).a, 0) << x;
    // Row 60, distance s = 214 - x from the piece start, phase 626 mod 8 = 2:
    // on where (s + 2) mod 8 < 4.
    for (int x = 20; x < 100; ++x) {
        // The piece runs west, so the right edge of a column is the end nearer its start. Column
        // 20 begins at 214 - 21 = 193, and (193 + 2) mod 8 = 3 is below 4, so it is on.
        const int s0 = 214 - (x + 1);  // the column spans s0 .. s0 + 1
        const bool on = (s0 + 2) % 8 < 4;
        EXPECT_EQ(pm.pixel(x, 60).a, on ? 255 : 0) << x;
    }
}

TEST(PainterPolygons, HolesAreEvenOddWhateverTheirDirection) {
    const RenderView v = flat_view();
    const FeaturePainter painter(v, std::nullopt);
    const geom::Ring outer = device_rect(v, 10, 10, 90, 90);
    const geom::Ring same_way = device_rect(v, 30, 30, 70, 70);
    geom::Ring reversed = same_way;
    // Even-odd ignores the direction of a ring. Under the non-zero rule the hole wound the same
    // way as the outer ring would be filled.
    std::reverse(reversed.begin(), reversed.end());
    for (const geom::Ring& hole : {same_way, reversed}) {
        Pixmap pm = canvas();
        const std::vector<geom::Polygon> polys = {{outer, hole}};
        painter.fill_polygons(pm, polys, Paint{Color::rgb(10, 120, 10)},
                              std::pair<Paint, float>{Paint{Color::rgb(0, 0, 0)}, 2.0f});
        EXPECT_EQ(pm.pixel(50, 50).a, 0);
        EXPECT_EQ(pm.pixel(20, 20), (PremulPixel{10, 120, 10, 255}));
        EXPECT_EQ(pm.pixel(9, 50), (PremulPixel{0, 0, 0, 255}));  // outline, butt and 2 px wide
        EXPECT_EQ(pm.pixel(7, 50).a, 0);
        EXPECT_EQ(pm.pixel(30, 50), (PremulPixel{0, 0, 0, 255}));  // the hole is outlined too
        save_picture(pm, "painter_polygon_hole");
    }
}

// ---- markers ----

TEST(PainterMarkers, QuarterPixelSpritesAreSharedAndCarry) {
    const RenderView v = flat_view();
    const map::Symbol sym = marker_symbol(10, 1);
    struct Case {
        const char* name;
        std::vector<double> xs;
        std::size_t sprites;
    };
    // Positions are rounded to the nearest quarter: 10.3 becomes 10.25 and 10.1 becomes 10.0. For
    // 10.9 the nearest is 11.0, so the phase goes back to 0 and the whole pixel moves up by one;
    // the sprite is then the one used for 11.0.
    const std::vector<Case> cases = {
        {"quarter apart", {10.0, 10.3}, 2},
        {"same quarter", {10.0, 10.1}, 1},
        {"carry into the whole pixel", {10.9, 11.0}, 1},
    };
    for (const Case& c : cases) {
        // The cache belongs to the painter, so a new one per case starts the count at 0.
        FeaturePainter painter(v, std::nullopt);
        Pixmap pm = canvas();
        for (double x : c.xs) {
            const Coord p = at_device(v, x, 40);
            painter.draw_marker_cached(pm, p.x, p.y, sym);
        }
        EXPECT_EQ(painter.sprite_count(), c.sprites) << c.name;
    }
}

TEST(PainterMarkers, CachedMarkersMatchDirectOnes) {
    const RenderView v = flat_view();
    const map::Symbol sym = marker_symbol(8, 1.5f);
    FeaturePainter painter(v, std::nullopt);
    Pixmap cached = canvas(), direct = canvas();
    // All coordinates are whole quarters, so the cached way has nothing to round and the pictures
    // may differ just by the rounding of the extra blend. The last one has its centre 3 px left of
    // the canvas.
    for (const auto& [x, y] : {std::pair{20.25, 30.5}, {50.0, 50.75}, {70.5, 20.0}, {-3.0, 40.0}}) {
        const Coord p = at_device(v, x, y);
        painter.draw_marker_cached(cached, p.x, p.y, sym);
        draw_marker(direct, static_cast<float>(x), static_cast<float>(y), sym, std::nullopt, 1);
    }
    for (std::uint32_t y = 0; y < 100; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x) {
            const PremulPixel a = cached.pixel(x, y), b = direct.pixel(x, y);
            ASSERT_LE(std::abs(a.a - b.a), 1) << x << "," << y;
            ASSERT_LE(std::abs(a.g - b.g), 1) << x << "," << y;
        }
    }
    EXPECT_GT(direct.pixel(0, 40).a, 0);  // the one off the left edge shows in part
}

TEST(PainterMarkers, CullingLargeMarkersAndTheCacheLimit) {
    const RenderView v = flat_view();
    const map::Symbol sym = marker_symbol(10, 1);  // sprite radius 10
    FeaturePainter painter(v, std::nullopt);
    Pixmap pm = canvas();
    const auto draw_at = [&](FeaturePainter& p, double x, double y, const map::Symbol& s) {
        const Coord c = at_device(v, x, y);
        p.draw_marker_cached(pm, c.x, c.y, s);
    };
    // With radius 10 the marker still reaches the edge at -10 and must not be culled; at -11 it is
    // out of reach.
    draw_at(painter, -10, 50, sym);
    EXPECT_EQ(painter.sprite_count(), 1u);
    draw_at(painter, -11, 50, sym);
    draw_at(painter, 50, 111, sym);
    // The quarter phase differs from the stored one, so without culling a second sprite would
    // appear in the count.
    draw_at(painter, 50, -11.25, sym);
    EXPECT_EQ(painter.sprite_count(), 1u);  // culled before the cache
    // Again exactly on the limit. The half pixel in y gives a phase not stored yet, which is how
    // the count shows that the marker wasn't culled.
    draw_at(painter, 110, 50.5, sym);
    EXPECT_EQ(painter.sprite_count(), 2u);

    FeaturePainter big_painter(v, std::nullopt);
    draw_at(big_painter, 50, 50, marker_symbol(60, 1));  // radius 40: drawn directly
    EXPECT_EQ(big_painter.sprite_count(), 0u);
    EXPECT_EQ(pm.pixel(50, 50), (PremulPixel{30, 160, 60, 255}));

    FeaturePainter full(v, std::nullopt);
    Pixmap unused = canvas();
    for (int i = 0; i < 1030; ++i) {
        const Coord c = at_device(v, 5, 5);
        // The place stays the same and the size changes by 0.001, so each marker needs a sprite of
        // its own. 1030 of them go 6 past the limit.
        full.draw_marker_cached(unused, c.x, c.y, marker_symbol(2 + i * 0.001f, 0));
    }
    EXPECT_EQ(full.sprite_count(), 1024u);
    Pixmap late = canvas();
    const Coord c = at_device(v, 80, 80);
    // A size not yet stored, drawn when the cache is full: it must appear on the canvas without
    // being added or pushing another sprite out.
    full.draw_marker_cached(late, c.x, c.y, marker_symbol(7, 0));
    EXPECT_EQ(full.sprite_count(), 1024u);
    EXPECT_EQ(late.pixel(80, 80).a, 255);

    // A copy keeps its own cache, so a changed ratio never reuses sprites.
    const FeaturePainter doubled = painter.with_pixel_ratio(2);
    EXPECT_EQ(doubled.sprite_count(), 0u);
    EXPECT_EQ(doubled.pixel_ratio(), 2);
}

TEST(PainterMarkers, HighlightedMarkersSkipHiddenAndFarPoints) {
    const GlobeSetup g;
    FeaturePainter globe_painter(g.view, g.globe);
    Pixmap pm = canvas(200, 200);
    // Longitude 180 is opposite the camera. Both ways of drawing have to notice that the point has
    // no screen position and leave the canvas alone.
    globe_painter.draw_marker_highlighted(pm, 180, 0, marker_symbol(10, 1));
    globe_painter.draw_marker_cached(pm, 180, 0, marker_symbol(10, 1));
    EXPECT_TRUE(untouched(pm));
    // A visible one is drawn with its halo.
    globe_painter.draw_marker_highlighted(pm, 0, 0, marker_symbol(10, 1));
    const PremulPixel halo = pm.pixel(106, 100);  // 6 .. 7 px from the centre
    EXPECT_EQ(halo.r, 0);
    EXPECT_GT(halo.a, 150);
    // The halo colour has full blue, so in premultiplied form its blue equals the alpha. Any of
    // the black outline in this pixel would make blue the smaller.
    EXPECT_EQ(halo.b, halo.a);
}

// ---- selection ----

TEST(PainterSelection, LinesGetACyanBandUnderTheirStrokes) {
    const RenderView v = flat_view();
    FeaturePainter painter(v, std::nullopt);
    const geom::Geometry line(geom::MultiLineString{{device_line(v, {{10, 20.5}, {90, 20.5}})}});
    const PremulPixel cyan{0, 229, 255, 255}, red{255, 0, 0, 255};

    Pixmap with_strokes = canvas();
    const std::vector<map::LineStroke> strokes = {butt_stroke(Color::rgb(255, 0, 0), 2.0f)};
    // The symbol is black and 1 px wide while the stroke is red and 2 px wide, so the result shows
    // that given strokes replace the symbol's own. With an empty list, below, the symbol's stroke
    // is used, and both must give the same rows.
    painter.draw_selected(with_strokes, line, line_symbol(Color::rgb(0, 0, 0), 1), strokes);
    Pixmap no_strokes = canvas();
    painter.draw_selected(no_strokes, line, line_symbol(Color::rgb(255, 0, 0), 2), {});
    for (const Pixmap* pm : {&with_strokes, &no_strokes}) {
        EXPECT_EQ(pm->pixel(50, 17).a, 0);
        // The band covers rows 18 to 22, 2.5 px on either side of 20.5, for a stroke of 2 px. Row
        // 20 lies wholly within the stroke and shows no cyan.
        EXPECT_EQ(pm->pixel(50, 18), cyan);
        EXPECT_EQ(pm->pixel(50, 20), red);
        EXPECT_EQ(pm->pixel(50, 22), cyan);
        EXPECT_EQ(pm->pixel(50, 23).a, 0);
    }
    save_picture(with_strokes, "painter_selected_line");

    Pixmap hidden = canvas();
    const std::vector<map::LineStroke> clear = {butt_stroke(Color::rgba(255, 0, 0, 0), 2.0f)};
    // Given strokes that are all invisible take the band away too, although the symbol itself has
    // a visible stroke.
    painter.draw_selected(hidden, line, line_symbol(Color::rgb(0, 0, 0), 1), clear);
    EXPECT_TRUE(untouched(hidden));
}

TEST(PainterSelection, PolygonsAreTintedAndOutlinedAndPointsHaloed) {
    const RenderView v = flat_view();
    FeaturePainter painter(v, std::nullopt);
    map::Symbol sym = marker_symbol(10, 0);
    sym.fill = Color::rgb(200, 0, 0);
    Pixmap pm = canvas();
    painter.draw_selected(
        pm, geom::Geometry(geom::MultiPolygon{{{device_rect(v, 10, 10, 90, 90)}}}), sym, {});
    // The tint has alpha 40: green is 229 * 40 / 255 = 36 and blue equals the alpha. Red at 0
    // shows that the symbol's red fill isn't drawn for a selected polygon.
    const PremulPixel tint = pm.pixel(50, 50);
    EXPECT_EQ(tint.a, 40);
    EXPECT_EQ(tint.r, 0);
    EXPECT_NEAR(tint.g, 36, 1);
    EXPECT_EQ(tint.b, 40);
    // The outline is 2 px wide and centred on the edge at x = 10, so it fills columns 9 and 10 and
    // leaves 8 clear.
    EXPECT_EQ(pm.pixel(9, 50), (PremulPixel{0, 229, 255, 255}));
    EXPECT_EQ(pm.pixel(10, 50), (PremulPixel{0, 229, 255, 255}));
    EXPECT_EQ(pm.pixel(8, 50).a, 0);

    Pixmap pt = canvas();
    const Coord c = at_device(v, 20.5, 20.5);
    painter.draw_selected(pt, geom::Geometry::point(c.x, c.y), sym, {});
    EXPECT_EQ(pt.pixel(26, 20), (PremulPixel{0, 229, 255, 255}));
    EXPECT_EQ(pt.pixel(20, 20), (PremulPixel{200, 0, 0, 255}));
    Pixmap many = canvas();
    painter.draw_selected(many, geom::Geometry(geom::MultiPoint{{c, at_device(v, 60.5, 60.5)}}),
                          sym, {});
    // Both points are probed, 6 px right of their centres, so a halo on the first alone would
    // fail.
    EXPECT_EQ(many.pixel(26, 20), (PremulPixel{0, 229, 255, 255}));
    EXPECT_EQ(many.pixel(66, 60), (PremulPixel{0, 229, 255, 255}));
    EXPECT_EQ(painter.sprite_count(), 0u);  // highlighted markers never use the cache
}

}  // namespace painter_test
}  // namespace orvella::render

namespace orvella::render::painter_test {

// More polygons than one fill takes are filled in groups of whole polygons:
// apart from one another, they come out as cairo's one fill of them all, and
// a polygon's hole stays a hole.
TEST(PainterPolygons, ManyPolygonsFillInGroupsAsOneFill) {
    const RenderView v = flat_view(250, 170);
    const FeaturePainter painter(v, std::nullopt);
    std::vector<geom::Polygon> polygons;
    // Each triangle keeps within its own 5 px cell, spanning 2.7 by 2.8 px, so no two share a
    // pixel. That matters because the paint is translucent: a pixel touched by two groups would be
    // blended twice and differ from the single fill. The grid also has to end above the polygon
    // added at y = 161, which holds for kPieceSubpaths up to 512 (32 rows of 5 px).
    for (int i = 0; i < 3 * static_cast<int>(kPieceSubpaths); ++i) {
        const double x = (i % 48) * 5 + 1.3, y = (i / 48) * 5 + 1.6;
        polygons.push_back({{at_device(v, x, y), at_device(v, x + 2.7, y + 0.4),
                             at_device(v, x + 1.2, y + 2.8), at_device(v, x, y)}});
    }
    // One polygon with a hole, among them.
    polygons.push_back({device_rect(v, 100, 161, 112, 169), device_rect(v, 103, 163, 107, 167)});
    const Paint paint{Color::rgba(40, 160, 90, 200), true};
    auto ours = *Pixmap::create(250, 170);
    painter.fill_polygons(ours, polygons, paint, std::nullopt);
    // The reference puts all rings into one path and fills it in a single call, with the same rule
    // and paint.
    PathBuilder all;
    for (const geom::Polygon& p : polygons)
        for (const geom::Ring& r : p) painter.push_path(all, r, true);
    auto one = *Pixmap::create(250, 170);
    fill_path(one, all, paint, FillRule::EvenOdd);
    EXPECT_TRUE(std::equal(ours.words(), ours.words() + 250 * 170, one.words()));
    // Column 101 lies between the outer ring at 100 and the hole at 103; pixel (105, 165) is
    // inside the hole. Equality alone would also hold if both fills were wrong in the same way.
    EXPECT_GT(ours.pixel(101, 162).a, 100);
    EXPECT_EQ(ours.pixel(105, 165).a, 0);
}

}  // namespace orvella::render::painter_test

namespace orvella::render::painter_test {

// A polygon of more rings than one fill takes is filled with the non-zero
// rule, its outline and holes wound apart: holes inside the outline and apart
// (wound either way, some repeated twice) come out as cairo's even-odd fill.
TEST(PainterPolygons, PolygonOfManyHolesFillsAsEvenOdd) {
    const RenderView v = flat_view(250, 170);
    const FeaturePainter painter(v, std::nullopt);
    geom::Polygon polygon{device_rect(v, 2, 2, 248, 168)};
    for (int i = 0; i < 2 * static_cast<int>(kPieceSubpaths); ++i) {
        // The grid repeats every 5 by 7 px and a hole takes 2.5 by 3.5, so neighbours stay apart.
        // The last column ends at 241.8, inside the outline's edge at 248.
        const double x = (i % 48) * 5 + 4.3, y = (i / 48) * 7 + 5.6;
        geom::Ring hole = device_rect(v, x, y, x + 2.5, y + 3.5);
        // Turns every third hole round, so the polygon's holes arrive wound in both directions and
        // the painter can't rely on the input.
        if (i % 3 == 0) std::reverse(hole.begin(), hole.end());
        polygon.push_back(hole);
        // Why the copy agrees in both rules: a doubled hole is crossed 1 + 2 = 3 times, odd and so
        // filled, while with holes wound against the outline its winding number is 1 - 1 - 1 = -1,
        // not zero and so filled too. A single hole gives 1 - 1 = 0 and stays open.
        if (i % 7 == 0) polygon.push_back(hole);  // a pair cancels in even-odd
    }
    // Makes sure that the polygon is past the limit of one fill; below it, the case under test
    // would not be reached.
    ASSERT_GT(polygon.size(), kPieceSubpaths);
    const Paint paint{Color::rgba(40, 160, 90, 200), true};
    auto ours = *Pixmap::create(250, 170);
    painter.fill_polygons(ours, std::span<const geom::Polygon>(&polygon, 1), paint, std::nullopt);
    PathBuilder all;
    for (const geom::Ring& r : polygon) painter.push_path(all, r, true);
    auto one = *Pixmap::create(250, 170);
    fill_path(one, all, paint, FillRule::EvenOdd);
    EXPECT_TRUE(std::equal(ours.words(), ours.words() + 250 * 170, one.words()));
    EXPECT_GT(ours.pixel(3, 3).a, 100);
    // The holes of the first row begin at x = 4.3, 9.3, 14.3 and 19.3. Column 10 is in hole 1,
    // kept as built; column 20 is in hole 3, reversed; column 5 is in hole 0, which was added
    // twice.
    EXPECT_EQ(ours.pixel(10, 7).a, 0);   // inside a hole
    EXPECT_EQ(ours.pixel(20, 7).a, 0);   // inside a hole wound the other way
    EXPECT_GT(ours.pixel(5, 7).a, 100);  // a hole given twice is no hole
}

}  // namespace orvella::render::painter_test
