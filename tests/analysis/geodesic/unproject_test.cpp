/*
 * Takes rings from an AeqdFrame's plane back to longitude and latitude and checks the shape that
 * comes out. The input is either projected forward from known coordinates, so the answer is known,
 * or drawn in the plane itself. Where both are called, pole_in_ring first settles whether the ring
 * holds a pole; unproject_ring then gives the same vertices with unbroken longitudes, or a longer
 * cap ring that closes along the pole's latitude. polar_cap_ring is also called directly, for
 * inputs that it answers with nothing or hands back as they are.
 */
#include "analysis/geodesic/unproject.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "analysis/vector/measure_peers.hpp"

namespace orvella::analysis::geodesic {
namespace {

using geom::Coord;

std::vector<Coord> projected(const AeqdFrame& frame, const std::vector<Coord>& lonlat) {
    std::vector<Coord> out;
    for (const Coord c : lonlat) out.push_back(frame.forward(c.x, c.y));
    return out;
}

// A closed 32-gon of the radius about the frame's centre, first vertex west.
std::vector<Coord> circle(double radius) {
    std::vector<Coord> out;
    for (int j = 0; j < 32; ++j) {
        // Vertex 0 is at (-radius, 0) and j = 8 is at (0, -radius), so the ring runs
        // counterclockwise.
        const double a = std::numbers::pi + 2 * std::numbers::pi * j / 32;
        out.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    // Copying the first vertex closes the ring on exactly equal numbers, 33 entries in all;
    // computing j = 32 could differ in the last digits.
    out.push_back(out.front());
    return out;
}

double wrapped(double lon) {
    // The result lies in [-180, 180): 190 becomes -170, and 180 itself becomes -180.
    return lon - 360.0 * std::floor((lon + 180.0) / 360.0);
}

TEST(UnprojectRing, RingsAwayFromThePolesComeBackWithContinuousLongitudes) {
    struct Case {
        std::string name;
        AeqdFrame frame;
        std::vector<Coord> lonlat;
        std::vector<double> lons;  // what the ring's longitudes come back as
    };
    const std::vector<Case> cases = {
        {"between 10 and 20 east",
         AeqdFrame(15, 40, 15),
         {{10, 35}, {20, 35}, {20, 45}, {10, 45}, {10, 35}},
         {10, 20, 20, 10, 10}},
        // Near the pole the frame's own turn from the centre jumps at 180.
        {"across the antimeridian",
         AeqdFrame(0, 80, 0),
         {{170, 84}, {-170, 84}, {-170, 86}, {170, 86}, {170, 84}},
         {170, 190, 190, 170, 170}},
        {"open ring across the antimeridian",
         AeqdFrame(180, 0, 175),
         {{175, -1}, {185, -1}, {185, 1}},
         {175, 185, 185}},
    };
    for (const Case& c : cases) {
        const std::vector<Coord> planar = projected(c.frame, c.lonlat);
        EXPECT_FALSE(pole_in_ring(c.frame, planar, 90)) << c.name;
        EXPECT_FALSE(pole_in_ring(c.frame, planar, -90)) << c.name;
        const std::vector<Coord> ring = unproject_ring(c.frame, planar);
        ASSERT_EQ(ring.size(), planar.size()) << c.name;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const Coord own = c.frame.inverse(planar[i].x, planar[i].y);
            EXPECT_EQ(ring[i].y, own.y) << c.name << " #" << i;
            // The longitude may differ from the frame's own inverse by whole turns only: 190
            // against -170 is 360, which wraps to 0.
            EXPECT_NEAR(wrapped(ring[i].x - own.x), 0, 1e-9) << c.name << " #" << i;
            EXPECT_NEAR(ring[i].x, c.lons[i], 1e-9) << c.name << " #" << i;
            EXPECT_NEAR(ring[i].y, c.lonlat[i].y, 1e-9) << c.name << " #" << i;
        }
    }
}

TEST(UnprojectRing, ARingAroundAPoleBecomesACapAlongThePolesLatitude) {
    for (const double pole : {90.0, -90.0}) {
        const double lat = pole > 0 ? 89.9 : -89.9;
        const AeqdFrame frame(25, lat, 25);
        const std::vector<Coord> planar = circle(50000);
        ASSERT_TRUE(pole_in_ring(frame, planar, pole));
        EXPECT_FALSE(pole_in_ring(frame, planar, -pole));
        const std::vector<Coord> cap = unproject_ring(frame, planar);
        // The 32 vertices, the two ends on the meridian and three corners.
        ASSERT_EQ(cap.size(), 37u) << pole;
        EXPECT_EQ(cap.front(), cap.back());
        EXPECT_EQ(std::fabs(cap.front().x), 180.0);
        // The cap may start on either side, so s is the opposite one, where the trip round the
        // ring ends. Index 0 is the crossing, 1 to 32 the vertices, 33 the crossing again at s, 34
        // and 35 the corners at the pole, 36 the start.
        const double s = -cap.front().x;
        const double crossing = cap.front().y;
        EXPECT_EQ(cap[33], (Coord{s, crossing}));
        EXPECT_EQ(cap[34], (Coord{s, pole}));
        EXPECT_EQ(cap[35], (Coord{-s, pole}));
        // The ring's own vertices between, wrapped into -180 ... 180 and in
        // the ring's order from where it crossed.
        std::vector<std::pair<Coord, Coord>> legs;
        for (std::size_t i = 1; i <= 32; ++i) {
            EXPECT_GE(cap[i].x, -180.0);
            EXPECT_LT(cap[i].x, 180.0);
            legs.emplace_back(Coord{25, lat}, cap[i]);
        }
        for (std::size_t i = 2; i <= 32; ++i)
            EXPECT_LT(std::fabs(cap[i].x - cap[i - 1].x), 180.0) << i;
        // With no jump between neighbours, this puts the one break between the last vertex and the
        // first.
        EXPECT_GT(std::fabs(cap[32].x - cap[1].x), 180.0);
        // On the sphere every vertex is 50 km from the centre; the crossing
        // lies on the chord between two of them, no farther out.
        legs.emplace_back(Coord{25, lat}, Coord{180, crossing});
        const std::vector<double> d = tests::geod_legs(legs);
        ASSERT_EQ(d.size(), 33u);
        for (std::size_t i = 0; i < 32; ++i) EXPECT_NEAR(d[i], 50000, 1e-6) << i;
        EXPECT_LE(d[32], 50000);
        // The middle of a chord is its nearest point to the centre, here about 49,759 m away; the
        // 1 m is slack.
        EXPECT_GE(d[32], 50000 * std::cos(std::numbers::pi / 32) - 1);
    }
}

TEST(UnprojectRing, ARingThatOnlyTouchesThePoleIsNoCap) {
    const AeqdFrame frame(0, 89, 0);
    const Coord pole = frame.forward(0, 90);
    const std::vector<Coord> planar = {
        pole, {pole.x + 10000, pole.y - 50000}, {pole.x - 10000, pole.y - 50000}, pole};
    EXPECT_FALSE(pole_in_ring(frame, planar, 90));
    EXPECT_EQ(unproject_ring(frame, planar).size(), planar.size());
    // Moved past the pole, the same ring holds it.
    std::vector<Coord> over = planar;
    // The first and last vertices are the same place, so both have to move or the ring would open.
    over[0].y += 1000;
    over[3].y += 1000;
    EXPECT_TRUE(pole_in_ring(frame, over, 90));
    EXPECT_FALSE(pole_in_ring(frame, {}, 90));
    EXPECT_TRUE(polar_cap_ring(frame, planar, {}, 90).empty());
}

TEST(UnprojectRing, ACapThatNeverCrossesTheMeridianIsLeftAsItIs) {
    const AeqdFrame frame(0, 89.9, 0);
    const std::vector<Coord> planar = circle(50000);
    std::vector<Coord> flat;
    // Longitudes 0 to 32 stay far from 180, so there is no crossing at which to open the ring.
    for (std::size_t i = 0; i < planar.size(); ++i) flat.push_back({double(i), 89.95});
    EXPECT_EQ(polar_cap_ring(frame, planar, flat, 90), flat);
}

}  // namespace
}  // namespace orvella::analysis::geodesic
