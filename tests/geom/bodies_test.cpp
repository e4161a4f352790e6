/*
 * Pins down the table of planetary bodies and the spherical formulas built on it. The body tests
 * go from the raw table through lookup by text to the derived radii and the scaling of lengths and
 * areas measured on the sphere. The great-circle tests pass longitude before latitude, in degrees,
 * and expect metres back. Exact comparisons are used where the expected value repeats the same
 * arithmetic, tolerances where trigonometry rounds.
 */
#include "geom/bodies.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "testing.hpp"

namespace orvella::geom {
namespace {

using orvella::tests::kInf;
using orvella::tests::kNaN;
// The order is part of the contract: Earth, Moon and Mars come first, the rest follow
// alphabetically by id. The checks below rely on it by using indexes 0, 2 and 10 directly.
TEST(PlanetaryBodies, TableInListingOrder) {
    auto bodies = planetary_bodies();
    ASSERT_EQ(bodies.size(), 12u);
    const char* ids[] = {"earth",    "moon", "mars",    "callisto", "charon", "europa",
                         "ganymede", "io",   "mercury", "pluto",    "titan",  "venus"};
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(bodies[i].id, ids[i]) << i;
    EXPECT_EQ(bodies[0].name, "Earth");
    EXPECT_EQ(bodies[0].semi_major_axis, 6378137.0);
    EXPECT_EQ(bodies[0].inverse_flattening, 298.257223563);
    EXPECT_EQ(bodies[2].semi_major_axis, 3396190.0);
    EXPECT_EQ(bodies[2].inverse_flattening, 169.894447);
    EXPECT_EQ(bodies[10].semi_major_axis, 2574730.0);
    // Only Earth (0) and Mars (2) are flattened. An inverse flattening of 0 marks a sphere, so it
    // must not be used as a divisor.
    for (std::size_t i = 0; i < 12; ++i) {
        if (i != 0 && i != 2) {
            EXPECT_EQ(bodies[i].inverse_flattening, 0.0) << bodies[i].id;
        }
    }
    const PlanetaryBody& fallback = earth_body();
    EXPECT_EQ(fallback.id, "earth");
    EXPECT_EQ(fallback.semi_major_axis, bodies[0].semi_major_axis);
    EXPECT_EQ(fallback.inverse_flattening, bodies[0].inverse_flattening);
}

TEST(PlanetaryBodies, FindBodyByIdOrName) {
    struct Case {
        std::string text;
        const char* id;
    };
    // A match needs the whole text, after trimming blanks at both ends and ignoring ASCII case;
    // anything else yields Earth. The last entry passes the length 5 explicitly, because a plain
    // literal would stop at the NUL and turn into a valid "mars".
    const std::vector<Case> cases = {
        {"  MARS  ", "mars"},
        {"Ganymede", "ganymede"},
        {"ganymede", "ganymede"},
        {"GaNyMeDe", "ganymede"},
        {"io", "io"},
        {"\t\nVenus\r ", "venus"},
        {"\u3000titan\u00A0", "titan"},  // Unicode white space at both ends
        {"\u2028Moon\u205F", "moon"},
        {"", "earth"},
        {"   ", "earth"},
        {"Terra", "earth"},
        {"pluto!", "earth"},
        {"plu to", "earth"},
        {"\u0131o", "earth"},  // dotless i is not folded to i
        {"m\u00E4rs", "earth"},
        {"callisto callisto", "earth"},  // 17 bytes
        {"  charon  ", "charon"},        // long only because of the blanks
        {"xxxxxxxxxxxxxxxx", "earth"},   // 16 bytes
        {std::string("mars\0", 5), "earth"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_body(c.text).id, c.id) << '"' << c.text << '"';
    }
    // A failed lookup answers the fallback record itself.
    EXPECT_EQ(&find_body("nowhere"), &earth_body());
    // Addresses are compared, so a successful lookup has to return the table's own record and not
    // a copy.
    EXPECT_EQ(&find_body("earth"), &planetary_bodies()[0]);
}

TEST(PlanetaryBodies, DerivedFigure) {
    const PlanetaryBody& moon = find_body("moon");
    // With an inverse flattening of 0, the formula a * (1 - 1/f) would give minus infinity; a
    // sphere must return its one radius for both axes.
    EXPECT_EQ(moon.semi_minor_axis(), 1737400.0);
    EXPECT_EQ(moon.mean_radius(), 1737400.0);
    EXPECT_EQ(moon.linear_scale(), 1737400.0 / 6371008.8);
    EXPECT_NEAR(moon.linear_scale(), 0.2727, 1e-4);

    const PlanetaryBody& mars = find_body("mars");
    // About 3396190 - 19990 = 3376200 m, which gives a mean radius near 3389527 m and a scale near
    // 0.532. The operations are written in the order that reproduces the result bit for bit, since
    // the next checks are exact.
    double b = 3396190.0 * (1.0 - 1.0 / 169.894447);
    EXPECT_EQ(mars.semi_minor_axis(), b);
    EXPECT_EQ(mars.mean_radius(), (2.0 * 3396190.0 + b) / 3.0);
    EXPECT_NEAR(mars.linear_scale(), 0.532, 5e-4);
    // The flattening matters: a sphere of the equatorial radius would be larger.
    EXPECT_LT(mars.linear_scale(), 3396190.0 / 6371008.8);
}

TEST(PlanetaryBodies, ScaleSphereMeasures) {
    const PlanetaryBody& moon = find_body("Moon");
    double s = 1737400.0 / 6371008.8;
    EXPECT_EQ(Ellipsoid::scale_sphere_distance(moon, 1000.0), 1000.0 * s);
    // Areas scale with the square of the length factor: 0.2727 squared turns 1e6 into about 74368.
    // The brackets matter, because (1e6 * s) * s may round differently.
    EXPECT_EQ(Ellipsoid::scale_sphere_area(moon, 1e6), 1e6 * (s * s));

    const PlanetaryBody& mars = find_body("mars");
    double ms = mars.linear_scale();
    EXPECT_EQ(Ellipsoid::scale_sphere_distance(mars, 250.0), 250.0 * ms);
    EXPECT_EQ(Ellipsoid::scale_sphere_area(mars, 250.0), 250.0 * (ms * ms));

    // Earth is not rescaled by its own mean radius.
    const PlanetaryBody& earth = find_body("earth");
    // Earth's mean radius works out near 6371008.77, slightly off the 6371008.8 divisor. Applying
    // that ratio would disturb the last digits of Earth measurements, so they must come back
    // unchanged.
    EXPECT_NE(earth.linear_scale(), 1.0);
    EXPECT_EQ(Ellipsoid::scale_sphere_distance(earth, 12345.678), 12345.678);
    EXPECT_EQ(Ellipsoid::scale_sphere_area(earth, 98765.4321), 98765.4321);
    EXPECT_EQ(Ellipsoid::scale_sphere_distance(earth_body(), 7.0), 7.0);
}

TEST(GreatCircle, HaversineDistance) {
    const double R = 6371008.8;
    EXPECT_NEAR(haversine_distance(0, 0, 0, 1), R * std::numbers::pi / 180.0, 1e-6);
    EXPECT_NEAR(haversine_distance(0, 0, 0, 1), 111195.08, 0.01);
    EXPECT_NEAR(haversine_distance(0, 0, 180, 0), std::numbers::pi * R, 1e-6);
    // Pole to pole is also the largest distance and never NaN from rounding.
    double poles = haversine_distance(0, 90, 0, -90);
    // Rounding can push the argument of an inverse sine just above 1 for opposite points, and the
    // result would then be NaN.
    EXPECT_FALSE(std::isnan(poles));
    EXPECT_LE(poles, std::numbers::pi * R + 1e-6);
    EXPECT_NEAR(poles, std::numbers::pi * R, 1e-6);
    EXPECT_EQ(haversine_distance(12.5, -33.25, 12.5, -33.25), 0.0);
    // Symmetric and wraps across the antimeridian.
    EXPECT_NEAR(haversine_distance(179.5, 0, -179.5, 0), R * std::numbers::pi / 180.0, 1e-6);
    // Swapping the ends may change the order of rounding, so a few units in the last place are
    // allowed here.
    EXPECT_DOUBLE_EQ(haversine_distance(10, 20, 30, 40), haversine_distance(30, 40, 10, 20));
}

TEST(GreatCircle, PathLength) {
    std::vector<Coord> path = {{0, 0}, {0, 1}, {1, 1}};
    double leg1 = haversine_distance(0, 0, 0, 1);
    double leg2 = haversine_distance(0, 1, 1, 1);
    // One degree of longitude at latitude 1 is shorter than one degree of latitude, by a factor of
    // about cos 1° = 0.99985.
    EXPECT_LT(leg2, leg1);
    EXPECT_EQ(path_length(path), leg1 + leg2);
    std::vector<Coord> one = {{5, 5}};
    EXPECT_EQ(path_length(one), 0.0);
    EXPECT_EQ(path_length(std::vector<Coord>{}), 0.0);
    // No closing leg back to the start.
    std::vector<Coord> there_and_back = {{0, 0}, {0, 1}, {0, 0}};
    EXPECT_EQ(path_length(there_and_back), 2.0 * leg1);
}

TEST(GreatCircle, SphericalCentroid) {
    struct Case {
        const char* what;
        std::vector<Coord> pts;
        std::optional<Coord> want;
    };
    // The mean is taken over directions, not degrees: 170 and -170 average to 180, where plain
    // numbers would give 0. Opposite points leave no direction, hence no result. A point with one
    // bad coordinate is dropped whole, so it cannot shift the other axis.
    const std::vector<Case> cases = {
        {"two points on the equator", {{10, 0}, {20, 0}}, Coord{15, 0}},
        {"antipodes cancel", {{0, 0}, {180, 0}}, std::nullopt},
        {"NaN coordinates skipped", {{10, 0}, {kNaN, 50}, {20, 0}, {30, kNaN}}, Coord{15, 0}},
        {"infinite coordinates skipped", {{kInf, 0}, {40, -10}}, Coord{40, -10}},
        {"no points", {}, std::nullopt},
        {"only unusable points", {{kNaN, kNaN}}, std::nullopt},
        {"across the antimeridian", {{170, 0}, {-170, 0}}, Coord{180, 0}},
        {"north pole", {{0, 90}}, Coord{0, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = spherical_centroid(c.pts);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_NEAR(got->x, c.want->x, 1e-9);
        EXPECT_NEAR(got->y, c.want->y, 1e-9);
    }
}

TEST(GreatCircle, PointAlongTheWay) {
    struct Case {
        const char* what;
        double lon1, lat1, lon2, lat2, t;
        Coord want;
    };
    // Longitude runs on from the first point without wrapping, so 170 to -170 passes through 180,
    // and t outside 0..1 extrapolates. Equal and opposite ends have an angle whose sine is zero,
    // which spherical interpolation divides by; they need their own branch.
    const std::vector<Case> cases = {
        {"half way along the equator", 0, 0, 90, 0, 0.5, {45, 0}},
        {"across the antimeridian stays continuous", 170, 0, -170, 0, 0.5, {180, 0}},
        {"antipodes interpolate linearly", 0, 0, 180, 0, 0.5, {90, 0}},
        {"equal points for t = 0.3", 12, 34, 12, 34, 0.3, {12, 34}},
        {"equal points for t = 7", 12, 34, 12, 34, 7, {12, 34}},
        {"start", 0, 0, 90, 0, 0, {0, 0}},
        {"end", 0, 0, 90, 0, 1, {90, 0}},
        {"beyond the end (t not clamped)", 0, 0, 90, 0, 1.5, {135, 0}},
        {"before the start", 0, 0, 90, 0, -0.5, {-45, 0}},
        {"along a meridian", 0, 0, 0, 60, 0.5, {0, 30}},
        {"westward across the antimeridian", -170, 10, 170, 10, 0.0, {-170, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Coord p = great_circle_point(c.lon1, c.lat1, c.lon2, c.lat2, c.t);
        EXPECT_NEAR(p.x, c.want.x, 1e-9);
        EXPECT_NEAR(p.y, c.want.y, 1e-9);
    }
    // Westward half-way point lies at -180 continued from -170, i.e. -180.
    Coord w = great_circle_point(-170, 0, 170, 0, 0.5);
    EXPECT_NEAR(w.x, -180.0, 1e-9);
    // The great circle between two mid-latitude points bows towards the pole.
    Coord n = great_circle_point(-60, 45, 60, 45, 0.5);
    EXPECT_NEAR(n.x, 0.0, 1e-9);
    // By symmetry the middle lies on longitude 0, where tan(lat) = tan 45° / cos 60° = 2, so the
    // latitude is about 63.4.
    EXPECT_GT(n.y, 45.0);
}

TEST(GreatCircle, LonLatText) {
    struct Case {
        double lon, lat;
        const char* want;
    };
    // The letter follows the sign of the unrounded value, so -0.00001 prints as 0.0000 W, while
    // negative zero counts as E or N.
    const std::vector<Case> cases = {
        {-3.7038, 40.4168, "3.7038\u00B0 W  40.4168\u00B0 N"},
        {0.0, 0.0, "0.0000\u00B0 E  0.0000\u00B0 N"},
        {151.20929, -33.86882, "151.2093\u00B0 E  33.8688\u00B0 S"},
        {-180.0, -90.0, "180.0000\u00B0 W  90.0000\u00B0 S"},
        {-0.0, -0.0, "0.0000\u00B0 E  0.0000\u00B0 N"},
        {-0.00001, 0.00001, "0.0000\u00B0 W  0.0000\u00B0 N"},
        {kNaN, kNaN, "NaN\u00B0 E  NaN\u00B0 N"},
        {-kNaN, -kNaN, "NaN\u00B0 E  NaN\u00B0 N"},  // a NaN's sign bit does not make it negative
    };
    for (const Case& c : cases)
        EXPECT_EQ(lonlat_text(c.lon, c.lat), c.want) << c.lon << ' ' << c.lat;
}

}  // namespace
}  // namespace orvella::geom
