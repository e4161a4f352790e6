// Arc and ellipse steps, bulged polylines, NURBS evaluation and the object
// coordinate system.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "data/dxf/drawing.hpp"

namespace dxf_curves_test {

namespace dxf = orvella::data::dxf;
using dxf::BulgeVertex;
using dxf::Coord3;

// Compares the DXF curve routines with values worked out by hand, through two helpers that match
// points within a tolerance. The segment counts pinned first carry through the arc and bulge
// tests: a sweep gives n segments, and n segments give n + 1 points. Exact equality is used where
// a result must be a copied vertex, an exact fallback or an untouched point; computed trigonometry
// gets a small tolerance. The tests share only constants and helpers, so they can run in any
// order.
constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The tolerance is absolute and applies to each coordinate on its own. A NaN coordinate fails,
// since no comparison with NaN holds.
void expect_near(const Coord3& a, const Coord3& b, double tol = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

void expect_points(const std::vector<Coord3>& got, const std::vector<Coord3>& expected,
                   double tol = 1e-12) {
    // A fatal failure here leaves this helper before the loop could index past the shorter list,
    // but the calling test goes on.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        expect_near(got[i], expected[i], tol);
    }
}

TEST(DxfCurves, ArcSegmentsGrowWithTheSweep) {
    struct Case {
        double sweep;
        std::size_t expected;
    };
    // The expected counts follow one segment per started 5 degrees, held between 2 and 72. A sweep
    // of 0.3 is about 17.2 degrees, or 3.44 steps, so 4; the sign doesn't matter. Just over 10
    // degrees already takes a third segment, while exactly 5 degrees is raised to 2. NaN falls to
    // the lower bound and infinities to the upper.
    const Case cases[] = {
        {2 * kPi, 72},
        {-2 * kPi, 72},
        {kPi / 2, 18},
        {-kPi, 36},
        {0.3, 4},
        {0.0001, 2},
        {0.0, 2},
        {kNaN, 2},
        {kInf, 72},
        {-kInf, 72},
        {100.0, 72},
        {kPi / 36, 2},
        {kPi / 18 + 1e-9, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(dxf::arc_segments(c.sweep), c.expected) << c.sweep;
}

TEST(DxfCurves, CirclePointsOverAStepRange) {
    expect_points(dxf::circle_points(0, 2 * kPi, 4, 0, 0, 1, 7, 0, 4),
                  {{1, 0, 7}, {0, 1, 7}, {-1, 0, 7}, {0, -1, 7}, {1, 0, 7}});
    // Steps 1 to 2 of a clockwise half turn from 90 degrees: step 1 is at angle 0, giving (10 + 2,
    // 20), and step 2 at -90 degrees, giving (10, 20 - 2). Step 0 is left out because the range
    // starts at 1.
    expect_points(dxf::circle_points(kPi / 2, -kPi, 2, 10, 20, 2, 0, 1, 2),
                  {{12, 20, 0}, {10, 18, 0}});
    // A range whose first step lies after its last gives no points.
    EXPECT_TRUE(dxf::circle_points(0, kPi, 4, 0, 0, 1, 0, 3, 2).empty());
    // The last step lands on the end angle itself, not on a sum of increments.
    const auto many = dxf::circle_points(0.1, 1.0, 7, 0, 0, 1, 0, 0, 7);
    ASSERT_EQ(many.size(), 8u);
    // Compared bit for bit, so the routine has to compute the angle as start + step * sweep /
    // steps, in that order of operations.
    EXPECT_EQ(many.back().x, std::cos(0.1 + 7.0 * 1.0 / 7.0));
}

TEST(DxfCurves, ArcPointsTakeTheirSegmentsFromTheSweep) {
    // A full turn has 72 segments and so 73 points, the last one repeating the first to within
    // rounding.
    const auto full = dxf::arc_points(1, 2, 3, 0.5, 2 * kPi, 4);
    ASSERT_EQ(full.size(), 73u);
    expect_near(full.back(), full.front(), 1e-12);
    for (const Coord3& p : full) {
        EXPECT_NEAR(std::hypot(p.x - 1, p.y - 2), 3.0, 1e-12);
        EXPECT_EQ(p.z, 4.0);
    }
    EXPECT_EQ(dxf::arc_points(0, 0, 1, 0, kPi / 2, 0).size(), 19u);
    // Even a tiny sweep gets the minimum of two segments, hence a middle point at half the angle,
    // 0.00005.
    expect_points(dxf::arc_points(0, 0, 1, 0, 0.0001, 0),
                  {{1, 0, 0},
                   {std::cos(0.00005), std::sin(0.00005), 0},
                   {std::cos(0.0001), std::sin(0.0001), 0}});
}

TEST(DxfCurves, ArcPointsInDegreesAlongTwoAxes) {
    const double r2 = std::sqrt(2.0);
    // The axes carry the radii, here 2 along x and 1 along y, and the height comes from its own
    // argument: the centre's z of 99 must not show up. The middle step is at 45 degrees: x = 5 + 2
    // * cos 45 = 5 + r2, y = 6 + sin 45 = 6 + r2 / 2.
    expect_points(dxf::arc_points_degrees(0, 90, 2, {5, 6, 99}, {2, 0, 0}, {0, 1, 0}, -1, 0, 2),
                  {{7, 6, -1}, {5 + r2, 6 + r2 / 2, -1}, {5, 7, -1}});
    // Eighteen segments over 90 degrees, the middle step at 45 degrees.
    const auto quarter =
        dxf::arc_points_degrees(0, 90, 18, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0, 18);
    ASSERT_EQ(quarter.size(), 19u);
    expect_near(quarter[9], {std::sqrt(0.5), std::sqrt(0.5), 0});
    EXPECT_TRUE(dxf::arc_points_degrees(0, 90, 2, {}, {1, 0, 0}, {0, 1, 0}, 0, 2, 1).empty());
}

TEST(DxfCurves, EllipsePointsInThreeDimensions) {
    // A point is centre + cos(t) * first axis + sin(t) * second axis, with z taking part like x
    // and y. At t = pi / 2 only the second axis counts, which lifts the centre to (1, 1, 2).
    expect_points(dxf::ellipse_points(0, kPi, 2, {1, 1, 1}, {2, 0, 0}, {0, 0, 1}, 0, 2),
                  {{3, 1, 1}, {1, 1, 2}, {-1, 1, 1}});
    // Only steps 3 and 4 of 4: t = 3 pi / 2 gives minus the second axis, (-1, 0, -1), and t = 2 pi
    // gives the first axis again.
    expect_points(dxf::ellipse_points(0, 2 * kPi, 4, {0, 0, 0}, {0, 3, 0}, {1, 0, 1}, 3, 4),
                  {{-1, 0, -1}, {0, 3, 0}});
}

TEST(DxfCurves, BulgesBecomeArcs) {
    // A half circle of radius 1 about (1, 0), clockwise below the chord for
    // a positive bulge from (0, 0) to (2, 0).
    for (const double bulge : {1.0, -1.0}) {
        const std::vector<BulgeVertex> v{{0, 0, 0, bulge}, {2, 0, 0, 0}};
        const auto out = dxf::expand_bulges(v, false);
        // A bulge is the tangent of a quarter of the arc's angle, so 1 means 4 * atan(1) = pi,
        // which is 36 segments and 37 points. Index 18 is the middle of the arc, where the sign of
        // the bulge shows.
        ASSERT_EQ(out.size(), 37u) << bulge;
        expect_near(out[18], {1, bulge > 0 ? -1.0 : 1.0, 0});
        for (const Coord3& p : out) EXPECT_NEAR(std::hypot(p.x - 1, p.y), 1.0, 1e-12);
    }
    // A quarter-circle bulge: every point on the circle through both ends.
    const double b = std::tan(kPi / 8);
    const auto quarter =
        dxf::expand_bulges(std::vector<BulgeVertex>{{1, 0, 0, b}, {0, 1, 0, 0}}, false);
    ASSERT_EQ(quarter.size(), 19u);
    for (const Coord3& p : quarter) EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-12);
}

TEST(DxfCurves, ArcsEndExactlyOnTheNextVertex) {
    // The three vertices have different heights, so the checks below can tell which vertex a point
    // took its z from.
    const std::vector<BulgeVertex> v{{0, 0, 1, 0.7}, {3.3, 1.1, 5, -0.4}, {0.1, 0.2, 9, 0}};
    const auto out = dxf::expand_bulges(v, true);
    // Three segments: two arcs and a straight closing one.
    const std::size_t first_arc = dxf::arc_segments(4 * std::atan(0.7));
    // The second bulge is -0.4, but the count depends only on the size of the sweep. The two arcs
    // turn about 140 and 87 degrees, giving 28 and 18 segments, so 1 + 28 + 18 + 1 = 48 points.
    const std::size_t second_arc = dxf::arc_segments(4 * std::atan(0.4));
    ASSERT_EQ(out.size(), 1 + first_arc + second_arc + 1);
    // Exact equality: an arc's last point must be the next vertex itself, because a point computed
    // from centre and angle could differ in the last bits and carry the wrong height.
    EXPECT_EQ(out[first_arc], (Coord3{3.3, 1.1, 5}));
    EXPECT_EQ(out[first_arc + second_arc], (Coord3{0.1, 0.2, 9}));
    EXPECT_EQ(out.back(), (Coord3{0, 0, 1}));
    // Points inside an arc keep the height of the vertex it starts from; the height jumps only at
    // the end vertex.
    for (std::size_t i = 1; i < first_arc; ++i) EXPECT_EQ(out[i].z, 1.0);
    for (std::size_t i = first_arc + 1; i < first_arc + second_arc; ++i) EXPECT_EQ(out[i].z, 5.0);
}

TEST(DxfCurves, DegenerateBulgesAreStraight) {
    struct Case {
        const char* name;
        std::vector<BulgeVertex> vertices;
        bool closed;
        std::vector<Coord3> expected;
    };
    // A bulge that is too small, too large or not finite leaves a plain segment to the next
    // vertex, and so does a chord of zero length, even when the heights differ. Closing appends
    // the first vertex again, which gives a single closed vertex twice, while an empty list stays
    // empty.
    const Case cases[] = {
        {"tiny bulge", {{0, 0, 0, 1e-10}, {2, 0, 1, 0}}, false, {{0, 0, 0}, {2, 0, 1}}},
        {"huge bulge", {{0, 0, 0, 2e6}, {2, 0, 1, 0}}, false, {{0, 0, 0}, {2, 0, 1}}},
        {"negative huge bulge", {{0, 0, 0, -2e6}, {2, 0, 1, 0}}, false, {{0, 0, 0}, {2, 0, 1}}},
        {"NaN bulge", {{0, 0, 0, kNaN}, {2, 0, 1, 0}}, false, {{0, 0, 0}, {2, 0, 1}}},
        {"infinite bulge", {{0, 0, 0, kInf}, {2, 0, 1, 0}}, false, {{0, 0, 0}, {2, 0, 1}}},
        {"same x and y", {{1, 1, 0, 1}, {1, 1, 3, 0}}, false, {{1, 1, 0}, {1, 1, 3}}},
        {"open, no bulges",
         {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}},
         false,
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
        {"closed, no bulges",
         {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}},
         true,
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}},
        {"one open vertex", {{4, 5, 6, 1}}, false, {{4, 5, 6}}},
        {"one closed vertex", {{4, 5, 6, 1}}, true, {{4, 5, 6}, {4, 5, 6}}},
        {"none", {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dxf::expand_bulges(c.vertices, c.closed), c.expected);
    }
}

TEST(DxfCurves, ExpansionStopsPastAMillionPoints) {
    std::vector<BulgeVertex> v;
    // The vertices alternate between x = 0 and x = 1, so no chord is empty and each segment is a
    // half circle of 36 new points. Without a limit that would be 1 + 39999 * 36 = 1439965 points.
    for (int i = 0; i < 40000; ++i) v.push_back({static_cast<double>(i % 2), 0, 0, 1});
    const auto out = dxf::expand_bulges(v, false);
    EXPECT_GT(out.size(), 1000000u);
    // The overshoot allowed is one arc, so the limit may be checked between segments. Stopping
    // after the first whole arc past the million gives 1 + 27778 * 36 = 1000009 points.
    EXPECT_LE(out.size(), 1000000u + 36u);
}

TEST(DxfCurves, WeightedControlPoints) {
    const std::vector<Coord3> control{{1, 2, 3}, {4, 5, 6}, {7, 8, 9},
                                      {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    const std::vector<double> weights{2, 0, kNaN, -1, kInf, 0.5, 3};
    using H = std::array<double, 4>;
    // A result is (x * w, y * w, z * w, w). The weights 0, NaN, -1 and infinity are replaced by 1,
    // while 2 and 0.5 scale their points: (3, 3, 3) at 0.5 becomes (1.5, 1.5, 1.5, 0.5).
    EXPECT_EQ(dxf::weighted_control_points(control, weights, 0, 5, 0),
              (std::vector<H>{{2, 4, 6, 2},
                              {4, 5, 6, 1},
                              {7, 8, 9, 1},
                              {1, 1, 1, 1},
                              {2, 2, 2, 1},
                              {1.5, 1.5, 1.5, 0.5}}));
    // Past the control points: the origin with that index's weight.
    EXPECT_EQ(dxf::weighted_control_points(control, weights, 1, 2, 4),
              (std::vector<H>{{1.5, 1.5, 1.5, 0.5}, {0, 0, 0, 3}}));
    EXPECT_EQ(dxf::weighted_control_points(control, {}, 7, 7, 0), (std::vector<H>{{0, 0, 0, 1}}));
    // The offset plus 1 overflows. Wrapped round to index 0 it would give the first control point,
    // (1, 2, 3, 1), so the index has to count as past the end instead.
    EXPECT_EQ(
        dxf::weighted_control_points(control, {}, 1, 1, std::numeric_limits<std::size_t>::max()),
        (std::vector<H>{{0, 0, 0, 1}}));
    EXPECT_TRUE(dxf::weighted_control_points(control, weights, 3, 2, 0).empty());
}

TEST(DxfCurves, NurbsCurves) {
    // A clamped cubic: the Bezier curve of its four control points.
    const std::vector<Coord3> bezier{{0, 0, 0}, {1, 3, 1}, {3, 3, 2}, {4, 0, 5}};
    // Repeating the end knots degree + 1 times makes the curve start and end on its outer control
    // points, which the exact comparisons of front and back rely on.
    const std::vector<double> clamped{0, 0, 0, 0, 1, 1, 1, 1};
    const auto cubic = dxf::nurbs_points(3, clamped, bezier, {}, 4);
    ASSERT_TRUE(cubic);
    ASSERT_EQ(cubic->size(), 5u);
    EXPECT_EQ(cubic->front(), bezier.front());
    EXPECT_EQ(cubic->back(), bezier.back());
    // The middle sample is at parameter 0.5, where the four points weigh 1, 3, 3 and 1 eighths:
    // (2, 2.25, 1.75).
    expect_near((*cubic)[2],
                {(0 + 3 * 1 + 3 * 3 + 4) / 8.0, (0 + 9 + 9 + 0) / 8.0, (0 + 3 + 6 + 5) / 8.0});

    // Degree 1 over several spans: the control polygon itself.
    const std::vector<Coord3> poly{{0, 0, 0}, {1, 2, 0}, {2, 0, 0}, {3, 3, 0}};
    expect_points(
        *dxf::nurbs_points(1, std::vector<double>{0, 0, 1, 2, 3, 3}, poly, {}, 6),
        {{0, 0, 0}, {0.5, 1, 0}, {1, 2, 0}, {1.5, 1, 0}, {2, 0, 0}, {2.5, 1.5, 0}, {3, 3, 0}});

    // A rational quadratic: a quarter of the unit circle.
    const std::vector<Coord3> arc{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // A middle weight of cos 45 degrees makes this quadratic an exact circular arc; with equal
    // weights it would be a parabola and the radius check would fail.
    const auto circle = dxf::nurbs_points(2, std::vector<double>{0, 0, 0, 1, 1, 1}, arc,
                                          std::vector<double>{1, std::sqrt(0.5), 1}, 16);
    ASSERT_TRUE(circle);
    ASSERT_EQ(circle->size(), 17u);
    for (const Coord3& p : *circle) EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-12);
    // Weights that are not positive finite numbers count as 1.
    EXPECT_EQ(dxf::nurbs_points(3, clamped, bezier, std::vector<double>{0, -1, kInf, kNaN}, 4),
              cubic);
    // No sample count: the start alone.
    EXPECT_EQ(dxf::nurbs_points(3, clamped, bezier, {}, 0), (std::vector<Coord3>{bezier.front()}));
}

TEST(DxfCurves, NurbsInputThatIsNotACurve) {
    const std::vector<Coord3> four{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}};
    std::vector<Coord3> twelve(12, Coord3{1, 1, 0});
    // A curve needs control points + degree + 1 knots: 12 + 11 + 1 = 24. The knots therefore suit
    // degree 11, and only the limit on the degree can refuse that case.
    std::vector<double> twelve_knots(24, 0.0);
    for (std::size_t i = 12; i < 24; ++i) twelve_knots[i] = 1.0;
    struct Case {
        const char* name;
        std::int64_t degree;
        std::vector<double> knots;
        std::vector<Coord3> control;
    };
    // In "no parameter range" the count and order of the knots are right, but the curve runs from
    // knot 3 to knot 4 and both are 0. The infinite knot is refused although it is the last one,
    // outside that range.
    const Case cases[] = {
        {"degree 11", 11, twelve_knots, twelve},
        {"degree 0", 0, {0, 1, 2, 3}, four},
        {"negative degree", -1, {0, 1, 2}, four},
        {"degree not below the control points", 4, {0, 0, 0, 0, 0, 1, 1, 1, 1}, four},
        {"knots decrease", 3, {0, 1, 0.5, 1, 1, 1, 1, 1}, four},
        {"a knot short", 3, {0, 0, 0, 0, 1, 1, 1}, four},
        {"a knot too many", 3, {0, 0, 0, 0, 1, 1, 1, 1, 1}, four},
        {"a knot not finite", 3, {0, 0, 0, 0, 1, 1, 1, kInf}, four},
        {"a NaN knot", 3, {0, 0, 0, 0, kNaN, 1, 1, 1}, four},
        {"no parameter range", 3, {0, 0, 0, 0, 0, 1, 1, 1}, four},
        {"no control points", 1, {0, 1}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dxf::nurbs_points(c.degree, c.knots, c.control, {}, 8), std::nullopt) << c.name;
    // Degree 10 is still a curve.
    std::vector<Coord3> eleven(11, Coord3{1, 1, 0});
    // 11 control points + degree 10 + 1 = 22 knots.
    std::vector<double> eleven_knots(22, 0.0);
    for (std::size_t i = 11; i < 22; ++i) eleven_knots[i] = 1.0;
    EXPECT_TRUE(dxf::nurbs_points(10, eleven_knots, eleven, {}, 8));
    // Weights so small that a sample's weight rounds to zero.
    const double tiny = std::numeric_limits<double>::denorm_min();
    // The weights are positive and finite, so they aren't replaced by 1. At the middle sample each
    // is halved and rounds to zero, which leaves a total weight of zero to divide by; the whole
    // curve is then refused.
    EXPECT_EQ(dxf::nurbs_points(1, std::vector<double>{0, 0, 1, 1},
                                std::vector<Coord3>{{0, 0, 0}, {1, 0, 0}},
                                std::vector<double>{tiny, tiny}, 2),
              std::nullopt);
}

using M = orvella::data::Affine3x4;
// Three rows of four: the columns are the x, y and z axes and then the translation, so an axis is
// read at indices i, i + 4 and i + 8.
constexpr M kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

TEST(DxfCurves, ObjectCoordinateSystems) {
    struct Case {
        const char* name;
        Coord3 direction;
        M expected;
    };
    // Directions that are zero or not finite fall back to the identity. For "down", Ax is world Y
    // cross N = (-1, 0, 0) and Ay is N cross Ax = (0, 1, 0). The square of 1e200 overflows to
    // infinity, so that direction can't be scaled to unit length by simply squaring its parts.
    const Case cases[] = {
        {"up", {0, 0, 1}, kIdentity},
        {"up, longer", {0, 0, 5}, kIdentity},
        {"zero", {0, 0, 0}, kIdentity},
        {"NaN", {kNaN, 0, 1}, kIdentity},
        {"infinite", {kInf, 0, 0}, kIdentity},
        {"down: x points west", {0, 0, -1}, {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0}},
        {"east", {1, 0, 0}, {0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0}},
        {"east, too long to square", {1e200, 0, 0}, {0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0}},
        {"north", {0, 2, 0}, {-1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const M m = dxf::ocs_from_extrusion(c.direction);
        for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(m[i], c.expected[i], 1e-15) << i;
    }
    // The loop above allows 1e-15 of error; straight up must give the identity exactly.
    EXPECT_EQ(dxf::ocs_from_extrusion({0, 0, 1}), kIdentity);
}

TEST(DxfCurves, TheArbitraryAxisNearThePole) {
    // Just below 1/64: Ax comes from the world Y axis, so it has no y part.
    const M below = dxf::ocs_from_extrusion({0.0156, 0, 1});
    EXPECT_EQ(below[4], 0.0);
    EXPECT_GT(below[0], 0.99);
    EXPECT_LT(below[8], 0.0);
    // From 1/64 on: from the world Z axis, so it has no z part.
    const M above = dxf::ocs_from_extrusion({0.0157, 0, 1});
    EXPECT_EQ(above[8], 0.0);
    EXPECT_EQ(above[4], 1.0);
    // Any direction: right-handed orthonormal axes with N the direction.
    const M m = dxf::ocs_from_extrusion({1, 2, 3});
    const Coord3 ax{m[0], m[4], m[8]};
    const Coord3 ay{m[1], m[5], m[9]};
    const Coord3 n{m[2], m[6], m[10]};
    auto dot = [](Coord3 a, Coord3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    EXPECT_NEAR(dot(ax, ax), 1, 1e-15);
    EXPECT_NEAR(dot(ay, ay), 1, 1e-15);
    EXPECT_NEAR(dot(ax, ay), 0, 1e-15);
    EXPECT_NEAR(dot(ax, n), 0, 1e-15);
    // The length of (1, 2, 3) is sqrt(14), so the unit normal's x is 1 / sqrt(14).
    EXPECT_NEAR(n.x * std::sqrt(14.0), 1, 1e-15);
    // Ax cross Ay must give N, part by part; a left-handed set would give -N.
    EXPECT_NEAR(ax.y * ay.z - ax.z * ay.y, n.x, 1e-15);
    EXPECT_NEAR(ax.z * ay.x - ax.x * ay.z, n.y, 1e-15);
    EXPECT_NEAR(ax.x * ay.y - ax.y * ay.x, n.z, 1e-15);
    EXPECT_EQ(m[3], 0.0);
    EXPECT_EQ(m[7], 0.0);
    EXPECT_EQ(m[11], 0.0);
}

TEST(DxfCurves, ObjectPointsToWorld) {
    std::vector<Coord3> down{{1, 2, 3}, {-4, 0, 1}};
    dxf::ocs_to_world(down, {0, 0, -1});
    EXPECT_EQ(down, (std::vector<Coord3>{{-1, 2, -3}, {4, 0, -1}}));
    // The identity leaves points untouched, infinite ones too.
    std::vector<Coord3> up{{kInf, 1, 2}};
    // Multiplying by an identity matrix would compute infinity * 0 = NaN for y and z, so the
    // points must be skipped rather than transformed.
    dxf::ocs_to_world(up, {0, 0, 3});
    EXPECT_EQ(up, (std::vector<Coord3>{{kInf, 1, 2}}));
    std::vector<std::vector<Coord3>> lists{{{1, 0, 0}}, {}, {{0, 1, 0}, {0, 0, 1}}};
    // For a normal along world x, object x goes to world y, object y to world z and object z to
    // world x. The lists keep their order, and an empty one stays in place.
    dxf::ocs_to_world(lists, {1, 0, 0});
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0], (std::vector<Coord3>{{0, 1, 0}}));
    EXPECT_TRUE(lists[1].empty());
    EXPECT_EQ(lists[2], (std::vector<Coord3>{{0, 0, 1}, {1, 0, 0}}));
}

}  // namespace dxf_curves_test
