/*
 * Checks the path from a PROJ string to a working sinusoidal projection. The text is split into
 * tokens, numbers are looked up by key, and sinusoidal_from_proj returns a projection, an error
 * text or NotSinusoidal. Later tests take the projection through parse_ok or Sinusoidal::make and
 * check its coefficients, then forward and inverse with their limits and the wrapping of
 * longitudes. The last test compares forward with PROJ's cs2cs where that is installed.
 */
#include "geom/sinusoidal.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace orvella::geom {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
// Squared eccentricity from the flattening f as (2 - f) * f. Tests compare it with EXPECT_EQ, so
// regrouping this expression could change the last bit and fail them.
const double kWgs84Es = (2.0 - 1.0 / 298.257223563) * (1.0 / 298.257223563);

// Reports a failure and returns a default projection instead of stopping, since an ASSERT can't be
// used in a function that returns a value. The caller's later checks then run on that default.
Sinusoidal parse_ok(const std::string& text) {
    auto r = sinusoidal_from_proj(text);
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << text << " -> " << *e;
    if (std::holds_alternative<NotSinusoidal>(r)) ADD_FAILURE() << text << " -> not sinusoidal";
    if (auto* s = std::get_if<Sinusoidal>(&r)) return *s;
    return Sinusoidal{};
}

TEST(ProjTokens, SplitsAndStrips) {
    // Covers several rules at once: all leading plus signs go, Unicode spaces separate like ASCII
    // ones, and a key without '=' gets the same empty value as "x=". The spaces around the lone
    // "+" make it a token of its own with an empty key.
    auto t = proj_tokens("  +proj=sinu ++lon_0=10\t+no_defs\u00A0+a=1=2 + x= \u2003last");
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0].key, "proj");
    EXPECT_EQ(t[0].value, "sinu");
    EXPECT_EQ(t[1].key, "lon_0");
    EXPECT_EQ(t[1].value, "10");
    EXPECT_EQ(t[2].key, "no_defs");
    EXPECT_EQ(t[2].value, "");
    EXPECT_EQ(t[3].key, "a");
    EXPECT_EQ(t[3].value, "1=2");  // split at the first '=' only
    EXPECT_EQ(t[4].key, "");       // a lone "+"
    EXPECT_EQ(t[5].key, "x");
    EXPECT_EQ(t[5].value, "");
    EXPECT_EQ(t[6].key, "last");
    EXPECT_TRUE(proj_tokens("").empty());
    EXPECT_TRUE(proj_tokens(" \u3000\n").empty());
    // Invalid UTF-8 is part of a piece, not a separator.
    auto bad = proj_tokens("a\xff b");
    ASSERT_EQ(bad.size(), 2u);
    EXPECT_EQ(bad[0].key, "a\xff");
}

TEST(ProjTokens, AtMostSixtyFour) {
    std::string text;
    // Writes keys k0 to k99. Finding k63 at index 63 shows that the first 64 are kept in order and
    // the rest dropped.
    for (int i = 0; i < 100; ++i) text += "+k" + std::to_string(i) + "=1 ";
    auto t = proj_tokens(text);
    ASSERT_EQ(t.size(), 64u);
    EXPECT_EQ(t[63].key, "k63");
}

TEST(ProjNumber, PresentAbsentOrError) {
    // Covers a repeated key, a number with a leading plus, one too large for a double (1e400), and
    // the words inf and NaN, which count as errors although many number parsers take them.
    auto t = proj_tokens("+a=6378137 +b=abc +c=inf +d=1e400 +e= +f=+2.5 +g=NaN +a=5");
    // Absence has its own type, so a caller can tell a missing key from one given as 0.
    EXPECT_TRUE(std::holds_alternative<NotPresent>(proj_number(t, "z")));
    EXPECT_EQ(std::get<double>(proj_number(t, "a")), 6378137.0);  // first token wins
    EXPECT_EQ(std::get<double>(proj_number(t, "f")), 2.5);
    EXPECT_EQ(std::get<std::string>(proj_number(t, "b")), "+b=abc isn't a number");
    EXPECT_EQ(std::get<std::string>(proj_number(t, "c")), "+c=inf isn't a number");
    EXPECT_EQ(std::get<std::string>(proj_number(t, "d")), "+d=1e400 isn't a number");
    // A key that is there with an empty value is an error, not an absent key.
    EXPECT_EQ(std::get<std::string>(proj_number(t, "e")), "+e= isn't a number");
    EXPECT_EQ(std::get<std::string>(proj_number(t, "g")), "+g=NaN isn't a number");
    // Keys are matched with their letter case.
    EXPECT_TRUE(std::holds_alternative<NotPresent>(proj_number(t, "A")));
}

TEST(SinusoidalFromProj, NotSinusoidal) {
    // Both the key and the value must match in letter case. In "+proj= sinu" the space ends the
    // token, which leaves proj with an empty value and a separate key sinu.
    for (const char* text : {"", "+lon_0=0 +datum=WGS84", "+proj=merc +datum=WGS84", "+proj=Sinu",
                             "+proj", "+proj= sinu", "+PROJ=sinu"}) {
        EXPECT_TRUE(std::holds_alternative<NotSinusoidal>(sinusoidal_from_proj(text))) << text;
    }
    // Only the first proj token counts.
    EXPECT_TRUE(
        std::holds_alternative<NotSinusoidal>(sinusoidal_from_proj("+proj=merc +proj=sinu")));
    EXPECT_TRUE(std::holds_alternative<Sinusoidal>(sinusoidal_from_proj("+proj=sinu +proj=merc")));
}

TEST(SinusoidalFromProj, Refusals) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string scale = "a sinusoidal projection with a scale other than 1 isn't supported";
    const std::string shift = "a sinusoidal projection with a datum shift isn't supported";
    const std::string units = "a sinusoidal projection in units other than metres isn't supported";
    const std::string pm = "a sinusoidal projection with another prime meridian isn't supported";
    // The rows also fix the order of the checks: +k=0.9996 +bogus complains about bogus, because
    // all keys are looked at before any value. For +k=1 +k=2 +k_0=0.5 the first k passes, the
    // second is ignored and k_0 causes the refusal. Each item of towgs84 must be a number equal to
    // zero, so an empty item or a trailing comma is refused too. With a=1 and b=2 the flattening
    // is -1 and es is -3, which is impossible, and f=1 gives es = 1, just outside the range.
    const std::vector<Case> cases = {
        {"+proj=sinu +lat_1=10", "+lat_1 isn't supported in a sinusoidal projection"},
        {"+proj=sinu +Lon_0=10", "+Lon_0 isn't supported in a sinusoidal projection"},
        {"+proj=sinu +k=0.9996 +bogus", "+bogus isn't supported in a sinusoidal projection"},
        {"+proj=sinu +k=0.9996", scale},
        {"+proj=sinu +k=x", scale},
        {"+proj=sinu +k", scale},
        {"+proj=sinu +k=1 +k_0=2", scale},
        {"+proj=sinu +k=1 +k=2 +k_0=0.5", scale},
        {"+proj=sinu +towgs84=1,0,0", shift},
        {"+proj=sinu +towgs84", shift},
        {"+proj=sinu +towgs84=0,,0", shift},
        {"+proj=sinu +towgs84=0,0,", shift},
        {"+proj=sinu +towgs84=0,0,0,0,0,0,1e-9", shift},
        {"+proj=sinu +towgs84=0,0,nan", shift},
        // White space ends the token: the rest of a spaced list is a key of its own.
        {"+proj=sinu +towgs84=0, 0,0", "+0,0 isn't supported in a sinusoidal projection"},
        {"+proj=sinu +units=km", units},
        {"+proj=sinu +units=M", units},
        {"+proj=sinu +units", units},
        {"+proj=sinu +to_meter=0.3048", units},
        {"+proj=sinu +units=m +to_meter=abc", units},
        {"+proj=sinu +pm=paris", pm},
        {"+proj=sinu +pm=Greenwich", pm},
        {"+proj=sinu +pm=0.0", pm},
        {"+proj=sinu +R=abc", "+R=abc isn't a number"},
        {"+proj=sinu +R=inf", "+R=inf isn't a number"},
        {"+proj=sinu +a=x", "+a=x isn't a number"},
        // Errors in figure keys are reported even when they would not be used.
        {"+proj=sinu +a=6378137 +b=6356752 +rf=oops", "+rf=oops isn't a number"},
        {"+proj=sinu +a=6378137 +rf=298 +f=", "+f= isn't a number"},
        {"+proj=sinu +datum=ED50", "unknown datum ED50"},
        {"+proj=sinu +datum", "unknown datum "},
        {"+proj=sinu +ellps=intl", "unknown ellipsoid intl"},
        {"+proj=sinu +ellps=wgs84", "unknown ellipsoid wgs84"},
        {"+proj=sinu +ellps=bessel +datum=WGS84", "unknown ellipsoid bessel"},
        {"+proj=sinu +R=6371000 +lon_0=east", "+lon_0=east isn't a number"},
        {"+proj=sinu +R=6371000 +x_0=1e999", "+x_0=1e999 isn't a number"},
        {"+proj=sinu +R=6371000 +y_0=-nan", "+y_0=-nan isn't a number"},
        {"+proj=sinu +a=1 +b=2", "+proj=sinu +a=1 +b=2: not a possible sinusoidal projection"},
        {"+proj=sinu +R=0", "+proj=sinu +R=0: not a possible sinusoidal projection"},
        {"  +proj=sinu  +R=-5 ", "  +proj=sinu  +R=-5 : not a possible sinusoidal projection"},
        {"+proj=sinu +a=6378137 +f=1",
         "+proj=sinu +a=6378137 +f=1: not a possible sinusoidal projection"},
        // The unsupported key is seen before any value is checked.
        {"+proj=sinu +units=km +lat_2=3", "+lat_2 isn't supported in a sinusoidal projection"},
    };
    for (const Case& c : cases) {
        auto r = sinusoidal_from_proj(c.text);
        // Null when the result is a projection or NotSinusoidal, so it is asserted before being
        // read.
        const std::string* e = std::get_if<std::string>(&r);
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_EQ(*e, c.error) << c.text;
    }
}

TEST(SinusoidalFromProj, AcceptedFigures) {
    struct Case {
        std::string text;
        // A negative es is no real value here: it marks the row whose es is compared with a
        // tolerance.
        double a, es, lon_0, x_0, y_0;
    };
    const double b_wgs84 = 6378137.0 * (1.0 - 1.0 / 298.257223563);
    // Gets the flattening back from the two axes, 1 - b / a, the way a string with +a and +b has
    // to be read.
    const double f_wgs84_b = 1.0 - b_wgs84 / 6378137.0;
    const double f_grs80 = 1.0 / 298.257222101;
    const double f_clrk = 1.0 / 294.9786982;
    // The rows show which figure wins. R comes before everything, so a=x and an unknown ellps
    // beside it do no harm. With a, b comes before rf, and rf=0 gives way to f: f=0.5 makes es =
    // 1.5 * 0.5 = 0.75. With a alone the figure is a sphere. Without R or a, ellps comes before
    // datum, and with none of them GRS80 is used.
    const std::vector<Case> cases = {
        {"+proj=sinu +lon_0=0 +x_0=0 +y_0=0 +R=6371007.181 +units=m +no_defs", 6371007.181, 0, 0, 0,
         0},
        {"+proj=sinu +datum=WGS84", 6378137.0, kWgs84Es, 0, 0, 0},
        {"+proj=sinu", 6378137.0, (2.0 - f_grs80) * f_grs80, 0, 0, 0},
        {"+proj=sinu +datum=NAD83", 6378137.0, (2.0 - f_grs80) * f_grs80, 0, 0, 0},
        {"+proj=sinu +datum=NAD27", 6378206.4, (2.0 - f_clrk) * f_clrk, 0, 0, 0},
        {"+proj=sinu +ellps=clrk66 +datum=ED50", 6378206.4, (2.0 - f_clrk) * f_clrk, 0, 0, 0},
        {"+proj=sinu +a=6378137", 6378137.0, 0, 0, 0, 0},
        {"+proj=sinu +a=6378137 +b=" + std::to_string(b_wgs84), 6378137.0, -1, 0, 0, 0},
        {"+proj=sinu +a=6378137 +b=6378137 +rf=298.257223563", 6378137.0, 0, 0, 0, 0},
        {"+proj=sinu +a=6378137 +rf=298.257223563", 6378137.0, kWgs84Es, 0, 0, 0},
        {"+proj=sinu +a=6378137 +rf=0 +f=0.5", 6378137.0, 0.75, 0, 0, 0},
        {"+proj=sinu +a=6378137 +f=0.0033528106647474805", 6378137.0,
         (2.0 - 0.0033528106647474805) * 0.0033528106647474805, 0, 0, 0},
        {"+proj=sinu +R=1000 +a=x +ellps=nothing", 1000.0, 0, 0, 0, 0},
        {"+proj=sinu +R=6371000 +lon_0=-170 +x_0=500000 +y_0=-2.5", 6371000.0, 0, -170, 500000,
         -2.5},
        {"+proj=sinu +R=1 +k=1.0 +k_0=1 +towgs84=0,0,0 +pm=greenwich +units=m +to_meter=1", 1, 0, 0,
         0, 0},
        {"+proj=sinu +R=1 +towgs84=0,0.0,-0,+0,0e5 +pm=0 +lat_0=45 +type=crs +wktext", 1, 0, 0, 0,
         0},
        // The second k is never looked at.
        {"+proj=sinu +R=1 +k=1 +k=7", 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Sinusoidal s = parse_ok(c.text);
        EXPECT_EQ(s.a, c.a);
        if (c.es >= 0) {
            EXPECT_EQ(s.es, c.es);
        } else {
            // std::to_string writes b with six decimals, which shifts es by roughly 1e-13, so this
            // row can't be compared exactly.
            EXPECT_NEAR(s.es, (2.0 - f_wgs84_b) * f_wgs84_b, 1e-12);
            EXPECT_NEAR(s.es, 0.00669438, 1e-8);
        }
        EXPECT_EQ(s.lon_0, c.lon_0);
        EXPECT_EQ(s.x_0, c.x_0);
        EXPECT_EQ(s.y_0, c.y_0);
    }
}

TEST(SinusoidalFromProj, OnlyFirstSixtyFourTokensRead) {
    std::string text = "+proj=sinu +R=6371000";
    // Two tokens plus 62 fill the limit of 64, so +lat_1 is the 65th and goes unread.
    for (int i = 0; i < 62; ++i) text += " +no_defs";
    auto r65 = sinusoidal_from_proj(text + " +lat_1=10");
    EXPECT_TRUE(std::holds_alternative<Sinusoidal>(r65));
    // The same key in 64th place is seen.
    std::string shorter = "+proj=sinu +R=6371000";
    // One filler fewer puts +lat_1 in 64th place, where it is refused.
    for (int i = 0; i < 61; ++i) shorter += " +no_defs";
    auto r64 = sinusoidal_from_proj(shorter + " +lat_1=10");
    ASSERT_TRUE(std::holds_alternative<std::string>(r64));
    EXPECT_EQ(std::get<std::string>(r64), "+lat_1 isn't supported in a sinusoidal projection");
}

TEST(Sinusoidal, MakeRefusesImpossibleValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(Sinusoidal::make(1, 0, 0, 0, 0).has_value());
    // Accepted extremes: es just below 1, a central meridian two turns away, and huge but finite
    // offsets.
    EXPECT_TRUE(Sinusoidal::make(1, 0.999, -720, 1e300, -1e300).has_value());
    struct Case {
        double a, es, lon_0, x_0, y_0;
    };
    // Each row spoils one value. The axis must be positive and finite, es must be at least 0 and
    // below 1, and the other three must be finite.
    for (const Case& c : std::vector<Case>{{0, 0, 0, 0, 0},
                                           {-1, 0, 0, 0, 0},
                                           {inf, 0, 0, 0, 0},
                                           {nan, 0, 0, 0, 0},
                                           {1, -0.1, 0, 0, 0},
                                           {1, 1, 0, 0, 0},
                                           {1, nan, 0, 0, 0},
                                           {1, 0, inf, 0, 0},
                                           {1, 0, 0, nan, 0},
                                           {1, 0, 0, 0, -inf}}) {
        EXPECT_FALSE(Sinusoidal::make(c.a, c.es, c.lon_0, c.x_0, c.y_0).has_value())
            << c.a << ' ' << c.es << ' ' << c.lon_0 << ' ' << c.x_0 << ' ' << c.y_0;
    }
}

TEST(Sinusoidal, MeridianCoefficients) {
    auto s = Sinusoidal::make(6378137.0, kWgs84Es, 0, 0, 0);
    ASSERT_TRUE(s);
    double es = kWgs84Es;
    // The series part shared by the first two coefficients. Those are compared exactly, so the
    // nesting of the terms here matters. The later ones get tolerances that shrink with their
    // size, from about 2e-5 for en[2] to 6e-10 for en[4].
    double t = es * (0.046875 + es * (0.01953125 + es * 0.01068115234375));
    EXPECT_EQ(s->en[0], 1.0 - es * (0.25 + t));
    EXPECT_EQ(s->en[1], es * (0.75 - t));
    EXPECT_NEAR(s->en[2],
                es * es * (0.46875 - es * (0.013020833333333332 + es * 0.007120768229166667)),
                1e-20);
    EXPECT_NEAR(s->en[3], es * es * es * (0.3645833333333333 - es * 0.005696614583333333), 1e-24);
    EXPECT_NEAR(s->en[4], es * es * es * es * 0.3076171875, 1e-28);
    auto sphere = Sinusoidal::make(1, 0, 0, 0, 0);
    // With es = 0 every correction term vanishes, and the distance along a meridian is simply the
    // radius times the latitude in radians.
    EXPECT_EQ(sphere->en, (std::array<double, 5>{1, 0, 0, 0, 0}));
}

TEST(Sinusoidal, SphereForwardAndInverse) {
    const double R = 6371007.181;
    Sinusoidal s = parse_ok("+proj=sinu +lon_0=0 +x_0=0 +y_0=0 +R=6371007.181 +units=m +no_defs");
    EXPECT_EQ(s.es, 0.0);
    auto p = s.forward(10, 45);
    ASSERT_TRUE(p);
    // On a sphere x is the radius times the longitude difference times the cosine of the latitude,
    // and y the radius times the latitude, both angles in radians. For (10, 45) that is about 786
    // km and 5004 km.
    EXPECT_NEAR(p->x, R * 10 * kDeg * std::cos(45 * kDeg), 1e-6);
    EXPECT_NEAR(p->y, R * 45 * kDeg, 1e-6);
    auto back = s.inverse(p->x, p->y);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->x, 10, 1e-9);
    EXPECT_NEAR(back->y, 45, 1e-9);
}

TEST(Sinusoidal, EllipsoidRoundTrips) {
    Sinusoidal s = parse_ok("+proj=sinu +datum=WGS84");
    EXPECT_EQ(s.a, 6378137.0);
    EXPECT_NEAR(s.es, 0.00669438, 1e-8);
    // Includes points close to both poles, where a parallel is so short that a small error in x
    // becomes a large one in longitude, and points just inside the 180 degree edges.
    const Coord pts[] = {{10, 45},      {0, 0},          {-179.9, -89.9},
                         {179.999, 60}, {-45.5, -12.25}, {120, 89.999}};
    for (Coord c : pts) {
        auto p = s.forward(c.x, c.y);
        ASSERT_TRUE(p) << c.x << ' ' << c.y;
        auto back = s.inverse(p->x, p->y);
        ASSERT_TRUE(back) << c.x << ' ' << c.y;
        EXPECT_NEAR(back->x, c.x, 1e-9);
        EXPECT_NEAR(back->y, c.y, 1e-9);
    }
    // False easting and northing shift the plane only.
    Sinusoidal shifted = parse_ok("+proj=sinu +datum=WGS84 +x_0=1000 +y_0=-2000");
    auto a = s.forward(10, 45);
    auto b = shifted.forward(10, 45);
    EXPECT_DOUBLE_EQ(b->x, a->x + 1000);
    EXPECT_DOUBLE_EQ(b->y, a->y - 2000);
    auto back = shifted.inverse(b->x, b->y);
    EXPECT_NEAR(back->x, 10, 1e-9);
    EXPECT_NEAR(back->y, 45, 1e-9);
}

TEST(Sinusoidal, ForwardDomainAndWrapping) {
    Sinusoidal w = parse_ok("+proj=sinu +datum=WGS84");
    auto pole = w.forward(25, 90);
    ASSERT_TRUE(pole);
    EXPECT_NEAR(pole->x, 0.0, 1e-6);
    EXPECT_NEAR(pole->y, 10001965.729, 1e-3);  // the WGS84 quarter meridian
    // A latitude past the pole is refused however small the excess, while a finite longitude out
    // of range is wrapped.
    EXPECT_FALSE(w.forward(0, 90.0000001));
    EXPECT_FALSE(w.forward(0, -90.0000001));
    EXPECT_FALSE(w.forward(std::nan(""), 0));
    EXPECT_FALSE(w.forward(std::numeric_limits<double>::infinity(), 0));
    EXPECT_FALSE(w.forward(0, std::numeric_limits<double>::infinity()));

    // The difference from the central meridian is wrapped, never 340 degrees.
    Sinusoidal east = parse_ok("+proj=sinu +R=6371000 +lon_0=-170");
    // 170 - (-170) is 340 degrees, which wraps to -20, so the point lies west of the central
    // meridian.
    auto p = east.forward(170, 0);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->x, -20 * kDeg * 6371000, 1e-6);
    auto back = east.inverse(p->x, p->y);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->x, 170, 1e-9);  // -190 wrapped back into range

    // A hair past 180 is clamped, not wrapped to the other side.
    Sinusoidal z = parse_ok("+proj=sinu +R=1");
    // The excess is 5e-10 degrees, small enough to be taken as rounding. Wrapping it would throw
    // the point to the opposite edge of the map.
    EXPECT_DOUBLE_EQ(z.forward(180.0000000005, 0)->x, std::numbers::pi);
    EXPECT_DOUBLE_EQ(z.forward(-180.0000000005, 0)->x, -std::numbers::pi);
    // Real excesses do wrap: 181 becomes -179, -540 becomes -180 and 725 becomes 5.
    EXPECT_NEAR(z.forward(181, 0)->x, -179 * kDeg, 1e-12);
    EXPECT_NEAR(z.forward(-540, 0)->x, -180 * kDeg, 1e-12);
    EXPECT_NEAR(z.forward(725, 0)->x, 5 * kDeg, 1e-12);
}

TEST(Sinusoidal, InverseDomain) {
    Sinusoidal w = parse_ok("+proj=sinu +datum=WGS84");
    auto pole = w.forward(0, 90);
    EXPECT_FALSE(w.inverse(0, pole->y + 1000));  // beyond the pole
    EXPECT_FALSE(w.inverse(0, -pole->y - 1000));
    auto at_pole = w.inverse(0, pole->y);
    ASSERT_TRUE(at_pole);
    EXPECT_NEAR(at_pole->y, 90, 1e-9);
    // At the pole all longitudes share one point, so the inverse answers with the central
    // meridian, 0 here.
    EXPECT_EQ(at_pole->x, 0.0);
    // Away from the central meridian at the pole is off the map.
    EXPECT_FALSE(w.inverse(1.0, pole->y));
    EXPECT_FALSE(w.inverse(std::nan(""), 0));
    EXPECT_FALSE(w.inverse(0, std::numeric_limits<double>::infinity()));
    // Outside the outline (beyond 180 degrees from the central meridian).
    auto edge = w.forward(180, 30);
    // At 30 degrees north, 1% beyond the edge would mean a longitude of about 181.8 degrees, so it
    // is refused, while the edge itself still belongs to the map.
    EXPECT_FALSE(w.inverse(edge->x * 1.01, edge->y));
    EXPECT_TRUE(w.inverse(edge->x, edge->y));
    // Huge northings never converge to a latitude.
    EXPECT_FALSE(w.inverse(0, 1e300));
    // The northing is fine here, but the easting is far past the outline at the equator.
    EXPECT_FALSE(w.inverse(1e300, 0));
}

TEST(Sinusoidal, InverseWrapsAroundTheCentralMeridian) {
    Sinusoidal s = parse_ok("+proj=sinu +R=1 +lon_0=100");
    auto p = s.forward(-100, 10);  // 160 degrees east of the central meridian
    ASSERT_TRUE(p);
    // The offset of 160 degrees added to the central meridian gives 260, which has to come back as
    // -100.
    auto back = s.inverse(p->x, p->y);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->x, -100, 1e-9);
    EXPECT_NEAR(back->y, 10, 1e-9);
}

// Compared with PROJ's own command-line converter when it is installed.
TEST(Sinusoidal, AgreesWithCs2cs) {
    // The shell's "command -v" exits with 0 only when it finds the program, so any other status
    // skips the test.
    if (std::system("command -v cs2cs >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cs2cs is not installed";
    const char* proj = "+proj=sinu +datum=WGS84 +lon_0=15 +x_0=100 +y_0=-50";
    Sinusoidal s = parse_ok(proj);
    const Coord pts[] = {{10, 45}, {-120.5, -33.3}, {179, 80}, {15, 0}};
    // Builds a shell command that feeds the points through a here-document, one "longitude
    // latitude" pair per line. The quoted 'EOF' keeps the shell from expanding anything in them.
    std::string cmd =
        std::string("cs2cs -f %.6f +proj=lonlat +datum=WGS84 +to ") + proj + " <<'EOF'\n";
    // std::to_string writes six decimals, and the points have at most one, so cs2cs gets the same
    // positions as forward.
    for (Coord c : pts) cmd += std::to_string(c.x) + " " + std::to_string(c.y) + "\n";
    cmd += "EOF\n";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    for (Coord c : pts) {
        double x = 0, y = 0, z = 0;
        // cs2cs prints a height after x and y. It has to be read as well, or the next point would
        // start at the wrong number.
        ASSERT_EQ(std::fscanf(f, "%lf %lf %lf", &x, &y, &z), 3);
        auto p = s.forward(c.x, c.y);
        ASSERT_TRUE(p);
        // The output is rounded to six decimals, so 1e-5 m leaves room for that and for small
        // differences in arithmetic.
        EXPECT_NEAR(p->x, x, 1e-5);
        EXPECT_NEAR(p->y, y, 1e-5);
    }
    pclose(f);
}

}  // namespace
}  // namespace orvella::geom
