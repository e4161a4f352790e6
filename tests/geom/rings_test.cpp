/*
 * Checks that drop_repeated_rings edits its argument in place, removes each ring that repeats an
 * earlier one and returns how many entries went. A table of small lists fixes what counts as a
 * repeat, and a long list of copies follows. The last test covers the MultiPolygon form, where
 * repeats are dropped inside each polygon before whole polygons are compared.
 */
#include "geom/rings.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace orvella::geom {
namespace {

Ring square(double x, double y) {
    return {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}, {x, y}};
}

TEST(RepeatedRings, OnlyExactRepeatsGoAndTheFirstOfEachStays) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Ring a = square(0, 0), b = square(5, 5), c = square(0.5, 0.5);
    Ring reversed(a.rbegin(), a.rend());
    Ring rotated = {{1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}};
    // Both the first and last vertex change, so the ring stays closed. It equals a by value but
    // differs in its sign bits.
    Ring negative_zero = a;
    negative_zero[0] = {-0.0, -0.0};
    negative_zero.back() = {-0.0, -0.0};
    Ring with_nan = {{0, 0}, {nan, 1}, {1, 1}, {0, 0}};
    Ring nudged = a;
    // Moves x from 1 to the next double above it, the smallest difference there can be.
    nudged[2].x = std::nextafter(nudged[2].x, 2.0);
    struct Case {
        std::string what;
        std::vector<Ring> rings;
        std::vector<Ring> kept;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"one", {a}, {a}},
        {"distinct kept in order", {b, a, c}, {b, a, c}},
        {"repeats after the first", {a, b, a, c, a, b}, {a, b, c}},
        {"a hole equal to its outline", {a, c, a}, {a, c}},
        {"reversed is another ring", {a, reversed}, {a, reversed}},
        {"another start is another ring", {a, rotated}, {a, rotated}},
        {"one bit apart", {a, nudged}, {a, nudged}},
        {"-0 equals 0", {a, negative_zero}, {a}},
        {"a NaN equals nothing", {with_nan, with_nan, a}, {with_nan, with_nan, a}},
        {"a prefix is another ring",
         {a, Ring(a.begin(), a.end() - 1)},
         {a, Ring(a.begin(), a.end() - 1)}},
    };
    for (const Case& c : cases) {
        // Works on a copy because the call edits the list, while the case's own size is still
        // needed for the expected count: six rings with three kept gives 3.
        std::vector<Ring> rings = c.rings;
        EXPECT_EQ(drop_repeated_rings(rings), c.rings.size() - c.kept.size()) << c.what;
        // NaN rings compare unequal to themselves, so compare them by size.
        ASSERT_EQ(rings.size(), c.kept.size()) << c.what;
        for (std::size_t i = 0; i < rings.size(); ++i) {
            ASSERT_EQ(rings[i].size(), c.kept[i].size()) << c.what;
            for (std::size_t k = 0; k < rings[i].size(); ++k) {
                // Comparing bits lets a NaN match its own copy, and shows that the ring kept in
                // the -0 case is the first one, with +0.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(rings[i][k].x),
                          std::bit_cast<std::uint64_t>(c.kept[i][k].x))
                    << c.what;
            }
        }
    }
}

TEST(RepeatedRings, ManyCopiesOfOneRing) {
    // Comparing every pair of these copies would take about 20 billion ring comparisons. The one
    // different ring stands last and must survive: 200001 rings become 2.
    std::vector<Ring> rings(200000, square(3, 4));
    rings.push_back(square(9, 9));
    EXPECT_EQ(drop_repeated_rings(rings), 199999u);
    EXPECT_EQ(rings, (std::vector<Ring>{square(3, 4), square(9, 9)}));
}

TEST(RepeatedRings, MultiPolygonDropsRingsThenPolygons) {
    const Ring a = square(0, 0), hole = {{0.2, 0.2}, {0.4, 0.2}, {0.4, 0.4}, {0.2, 0.2}},
               b = square(4, 0);
    // The order matters: the first polygon equals the third only once its second hole is gone, and
    // {b, b} equals {b} only once it has lost a ring.
    MultiPolygon mp{{{a, hole, hole}, {b}, {a, hole}, {b, b}, {a}}};
    // The first loses a hole and the fourth a ring; then the third and the
    // fourth repeat the first two (two rings and one go); the fifth is
    // another polygon.
    EXPECT_EQ(drop_repeated_rings(mp), 1u + 1u + 2u + 1u);
    EXPECT_EQ(mp, (MultiPolygon{{{a, hole}, {b}, {a}}}));
    MultiPolygon one{{{a, a, a}}};
    EXPECT_EQ(drop_repeated_rings(one), 2u);
    EXPECT_EQ(one, (MultiPolygon{{{a}}}));
}

}  // namespace
}  // namespace orvella::geom
