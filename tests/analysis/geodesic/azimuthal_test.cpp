#include "analysis/geodesic/azimuthal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"

namespace orvella::analysis::geodesic {
namespace {

using geom::Coord;

// PROJ's spherical azimuthal equidistant projection about the centre.
std::vector<Coord> proj_aeqd(double lon0, double lat0, const std::vector<Coord>& points) {
    const auto coords =
        tests::proj_points({"+proj=aeqd", "+R=6371008.8", "+lat_0=" + tests::exact_text(lat0),
                            "+lon_0=" + tests::exact_text(lon0), "+over", "-f", "%.6f"},
                           points);
    EXPECT_TRUE(coords) << coords.error();
    return coords ? *coords : std::vector<Coord>{};
}

TEST(AzimuthalPoints, AgreeWithProjAboutEveryKindOfCentre) {
    struct Case {
        double lon0;
        double lat0;
        std::vector<Coord> points;
    };
    const std::vector<Case> cases = {
        {0, 0, {{0, 1}, {10, 20}, {-30, -45}, {90, 0}, {0.001, 0.001}}},
        {13.4, 52.5, {{13.4, 53.5}, {2.35, 48.85}, {-74, 40.7}, {13.41, 52.5}, {100, 80}}},
        {-120, -33, {{-121, -34}, {170, -40}, {-60, 10}}},
        {45, 89.5, {{45, 80}, {-135, 85}, {0, 60}}},
    };
    for (const Case& c : cases) {
        const std::vector<Coord> peer = proj_aeqd(c.lon0, c.lat0, c.points);
        ASSERT_EQ(peer.size(), c.points.size());
        const std::vector<Coord> ours = azimuthal_points(c.points, centre_at(c.lon0, c.lat0));
        ASSERT_EQ(ours.size(), c.points.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            EXPECT_NEAR(ours[i].x, peer[i].x, 1e-3) << c.lon0 << " " << c.lat0 << " #" << i;
            EXPECT_NEAR(ours[i].y, peer[i].y, 1e-3) << c.lon0 << " " << c.lat0 << " #" << i;
        }
    }
}

TEST(AzimuthalPoints, TheCentreIsTheOriginAndLatitudesAreHeldAtThePoles) {
    const ProjectionCentre centre = centre_at(20, 10);
    const std::vector<Coord> at = azimuthal_points(std::vector<Coord>{{20, 10}}, centre);
    EXPECT_EQ(at, (std::vector<Coord>{{0, 0}}));

    const std::vector<Coord> over =
        azimuthal_points(std::vector<Coord>{{30, 95}, {30, -100}}, centre);
    const std::vector<Coord> pole =
        azimuthal_points(std::vector<Coord>{{30, 90}, {30, -90}}, centre);
    EXPECT_EQ(over, pole);
    const std::vector<Coord> peer = proj_aeqd(20, 10, {{30, 90}, {30, -90}});
    ASSERT_EQ(peer.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(pole[i].x, peer[i].x, 1e-3);
        EXPECT_NEAR(pole[i].y, peer[i].y, 1e-3);
    }
}

TEST(AzimuthalRings, ProjectEachRingInOrder) {
    const std::vector<std::vector<Coord>> rings = {{{0, 1}, {1, 0}}, {}, {{-1, 0}}};
    const ProjectionCentre centre = centre_at(0, 0);
    const auto got = azimuthal_rings(rings, centre);
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t r = 0; r < rings.size(); ++r)
        EXPECT_EQ(got[r], azimuthal_points(rings[r], centre));
}

}  // namespace
}  // namespace orvella::analysis::geodesic
