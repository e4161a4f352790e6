/*
 * Checks how a raster placed by any affine transform is resampled onto a north-up grid of square
 * cells. The six numbers place a source corner at X = a[0] + column * a[1] + row * a[2] and Y =
 * a[3] + column * a[4] + row * a[5]; the last argument caps the output cells. Output cells outside
 * the turned source hold NaN, and refusals come back as error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "data/raster/picture.hpp"

namespace orvella::data::raster {
namespace {

// Row-major values of 10 * row + column, so for widths up to 10 a value names its source cell: 12
// is row 1, column 2.
std::vector<float> turn_test_ramp(std::uint32_t w, std::uint32_t h) {
    std::vector<float> v;
    for (std::uint32_t r = 0; r < h; ++r) {
        for (std::uint32_t c = 0; c < w; ++c) v.push_back(static_cast<float>(10 * r + c));
    }
    return v;
}

TEST(TurnNorthUp, NorthUpTransformKeepsItsExtentWithASquareCell) {
    // Cells of 2 by 3 become squares of the same area, 6, so the side is about 2.449 and the 8 by
    // 9 extent needs 3.27 by 3.67 cells, rounded up.
    const auto t = turn_north_up({turn_test_ramp(4, 3)}, 4, 3, {100, 2, 0, 50, 0, -3}, 1'000'000);
    ASSERT_TRUE(t) << t.error();
    const double e = std::sqrt(6.0);
    EXPECT_EQ(t->georef, (GeoTransform{100, 50, e, -e}));
    EXPECT_EQ(t->width, 4u);   // ceil(8 / e)
    EXPECT_EQ(t->height, 4u);  // ceil(9 / e)
    ASSERT_EQ(t->bands.size(), 1u);
    ASSERT_EQ(t->bands[0].size(), 16u);
    EXPECT_EQ(t->bands[0][0], 0.0f);
    // The fourth column's centre lies east of the source.
    EXPECT_TRUE(std::isnan(t->bands[0][3]));
}

TEST(TurnNorthUp, QuarterTurnTransposesTheCells) {
    // X = row, Y = -column: a quarter turn.
    const auto t =
        turn_north_up({turn_test_ramp(3, 2), turn_test_ramp(3, 2)}, 3, 2, {0, 0, 1, 0, -1, 0}, 100);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->width, 2u);
    EXPECT_EQ(t->height, 3u);
    EXPECT_EQ(t->georef, (GeoTransform{0, 0, 1, -1}));
    // Output row r, column c holds source row c, column r, so the second output row reads 1, 11.
    EXPECT_EQ(t->bands[0], (std::vector<float>{0, 10, 1, 11, 2, 12}));
    EXPECT_EQ(t->bands[1], t->bands[0]);
}

TEST(TurnNorthUp, UnusableTransformsAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::array<double, 6>> cases = {
        {0, 1, 2, 0, 2, 4},             // collinear axes
        {nan, 1, 0, 0, 0, -1},          // a number missing
        {0, inf, 0, 0, 0, -1},          // infinite
        {0, 1e-160, 0, 0, 0, -1e-160},  // subnormal determinant
    };
    for (const auto& a : cases) {
        const auto t = turn_north_up({turn_test_ramp(2, 2)}, 2, 2, a, 100);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error(), "the raster has no usable georeferencing");
    }
}

TEST(TurnNorthUp, SmallBudgetShrinksTheOutput) {
    const double th = 30.0 * std::numbers::pi / 180.0;
    const std::array<double, 6> a = {0, std::cos(th), -std::sin(th), 0, std::sin(th), std::cos(th)};
    // Turned by 30 degrees, the square spans 136.6 units each way, about 18,700 unit cells, so the
    // cell has to grow to meet the budget.
    const auto t = turn_north_up({turn_test_ramp(100, 100)}, 100, 100, a, 1000);
    ASSERT_TRUE(t) << t.error();
    const std::uint64_t cells = static_cast<std::uint64_t>(t->width) * t->height;
    EXPECT_LE(cells, 1000u);
    EXPECT_GT(cells, 100u);
    ASSERT_EQ(t->bands[0].size(), cells);
    EXPECT_GT(t->georef.dx, 1.0);
    EXPECT_EQ(t->georef.dy, -t->georef.dx);
    std::size_t kept = 0;
    for (float v : t->bands[0]) kept += std::isnan(v) ? 0 : 1;
    // The turned square fills about 54% of its bounding box, so a third is a loose lower bound.
    EXPECT_GT(kept, cells / 3);
}

TEST(TurnNorthUp, NoBudgetAtAllIsTooLarge) {
    const auto t = turn_north_up({turn_test_ramp(100, 100)}, 100, 100, {0, 1, 0, 0, 0, -1}, 0);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "100 × 100 pixels turned is too large to open");
}

TEST(TurnNorthUp, BandsOfTheWrongSizeAreRefused) {
    const auto t = turn_north_up({std::vector<float>(3, 0.0f)}, 2, 2, {0, 1, 0, 0, 0, -1}, 100);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "band sizes don't match the raster size");
}

}  // namespace
}  // namespace orvella::data::raster
