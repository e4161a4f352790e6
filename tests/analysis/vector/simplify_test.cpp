#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/vector/planar.hpp"
#include "analysis/vector/simplify_peers.hpp"

namespace orvella::analysis {
namespace {

using planar::Line;

// A walk of uneven steps (no two vertices equally far from a chord, so the
// vertex kept never hangs on rounding), the same for the same seed.
Line walk(std::uint32_t seed, std::size_t points) {
    Line line;
    double x = 0, y = 0;
    for (std::size_t i = 0; i < points; ++i) {
        seed = seed * 1664525u + 1013904223u;
        x += static_cast<double>((seed >> 8) % 7) * 0.731 + 0.05;
        y += (static_cast<double>((seed >> 16) % 9) - 4.0) * 1.137;
        line.push_back({x, y});
    }
    return line;
}

TEST(SimplifyLines, KeepTheVerticesGeosopKeeps) {
    const std::vector<Line> lines = {walk(1, 2000), walk(7, 300), walk(99, 5)};
    for (const double tolerance : {0.5, 3.0, 12.5, 1000.0}) {
        const std::vector<Line> ours = simplify_lines(lines, tolerance);
        ASSERT_EQ(ours.size(), lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // geosop writes 16 decimals: the same vertices, read back within that.
            const Line theirs = tests::geosop_simplified(lines[i], tolerance);
            ASSERT_EQ(ours[i].size(), theirs.size()) << "line " << i << " tolerance " << tolerance;
            for (std::size_t v = 0; v < theirs.size(); ++v) {
                EXPECT_NEAR(ours[i][v].x, theirs[v].x, 1e-12) << i << " " << tolerance << " #" << v;
                EXPECT_NEAR(ours[i][v].y, theirs[v].y, 1e-12) << i << " " << tolerance << " #" << v;
            }
        }
    }
}

TEST(SimplifyLines, ANonPositiveToleranceCopiesTheLines) {
    const std::vector<Line> lines = {{{0, 0}, {1, 0}, {2, 0}, {2, 0}}, {}, {{5, 5}}};
    for (const double tolerance : {0.0, -1.0}) EXPECT_EQ(simplify_lines(lines, tolerance), lines);
}

TEST(SimplifyLines, AMillionVertexLineNeedsNoDeepStack) {
    // A long wavy coast of a million vertices.
    Line coast;
    coast.reserve(1'000'000);
    for (std::size_t i = 0; i < 1'000'000; ++i) {
        const double x = static_cast<double>(i) * 0.01;
        coast.push_back({x, 100 * std::sin(x * 0.037) + 3 * std::sin(x * 1.3)});
    }
    const std::vector<Line> kept = simplify_lines(std::vector<Line>{coast}, 0.5);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].front(), coast.front());
    EXPECT_EQ(kept[0].back(), coast.back());
    EXPECT_LT(kept[0].size(), coast.size());
    EXPECT_GT(kept[0].size(), 100u);
}

TEST(SimplifyPolygons, SimplifiesEveryRingAndClosesItAgain) {
    const planar::Ring outer = {{0, 0}, {5, 0.1}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    const planar::Ring hole = {{2, 2}, {3, 2}, {3, 3}, {2.5, 3.05}, {2, 3}};  // left open
    const std::vector<planar::Polygon> polygons = {{outer, {hole}}};
    const auto got = simplify_polygons(polygons, 0.5);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].outer, (planar::Ring{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
    ASSERT_EQ(got[0].holes.size(), 1u);
    EXPECT_EQ(got[0].holes[0], (planar::Ring{{2, 2}, {3, 2}, {3, 3}, {2, 3}, {2, 2}}));

    // A ring that collapses bounds nothing: a hole goes, an outer ring takes
    // its polygon with it.
    const planar::Ring tiny = {{0, 0}, {1, 0}, {0, 1}, {0, 0}};
    EXPECT_TRUE(simplify_polygons(std::vector<planar::Polygon>{{tiny, {}}}, 100).empty());
    const auto holed = simplify_polygons(
        std::vector<planar::Polygon>{{{{-50, -50}, {50, -50}, {50, 50}, {-50, 50}}, {tiny}}}, 2);
    ASSERT_EQ(holed.size(), 1u);
    EXPECT_EQ(holed[0].outer.size(), 5u);
    EXPECT_TRUE(holed[0].holes.empty());
    // No tolerance: the rings as they were, closed.
    EXPECT_EQ(simplify_polygons(polygons, 0)[0].outer, outer);
    EXPECT_EQ(simplify_polygons(polygons, 0)[0].holes[0].size(), hole.size() + 1);
}

}  // namespace
}  // namespace orvella::analysis
