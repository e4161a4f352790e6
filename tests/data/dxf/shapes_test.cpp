// The geometry of each drawn DXF entity kind, read from its group pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/dxf/drawing.hpp"

namespace dxf_shapes_test {

namespace dxf = orvella::data::dxf;
using dxf::Coord3;
using dxf::DxfPair;
using dxf::DxfShape;
using Pairs = std::vector<DxfPair>;
using Records = std::vector<Pairs>;
using Points = std::vector<Coord3>;

constexpr double kPi = std::numbers::pi;

// Forwards to entity_shape with no vertex records by default, as only the POLYLINE tests need to
// supply them.
std::optional<DxfShape> shape(std::string_view kind, const Pairs& pairs,
                              const Records& vertices = {}) {
    return dxf::entity_shape(kind, pairs, vertices);
}

// The points of a line shape; fails the test for any other result.
Points line_of(const std::optional<DxfShape>& s) {
    // EXPECT is used because an ASSERT returns without a value and can't stand in a function
    // returning Points. The early return below then keeps an empty optional from being
    // dereferenced.
    EXPECT_TRUE(s.has_value());
    if (!s) return {};
    const auto* line = std::get_if<dxf::ShapeLine>(&s->value);
    EXPECT_NE(line, nullptr) << "variant " << s->value.index();
    // After a wrong variant the caller gets an empty list, so its own size check fails as well
    // instead of the test crashing.
    return line ? line->points : Points{};
}

// Works as line_of does, for the single closed outline of solids and faces. ShapeRing and
// ShapeRings are separate alternatives of the variant, so polyface meshes and hatches don't pass
// through here.
Points ring_of(const std::optional<DxfShape>& s) {
    EXPECT_TRUE(s.has_value());
    if (!s) return {};
    const auto* ring = std::get_if<dxf::ShapeRing>(&s->value);
    EXPECT_NE(ring, nullptr) << "variant " << s->value.index();
    return ring ? ring->points : Points{};
}

// Unlike line_of, an empty shape is passed on as nullopt without failing the test. Callers must
// assert the result before dereferencing it; only a wrong variant is reported here.
std::optional<Coord3> point_of(const std::optional<DxfShape>& s) {
    if (!s) return std::nullopt;
    const auto* point = std::get_if<dxf::ShapePoint>(&s->value);
    EXPECT_NE(point, nullptr) << "variant " << s->value.index();
    if (!point) return std::nullopt;
    return point->at;
}

// A copy: the placement is shared with the shape, which a test's temporary
// result does not outlive.
dxf::PlacementShape placement_of(const std::optional<DxfShape>& s) {
    EXPECT_TRUE(s.has_value());
    if (!s) return {};
    const auto* placed = std::get_if<dxf::ShapePlacement>(&s->value);
    EXPECT_NE(placed, nullptr) << "variant " << s->value.index();
    // Two levels are checked before the double dereference: the variant must hold a placement, and
    // the shared pointer in it must not be null. Otherwise a default placement is returned.
    return placed && *placed ? **placed : dxf::PlacementShape{};
}

::testing::AssertionResult near(const Coord3& got, const Coord3& want, double tolerance = 1e-9) {
    // The tolerance is absolute and applies to each axis separately. A tolerance of 0 demands
    // equal values, and a NaN coordinate fails since every comparison with it is false.
    if (std::abs(got.x - want.x) <= tolerance && std::abs(got.y - want.y) <= tolerance &&
        std::abs(got.z - want.z) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "(" << got.x << ", " << got.y << ", " << got.z << ") is not (" << want.x << ", "
           << want.y << ", " << want.z << ")";
}

void expect_points(const Points& got, const Points& want) {
    // A failed size check leaves only this helper, not the calling test, but it does keep the loop
    // from indexing past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(near(got[i], want[i])) << "point " << i;
}

TEST(DxfShapes, UnknownKindsAndMissingPointsGiveNothing) {
    // The kind has to match exactly, case included, so "point" is as unknown as "BOGUS". The
    // others each lack one half of a required x and y pair, such as the 21 of the LINE's second
    // point.
    EXPECT_FALSE(shape("BOGUS", {{10, "1"}, {20, "2"}}));
    EXPECT_FALSE(shape("point", {{10, "1"}, {20, "2"}}));
    EXPECT_FALSE(shape("POINT", {{10, "1"}}));
    EXPECT_FALSE(shape("MTEXT", {{20, "1"}}));
    EXPECT_FALSE(shape("LINE", {{10, "0"}, {20, "0"}, {11, "1"}}));
}

TEST(DxfShapes, PointsAndMtextAreKeptAsWritten) {
    // Even under a mirroring extrusion: these kinds are written in world
    // coordinates.
    for (const char* kind : {"POINT", "MTEXT"}) {
        const auto at = point_of(
            shape(kind, {{10, "3"}, {20, "4"}, {30, "5"}, {210, "0"}, {220, "0"}, {230, "-1"}}));
        ASSERT_TRUE(at) << kind;
        // The extrusion (0, 0, -1) would give (-3, 4, -5) if it were applied.
        EXPECT_TRUE(near(*at, {3, 4, 5})) << kind;
    }
    // Blanks around a number are trimmed. An unreadable z becomes 0, whereas x and y are required.
    const auto flat = point_of(shape("POINT", {{10, " 1.5"}, {20, "2"}, {30, "abc"}}));
    ASSERT_TRUE(flat);
    EXPECT_TRUE(near(*flat, {1.5, 2, 0}));
}

TEST(DxfShapes, TextsSitAtTheirAlignmentPointWhenJustified) {
    struct Case {
        const char* kind;
        Pairs justification;
        bool with_second_point;
        std::optional<Coord3> expected;
    };
    const Coord3 first{1, 2, 0};
    const Coord3 second{7, 8, 0};
    // An integer other than 0 in the justification codes selects the second point. TEXT looks at
    // 72 and 73, ATTRIB and ATTDEF at 72 and 74. Negative values count too, as with -2, while
    // "abc" and "1.0" are not integers and act as 0. Without a second point the first one is used.
    const Case cases[] = {
        {"TEXT", {{72, "1"}}, true, second},
        {"TEXT", {{72, "0"}, {73, "0"}}, true, first},
        {"TEXT", {{73, "2"}}, true, second},
        {"TEXT", {{73, "2"}}, false, first},  // justified, but no alignment point
        {"TEXT", {{74, "2"}}, true, first},   // 74 is not TEXT's code
        {"TEXT", {{72, "abc"}, {73, "1.0"}}, true, first},
        {"ATTRIB", {{74, "1"}}, true, second},
        {"ATTRIB", {{73, "1"}}, true, first},  // 73 is not an attribute's code
        {"ATTDEF", {{72, "-2"}, {74, "0"}}, true, second},
        {"ATTDEF", {{72, "0"}}, true, first},
    };
    for (const Case& c : cases) {
        // The position always comes first; the second point and the justification are added as the
        // case asks, so a failure points to one of those two.
        Pairs pairs{{10, "1"}, {20, "2"}};
        if (c.with_second_point) pairs.insert(pairs.end(), {{11, "7"}, {21, "8"}});
        pairs.insert(pairs.end(), c.justification.begin(), c.justification.end());
        const auto at = point_of(shape(c.kind, pairs));
        // The case number is the distance of c from the start of the array, which holds only while
        // the loop variable is a reference; a copy would have an unrelated address.
        ASSERT_TRUE(at) << c.kind << " case " << (&c - cases);
        EXPECT_TRUE(near(*at, *c.expected)) << c.kind << " case " << (&c - cases);
    }
    // The position is required: an alignment point alone does not do.
    EXPECT_FALSE(shape("TEXT", {{11, "7"}, {21, "8"}}));
}

TEST(DxfShapes, TextsAreTurnedFromTheirObjectSystem) {
    // Extrusion (0, 0, -1) mirrors x (and z) into world coordinates.
    const auto at = point_of(
        shape("TEXT", {{10, "3"}, {20, "4"}, {30, "2"}, {210, "0"}, {220, "0"}, {230, "-1"}}));
    ASSERT_TRUE(at);
    // For the normal (0, 0, -1) the object system's x axis is (-1, 0, 0) and its y axis stays (0,
    // 1, 0). The point (3, 4, 2) is therefore -3 along x, 4 along y and 2 times the normal, which
    // gives z = -2.
    EXPECT_TRUE(near(*at, {-3, 4, -2}));
}

TEST(DxfShapes, LinesJoinTheirTwoPoints) {
    // The extrusion is given to show that it has no effect on a LINE, whose points are in world
    // coordinates. The second point has no 31, so its z is 0.
    expect_points(line_of(shape("LINE", {{10, "1"},
                                         {20, "2"},
                                         {30, "3"},
                                         {11, "4"},
                                         {21, "5"},
                                         {210, "0"},
                                         {220, "0"},
                                         {230, "-1"}})),
                  {{1, 2, 3}, {4, 5, 0}});
}

TEST(DxfShapes, CirclesAreClosedLinesOf73Points) {
    const Points circle = line_of(shape("CIRCLE", {{10, "1"}, {20, "1"}, {30, "5"}, {40, "2"}}));
    // A full turn is cut into 72 segments of 5 degrees, and the start is repeated as the last
    // point: 73 in all.
    ASSERT_EQ(circle.size(), 73u);
    EXPECT_TRUE(near(circle[0], {3, 1, 5}));
    // Index 18 is 18 * 5 = 90 degrees, so the point lies one radius above the centre: (1, 1 + 2).
    // Index 36 is 180 degrees and gives (1 - 2, 1).
    EXPECT_TRUE(near(circle[18], {1, 3, 5}));
    EXPECT_TRUE(near(circle[36], {-1, 1, 5}));
    EXPECT_TRUE(near(circle[72], circle[0]));

    // A radius of 0 is accepted and still gives the full count of points, all on the centre; only
    // a missing or unreadable radius gives no shape.
    const Points dot = line_of(shape("CIRCLE", {{10, "4"}, {20, "5"}, {40, "0"}}));
    ASSERT_EQ(dot.size(), 73u);
    for (const Coord3& p : dot) EXPECT_TRUE(near(p, {4, 5, 0}));

    const Points mirrored = line_of(
        shape("CIRCLE",
              {{10, "1"}, {20, "1"}, {30, "5"}, {40, "2"}, {210, "0"}, {220, "0"}, {230, "-1"}}));
    ASSERT_EQ(mirrored.size(), 73u);
    // The start (3, 1, 5) in the object system becomes (-3, 1, -5): the points are computed there
    // first and turned afterwards.
    EXPECT_TRUE(near(mirrored[0], {-3, 1, -5}));

    EXPECT_FALSE(shape("CIRCLE", {{10, "0"}, {20, "0"}}));
    // Only the first radius counts, even when a later one is readable.
    EXPECT_FALSE(shape("CIRCLE", {{10, "0"}, {20, "0"}, {40, "abc"}, {40, "2"}}));
    // A readable radius does not make up for a missing centre.
    EXPECT_FALSE(shape("CIRCLE", {{40, "2"}}));
}

TEST(DxfShapes, ArcsSweepCounterClockwiseFromStartToEnd) {
    struct Case {
        Pairs angles;
        std::size_t points;
        double first_degrees;
        double last_degrees;
    };
    // The sweep is brought into one turn and cut into 5-degree steps, with one more point than
    // segments: 20 degrees give 5 points and 90 degrees give 19. From -90 to 720 is 810 degrees,
    // less two full turns 90, so the arc starts at 270 and ends at 360. A sweep of 0 counts as a
    // full circle rather than an empty arc.
    const Case cases[] = {
        {{{50, "350"}, {51, "10"}}, 5, 350, 370},  // 20 degrees: 4 segments
        {{{50, "0"}, {51, "90"}}, 19, 0, 90},
        {{{50, "30"}, {51, "30"}}, 73, 30, 390},     // equal angles: a full circle
        {{}, 73, 0, 360},                            // neither angle: a full circle from 0
        {{{50, "-90"}, {51, "720"}}, 19, 270, 360},  // 810 degrees apart: a quarter turn
        {{{50, "abc"}, {51, "90"}}, 19, 0, 90},      // an unreadable start is 0
    };
    for (const Case& c : cases) {
        Pairs pairs{{10, "1"}, {20, "2"}, {30, "3"}, {40, "2"}};
        pairs.insert(pairs.end(), c.angles.begin(), c.angles.end());
        const Points arc = line_of(shape("ARC", pairs));
        ASSERT_EQ(arc.size(), c.points) << "case " << (&c - cases);
        // Computes the expected point on its own from the centre (1, 2, 3) and radius 2 used in
        // every case. Angles above 360 are fine here, since sine and cosine repeat.
        const auto at = [](double degrees) {
            const double t = degrees * kPi / 180.0;
            return Coord3{1 + 2 * std::cos(t), 2 + 2 * std::sin(t), 3};
        };
        EXPECT_TRUE(near(arc.front(), at(c.first_degrees))) << "case " << (&c - cases);
        EXPECT_TRUE(near(arc.back(), at(c.last_degrees))) << "case " << (&c - cases);
    }
    // Angles alone do not do; an arc without a radius gives no shape, as with a circle.
    EXPECT_FALSE(shape("ARC", {{10, "1"}, {20, "2"}, {50, "0"}, {51, "90"}}));
}

TEST(DxfShapes, EllipsesRunFromStartToEndParameter) {
    struct Case {
        Pairs pairs;
        std::size_t points;
        Coord3 first;
        Coord3 quarter;  // the point a quarter turn after the start
    };
    // Centre (1, 1, 1), major axis (2, 0, 0), ratio 0.5.
    const Pairs base{{10, "1"}, {20, "1"}, {30, "1"}, {11, "2"}, {21, "0"}, {31, "0"}, {40, "0.5"}};
    // The parameters are in radians, with 72 segments to a full turn, so a half turn has 37
    // points. From pi/2 to -pi is -3pi/2, which plus one turn is pi/2: 19 points, ending at
    // parameter pi on (-1, 1, 1). The minor axis is half the major one, length 1, so a quarter
    // turn from (3, 1, 1) reaches (1, 2, 1), or (1, 0, 1) when mirrored.
    const Case cases[] = {
        {{{41, "0"}, {42, "0"}}, 73, {3, 1, 1}, {1, 2, 1}},
        {{}, 73, {3, 1, 1}, {1, 2, 1}},
        {{{41, "0"}, {42, "3.141592653589793"}}, 37, {3, 1, 1}, {1, 2, 1}},
        {{{41, "1.5707963267948966"}, {42, "-3.141592653589793"}}, 19, {1, 2, 1}, {-1, 1, 1}},
        // The normal (0, 0, -1) mirrors the minor axis.
        {{{41, "0"}, {42, "3.141592653589793"}, {210, "0"}, {220, "0"}, {230, "-1"}},
         37,
         {3, 1, 1},
         {1, 0, 1}},
    };
    for (const Case& c : cases) {
        Pairs pairs = base;
        pairs.insert(pairs.end(), c.pairs.begin(), c.pairs.end());
        const Points ellipse = line_of(shape("ELLIPSE", pairs));
        ASSERT_EQ(ellipse.size(), c.points) << "case " << (&c - cases);
        EXPECT_TRUE(near(ellipse.front(), c.first)) << "case " << (&c - cases);
        // Index 18 exists in every case because the shortest curve has 19 points; there it is also
        // the last one.
        EXPECT_TRUE(near(ellipse[18], c.quarter)) << "case " << (&c - cases);
    }
    // Without a 40 the ratio is 1. The major axis is (0, 3, 0) and the normal (0, 0, 1), and the
    // minor axis is the normal crossed with the major, (-3, 0, 0), where the curve is after a
    // quarter turn.
    const Points round = line_of(shape("ELLIPSE", {{10, "0"}, {20, "0"}, {11, "0"}, {21, "3"}}));
    ASSERT_EQ(round.size(), 73u);
    EXPECT_TRUE(near(round[18], {-3, 0, 0}));  // ratio 1: a circle
    // The major axis is required: without an 11 and 21 there is neither a size nor a direction.
    EXPECT_FALSE(shape("ELLIPSE", {{10, "0"}, {20, "0"}, {40, "0.5"}}));
}

// A clamped cubic over four control points, with its knots.
Pairs cubic(bool all_knots) {
    Pairs pairs{{71, "3"}};
    // A spline needs as many knots as control points plus degree plus one: 4 + 3 + 1 = 8. Seven
    // are one too few, which makes the curve impossible to evaluate and forces the fallback.
    const int knot_count = all_knots ? 8 : 7;
    // Four equal knots at each end clamp the cubic, so it starts on the first control point and
    // ends on the last.
    for (int i = 0; i < knot_count; ++i) pairs.push_back({40, i < 4 ? "0" : "1"});
    const char* xs[] = {"0", "1", "2", "3"};
    const char* ys[] = {"0", "2", "2", "0"};
    // x, y and z are added directly after each other because the spline reader accepts a
    // coordinate only right behind the one before it.
    for (int i = 0; i < 4; ++i) {
        pairs.push_back({10, xs[i]});
        pairs.push_back({20, ys[i]});
        pairs.push_back({30, "0"});
    }
    return pairs;
}

TEST(DxfShapes, SplinesAreSampledThroughTheirControlPoints) {
    for (const char* kind : {"SPLINE", "HELIX"}) {
        // With a complete set of knots the curve is sampled at 33 points, that is 32 equal steps.
        // Index 16 is the parameter 0.5, where the cubic weights are 1, 3, 3 and 1 over 8: x = (0
        // + 3 + 6 + 3) / 8 = 1.5 and y = (0 + 6 + 6 + 0) / 8 = 1.5.
        const Points curve = line_of(shape(kind, cubic(true)));
        ASSERT_EQ(curve.size(), 33u) << kind;
        EXPECT_TRUE(near(curve.front(), {0, 0, 0})) << kind;
        EXPECT_TRUE(near(curve.back(), {3, 0, 0})) << kind;
        EXPECT_TRUE(near(curve[16], {1.5, 1.5, 0})) << kind;  // the middle of the symmetric arch
    }
}

TEST(DxfShapes, SplinesFallBackToFitThenControlPoints) {
    // One knot short and without fit points, the control points themselves are joined by straight
    // lines.
    expect_points(line_of(shape("SPLINE", cubic(false))),
                  {{0, 0, 0}, {1, 2, 0}, {2, 2, 0}, {3, 0, 0}});
    Pairs with_fit = cubic(false);
    // Two fit points are enough to be preferred to the four control points. The second has no 31,
    // so its z is 0.
    with_fit.insert(with_fit.end(), {{11, "5"}, {21, "6"}, {31, "7"}, {11, "8"}, {21, "9"}});
    expect_points(line_of(shape("SPLINE", with_fit)), {{5, 6, 7}, {8, 9, 0}});
    // One fit point is not a line: the control points are drawn.
    Pairs one_fit = cubic(false);
    // Falling back goes on to the control points when the fit points number fewer than two, so the
    // result has 4 points, not 1.
    one_fit.insert(one_fit.end(), {{11, "5"}, {21, "6"}});
    EXPECT_EQ(line_of(shape("SPLINE", one_fit)).size(), 4u);
    // A single control point can't make a line either, and then no shape is left, as opposed to an
    // empty line.
    EXPECT_FALSE(shape("SPLINE", {{10, "1"}, {20, "1"}}));
    EXPECT_FALSE(shape("SPLINE", {}));
}

TEST(DxfShapes, SplineCoordinatesCountOnlyInPairOrder) {
    struct Case {
        Pairs pairs;
        std::optional<Points> expected;
    };
    // A 20 counts only directly after a 10, and a 30 only directly after that 20. In the third
    // case the 40 separates 10 and 20, so the first point has no y and is removed, leaving (4, 5,
    // 0) and (6, 7, 0). Values that are read must be finite numbers: one bad coordinate or knot,
    // or a negative degree, rejects the whole spline, not just its point.
    const Case cases[] = {
        {{{10, "1"}, {20, "2"}, {30, "3"}, {10, "4"}, {20, "5"}}, Points{{1, 2, 3}, {4, 5, 0}}},
        // A 30 that does not follow its 20 leaves z at 0.
        {{{10, "1"}, {20, "2"}, {40, "0"}, {30, "3"}, {10, "4"}, {20, "5"}},
         Points{{1, 2, 0}, {4, 5, 0}}},
        // A 20 that does not follow its 10 is ignored, and the point without y is removed.
        {{{10, "1"}, {40, "0"}, {20, "2"}, {10, "4"}, {20, "5"}, {10, "6"}, {20, "7"}},
         Points{{4, 5, 0}, {6, 7, 0}}},
        // An unreadable ignored 30 does no harm; an unreadable read one does.
        {{{10, "1"}, {20, "2"}, {10, "4"}, {20, "5"}, {41, "x"}, {30, "x"}},
         Points{{1, 2, 0}, {4, 5, 0}}},
        {{{10, "1"}, {20, "2"}, {30, "x"}, {10, "4"}, {20, "5"}}, std::nullopt},
        {{{10, "x"}, {20, "2"}, {10, "4"}, {20, "5"}}, std::nullopt},
        {{{10, "1"}, {20, "2"}, {10, "4"}, {20, "5"}, {40, "nan"}}, std::nullopt},
        {{{71, "-1"}, {10, "1"}, {20, "2"}, {10, "4"}, {20, "5"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto s = shape("SPLINE", c.pairs);
        // A missing expectation means that no shape at all may come back. The loop moves on here
        // because expect_points would dereference the empty optional.
        if (!c.expected) {
            EXPECT_FALSE(s) << "case " << (&c - cases);
            continue;
        }
        expect_points(line_of(s), *c.expected);
    }
}

TEST(DxfShapes, LeadersAndMlinesPairTheirCoordinates) {
    // The 30 between two points is skipped, so a leader lies at z = 0 even though a height of 9 is
    // given.
    expect_points(line_of(shape("LEADER", {{10, "1"}, {20, "2"}, {30, "9"}, {10, "3"}, {20, "4"}})),
                  {{1, 2, 0}, {3, 4, 0}});
    // No coordinates at all is an empty line; coordinates that don't pair up are no shape. The 30
    // between 10 and 20 breaks the pair below although both halves are present.
    EXPECT_TRUE(line_of(shape("LEADER", {{8, "0"}})).empty());
    EXPECT_FALSE(shape("LEADER", {{10, "1"}, {30, "0"}, {20, "2"}}));
    EXPECT_FALSE(shape("LEADER", {{10, "1"}, {20, "y"}}));
    EXPECT_FALSE(shape("LEADER", {{10, "1"}}));

    const Pairs triangle{{11, "0"}, {21, "0"}, {11, "1"}, {21, "0"}, {11, "0"}, {21, "1"}};
    Pairs closed = triangle;
    closed.push_back({71, "3"});
    // The 2 in code 71 closes the line: 3 contains it, so the first point is repeated at the end
    // and the triangle has four points. A 71 of 1 lacks it and leaves three.
    expect_points(line_of(shape("MLINE", closed)), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}});
    Pairs open = triangle;
    open.push_back({71, "1"});
    EXPECT_EQ(line_of(shape("MLINE", open)).size(), 3u);
    // Closing an empty list must not reach for a first point; the result stays empty.
    EXPECT_TRUE(line_of(shape("MLINE", {{71, "2"}})).empty());
    // The coordinates of an MLINE are read from 11 and 21, and another coordinate code between
    // them breaks the pair.
    EXPECT_FALSE(shape("MLINE", {{11, "0"}, {10, "0"}, {21, "0"}}));
}

TEST(DxfShapes, LightweightPolylines) {
    struct Case {
        Pairs pairs;
        std::optional<Points> expected;
    };
    // A set 1 in code 70 repeats the first point at the end. The elevation in 38 gives all points
    // their z, and an unreadable one, like an unreadable bulge, counts as 0. Coordinates are
    // stricter: a 10 without its 20, a 20 or 42 before the first vertex, or an infinite value
    // rejects the polyline. Without any vertices the result is an empty line, even when closed.
    const Case cases[] = {
        {{{70, "1"},
          {10, "0"},
          {20, "0"},
          {10, "1"},
          {20, "0"},
          {10, "1"},
          {20, "1"},
          {10, "0"},
          {20, "1"}},
         Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}},
        {{{38, "5"}, {10, "0"}, {20, "0"}, {10, "1"}, {20, "2"}}, Points{{0, 0, 5}, {1, 2, 5}}},
        // The object system turns the elevation too.
        {{{38, "5"},
          {10, "3"},
          {20, "0"},
          {10, "1"},
          {20, "2"},
          {210, "0"},
          {220, "0"},
          {230, "-1"}},
         Points{{-3, 0, -5}, {-1, 2, -5}}},
        {{{38, "x"}, {10, "0"}, {20, "0"}, {42, "y"}, {10, "1"}, {20, "2"}},
         Points{{0, 0, 0}, {1, 2, 0}}},
        {{{10, "0"}, {20, "0"}, {10, "1"}}, std::nullopt},
        {{{10, "0"}, {10, "1"}, {20, "0"}}, std::nullopt},
        {{{20, "0"}, {10, "0"}, {20, "0"}}, std::nullopt},
        {{{42, "1"}, {10, "0"}, {20, "0"}}, std::nullopt},
        {{{10, "0"}, {20, "inf"}}, std::nullopt},
        {{{70, "1"}}, Points{}},
    };
    for (const Case& c : cases) {
        const auto s = shape("LWPOLYLINE", c.pairs);
        // Separates "no shape" from "a line with no points", which the last case of the table
        // expects.
        if (!c.expected) {
            EXPECT_FALSE(s) << "case " << (&c - cases);
            continue;
        }
        expect_points(line_of(s), *c.expected);
    }
}

TEST(DxfShapes, LightweightPolylineBulgesBecomeArcs) {
    const Points half =
        line_of(shape("LWPOLYLINE", {{10, "0"}, {20, "0"}, {42, "1"}, {10, "2"}, {20, "0"}}));
    // The bulge is the tangent of a quarter of the arc's angle. For 1 that is 4 * 45 = 180
    // degrees, 36 steps of 5 degrees and so 37 points.
    ASSERT_EQ(half.size(), 37u);
    // A positive bulge runs counter-clockwise from (0, 0) to (2, 0), so the arc about (1, 0)
    // passes below it, halfway at (1, -1).
    EXPECT_TRUE(near(half[18], {1, -1, 0}));
    // With tolerance 0 the last point must equal the next vertex exactly, so rounding in the arc
    // can't leave a gap between segments.
    EXPECT_TRUE(near(half.back(), {2, 0, 0}, 0));
}

// A VERTEX record at (x, y, z) with its flags and further pairs.
Pairs vertex(const char* x, const char* y, const char* z, const char* flags = nullptr,
             Pairs more = {}) {
    // With null flags no code 70 is written at all, which is a different input from a flag of "0".
    // The further pairs go last and mostly carry a bulge.
    Pairs pairs{{10, x}, {20, y}, {30, z}};
    if (flags) pairs.push_back({70, flags});
    pairs.insert(pairs.end(), more.begin(), more.end());
    return pairs;
}

TEST(DxfShapes, PolylinesTakeTheirVertexRecords) {
    struct Case {
        const char* name;
        Pairs own;
        Records vertices;
        Points expected;
    };
    // The polyline's own flags decide how its vertices are read. Without the 8, each vertex's z is
    // ignored in favour of the polyline's 30, here 4 instead of 9, and the result is turned by the
    // extrusion: (1, 2, 4) becomes (-1, 2, -4). With the 8, the vertices keep their heights and
    // the extrusion has no effect. Vertices marked 16 are dropped only if the polyline has the 2.
    // A vertex that lacks a readable x or y is skipped without spoiling the others.
    const Case cases[] = {
        {"flat at the polyline's elevation",
         {{10, "0"}, {20, "0"}, {30, "4"}},
         {vertex("1", "2", "9"), vertex("3", "4", "9")},
         {{1, 2, 4}, {3, 4, 4}}},
        {"flat, turned from the object system",
         {{10, "0"}, {20, "0"}, {30, "4"}, {210, "0"}, {220, "0"}, {230, "-1"}},
         {vertex("1", "2", "9"), vertex("3", "4", "9")},
         {{-1, 2, -4}, {-3, 4, -4}}},
        {"three-dimensional: own heights, no object system",
         {{70, "8"}, {210, "0"}, {220, "0"}, {230, "-1"}},
         {vertex("1", "2", "7"), vertex("3", "4", "9")},
         {{1, 2, 7}, {3, 4, 9}}},
        {"closed",
         {{70, "1"}},
         {vertex("0", "0", "0"), vertex("1", "0", "0"), vertex("1", "1", "0")},
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}},
        {"fitted: frame control points left out",
         {{70, "2"}},
         {vertex("0", "0", "0", "16"), vertex("1", "0", "0", "8"), vertex("2", "0", "0", "16"),
          vertex("3", "0", "0")},
         {{1, 0, 0}, {3, 0, 0}}},
        {"not fitted: frame points kept",
         {{70, "0"}},
         {vertex("0", "0", "0", "16"), vertex("1", "0", "0")},
         {{0, 0, 0}, {1, 0, 0}}},
        {"a vertex without a point is left out",
         {},
         {{{20, "5"}}, vertex("1", "0", "0"), {{10, "x"}, {20, "1"}}},
         {{1, 0, 0}}},
        {"no vertices", {}, {}, {}},
    };
    for (const Case& c : cases) {
        // expect_points reports failures from inside the helper, without the case; the trace adds
        // its name.
        SCOPED_TRACE(c.name);
        expect_points(line_of(shape("POLYLINE", c.own, c.vertices)), c.expected);
    }
    // A polyline with a bulge: a half circle to the next vertex.
    const Points arc = line_of(shape(
        "POLYLINE", {}, {vertex("0", "0", "0", nullptr, {{42, "-1"}}), vertex("2", "0", "0")}));
    ASSERT_EQ(arc.size(), 37u);
    // A negative bulge turns clockwise, so this half circle from (0, 0) to (2, 0) passes above its
    // centre, at (1, 1).
    EXPECT_TRUE(near(arc[18], {1, 1, 0}));
}

TEST(DxfShapes, PolygonMeshesAreNotDrawn) {
    // The 16 in the polyline's own flags marks a mesh, so nothing is drawn although both vertices
    // are readable. In a vertex record the same value has another meaning.
    EXPECT_FALSE(shape("POLYLINE", {{70, "16"}}, {vertex("0", "0", "0"), vertex("1", "0", "0")}));
}

TEST(DxfShapes, PolyfaceMeshesGiveOneRingPerFace) {
    // Four mesh vertices and two triangles sharing an edge (one index
    // negative: an invisible edge); a face naming a missing vertex loses that
    // corner and so is dropped.
    const Records records{vertex("0", "0", "0", "192"),
                          vertex("1", "0", "0", "192"),
                          vertex("1", "1", "0", "192"),
                          vertex("0", "1", "1", "192"),
                          {{70, "128"}, {71, "1"}, {72, "2"}, {73, "-3"}},
                          {{70, "128"}, {71, "1"}, {72, "3"}, {73, "4"}, {74, "0"}},
                          {{70, "128"}, {71, "1"}, {72, "2"}, {73, "9"}},
                          {{70, "0"}, {71, "1"}, {72, "2"}, {73, "3"}}};
    // The polyline's 64 selects the polyface reading. Vertices marked 192 (128 + 64) give corners
    // and records with 128 alone give faces; the last record has neither and is ignored. The
    // extrusion must leave the corners unturned.
    const auto s = shape("POLYLINE", {{70, "64"}, {210, "0"}, {220, "0"}, {230, "-1"}}, records);
    ASSERT_TRUE(s);
    // There is no helper for ShapeRings, so the variant is checked here, and asserted because the
    // next lines dereference it.
    const auto* rings = std::get_if<dxf::ShapeRings>(&s->value);
    ASSERT_NE(rings, nullptr);
    // The third face names corner 9 of 4 and is left with two corners, too few for a ring. That
    // leaves the first two faces.
    ASSERT_EQ(rings->rings.size(), 2u);
    // Indices count from 1 and their sign is ignored, so 1, 2, -3 are the first three vertices.
    // Each ring repeats its first corner at the end.
    expect_points(rings->rings[0], {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}});
    expect_points(rings->rings[1], {{0, 0, 0}, {1, 1, 0}, {0, 1, 1}, {0, 0, 0}});
}

TEST(DxfShapes, PolyfaceFacesNameOnlyVerticesReadBeforeThem) {
    // A face before its vertices names nothing yet: no face is kept.
    const Records early{{{70, "128"}, {71, "1"}, {72, "2"}, {73, "3"}},
                        vertex("0", "0", "0", "64"),
                        vertex("1", "0", "0", "64"),
                        vertex("1", "1", "0", "64")};
    // Indices are resolved while the records are read in order, so the face finds an empty list of
    // corners. A mesh that ends without a face gives no shape rather than an empty set of rings.
    EXPECT_FALSE(shape("POLYLINE", {{70, "64"}}, early));
    // A mesh vertex without its point makes the mesh unreadable.
    EXPECT_FALSE(
        shape("POLYLINE", {{70, "64"}},
              {vertex("0", "0", "0", "64"), {{70, "64"}, {10, "1"}}, vertex("1", "1", "0", "64")}));
    // Readable corners without any face give nothing as well.
    EXPECT_FALSE(shape("POLYLINE", {{70, "64"}}, {vertex("0", "0", "0", "64")}));
}

TEST(DxfShapes, PolylineVerticesHonourTheirSwitches) {
    const Records records{vertex("1", "2", "3", "16", {{42, "0.5"}}),
                          vertex("4", "5", "6", nullptr, {{42, "x"}}),
                          {{10, "7"}},
                          vertex("8", "9", "10", "abc")};
    using V = dxf::BulgeVertex;
    // The first switch is off, so the vertex marked 16 stays; the second is on, so each vertex
    // keeps its own z and the elevation of 0 is not used. The unreadable bulge "x" and the
    // unreadable flags "abc" both act as 0.
    EXPECT_EQ(dxf::polyline_vertices(records, 10, false, true, 0),
              (std::vector<V>{{1, 2, 3, 0.5}, {4, 5, 6, 0}, {8, 9, 10, 0}}));
    // Now the switches are the other way round: the vertex marked 16 is left out, and the
    // remaining ones take the elevation -1 in place of 6 and 10.
    EXPECT_EQ(dxf::polyline_vertices(records, 10, true, false, -1),
              (std::vector<V>{{4, 5, -1, 0}, {8, 9, -1, 0}}));
    // The limit counts the records visited, kept or not.
    EXPECT_EQ(dxf::polyline_vertices(records, 2, true, true, 0), (std::vector<V>{{4, 5, 6, 0}}));
    EXPECT_TRUE(dxf::polyline_vertices(records, 0, false, true, 0).empty());
}

TEST(DxfShapes, PolyfaceFaceVerticesSkipZeroAndMissingIndices) {
    const Points mesh{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    struct Case {
        Pairs face;
        Points expected;
    };
    // Indices are looked up from 71 to 74 whatever the order of the pairs, count from 1 and have
    // their sign dropped. With three mesh points, 4 names nothing, and neither do 0 and the
    // unreadable "x". The two extreme values are the ends of the signed 64-bit range: the lowest
    // has no positive counterpart in that type, so taking its absolute value must not overflow,
    // and both are skipped as missing.
    const Case cases[] = {
        {{{71, "1"}, {72, "-2"}, {73, "3"}, {74, "0"}}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
        {{{74, "1"}, {71, "3"}}, {{2, 0, 0}, {0, 0, 0}}},  // code order, not pair order
        {{{71, "4"}, {72, "2"}, {73, "x"}}, {{1, 0, 0}}},
        {{{71, "-9223372036854775808"}, {72, "9223372036854775807"}, {73, "-1"}}, {{0, 0, 0}}},
        {{{70, "128"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        expect_points(dxf::polyface_face_vertices(c.face, mesh), c.expected);
    }
    // With an empty mesh even the valid-looking indices 1, 2 and 3 name nothing.
    EXPECT_TRUE(dxf::polyface_face_vertices(cases[0].face, {}).empty());
}

TEST(DxfShapes, SolidsTracesAndFacesAreClosedRings) {
    struct Case {
        const char* kind;
        Pairs pairs;
        Points expected;
    };
    // The third and fourth corners are (0, 1) and (1, 1), so joining them as written crosses over
    // in the middle. This is what tells the order of SOLID from that of 3DFACE.
    const Pairs square{{10, "0"}, {20, "0"}, {11, "1"}, {21, "0"},
                       {12, "0"}, {22, "1"}, {13, "1"}, {23, "1"}};
    // The fourth corner equals the third, the usual way of writing a triangle with four corners.
    const Pairs triangle{{10, "0"}, {20, "0"}, {11, "1"}, {21, "0"},
                         {12, "0"}, {22, "1"}, {13, "0"}, {23, "1"}};
    Pairs mirrored = square;
    mirrored.insert(mirrored.end(), {{210, "0"}, {220, "0"}, {230, "-1"}});
    // SOLID and TRACE exchange the last two corners, which turns the crossing order into a proper
    // square; 3DFACE keeps the order as written. A repeated fourth corner is left out, and one
    // that is missing, as in the first six pairs of the triangle, gives the same ring. The
    // extrusion turns SOLID, so x becomes negative, but leaves 3DFACE alone.
    const Case cases[] = {
        {"SOLID", square, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}},
        {"TRACE", square, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}},
        {"SOLID", triangle, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}},
        {"SOLID",
         {triangle.begin(), triangle.begin() + 6},
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}},
        {"SOLID", mirrored, {{0, 0, 0}, {-1, 0, 0}, {-1, 1, 0}, {0, 1, 0}, {0, 0, 0}}},
        {"3DFACE", square, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}}},
        {"3DFACE", triangle, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}},
        {"3DFACE", mirrored, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " case " + std::to_string(&c - cases));
        expect_points(ring_of(shape(c.kind, c.pairs)), c.expected);
    }
    // At least three complete corners are needed. The solid has only two, and the face's third has
    // an x without a y.
    EXPECT_FALSE(shape("SOLID", {{10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}}));
    EXPECT_FALSE(shape("3DFACE", {{10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {12, "1"}}));
}

TEST(DxfShapes, HatchesAreRingsTurnedFromTheirObjectSystem) {
    // The order of the pairs carries meaning: the same codes 10 and 20 give the hatch's own point
    // before the path data and the boundary's vertices after the 93, which announces four of them.
    // The first 30 is the elevation of all vertices.
    const Pairs square{{10, "0"}, {20, "0"}, {30, "2"}, {91, "1"}, {92, "2"}, {72, "0"},
                       {73, "1"}, {93, "4"}, {10, "0"}, {20, "0"}, {10, "1"}, {20, "0"},
                       {10, "1"}, {20, "1"}, {10, "0"}, {20, "1"}};
    Pairs mirrored = square;
    mirrored.insert(mirrored.end(), {{210, "0"}, {220, "0"}, {230, "-1"}});
    const auto s = shape("HATCH", mirrored);
    ASSERT_TRUE(s);
    const auto* rings = std::get_if<dxf::ShapeRings>(&s->value);
    ASSERT_NE(rings, nullptr);
    ASSERT_EQ(rings->rings.size(), 1u);
    // The corners at elevation 2 turn into z = -2 with x negated, and the ring is closed by
    // repeating its first corner.
    expect_points(rings->rings[0], {{0, 0, -2}, {-1, 0, -2}, {-1, 1, -2}, {0, 1, -2}, {0, 0, -2}});
    // A position without any boundary path gives no shape.
    EXPECT_FALSE(shape("HATCH", {{10, "0"}, {20, "0"}}));
}

TEST(DxfShapes, InsertsPlaceTheirBlock) {
    const dxf::PlacementShape full = placement_of(shape("INSERT", {{2, " Door "},
                                                                   {10, "1"},
                                                                   {20, "2"},
                                                                   {30, "3"},
                                                                   {41, "2"},
                                                                   {42, "3"},
                                                                   {43, "4"},
                                                                   {50, "45"},
                                                                   {210, "0"},
                                                                   {220, "0"},
                                                                   {230, "-2"},
                                                                   {70, "3"},
                                                                   {71, "4"},
                                                                   {44, "5"},
                                                                   {45, "6"}}));
    // The blanks around the block name are trimmed, so it can be matched with the name of its
    // definition.
    EXPECT_EQ(full.block, "Door");
    EXPECT_TRUE(near(full.point, {1, 2, 3}));  // stays in the object system
    EXPECT_EQ(full.scale_x, 2);
    EXPECT_EQ(full.scale_y, 3);
    EXPECT_EQ(full.scale_z, 4);
    EXPECT_EQ(full.rotation, 45);
    // The extrusion is passed on as written, length 2 included. Whoever uses the placement has to
    // normalise it, and also has to turn the point.
    EXPECT_TRUE(near(full.extrusion, {0, 0, -2}));
    EXPECT_EQ(full.columns, 3u);
    EXPECT_EQ(full.rows, 4u);
    EXPECT_EQ(full.column_spacing, 5);
    EXPECT_EQ(full.row_spacing, 6);
    // The fallback shapes and the label are filled in for dimensions only; an INSERT has nothing
    // to draw but its block.
    EXPECT_TRUE(full.fallback.empty());
    EXPECT_FALSE(full.label);

    struct Case {
        const char* columns;
        std::uint64_t expected;
    };
    // Counts below 1 and unreadable ones become 1, so a placement always has at least one column
    // and one row and can't make its block vanish.
    for (const Case& c : {Case{"0", 1}, Case{"1", 1}, Case{"-4", 1}, Case{"2", 2}, Case{"x", 1}}) {
        const dxf::PlacementShape p =
            placement_of(shape("INSERT", {{2, "B"}, {70, c.columns}, {71, c.columns}}));
        EXPECT_EQ(p.columns, c.expected) << c.columns;
        EXPECT_EQ(p.rows, c.expected) << c.columns;
    }
    // Besides the name everything has a default: the origin, scale 1, no rotation, the z axis as
    // extrusion and no spacing. An unreadable scale falls back to 1, not to 0, which would flatten
    // the block.
    const dxf::PlacementShape bare = placement_of(shape("INSERT", {{2, "B"}, {41, "x"}}));
    EXPECT_TRUE(near(bare.point, {0, 0, 0}));
    EXPECT_EQ(bare.scale_x, 1);
    EXPECT_EQ(bare.rotation, 0);
    EXPECT_TRUE(near(bare.extrusion, {0, 0, 1}));
    EXPECT_EQ(bare.column_spacing, 0);
    // The block name is the one thing an INSERT can't do without.
    EXPECT_FALSE(shape("INSERT", {{10, "1"}, {20, "2"}}));
}

TEST(DxfShapes, RotatedDimensionsDrawTheirLinesAndMeasurement) {
    // The pairs at 13 and 14 are the measured feet, (0, 0) and (10, 0); the 10 and 20 give a point
    // the dimension line runs through, at height 5. The 32 in code 70 is a flag on top of the
    // type, which is 0 here, a rotated dimension.
    const Pairs rotated{{2, "*D1"}, {70, "32"}, {10, "0"},  {20, "5"},
                        {13, "0"},  {23, "0"},  {14, "10"}, {24, "0"}};
    const dxf::PlacementShape p = placement_of(shape("DIMENSION", rotated));
    EXPECT_EQ(p.block, "*D1");
    // The placement stays at the origin and doesn't take over the (0, 5) of the dimension line.
    EXPECT_TRUE(near(p.point, {0, 0, 0}));
    EXPECT_EQ(p.columns, 1u);
    ASSERT_EQ(p.fallback.size(), 3u);
    // Both feet are projected onto the line through (0, 5) in the direction of the rotation, here
    // along x, giving (0, 5) and (10, 5). The next two shapes join each foot to its projection,
    // and the label is the distance between the projections.
    expect_points(line_of(p.fallback[0]), {{0, 5, 0}, {10, 5, 0}});
    expect_points(line_of(p.fallback[1]), {{0, 0, 0}, {0, 5, 0}});
    expect_points(line_of(p.fallback[2]), {{10, 0, 0}, {10, 5, 0}});
    EXPECT_EQ(p.label, "10");

    struct Case {
        Pairs more;
        const char* label;
    };
    // Each "<>" in the text is replaced by the measurement, a blank text stands for the
    // measurement alone, and formatting codes are removed. A text without a marker is used
    // unchanged. With a rotation of 90 the distance is taken along y, where both feet are at 0, so
    // the label is "0"; an unreadable rotation counts as 0 degrees.
    const Case cases[] = {
        {{{1, "<> mm"}}, "10 mm"}, {{{1, "  <>  "}}, "10"},
        {{{1, "   "}}, "10"},      {{{1, "{\\H2;Span} <> or <>"}}, "Span 10 or 10"},
        {{{1, "fixed"}}, "fixed"}, {{{50, "90"}}, "0"},  // measured across: the two feet coincide
        {{{50, "abc"}}, "10"},
    };
    for (const Case& c : cases) {
        Pairs pairs = rotated;
        pairs.insert(pairs.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(placement_of(shape("DIMENSION", pairs)).label, c.label)
            << "case " << (&c - cases);
    }

    Pairs with_middle = rotated;
    // The middle point of the text at 11, 21 and 31 adds a point shape after the three lines, so
    // the order of the first three doesn't change.
    with_middle.insert(with_middle.end(), {{11, "5"}, {21, "6"}, {31, "1"}});
    const dxf::PlacementShape m = placement_of(shape("DIMENSION", with_middle));
    ASSERT_EQ(m.fallback.size(), 4u);
    const auto at = point_of(m.fallback[3]);
    ASSERT_TRUE(at);
    EXPECT_TRUE(near(*at, {5, 6, 1}));
}

TEST(DxfShapes, DimensionLabelsGrowOnlySoMuchByTheirMeasurements) {
    // A measurement of hundreds of digits in a text of nothing but markers.
    std::string markers;
    // The markers take 200,000 characters. Replacing each by a measurement of over 300 characters
    // would make a label of some 30 million from a small input.
    for (int i = 0; i < 100000; ++i) markers += "<>";
    const dxf::PlacementShape p = placement_of(shape(
        "DIMENSION",
        {{10, "0"}, {20, "5"}, {13, "0"}, {23, "0"}, {14, "1e300"}, {24, "0"}, {1, markers}}));
    ASSERT_TRUE(p.label);
    // Uses the library's own formatting to get the expected digits, so the test doesn't depend on
    // how 1e300 is written out.
    const std::string measured = dxf::format_measurement(1e300);
    ASSERT_GT(measured.size(), 300u);
    // The first marker is still replaced in full; the limit cuts the growth, not the digits of a
    // number.
    EXPECT_EQ(p.label->substr(0, measured.size()), measured);
    // The label may exceed its source text by at most 65536 characters, here 265,536 in all.
    EXPECT_LE(p.label->size(), markers.size() + 65536);
}

TEST(DxfShapes, AlignedDimensionsMeasureAlongTheirPoints) {
    const dxf::PlacementShape p = placement_of(shape(
        "DIMENSION",
        {{70, "33"}, {10, "0"}, {20, "0"}, {30, "2"}, {13, "0"}, {23, "0"}, {14, "3"}, {24, "4"}}));
    ASSERT_EQ(p.fallback.size(), 3u);
    // For type 1, the 33 less its flag of 32, the direction is from one foot to the other, (3, 4)
    // with length 5, which is also the label. The line's point is the first foot itself, so the
    // projections fall on the feet. Their z of 2 comes from the line's point.
    expect_points(line_of(p.fallback[0]), {{0, 0, 2}, {3, 4, 2}});
    EXPECT_EQ(p.label, "5");
    // A dimension without a block name still gives a placement, since its fallback can be drawn;
    // an INSERT without one gives nothing.
    EXPECT_EQ(p.block, "");
}

TEST(DxfShapes, OtherDimensionsPlaceOnlyTheirBlock) {
    // These points would give three lines and the label "10" for a rotated dimension, so an empty
    // result can only come from the type or the direction.
    const Pairs points{{10, "0"}, {20, "5"}, {13, "0"}, {23, "0"}, {14, "10"}, {24, "0"}};
    struct Case {
        Pairs more;
    };
    // Only types 0 and 1 are measured here. In the last case both feet are at (0, 0), which leaves
    // an aligned dimension without a direction to measure along.
    const Case cases[] = {
        {{{70, "2"}}},
        {{{70, "6"}}},
        {{{70, "-1"}}},
        {{{70, "1"}, {14, "0"}, {24, "0"}}},  // aligned, its first 14 on its 13: no direction
    };
    for (const Case& c : cases) {
        Pairs pairs = c.more;
        // The points go after the case's pairs because the first pair of a code counts: the 14 and
        // 24 of the last case must come before the ones added here.
        pairs.insert(pairs.end(), points.begin(), points.end());
        const dxf::PlacementShape p = placement_of(shape("DIMENSION", pairs));
        EXPECT_TRUE(p.fallback.empty()) << "case " << (&c - cases);
        EXPECT_FALSE(p.label) << "case " << (&c - cases);
    }
    const dxf::PlacementShape missing =
        placement_of(shape("DIMENSION", {{2, "B"}, {10, "0"}, {20, "5"}}));
    // Without the feet nothing can be measured, but the block is still placed by its name.
    EXPECT_EQ(missing.block, "B");
    EXPECT_TRUE(missing.fallback.empty());
    EXPECT_FALSE(missing.label);
    // A type that is not an integer reads as rotated.
    Pairs unreadable_type{{70, "x"}};
    unreadable_type.insert(unreadable_type.end(), points.begin(), points.end());
    // The unreadable type acts as 0, so the feet at (0, 0) and (10, 0) are measured along x.
    EXPECT_EQ(placement_of(shape("DIMENSION", unreadable_type)).label, "10");
}

}  // namespace dxf_shapes_test
