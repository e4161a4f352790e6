#include "analysis/vector/grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "testing.hpp"

namespace orvella::analysis {
namespace {

// The grid's estimated work at a cell size, as the budget counts it.
double grid_work(double width, double height, double size, double per_cell) {
    return std::max(std::ceil(width / size), 1.0) * std::max(std::ceil(height / size), 1.0) *
           per_cell;
}

TEST(DefaultPixelSize, StartsAtAQuarterThousandthOfTheLargerSide) {
    struct Case {
        geom::Extent extent;
        std::size_t n, k;
        double size;
    };
    const std::vector<Case> cases = {
        // 250 x 125 cells of work 10 + 333 stay within the budget.
        {{0, 0, 1000, 500}, 10, 0, 4.0},
        {{-180, -90, 180, 90}, 3, 1, 360.0 / 250.0},
        // Sides that are empty or reversed count as 0: the smallest cell.
        {{5, 5, 5, 5}, 100, 0, 0.00001},
        {geom::Extent::empty(), 100, 0, 0.00001},
        {{0, 10, 100, -10}, 1, 0, 100.0 / 250.0},
        {{0, 0, tests::kInf, 1}, 1, 0, 1.0 / 250.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(default_pixel_size(c.extent, c.n, c.k), c.size)
            << c.extent.min_x << " " << c.extent.max_x << " n=" << c.n;
    }
}

TEST(DefaultPixelSize, GrowsByATenthUntilTheWorkFitsTheBudget) {
    struct Case {
        std::size_t n, k;
        double per_cell;  // n + floor(m^3 / 3)
    };
    const std::vector<Case> cases = {
        {100000, 0, 100000 + 576},  // m = 12
        {5000, 1, 5000 + 2},        // m = 2
        {5000, 30, 5000 + 9000},    // m = k
        {1, 30, 1 + 2},             // m = max(n, 2)
        // A large neighbour count is not wrapped around in 16 bits.
        {50, 41, 50 + 22973},
    };
    const geom::Extent extent{0, 0, 1000, 800};
    for (const Case& c : cases) {
        const double size = default_pixel_size(extent, c.n, c.k);
        const double start = 1000.0 / 250.0;
        EXPECT_LE(grid_work(1000, 800, size, c.per_cell), 40'000'000.0) << c.n << " " << c.k;
        // One growth less would not fit: the smallest size that does.
        if (size > start) {
            EXPECT_GT(grid_work(1000, 800, size / 1.1, c.per_cell), 40'000'000.0) << c.n;
            const double growths = std::log(size / start) / std::log(1.1);
            EXPECT_NEAR(growths, std::round(growths), 1e-6);
        }
    }
}

TEST(DefaultPixelSize, StopsAfterTwoHundredGrowths) {
    // Work beyond the budget even in one cell.
    for (const auto& [n, k] :
         {std::pair<std::size_t, std::size_t>{1'000'000'000, 0}, {3000, 3000}}) {
        const double size = default_pixel_size({0, 0, 1, 1}, n, k);
        const double expected = (1.0 / 250.0) * std::pow(1.1, 200);
        EXPECT_NEAR(size, expected, expected * 1e-12) << n << " " << k;
    }
}

TEST(IdwCellSize, StartsAtAThreeHundredthAndKeepsCellsTimesSamplesInTheGridBound) {
    struct Case {
        geom::Extent extent;
        std::size_t n;
        double start;
    };
    const std::vector<Case> cases = {
        {{0, 0, 1000, 800}, 100, 1000.0 / 300.0},
        // 300 x 240 cells times 5,000 samples is 360,000,000: it fits.
        {{0, 0, 1000, 800}, 5000, 1000.0 / 300.0},
        {{0, 0, 1000, 800}, 6000, 1000.0 / 300.0},
        {{-10, -1, 10, 1}, 2000, 20.0 / 300.0},
        {{0, 0, 1, 1}, 10'000'000, 1.0 / 300.0},
        {{5, 5, 5, 5}, 100, 0.00001},
        {geom::Extent::empty(), 100, 0.00001},
    };
    for (const Case& c : cases) {
        const double width = std::max(c.extent.max_x - c.extent.min_x, 0.0);
        const double height = std::max(c.extent.max_y - c.extent.min_y, 0.0);
        const double size = idw_cell_size(c.extent, c.n);
        const double n = static_cast<double>(c.n);
        EXPECT_LE(grid_work(width, height, size, n), 400'000'000.0) << c.n;
        if (size == c.start) continue;
        // Grown by whole tenths, and one growth less would not fit.
        EXPECT_GT(grid_work(width, height, size / 1.1, n), 400'000'000.0) << c.n;
        const double growths = std::log(size / c.start) / std::log(1.1);
        EXPECT_NEAR(growths, std::round(growths), 1e-6) << c.n;
    }
    EXPECT_DOUBLE_EQ(idw_cell_size({0, 0, 1000, 800}, 5000), 1000.0 / 300.0);
    EXPECT_GT(idw_cell_size({0, 0, 1000, 800}, 6000), 1000.0 / 300.0);
    // Work beyond the bound even in one cell: 200 growths and no more.
    const double last = (1.0 / 300.0) * std::pow(1.1, 200);
    EXPECT_NEAR(idw_cell_size({0, 0, 1, 1}, 500'000'000), last, last * 1e-12);
}

}  // namespace
}  // namespace orvella::analysis
