/*
 * Checks the Crs handle and the point transforms made from it. A handle is a single 64-bit number
 * holding a kind and a payload, and equality, hashing and the optional form all rest on that
 * packing. CrsTransform::make turns a handle into one of several variants or an error text, and
 * each variant tested converts to and from longitude and latitude. The transforms share one rule:
 * a non-finite input or result gives an empty optional instead of a bad point.
 */
#include "data/crs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace {

using orvella::data::Crs;
using orvella::data::CrsKind;
using orvella::data::CrsTransform;
using orvella::data::pack_optional;
using orvella::data::unpack_optional;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The low 16 bits hold the kind, bits 16 to 31 the EPSG code and bits 32 to 63 the custom index.
// Code 65535 fills its field completely and must survive the round trip without touching its
// neighbours.
TEST(CrsHandle, PacksKindAndPayloadIntoTheirBits) {
    EXPECT_EQ(Crs::lonlat().packed(), 0u);
    EXPECT_EQ(Crs::web_mercator().packed(), 1u);
    EXPECT_EQ(Crs::epsg(2056).packed(), 2u | (2056ull << 16));
    EXPECT_EQ(Crs::epsg(2056).kind(), CrsKind::Epsg);
    EXPECT_EQ(Crs::epsg(2056).epsg_code(), 2056);
    const Crs custom = Crs::from_packed(3u | (7ull << 32));
    EXPECT_EQ(custom.kind(), CrsKind::Custom);
    EXPECT_EQ(custom.custom_index(), 7u);
    EXPECT_EQ(Crs::from_packed(Crs::epsg(65535).packed()), Crs::epsg(65535));
}

// Handles read from outside may carry stray bits. from_packed has to clear those its kind doesn't
// use, so that equal systems also have equal packed values.
TEST(CrsHandle, UnusedBitsCarryNoMeaning) {
    struct Case {
        std::uint64_t a, b;
        bool same;
    };
    const Case cases[] = {
        {0, 0xABCD'0000'1234'0000ull, true},                 // LonLat ignores every payload bit
        {1, 0x1'0000'0000ull | 1, true},                     // WebMercator likewise
        {2 | (4326ull << 16), 2 | (4326ull << 16) | (9ull << 32), true},  // Epsg ignores bits 32-63
        {3 | (5ull << 32), 3 | (5ull << 32) | (77ull << 16), true},       // Custom ignores bits 16-31
        {2 | (4326ull << 16), 2 | (4327ull << 16), false},
        {3 | (5ull << 32), 3 | (6ull << 32), false},
        {0, 1, false},
        {2 | (1ull << 16), 3 | (1ull << 32), false},  // same payload number, different kinds
    };
    for (const auto& c : cases) {
        const Crs a = Crs::from_packed(c.a), b = Crs::from_packed(c.b);
        EXPECT_EQ(a == b, c.same) << std::hex << c.a << " vs " << c.b;
        if (c.same) {
            EXPECT_EQ(a.packed(), b.packed());
            // Equal handles must hash alike, or an unordered container would store one system
            // twice.
            EXPECT_EQ(std::hash<Crs>{}(a), std::hash<Crs>{}(b));
        }
    }
    // 0xFFFF0000 has kind 0 with stray payload bits, so it is LonLat again and the three entries
    // make a set of two.
    std::unordered_set<Crs> set{Crs::lonlat(), Crs::from_packed(0xFFFF'0000ull), Crs::epsg(3006)};
    EXPECT_EQ(set.size(), 2u);
}

// An absent system is stored in the same 64 bits by using a kind that no real system has. Payload
// bits beside it are ignored on reading.
TEST(CrsHandle, OptionalPackingUsesKindFFFFForNone) {
    EXPECT_EQ(pack_optional(std::nullopt), 0xFFFFu);
    EXPECT_EQ(unpack_optional(0xFFFF), std::nullopt);
    EXPECT_EQ(unpack_optional(0xFFFF | (12ull << 16)), std::nullopt);
    for (const Crs c : {Crs::lonlat(), Crs::web_mercator(), Crs::epsg(25832), Crs::from_packed(3 | (2ull << 32))}) {
        const auto back = unpack_optional(pack_optional(c));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c);
    }
    // A kind number that names no system reads as none rather than as a bogus system.
    EXPECT_EQ(unpack_optional(4), std::nullopt);
    // from_packed accepts the number without complaint, so callers that skip unpack_optional have
    // to ask valid().
    EXPECT_FALSE(Crs::from_packed(4).valid());
}

TEST(CrsTransformMake, BuildsOrRefusesByKind) {
    auto id = CrsTransform::make(Crs::lonlat());
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::holds_alternative<CrsTransform::Identity>(id->variant()));

    auto wm = CrsTransform::make(Crs::web_mercator());
    ASSERT_TRUE(wm.has_value());
    EXPECT_TRUE(std::holds_alternative<CrsTransform::WebMercator>(wm->variant()));

    auto epsg = CrsTransform::make(Crs::epsg(70));
    ASSERT_FALSE(epsg.has_value());
    EXPECT_EQ(epsg.error(), "unknown coordinate system EPSG:70");

    // Index 0 is expected to be unknown, so the check holds only while nothing is registered under
    // it in this process.
    auto custom = CrsTransform::make(Crs::from_packed(3 | (0ull << 32)));
    ASSERT_FALSE(custom.has_value());
    EXPECT_EQ(custom.error(), "an unknown custom coordinate system");

    EXPECT_FALSE(CrsTransform::make(Crs::from_packed(9)).has_value());
}

// Latitudes beyond about 85.0511 are pulled back to that limit, since the projection runs to
// infinity at the poles. Longitudes aren't wrapped.
TEST(WebMercatorTransform, ClampsLatitudeAndLeavesLongitudeAlone) {
    const auto t = CrsTransform::web_mercator();
    const auto pole = t.from_lonlat(0, 90);
    const auto edge = t.from_lonlat(0, 85.05112878);
    ASSERT_TRUE(pole && edge);
    // Exact equality is right here: both inputs are clamped to the same latitude before the
    // formula runs.
    EXPECT_EQ(pole->y, edge->y);
    EXPECT_NEAR(pole->y, 20037508.343, 0.001);
    const auto south = t.from_lonlat(0, -90);
    ASSERT_TRUE(south);
    EXPECT_EQ(south->y, t.from_lonlat(0, -85.05112878)->y);
    EXPECT_NEAR(south->y, -edge->y, 1e-6);

    const auto x180 = t.from_lonlat(180, 0);
    const auto x540 = t.from_lonlat(540, 0);
    ASSERT_TRUE(x180 && x540);
    EXPECT_NEAR(x180->x, 20037508.342789244, 1e-6);
    // 540 degrees is three times 180 and gives three times the easting, not the easting of 180.
    EXPECT_NEAR(x540->x, 3 * x180->x, 1e-6);
    // The fixed quarter-pi literal makes the equator's northing a hair below zero.
    EXPECT_NEAR(x540->y, 0.0, 1e-9);
}

TEST(WebMercatorTransform, ToLonLatMatchesTheSphericalFormulas) {
    const auto t = CrsTransform::web_mercator();
    // This easting is half the equator's length, pi * 6378137, and so maps to 180 degrees.
    const auto edge = t.to_lonlat(20037508.342789244, 0);
    ASSERT_TRUE(edge);
    EXPECT_NEAR(edge->x, 180.0, 1e-12);
    EXPECT_EQ(edge->y, 0.0);
    // No clamping on the way back: the northing of the clamp latitude reads back as it.
    const auto top = t.to_lonlat(0, 20037508.342789244);
    ASSERT_TRUE(top);
    EXPECT_NEAR(top->y, 85.0511287798, 1e-9);
    // Round trip inside the valid band.
    for (const auto& [lon, lat] : {std::pair{13.4, 52.5}, std::pair{-74.0, 40.7}, std::pair{151.2, -33.9}}) {
        const auto xy = t.from_lonlat(lon, lat);
        ASSERT_TRUE(xy);
        const auto back = t.to_lonlat(xy->x, xy->y);
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->x, lon, 1e-9);
        EXPECT_NEAR(back->y, lat, 1e-9);
    }
}

// Builds a sinusoidal projection on an axis of 6378137 metres. If that fails, the failure is
// recorded and a default-constructed projection is returned so the caller can go on.
orvella::geom::Sinusoidal wgs84_sinusoidal(double lon_0 = 0, double x_0 = 0, double y_0 = 0) {
    auto s = orvella::geom::Sinusoidal::make(6378137.0, 0.0066943799901413165, lon_0, x_0, y_0);
    EXPECT_TRUE(s.has_value());
    return s.value_or(orvella::geom::Sinusoidal{});
}

// Puts a NaN and both infinities in either coordinate in turn, in both directions, so a check on
// only one of them would show up.
TEST(NonFiniteInput, GivesNoneForEveryVariant) {
    const CrsTransform transforms[] = {CrsTransform::identity(), CrsTransform::web_mercator(),
                                       CrsTransform::sinusoidal(wgs84_sinusoidal())};
    const std::pair<double, double> inputs[] = {{kNaN, 0}, {0, kNaN}, {kInf, 0}, {0, kInf}, {-kInf, 0}, {0, -kInf}};
    for (std::size_t i = 0; i < std::size(transforms); ++i) {
        for (const auto& [a, b] : inputs) {
            EXPECT_FALSE(transforms[i].to_lonlat(a, b).has_value()) << "variant " << i << " to " << a << "," << b;
            EXPECT_FALSE(transforms[i].from_lonlat(a, b).has_value()) << "variant " << i << " from " << a << "," << b;
        }
    }
}

TEST(NonFiniteResult, GivesNone) {
    // A longitude so large that the easting overflows.
    EXPECT_FALSE(CrsTransform::web_mercator().from_lonlat(1e308, 0).has_value());
}

// Identity does no range check: a latitude of 95.25 passes. The comparison is exact because no
// arithmetic may touch the values.
TEST(IdentityTransform, PassesFinitePointsUnchanged) {
    const auto t = CrsTransform::identity();
    const auto a = t.to_lonlat(-180.5, 95.25);
    const auto b = t.from_lonlat(1e300, -1e-300);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, (orvella::geom::Coord{-180.5, 95.25}));
    EXPECT_EQ(*b, (orvella::geom::Coord{1e300, -1e-300}));
}

TEST(SinusoidalTransform, RoundTripsThroughTheProjection) {
    const auto t = CrsTransform::sinusoidal(wgs84_sinusoidal(0, 500000, -1000));
    // On the equator the easting is the arc length along it, plus the false easting.
    const auto eq = t.from_lonlat(10, 0);
    ASSERT_TRUE(eq);
    // The distance is radius times angle in radians, about 1113194.908 metres for 10 degrees,
    // which puts the easting near 1613194.908.
    EXPECT_NEAR(eq->x, 500000 + 6378137.0 * 10 * 0.017453292519943295, 1e-6);
    EXPECT_NEAR(eq->y, -1000, 1e-6);
    for (const auto& [lon, lat] : {std::pair{10.0, 0.0}, std::pair{-120.5, 45.25}, std::pair{33.3, -66.6},
                                   std::pair{179.0, 1.0}}) {
        const auto xy = t.from_lonlat(lon, lat);
        ASSERT_TRUE(xy) << lon << "," << lat;
        const auto back = t.to_lonlat(xy->x, xy->y);
        ASSERT_TRUE(back) << lon << "," << lat;
        // A tolerance of 1e-9 degrees is about a tenth of a millimetre on the ground.
        EXPECT_NEAR(back->x, lon, 1e-9);
        EXPECT_NEAR(back->y, lat, 1e-9);
    }
}

}  // namespace
