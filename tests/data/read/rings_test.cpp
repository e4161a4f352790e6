// Flat ring lists grouped into polygons by containment.
#include "data/read/rings.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace ring_nesting_test {

namespace od = orvella::data;
namespace geom = orvella::geom;
using geom::Coord;
using Ring = std::vector<Coord>;

// An open anticlockwise square of side `s` with its lower-left corner at (x, y).
Ring square(double x, double y, double s) {
    return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
}

Ring closed(Ring r) {
    r.push_back(r.front());
    return r;
}

TEST(RingNesting, NothingSurvivesGivesNone) {
    EXPECT_FALSE(od::nest_rings_into_polygons({}).has_value());
    EXPECT_FALSE(od::nest_rings_into_polygons({{}, {{0, 0}, {1, 1}}}).has_value());
    // Two distinct points close to three: dropped. Three close to four: kept.
    EXPECT_FALSE(od::nest_rings_into_polygons({{{0, 0}, {1, 0}, {0, 0}}}).has_value());
    auto tri = od::nest_rings_into_polygons({{{0, 0}, {1, 0}, {0, 1}}});
    ASSERT_TRUE(tri.has_value());
    ASSERT_EQ(tri->polygons.size(), 1u);
    EXPECT_EQ(tri->polygons[0][0], (Ring{{0, 0}, {1, 0}, {0, 1}, {0, 0}}));
}

struct NestCase {
    const char* name;
    std::vector<Ring> input;
    std::vector<std::vector<Ring>> expected;  // polygons of closed rings
};

TEST(RingNesting, PlacesRingsByContainment) {
    const Ring big = square(0, 0, 10), mid = square(2, 2, 6), small = square(4, 4, 2);
    const Ring hole_a = square(1, 1, 3), hole_b = square(6, 6, 2);
    const NestCase cases[] = {
        {"two disjoint squares, larger first",
         {square(0, 0, 1), square(5, 5, 2)},
         {{closed(square(5, 5, 2))}, {closed(square(0, 0, 1))}}},
        {"hole given after its outer", {big, mid}, {{closed(big), closed(mid)}}},
        {"hole given before its outer", {mid, big}, {{closed(big), closed(mid)}}},
        {"three nested squares", {small, mid, big}, {{closed(big), closed(mid)}, {closed(small)}}},
        {"two holes, larger first",
         {hole_b, big, hole_a},
         {{closed(big), closed(hole_a), closed(hole_b)}}},
        // The small ring's first point (0, 5) lies on the big ring's left edge:
        // the box test admits it and the crossing test counts it inside.
        {"first point on the box edge",
         {{{0, 5}, {1, 5}, {1, 6}, {0, 6}}, big},
         {{closed(big), closed(Ring{{0, 5}, {1, 5}, {1, 6}, {0, 6}})}}},
        // Equal areas keep their input order.
        {"equal areas in input order",
         {square(5, 0, 1), square(0, 0, 1)},
         {{closed(square(5, 0, 1))}, {closed(square(0, 0, 1))}}},
    };
    for (const NestCase& c : cases) {
        auto got = od::nest_rings_into_polygons(c.input);
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(got->polygons, c.expected) << c.name;
    }
}

TEST(RingNesting, HoleJoinsTheNearestEnclosingPolygon) {
    // Two separate islands, each with a lake; the lakes must join their own island.
    const Ring west = square(0, 0, 10), east = square(20, 0, 12);
    const Ring west_lake = square(2, 2, 3), east_lake = square(22, 2, 4);
    auto got = od::nest_rings_into_polygons({west_lake, west, east_lake, east});
    ASSERT_TRUE(got.has_value());
    const std::vector<std::vector<Ring>> expected = {{closed(east), closed(east_lake)},
                                                     {closed(west), closed(west_lake)}};
    EXPECT_EQ(got->polygons, expected);
}

TEST(RingNesting, AboveTheLimitEveryRingIsItsOwnPolygon) {
    for (std::size_t count : {od::kMaxNestedRings, od::kMaxNestedRings + 1}) {
        std::vector<Ring> rings;
        // Ring 0 encloses all the others, which are small and disjoint.
        rings.push_back(square(-1, -1, 1e6));
        for (std::size_t k = 1; k < count; ++k)
            rings.push_back(square(static_cast<double>(k) * 10.0, 0, 1));
        auto got = od::nest_rings_into_polygons(rings);
        ASSERT_TRUE(got.has_value());
        if (count == od::kMaxNestedRings) {
            // Still nested: one polygon holding every other ring as a hole.
            ASSERT_EQ(got->polygons.size(), 1u);
            EXPECT_EQ(got->polygons[0].size(), count);
        } else {
            ASSERT_EQ(got->polygons.size(), count);
            for (std::size_t k = 0; k < count; ++k) {
                ASSERT_EQ(got->polygons[k].size(), 1u);
                EXPECT_EQ(got->polygons[k][0], closed(rings[k])) << k;
            }
        }
    }
}

}  // namespace ring_nesting_test
