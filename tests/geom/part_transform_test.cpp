// Rebuilding line and polygon parts with a point step.
#include "geom/part_transform.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvella::geom {
namespace part_transform_test_h5 {

TEST(EditTransformParts, KeepsEveryPartRingAndPoint) {
    // The rings hold 4, 4, 5 and 3 points, and the last one is left open, so a rebuild that closed
    // rings or reused one size would fail the size checks.
    const std::vector<Polygon> polygons = {
        {{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {{0.2, 0.2}, {0.4, 0.2}, {0.2, 0.4}, {0.2, 0.2}}},
        {{{5, 5}, {6, 5}, {6, 6}, {5, 6}, {5, 5}}, {{5.1, 5.1}, {5.2, 5.1}, {5.1, 5.2}}},
    };
    // A quarter turn about the origin.
    const auto rotate = [](Coord c) { return Coord{-c.y, c.x}; };
    const auto out = edit::transform_polygons(polygons, rotate);
    // The sizes are asserted at each level because the loops index with them.
    ASSERT_EQ(out.size(), 2u);
    for (std::size_t p = 0; p < 2; ++p) {
        ASSERT_EQ(out[p].size(), 2u);
        for (std::size_t r = 0; r < 2; ++r) {
            ASSERT_EQ(out[p][r].size(), polygons[p][r].size());
            for (std::size_t i = 0; i < out[p][r].size(); ++i)
                EXPECT_EQ(out[p][r][i], rotate(polygons[p][r][i]));
        }
    }
    // (2, 3) moves to (3, 2), and the empty line must come out as an empty line instead of being
    // dropped.
    const std::vector<Line> lines = {{{0, 0}, {2, 3}}, {}};
    const auto moved = edit::transform_lines(lines, [](Coord c) {
        return Coord{c.x + 1, c.y - 1};
    });
    EXPECT_EQ(moved, (std::vector<Line>{{{1, -1}, {3, 2}}, {}}));
}

}  // namespace part_transform_test_h5
}  // namespace orvella::geom
