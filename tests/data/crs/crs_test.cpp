/*
 * Exercises coordinate-system handles from their bit layout up to converting points. A text or
 * code becomes a small Crs value; CrsTransform::make turns that into an identity, Web Mercator,
 * sinusoidal or library-backed transform, and the transform converts to and from
 * longitude/latitude in degrees. Custom definitions live in one registry shared by the whole
 * process, and a custom handle holds only an index into it. Tests that count entries or rely on
 * indices therefore call reset_registry() first, and handles made before a reset must not be used
 * after it. Failures come back as error texts or empty results, and many tests compare those texts
 * word for word.
 */
#include "data/crs/crs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/text.hpp"
#include "crs_helpers.hpp"
#include "data/crs/crs_tables.hpp"
#include "data/crs/proj_adapter.hpp"
#include "testing.hpp"

namespace {

using orvella::data::Crs;
using orvella::data::CrsKind;
using orvella::data::CrsTransform;
using orvella::data::pack_optional;
using orvella::data::unpack_optional;

using orvella::tests::kInf;
using orvella::tests::kNaN;
// The kind takes bits 0-15, an EPSG code bits 16-31 and a registry index bits 32-63. EPSG:2056
// packs to 2056 * 65536 + 2 = 134742018. Code 65535 is the largest the field can hold.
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

TEST(CrsHandle, UnusedBitsCarryNoMeaning) {
    struct Case {
        std::uint64_t a, b;
        bool same;
    };
    const Case cases[] = {
        {0, 0xABCD'0000'1234'0000ull, true},  // LonLat ignores every payload bit
        {1, 0x1'0000'0000ull | 1, true},      // WebMercator likewise
        {2 | (4326ull << 16), 2 | (4326ull << 16) | (9ull << 32), true},  // Epsg ignores bits 32-63
        {3 | (5ull << 32), 3 | (5ull << 32) | (77ull << 16), true},  // Custom ignores bits 16-31
        {2 | (4326ull << 16), 2 | (4327ull << 16), false},
        {3 | (5ull << 32), 3 | (6ull << 32), false},
        {0, 1, false},
        {2 | (1ull << 16), 3 | (1ull << 32), false},  // same payload number, different kinds
    };
    for (const auto& c : cases) {
        const Crs a = Crs::from_packed(c.a), b = Crs::from_packed(c.b);
        EXPECT_EQ(a == b, c.same) << std::hex << c.a << " vs " << c.b;
        // Equal handles must also pack and hash alike. If stray bits survived in packed(), equal
        // systems could land in different hash buckets.
        if (c.same) {
            EXPECT_EQ(a.packed(), b.packed());
            EXPECT_EQ(std::hash<Crs>{}(a), std::hash<Crs>{}(b));
        }
    }
    // The low 16 bits of 0xFFFF0000 are zero, so it is longitude/latitude again and the set keeps
    // two members.
    std::unordered_set<Crs> set{Crs::lonlat(), Crs::from_packed(0xFFFF'0000ull), Crs::epsg(3006)};
    EXPECT_EQ(set.size(), 2u);
}

// None is marked in the kind field alone, so payload bits beside 0xFFFF change nothing. The custom
// handle with index 2 goes through as plain bits: packing doesn't ask whether the registry has
// such an entry.
TEST(CrsHandle, OptionalPackingUsesKindFFFFForNone) {
    EXPECT_EQ(pack_optional(std::nullopt), 0xFFFFu);
    EXPECT_EQ(unpack_optional(0xFFFF), std::nullopt);
    EXPECT_EQ(unpack_optional(0xFFFF | (12ull << 16)), std::nullopt);
    for (const Crs c : {Crs::lonlat(), Crs::web_mercator(), Crs::epsg(25832),
                        Crs::from_packed(3 | (2ull << 32))}) {
        const auto back = unpack_optional(pack_optional(c));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c);
    }
    // A kind number that names no system reads as none rather than as a bogus system.
    EXPECT_EQ(unpack_optional(4), std::nullopt);
    // from_packed() accepts an unknown kind without complaint, so callers that take raw bits have
    // to ask valid() or go through unpack_optional().
    EXPECT_FALSE(Crs::from_packed(4).valid());
}

// A handle can be well formed and still name nothing. make() is where that shows: EPSG:70 has no
// definition, the custom index is far above the registry's limit, and kind 9 isn't a kind.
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

    // A registry index that names no entry.
    auto custom = CrsTransform::make(Crs::from_packed(3 | (0xFFFF'FFF0ull << 32)));
    ASSERT_FALSE(custom.has_value());
    EXPECT_EQ(custom.error(), "an unknown custom coordinate system");

    EXPECT_FALSE(CrsTransform::make(Crs::from_packed(9)).has_value());
}

TEST(WebMercatorTransform, ClampsLatitudeAndLeavesLongitudeAlone) {
    const auto t = CrsTransform::web_mercator();
    const auto pole = t.from_lonlat(0, 90);
    const auto edge = t.from_lonlat(0, 85.05112878);
    ASSERT_TRUE(pole && edge);
    // Exact equality is meant: both latitudes are cut to the same limit before the formula runs.
    // Without the cut the northing at the pole would run off towards infinity.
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
    // Longitudes are not wrapped: 540 degrees gives three times the easting of 180, although both
    // name the same meridian. Shapes that cross the antimeridian stay in one piece this way.
    EXPECT_NEAR(x540->x, 3 * x180->x, 1e-6);
    // The fixed quarter-pi literal makes the equator's northing a hair below zero.
    EXPECT_NEAR(x540->y, 0.0, 1e-9);
}

// The easting used here is pi * 6378137, half the circumference of the sphere, which corresponds
// to 180 degrees. The equator has to come back as exactly 0, not merely close to it.
TEST(WebMercatorTransform, ToLonLatMatchesTheSphericalFormulas) {
    const auto t = CrsTransform::web_mercator();
    const auto edge = t.to_lonlat(20037508.342789244, 0);
    ASSERT_TRUE(edge);
    EXPECT_NEAR(edge->x, 180.0, 1e-12);
    EXPECT_EQ(edge->y, 0.0);
    // No clamping on the way back: the northing of the clamp latitude reads back as it.
    const auto top = t.to_lonlat(0, 20037508.342789244);
    ASSERT_TRUE(top);
    EXPECT_NEAR(top->y, 85.0511287798, 1e-9);
    // Round trip inside the valid band.
    for (const auto& [lon, lat] :
         {std::pair{13.4, 52.5}, std::pair{-74.0, 40.7}, std::pair{151.2, -33.9}}) {
        const auto xy = t.from_lonlat(lon, lat);
        ASSERT_TRUE(xy);
        const auto back = t.to_lonlat(xy->x, xy->y);
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->x, lon, 1e-9);
        EXPECT_NEAR(back->y, lat, 1e-9);
    }
}

using orvella::tests::wgs84_sinusoidal;

// Puts NaN and both infinities into each coordinate in turn, in both directions. The
// library-backed transform isn't in this list; EpsgUtmRoundTrips tries it with a NaN and an
// infinity.
TEST(NonFiniteInput, GivesNoneForEveryVariant) {
    const CrsTransform transforms[] = {CrsTransform::identity(), CrsTransform::web_mercator(),
                                       CrsTransform::sinusoidal(wgs84_sinusoidal())};
    const std::pair<double, double> inputs[] = {{kNaN, 0}, {0, kNaN},  {kInf, 0},
                                                {0, kInf}, {-kInf, 0}, {0, -kInf}};
    for (std::size_t i = 0; i < std::size(transforms); ++i) {
        for (const auto& [a, b] : inputs) {
            EXPECT_FALSE(transforms[i].to_lonlat(a, b).has_value())
                << "variant " << i << " to " << a << "," << b;
            EXPECT_FALSE(transforms[i].from_lonlat(a, b).has_value())
                << "variant " << i << " from " << a << "," << b;
        }
    }
}

TEST(NonFiniteResult, GivesNone) {
    // A longitude so large that the easting overflows.
    EXPECT_FALSE(CrsTransform::web_mercator().from_lonlat(1e308, 0).has_value());
}

// The identity checks only that numbers are finite, not that they are in range: a latitude of
// 95.25 and a longitude of 1e300 pass through as they are.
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
    // Ten degrees along the equator is about 1113194.9 m, so the easting comes to about 1613194.9
    // with the false easting added. The northing is just the false northing.
    ASSERT_TRUE(eq);
    EXPECT_NEAR(eq->x, 500000 + 6378137.0 * 10 * 0.017453292519943295, 1e-6);
    EXPECT_NEAR(eq->y, -1000, 1e-6);
    for (const auto& [lon, lat] : {std::pair{10.0, 0.0}, std::pair{-120.5, 45.25},
                                   std::pair{33.3, -66.6}, std::pair{179.0, 1.0}}) {
        const auto xy = t.from_lonlat(lon, lat);
        ASSERT_TRUE(xy) << lon << "," << lat;
        const auto back = t.to_lonlat(xy->x, xy->y);
        ASSERT_TRUE(back) << lon << "," << lat;
        EXPECT_NEAR(back->x, lon, 1e-9);
        EXPECT_NEAR(back->y, lat, 1e-9);
    }
}

// ---------------------------------------------------------------------------
// Parsing texts
// ---------------------------------------------------------------------------

namespace crs = orvella::data::crs;
using orvella::data::CustomCrs;
using orvella::data::SavedCrs;

// Starts with the closing quote of the offending text, so an expected message is written as an
// opening quote, the input and then this.
const std::string kGive = "': give a coordinate system as EPSG:<code>, WKT, or +proj string";

TEST(CrsParse, AcceptsEveryCodeFormAndRefusesTheRest) {
    struct Case {
        std::string text;
        std::optional<Crs> crs;
        std::string error;
    };
    // The rows around 2^32 separate two failures. 4294967295 still fits an unsigned 32-bit number,
    // so it is read as a code and reported as unknown; 4294967296 doesn't fit, so the text isn't
    // taken for a code at all. A known name with an impossible zone, such as VN-2000 zone 50N,
    // gets a message of its own instead of the general hint.
    const Case cases[] = {
        {"EPSG:4326", Crs::lonlat(), ""},
        {"4326", Crs::lonlat(), ""},
        {"  epsg:4326\t", Crs::lonlat(), ""},
        {"CRS84", Crs::lonlat(), ""},
        {"urn:ogc:def:crs:OGC:1.3:CRS84", Crs::lonlat(), ""},
        {"OGC:crs84", Crs::lonlat(), ""},
        {"EPSG:900913", Crs::web_mercator(), ""},
        {"102113", Crs::web_mercator(), ""},
        {"EPSG:102100", Crs::web_mercator(), ""},
        {"ESRI:102100", std::nullopt, "'ESRI:102100" + kGive},
        {"EPSG:70000", std::nullopt, "unknown coordinate system EPSG:70000"},
        {"EPSG:", std::nullopt, "'EPSG:" + kGive},
        {"EPSG:abc", std::nullopt, "'EPSG:abc" + kGive},
        {"EPSG:-4326", std::nullopt, "'EPSG:-4326" + kGive},
        {"EPSG:+4326", Crs::lonlat(), ""},
        {"EPSG:4294967296", std::nullopt, "'EPSG:4294967296" + kGive},
        {"EPSG:4294967295", std::nullopt, "unknown coordinate system EPSG:4294967295"},
        {"urn:ogc:def:crs:EPSG::32633", Crs::epsg(32633), ""},
        {"http://www.opengis.net/def/crs/EPSG/0/27700", Crs::epsg(27700), ""},
        {"EPSG: 3006 ", Crs::epsg(3006), ""},
        {"CRS84x", std::nullopt, "'CRS84x" + kGive},
        {"hello", std::nullopt, "'hello" + kGive},
        {"", std::nullopt, "'" + kGive},
        {"VN-2000 / UTM zone 49N", Crs::epsg(3406), ""},
        {"vn2000Utm48", Crs::epsg(3405), ""},
        {"VN-2000 / TM-3", Crs::epsg(5897), ""},
        {"VN-2000 / UTM zone 50N", std::nullopt,
         "unknown coordinate system 'VN-2000 / UTM zone 50N'"},
    };
    for (const auto& c : cases) {
        const auto r = Crs::parse(c.text);
        // The error column is looked at only for rows without a system, which is why accepted rows
        // leave it empty.
        if (c.crs) {
            ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
            EXPECT_EQ(*r, *c.crs) << c.text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

TEST(CrsParse, BareVn2000IsAmbiguous) {
    for (const std::string text : {"VN-2000", "vn 2000", " Vn_2000 "}) {
        const auto r = Crs::parse(text);
        ASSERT_FALSE(r.has_value());
        // The message quotes the text trimmed but otherwise as typed, so " Vn_2000 " appears as
        // 'Vn_2000' with its case and underscore kept.
        const std::string trimmed(orvella::base::text::trim(text));
        EXPECT_EQ(r.error(),
                  "coordinate system '" + trimmed +
                      "' is ambiguous: specify 'VN-2000 / UTM zone 48N' (vn2000Utm48, EPSG:3405), "
                      "'VN-2000 / UTM zone 49N' (vn2000Utm49, EPSG:3406), or TM-3 ('vn2000tm3' / "
                      "'VN-2000 / TM-3')");
    }
}

// This WKT carries no authority code. It is recognised from its datum, meridian and unit and
// becomes the built-in longitude/latitude handle, not a custom entry.
TEST(CrsParse, WktGoesToTheWktReader) {
    const auto r = Crs::parse(
        R"(GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137,298.257223563]],)"
        R"(PRIMEM["Greenwich",0],UNIT["Degree",0.0174532925199433]])");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, Crs::lonlat());
}

TEST(Vn2000Names, MapToTheirZones) {
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"VN-2000 / UTM zone 48N", 3405},
        {"vn2000 48", 3405},
        {"VN2000UTMZONE48", 3405},
        {"VN-2000 / UTM zone 49N", 3406},
        {"vn2000utm49n", 3406},
        {"VN-2000 / TM-3", 5897},
        {"vn2000tm3 105", 5897},
        {"VN2000 TM3 Vietnam", 5897},
        {"VN-2000 TM-3 lon_0=105", 5897},
        {"VN-2000", std::nullopt},
        {"VN-2000 / UTM zone 47N", std::nullopt},
        {"UTM 48", std::nullopt},
    };
    // Case, spaces and punctuation don't matter, but the datum has to be named: "UTM 48" alone
    // gives none. So do the bare datum name, which CrsParse reports as ambiguous, and zone 47.
    for (const auto& [text, code] : cases) EXPECT_EQ(crs::vn2000_code(text), code) << text;
}

// ---------------------------------------------------------------------------
// Typed PROJ texts and the registry
// ---------------------------------------------------------------------------

TEST(TypedProj, IsRegisteredOnceWithLowerCasePrefix) {
    // The registry outlives each test, so it is emptied before entries are counted.
    crs::reset_registry();
    const auto a = Crs::parse("+PROJ=utm +zone=33 +datum=WGS84");
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(a->kind(), CrsKind::Custom);
    const auto entry = a->custom();
    ASSERT_TRUE(entry);
    // Only the key of the first word changes to lower case; the rest is stored as typed.
    EXPECT_EQ(entry->proj4, "+proj=utm +zone=33 +datum=WGS84");
    EXPECT_EQ(entry->label, "Custom PROJ");
    EXPECT_EQ(a->code_text(), "Custom PROJ");
    EXPECT_FALSE(a->is_geographic());

    // Entries are matched by text after trimming and the prefix change, so this spelling finds the
    // first entry and the same index.
    const auto again = Crs::parse("  +PROJ=utm +zone=33 +datum=WGS84 ");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *a);
    EXPECT_EQ(crs::registry_size(), 1u);
    // Another text of the same system is another entry.
    const auto other = Crs::parse("+proj=utm +zone=33 +datum=WGS84 +no_defs");
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, *a);
    EXPECT_EQ(crs::registry_size(), 2u);
}

TEST(TypedProj, RefusesFilesGridsAndPipelines) {
    crs::reset_registry();
    const std::string base = "+proj=longlat +datum=WGS84 ";
    // Keys are compared without regard to case, but the message repeats the word as typed, so
    // `+NADGRIDS` stays in capitals. Of the doubled plus in `++init` only one is shown. Path
    // checks look at the value, so an otherwise allowed key such as `+ellps` is refused when its
    // value holds a slash or backslash.
    const std::pair<std::string, std::string> cases[] = {
        {"+nadgrids=conus",
         "parameter '+nadgrids=conus' is not allowed in coordinate system definition"},
        {"+geoidgrids=egm96_15.gtx",
         "parameter '+geoidgrids=egm96_15.gtx' is not allowed in coordinate system definition"},
        {"+NADGRIDS=@null",
         "parameter '+NADGRIDS=@null' is not allowed in coordinate system definition"},
        {"++init=epsg:4326",
         "parameter '+init=epsg:4326' is not allowed in coordinate system definition"},
        {"+file=x.json", "parameter '+file=x.json' is not allowed in coordinate system definition"},
        {"+step", "parameter '+step' is not allowed in coordinate system definition"},
        {"+catalog=c", "parameter '+catalog=c' is not allowed in coordinate system definition"},
        {"+model=deformation.json",
         "parameter '+model=deformation.json' is not allowed in coordinate system definition"},
        {"+ellps=../../etc/passwd",
         "file path in parameter is not allowed in coordinate system definition"},
        {"+ellps=a/b", "file path in parameter is not allowed in coordinate system definition"},
        {"+ellps=a\\b", "file path in parameter is not allowed in coordinate system definition"},
    };
    for (const auto& [extra, message] : cases) {
        const auto r = Crs::parse(base + extra);
        ASSERT_FALSE(r.has_value()) << extra;
        EXPECT_EQ(r.error(), message) << extra;
    }
    const auto pipeline = Crs::parse("+proj=PipeLine +step +proj=utm +zone=33");
    ASSERT_FALSE(pipeline.has_value());
    EXPECT_EQ(pipeline.error(),
              "parameter '+proj=PipeLine' is not allowed in coordinate system definition");
    // A refused text must leave no entry behind, or retyping bad definitions would use up the
    // limited places.
    EXPECT_EQ(crs::registry_size(), 0u);
}

TEST(TypedProj, LengthLimitIs1024Bytes) {
    crs::reset_registry();
    // Exactly 1024 bytes: examined word by word (and refused for its grid word).
    const std::string tail = " +datum=WGS84 +nadgrids=x +no_defs";
    // The first word is 13 bytes and the tail 34, so 977 spaces fill the text to exactly 1024. The
    // grid word sits near the end, and getting its error shows that the text passed the length
    // check and was read that far.
    const std::string text = "+proj=longlat" + std::string(1024 - 13 - tail.size(), ' ') + tail;
    ASSERT_EQ(text.size(), 1024u);
    const auto examined = Crs::parse(text);
    ASSERT_FALSE(examined.has_value());
    EXPECT_EQ(examined.error(),
              "parameter '+nadgrids=x' is not allowed in coordinate system definition");

    // One byte more, padded with 999 spaces. Its words are all allowed, so only the length can be
    // the reason for refusing it.
    const std::string long_text =
        "+proj=longlat" + std::string(1025 - 13 - 13, ' ') + " +datum=WGS84";
    ASSERT_EQ(long_text.size(), 1025u);
    const auto too_long = Crs::parse(long_text);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error(), "coordinate system definition is too long");
}

TEST(Registry, ChecksTheDefinitionBeforeRegistering) {
    crs::reset_registry();
    const auto bad = Crs::parse("+proj=utm +zone=99 +datum=WGS84");
    ASSERT_FALSE(bad.has_value());
    // Errors found while checking a definition start with the definition itself, so a user with
    // several files can tell which one is meant.
    EXPECT_EQ(bad.error(), "+proj=utm +zone=99 +datum=WGS84: utm: Invalid value for zone");

    const auto unknown =
        Crs::register_custom(CustomCrs{"+proj=nosuchthing +ellps=WGS84", "x", {}, {}, {}}, false);
    ASSERT_FALSE(unknown.has_value());
    // Only the prefix is compared, because what follows is the reason for the failure and this
    // test doesn't fix its wording.
    EXPECT_EQ(unknown.error().rfind("+proj=nosuchthing +ellps=WGS84: ", 0), 0u) << unknown.error();

    // Sinusoidal systems are computed here instead of by the library, and that code handles only
    // the Greenwich meridian. Refusing the definition avoids points that would be shifted by the
    // longitude of Paris.
    const auto sinu = Crs::register_custom(
        CustomCrs{"+proj=sinu +ellps=WGS84 +pm=paris", "S", {}, {}, {}}, false);
    ASSERT_FALSE(sinu.has_value());
    EXPECT_EQ(sinu.error(),
              "+proj=sinu +ellps=WGS84 +pm=paris: a sinusoidal projection with another prime "
              "meridian isn't supported");
    // Files may not name model files either.
    const auto model = Crs::register_custom(
        CustomCrs{"+proj=longlat +ellps=WGS84 +model=a", "m", {}, {}, {}}, false);
    ASSERT_FALSE(model.has_value());
    EXPECT_NE(model.error().find("is not allowed"), std::string::npos) << model.error();
    // None of the failed attempts above took up a place.
    EXPECT_EQ(crs::registry_size(), 0u);

    const auto good =
        Crs::register_custom(CustomCrs{"+proj=sinu +ellps=WGS84", "MODIS-like", {}, {}, {}}, false);
    ASSERT_TRUE(good.has_value()) << good.error();
    EXPECT_EQ(good->code_text(), "MODIS-like");
    EXPECT_EQ(crs::registry_size(), 1u);
}

TEST(Registry, GeoTiffKeysReplaceAnEntryWithoutThem) {
    crs::reset_registry();
    const std::string text =
        "+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel +units=m";
    const auto plain = Crs::register_custom(CustomCrs{text, "From a .prj", {}, {}, {}}, false);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    // The text is already known, so the index stays the same, but the entry takes over the label
    // and keys because the first one had no keys. Handles given out earlier see the new content,
    // as the checks through `plain` show.
    const auto keyed =
        Crs::register_custom(CustomCrs{text, "From GeoTIFF", {1, 1, 0, 1}, {0.5}, "x|"}, false);
    ASSERT_TRUE(keyed.has_value());
    EXPECT_EQ(*keyed, *plain);
    EXPECT_EQ(plain->custom()->label, "From GeoTIFF");
    EXPECT_EQ(plain->custom()->geotiff_keys, (std::vector<std::uint16_t>{1, 1, 0, 1}));
    // A third definition of the text changes nothing, keys or not.
    const auto later = Crs::register_custom(CustomCrs{text, "Later", {2, 2}, {}, {}}, false);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(*later, *plain);
    EXPECT_EQ(plain->custom()->label, "From GeoTIFF");
    EXPECT_EQ(crs::registry_size(), 1u);
}

TEST(Registry, LimitsTypedAndTotalEntries) {
    crs::reset_registry();
    // Each number gives a different text and so a separate entry.
    auto text = [](int i) { return "+proj=tmerc +lon_0=" + std::to_string(i) + " +ellps=WGS84"; };
    // Typed texts have a limit of 256 of their own, below the total of 1024, so typing can't use
    // up the places that files need.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(Crs::parse(text(i)).has_value()) << i;
    const auto refused = Crs::parse(text(256));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "too many coordinate systems typed as PROJ strings");
    // Known texts are looked up before the limit is applied, so a repeat still works. Indices
    // follow the order of registration, which gives this one index 17.
    const auto repeated = Crs::parse(text(17));
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(repeated->custom_index(), 17u);
    // Files may still register until the registry is full.
    for (int i = 256; i < 1024; ++i) {
        ASSERT_TRUE(Crs::register_custom(CustomCrs{text(i), "file", {}, {}, {}}, false).has_value())
            << i;
    }
    EXPECT_EQ(crs::registry_size(), 1024u);
    // The total limit holds for files as well, with its own message.
    const auto full = Crs::register_custom(CustomCrs{text(5000), "file", {}, {}, {}}, false);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), "too many coordinate systems defined by files");
    // A known text still resolves.
    EXPECT_TRUE(
        Crs::register_custom(CustomCrs{text(1000), "again", {}, {}, {}}, false).has_value());
}

TEST(Registry, ConcurrentRegistrationsAgreeOnIndices) {
    crs::reset_registry();
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread appends to its own inner vector and no two
    // touch the same one.
    std::vector<std::vector<Crs>> got(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &got] {
            for (int i = 0; i < 20; ++i) {
                auto r = Crs::register_custom(
                    CustomCrs{"+proj=merc +lon_0=" + std::to_string(i) + " +ellps=WGS84",
                              "m",
                              {},
                              {},
                              {}},
                    false);
                if (r) got[t].push_back(*r);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(crs::registry_size(), 20u);
    // Which text gets which index depends on timing, but all threads must receive the same index
    // for the same text. Comparing the lists in order checks this text by text.
    for (int t = 1; t < 4; ++t) EXPECT_EQ(got[t], got[0]);
}

// ---------------------------------------------------------------------------
// Codes, definitions, saved form
// ---------------------------------------------------------------------------

TEST(FromCode, AliasesCodesAndGaps) {
    EXPECT_EQ(Crs::from_code(4326), Crs::lonlat());
    // These codes are all names for Web Mercator and give one shared handle, so layers tagged with
    // different ones compare equal.
    for (std::uint32_t c : {3857u, 3785u, 102100u, 102113u, 900913u})
        EXPECT_EQ(Crs::from_code(c), Crs::web_mercator()) << c;
    EXPECT_EQ(Crs::from_code(32633), Crs::epsg(32633));
    EXPECT_EQ(Crs::from_code(4258), Crs::epsg(4258));
    // A handle has 16 bits for the code, so 70000 could not be stored even if it named a system.
    EXPECT_EQ(Crs::from_code(70000), std::nullopt);
    EXPECT_EQ(Crs::from_code(0), std::nullopt);
    EXPECT_EQ(Crs::from_code(7030), std::nullopt);  // an ellipsoid, not a system
    EXPECT_EQ(Crs::from_code(5714), std::nullopt);  // a vertical system has no PROJ.4 form
    // Only in the extra table.
    EXPECT_EQ(Crs::from_code(10258), Crs::epsg(10258));
}

TEST(EpsgDefinition, LibraryFirstThenExtraTable) {
    EXPECT_EQ(crs::epsg_definition(32633), "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs");
    EXPECT_EQ(crs::epsg_definition(4326), "+proj=longlat +datum=WGS84 +no_defs");
    // A datum with several transformations to WGS 84 is written with the
    // preferred Helmert one.
    const auto bng = crs::epsg_definition(27700);
    ASSERT_TRUE(bng);
    EXPECT_EQ(
        *bng,
        "+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 +ellps=airy "
        "+towgs84=446.448,-125.157,542.06,0.15,0.247,0.842,-20.489 +units=m +no_defs");
    // The library wins over the extra table for a code both hold.
    const auto laea = crs::epsg_definition(9039);
    // The code must be present in both places and with different texts, or the comparison couldn't
    // show which source was used.
    ASSERT_TRUE(laea && crs::extra_epsg_definition(9039));
    EXPECT_NE(*laea, *crs::extra_epsg_definition(9039));
    EXPECT_EQ(*laea,
              "+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +ellps=GRS80 "
              "+towgs84=0,0,0,0,0,0,0 +units=m +no_defs");
    // A code the library lacks comes from the extra table.
    EXPECT_EQ(crs::epsg_definition(10258),
              "+proj=lcc +lat_1=56 +k_0=1 +lat_0=55 +lon_0=10.37775 +x_0=0 +y_0=0 "
              "+a=6377019.27 +rf=300 +units=m +no_defs");
    EXPECT_EQ(crs::epsg_definition(0), std::nullopt);
    // The lookup keeps its text: the same view each time.
    EXPECT_EQ(crs::epsg_definition(32633)->data(), crs::epsg_definition(32633)->data());
}

TEST(EpsgDefinition, AzimuthalEquidistantNeedsTheLibrary) {
    EXPECT_TRUE(crs::aeqd_supported());
    // The flag says whether the library can do the azimuthal equidistant method. Passing it by
    // hand lets one build check both outcomes; epsg_definition() uses the real answer.
    EXPECT_EQ(crs::detail::epsg_definition_with(27701, false), std::nullopt);
    const auto with = crs::detail::epsg_definition_with(27701, true);
    ASSERT_TRUE(with);
    EXPECT_NE(with->find("+proj=aeqd"), std::string_view::npos);
    EXPECT_EQ(Crs::from_code(27701), Crs::epsg(27701));
    // The flag matters only for that one method. A UTM code gives the same text either way.
    EXPECT_EQ(crs::detail::epsg_definition_with(32633, false), crs::epsg_definition(32633));

    EXPECT_EQ(crs::detail::unsupported_code_message_with(27701, false),
              "the coordinate system EPSG:27701 (azimuthal equidistant) can't be used in the web "
              "app: open the file "
              "in the desktop app");
    EXPECT_EQ(crs::detail::unsupported_code_message_with(27701, true),
              "the coordinate system EPSG:27701 isn't supported");
    EXPECT_EQ(crs::unsupported_code_message(32633),
              "the coordinate system EPSG:32633 isn't supported");
    // An unknown code gets the plain message even without the method, since opening the file
    // elsewhere wouldn't help.
    EXPECT_EQ(crs::detail::unsupported_code_message_with(70000, false),
              "the coordinate system EPSG:70000 isn't supported");
}

// The answer comes from the definition, not from the kind: EPSG and custom handles can each be
// either. A code without a definition counts as not geographic, so a false here doesn't prove that
// the system is projected.
TEST(IsGeographic, ByKindAndDefinition) {
    crs::reset_registry();
    EXPECT_TRUE(Crs::lonlat().is_geographic());
    EXPECT_FALSE(Crs::web_mercator().is_geographic());
    EXPECT_TRUE(Crs::epsg(4258).is_geographic());
    EXPECT_FALSE(Crs::epsg(32633).is_geographic());
    EXPECT_FALSE(Crs::epsg(70).is_geographic());  // no definition
    const auto ll = Crs::parse("+proj=longlat +ellps=bessel +towgs84=598.1,73.7,418.2");
    ASSERT_TRUE(ll.has_value()) << ll.error();
    EXPECT_TRUE(ll->is_geographic());
    // The library's other names for longitude/latitude count as well.
    const auto alias = Crs::parse("+proj=latlong +datum=WGS84");
    ASSERT_TRUE(alias.has_value()) << alias.error();
    EXPECT_TRUE(alias->is_geographic());
}

// The two built-in kinds store no code, yet they report their usual one. A custom entry answers
// with its label, as the registry tests check.
TEST(CodeText, NamesEveryKind) {
    EXPECT_EQ(Crs::lonlat().code_text(), "EPSG:4326");
    EXPECT_EQ(Crs::web_mercator().code_text(), "EPSG:3857");
    EXPECT_EQ(Crs::epsg(2056).code_text(), "EPSG:2056");
}

TEST(SavedCrsForm, RoundTripsEveryKind) {
    crs::reset_registry();
    const auto custom = Crs::register_custom(
        CustomCrs{"+proj=merc +lon_0=20 +datum=WGS84", "Mine", {}, {}, {}}, false);
    ASSERT_TRUE(custom.has_value());
    for (const Crs c : {Crs::lonlat(), Crs::web_mercator(), Crs::epsg(25832), *custom}) {
        // For the custom handle this registers the text again and finds the existing entry, so the
        // index comes back unchanged.
        const auto back = c.to_saved().to_crs();
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, c);
    }
    // The saved form holds the text and the label, never the index, because an index has meaning
    // only for the registry that gave it out.
    EXPECT_EQ(custom->to_saved(),
              (SavedCrs{SavedCrs::Proj{"+proj=merc +lon_0=20 +datum=WGS84", "Mine"}}));
    // The code is not looked up.
    EXPECT_EQ(SavedCrs{SavedCrs::Epsg{70}}.to_crs(), Crs::epsg(70));
    // A saved definition is registered again (in a new process its index may differ).
    crs::reset_registry();
    const auto again =
        SavedCrs{SavedCrs::Proj{"+proj=merc +lon_0=20 +datum=WGS84", "Mine"}}.to_crs();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->custom()->label, "Mine");
    // Saved definitions go through the same checks as any other registration, so a project file
    // can't bring in a grid file. The message starts with the definition, as in the Registry
    // tests.
    const auto bad = SavedCrs{SavedCrs::Proj{"+proj=merc +nadgrids=/etc/passwd", "Evil"}}.to_crs();
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().rfind("+proj=merc +nadgrids=/etc/passwd: ", 0), 0u) << bad.error();
}

TEST(ForbiddenParameter, KeysAndPipelines) {
    // Matching ignores case. Any key here that ends in "grids" is refused, and `proj` is refused
    // only when its value is `pipeline`; with `utm` it passes.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"nadgrids", "x", true},    {"GeoidGrids", "x", true},   {"xy_grids", "x", true},
        {"catalog", "", true},      {"INIT", "epsg:4326", true}, {"file", "a", true},
        {"step", "", true},         {"model", "m.json", true},   {"proj", "pipeline", true},
        {"proj", "PIPELINE", true}, {"proj", "utm", false},      {"towgs84", "1,2,3", false},
        {"units", "m", false},      {"zone", "33", false},
    };
    for (const auto& [k, v, refused] : cases)
        EXPECT_EQ(crs::is_forbidden_parameter(k, v), refused) << k << "=" << v;
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

TEST(CodeTables, SortedUniqueAndBuildable) {
    for (auto table : {crs::extra_epsg_definitions(), crs::esri_definitions()}) {
        ASSERT_FALSE(table.empty());
        // Strictly less, so one comparison checks both the order and the absence of duplicates. It
        // starts at 1 because each row is compared with the one before it.
        for (std::size_t i = 1; i < table.size(); ++i)
            EXPECT_LT(table[i - 1].code, table[i].code) << table[i].code;
        for (const auto& row : table) {
            // No row may name a file, and every row must build in the library.
            for (const auto& word : {"grid", "init=", "file=", "model="}) {
                EXPECT_EQ(row.proj.find(word), std::string_view::npos) << row.code;
            }
            // Sinusoidal rows are computed here and never handed to the library, so only the other
            // rows are tried with Definition::parse.
            const auto sinu = orvella::geom::sinusoidal_from_proj(row.proj);
            if (std::holds_alternative<orvella::geom::NotSinusoidal>(sinu)) {
                auto def = orvella::data::proj::Definition::parse(row.proj);
                EXPECT_TRUE(def.has_value()) << row.code << " " << row.proj << ": " << def.error();
            }
        }
    }
    // With the order checked above, the first and last rows bound the codes of the whole table.
    const auto esri = crs::esri_definitions();
    EXPECT_GE(esri.front().code, 2181u);
    EXPECT_LE(esri.back().code, 112101u);
    // This table holds projected systems only, so a longitude/latitude or geocentric row would be
    // a mistake in the data.
    for (const auto& row : esri) {
        EXPECT_EQ(row.proj.find("+proj=longlat"), std::string_view::npos) << row.code;
        EXPECT_EQ(row.proj.find("+proj=geocent"), std::string_view::npos) << row.code;
    }
}

TEST(CodeTables, KnownRows) {
    // 53030 and 54030 are the same projection, once on a sphere and once on the WGS 84 ellipsoid.
    // Swapping them would still give plausible coordinates, so both texts are spelled out.
    EXPECT_EQ(crs::esri_definition(53030),
              "+proj=robin +lon_0=0 +x_0=0 +y_0=0 +R=6371000 +units=m +no_defs");
    EXPECT_EQ(crs::esri_definition(54030),
              "+proj=robin +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs");
    EXPECT_EQ(crs::esri_definition(102113),
              "+proj=merc +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +R=6378137 +units=m +no_defs");
    EXPECT_EQ(crs::esri_definition(1), std::nullopt);
    EXPECT_EQ(crs::esri_definition(4326), std::nullopt);
    EXPECT_EQ(
        crs::extra_epsg_definition(9311),
        "+proj=laea +R_A +lat_0=45 +lon_0=-100 +x_0=0 +y_0=0 +ellps=clrk66 +units=m +no_defs");
    EXPECT_EQ(crs::extra_epsg_definition(27701),
              "+proj=aeqd +lat_0=8.5 +lon_0=21.5 +x_0=5621452.02 +y_0=5990638.423 +datum=WGS84 "
              "+units=m +no_defs");
    // Rows of one series differ only in their central meridian.
    const auto a = crs::extra_epsg_definition(9205), b = crs::extra_epsg_definition(9206);
    ASSERT_TRUE(a && b);
    // Builds the expected text from the neighbouring row. The replaced part, "+lon_0=103", is 10
    // characters long, and everything else has to match exactly.
    std::string expect(*a);
    expect.replace(expect.find("+lon_0=103"), 10, "+lon_0=104");
    EXPECT_EQ(*b, expect);
    EXPECT_EQ(crs::extra_epsg_definition(4326), std::nullopt);
}

// ---------------------------------------------------------------------------
// Library-backed transforms
// ---------------------------------------------------------------------------

TEST(ProjTransform, EpsgUtmRoundTrips) {
    const auto t = CrsTransform::make(Crs::epsg(32633));
    ASSERT_TRUE(t.has_value()) << t.error();
    const auto* p = std::get_if<CrsTransform::Proj>(&t->variant());
    ASSERT_NE(p, nullptr);
    // False because this system's own coordinates are metres. It is true for geographic systems,
    // whose values are degrees on both sides.
    EXPECT_FALSE(p->degrees);
    // The central meridian of zone 33 at the equator, 500 km false easting.
    const auto origin = t->to_lonlat(500000, 0);
    ASSERT_TRUE(origin);
    EXPECT_NEAR(origin->x, 15.0, 1e-12);
    EXPECT_NEAR(origin->y, 0.0, 1e-12);
    for (const auto& [lon, lat] :
         {std::pair{13.4, 52.5}, std::pair{16.37, 48.2}, std::pair{12.0, -30.0}}) {
        // The point at latitude -30 lies south of the equator in a northern zone. Its northing is
        // simply negative and has to convert back like the others.
        const auto xy = t->from_lonlat(lon, lat);
        ASSERT_TRUE(xy);
        const auto back = t->to_lonlat(xy->x, xy->y);
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->x, lon, 1e-9);
        EXPECT_NEAR(back->y, lat, 1e-9);
    }
    // Non-finite input is turned away here just as for the built-in transforms in NonFiniteInput.
    EXPECT_FALSE(t->to_lonlat(kNaN, 0).has_value());
    EXPECT_FALSE(t->from_lonlat(0, kInf).has_value());
}

TEST(ProjTransform, GeographicSystemsWorkInDegrees) {
    // DHDN: longitude/latitude on Bessel with a datum shift to WGS 84 of about
    // a hundred metres. Degrees in, degrees out, never radians.
    const auto t = CrsTransform::make(Crs::epsg(4314));
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_TRUE(std::get<CrsTransform::Proj>(t->variant()).degrees);
    const auto p = t->to_lonlat(10.0, 50.0);
    ASSERT_TRUE(p);
    // A result taken for radians, or converted twice, would be off by a factor of about 57, far
    // outside this hundredth of a degree.
    EXPECT_NEAR(p->x, 10.0, 0.01);
    EXPECT_NEAR(p->y, 50.0, 0.01);
    EXPECT_GT(std::abs(p->x - 10.0) + std::abs(p->y - 50.0), 1e-4);  // the shift did happen
    const auto back = t->from_lonlat(p->x, p->y);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->x, 10.0, 1e-8);
    EXPECT_NEAR(back->y, 50.0, 1e-8);
}

TEST(ProjTransform, CustomMatchesTheSameEpsgText) {
    crs::reset_registry();
    const auto custom = Crs::parse("+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs");
    ASSERT_TRUE(custom.has_value()) << custom.error();
    const auto a = CrsTransform::make(*custom), b = CrsTransform::make(Crs::epsg(32633));
    ASSERT_TRUE(a && b);
    // Compared exactly: the custom text is the one epsg_definition() gives for 32633, so both
    // routes must build the same conversion and round alike.
    const auto pa = a->to_lonlat(612345.5, 5800000.25), pb = b->to_lonlat(612345.5, 5800000.25);
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(*pa, *pb);
    // A custom sinusoidal text is computed here, not by the library.
    const auto sinu =
        Crs::register_custom(CustomCrs{"+proj=sinu +R=6371007.181", "MODIS", {}, {}, {}}, false);
    ASSERT_TRUE(sinu.has_value()) << sinu.error();
    const auto ts = CrsTransform::make(*sinu);
    ASSERT_TRUE(ts.has_value());
    // The alternative held shows which code does the work; a library-backed transform would hold
    // Proj instead.
    EXPECT_TRUE(std::holds_alternative<orvella::geom::Sinusoidal>(ts->variant()));
}

TEST(ProjTransform, BuildErrorsNameTheSystem) {
    const auto none = CrsTransform::make(Crs::epsg(70));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "unknown coordinate system EPSG:70");
}

TEST(ProjTransform, UnconvertiblePointsGiveNone) {
    const auto t = CrsTransform::make(Crs::epsg(32633));
    ASSERT_TRUE(t.has_value());
    EXPECT_FALSE(t->to_lonlat(1e30, 1e30).has_value());
    // A latitude past the pole is an error here, whereas Web Mercator cuts 90 degrees down to its
    // limit.
    EXPECT_FALSE(t->from_lonlat(15, 95).has_value());
}

TEST(ManyPoints, MatchOnePointAtATimeForEveryVariant) {
    crs::reset_registry();
    const auto sinu =
        Crs::register_custom(CustomCrs{"+proj=sinu +ellps=WGS84 +x_0=100", "S", {}, {}, {}}, false);
    ASSERT_TRUE(sinu.has_value());
    // One system for each way of converting: identity, Web Mercator, sinusoidal, and the library
    // with a projected system, a geographic one with a datum shift, and a projected one with a
    // datum shift.
    const Crs systems[] = {Crs::lonlat(),    Crs::web_mercator(), *sinu,
                           Crs::epsg(32633), Crs::epsg(4314),     Crs::epsg(27700)};
    // The NaN and the infinity fail everywhere, but latitude 95 doesn't: the identity passes it
    // and UTM refuses it. The expected count is therefore worked out for each system.
    const std::vector<orvella::geom::Coord> lonlats = {{13.4, 52.5},  {-2.0, 51.5}, {15.0, 0.0},
                                                       {kNaN, 1.0},   {1.0, kInf},  {10.0, 95.0},
                                                       {179.9, -60.0}};
    for (const Crs& c : systems) {
        const auto t = CrsTransform::make(c);
        ASSERT_TRUE(t.has_value()) << c.code_text() << ": " << t.error();
        // The batch call overwrites its argument, so it gets a copy and `lonlats` stays as the
        // reference for the single calls.
        std::vector<orvella::geom::Coord> pts = lonlats;
        std::size_t expected_ok = 0;
        for (const auto& p : lonlats) expected_ok += t->from_lonlat(p.x, p.y).has_value();
        EXPECT_EQ(t->from_lonlat_many(pts), expected_ok) << c.code_text();
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const auto one = t->from_lonlat(lonlats[i].x, lonlats[i].y);
            if (one) {
                EXPECT_EQ(pts[i], *one) << c.code_text() << " point " << i;
            } else {
                // A failed point keeps its place as a pair of NaN, so results still line up with
                // their inputs by index.
                EXPECT_TRUE(std::isnan(pts[i].x) && std::isnan(pts[i].y))
                    << c.code_text() << " point " << i;
            }
        }
        // The failed places go back in as NaN and have to fail again, so the way back is tested
        // with a mix of good and bad points too.
        std::vector<orvella::geom::Coord> xy = pts;
        std::size_t back_ok = 0;
        for (const auto& p : pts) back_ok += t->to_lonlat(p.x, p.y).has_value();
        EXPECT_EQ(t->to_lonlat_many(xy), back_ok) << c.code_text();
        for (std::size_t i = 0; i < xy.size(); ++i) {
            const auto one = t->to_lonlat(pts[i].x, pts[i].y);
            if (one) {
                EXPECT_EQ(xy[i], *one) << c.code_text() << " point " << i;
            } else {
                EXPECT_TRUE(std::isnan(xy[i].x) && std::isnan(xy[i].y))
                    << c.code_text() << " point " << i;
            }
        }
    }
}

TEST(ProjTransform, OneTransformServesManyThreads) {
    const auto t = CrsTransform::make(Crs::epsg(27700));
    ASSERT_TRUE(t.has_value());
    std::vector<orvella::geom::Coord> inputs;
    for (int i = 0; i < 200; ++i) inputs.push_back({100000.0 + 2000.0 * i, 50000.0 + 4000.0 * i});
    // Computed on one thread before the others start, so these values can't be affected by
    // sharing.
    std::vector<orvella::geom::Coord> expected;
    for (const auto& p : inputs)
        expected.push_back(t->to_lonlat(p.x, p.y).value_or(orvella::geom::Coord{kNaN, kNaN}));
    std::vector<std::thread> threads;
    // One counter per thread, so no lock is needed. The totals are checked after the join, on the
    // main thread.
    std::vector<int> mismatches(6, 0);
    for (int k = 0; k < 6; ++k) {
        // One transform is shared without a lock across 6 threads, each doing 20 rounds of 200
        // single conversions and one batch. State left over from a neighbour's call would show up
        // as a wrong coordinate.
        threads.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    const auto r = t->to_lonlat(inputs[i].x, inputs[i].y);
                    // A point that fails counts as a mismatch even if it also failed beforehand,
                    // and the NaN stored for it would never compare equal. All 200 inputs
                    // therefore have to be convertible.
                    if (!r || !(*r == expected[i])) ++mismatches[k];
                }
                // A fresh copy each round, because the batch call replaces the projected
                // coordinates with longitudes and latitudes.
                std::vector<orvella::geom::Coord> batch = inputs;
                t->to_lonlat_many(batch);
                if (batch != expected) ++mismatches[k];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int k = 0; k < 6; ++k) EXPECT_EQ(mismatches[k], 0) << "thread " << k;
}

}  // namespace
