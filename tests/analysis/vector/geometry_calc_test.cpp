#include "analysis/vector/geometry_calc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace {

using orvella::geom::Coord;
namespace gc = orvella::analysis::geometry_calc;
using orvella::tests::TempDir;

// PROJ's geod on the same sphere: the inverse distance of each leg, in metres.
std::vector<double> geod_legs(const std::vector<std::pair<Coord, Coord>>& legs) {
    TempDir dir;
    std::ostringstream in;
    in.precision(17);
    // geod reads latitude before longitude.
    for (const auto& [a, b] : legs) in << a.y << ' ' << a.x << ' ' << b.y << ' ' << b.x << '\n';
    const auto input = dir.put("legs.txt", in.str());
    const auto run = orvella::tests::run_program(
        "/usr/bin/geod", {"+a=6371008.8", "+b=6371008.8", "-I", "+units=m", "-f", "%.12f", "-F",
                          "%.9f", input.string()});
    std::vector<double> out;
    if (!run.exited) return out;
    std::istringstream lines(run.output);
    double az1 = 0, az2 = 0, dist = 0;
    while (lines >> az1 >> az2 >> dist) out.push_back(dist);
    return out;
}

// The sum of geod's legs around the points, closed.
double geod_ring(const std::vector<Coord>& ring) {
    std::vector<std::pair<Coord, Coord>> legs;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Coord next = ring[(i + 1) % ring.size()];
        if (next != ring[i]) legs.emplace_back(ring[i], next);
    }
    const std::vector<double> d = geod_legs(legs);
    EXPECT_EQ(d.size(), legs.size()) << "geod did not answer every leg";
    double total = 0;
    for (const double x : d) total += x;
    return total;
}

TEST(RingLength, AgreesWithGeodOnTheSameSphere) {
    if (!std::filesystem::exists("/usr/bin/geod")) GTEST_SKIP() << "PROJ's geod is not installed";
    const std::vector<std::vector<Coord>> rings = {
        {{0, 0}, {1, 0}, {1, 1}},
        {{-73.99, 40.73}, {2.35, 48.86}, {139.69, 35.69}, {151.21, -33.87}},
        // Across the antimeridian and close to a pole.
        {{179.5, 10}, {-179.5, 10}, {-179.5, 11}, {179.5, 11}},
        {{0, 89}, {90, 89}, {180, 89}, {-90, 89}},
        // Antipodes: a leg of half the circumference.
        {{0, 0}, {180, 0}},
        {{10, 10}, {10.000001, 10.000001}, {10, 10.000002}},
    };
    for (const auto& ring : rings) {
        const double want = geod_ring(ring);
        const double got = gc::ring_length(0.0, ring);
        EXPECT_NEAR(got, want, 1e-6 + want * 1e-12) << ring.size() << " points from " << ring[0].x;
    }
}

TEST(RingLength, ARepeatedClosingPointAddsNoLeg) {
    if (!std::filesystem::exists("/usr/bin/geod")) GTEST_SKIP() << "PROJ's geod is not installed";
    const std::vector<Coord> open = {{5, 45}, {6, 45.5}, {5.5, 46.2}};
    std::vector<Coord> closed = open;
    closed.push_back(open.front());
    // Four points with the last repeating the first: the length of three legs.
    const std::vector<double> legs =
        geod_legs({{closed[0], closed[1]}, {closed[1], closed[2]}, {closed[2], closed[3]}});
    ASSERT_EQ(legs.size(), 3u);
    const double three = legs[0] + legs[1] + legs[2];
    EXPECT_NEAR(gc::ring_length(0.0, closed), three, 1e-6);
    EXPECT_DOUBLE_EQ(gc::ring_length(0.0, open), gc::ring_length(0.0, closed));
}

TEST(RingLength, AddsToTheRunningTotal) {
    const std::vector<Coord> ring = {{0, 0}, {0, 1}, {1, 1}, {0, 0}};
    const double alone = gc::ring_length(0.0, ring);
    EXPECT_GT(alone, 0.0);
    EXPECT_DOUBLE_EQ(gc::ring_length(1234.5, ring), 1234.5 + alone);
    // A sum over rings is a fold of the step.
    EXPECT_DOUBLE_EQ(gc::ring_length(gc::ring_length(0.0, ring), ring), alone + alone);
    // No ring and one point add nothing.
    EXPECT_EQ(gc::ring_length(7.0, {}), 7.0);
    const std::vector<Coord> one = {{3, 4}};
    EXPECT_EQ(gc::ring_length(7.0, one), 7.0);
    // Two equal points make a ring of no length.
    const std::vector<Coord> same = {{3, 4}, {3, 4}};
    EXPECT_EQ(gc::ring_length(7.0, same), 7.0);
}

}  // namespace
