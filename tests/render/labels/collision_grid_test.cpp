#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "render/labels/placement.hpp"

namespace orvella::render {
namespace collision_grid_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct GridSizeCase {
    float width, height;
    float cell;
    std::uint32_t columns, rows;
};

class GridSize : public ::testing::TestWithParam<GridSizeCase> {};

TEST_P(GridSize, CellSizeAndCounts) {
    const GridSizeCase& c = GetParam();
    const CollisionGrid grid(c.width, c.height);
    EXPECT_FLOAT_EQ(grid.cell_size(), c.cell);
    EXPECT_EQ(grid.columns(), c.columns);
    EXPECT_EQ(grid.rows(), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    CollisionGridSizes, GridSize,
    ::testing::Values(GridSizeCase{800, 600, 32, 58, 52},  // 1824 × 1624 at the smallest cell
                      GridSizeCase{0, -5, 32, 34, 34},     // sizes raised to 1
                      GridSizeCase{100000, 100000, 789.25f, 129, 129},  // the largest grid
                      GridSizeCase{1e9f, 1e9f, 789.25f, 129, 129},      // clamped to 100,000
                      GridSizeCase{4000, 10, 39.25f, 129, 28},  // the larger side sets the cell
                      GridSizeCase{kNaN, kInf, 32, 34, 34}));   // not finite: 1025

TEST(CollisionGrid, BoxesOutsideTheGridLandInBorderCells) {
    CollisionGrid grid(800, 600);
    grid.insert(LabelBox{-1e6f, -1e6f, -9e5f, -9e5f});  // far above left
    grid.insert(LabelBox{1e6f, 1e6f, 2e6f, 2e6f});      // far below right
    ASSERT_EQ(grid.boxes().size(), 2u);
    ASSERT_EQ(grid.cell(0, 0).size(), 1u);
    EXPECT_EQ(grid.cell(0, 0)[0], 0u);
    ASSERT_EQ(grid.cell(grid.columns() - 1, grid.rows() - 1).size(), 1u);
    EXPECT_EQ(grid.cell(grid.columns() - 1, grid.rows() - 1)[0], 1u);
}

TEST(CollisionGrid, NonFiniteBoxIsNotRecorded) {
    CollisionGrid grid(800, 600);
    grid.insert(LabelBox{0, 0, kNaN, 10});
    grid.insert(LabelBox{0, -kInf, 10, 10});
    EXPECT_TRUE(grid.boxes().empty());
    // An unusable query always collides, even with an empty grid.
    const LabelBox q{kNaN, 0, 1, 1};
    EXPECT_TRUE(grid.hits_any(std::span<const LabelBox>(&q, 1)));
    EXPECT_FALSE(grid.hits_any({}));
}

TEST(CollisionGrid, BoxEndingOnACellBorderIsListedInTheNextCell) {
    CollisionGrid grid(800, 600);                   // cell 32 from −512
    grid.insert(LabelBox{-500, -500, -448, -490});  // max x is two cells from the origin
    for (std::uint32_t c = 0; c <= 2; ++c) EXPECT_EQ(grid.cell(c, 0).size(), 1u) << c;
    EXPECT_TRUE(grid.cell(3, 0).empty());
    EXPECT_TRUE(grid.cell(0, 1).empty());
}

TEST(CollisionGrid, InvertedBoxIsRecordedInNoCell) {
    CollisionGrid grid(800, 600);
    grid.insert(LabelBox{300, 10, 100, 20});
    ASSERT_EQ(grid.boxes().size(), 1u);
    for (std::uint32_t r = 0; r < grid.rows(); ++r) {
        for (std::uint32_t c = 0; c < grid.columns(); ++c) ASSERT_TRUE(grid.cell(c, r).empty());
    }
    const LabelBox q{150, 12, 160, 18};
    EXPECT_FALSE(grid.hits_any(std::span<const LabelBox>(&q, 1)));
}

TEST(CollisionGrid, OverlapIsStrict) {
    CollisionGrid grid(800, 600);
    grid.insert(LabelBox{10, 10, 20, 20});
    struct Case {
        LabelBox q;
        bool hit;
    };
    const std::vector<Case> cases = {
        {{20, 10, 30, 20}, false},       // shares the right edge
        {{0, 20, 30, 30}, false},        // shares the bottom edge
        {{19.9f, 19.9f, 30, 30}, true},  // a corner inside
        {{12, 12, 14, 14}, true},        // wholly inside
        {{-5, -5, 100, 100}, true},      // wholly around
        {{40, 40, 50, 50}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grid.hits_any(std::span<const LabelBox>(&c.q, 1)), c.hit)
            << c.q.min_x << "," << c.q.min_y << "," << c.q.max_x << "," << c.q.max_y;
    }
    // Any box of a list answers for the list.
    const std::vector<LabelBox> list = {{40, 40, 50, 50}, {15, 15, 16, 16}};
    EXPECT_TRUE(grid.hits_any(list));
}

TEST(CollisionGrid, FindsBoxesSpanningManyCells) {
    CollisionGrid grid(800, 600);
    grid.insert(LabelBox{0, 0, 700, 500});
    const LabelBox q{650, 450, 660, 460};  // far from the box's first cell
    EXPECT_TRUE(grid.hits_any(std::span<const LabelBox>(&q, 1)));
}

}  // namespace collision_grid_test
}  // namespace orvella::render
