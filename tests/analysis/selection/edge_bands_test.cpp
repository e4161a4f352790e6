/*
 * Checks EdgeBands, which answers where a point lies relative to a set of edges and whether a
 * segment touches one of them. Rings are turned into edge lists, and the answers are held against
 * a plain even-odd walk over the whole ring or against small cases with known results.
 */
#include "analysis/selection/edge_bands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "testing.hpp"

namespace orvella::analysis::selection {
namespace {

using geom::Coord;

// The modulo joins the last point to the first, so a ring of n points gives n edges; an empty ring
// gives none.
std::vector<BandEdge> bands_ring_edges(const std::vector<Coord>& ring) {
    std::vector<BandEdge> edges;
    for (std::size_t i = 0; i < ring.size(); ++i)
        edges.push_back({ring[i], ring[(i + 1) % ring.size()]});
    return edges;
}

TEST(EdgeBands, AnEmptySetHoldsAndMeetsNothing) {
    const EdgeBands none;
    // One infinite or NaN coordinate discards the whole edge: the second edge starts at (0, 0),
    // yet that point is neither on an edge nor on the boundary.
    const EdgeBands only_not_finite({{{tests::kNaN, 0}, {1, 1}}, {{0, 0}, {tests::kInf, 1}}});
    for (const EdgeBands* bands : {&none, &only_not_finite}) {
        EXPECT_EQ(bands->locate({0, 0}), RingSide::Outside);
        EXPECT_EQ(bands->locate({0, -0.5}), RingSide::Outside);
        EXPECT_FALSE(bands->on_edge({0, 0}));
        EXPECT_FALSE(bands->meets({-5, -5}, {5, 5}));
        EXPECT_FALSE(bands->meets({0, -1e300}, {0, 1e300}));
    }
}

// Long spokes from the centre and short ones between: many edges span many
// bands, so the bands grow taller; the answers stay those of a plain walk
// over every edge.
TEST(EdgeBands, AgreeWithTheEvenOddWalkOverEveryEdge) {
    std::vector<Coord> star;
    const int points = 3000;
    for (int i = 0; i < points; ++i) {
        const double angle = 2 * std::numbers::pi * i / points;
        // Even points are spokes of 1000, odd ones lie 3 to 9 from the centre, which makes 1500
        // thin spikes.
        const double r = i % 2 == 0 ? 1000.0 : 3.0 + (i % 7);
        star.push_back({r * std::cos(angle), r * std::sin(angle)});
    }
    const EdgeBands bands(bands_ring_edges(star));
    std::mt19937_64 random(5);
    // The square reaches past the spokes' tips, so points beyond the whole star are tried as well.
    std::uniform_real_distribution<double> across(-1100, 1100);
    int inside = 0;
    for (int i = 0; i < 50000; ++i) {
        const Coord p{across(random), across(random)};
        const bool expected =
            geom::ring_contains_point(star, p.x, p.y, geom::RingEdges::WithClosing);
        const RingSide side = bands.locate(p);
        // The plain walk knows only inside and outside, so a random point landing on an edge could
        // not be compared.
        ASSERT_NE(side, RingSide::Boundary) << p.x << " " << p.y;
        ASSERT_EQ(side == RingSide::Inside, expected) << p.x << " " << p.y;
        inside += expected;
    }
    // The star fills about 0.4% of the square, so some 195 of the 50000 points should fall inside.
    EXPECT_GT(inside, 100);
    for (const Coord corner : star) {
        EXPECT_EQ(bands.locate(corner), RingSide::Boundary);
        EXPECT_TRUE(bands.on_edge(corner));
    }
    // A square: its edges' middles are on the boundary, points beside them not.
    const EdgeBands square(bands_ring_edges({{0, 0}, {4, 0}, {4, 4}, {0, 4}}));
    struct Case {
        Coord p;
        RingSide side;
    };
    // There is no tolerance: a point 1e-12 beside an edge is already off it. A NaN coordinate
    // counts as outside.
    for (const Case& c : std::vector<Case>{{{2, 0}, RingSide::Boundary},
                                           {{4, 2}, RingSide::Boundary},
                                           {{2, 2}, RingSide::Inside},
                                           {{2, -1e-12}, RingSide::Outside},
                                           {{4 + 1e-12, 2}, RingSide::Outside},
                                           {{tests::kNaN, 2}, RingSide::Outside},
                                           {{-3, 2}, RingSide::Outside}}) {
        EXPECT_EQ(square.locate(c.p), c.side) << c.p.x << " " << c.p.y;
        EXPECT_EQ(square.on_edge(c.p), c.side == RingSide::Boundary) << c.p.x << " " << c.p.y;
    }
    EXPECT_TRUE(square.meets({-1, 2}, {1, 2}));
    // Ending exactly on a corner is enough to meet.
    EXPECT_TRUE(square.meets({-1, -1}, {0, 0}));
    EXPECT_FALSE(square.meets({1, 1}, {3, 3}));  // inside, touching no edge
    // This segment spans all the square's heights but passes to its right, so sharing heights
    // alone must not count.
    EXPECT_FALSE(square.meets({5, -1}, {5, 9}));
}

}  // namespace
}  // namespace orvella::analysis::selection
