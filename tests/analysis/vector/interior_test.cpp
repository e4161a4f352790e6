// The scanline interior point: where it lies and how wide its stretch is on
// shapes whose answer can be read off by hand, and inside every polygon of
// a set checked with GEOS's own containment test.
#include "analysis/vector/interior.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "analysis/planar/geos.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace interior_test {

using geom::Coord;

planar::Ring box_ring(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

TEST(InteriorPoint, ScanlineCases) {
    struct Case {
        std::string what;
        planar::Polygon polygon;
        std::optional<InteriorPoint> expected;
    };
    const Case cases[] = {
        {"square", {box_ring(0, 0, 10, 10), {}}, InteriorPoint{{5, 5}, 10}},
        {"open ring", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {}}, InteriorPoint{{5, 5}, 10}},
        // The hole splits the line in two equal stretches: the western one.
        {"hole", {box_ring(0, 0, 10, 10), {box_ring(3, 2, 7, 8)}}, InteriorPoint{{1.5, 5}, 3}},
        // Vertices at the middle height move the line half-way up to the next.
        {"diamond", {{{0, 5}, {5, 0}, {10, 5}, {5, 10}, {0, 5}}, {}}, InteriorPoint{{5, 7.5}, 5}},
        // A U: the line crosses both arms, the wider one wins.
        {"u shape",
         {{{0, 0}, {10, 0}, {10, 10}, {7, 10}, {7, 2}, {4, 2}, {4, 10}, {0, 10}, {0, 0}}, {}},
         InteriorPoint{{2, 6}, 4}},
        {"flat", {{{0, 1}, {5, 1}, {9, 1}, {0, 1}}, {}}, std::nullopt},
        // Only the outer ring's heights place the line: none would run inside it.
        {"flat with a taller hole",
         {{{0, 1}, {5, 1}, {9, 1}, {0, 1}}, {box_ring(2, -1, 4, 5)}},
         std::nullopt},
        {"empty", {}, std::nullopt},
        {"nan outer", {{{0, 0}, {10, 0}, {tests::kNaN, 10}, {0, 0}}, {}}, std::nullopt},
        // A hole with a vertex that is not finite is left out of the cut.
        {"nan hole",
         {box_ring(0, 0, 10, 10), {{{2, 2}, {tests::kInf, 2}, {3, 3}}}},
         InteriorPoint{{5, 5}, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<InteriorPoint> got = interior_point(c.polygon);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_DOUBLE_EQ(got->point.x, c.expected->point.x);
        EXPECT_DOUBLE_EQ(got->point.y, c.expected->point.y);
        EXPECT_DOUBLE_EQ(got->stretch, c.expected->stretch);
    }
}

// Star-like rings of `n` corners whose radius alternates, with a hole, in
// Web Mercator sized coordinates.
planar::Polygon star(int n, double cx, double cy, double r, double wobble) {
    planar::Polygon p;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * 3.141592653589793 * i / n;
        const double radius = r * (1 + wobble * ((i % 3) - 1));
        p.outer.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
    }
    p.outer.push_back(p.outer.front());
    p.holes.push_back(box_ring(cx - r * 0.2, cy - r * 0.3, cx + r * 0.2, cy + r * 0.3));
    return p;
}

TEST(InteriorPoint, InsideEveryPolygonByGeos) {
    for (int n = 5; n < 60; n += 7) {
        for (const double wobble : {0.0, 0.3, 0.6}) {
            const planar::Polygon polygon = star(n, 1.2e6 * n, -3.4e6, 5e4 * n, wobble);
            SCOPED_TRACE(std::to_string(n) + " " + std::to_string(wobble));
            const auto found = interior_point(polygon);
            ASSERT_TRUE(found);
            auto shape = planar::to_geos(polygon);
            ASSERT_TRUE(shape) << shape.error();
            auto prepared = planar::Prepared::make(std::move(*shape));
            ASSERT_TRUE(prepared) << prepared.error();
            auto point = planar::to_geos(found->point);
            ASSERT_TRUE(point);
            auto inside = prepared->contains(*point);
            ASSERT_TRUE(inside) << inside.error();
            EXPECT_TRUE(*inside);
            // The stretch ends lie on the boundary: just short of either end is
            // inside, just beyond it outside.
            for (const double side : {-1.0, 1.0}) {
                const double end = found->point.x + side * found->stretch / 2;
                auto short_of = planar::to_geos(Coord{end - side * 1e-3, found->point.y});
                auto beyond = planar::to_geos(Coord{end + side * 1e-3, found->point.y});
                ASSERT_TRUE(short_of && beyond);
                EXPECT_TRUE(*prepared->contains(*short_of));
                EXPECT_FALSE(*prepared->covers(*beyond));
            }
        }
    }
}

}  // namespace interior_test
}  // namespace orvella::analysis
