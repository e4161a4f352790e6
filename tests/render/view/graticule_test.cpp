/*
 * Checks how grid lines are sampled into points, for the map graticule and for the layout grid,
 * and how finished lines are projected to Web Mercator. A sampler turns each step of an inclusive
 * StepRange into one point, so 0 to 36 gives 37 points. Coordinates are compared as exact doubles,
 * so a sampler that rounds differently fails here.
 */
#include "render/view/graticule.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "map/camera.hpp"

namespace graticule_sampling_test {

namespace r = orvella::render;
namespace geom = orvella::geom;

TEST(GraticuleSampling, MeridianEndsExactly) {
    const auto m = r::graticule_meridian(10, -85, 85, r::StepRange{0, 36});
    ASSERT_EQ(m.size(), 37u);
    EXPECT_EQ(m[0].y, -85.0);
    EXPECT_EQ(m[18].y, 0.0);
    EXPECT_EQ(m[36].y, 85.0);
    for (const auto& p : m) EXPECT_EQ(p.x, 10.0);
    // Each point on its own: i × (φ1 − φ0) / 36 + φ0, not a running sum.
    for (int i = 0; i <= 36; ++i) EXPECT_EQ(m[i].y, i * 170.0 / 36.0 + -85.0);
    // The overload without a StepRange must give the same points as the full range 0 to 36.
    EXPECT_EQ(r::graticule::meridian(10, -85, 85), m);
}

TEST(GraticuleSampling, ParallelSpansTheWorldInFiveDegreeSteps) {
    const auto p = r::graticule::parallel(-40);
    ASSERT_EQ(p.size(), 73u);
    for (int i = 0; i <= 72; ++i) {
        EXPECT_EQ(p[i].x, -180.0 + 5.0 * i);
        EXPECT_EQ(p[i].y, -40.0);
    }
    // A part of the range gives only its steps.
    const auto part = r::graticule_parallel(3, r::StepRange{10, 12});
    EXPECT_EQ(part, (std::vector<geom::Coord>{{-130, 3}, {-125, 3}, {-120, 3}}));
}

TEST(GraticuleSampling, EmptyAndDegenerateRanges) {
    // A first step above the last gives no points, and so does the third StepRange field when
    // true, even with bounds that would otherwise cover the whole line.
    EXPECT_TRUE(r::graticule_meridian(0, -10, 10, r::StepRange{5, 4}).empty());
    EXPECT_TRUE(r::graticule_parallel(0, r::StepRange{0, 72, true}).empty());
    EXPECT_TRUE(r::layout::grid_meridian(0, 0, 1, r::StepRange{0, 48, true}).empty());
    EXPECT_TRUE(r::layout::grid_parallel(0, 0, 1, r::StepRange{1, -1}).empty());
    // Equal ends: identical points.
    const auto same = r::layout::grid_meridian(7, 3, 3, r::StepRange{0, 48});
    ASSERT_EQ(same.size(), 49u);
    for (const auto& p : same) EXPECT_EQ(p, (geom::Coord{7, 3}));
    // A range ending at the largest step number still ends.
    const std::int32_t top = std::numeric_limits<std::int32_t>::max();
    // A loop that increments a 32-bit step past `top` before testing it would overflow instead of
    // stopping after two points.
    const auto last = r::graticule_parallel(0, r::StepRange{top - 1, top});
    ASSERT_EQ(last.size(), 2u);
    // The cast comes before the multiplication because `top` × 5 does not fit in 32 bits.
    EXPECT_EQ(last[1].x, static_cast<double>(top) * 5.0 - 180.0);
}

TEST(GraticuleSampling, LayoutGridHas48Segments) {
    const auto m = r::layout::grid_meridian(2, 10, 58, r::StepRange{0, 48});
    const auto p = r::layout::grid_parallel(-1, 100, 4, r::StepRange{0, 48});
    ASSERT_EQ(m.size(), 49u);
    ASSERT_EQ(p.size(), 49u);
    for (int i = 0; i <= 48; ++i) {
        EXPECT_EQ(m[i], (geom::Coord{2, 10.0 + i}));
        // The ends may run downwards: from 100 to 4 the step is -96 / 48 = -2, so i = 1 gives x =
        // 98.
        EXPECT_EQ(p[i], (geom::Coord{i * -96.0 / 48.0 + 100.0, -1}));
    }
    EXPECT_EQ(p.back().x, 4.0);
}

TEST(GraticuleSampling, ToWebMercatorConvertsEveryLine) {
    std::vector<geom::Line> lines = {r::graticule::meridian(30, -90, 90),
                                     r::graticule::parallel(60)};
    // The lines are converted in place, so `lines` holds projected coordinates from here on.
    r::graticule::to_web_mercator(lines);
    const auto top = orvella::map::mercator_forward(30, 90);
    EXPECT_EQ(lines[0].back(), (geom::Coord{top->x, top->y}));
    EXPECT_EQ(lines[1].front(), (geom::Coord{orvella::map::mercator_forward(-180, 60)->x,
                                             orvella::map::mercator_forward(-180, 60)->y}));
}

}  // namespace graticule_sampling_test
