/*
 * Checks the planar predicates one at a time: orientation of three points, side of a ring, signed
 * area, segment crossing and distance to a segment. Orientation is compared with exact integer
 * arithmetic on thousands of generated, nearly collinear points, while the others run through
 * small cases with answers worked by hand. The tests share no state and can run in any order.
 * Degenerate input, such as NaN, open rings and segments of no length, has a fixed expected answer
 * here, so a change to those answers shows up as a failure.
 */
#include "analysis/topology/predicates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

namespace topo = orvella::analysis::topology;
using orvella::geom::Coord;

// The orientation of three points on a grid of 2^-20, by exact integer
// arithmetic: the oracle for the floating-point predicate.
int grid_orientation(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by,
                     std::int64_t cx, std::int64_t cy) {
    // The differences reach about 2^32 and 3 * 2^32 in the test below, so a product can pass 2^65
    // and would overflow 64 bits. Widening one factor is enough to make the whole product 128 bits
    // wide.
    const __int128 det =
        static_cast<__int128>(bx - ax) * (cy - ay) - static_cast<__int128>(by - ay) * (cx - ax);
    return det > 0 ? 1 : (det < 0 ? -1 : 0);
}

TEST(TopologyPredicates, OrientationIsExactForNearlyCollinearPoints) {
    std::mt19937_64 random(7);
    // Coordinates stay near 2^44, well below 2^53, so a double holds each one exactly, and scaling
    // by 2^-20 changes only the exponent. The predicate and the oracle therefore see the same
    // points.
    std::uniform_int_distribution<std::int64_t> coordinate(-(std::int64_t{1} << 44),
                                                           std::int64_t{1} << 44);
    std::uniform_int_distribution<int> nudge(-1, 1);
    constexpr double kUnit = 1.0 / (1 << 20);
    int collinear = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::int64_t ax = coordinate(random), ay = coordinate(random);
        // Dividing by 4096 limits the step from a to b to 2^32, short beside the coordinates
        // themselves.
        const std::int64_t dx = coordinate(random) / 4096, dy = coordinate(random) / 4096;
        // c on the line through a and b, or one grid step off it.
        const std::int64_t bx = ax + dx, by = ay + dy;
        // With nudges nx and ny the determinant reduces to dx * ny - dy * nx: the large products
        // cancel and leave a small remainder that plain double arithmetic can get wrong.
        const std::int64_t cx = ax + 3 * dx + nudge(random), cy = ay + 3 * dy + nudge(random);
        const int expected = grid_orientation(ax, ay, bx, by, cx, cy);
        collinear += expected == 0;
        const int got = topo::orientation({ax * kUnit, ay * kUnit}, {bx * kUnit, by * kUnit},
                                          {cx * kUnit, cy * kUnit});
        ASSERT_EQ(got, expected) << i;
    }
    // Both nudges are 0 in one case of nine, about 2,200 of the 20,000, so 1,000 leaves ample room
    // for chance.
    EXPECT_GT(collinear, 1000);  // the table holds the hard cases too
}

TEST(TopologyPredicates, OrientationOfPlainAndUnusablePoints) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(topo::orientation({0, 0}, {1, 0}, {0, 1}), 1);
    EXPECT_EQ(topo::orientation({0, 0}, {0, 1}, {1, 0}), -1);
    EXPECT_EQ(topo::orientation({0, 0}, {1, 1}, {2, 2}), 0);
    // A NaN coordinate gives 0, the same answer as collinear points, so a caller cannot tell the
    // two apart by the result.
    EXPECT_EQ(topo::orientation({0, 0}, {1, nan}, {2, 2}), 0);
}

TEST(TopologyPredicates, RingSideByWindingNumber) {
    const std::vector<Coord> square{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
    const std::vector<Coord> open_square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const std::vector<Coord> clockwise{{0, 0}, {0, 4}, {4, 4}, {4, 0}, {0, 0}};
    // A ring winding twice around the middle: inside by its winding number
    // where the even-odd rule would say outside.
    const std::vector<Coord> twice{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0},
                                   {4, 0}, {4, 4}, {0, 4}, {0, 0}};
    struct Case {
        const std::vector<Coord>* ring;
        Coord point;
        topo::RingSide side;
    };
    const Case cases[] = {
        {&square, {2, 2}, topo::RingSide::Inside},
        {&square, {5, 2}, topo::RingSide::Outside},
        {&square, {4, 2}, topo::RingSide::Boundary},
        {&square, {2, 0}, topo::RingSide::Boundary},
        {&square, {0, 2}, topo::RingSide::Boundary},
        {&square, {4, 4}, topo::RingSide::Boundary},
        {&square, {2, 4}, topo::RingSide::Boundary},
        {&open_square, {0, 2}, topo::RingSide::Boundary},  // on the closing edge
        {&open_square, {2, 2}, topo::RingSide::Inside},
        {&clockwise, {2, 2}, topo::RingSide::Inside},
        {&clockwise, {-1, 2}, topo::RingSide::Outside},
        {&twice, {2, 2}, topo::RingSide::Inside},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(topo::ring_side(*c.ring, c.point), c.side) << c.point.x << " " << c.point.y;
    }
    // Two points enclose nothing, so the answer is Outside even for a point lying on the segment
    // between them.
    EXPECT_EQ(topo::ring_side(std::vector<Coord>{{0, 0}, {4, 0}}, {2, 0}), topo::RingSide::Outside);
}

TEST(TopologyPredicates, SignedAreaOfClosedRingsOnly) {
    EXPECT_DOUBLE_EQ(topo::ring_signed_area(std::vector<Coord>{{0, 0}, {4, 0}, {4, 3}, {0, 0}}),
                     6.0);
    EXPECT_DOUBLE_EQ(topo::ring_signed_area(std::vector<Coord>{{0, 0}, {4, 3}, {4, 0}, {0, 0}}),
                     -6.0);
    // An open ring has area 0 here and is not closed implicitly, unlike in ring_side, which counts
    // the missing closing edge.
    EXPECT_EQ(topo::ring_signed_area(std::vector<Coord>{{0, 0}, {4, 0}, {4, 3}}), 0.0);
    EXPECT_EQ(topo::ring_signed_area(std::vector<Coord>{{0, 0}, {0, 0}}), 0.0);
}

TEST(TopologyPredicates, SegmentsCrossOnlyInsideBoth) {
    struct Case {
        Coord p1, p2, p3, p4;
        bool crosses;
        Coord at;
    };
    // In the second case y = 0.7x meets y = 9 - 0.9x at x = 9 / 1.6 = 90 / 16. In the last the
    // lines meet at (2.5, 2.5), within the second segment but past the end of the first, so there
    // is no crossing.
    const Case cases[] = {
        {{0, 0}, {4, 4}, {0, 4}, {4, 0}, true, {2, 2}},
        {{0, 0}, {10, 7}, {10, 0}, {0, 9}, true, {90.0 / 16, 63.0 / 16}},
        {{0, 0}, {4, 4}, {4, 4}, {8, 0}, false, {}},  // shared end point
        {{0, 0}, {4, 0}, {2, 0}, {2, 5}, false, {}},  // one ends on the other
        {{0, 0}, {4, 0}, {0, 1}, {4, 1}, false, {}},  // parallel
        {{0, 0}, {4, 0}, {2, 0}, {6, 0}, false, {}},  // collinear overlap
        {{0, 0}, {1, 1}, {3, 0}, {2, 5}, false, {}},  // the lines meet beyond the ends
    };
    for (const Case& c : cases) {
        const auto got = topo::segment_crossing(c.p1, c.p2, c.p3, c.p4);
        ASSERT_EQ(got.has_value(), c.crosses) << c.p3.x << " " << c.p3.y;
        if (got) {
            EXPECT_NEAR(got->x, c.at.x, 1e-12);
            EXPECT_NEAR(got->y, c.at.y, 1e-12);
        }
    }
}

TEST(TopologyPredicates, SegmentDistance) {
    EXPECT_DOUBLE_EQ(topo::segment_distance_squared({2, 3}, {0, 0}, {4, 0}), 9.0);
    // The nearest point is held to the segment's end (4, 0), giving 3 * 3 + 4 * 4 = 25; the
    // endless line would give 16.
    EXPECT_DOUBLE_EQ(topo::segment_distance_squared({7, 4}, {0, 0}, {4, 0}), 25.0);
    // A segment of no length counts as a point; projecting onto it would divide by zero.
    EXPECT_DOUBLE_EQ(topo::segment_distance_squared({3, 4}, {0, 0}, {0, 0}), 25.0);
}

}  // namespace
