#include "geom/triangulate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "testing.hpp"

namespace orvella::geom {
namespace {

using Tris = std::vector<Triangle>;
using Rings = std::vector<std::vector<Coord>>;

using orvella::tests::kInf;
using orvella::tests::kNaN;
struct Case {
    const char* what;
    std::vector<Coord> outer;
    Rings holes;
    Tris want;
};

TEST(Triangulate, ExactTriangleLists) {
    const std::vector<Coord> square4 = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const std::vector<Coord> hole = {{1, 1}, {1, 3}, {3, 3}, {3, 1}};
    const Tris with_hole = {{0, 1, 7}, {0, 7, 4}, {3, 0, 4}, {3, 4, 5},
                            {3, 5, 6}, {6, 7, 1}, {6, 1, 2}, {6, 2, 3}};
    const std::vector<Case> cases = {
        {"square counter-clockwise", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}, {{3, 0, 1}, {1, 2, 3}}},
        {"square clockwise", {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, {}, {{0, 3, 2}, {2, 1, 0}}},
        {"square with a clockwise hole", square4, {hole}, with_hole},
        // The same hole given counter-clockwise is reversed first; its bridge
        // vertex is still the later of the two rightmost ones in the new order.
        {"square with a counter-clockwise hole",
         square4,
         {{{3, 1}, {3, 3}, {1, 3}, {1, 1}}},
         {{0, 1, 4}, {0, 4, 7}, {3, 0, 7}, {3, 7, 6}, {3, 6, 5}, {5, 4, 1}, {5, 1, 2}, {5, 2, 3}}},
        {"a one-vertex hole after the hole is dropped", square4, {hole, {{2, 2}}}, with_hole},
        {"a two-vertex hole before the hole keeps its indices",
         square4,
         {{{9, 9}, {9, 8}}, hole},
         {{0, 1, 9}, {0, 9, 6}, {3, 0, 6}, {3, 6, 7}, {3, 7, 8}, {8, 9, 1}, {8, 1, 2}, {8, 2, 3}}},
        {"empty holes are dropped", square4, {{}, {}}, {{3, 0, 1}, {1, 2, 3}}},
        {"collinear vertex kept while ears exist",
         {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 1}},
         {},
         {{4, 0, 1}, {4, 1, 2}, {2, 3, 4}}},
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, {}, {{0, 1, 2}}},
        {"clockwise triangle", {{0, 0}, {0, 1}, {1, 0}}, {}, {{2, 1, 0}}},
        {"repeated closing vertex leaves a zero-area triangle",
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}},
         {},
         {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
        // Every convex vertex has a reflex vertex in its triangle and no vertex
        // is degenerate: the rest is closed as a fan in working order.
        {"no ear at all ends as a fan",
         {{0, 0}, {0, 2}, {1, 0}, {1, 1}, {0, 1}, {2, 0}},
         {},
         {{5, 4, 3}, {5, 3, 2}, {5, 2, 1}, {5, 1, 0}}},
        // All vertices on one line: degenerate vertices are dropped one by one.
        {"all collinear", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {}, {{1, 2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = triangulate(c.outer, c.holes);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.want);
    }
}

TEST(Triangulate, Declines) {
    std::vector<Coord> big(5001);
    for (std::size_t i = 0; i < big.size(); ++i) {
        double a = 2 * std::numbers::pi * double(i) / double(big.size());
        big[i] = {std::cos(a), std::sin(a)};
    }
    const std::vector<Coord> sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    std::vector<Coord> sq4996(4996, Coord{5, 5});
    // A hole walled off from every outer vertex by a later, narrower hole.
    const std::vector<Coord> far_left = {{-10, -1}, {-9, -1}, {-9, 1}};
    const Rings walled = {{{5, -0.5}, {5, 0.5}, {6, 0.5}, {6, -0.5}},
                          {{0, -100}, {0, 100}, {1, 100}, {1, -100}}};
    struct Decline {
        const char* what;
        std::vector<Coord> outer;
        Rings holes;
    };
    const std::vector<Decline> cases = {
        {"no vertices", {}, {}},
        {"two vertices", {{0, 0}, {1, 1}}, {}},
        {"two vertices with a hole", {{0, 0}, {1, 1}}, {{{0, 0}, {1, 0}, {0, 1}}}},
        {"5001 outer vertices", big, {}},
        {"5001 with holes", sq, {sq4996, {{1, 1}}}},
        {"NaN in the outer ring", {{0, 0}, {1, kNaN}, {1, 1}}, {}},
        {"infinity in the outer ring", {{0, 0}, {kInf, 0}, {1, 1}}, {}},
        {"NaN in a hole", sq, {{{1, 1}, {2, 1}, {kNaN, 2}}}},
        {"NaN in a dropped hole", sq, {{{kNaN, 1}}}},
        {"no visible bridge vertex", far_left, walled},
    };
    for (const Decline& c : cases) {
        EXPECT_FALSE(triangulate(c.outer, c.holes).has_value()) << c.what;
    }
}

TEST(Triangulate, FiveThousandVerticesAllowed) {
    std::vector<Coord> ring(5000);
    for (std::size_t i = 0; i < ring.size(); ++i) {
        double a = 2 * std::numbers::pi * double(i) / double(ring.size());
        ring[i] = {std::cos(a), std::sin(a)};
    }
    auto got = triangulate(ring, {});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 4998u);

    // The cap counts every hole, also one that is dropped.
    std::vector<Coord> outer(ring.begin(), ring.begin() + 4998);
    EXPECT_FALSE(triangulate(outer, {{{0, 0}}, {{0, 0}, {0, 0}}}).has_value());
    EXPECT_TRUE(triangulate(outer, {{{0, 0}, {0, 0}}}).has_value());
}

double twice_area(const std::vector<Coord>& pts, const Triangle& t) {
    Coord a = pts[t[0]], b = pts[t[1]], c = pts[t[2]];
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

double ring_area(const std::vector<Coord>& r) {
    double s = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const Coord& p = r[i];
        const Coord& q = r[(i + 1) % r.size()];
        s += p.x * q.y - p.y * q.x;
    }
    return std::fabs(s) / 2;
}

// A star-shaped outline with square holes between the spikes' roots and the
// centre: the triangles must cover exactly the polygon's area, all turn
// counter-clockwise, and use each input vertex.
TEST(Triangulate, StarWithHolesCoversItsArea) {
    for (std::size_t spikes : {5u, 40u, 300u}) {
        SCOPED_TRACE(spikes);
        std::vector<Coord> outer;
        for (std::size_t i = 0; i < 2 * spikes; ++i) {
            double a = std::numbers::pi * double(i) / double(spikes);
            double r = i % 2 == 0 ? 100.0 : 60.0;
            outer.push_back({r * std::cos(a), r * std::sin(a)});
        }
        Rings holes;
        const int per_side = spikes >= 40 ? 6 : 2;
        for (int gx = 0; gx < per_side; ++gx) {
            for (int gy = 0; gy < per_side; ++gy) {
                double x0 = -40 + 80.0 * gx / per_side, y0 = -40 + 80.0 * gy / per_side;
                double w = 80.0 / per_side * 0.5;
                // Alternate the winding: each hole is oriented by the triangulation.
                if ((gx + gy) % 2 == 0) {
                    holes.push_back({{x0, y0}, {x0, y0 + w}, {x0 + w, y0 + w}, {x0 + w, y0}});
                } else {
                    holes.push_back({{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + w}, {x0, y0 + w}});
                }
            }
        }
        std::vector<Coord> all = outer;
        double want = ring_area(outer);
        for (const auto& h : holes) {
            all.insert(all.end(), h.begin(), h.end());
            want -= ring_area(h);
        }
        auto got = triangulate(outer, holes);
        ASSERT_TRUE(got.has_value());
        // Bridges that run along aligned hole edges leave collinear vertices,
        // which may be dropped without a triangle.
        if (spikes == 5) {
            EXPECT_EQ(got->size(), all.size() + 2 * holes.size() - 2);
        } else {
            EXPECT_LE(got->size(), all.size() + 2 * holes.size() - 2);
            EXPECT_GE(got->size(), all.size());
        }
        double sum = 0;
        std::vector<bool> used(all.size(), false);
        for (const Triangle& t : *got) {
            double a2 = twice_area(all, t);
            EXPECT_GE(a2, 0.0);
            sum += a2 / 2;
            for (auto i : t) {
                ASSERT_LT(i, all.size());
                used[i] = true;
            }
        }
        EXPECT_NEAR(sum, want, 1e-6 * want);
        for (std::size_t i = 0; i < used.size(); ++i) EXPECT_TRUE(used[i]) << i;
    }
}

TEST(Triangulate, InputsUnchanged) {
    const std::vector<Coord> outer = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    const Rings holes = {{{0.2, 0.2}, {0.4, 0.2}, {0.4, 0.4}}};
    auto o = outer;
    auto h = holes;
    ASSERT_TRUE(triangulate(o, h).has_value());
    EXPECT_EQ(o, outer);
    EXPECT_EQ(h, holes);
}

TEST(Triangulate, WorkBudgetEndsTheRun) {
    const std::vector<Coord> square4 = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const Rings hole = {{{1, 1}, {1, 3}, {3, 3}, {3, 1}}};
    // Find the least budget that still finishes: one less declines.
    std::uint64_t lo = 0, hi = 1000;
    ASSERT_TRUE(triangulate(square4, hole, hi).has_value());
    while (lo + 1 < hi) {
        std::uint64_t mid = (lo + hi) / 2;
        (triangulate(square4, hole, mid).has_value() ? hi : lo) = mid;
    }
    EXPECT_GT(hi, 8u);  // the bridge search alone examines more edges than that
    EXPECT_FALSE(triangulate(square4, hole, hi - 1).has_value());
    EXPECT_TRUE(triangulate(square4, hole, hi).has_value());
}

// Many holes lined up far from the start of a fine outline: every bridge
// search walks most of the outline with full visibility tests, which goes far
// past the default budget. The call must give up rather than run on.
TEST(Triangulate, BudgetStopsAQuadraticInput) {
    std::vector<Coord> outer;
    const std::size_t n = 2000;
    for (std::size_t i = 0; i < n; ++i) {
        double a = 2 * std::numbers::pi * double(i) / double(n);
        outer.push_back({1000 * std::cos(a), 1000 * std::sin(a)});
    }
    auto column_of_holes = [](int count) {
        Rings holes;
        for (int k = 0; k < count; ++k) {
            double y = -750 + 2.0 * k;
            holes.push_back({{-900, y}, {-900, y + 1}, {-899, y + 1}, {-899, y}});
        }
        return holes;
    };
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(triangulate(outer, column_of_holes(750)).has_value());
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 30.0);

    // Forty such holes need somewhat more than the default budget: the same
    // input finishes once the budget is doubled, so the refusal above comes
    // from the budget and not from the shape.
    Rings forty = column_of_holes(40);
    EXPECT_FALSE(triangulate(outer, forty).has_value());
    auto done = triangulate(outer, forty, 2 * kTriangulateWorkBudget);
    ASSERT_TRUE(done.has_value());
    std::vector<Coord> all = outer;
    double want = ring_area(outer);
    for (const auto& h : forty) {
        all.insert(all.end(), h.begin(), h.end());
        want -= ring_area(h);
    }
    double sum = 0;
    for (const Triangle& t : *done) sum += twice_area(all, t) / 2;
    EXPECT_NEAR(sum, want, 1e-6 * want);
}

}  // namespace
}  // namespace orvella::geom
