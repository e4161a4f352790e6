/*
 * Checks how a line in map units becomes pieces of screen polyline inside a view. Each point goes
 * through a transform that may refuse it, the segments between placed points are clipped to the
 * view rectangle, and a new piece starts wherever the line leaves the view or meets a gap. The
 * tests use an identity transform, so the expected numbers can be read directly as pixels.
 */
#include "render/draw/clip_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace orvella::render {
namespace clip_line_test {

using Pieces = std::vector<ScreenPolyline>;

// Map units are screen pixels; points with x = 999 cannot be placed.
std::optional<std::array<double, 2>> identity_view(double x, double y) {
    if (x == 999) return std::nullopt;
    return std::array<double, 2>{x, y};
}

// The view spans 0 to w and 0 to h with its borders included, 100 by 100 unless a test says
// otherwise.
Pieces clip(std::vector<geom::Coord> pts, float w = 100, float h = 100) {
    return clip_projected_line(pts, identity_view, w, h);
}

TEST(ClipProjectedLine, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<geom::Coord> input;
        Pieces expected;
    };
    // In "leaves and comes back" the first segment is cut at x = 100, the second lies wholly
    // outside, and the third enters again at x = 100, which gives two pieces. The corner case
    // meets the view only at (0, 0), so entry and exit coincide and the piece holds that point
    // twice. A lone point has no segment and gives nothing.
    const std::vector<Case> cases = {
        {"inside keeps the points",
         {{10, 10}, {20.3, 40.7}, {90, 5}},
         {{{10, 10}, {20.3f, 40.7f}, {90, 5}}}},
        {"leaves and comes back",
         {{50, 50}, {150, 50}, {150, 80}, {50, 80}},
         {{{50, 50}, {100, 50}}, {{100, 80}, {50, 80}}}},
        {"touches a corner from outside", {{-10, 10}, {10, -10}}, {{{0, 0}, {0, 0}}}},
        {"vertical on the left border", {{0, 10}, {0, 90}}, {{{0, 10}, {0, 90}}}},
        {"vertical on the right border", {{100, 10}, {100, 90}}, {{{100, 10}, {100, 90}}}},
        {"vertical just outside", {{100.01, 10}, {100.01, 90}}, {}},
        {"horizontal just above", {{10, -0.01}, {90, -0.01}}, {}},
        {"gap splits the line",
         {{10, 10}, {20, 10}, {999, 0}, {30, 10}, {40, 10}},
         {{{10, 10}, {20, 10}}, {{30, 10}, {40, 10}}}},
        {"single point", {{10, 10}}, {}},
        {"empty", {}, {}},
        {"vertex on the border continues",
         {{50, 50}, {100, 50}, {100, 80}},
         {{{50, 50}, {100, 50}, {100, 80}}}},
        {"crosses the whole view", {{-50, 50}, {150, 50}}, {{{0, 50}, {100, 50}}}},
        {"non-finite point cuts",
         {{10, 10}, {20, 20}, {std::numeric_limits<double>::infinity(), 5}, {30, 30}, {40, 40}},
         {{{10, 10}, {20, 20}}, {{30, 30}, {40, 40}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(clip(c.input), c.expected) << c.name;
}

TEST(ClipProjectedLine, EntryAndExitPointsLieOnTheBorder) {
    // The line is y = x + 50, so x = 0 gives y = 50 and y = 100 gives x = 50.
    const Pieces pieces =
        clip({{-20, 30}, {60, 110}});  // slope 1: enters at x = 0, leaves at y = 100
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_EQ(pieces[0].size(), 2u);
    EXPECT_FLOAT_EQ(pieces[0][0].x, 0);
    EXPECT_FLOAT_EQ(pieces[0][0].y, 50);
    EXPECT_FLOAT_EQ(pieces[0][1].x, 50);
    EXPECT_FLOAT_EQ(pieces[0][1].y, 100);
}

TEST(ClipProjectedLine, ANeighbourOfAGapIsNotJoinedAcrossIt) {
    // The outside point starts a new walk: its segment to the next inside
    // point is clipped, but nothing joins the points around the gap.
    const Pieces pieces = clip({{10, 50}, {999, 0}, {-10, 50}, {30, 50}});
    ASSERT_EQ(pieces.size(), 1u);
    // The point before the gap stands alone and yields no piece. The segment from x = -10 to 30 is
    // cut at the left border.
    EXPECT_EQ(pieces[0], (ScreenPolyline{{0, 50}, {30, 50}}));
}

TEST(ClipProjectedLine, EmptyTransformAndInfiniteSizeAreSafe) {
    EXPECT_TRUE(
        clip_projected_line(std::vector<geom::Coord>{{1, 1}, {2, 2}}, ViewTransform{}, 10, 10)
            .empty());
    const float inf = std::numeric_limits<float>::infinity();
    // Infinite borders must not turn the clipping arithmetic into NaN; the far end has to come
    // back unchanged.
    const Pieces pieces = clip({{10, 10}, {1e30, 10}}, inf, inf);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].back().x, 1e30f);
}

}  // namespace clip_line_test
}  // namespace orvella::render
