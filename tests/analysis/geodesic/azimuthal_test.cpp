/*
 * Checks AeqdFrame, which maps degrees to metres on a plane about a centre and back, against PROJ
 * on a sphere of radius 6371008.8 m. One table of centres and points drives both the forward and
 * the inverse test. The inverse test starts from PROJ's planar points, so it does not depend on
 * the frame's own forward mapping. The other tests fix which whole turn the centre's longitude
 * takes and what happens at the origin and the poles.
 */
#include "analysis/geodesic/azimuthal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"

namespace orvella::analysis::geodesic {
namespace {

using geom::Coord;

// PROJ's spherical azimuthal equidistant projection about the centre, forward
// or (`inverse`) back to degrees.
std::vector<Coord> proj_aeqd(double lon0, double lat0, const std::vector<Coord>& points,
                             bool inverse = false) {
    // `+over` keeps PROJ from wrapping longitudes into -180 to 180.
    std::vector<std::string> args = {"+proj=aeqd", "+R=6371008.8",
                                     "+lat_0=" + tests::exact_text(lat0),
                                     "+lon_0=" + tests::exact_text(lon0), "+over"};
    if (inverse) {
        // Twelve decimals of a degree here, and six of a metre below, are finer than the tests'
        // tolerances of 1e-9 degrees and 1e-3 m.
        args.insert(args.end(), {"-I", "-f", "%.12f"});
    } else {
        args.insert(args.end(), {"-f", "%.6f"});
    }
    const auto coords = tests::proj_points(args, points);
    // Not fatal, since ASSERT macros need a function returning void; a failed run is recorded here
    // and yields an empty list.
    EXPECT_TRUE(coords) << coords.error();
    return coords ? *coords : std::vector<Coord>{};
}

struct Case {
    double lon0;
    double lat0;
    std::vector<Coord> points;
};

// Centres on the equator, at middle latitudes, half a degree from a pole and on each pole. Some
// points lie beyond the pole, as (-135, 85) does from (45, 89.5), and (170, -40) lies across the
// 180th meridian from (-120, -33).
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {0, 0, {{0, 1}, {10, 20}, {-30, -45}, {90, 0}, {0.001, 0.001}}},
        {13.4, 52.5, {{13.4, 53.5}, {2.35, 48.85}, {-74, 40.7}, {13.41, 52.5}, {100, 80}}},
        {-120, -33, {{-121, -34}, {170, -40}, {-60, 10}}},
        {45, 89.5, {{45, 80}, {-135, 85}, {0, 60}}},
        {30, 90, {{30, 80}, {-150, 85}, {120, 60}}},
        {-70, -90, {{-70, -80}, {110, -85}, {0, -60}}},
    };
    return all;
}

TEST(AeqdFrame, ForwardAgreesWithProjAboutEveryKindOfCentre) {
    for (const Case& c : cases()) {
        const std::vector<Coord> peer = proj_aeqd(c.lon0, c.lat0, c.points);
        ASSERT_EQ(peer.size(), c.points.size());
        const AeqdFrame frame(c.lon0, c.lat0, c.lon0);
        for (std::size_t i = 0; i < peer.size(); ++i) {
            const Coord ours = frame.forward(c.points[i].x, c.points[i].y);
            EXPECT_NEAR(ours.x, peer[i].x, 1e-3) << c.lon0 << " " << c.lat0 << " #" << i;
            EXPECT_NEAR(ours.y, peer[i].y, 1e-3) << c.lon0 << " " << c.lat0 << " #" << i;
        }
    }
}

// The inverse of PROJ's planar points lands where PROJ's own inverse does,
// polar centres included, with longitudes continuing the centre's.
TEST(AeqdFrame, InverseAgreesWithProjAboutEveryKindOfCentre) {
    for (const Case& c : cases()) {
        const std::vector<Coord> planar = proj_aeqd(c.lon0, c.lat0, c.points);
        const std::vector<Coord> peer = proj_aeqd(c.lon0, c.lat0, planar, true);
        ASSERT_EQ(peer.size(), planar.size());
        const AeqdFrame frame(c.lon0, c.lat0, c.lon0);
        for (std::size_t i = 0; i < peer.size(); ++i) {
            const Coord ours = frame.inverse(planar[i].x, planar[i].y);
            double dlon = ours.x - peer[i].x;
            // Removes whole turns, since both sides may name one meridian differently: -190
            // against 170 differs by -360, which becomes 0. The turn itself is checked by the last
            // expectation.
            dlon -= 360.0 * std::round(dlon / 360.0);
            EXPECT_NEAR(dlon, 0.0, 1e-9) << c.lon0 << " " << c.lat0 << " #" << i;
            EXPECT_NEAR(ours.y, peer[i].y, 1e-9) << c.lon0 << " " << c.lat0 << " #" << i;
            EXPECT_LE(std::fabs(ours.x - c.lon0), 180.0 + 1e-9) << c.lon0 << " #" << i;
        }
    }
}

TEST(AeqdFrame, TheCentreTakesTheReferenceLongitudesTurn) {
    struct Turn {
        double centre;
        double reference;
        double lon0;
    };
    // The centre moves by whole turns to within 180 degrees of the reference, so -179 with
    // reference 179 becomes 181. For -540 with reference 0, -180 and 180 are equally near, and
    // -180 is expected.
    const std::vector<Turn> turns = {
        {190, -170, -170}, {-179, 179, 181}, {10, 10, 10}, {10, 370, 370}, {-540, 0, -180}};
    for (const Turn& t : turns) {
        const AeqdFrame frame(t.centre, 20, t.reference);
        EXPECT_DOUBLE_EQ(frame.centre_lon(), t.lon0) << t.centre << " " << t.reference;
        const Coord back = frame.inverse(0, 0);
        EXPECT_DOUBLE_EQ(back.x, t.lon0);
        EXPECT_NEAR(back.y, 20, 1e-12);
    }
    // A reference that is not finite leaves the centre as given.
    EXPECT_EQ(AeqdFrame(12, 0, std::nan("")).centre_lon(), 12);
}

TEST(AeqdFrame, TheCentreIsTheOriginAndLatitudesAreHeldAtThePoles) {
    const AeqdFrame frame(20, 10, 20);
    EXPECT_EQ(frame.forward(20, 10), (Coord{0, 0}));
    EXPECT_EQ(frame.forward(30, 95), frame.forward(30, 90));
    EXPECT_EQ(frame.forward(30, -100), frame.forward(30, -90));
    // By hand, a degree is about 111195 m, so from latitude 10 the poles lie at x = 0 and y about
    // 8895.6 km and -11119.5 km, whatever longitude is given.
    const std::vector<Coord> peer = proj_aeqd(20, 10, {{30, 90}, {30, -90}});
    ASSERT_EQ(peer.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Coord ours = frame.forward(30, i == 0 ? 90 : -90);
        EXPECT_NEAR(ours.x, peer[i].x, 1e-3);
        EXPECT_NEAR(ours.y, peer[i].y, 1e-3);
    }
    // A frame held at the pole maps its centre back to the pole.
    EXPECT_NEAR(AeqdFrame(0, 120, 0).inverse(0, 0).y, 90, 1e-12);
}

}  // namespace
}  // namespace orvella::analysis::geodesic
