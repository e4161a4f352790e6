/*
 * Checks how map projections are built from a text spec and how they carry longitude and latitude
 * to map coordinates and back. Most tests turn a spec into a shared projection through one helper,
 * then drive its forward, inverse and checked forward, or hand it to the free functions for
 * extents, geometry, views, seams and selection outlines. The analytic kinds are also tested one
 * level lower, where the kernel takes radians and a unit sphere, and are compared with an external
 * converter if one is installed. A null projection pointer stands for Web Mercator throughout. The
 * build cache belongs to a thread, so its counts are tested inside a new thread, where the order
 * of the calls matters.
 */
#include "map/projection/projection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/crs/crs_tables.hpp"
#include "testing.hpp"

namespace {

namespace projection = orvella::map::projection;
using orvella::geom::Coord;
using orvella::geom::Extent;
using orvella::geom::Geometry;
using orvella::geom::MultiLineString;
using orvella::map::AnalyticKind;
using orvella::map::AnalyticParams;
using orvella::map::MapProjection;
using orvella::map::Projection;
using orvella::map::SeamProfile;
using orvella::map::SharedProjection;
using orvella::map::ValidRegion;
namespace analytic = orvella::map::analytic;
namespace select = orvella::map::select;

using orvella::tests::kInf;
using orvella::tests::kNaN;
// Degrees to radians. The analytic kernel takes radians, while the methods of Projection take
// degrees.
constexpr double kDeg = std::numbers::pi / 180.0;

// A failed build is recorded as a non-fatal failure and gives null, because ASSERT can't be used
// in a function that returns a value. A test that goes on to dereference the result needs its own
// ASSERT_TRUE.
SharedProjection build(std::string_view spec) {
    auto p = Projection::from_spec(spec);
    EXPECT_TRUE(p) << spec << ": " << (p ? "" : p.error());
    return p ? *p : nullptr;
}

// Smallest distance between two longitudes in degrees, whatever turn each is on. The offset of 540
// is 360 + 180: it centres the remainder on 180, which is then taken off again. For 179.9 and
// -179.9, 359.8 + 540 = 899.8 leaves 179.8, and the distance is 0.2 rather than 359.8.
double lon_diff(double a, double b) {
    double d = std::fmod(a - b + 540.0, 360.0);
    // fmod keeps the sign of its first argument, so a difference below -540 leaves a negative
    // remainder that has to be moved up one turn.
    if (d < 0) d += 360.0;
    return std::fabs(d - 180.0);
}

// ---------------------------------------------------------------------------
// Analytic projections
// ---------------------------------------------------------------------------

struct AnalyticCase {
    const char* spec;
    AnalyticKind kind;
    const char* proj_method;  // the same projection in the projection library
};
// The loops over the analytic projections walk this table. The last column is pasted after
// "+proj=" on a command line, which is why an entry may carry further parameters behind the method
// name.
const AnalyticCase kAnalytic[] = {
    {"robinson", AnalyticKind::Robinson, "robin"},
    {"equalEarth", AnalyticKind::EqualEarth, "eqearth"},
    {"naturalEarth", AnalyticKind::NaturalEarth, "natearth"},
    // The library's own default first parallel differs; name the classic one.
    {"winkelTripel", AnalyticKind::WinkelTripel, "wintri +lat_1=50.45977625218981"},
    {"eckertIV", AnalyticKind::EckertIV, "eck4"},
};

TEST(AnalyticProjection, PresetsBuildAsAnalyticWithTheirKind) {
    for (const auto& c : kAnalytic) {
        auto p = build(c.spec);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->kind(), Projection::Kind::Analytic) << c.spec;
        EXPECT_EQ(p->analytic_params().kind, c.kind) << c.spec;
        EXPECT_EQ(p->analytic_params().radius, 6378137.0);
        EXPECT_EQ(p->unit(), 1.0);
        EXPECT_TRUE(p->region().is_whole());
    }
    // The radius of a "+R=" definition, the meridian of an override.
    auto esri = build("ESRI:53030");
    ASSERT_TRUE(esri);
    EXPECT_EQ(esri->analytic_params().radius, 6371000.0);
    auto shifted = build("equalEarth +lon_0=150");
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->central_meridian(), 150.0);
    // The comparison is exact: at its own central meridian the relative longitude is 150 - 150 =
    // 0, so there is no rounding to allow for.
    auto origin = shifted->forward(150, 0);
    ASSERT_TRUE(origin);
    EXPECT_EQ(*origin, (Coord{0, 0}));
}

// Every analytic projection takes points back to where they came from.
TEST(AnalyticProjection, RoundTripsWithinANanodegree) {
    for (const auto& c : kAnalytic) {
        // The two shifted meridians push cm + d out of the usual range, so the inverse has to wrap
        // its result. With cm 150, the last d of 175.25 gives 325.25, which must come back as
        // -34.75.
        for (double cm : {0.0, 150.0, -77.5}) {
            const AnalyticParams prm{c.kind, 6378137.0, cm};
            double worst = 0;
            // Steps of 2.75 are exact in binary, so the loop lands on 0 and on both ends, -88 and
            // 88, without drift.
            for (double lat = -88; lat <= 88; lat += 2.75) {
                // d is the longitude relative to the central meridian.
                for (double d = -180; d < 180; d += 7.25) {
                    // The kernel knows neither radius nor central meridian: it takes the relative
                    // longitude and gives coordinates for a sphere of radius 1. The inverse takes
                    // metres and applies both from its parameters, hence the scaling by the radius
                    // on the next line.
                    Coord u = analytic::forward(c.kind, d * kDeg, lat * kDeg);
                    auto back = analytic::inverse(prm, u.x * prm.radius, u.y * prm.radius);
                    ASSERT_TRUE(back) << c.spec << " " << d << "," << lat;
                    // The range is half open: a longitude on the wrap comes back as -180, not 180.
                    // The comparison below therefore goes through lon_diff, which sees those two
                    // as equal.
                    EXPECT_GE(back->x, -180.0);
                    EXPECT_LT(back->x, 180.0);
                    worst = std::max({worst, lon_diff(back->x, cm + d), std::fabs(back->y - lat)});
                }
            }
            EXPECT_LT(worst, 1e-9) << c.spec << " cm " << cm;
        }
    }
}

TEST(AnalyticProjection, RoundTripsThroughTheProjectionNearThePolesAndEdges) {
    for (const auto& c : kAnalytic) {
        auto p = build(c.spec);
        ASSERT_TRUE(p);
        for (double lat : {-89.0, -60.0, 0.0, 45.0, 89.0}) {
            // Both edges of the map, a point just inside each, the centre, and a point so near the
            // centre that its offset is as small as the tolerance.
            for (double lon : {-180.0, -179.999, 0.0, 1e-9, 179.999}) {
                auto f = p->forward(lon, lat);
                ASSERT_TRUE(f) << c.spec;
                auto back = p->inverse(f->x, f->y);
                ASSERT_TRUE(back) << c.spec << " " << lon << "," << lat;
                EXPECT_LT(lon_diff(back->x, lon), 1e-9) << c.spec << " " << lon << "," << lat;
                EXPECT_LT(std::fabs(back->y - lat), 1e-9) << c.spec << " " << lon << "," << lat;
            }
        }
        // The poles themselves come back to the pole line.
        for (double lat : {-90.0, 90.0}) {
            // Only the latitude is compared, with a wider tolerance than above. Where y flattens
            // out toward the pole, as in Eckert IV, a rounding error in y turns into a much larger
            // error in latitude.
            auto f = p->forward(30, lat);
            ASSERT_TRUE(f);
            auto back = p->inverse(f->x, f->y);
            ASSERT_TRUE(back) << c.spec;
            EXPECT_NEAR(back->y, lat, 1e-4) << c.spec;
        }
    }
}

TEST(AnalyticProjection, RobinsonMatchesItsTableAtTheNodes) {
    struct Node {
        double lat, X, Y;
    };
    // Latitude with the table's width and height factors. The -45 row repeats the 45 row with Y
    // negated, so the southern half must mirror the northern one.
    const Node nodes[] = {{0, 1.0, 0.0},        {5, 0.9986, 0.062}, {45, 0.8962, 0.5571},
                          {85, 0.5722, 0.9761}, {90, 0.5322, 1.0},  {-45, 0.8962, -0.5571}};
    for (const auto& n : nodes) {
        // A longitude of 1 radian makes x the width factor times 0.8487 and nothing else. At 45
        // degrees that is 0.8487 * 0.8962 = 0.76060494, and y is 1.3523 * 0.5571 = 0.75336633. The
        // tolerance leaves no room for interpolation error, so the curve has to pass through the
        // table's own values.
        Coord u = analytic::forward(AnalyticKind::Robinson, 1.0, n.lat * kDeg);
        EXPECT_NEAR(u.x, 0.8487 * n.X, 1e-15) << n.lat;
        EXPECT_NEAR(u.y, 1.3523 * n.Y, 1e-15) << n.lat;
    }
    // The negative zero latitude keeps its sign; a NaN latitude gives a NaN y.
    EXPECT_TRUE(std::signbit(analytic::forward(AnalyticKind::Robinson, 0.1, -0.0).y));
    EXPECT_TRUE(std::isnan(analytic::forward(AnalyticKind::Robinson, 0.1, kNaN).y));
}

// Runs the projection library's command-line converter on a list of points.
std::optional<std::vector<Coord>> run_cs2cs(const std::string& to, const std::vector<Coord>& pts) {
    // An empty optional means the converter could not be tried, and the caller skips its test. A
    // list that is empty or too short means it ran without giving every point, which fails the
    // caller's size check instead.
    if (std::system("command -v cs2cs >/dev/null 2>&1") != 0) return std::nullopt;
    char tmpl[] = "/tmp/projection_test_XXXXXX";
    // mkstemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    int fd = mkstemp(tmpl);
    if (fd < 0) return std::nullopt;
    FILE* f = fdopen(fd, "w");
    // Seventeen significant digits carry a double through text without loss, so both sides start
    // from the same coordinates.
    for (Coord c : pts) std::fprintf(f, "%.17g %.17g\n", c.x, c.y);
    std::fclose(f);
    // Source and target use the same sphere, which keeps ellipsoid and datum shifts out of the
    // comparison.
    std::string cmd = "cs2cs -f %.10f +proj=longlat +R=6378137 +no_defs +to " + to + " < " + tmpl;
    FILE* out = popen(cmd.c_str(), "r");
    std::vector<Coord> res;
    if (out) {
        // The converter prints a height after x and y; z is there only to consume it. Reading
        // stops at the first thing that isn't a number, so a point that failed leaves the list
        // short.
        double x, y, z;
        while (std::fscanf(out, "%lf %lf %lf", &x, &y, &z) == 3) res.push_back({x, y});
        // pclose waits for the command to end. The input file may be removed only after that,
        // since the command reads from it.
        pclose(out);
    }
    std::remove(tmpl);
    return res;
}

TEST(AnalyticProjection, AgreesWithTheProjectionLibraryOnTheSphere) {
    std::vector<Coord> pts;
    // 21 latitudes by 15 longitudes, 315 points. The poles and the 180 degree edges are left out.
    for (double lat = -85; lat <= 85; lat += 8.5) {
        for (double lon = -175; lon <= 175; lon += 25) pts.push_back({lon, lat});
    }
    for (const auto& c : kAnalytic) {
        auto ref = run_cs2cs(std::string("+proj=") + c.proj_method + " +R=6378137 +no_defs", pts);
        if (!ref) GTEST_SKIP() << "cs2cs is not installed";
        ASSERT_EQ(ref->size(), pts.size()) << c.spec;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            // Robinson's table is interpolated differently there (splines
            // rather than Catmull-Rom, from coefficients rounded a little):
            // the table's own latitudes agree within half a metre, the others
            // within 1.6 km.
            const bool node = std::fmod(pts[i].y, 5.0) == 0;
            // Of the sampled latitudes only -85, 0 and 85 are multiples of 5, so for Robinson just
            // those rows are held to half a metre. The other projections must agree to a
            // millimetre everywhere.
            const double tol = c.kind != AnalyticKind::Robinson ? 1e-3 : node ? 0.5 : 1600.0;
            Coord u = analytic::forward(c.kind, pts[i].x * kDeg, pts[i].y * kDeg);
            EXPECT_NEAR(u.x * 6378137.0, (*ref)[i].x, tol)
                << c.spec << " " << pts[i].x << "," << pts[i].y;
            EXPECT_NEAR(u.y * 6378137.0, (*ref)[i].y, tol)
                << c.spec << " " << pts[i].x << "," << pts[i].y;
        }
    }
}

TEST(AnalyticProjection, InverseRefusesPointsOffTheMap) {
    const AnalyticParams prm{AnalyticKind::EckertIV, 6378137.0, 0};
    // Eckert IV at this radius reaches about 1.69e7 m sideways and 8.5e6 m upward, so the first
    // two points lie well outside on one axis each. The result has to be empty, not a longitude or
    // latitude clamped to the edge.
    EXPECT_FALSE(analytic::inverse(prm, 1e8, 0));
    EXPECT_FALSE(analytic::inverse(prm, 0, 3e7));
    EXPECT_FALSE(analytic::inverse(prm, kNaN, 0));
    EXPECT_FALSE(analytic::inverse(prm, 0, kInf));
}

// ---------------------------------------------------------------------------
// Forward, inverse and checked forward
// ---------------------------------------------------------------------------

TEST(ProjectionForward, NonFiniteInputAndClampedLatitude) {
    // These specs cover the Analytic, Proj and Sinusoidal kinds, so the refusal has to hold
    // whichever code does the computing.
    for (const char* spec : {"robinson", "mollweide", "ESRI:54008", "vn2000Utm48"}) {
        auto p = build(spec);
        ASSERT_TRUE(p);
        EXPECT_FALSE(p->forward(kNaN, 0)) << spec;
        EXPECT_FALSE(p->forward(0, kInf)) << spec;
        EXPECT_FALSE(p->forward(-kInf, 0)) << spec;
        EXPECT_FALSE(p->inverse(kNaN, 0)) << spec;
        EXPECT_FALSE(p->inverse(0, -kInf)) << spec;
    }
    for (const char* spec : {"robinson", "mollweide"}) {
        auto p = build(spec);
        // A finite latitude past the pole is not refused but treated as the pole: 95 gives exactly
        // the result of 90.
        auto a = p->forward(10, 95), b = p->forward(10, 90);
        ASSERT_TRUE(a && b) << spec;
        EXPECT_EQ(*a, *b) << spec;
    }
}

TEST(ProjectionForward, AnalyticLongitudesClampOrWrap) {
    auto p = build("robinson");
    ASSERT_TRUE(p);
    // An overshoot below a millionth of a degree is taken as rounding and snaps to the edge it
    // passed. Wrapping 180.0000005 instead would give -179.9999995 and throw the point to the
    // opposite side of the map.
    EXPECT_EQ(*p->forward(180.0000005, 10), *p->forward(180, 10));
    EXPECT_EQ(*p->forward(-180.0000009, 10), *p->forward(-180, 10));
    EXPECT_GT(p->forward(180, 10)->x, 0);
    // A real overshoot wraps by whole turns: 181 - 360 = -179, and -541 + 720 = 179 below. The
    // sign of x shows which side the point landed on, which is why 180 itself is checked to stay
    // on the right.
    EXPECT_EQ(*p->forward(181, 10), *p->forward(-179, 10));
    EXPECT_LT(p->forward(181, 10)->x, 0);
    EXPECT_EQ(*p->forward(-541, 10), *p->forward(179, 10));
}

TEST(ProjectionForward, KindsOfBuiltProjections) {
    struct Case {
        const char* spec;
        Projection::Kind kind;
        double cm;
    };
    // A spec can be a code, a preset's key with or without an override, a preset's label or a
    // local view, whose longitude comes first. The UTM meridians follow zone * 6 - 183: zone 49
    // gives 111 and zone 33 gives 15.
    const Case cases[] = {
        {"ESRI:54008", Projection::Kind::Sinusoidal, 0},
        {"mollweide +lon_0=-30", Projection::Kind::Proj, -30},
        {"vn2000Utm49", Projection::Kind::Proj, 111},
        {"VN-2000: Đà Nẵng", Projection::Kind::Proj, 107.75},
        {"EPSG:32633", Projection::Kind::Proj, 15},
        {"local:105.85,21.03", Projection::Kind::Proj, 105.85},
    };
    for (const auto& c : cases) {
        auto p = build(c.spec);
        ASSERT_TRUE(p) << c.spec;
        EXPECT_EQ(p->kind(), c.kind) << c.spec;
        EXPECT_NEAR(p->central_meridian(), c.cm, 1e-12) << c.spec;
    }
}

TEST(ProjectionForward, HugeResultsAreRefused) {
    // World Mercator grows without bound toward the pole.
    auto merc = build("EPSG:3395");
    ASSERT_TRUE(merc);
    EXPECT_TRUE(merc->forward(0, 85));
    // The value here is finite, about 7.4e7 m against 2.0e7 m at latitude 85, so the refusal rests
    // on size and not only on infinity at the pole.
    EXPECT_FALSE(merc->forward(0, 89.999));
    EXPECT_FALSE(merc->forward(0, 90));
    // The sinusoidal refuses values past its own bound too (none at the
    // ordinary edges of the world).
    auto sinu = build("ESRI:54008");
    ASSERT_TRUE(sinu);
    auto edge = sinu->forward(180, 0);
    ASSERT_TRUE(edge);
    // Half the equator is about 2.0e7 m, so the widest ordinary point keeps a factor of two below
    // this limit.
    EXPECT_LT(std::fabs(edge->x), 4e7);
}

TEST(ProjectionChecked, RegionsLimitTheCheckedForward) {
    auto utm = build("vn2000Utm48");
    ASSERT_TRUE(utm);
    // The band spans 105 - 30 = 75 to 135 degrees. Longitude 140 fails on that, and latitude 85
    // fails on the band's limit of 84.
    EXPECT_EQ(utm->region(), (ValidRegion{ValidRegion::Band{105, 30}}));
    EXPECT_FALSE(utm->forward_checked(140, 20));
    EXPECT_FALSE(utm->forward_checked(110, 85));
    auto ok = utm->forward_checked(110, 20);
    ASSERT_TRUE(ok);
    // The check only accepts or refuses; an accepted point has exactly the coordinates of the
    // plain forward.
    EXPECT_EQ(*ok, *utm->forward(110, 20));

    auto local = build("local:105,21");
    ASSERT_TRUE(local);
    // A local view gets a cap around its own centre. Its 120 degrees are an angle of arc on the
    // sphere, not a difference in longitude or latitude, as the two points below show.
    const auto* cap = std::get_if<ValidRegion::Cap>(&local->region().value);
    ASSERT_TRUE(cap);
    EXPECT_EQ(cap->radius, 120);
    EXPECT_NEAR(cap->lon, 105, 1e-12);
    EXPECT_NEAR(cap->lat, 21, 1e-12);
    EXPECT_FALSE(local->forward_checked(-75, 29));  // 130 degrees of arc over the pole
    EXPECT_TRUE(local->forward_checked(105, -79));  // 100 degrees south

    auto polar = build("northPolar");
    ASSERT_TRUE(polar);
    EXPECT_TRUE(polar->forward_checked(37, 89.995));
    // At the pole the inverse cannot recover the longitude; the latitude alone decides.
    auto pole = polar->forward(37, 90);
    ASSERT_TRUE(pole);
    auto back = polar->inverse(pole->x, pole->y);
    ASSERT_TRUE(back);
    EXPECT_TRUE(polar->forward_checked(37, 90));
    // From the pole to latitude 20 is 90 - 20 = 70 degrees of arc.
    EXPECT_FALSE(polar->forward_checked(37, 20));  // beyond the 60 degree cap

    auto usa = build("usaAlbers");
    ASSERT_TRUE(usa);
    // This region is a box from -130 to -60 in longitude and 18 to 55 in latitude. The first
    // refusal below comes from the latitude, the second from the longitude.
    EXPECT_TRUE(usa->forward_checked(-100, 40));
    EXPECT_FALSE(usa->forward_checked(-100, 60));
    EXPECT_FALSE(usa->forward_checked(10, 40));
}

TEST(ProjectionChecked, WholeWorldProjectionsSkipTheInverseCheck) {
    auto p = build("mollweide");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->region().is_whole());
    EXPECT_EQ(*p->forward_checked(-179.5, -60), *p->forward(-179.5, -60));
}

TEST(ValidRegions, ContainsTable) {
    struct Case {
        ValidRegion r;
        double lon, lat;
        bool in;
    };
    // Fields run west, south, east, north for a box; radius, longitude, latitude for a cap;
    // centre, half width for a band. An empty region takes even 500, -100. The 60 degree cap on
    // the pole ends at latitude 30. A band includes its own edges, 135 and 84 here, and measures
    // across the wrap: 170 and -170 are 20 degrees apart.
    const Case cases[] = {
        {ValidRegion{}, 500, -100, true},
        {ValidRegion{ValidRegion::Box{-130, 18, -60, 55}}, -100, 40, true},
        {ValidRegion{ValidRegion::Box{-130, 18, -60, 55}}, 260, 40, true},  // lon - 360 within
        {ValidRegion{ValidRegion::Box{-130, 18, -60, 55}}, -100, 55.0001, false},
        {ValidRegion{ValidRegion::Box{170, 0, 190, 10}}, -175, 5, true},  // lon + 360 within
        {ValidRegion{ValidRegion::Box{-130, 18, -60, 55}}, kNaN, 40, false},
        {ValidRegion{ValidRegion::Cap{60, 0, 90}}, 123, 30.0001, true},
        {ValidRegion{ValidRegion::Cap{60, 0, 90}}, 123, 29.999, false},
        {ValidRegion{ValidRegion::Cap{120, 105, 21}}, kNaN, 0, false},
        {ValidRegion{ValidRegion::Band{105, 30}}, 135, 84, true},
        {ValidRegion{ValidRegion::Band{105, 30}}, 135.001, 0, false},
        {ValidRegion{ValidRegion::Band{105, 30}}, 105, -84.001, false},
        {ValidRegion{ValidRegion::Band{170, 30}}, -170, 0, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].r.contains(cases[i].lon, cases[i].lat), cases[i].in) << "case " << i;
    }
}

// A preset with a region of its own wins over the projection method, which otherwise decides from
// the "+proj=" text. Methods that show the whole world, and text without a method, get the
// unlimited region.
TEST(ValidRegions, ChosenByPresetAndMethod) {
    using R = ValidRegion;
    struct Case {
        std::optional<std::string_view> preset;
        const char* proj;
        double cm, lat0, pm;
        ValidRegion expect;
    };
    // A UTM zone overrides the meridian passed in: zone 48 gives 105 although 99 is given, and a
    // prime meridian of 2.5 moves it to 107.5. Conic boxes reach 90 degrees either side and 35
    // past the parallels: 20 - 35 = -15 and 50 + 35 = 85. In the lcc row, which has no lat_2, -60
    // + 35 gives -25 and -70 - 35 = -105 stops at -89. The geos cap sits on the equator whatever
    // lat0 says.
    const Case cases[] = {
        {"usaAlbers", "+proj=aea +lat_1=29.5", 0, 0, 0, R{R::Box{-130, 18, -60, 55}}},
        {"europeEqualArea", "+proj=laea", 0, 0, 0, R{R::Box{-35, 25, 50, 75}}},
        {std::nullopt, "+proj=utm +zone=48", 99, 0, 0, R{R::Band{105, 30}}},
        {std::nullopt, "+proj=utm +zone=48", 99, 0, 2.5, R{R::Band{107.5, 30}}},
        {std::nullopt, "+proj=utm +south", 99, 0, 0, R{R::Band{99, 30}}},
        {std::nullopt, "+proj=tmerc +lon_0=9", 9, 0, 0, R{R::Band{9, 30}}},
        {std::nullopt, "+proj=etmerc", -3, 0, 0, R{R::Band{-3, 30}}},
        {std::nullopt, "+proj=aea +lat_1=20 +lat_2=50", 10, 0, 0, R{R::Box{-80, -15, 100, 85}}},
        {std::nullopt, "+proj=lcc +lat_1=-70", 0, -60, 0, R{R::Box{-90, -89, 90, -25}}},
        {std::nullopt, "+proj=laea +lat_0=52", 10, 52, 0, R{R::Cap{120, 10, 52}}},
        {std::nullopt, "+proj=aeqd", 10, 5, 0, R{R::Cap{120, 10, 5}}},
        {std::nullopt, "+proj=geos +h=35785831", 10, 5, 0, R{R::Cap{75, 10, 0}}},
        {std::nullopt, "+proj=somerc", 7, 46, 0, R{R::Cap{60, 7, 46}}},
        {std::nullopt, "+proj=merc", 0, 0, 0, R{}},
        {std::nullopt, "+ellps=WGS84", 0, 0, 0, R{}},
        {"robinson", "+proj=robin", 0, 0, 0, R{}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(projection::valid_region(c.preset, c.proj, c.cm, c.lat0, c.pm), c.expect)
            << "case " << i;
    }
}

TEST(ProjParams, NumbersAndAngles) {
    // A key that has no value, or one that isn't a number, gives an empty result just as an absent
    // key does.
    EXPECT_EQ(projection::proj_param_number("+proj=utm +zone=48 +south", "zone"), 48.0);
    EXPECT_EQ(projection::proj_param_number("+proj=utm +zone=x", "zone"), std::nullopt);
    EXPECT_EQ(projection::proj_param_number("+proj=utm +zone", "zone"), std::nullopt);
    // The key must match in full: taking lat_1 as a mere prefix would find lat_10 first and return
    // 5.
    EXPECT_EQ(projection::proj_param_number("+proj=aea +lat_10=5 +lat_1=7", "lat_1"), 7.0);
    // Angles may be written in degrees and minutes: 10d30 is 10 + 30 / 60 = 10.5.
    auto lon = projection::proj_param_degrees("+proj=robin +lon_0=10d30", "lon_0");
    ASSERT_TRUE(lon);
    EXPECT_NEAR(*lon, 10.5, 1e-12);
    auto lat = projection::proj_param_degrees("+proj=laea +lat_0=-45.25", "lat_0");
    ASSERT_TRUE(lat);
    EXPECT_NEAR(*lat, -45.25, 1e-12);
    // A prime meridian can be a name in place of a number and is resolved to its longitude.
    auto pm = projection::proj_param_degrees("+proj=robin +pm=paris", "pm");
    ASSERT_TRUE(pm);
    EXPECT_NEAR(*pm, 2.33722917, 1e-6);
    EXPECT_EQ(projection::proj_param_degrees("+proj=robin", "lon_0"), std::nullopt);
}

// ---------------------------------------------------------------------------
// Scale, extents, geometry, views
// ---------------------------------------------------------------------------

TEST(ProjectionScale, MetresPerUnit) {
    auto merc = build("EPSG:3857");
    ASSERT_TRUE(merc);
    EXPECT_NEAR(merc->metres_per_unit(0, 0), 1.0, 1e-6);
    auto at60 = merc->forward(0, 60);
    ASSERT_TRUE(at60);
    // Web Mercator stretches lengths by 1 / cos(latitude), so at 60 degrees one map unit covers
    // cos 60 = 0.5 metres of ground.
    EXPECT_NEAR(merc->metres_per_unit(at60->x, at60->y), 0.5, 1e-4);

    auto robin = build("robinson");
    ASSERT_TRUE(robin);
    EXPECT_EQ(robin->metres_per_unit(1e9, 1e9), 1.0);  // outside the projected world
    // At the centre Robinson scales x by 0.8487, about 1.18 metres per unit east to west, and y by
    // a different factor. The loose bounds don't tie the test to how the two directions are
    // combined.
    double near_centre = robin->metres_per_unit(0, 0);
    EXPECT_GT(near_centre, 0.8);
    EXPECT_LT(near_centre, 1.3);
}

TEST(ProjectionExtent, SamplesAndEmptyExtents) {
    // The order is min x, min y, max x, max y, so 10 to 5 is reversed and counts as empty. It must
    // stay empty and not be turned round.
    EXPECT_TRUE(Projection::project_extent(nullptr, Extent{10, 0, 5, 1}).is_empty());
    EXPECT_TRUE(Projection::project_extent(nullptr, Extent{}).is_empty());
    // Web Mercator is infinite at the poles. Latitudes of 90 are pulled in to the limit where y
    // equals the half width, pi * 6378137, which makes the world square.
    Extent world = Projection::project_extent(nullptr, Extent{-180, -90, 180, 90});
    EXPECT_NEAR(world.max_y, 20037508.34, 0.01);
    EXPECT_NEAR(world.min_y, -20037508.34, 0.01);
    EXPECT_NEAR(world.max_x, 20037508.342789244, 1e-6);

    auto utm = build("vn2000Utm48");
    ASSERT_TRUE(utm);
    // Half of the box lies outside the band: only the inside samples count.
    Extent e = Projection::project_extent(utm.get(), Extent{100, 10, 170, 20});
    ASSERT_FALSE(e.is_empty());
    // 135 is the last sampled longitude inside the band; x grows toward the equator.
    EXPECT_EQ(e.max_x, utm->forward(135, 10)->x);
    EXPECT_EQ(e.min_x, utm->forward(100, 10)->x);
    EXPECT_EQ(e.max_y, utm->forward(135, 20)->y);  // parallels bow toward the pole
    // No sample lies inside the band, so the result is an empty extent and not one made of invalid
    // numbers.
    EXPECT_TRUE(Projection::project_extent(utm.get(), Extent{-60, 10, -50, 20}).is_empty());
}

TEST(ProjectionGeometry, EveryVertexKeepsItsPlace) {
    auto utm = build("vn2000Utm48");
    ASSERT_TRUE(utm);
    // The third vertex, at longitude 170, is outside the band. It becomes a pair of NaN in its old
    // position and is not dropped, so indexes into the source line still fit the result.
    Geometry line(MultiLineString{{{{100, 10}, {105, 12}, {170, 14}, {108, 15}}}});
    Geometry out = projection::project_geometry(line, utm.get());
    const auto& l = std::get<MultiLineString>(out.value).lines.at(0);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_TRUE(std::isnan(l[2].x) && std::isnan(l[2].y));
    EXPECT_EQ(l[1], *utm->forward(105, 12));

    // Web Mercator pulls a finite latitude of 89 in to its limit, but an infinite or NaN
    // coordinate turns both x and y of that vertex into NaN. Longitude 180 stays on the right
    // edge.
    Geometry pts(orvella::geom::MultiPoint{{{0, 89}, {0, kInf}, {kNaN, 0}, {180, 0}}});
    Geometry wm = projection::project_geometry(pts, nullptr);
    const auto& p = std::get<orvella::geom::MultiPoint>(wm.value).points;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_NEAR(p[0].y, 20037508.34, 0.01);
    EXPECT_TRUE(std::isnan(p[1].x) && std::isnan(p[1].y));
    EXPECT_TRUE(std::isnan(p[2].x) && std::isnan(p[2].y));
    EXPECT_NEAR(p[3].x, 20037508.342789244, 1e-6);

    // The outer ring and the hole must come back as separate rings in the same order, the closing
    // vertex included.
    Geometry poly(orvella::geom::MultiPolygon{
        {{{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, {{1, 1}, {2, 1}, {1, 2}}}}});
    Geometry pp = projection::project_geometry(poly, nullptr);
    const auto& rings = std::get<orvella::geom::MultiPolygon>(pp.value).polygons.at(0);
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(rings[0].size(), 4u);
    EXPECT_EQ(rings[1].size(), 3u);
    EXPECT_NEAR(rings[0][0].x, 0, 1e-9);
    EXPECT_NEAR(rings[0][0].y, 0, 1e-9);

    Geometry pt = Geometry::point(110, 20);
    EXPECT_EQ(std::get<orvella::geom::Point>(projection::project_geometry(pt, utm.get()).value).c,
              *utm->forward(110, 20));
}

TEST(ProjectionViews, ViewToGround) {
    auto g = projection::view_to_ground(nullptr, 0, 0, 10);
    EXPECT_EQ(g.lon, 0);
    EXPECT_EQ(g.lat, 0);
    EXPECT_EQ(g.resolution, 10);

    // The forward Mercator formula written out, so the inverse is tested against y for latitude 60
    // and not against its own counterpart. A quarter of the world's width is 90 degrees, and the
    // resolution shrinks by cos 60, from 10 to 5.
    double y60 = std::log(std::tan(std::numbers::pi / 4 + 60 * kDeg / 2)) * 6378137.0;
    auto h = projection::view_to_ground(nullptr, 20037508.342789244 / 2, y60, 10);
    EXPECT_NEAR(h.lon, 90, 1e-9);
    EXPECT_NEAR(h.lat, 60, 1e-9);
    EXPECT_NEAR(h.resolution, 5, 1e-9);

    // A y that isn't finite puts the centre at (0, 0), yet the resolution is not the 10 that
    // belongs to the equator: it is 10 * 0.01 = 0.1.
    for (double y : {kNaN, kInf, -kInf}) {
        auto n = projection::view_to_ground(nullptr, 0, y, 10);
        EXPECT_EQ(n.lon, 0);
        EXPECT_EQ(n.lat, 0);
        EXPECT_NEAR(n.resolution, 0.1, 1e-12);
    }
    // A non-finite x keeps the centre at (0, 0) but the scale still comes from y.
    auto nx = projection::view_to_ground(nullptr, kNaN, y60, 10);
    EXPECT_EQ(nx.lon, 0);
    EXPECT_EQ(nx.lat, 0);
    EXPECT_NEAR(nx.resolution, 5, 1e-9);

    auto robin = build("robinson");
    ASSERT_TRUE(robin);
    auto off = projection::view_to_ground(robin.get(), 1e9, 0, 7);
    EXPECT_EQ(off.lon, 0);
    EXPECT_EQ(off.lat, 0);
    // A view centred off the map falls back to (0, 0) while its resolution still uses the scale at
    // the original point.
    EXPECT_EQ(off.resolution, 7 * robin->metres_per_unit(1e9, 0));
    auto c = robin->forward(20, 30);
    auto on = projection::view_to_ground(robin.get(), c->x, c->y, 2);
    EXPECT_NEAR(on.lon, 20, 1e-9);
    EXPECT_NEAR(on.lat, 30, 1e-9);
}

// ---------------------------------------------------------------------------
// Seams and selection outlines
// ---------------------------------------------------------------------------

TEST(ProjectionSeam, StraightSeamsOfWorldProjections) {
    for (const char* spec : {"robinson", "ESRI:54008", "mollweide", "equirectangular +lon_0=150"}) {
        auto p = build(spec);
        ASSERT_TRUE(p);
        const SeamProfile& s = p->seam_profile();
        // The seam is not wrapped into the usual range: a central meridian of 150 gives 330.
        EXPECT_NEAR(s.seam_lon, p->central_meridian() + 180, 1e-9) << spec;
        // The edge of these maps is one meridian, so the seam has the same longitude at each
        // latitude and deviates nowhere.
        for (double w : s.widths) EXPECT_EQ(w, 0) << spec;
        EXPECT_EQ(&s, &p->seam_profile());  // computed once
    }
    auto moll = build("mollweide +lon_0=-30");
    ASSERT_TRUE(moll);
    // find_seam takes the latitude first and then a longitude to search near, the reverse of
    // forward.
    auto seam = moll->find_seam(40, 150);
    ASSERT_TRUE(seam);
    EXPECT_NEAR(*seam, 150, 1e-9);
    EXPECT_FALSE(moll->find_seam(kNaN, 150));
}

// A world projection on another datum: the shift to it moves the seam a
// little differently at every latitude, so the full profile is searched.
TEST(ProjectionSeam, DatumShiftedWorldProjectionGetsAFullProfile) {
    auto p = build("EPSG:3002");
    ASSERT_TRUE(p);
    ASSERT_EQ(p->kind(), Projection::Kind::Proj);
    ASSERT_TRUE(p->region().is_whole());
    const SeamProfile& s = p->seam_profile();
    EXPECT_NEAR(s.seam_lon, p->central_meridian() + 180, 0.01);
    auto equator = p->find_seam(0, p->central_meridian() + 180);
    ASSERT_TRUE(equator);
    // The equator's seam is the reference the widths are measured from, so it must be the very
    // same number.
    EXPECT_EQ(s.seam_lon, *equator);
    bool any = false;
    for (std::size_t i = 0; i < SeamProfile::kSamples; ++i) {
        EXPECT_TRUE(std::isfinite(s.widths[i]));
        EXPECT_GE(s.widths[i], 0);
        EXPECT_LT(s.widths[i], 0.1);  // a few arc seconds, more toward the poles
        // The search may find nothing at a latitude. In that case only the bounds above apply to
        // its width.
        if (auto seam = p->find_seam(SeamProfile::sample_lat(i), p->central_meridian() + 180)) {
            EXPECT_EQ(s.widths[i], std::fabs(*seam - s.seam_lon)) << i;
        }
        any = any || s.widths[i] > 0;
    }
    // Without this, a profile of zeros, as the straight seams get, would pass every check in the
    // loop.
    EXPECT_TRUE(any);
}

TEST(ProjectionSeam, SeamProfileIsSharedAcrossThreads) {
    auto p = build("mollweide +lon_0=10");
    ASSERT_TRUE(p);
    std::vector<std::thread> threads;
    std::vector<const SeamProfile*> seen(4);
    // The list already has its full size and each thread writes only its own slot, so no lock is
    // needed. The index is captured by value because the loop changes it while threads are
    // starting.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &p->seam_profile(); });
    // Joining comes before the reads below, which would otherwise race with the writes.
    for (auto& t : threads) t.join();
    for (auto* s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_NEAR(seen[0]->seam_lon, 190, 1e-9);
}

TEST(ProjectionSeam, WidthAtTakesTheLargerNeighbour) {
    SeamProfile s;
    // Each width equals its own index, so the answer tells which sample was picked.
    for (std::size_t i = 0; i < SeamProfile::kSamples; ++i) s.widths[i] = static_cast<double>(i);
    struct Case {
        double lat, width;
    };
    // Samples lie 5 degrees apart, and a latitude takes the larger width of the two samples around
    // it. 2.5 lies between samples 18 and 19 and gives 19. A latitude right on a sample also looks
    // at the next one: -85 is sample 1 and gives 2. Values past the ends use the last pair, and
    // NaN uses the first.
    const Case cases[] = {{-90, 1},  {-200, 1}, {-89.9, 1}, {-85, 2},  {0, 19},
                          {2.5, 19}, {87, 36},  {90, 36},   {400, 36}, {kNaN, 1}};
    for (const auto& c : cases) EXPECT_EQ(s.width_at(c.lat), c.width) << c.lat;
    // The two end samples stand at 89.9 and not 90, just short of the poles. The others follow -90
    // + 5 * i, so sample 18 is the equator.
    EXPECT_EQ(SeamProfile::sample_lat(0), -89.9);
    EXPECT_EQ(SeamProfile::sample_lat(1), -85);
    EXPECT_EQ(SeamProfile::sample_lat(18), 0);
    EXPECT_EQ(SeamProfile::sample_lat(36), 89.9);
}

TEST(ProjectionSeam, SplitAtSeamCutsWorldGeometry) {
    auto robin = build("robinson");
    ASSERT_TRUE(robin);
    Geometry line(MultiLineString{{{{170, 0}, {190, 0}}}});
    Geometry cut = Projection::split_at_seam(robin.get(), line);
    const auto& lines = std::get<MultiLineString>(cut.value).lines;
    ASSERT_EQ(lines.size(), 2u);
    // One piece on each side of the map, none crossing it.
    for (const auto& l : lines) {
        ASSERT_GE(l.size(), 2u);
        // With the seam at 180, the pieces run from 170 to 180 and from -180 to -170. A piece
        // whose ends differ in sign would be drawn across the whole map.
        EXPECT_EQ(std::signbit(l.front().x), std::signbit(l.back().x));
    }
    // Regional projections only project.
    auto utm = build("vn2000Utm48");
    Geometry near(MultiLineString{{{{100, 10}, {110, 10}}}});
    EXPECT_EQ(Projection::split_at_seam(utm.get(), near),
              projection::project_geometry(near, utm.get()));
    // Web Mercator doesn't cut either, although this line runs past 180.
    EXPECT_EQ(Projection::split_at_seam(nullptr, line),
              projection::project_geometry(line, nullptr));
}

TEST(SelectionOutline, RefusalsInOrder) {
    auto robin = build("robinson");
    auto utm = build("vn2000Utm48");
    ASSERT_TRUE(robin && utm);
    struct Case {
        const Projection* p;
        std::vector<Coord> outline;
        std::string error;  // empty: passes
    };
    const std::string invalid = "Selection outline contains an invalid longitude or latitude.";
    const std::string outside = "Selection outline is outside the active projection.";
    const std::string latitude = "Selection outline exceeds the Web Mercator latitude range.";
    const std::string close =
        "Selection outline is too close to the active projection's wrap seam.";
    const std::string crosses = "Selection outline crosses the active projection's wrap seam.";
    // Vertices are tested in order and the first problem wins: latitude 86 before 91 reports the
    // Mercator range, the reverse order an invalid value. An outline that starts on the seam is
    // too close to it, while one that gets there from 170 crosses it. Stopping at 179.99 is
    // allowed. The Mercator limit doesn't apply to Robinson, which takes the pole, and an empty
    // outline passes.
    const Case cases[] = {
        {nullptr, {{0, 0}, {10, 0}, {10, 10}}, ""},
        {nullptr, {{170, 0}, {179.99, 0}, {179.99, 10}, {170, 10}}, ""},
        {nullptr, {{170, 0}, {-170, 0}, {-170, 10}}, crosses},
        {nullptr, {{170, 0}, {180, 0}, {170, 10}}, crosses},
        {nullptr, {{180, 0}, {-170, 0}, {-170, 10}}, close},
        {nullptr, {{0, 0}, {181, 0}, {0, 10}}, invalid},
        {nullptr, {{0, 0}, {kNaN, 0}}, invalid},
        {nullptr, {{0, 86}, {0, 0}, {0, 91}}, latitude},
        {nullptr, {{0, 91}, {0, 86}}, invalid},
        {nullptr, {}, ""},
        {robin.get(), {{0, 0}, {10, 0}, {10, 10}}, ""},
        {robin.get(), {{170, 0}, {180, 0}, {170, 10}}, crosses},
        {robin.get(), {{180, 0}, {-170, 0}, {-170, 10}}, close},
        {robin.get(), {{-180, 0}, {-170, 0}, {-170, 10}}, close},
        {robin.get(), {{170, 0}, {-170, 0}, {-170, 10}}, crosses},
        {robin.get(), {{0, 89.9}, {10, 90}, {20, 89}}, ""},
        {utm.get(), {{100, 10}, {110, 10}, {110, 20}}, ""},
        {utm.get(), {{100, 10}, {140, 10}, {110, 20}}, outside},
        {utm.get(), {{100, 10}, {140, 10}, {110, 95}}, outside},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto r = select::project_outline(cases[i].p, cases[i].outline);
        if (cases[i].error.empty()) {
            // Reading the error is valid here because the message is evaluated only when the
            // expectation fails, that is, when there is an error.
            EXPECT_TRUE(r) << "case " << i << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << "case " << i;
            EXPECT_EQ(r.error(), cases[i].error) << "case " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Building errors and the per-thread cache
// ---------------------------------------------------------------------------

TEST(ProjectionBuild, ErrorsNameTheSpec) {
    struct Case {
        const char* spec;
        const char* error;
    };
    // A geographic system, a raw PROJ string, an override out of range and an unknown name are
    // each refused with their own sentence. The text is compared in full, so a change of wording
    // has to be made here too.
    const Case cases[] = {
        {"EPSG:4326", "EPSG:4326 is in degrees: pick a projected coordinate system"},
        {"+proj=merc", "PROJ strings aren't taken: pick a preset, or an EPSG or ESRI code"},
        {"robinson +lon_0=500", "lon_0 is from -180 to 180 degrees, not 500"},
        {"no such thing", "unknown projection 'no such thing'"},
    };
    for (const auto& c : cases) {
        auto p = Projection::from_spec(c.spec);
        ASSERT_FALSE(p) << c.spec;
        EXPECT_EQ(p.error(), c.error);
    }
}

// Codes across the ESRI table either build or fail with a sentence naming them.
TEST(ProjectionBuild, EsriCodesBuildOrSayWhy) {
    std::size_t built = 0, tried = 0;
    const auto rows = orvella::data::crs::esri_definitions();
    // Every 23rd row is enough to spread over the table without building all of it.
    for (std::size_t i = 0; i < rows.size(); i += 23) {
        ++tried;
        const std::string spec = "ESRI:" + std::to_string(rows[i].code);
        auto p = Projection::from_spec(spec);
        if (p) {
            ++built;
            continue;
        }
        EXPECT_TRUE(p.error().starts_with(spec + ": ")) << p.error();
    }
    // The division is on integers: of 100 codes tried, at least 91 must build. The strict
    // comparison also fails on an empty table, where 0 is not greater than 0.
    EXPECT_GT(built, tried * 9 / 10);
}

TEST(ProjectionCache, RemembersBuildsAndFailuresPerThread) {
    // A fresh thread starts with an empty cache.
    std::thread([] {
        EXPECT_EQ(projection::cache_stats().entries, 0u);
        // Web Mercator and the globe have no projection object. They give null without adding to
        // the build count.
        EXPECT_FALSE(projection::cached(MapProjection::web_mercator()));
        EXPECT_FALSE(projection::cached(MapProjection::globe()));
        EXPECT_EQ(projection::cache_stats().builds, 0u);

        // The key ignores letter case and surrounding blanks, so both spellings share one object
        // and one build.
        auto a = projection::cached(MapProjection::custom("Robinson"));
        auto b = projection::cached(MapProjection::custom(" robinson"));
        ASSERT_TRUE(a);
        EXPECT_EQ(a, b);
        EXPECT_EQ(projection::cache_stats().builds, 1u);

        // A failure is remembered as well: the second spelling finds the stored entry and the
        // build count stays at 2.
        EXPECT_FALSE(projection::cached(MapProjection::custom("EPSG:4326")));
        EXPECT_FALSE(projection::cached(MapProjection::custom("epsg:4326 ")));
        EXPECT_EQ(projection::cache_stats().builds, 2u);
        EXPECT_EQ(projection::cache_stats().entries, 2u);

        // Filling to 32 entries keeps them all; the 33rd distinct spec starts over.
        for (int i = 0; i < 30; ++i) {
            auto p = projection::cached(
                MapProjection::custom("robinson +lon_0=" + std::to_string(i + 1)));
            ASSERT_TRUE(p);
        }
        EXPECT_EQ(projection::cache_stats().entries, 32u);
        auto again = projection::cached(MapProjection::custom("ROBINSON"));
        EXPECT_EQ(again, a);
        EXPECT_EQ(projection::cache_stats().builds, 32u);
        // This is the 33rd distinct spec: the cache is emptied first, so the new entry is the only
        // one left.
        projection::cached(MapProjection::custom("robinson +lon_0=-5"));
        EXPECT_EQ(projection::cache_stats().entries, 1u);
        EXPECT_EQ(projection::cache_stats().builds, 33u);
        // The projection a caller holds outlives its cache entry.
        EXPECT_TRUE(a->forward(0, 0));
        auto rebuilt = projection::cached(MapProjection::custom("robinson"));
        // Comparing addresses proves a new build only because a is still held: its memory can't be
        // reused for the new object.
        EXPECT_NE(rebuilt, a);
    }).join();
}

TEST(ProjectionCache, LocalViewsAreAvailable) {
    EXPECT_TRUE(projection::local_views_available());
    // Asking twice must give the same answer.
    EXPECT_EQ(projection::local_views_available(), projection::local_views_available());
}

}  // namespace
