#include "analysis/selection/outline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing.hpp"

namespace orvella::analysis::selection {
namespace {

using geom::Coord;

TEST(OutlineSegments, PutTheLowerEndFirst) {
    // A closed ring of four corners: the edges run both ways.
    const std::vector<Coord> ring = {{0, 0}, {4, 0}, {4, 3}, {0, 3}, {0, 0}};
    const std::vector<Segment> got = outline_segments(ring);
    const std::vector<Segment> expected = {
        {0, 0, 4, 0},  // already lower x first
        {4, 0, 4, 3},  // vertical: lower y first
        {0, 3, 4, 3},  // swapped
        {0, 0, 0, 3},  // vertical, swapped
    };
    EXPECT_EQ(got, expected);
}

TEST(OutlineSegments, OrderEveryFloatTotally) {
    struct Case {
        Coord p;
        Coord q;
        bool swapped;
    };
    const double nan = tests::kNaN;
    const std::vector<Case> cases = {
        {{0.0, 1}, {-0.0, 1}, true},  // -0 before +0
        {{-0.0, 1}, {0.0, 1}, false},
        {{1, 0.0}, {1, -0.0}, true},
        {{nan, 0}, {5, 0}, true},    // a positive NaN after every number
        {{-nan, 0}, {5, 0}, false},  // a negative NaN before every number
        {{tests::kInf, 0}, {nan, 0}, false},
        {{2, 2}, {2, 2}, false},  // equal ends keep their order
        {{3, nan}, {3, 1}, true},
    };
    for (const Case& c : cases) {
        const std::vector<Segment> got = outline_segments(std::vector<Coord>{c.p, c.q});
        ASSERT_EQ(got.size(), 1u);
        const Coord first{got[0].x1, got[0].y1};
        const Coord expected = c.swapped ? c.q : c.p;
        EXPECT_EQ(std::signbit(first.x), std::signbit(expected.x)) << c.p.x << " " << c.q.x;
        EXPECT_EQ(std::signbit(first.y), std::signbit(expected.y)) << c.p.y << " " << c.q.y;
        EXPECT_EQ(std::isnan(first.x), std::isnan(expected.x));
        if (!std::isnan(expected.x)) {
            EXPECT_EQ(first.x, expected.x);
        }
        if (!std::isnan(expected.y)) {
            EXPECT_EQ(first.y, expected.y);
        }
    }
    EXPECT_TRUE(outline_segments({}).empty());
    EXPECT_TRUE(outline_segments(std::vector<Coord>{{1, 1}}).empty());
}

}  // namespace
}  // namespace orvella::analysis::selection
