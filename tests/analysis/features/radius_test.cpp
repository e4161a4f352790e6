// Points moved by a ground distance and the features within a radius of a
// point, in Web Mercator with the local scale correction; a point-to-line
// distance checked with geosop on the same Mercator coordinates.
#include "analysis/features/radius.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "data/dataset.hpp"
#include "geom/geometry.hpp"
#include "geom/web_mercator.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace radius_test {

constexpr double kPi = std::numbers::pi;

// Degrees of longitude that `metres` east of the equator are.
double equator_degrees(double metres) {
    // Arc length over radius gives radians, then degrees; 111319.49 m comes to 1 degree. It holds
    // on the equator alone, where the Mercator scale is 1.
    return metres / geom::kWebMercatorRadius * 180.0 / kPi;
}

// A shape without a value still becomes a feature and takes an index, so a position in the list
// equals the feature index the tests use.
data::Dataset layer_of(std::vector<std::optional<geom::Geometry>> shapes) {
    data::Dataset out("t", geom::GeometryType::Polyline, {});
    for (auto& shape : shapes) out.add_feature(std::move(shape), {});
    return out;
}

geom::Geometry line(std::vector<geom::Coord> points) {
    return geom::Geometry(geom::MultiLineString{{std::move(points)}});
}

// Angles are radians counted from east towards north: 0 is east, pi/2 north, pi west.
TEST(OffsetPoint, MovesByGroundMetres) {
    struct Case {
        const char* what;
        double lon, lat, distance, angle;
        geom::Coord want;
        double tolerance;
    };
    // The ground distance is multiplied by the scale at the start and applied in the Mercator
    // plane. At 60 degrees 1000 m become 2000 plane metres, and 2000 / 111319.49 adds 0.01797
    // degrees. Going north, equal plane steps cover slightly less latitude, hence 0.99995 instead
    // of 1. The longest move of 5,000,000 m is itself allowed.
    const Case cases[] = {
        {"east along the equator", 0, 0, 111319.49, 0, {1, 0}, 1e-6},
        {"north through the Mercator y", 0, 0, 111319.49, kPi / 2, {0, 0.99995}, 1e-5},
        {"west", 10, 0, 111319.49, kPi, {9, 0}, 1e-6},
        {"at 60 degrees the scale is 2", 10, 60, 1000, 0, {10.01797, 60}, 1e-5},
        {"the longest move", 0, 0, 5000000, 0, {44.91576, 0}, 1e-5},
    };
    for (const Case& c : cases) {
        const std::optional<geom::Coord> got = offset_point(c.lon, c.lat, c.distance, c.angle);
        ASSERT_TRUE(got) << c.what;
        EXPECT_NEAR(got->x, c.want.x, c.tolerance) << c.what;
        EXPECT_NEAR(got->y, c.want.y, c.tolerance) << c.what;
    }
    EXPECT_EQ(mercator_scale(60), 1.0 / std::cos(60 * kPi / 180));
    // The cosine goes to zero at the poles, so the scale is capped at 100. At 89.9 degrees it
    // would otherwise be about 573; the sign of the latitude makes no difference.
    EXPECT_EQ(mercator_scale(90), 100.0);
    EXPECT_EQ(mercator_scale(-89.9), 100.0);
}

TEST(OffsetPoint, NothingOutsideTheSquareWorld) {
    struct Case {
        const char* what;
        double lon, lat, distance, angle;
    };
    // Both ends of the move must lie in the square world. From 179.5, 100 km east adds about 0.9
    // degrees and passes 180. A start at 180.5 is refused even though it heads west. At latitude
    // 85 the scale is above 11, so 100 km north overshoots the limit.
    const Case cases[] = {
        {"no distance", 0, 0, 0, 0},
        {"a negative distance", 0, 0, -10, 0},
        {"farther than 5,000 km", 0, 0, 5000001, 0},
        {"a distance that is not a number", 0, 0, tests::kNaN, 0},
        {"an endless distance", 0, 0, tests::kInf, 0},
        {"an angle that is not finite", 0, 0, 10, tests::kInf},
        {"past longitude 180", 179.5, 0, 100000, 0},
        {"starting past longitude 180", 180.5, 0, 10, kPi},
        {"starting past the latitude limit", 0, 85.1, 10, 0},
        {"ending past the latitude limit", 0, 85, 100000, kPi / 2},
        {"a longitude that is not a number", tests::kNaN, 0, 10, 0},
        {"a latitude that is not a number", 0, tests::kNaN, 10, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(offset_point(c.lon, c.lat, c.distance, c.angle), std::nullopt) << c.what;
}

TEST(FeaturesWithinRadius, NearestFirstWithinTheRadius) {
    const double east_800 = equator_degrees(800);
    const double east_300 = equator_degrees(300);
    const double hole = equator_degrees(500);
    // The cases refer to these shapes by position. The line runs a degree to either side of the
    // equator, so its nearest point lies within the segment and not at a vertex.
    const data::Dataset layer = layer_of({
        // 0: a polygon around the centre, however large
        geom::Geometry(geom::MultiPolygon{{{{{-20, -20}, {20, -20}, {20, 20}, {-20, 20}}}}}),
        // 1: a line 800 m east
        line({{east_800, -1}, {east_800, 1}}),
        // 2 and 3: points 300 m east and west
        geom::Geometry::point(east_300, 0),
        geom::Geometry::point(-east_300, 0),
        // 4: no geometry
        std::nullopt,
        // 5: across the antimeridian from a centre at 179.9999, 22 m away on the ground
        geom::Geometry::point(-179.9999, 0),
        // 6: a polygon whose hole holds the centre, its ring 500 m away
        geom::Geometry(geom::MultiPolygon{
            {{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}},
              {{-hole, -hole}, {hole, -hole}, {hole, hole}, {-hole, hole}, {-hole, -hole}}}}}),
    });
    // The centre is always on the equator, so only its longitude varies. "distances" pairs with
    // "want" by position.
    struct Case {
        const char* what;
        std::vector<std::uint64_t> indices;
        double lon, radius;
        std::vector<std::uint64_t> want;
        std::vector<double> distances;
    };
    // Input order matters only for ties: {1, 0} comes back as 0, 1 because the polygon holds the
    // centre, while {3, 2} keeps its order at 300 m each. Index 9 is past the seven features and
    // is skipped, like the feature without geometry. A centre inside a hole is not contained, so
    // it gets 500 and not 0.
    const Case cases[] = {
        {"a containing polygon at 0, a line at 800 m", {1, 0}, 0, 1000, {0, 1}, {0, 800}},
        {"the line missed at 700 m", {1}, 0, 700, {}, {}},
        {"equal distances in the order given", {3, 2}, 0, 1000, {3, 2}, {300, 300}},
        {"the other order", {2, 3}, 0, 1000, {2, 3}, {300, 300}},
        {"beyond the features and without geometry", {9, 4, 2}, 0, 1000, {2}, {300}},
        {"no wrapping across the antimeridian", {5}, 179.9999, 1000, {}, {}},
        {"inside a hole measures to its ring", {6, 1}, 0, 1000, {6, 1}, {500, 800}},
    };
    for (const Case& c : cases) {
        const std::vector<RadiusHit> got =
            features_within_radius(layer, c.indices, c.lon, 0, c.radius);
        // Equal sizes are needed before the loop indexes "want" and "distances" with the positions
        // of "got".
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].index, c.want[i]) << c.what;
            EXPECT_NEAR(got[i].distance, c.distances[i], 1e-6) << c.what;
        }
    }
}

// At 60 degrees north the Mercator distance is twice the ground distance:
// ours against GEOS's distance between the same Mercator shapes, halved.
TEST(FeaturesWithinRadius, GroundMetresAreGeosMercatorMetresOverTheScale) {
    const double lon = 10.0, lat = 60.0;
    // Kept beside the layer because each hit's index is used below to pick the matching shape for
    // GEOS.
    const std::vector<geom::Geometry> shapes = {
        line({{10.01, 59.99}, {10.02, 60.005}, {10.015, 60.02}}),
        geom::Geometry::point(9.995, 60.003),
        geom::Geometry(geom::MultiPolygon{{{{{10.004, 59.996},
                                             {10.01, 59.996},
                                             {10.01, 60.001},
                                             {10.004, 60.001},
                                             {10.004, 59.996}}}}}),
    };
    std::vector<std::optional<geom::Geometry>> stored(shapes.begin(), shapes.end());
    const data::Dataset layer = layer_of(stored);
    const std::vector<std::uint64_t> all = {0, 1, 2};
    const std::vector<RadiusHit> got = features_within_radius(layer, all, lon, lat, 5000);
    ASSERT_EQ(got.size(), 3u);
    const geom::Coord centre = geom::web_mercator_forward(lon, lat);
    for (const RadiusHit& hit : got) {
        const geom::Geometry plane = shapes[hit.index].to_web_mercator();
        std::vector<geom::Coord> coords;
        // Flattening to one list of points loses nothing here, since each shape has a single part
        // and a single ring.
        plane.push_coords(coords);
        std::string wkt;
        // Tag 0 is a point and 2 a line; the remaining shape is the polygon, whose ring needs a
        // second pair of parentheses.
        if (plane.tag() == 0) {
            wkt = "POINT(" + tests::exact_text(coords[0].x) + " " + tests::exact_text(coords[0].y) +
                  ")";
        } else {
            std::string ring;
            tests::append_ring_wkt(ring, coords);
            wkt = (plane.tag() == 2 ? "LINESTRING" : "POLYGON(") + ring +
                  (plane.tag() == 2 ? "" : ")");
        }
        auto peer = tests::run_peer(
            "geosop",
            {"-a", "POINT(" + tests::exact_text(centre.x) + " " + tests::exact_text(centre.y) + ")",
             "-b", wkt, "-f", "txt", "distance"});
        // This has to come before the assertion on the peer's result, or a machine without geosop
        // would fail instead of skipping.
        if (!std::filesystem::exists("/usr/bin/geosop")) GTEST_SKIP() << "geosop is not installed";
        ASSERT_TRUE(peer) << peer.error();
        const std::vector<double> numbers = tests::numbers_in(*peer);
        ASSERT_EQ(numbers.size(), 1u) << *peer;
        // GEOS measures plane metres, and the scale at 60 degrees is 2, so this halves them.
        const double ground = numbers[0] / mercator_scale(lat);
        // Keeps the comparison meaningful: with a distance of zero the relative tolerance below
        // would shrink to nothing.
        EXPECT_GT(ground, 100.0);
        // geosop writes six significant digits.
        EXPECT_NEAR(hit.distance, ground, 1e-5 * ground) << hit.index;
    }
    EXPECT_LE(got[0].distance, got[1].distance);
    EXPECT_LE(got[1].distance, got[2].distance);
}

}  // namespace radius_test
}  // namespace orvella::analysis
