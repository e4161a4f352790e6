/*
 * Checks two rules for boxes meeting: a strict one that needs shared interior and an inclusive one
 * that also accepts contact. Both are tried on whole extents, using a case table shared through
 * the test headers, and on single-axis spans. Extents add a check for emptiness that the span
 * rules do not make.
 */
#include "geom/box_overlap.hpp"

#include <gtest/gtest.h>

#include "box_cases.hpp"
#include "geom/geometry.hpp"
#include "testing.hpp"

namespace orvella::geom {
namespace {

using tests::kBoxPairCases;
using tests::kInf;
using tests::kNaN;

// The array order is min x, min y, max x, max y.
Extent extent_of(const std::array<double, 4>& v) {
    return Extent{v[0], v[1], v[2], v[3]};
}

TEST(BoxOverlap, ExtentAnswersBothRules) {
    for (const auto& c : kBoxPairCases) {
        const Extent a = extent_of(c.a), b = extent_of(c.b);
        EXPECT_EQ(a.overlaps(b), c.overlaps) << c.name;
        EXPECT_EQ(b.overlaps(a), c.overlaps) << c.name << " (reversed)";
        EXPECT_EQ(a.touches_or_overlaps(b), c.touches_or_overlaps) << c.name;
        EXPECT_EQ(b.touches_or_overlaps(a), c.touches_or_overlaps) << c.name << " (reversed)";
    }
}

// An empty or inverted extent meets nothing, not even a box around it, under
// either rule (the bare span rules would let an inverted box through).
TEST(BoxOverlap, EmptyAndInvertedExtentsMeetNothing) {
    const Extent world{-kInf, -kInf, kInf, kInf};
    const Extent unit{0, 0, 1, 1};
    const Extent inverted_x{5, 0, 3, 10}, inverted_y{0, 5, 10, 3};
    // Each odd box also meets itself in the inner loop, so identical bounds must not count as
    // contact.
    for (const Extent& odd : {Extent::empty(), inverted_x, inverted_y, Extent{kNaN, 0, 1, 1}}) {
        for (const Extent& other : {world, unit, Extent{0, 0, 10, 10}, odd}) {
            EXPECT_FALSE(odd.overlaps(other));
            EXPECT_FALSE(other.overlaps(odd));
            EXPECT_FALSE(odd.touches_or_overlaps(other));
            EXPECT_FALSE(other.touches_or_overlaps(odd));
        }
    }
    // An inverted span passes the bare comparisons, 5 < 10 and 0 < 3, which is why extents must
    // test for emptiness first.
    EXPECT_TRUE(spans_overlap(5.0, 3.0, 0.0, 10.0));
    EXPECT_TRUE(unit.overlaps(world));
    EXPECT_TRUE(unit.touches_or_overlaps(world));
}

TEST(BoxOverlap, SpanRulesOnOneAxis) {
    struct Case {
        double a_min, a_max, b_min, b_max;
        bool overlap, touch;
    };
    // Spans 0..1 and 1..2 fail the strict 1 < 1 but pass 1 <= 1. A zero-width span strictly inside
    // another overlaps it, yet two equal zero-width spans only touch. NaN fails either comparison.
    const Case cases[] = {
        {0, 1, 2, 3, false, false},    {0, 1, 1, 2, false, true}, {0, 2, 1, 3, true, true},
        {0, 3, 1, 2, true, true},      {1, 1, 0, 2, true, true},  {1, 1, 1, 1, false, true},
        {kNaN, 1, 0, 2, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spans_overlap(c.a_min, c.a_max, c.b_min, c.b_max), c.overlap);
        EXPECT_EQ(spans_overlap(c.b_min, c.b_max, c.a_min, c.a_max), c.overlap);
        EXPECT_EQ(spans_touch_or_overlap(c.a_min, c.a_max, c.b_min, c.b_max), c.touch);
        EXPECT_EQ(spans_touch_or_overlap(c.b_min, c.b_max, c.a_min, c.a_max), c.touch);
        // These bounds are small integers or NaN, which float holds exactly, so the answers cannot
        // differ from double.
        EXPECT_EQ(spans_overlap(float(c.a_min), float(c.a_max), float(c.b_min), float(c.b_max)),
                  c.overlap);
    }
}

}  // namespace
}  // namespace orvella::geom
