/*
 * Measures rings, polygons and lines on a sphere and compares the results with outside programs or
 * with sums of other calls to the same functions. Ring length and ring area are tested first; the
 * later tests check that whole shapes add and subtract those parts correctly. Comparisons with
 * another program allow a small tolerance and skip when it is not installed.
 */
#include "analysis/vector/geometry_calc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/vector/measure_peers.hpp"

namespace {

using orvella::geom::Coord;
namespace gc = orvella::analysis::geometry_calc;
using orvella::tests::geod_legs;
using orvella::tests::geod_ring;

TEST(RingLength, AgreesWithGeodOnTheSameSphere) {
    if (!std::filesystem::exists("/usr/bin/geod")) GTEST_SKIP() << "PROJ's geod is not installed";
    // No ring here repeats its first point, so both sides must supply the closing leg. The two
    // antipodal points are therefore measured there and back, as two legs of half the
    // circumference.
    const std::vector<std::vector<Coord>> rings = {
        {{0, 0}, {1, 0}, {1, 1}},
        {{-73.99, 40.73}, {2.35, 48.86}, {139.69, 35.69}, {151.21, -33.87}},
        // Across the antimeridian and close to a pole.
        {{179.5, 10}, {-179.5, 10}, {-179.5, 11}, {179.5, 11}},
        {{0, 89}, {90, 89}, {180, 89}, {-90, 89}},
        // Antipodes: a leg of half the circumference.
        {{0, 0}, {180, 0}},
        {{10, 10}, {10.000001, 10.000001}, {10, 10.000002}},
    };
    for (const auto& ring : rings) {
        const double want = geod_ring(ring);
        const double got = gc::ring_length(0.0, ring);
        // The tolerance has a fixed and a relative part. A length of 40,000,000 gets 0.00004 on
        // top of the fixed 0.000001, while for the tiny last ring the fixed part decides.
        EXPECT_NEAR(got, want, 1e-6 + want * 1e-12) << ring.size() << " points from " << ring[0].x;
    }
}

TEST(RingLength, ARepeatedClosingPointAddsNoLeg) {
    if (!std::filesystem::exists("/usr/bin/geod")) GTEST_SKIP() << "PROJ's geod is not installed";
    const std::vector<Coord> open = {{5, 45}, {6, 45.5}, {5.5, 46.2}};
    std::vector<Coord> closed = open;
    closed.push_back(open.front());
    // Four points with the last repeating the first: the length of three legs.
    const std::vector<double> legs =
        geod_legs({{closed[0], closed[1]}, {closed[1], closed[2]}, {closed[2], closed[3]}});
    ASSERT_EQ(legs.size(), 3u);
    const double three = legs[0] + legs[1] + legs[2];
    EXPECT_NEAR(gc::ring_length(0.0, closed), three, 1e-6);
    // The open ring is closed by the leg from its last point to its first. The closed ring stores
    // that leg, and its own closing leg joins two equal points, so it adds zero.
    EXPECT_DOUBLE_EQ(gc::ring_length(0.0, open), gc::ring_length(0.0, closed));
}

TEST(RingLength, AddsToTheRunningTotal) {
    const std::vector<Coord> ring = {{0, 0}, {0, 1}, {1, 1}, {0, 0}};
    const double alone = gc::ring_length(0.0, ring);
    EXPECT_GT(alone, 0.0);
    // Adding legs to 1234.5 one by one can round differently from adding their sum, so this allows
    // the few last-place units of EXPECT_DOUBLE_EQ.
    EXPECT_DOUBLE_EQ(gc::ring_length(1234.5, ring), 1234.5 + alone);
    // A sum over rings is a fold of the step.
    EXPECT_DOUBLE_EQ(gc::ring_length(gc::ring_length(0.0, ring), ring), alone + alone);
    // No ring and one point add nothing.
    EXPECT_EQ(gc::ring_length(7.0, {}), 7.0);
    const std::vector<Coord> one = {{3, 4}};
    EXPECT_EQ(gc::ring_length(7.0, one), 7.0);
    // Two equal points make a ring of no length.
    const std::vector<Coord> same = {{3, 4}, {3, 4}};
    EXPECT_EQ(gc::ring_length(7.0, same), 7.0);
}

}  // namespace

namespace {

TEST(RingArea, AgreesWithTheEqualAreaPlaneOfTheSameSphere) {
    for (const char* peer : {"/usr/bin/proj", "/usr/bin/ogrinfo"}) {
        if (!std::filesystem::exists(peer)) GTEST_SKIP() << peer << " is not installed";
    }
    // On a plane 179 and -179 lie 358 degrees apart, so the peer is given 181 for -179 and sees a
    // ring two degrees wide. ring_area gets the stored longitudes and must take the short way
    // itself.
    struct Case {
        const char* what;
        std::vector<Coord> ring;
        std::vector<Coord> for_peer;  // the same ring, longitudes continued past 180
    };
    const std::vector<Coord> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const std::vector<Coord> open(square.begin(), square.end() - 1);
    // A closed ring stays closed when reversed; only its winding changes. The same positive area
    // is expected, so the result must not carry the winding as a sign.
    const std::vector<Coord> reversed(square.rbegin(), square.rend());
    const std::vector<Coord> wide = {{-10, -20}, {30, -25}, {40, 35}, {-5, 50}};
    const std::vector<Coord> triangle = {{5, 45}, {6, 45.5}, {5.5, 46.2}};
    const std::vector<Case> cases = {
        {"square stored closed", square, square},
        {"square stored open", open, open},
        {"square wound the other way", reversed, reversed},
        {"wide quadrilateral", wide, wide},
        {"small triangle", triangle, triangle},
        {"across the antimeridian",
         {{179, 10}, {-179, 10}, {-179, 11}, {179, 11}},
         {{179, 10}, {181, 10}, {181, 11}, {179, 11}}},
        {"back across the antimeridian",
         {{-179.5, -40}, {-179.5, -41}, {178, -41}, {178, -40}},
         {{180.5, -40}, {180.5, -41}, {178, -41}, {178, -40}}},
        // Both sides of the antimeridian round the south pole: the cap
        // south of 60 degrees.
        {"polar cap",
         {{-180, -60}, {180, -60}, {180, -90}, {-180, -90}},
         {{-180, -60}, {180, -60}, {180, -90}, {-180, -90}}},
    };
    for (const auto& c : cases) {
        const double want = orvella::tests::equal_area(c.for_peer);
        // A zero from the peer would shrink the relative tolerance to nothing and let a zero
        // result pass.
        ASSERT_GT(want, 0.0) << c.what;
        EXPECT_NEAR(gc::ring_area(c.ring), want, want * 1e-9) << c.what;
    }
}

TEST(RingArea, FewerThanThreePointsEncloseNothing) {
    const std::vector<std::vector<Coord>> rings = {
        {}, {{1, 1}}, {{0, 0}, {3, 4}}, {{0, 0}, {3, 4}, {0, 0}}, {{7, 7}, {7, 7}, {7, 7}}};
    // Three stored points are not enough by themselves: 0,0 to 3,4 and back has size 3 but
    // encloses nothing, and the answer must be exactly 0.
    for (const auto& ring : rings) EXPECT_EQ(gc::ring_area(ring), 0.0) << ring.size();
    // A longitude that is not finite adds no step.
    const std::vector<Coord> nan_lon = {{0, 0}, {NAN, 0}, {1, 1}};
    EXPECT_TRUE(std::isfinite(gc::ring_area(nan_lon)));
}

TEST(PolygonMeasures, HolesSubtractAndEveryRingIsWalkedClosed) {
    if (!std::filesystem::exists("/usr/bin/geod")) GTEST_SKIP() << "PROJ's geod is not installed";
    using orvella::geom::MultiPolygon;
    const std::vector<Coord> outer = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
    const std::vector<Coord> hole = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};  // open
    const std::vector<Coord> island = {{10, 10}, {11, 10}, {10.5, 11}};
    // The first ring of a polygon is its outline and the later ones are holes. One ring is stored
    // closed and two open, so the measures must handle both forms.
    const MultiPolygon shape{{{outer, hole}, {island}}};
    EXPECT_DOUBLE_EQ(gc::polygons_area(shape),
                     gc::ring_area(outer) - gc::ring_area(hole) + gc::ring_area(island));
    EXPECT_NEAR(gc::polygons_perimeter(shape),
                geod_ring(outer) + geod_ring(hole) + geod_ring(island), 1e-6);
    // Holes larger than the outline leave a negative area, as measured.
    const MultiPolygon inverted{{{hole, outer}}};
    // A ring's position decides its role, not its size, and the difference is not clamped at zero.
    EXPECT_DOUBLE_EQ(gc::polygons_area(inverted), gc::ring_area(hole) - gc::ring_area(outer));
    // A polygon without rings measures nothing.
    EXPECT_EQ(gc::polygons_area(MultiPolygon{{{}}}), 0.0);
    EXPECT_EQ(gc::polygons_perimeter(MultiPolygon{{{}}}), 0.0);
}

TEST(LineMeasures, LinesAreWalkedOpenAndSummed) {
    if (!std::filesystem::exists("/usr/bin/geod")) GTEST_SKIP() << "PROJ's geod is not installed";
    const std::vector<Coord> a = {{0, 0}, {1, 0}};
    const std::vector<Coord> b = {{-73.99, 40.73}, {2.35, 48.86}, {139.69, 35.69}, {-73.99, 40.73}};
    const std::vector<Coord> lone = {{5, 5}};
    const orvella::geom::MultiLineString lines{{a, b, lone, {}}};
    // Line b ends where it starts and must gain no further leg, and a closed walk of a would count
    // its one leg twice. The lone point and the empty line are missing from the expected sum
    // because they must add nothing.
    EXPECT_NEAR(gc::lines_length(lines),
                orvella::tests::geod_path(a, false) + orvella::tests::geod_path(b, false), 1e-6);
    EXPECT_EQ(gc::lines_length(orvella::geom::MultiLineString{{lone}}), 0.0);
}

}  // namespace
