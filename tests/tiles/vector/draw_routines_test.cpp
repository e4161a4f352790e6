// The small routines of styled-tile drawing: dash lengths, the nearness of a
// point to a line, label anchors along a line, ring transforms and the order
// in which a view's tiles are drawn.
#include "tiles/vector/draw_routines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace orvella::tiles {
namespace draw_routines_test_h1 {

TEST(DrawRoutines, DashPattern) {
    std::vector<float> forty;
    for (int i = 1; i <= 40; ++i) forty.push_back(static_cast<float>(i));
    std::vector<float> first32(forty.begin(), forty.begin() + 32);
    struct Case {
        const char* name;
        std::vector<float> dashes;
        float width;
        std::vector<float> want;
    };
    const Case cases[] = {
        {"scaled by the width", {2, 1}, 3, {6, 3}},
        {"raised to 0.5, odd count repeated", {0.1f, 2, 1}, 1, {0.5f, 2, 1, 0.5f, 2, 1}},
        {"first 32 only", forty, 1, first32},
        {"thin lines count as 1 px", {2, 1}, 0.2f, {2, 1}},
        {"not-a-number width counts as 1 px",
         {2, 1},
         std::numeric_limits<float>::quiet_NaN(),
         {2, 1}},
        {"negative and not-a-number dashes",
         {-4, std::numeric_limits<float>::quiet_NaN()},
         2,
         {0.5f, 0.5f}},
        {"empty", {}, 4, {}},
        {"one value", {3}, 2, {6, 6}},
    };
    for (const auto& c : cases) EXPECT_EQ(dash_pattern(c.dashes, c.width), c.want) << c.name;
}

TEST(DrawRoutines, PointNearLine) {
    const std::vector<TilePoint> lone = {{5, 5}};
    const std::vector<TilePoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const std::vector<TilePoint> none;
    struct Case {
        const char* name;
        float x, y, radius;
        const std::vector<TilePoint>* line;
        bool closed;
        bool want;
    };
    const Case cases[] = {
        {"lone point within the radius", 5, 6.9f, 2, &lone, false, true},
        {"lone point on the radius", 5, 7, 2, &lone, false, true},
        {"lone point beyond the radius", 5, 7.1f, 2, &lone, false, false},
        {"near the middle of a side", 5, -0.5f, 1, &square, false, true},
        {"beyond the end of an open line", 11.5f, 10, 1, &square, false, false},
        {"outside the closing side, open", -0.5f, 5, 1, &square, false, false},
        {"outside the closing side, closed", -0.5f, 5, 1, &square, true, true},
        {"inside the square, far from every side", 5, 5, 1, &square, true, false},
        {"no points", 0, 0, 100, &none, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(point_near_line(c.x, c.y, c.radius, *c.line, c.closed), c.want) << c.name;
    }
}

TEST(DrawRoutines, LineLabelAnchor) {
    const std::vector<TilePoint> straight = {{0, 0}, {10, 0}, {20, 0}};
    const std::vector<TilePoint> bent = {{0, 0}, {10, 0}, {10, 10}};
    const std::vector<float> running = {0, 10, 20};
    const float quarter = std::numbers::pi_v<float> / 4;
    const float half_pi = std::numbers::pi_v<float> / 2;
    struct Case {
        const char* name;
        const std::vector<TilePoint>* line;
        float distance, half, max_turn;
        std::optional<LineAnchor> want;
    };
    const Case cases[] = {
        {"middle of a straight line", &straight, 10, 5, 0.1f, LineAnchor{10, 0, 0}},
        {"between points", &straight, 7, 2, 0.1f, LineAnchor{7, 0, 0}},
        {"reaching past the start", &straight, 4, 5, 0.1f, std::nullopt},
        {"reaching past the end", &straight, 16, 5, 0.1f, std::nullopt},
        {"exactly the whole line", &straight, 10, 10, 0.1f, LineAnchor{10, 0, 0}},
        {"turn inside the span, over the allowance", &bent, 10, 5, 1, std::nullopt},
        {"turn inside the span, allowed", &bent, 10, 5, 2, LineAnchor{10, 0, quarter}},
        {"turn outside the span", &bent, 16, 4, 0.1f, LineAnchor{10, 6, half_pi}},
        {"turn at the span's very start", &bent, 15, 5, 0.1f, LineAnchor{10, 5, half_pi}},
    };
    for (const auto& c : cases) {
        auto got = line_label_anchor(c.distance, c.half, 20, *c.line, running, c.max_turn);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (!got) continue;
        EXPECT_FLOAT_EQ(got->x, c.want->x) << c.name;
        EXPECT_FLOAT_EQ(got->y, c.want->y) << c.name;
        EXPECT_NEAR(got->angle, c.want->angle, 1e-6) << c.name;
    }
    // A zero-length segment does not turn: repeated points are passed over.
    const std::vector<TilePoint> repeated = {{0, 0}, {10, 0}, {10, 0}, {20, 0}};
    const std::vector<float> repeated_running = {0, 10, 10, 20};
    auto got = line_label_anchor(10, 5, 20, repeated, repeated_running, 0);
    ASSERT_TRUE(got);
    EXPECT_FLOAT_EQ(got->x, 10);
    EXPECT_FLOAT_EQ(got->angle, 0);
}

TEST(DrawRoutines, TransformRings) {
    const std::vector<std::vector<TilePoint>> rings = {{{1, 2}, {3, 4}}, {}, {{-1, 0}}};
    const auto got = tile_draw::transform_rings(rings, {10, 2, -1});
    const std::vector<std::vector<TilePoint>> want = {{{12, 3}, {16, 7}}, {}, {{8, -1}}};
    EXPECT_EQ(got, want);
}

PlacedTile dr_tile(std::int64_t column, std::uint32_t row, std::uint8_t z) {
    return PlacedTile{
        column,
        TileAddress{static_cast<std::uint32_t>(column < 0 ? column + (1ll << z) : column), row, z}};
}

TEST(DrawRoutines, TileDrawOrder) {
    // Zoom 1: four tiles around the origin; a view centred in the south-east one.
    const std::vector<PlacedTile> quad = {dr_tile(0, 0, 1), dr_tile(1, 0, 1), dr_tile(0, 1, 1),
                                          dr_tile(1, 1, 1)};
    EXPECT_EQ(tile_draw_order(quad, 1e6, -1e6), (std::vector<std::size_t>{3, 1, 2, 0}));
    // At the origin all four are equally far: list order is kept.
    EXPECT_EQ(tile_draw_order(quad, 0, 0), (std::vector<std::size_t>{0, 1, 2, 3}));
    // A world copy west of the antimeridian is farther from a view at the east edge.
    const std::vector<PlacedTile> wrapped = {dr_tile(-1, 0, 1), dr_tile(1, 0, 1)};
    EXPECT_EQ(tile_draw_order(wrapped, 2e7, 1e7), (std::vector<std::size_t>{1, 0}));
    // Many equal tiles (past the small-list sort) stay in list order.
    std::vector<PlacedTile> same(30, dr_tile(2, 2, 3));
    same.push_back(dr_tile(0, 0, 3));
    std::vector<std::size_t> want;
    for (std::size_t i = 0; i < 30; ++i) want.push_back(i);
    want.push_back(30);
    EXPECT_EQ(tile_draw_order(same, -5e6, 0), want);
    // A view centre that is not a number keeps the list order.
    EXPECT_EQ(tile_draw_order(quad, std::numeric_limits<double>::quiet_NaN(), 0),
              (std::vector<std::size_t>{0, 1, 2, 3}));
    // An index past the end of the list sorts last.
    std::vector<std::size_t> indexes = {7, 0, 3};
    sort_tiles_nearest_first(indexes, quad, 1e6, -1e6);
    EXPECT_EQ(indexes, (std::vector<std::size_t>{3, 0, 7}));
}

}  // namespace draw_routines_test_h1
}  // namespace orvella::tiles
