/*
 * Checks the layer over the PROJ library: a text is parsed into a definition, two definitions make
 * a transformer, and the transformer rewrites coordinates in place. Failures at parsing carry both
 * a message and a kind, which separates a method the library lacks, a malformed definition and a
 * text refused by policy. Angles are in radians unless a transformer is created for degrees, so
 * expected values in degrees are scaled before they are compared. The remaining tests cover the
 * texts looked up by EPSG code, the data directory, angle reading and method names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "data/crs/proj_adapter.hpp"
#include "testing.hpp"

namespace {

namespace proj = orvella::data::proj;
using proj::Definition;
using proj::ErrorKind;
using proj::Transformer;

// Radians in one degree. Reported angles are divided by it and radian inputs multiplied by it.
constexpr double kDeg = 0.017453292519943295;
using orvella::tests::kNaN;
TEST(ProjDefinition, TellsUnknownMethodsFromOtherErrors) {
    struct Case {
        const char* text;
        ErrorKind kind;
        const char* message;  // empty: any message
    };
    // The refused rows are stopped because of what they name (grids, model files, init files,
    // pipelines, paths), even where the value is harmless: `@null` stands for no grid in PROJ and
    // is refused all the same. The helmert row names a real PROJ operation, but one that converts
    // coordinates without being a coordinate system, so it counts as invalid and not as unknown.
    const Case cases[] = {
        {"+proj=nosuchmethod +ellps=WGS84", ErrorKind::UnknownMethod, "Unknown projection"},
        {"+proj=utm +zone=99 +datum=WGS84", ErrorKind::Invalid, "utm: Invalid value for zone"},
        {"+proj=tmerc +ellps=nosuchellipsoid", ErrorKind::Invalid, ""},
        {"+proj=lcc +lat_1=100 +ellps=GRS80", ErrorKind::Invalid,
         "lcc: Invalid value for lat_1: |lat_1| should be < 90°"},
        {"+ellps=WGS84", ErrorKind::Invalid, ""},
        {"+proj=utm +lon_0=100 +ellps=WGS84", ErrorKind::Invalid, "Invalid zone number"},
        {"+proj=helmert +x=1", ErrorKind::Invalid, "the definition is not a coordinate system"},
        {"+proj=defmodel +model=a.json", ErrorKind::Refused,
         "parameter '+model=a.json' is not allowed in coordinate system definition"},
        {"+proj=longlat +nadgrids=@null", ErrorKind::Refused,
         "parameter '+nadgrids=@null' is not allowed in coordinate system definition"},
        {"+init=epsg:4326", ErrorKind::Refused,
         "parameter '+init=epsg:4326' is not allowed in coordinate system definition"},
        {"+proj=pipeline +step +proj=utm +zone=32", ErrorKind::Refused,
         "parameter '+proj=pipeline' is not allowed in coordinate system definition"},
        {"+proj=tinshift +file=x.json", ErrorKind::Refused,
         "parameter '+file=x.json' is not allowed in coordinate system definition"},
        {"+proj=vgridshift +grids=egm96_15.gtx", ErrorKind::Refused, ""},
        {"+proj=longlat +ellps=/etc/passwd", ErrorKind::Refused,
         "file path in parameter is not allowed in coordinate system definition"},
        {"/etc/passwd", ErrorKind::Refused,
         "file path in parameter is not allowed in coordinate system definition"},
        {"+proj=longlat +datum=WGS84 ./x", ErrorKind::Refused,
         "file path in parameter is not allowed in coordinate system definition"},
    };
    for (const auto& c : cases) {
        // Reset for each case. No row expects None, so a parse that failed without setting the
        // kind would be caught here.
        ErrorKind kind = ErrorKind::None;
        const auto d = Definition::parse(c.text, &kind);
        ASSERT_FALSE(d.has_value()) << c.text;
        EXPECT_EQ(kind, c.kind) << c.text << ": " << d.error();
        if (*c.message) {
            EXPECT_EQ(d.error(), c.message) << c.text;
        }
        // Rows without an expected message still have to explain the failure somehow.
        EXPECT_FALSE(d.error().empty()) << c.text;
    }
}

// Both limits are passed by a small margin. The long text exceeds the byte limit by the length of
// its prefix, and the other has two words plus kMaxDefinitionWords more. The words themselves are
// ordinary ones, so the Refused kind comes from the size and the count.
TEST(ProjDefinition, LimitsSizeAndWordCount) {
    ErrorKind kind = ErrorKind::None;
    std::string huge =
        "+proj=longlat +datum=WGS84 +title=" + std::string(proj::kMaxDefinitionBytes, 'x');
    EXPECT_FALSE(Definition::parse(huge, &kind).has_value());
    EXPECT_EQ(kind, ErrorKind::Refused);
    std::string many = "+proj=longlat +datum=WGS84";
    for (std::size_t i = 0; i < proj::kMaxDefinitionWords; ++i) many += " +no_defs";
    EXPECT_FALSE(Definition::parse(many, &kind).has_value());
    EXPECT_EQ(kind, ErrorKind::Refused);
    // A NUL byte never reaches the library.
    const std::string nul("+proj=longlat +datum=WGS84\0 +nadgrids=x", 40);
    // The explicit length of 40 keeps the NUL at index 26 and the grid word behind it. Built from
    // the bare literal, the string would end after `WGS84` and parse normally.
    EXPECT_FALSE(Definition::parse(nul, &kind).has_value());
}

TEST(ProjDefinition, ReportsEllipsoidOriginMeridianAndUnit) {
    struct Case {
        const char* text;
        double a, b, lon_0_deg, lat_0_deg, pm_deg, to_meter;
        bool geographic;
    };
    const double wgs_b = 6356752.314245179;
    // A UTM definition reports the central meridian of its zone, 6 * zone - 183 degrees: 15 for
    // zone 33 and -177 for zone 1. `10d30'` reads as 10.5 degrees, a US survey foot is 1200/3937
    // m, and `+R` makes both semi-axes equal. The Krovak row names no origin, so the method's own
    // defaults show up.
    const Case cases[] = {
        {"+proj=longlat +datum=WGS84 +no_defs", 6378137, wgs_b, 0, 0, 0, 1, true},
        {"+proj=latlong +ellps=WGS84", 6378137, wgs_b, 0, 0, 0, 1, true},
        {"+proj=utm +zone=33 +datum=WGS84", 6378137, wgs_b, 15, 0, 0, 1, false},
        {"+proj=utm +zone=1 +south +ellps=GRS80", 6378137, 6356752.314140356, -177, 0, 0, 1, false},
        {"+proj=tmerc +lon_0=10d30' +lat_0=-12.25 +ellps=bessel +units=us-ft", 6377397.155,
         6356078.962818189, 10.5, -12.25, 0, 0.3048006096012192, false},
        {"+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +datum=WGS84", 6378137, wgs_b, -45, 90, 0, 1,
         false},
        {"+proj=krovak +ellps=bessel", 6377397.155, 6356078.962818189, 24.833333333333332, 49.5, 0,
         1, false},
        {"+proj=longlat +ellps=WGS84 +pm=paris", 6378137, wgs_b, 0, 0, 2.33722917, 1, true},
        {"+proj=merc +R=6378137 +to_meter=1000", 6378137, 6378137, 0, 0, 0, 1000, false},
        {"+proj=robin +a=6371000 +b=6371000 +type=crs", 6371000, 6371000, 0, 0, 0, 1, false},
    };
    for (const auto& c : cases) {
        const auto d = Definition::parse(c.text);
        ASSERT_TRUE(d.has_value()) << c.text << ": " << d.error();
        EXPECT_NEAR(d->semi_major(), c.a, 1e-3) << c.text;
        EXPECT_NEAR(d->semi_minor(), c.b, 1e-3) << c.text;
        EXPECT_NEAR(d->lon_0() / kDeg, c.lon_0_deg, 1e-9) << c.text;
        EXPECT_NEAR(d->lat_0() / kDeg, c.lat_0_deg, 1e-9) << c.text;
        EXPECT_NEAR(d->prime_meridian() / kDeg, c.pm_deg, 1e-8) << c.text;
        EXPECT_NEAR(d->to_meter(), c.to_meter, 1e-15) << c.text;
        EXPECT_EQ(d->is_geographic(), c.geographic) << c.text;
        // The last row is given with `+type=crs`, so the stored text has to drop that word.
        EXPECT_EQ(d->text().find("type=crs"), std::string::npos) << c.text;
    }
    // Geocentric systems are a class of their own, so code that asks only is_geographic() would
    // take one for a projected system.
    const auto geocent = Definition::parse("+proj=geocent +datum=WGS84");
    ASSERT_TRUE(geocent.has_value());
    EXPECT_TRUE(geocent->is_geocentric());
    EXPECT_FALSE(geocent->is_geographic());
    EXPECT_EQ(geocent->method(), "geocent");
}

// With no unit given, the longitude/latitude side is in radians in both directions. The point is
// where the central meridian of zone 33 meets the equator, so the easting is exactly the false
// easting of 500000 m.
TEST(ProjTransformer, RadiansForLongitudeLatitudeSides) {
    const auto utm = Definition::parse("+proj=utm +zone=33 +datum=WGS84");
    const auto ll = Definition::parse("+proj=longlat +datum=WGS84");
    ASSERT_TRUE(utm && ll);
    const auto fwd = Transformer::create(*ll, *utm);
    ASSERT_TRUE(fwd.has_value()) << fwd.error();
    double x = 15 * kDeg, y = 0;
    ASSERT_TRUE(fwd->transform(x, y));
    EXPECT_NEAR(x, 500000, 1e-6);
    EXPECT_NEAR(y, 0, 1e-6);
    // transform() has overwritten x and y with metres, and these now serve as the input of the
    // inverse.
    ASSERT_TRUE(fwd->transform(x, y, proj::Direction::Inverse));
    EXPECT_NEAR(x, 15 * kDeg, 1e-14);
    EXPECT_NEAR(y, 0, 1e-14);

    const auto deg = Transformer::create(*ll, *utm, proj::AngleUnit::Degrees);
    ASSERT_TRUE(deg.has_value());
    double dx = 15, dy = 0;
    ASSERT_TRUE(deg->transform(dx, dy));
    EXPECT_NEAR(dx, 500000, 1e-6);

    // Input that can't be converted is reported by the return value: first a NaN, then metres far
    // beyond anything the projection can reach.
    double bad_x = kNaN, bad_y = 0;
    EXPECT_FALSE(fwd->transform(bad_x, bad_y));
    double far_x = 1e30, far_y = 1e30;
    EXPECT_FALSE(fwd->transform(far_x, far_y, proj::Direction::Inverse));
}

// Both sources use the Bessel ellipsoid and differ only in `+towgs84`, so any difference between
// the results is the datum shift. The bound of 5e-4 degrees is roughly 55 m of latitude, well
// above rounding noise.
TEST(ProjTransformer, DatumShiftFollowsTheTexts) {
    const auto ll = Definition::parse("+proj=longlat +datum=WGS84");
    const auto shifted = Definition::parse(
        "+proj=longlat +ellps=bessel +towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7");
    const auto unshifted = Definition::parse("+proj=longlat +ellps=bessel");
    ASSERT_TRUE(ll && shifted && unshifted);
    const auto a = Transformer::create(*shifted, *ll, proj::AngleUnit::Degrees);
    const auto b = Transformer::create(*unshifted, *ll, proj::AngleUnit::Degrees);
    ASSERT_TRUE(a && b);
    double ax = 10, ay = 50, bx = 10, by = 50;
    ASSERT_TRUE(a->transform(ax, ay));
    ASSERT_TRUE(b->transform(bx, by));
    // Without +towgs84 no shift is made, as in PROJ.4.
    EXPECT_NEAR(bx, 10, 1e-12);
    EXPECT_NEAR(by, 50, 1e-12);
    EXPECT_GT(std::hypot(ax - 10, ay - 50), 5e-4);
}

TEST(ProjTransformer, ManyPointsInPlace) {
    const auto utm = Definition::parse("+proj=utm +zone=32 +ellps=GRS80 +units=m");
    const auto ll = Definition::parse("+proj=longlat +datum=WGS84");
    ASSERT_TRUE(utm && ll);
    const auto t = Transformer::create(*utm, *ll, proj::AngleUnit::Degrees);
    ASSERT_TRUE(t.has_value());
    std::vector<double> xs = {500000, 600000, kNaN, 1e30, 400000};
    std::vector<double> ys = {5000000, 5500000, 0,
                              1e30,    6000000, 99};  // longer: the extra value is left alone
    // The expected values are worked out one point at a time beforehand, because transform_many()
    // overwrites its input.
    std::vector<double> ex, ey;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        double x = xs[i], y = ys[i];
        if (t->transform(x, y)) {
            ex.push_back(x);
            ey.push_back(y);
        } else {
            ex.push_back(kNaN);
            ey.push_back(kNaN);
        }
    }
    // The count covers converted points only: the NaN and the 1e30 point fail, which leaves 3 of
    // 5. The failed ones become NaN in both arrays and don't stop those after them.
    EXPECT_EQ(t->transform_many(xs, ys), 3u);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (std::isnan(ex[i])) {
            EXPECT_TRUE(std::isnan(xs[i]) && std::isnan(ys[i])) << i;
        } else {
            EXPECT_EQ(xs[i], ex[i]) << i;
            EXPECT_EQ(ys[i], ey[i]) << i;
        }
    }
    EXPECT_EQ(ys.back(), 99);
    EXPECT_EQ(t->transform_many(std::span<double>{}, std::span<double>{}), 0u);
}

// Geocentric 4978 has a text too; the codes without one are the vertical system, the ellipsoid and
// the two numbers that name nothing.
TEST(ProjEpsgText, GivesProj4TextsOfHorizontalSystemsOnly) {
    EXPECT_EQ(proj::epsg_proj_text(4326), "+proj=longlat +datum=WGS84 +no_defs");
    EXPECT_EQ(proj::epsg_proj_text(32633), "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs");
    EXPECT_EQ(proj::epsg_proj_text(4978), "+proj=geocent +datum=WGS84 +units=m +no_defs");
    const auto swiss = proj::epsg_proj_text(2056);
    ASSERT_TRUE(swiss);
    EXPECT_NE(swiss->find("+proj=somerc"), std::string::npos);
    EXPECT_NE(swiss->find("+towgs84=674.374,15.056,405.346,0,0,0,0"), std::string::npos);
    // Web Mercator's sphere is written without the grid word that keeps it unshifted.
    const auto merc = proj::epsg_proj_text(3857);
    ASSERT_TRUE(merc);
    EXPECT_EQ(merc->find("nadgrids"), std::string::npos);
    EXPECT_EQ(merc->find("wktext"), std::string::npos);
    EXPECT_EQ(proj::epsg_proj_text(5714), std::nullopt);  // vertical
    EXPECT_EQ(proj::epsg_proj_text(7030), std::nullopt);  // an ellipsoid
    EXPECT_EQ(proj::epsg_proj_text(0), std::nullopt);
    EXPECT_EQ(proj::epsg_proj_text(99999999), std::nullopt);
}

TEST(ProjSetup, SearchesOnlyTheInstalledData) {
    const std::string& dir = proj::data_directory();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(dir == "/usr/share/proj" || dir == "/usr/local/share/proj") << dir;
}

// 10d30'36"W is 10 + 30/60 + 36/3600 = 10.51, negated for west. The hemisphere letter may be lower
// case, and empty text gives none instead of zero.
TEST(ProjAngles, ReadLikeTheLibrary) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"10", 10.0},  {"-12.5", -12.5},   {"10d30'", 10.5}, {"10d30'36\"W", -10.51},
        {"45n", 45.0}, {"", std::nullopt},
    };
    for (const auto& [text, deg] : cases) {
        const auto r = proj::parse_angle(text);
        ASSERT_EQ(r.has_value(), deg.has_value()) << text;
        if (deg) {
            EXPECT_NEAR(*r / kDeg, *deg, 1e-12) << text;
        }
    }
}

TEST(ProjMethods, KnowsTheLibrarysNames) {
    EXPECT_TRUE(proj::has_method("utm"));
    EXPECT_TRUE(proj::has_method("lcc"));
    EXPECT_FALSE(proj::has_method("nosuchmethod"));
    // The method is found wherever `+proj=` stands in the text. Without that word the answer is
    // empty.
    EXPECT_EQ(proj::method_of("+ellps=GRS80 +proj=lcc +lat_1=10"), "lcc");
    EXPECT_EQ(proj::method_of("+ellps=GRS80"), "");
}

}  // namespace
