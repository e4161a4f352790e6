/*
 * Checks the text grammar behind projection specs, from the preset table to the finished PROJ
 * string. parse_spec splits a spec into a preset and its overrides, describe turns a spec into a
 * PROJ string and a title or an error, and with_overrides writes overrides back as text that
 * parse_spec can read. Vietnamese province names feed the same path by standing for a central
 * meridian, so their folding and lookup are tested here as well. The last test walks the ESRI
 * table and describes each of its codes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/crs/crs_tables.hpp"
#include "map/projection/projection.hpp"

namespace {

namespace projection = orvella::map::projection;
using orvella::map::Override;

TEST(ProjectionPresets, TableHoldsEighteenPresetsInOrder) {
    const char* ids[] = {
        "equirectangular", "miller",     "mollweide",        "cylindricalEqualArea",
        "robinson",        "equalEarth", "naturalEarth",     "winkelTripel",
        "eckertIV",        "northPolar", "southPolar",       "europeEqualArea",
        "usaAlbers",       "albers",     "lambertConformal", "vn2000tm3",
        "vn2000Utm48",     "vn2000Utm49"};
    // Must be an ASSERT: the loop below indexes up to 17 and would read past the end of a shorter
    // table.
    ASSERT_EQ(projection::PRESETS.size(), 18u);
    for (std::size_t i = 0; i < 18; ++i) {
        // Position matters as well as presence, since the checks after the loop reach presets by
        // index.
        EXPECT_EQ(projection::PRESETS[i].id, ids[i]);
        EXPECT_TRUE(projection::PRESETS[i].proj.starts_with("+proj=")) << ids[i];
        EXPECT_TRUE(projection::PRESETS[i].proj.ends_with("+units=m +no_defs")) << ids[i];
    }
    EXPECT_EQ(projection::PRESETS[0].title, "Equirectangular (Plate Carrée)");
    // Adjacent literals join with nothing between them, so the comma ending the second piece is
    // what keeps the towgs84 values apart.
    EXPECT_EQ(projection::PRESETS[16].proj,
              "+proj=utm +zone=48 +ellps=WGS84 "
              "+towgs84=-191.90441429,-39.30318279,-111.45032835,0.00928836,"
              "-0.01975479,0.00427372,0.252906278 +units=m +no_defs");
}

TEST(ProjectionPresets, ParameterListsAndOwnValues) {
    struct Case {
        const char* id;
        std::vector<std::string> names;
    };
    // An empty list has two meanings: a preset that takes no parameters, such as usaAlbers, or an
    // id that isn't known. Callers can't tell them apart from this result alone.
    const Case cases[] = {
        {"robinson", {"lon_0"}},
        {"vn2000tm3", {"lon_0"}},
        {"northPolar", {"lon_0"}},
        {"albers", {"lon_0", "lat_1", "lat_2"}},
        {"lambertConformal", {"lon_0", "lat_1", "lat_2"}},
        {"usaAlbers", {}},
        {"europeEqualArea", {}},
        {"vn2000Utm49", {}},
        {"Robinson", {}},  // ids are exact here
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        auto params = projection::preset_params(c.id);
        std::vector<std::string> names;
        for (const auto& p : params) names.emplace_back(p.name);
        EXPECT_EQ(names, c.names) << c.id;
    }
    // The indexes follow the list order checked above: 0 is lon_0, 1 is lat_1 and 2 is lat_2.
    // Parallels stop at 89 degrees, short of the poles.
    auto conic = projection::preset_params("albers");
    EXPECT_EQ(conic[0].min, -180);
    EXPECT_EQ(conic[0].max, 180);
    EXPECT_EQ(conic[1].min, -89);
    EXPECT_EQ(conic[2].max, 89);

    // preset_value isn't limited to the parameters a user may override: usaAlbers takes none, yet
    // its lat_1 can be read, and so can lat_ts of southPolar. A key without a number, such as
    // PROJ's bare R_A flag, gives nullopt, as does an id in the wrong case.
    EXPECT_EQ(projection::preset_value("vn2000tm3", "lon_0"), 105.0);
    EXPECT_EQ(projection::preset_value("usaAlbers", "lat_1"), 29.5);
    EXPECT_EQ(projection::preset_value("southPolar", "lat_ts"), -71.0);
    EXPECT_EQ(projection::preset_value("miller", "R_A"), std::nullopt);
    EXPECT_EQ(projection::preset_value("robinson", "lat_1"), std::nullopt);
    EXPECT_EQ(projection::preset_value("Robinson", "lon_0"), std::nullopt);
}

// The outcome of parse_spec written compactly: "" for "not a preset spec",
// "!message" for an error, else "id name=value ...".
std::string parse_outcome(std::string_view spec) {
    // The result has two layers. The outer one fails with an error text; the inner one is empty
    // when the text is simply not a preset spec, which is no error, since it may still be a code
    // or a local view.
    auto r = projection::parse_spec(spec);
    if (!r) return "!" + r.error();
    if (!*r) return "";
    std::string out(r->value().preset->id);
    for (const auto& [n, v] : r->value().overrides) {
        char buf[64];
        // 17 significant digits are enough to tell any two doubles apart, so a value that is
        // slightly off can't print like the expected one. Values such as 107.75 are exact in
        // binary and still print short.
        std::snprintf(buf, sizeof buf, " %s=%.17g", n.c_str(), v);
        out += buf;
    }
    return out;
}

// The rows also fix which error wins. The shape of a parameter is checked before the preset's
// list, so 'usaAlbers +lon_0' complains about the missing value, not about taking no parameters.
// The range is checked before repetition, so a second lon_0=500 reports the range while a second
// lon_0=10 reports the duplicate.
TEST(ProjectionSpecParse, PresetsOverridesAndErrors) {
    // Starts with the closing quote because each row supplies the name as typed: the message
    // echoes the user's spelling, not a canonical one.
    const std::string ambiguous_tail =
        "' is ambiguous: specify 'VN-2000 / UTM zone 48N' (vn2000Utm48, EPSG:3405), 'VN-2000 / UTM "
        "zone 49N' "
        "(vn2000Utm49, EPSG:3406), or TM-3 ('vn2000tm3' / 'VN-2000 / TM-3')";
    struct Case {
        std::string spec;
        std::string outcome;
    };
    // Overrides hold only what differs from the preset. Hà Nội lies on 105, vn2000tm3's own
    // meridian, so it parses to the bare preset, while Đà Nẵng gives lon_0=107.75. Parallels of
    // -89 and 89 pass here although they average 0: parse_spec checks each value by itself, and
    // the cone test belongs to describe. Numbers that aren't finite, whether written inf or
    // overflowing like 1e999, are refused as not being numbers.
    const Case cases[] = {
        {"Robinson", "robinson"},
        {"ROBINSON", "robinson"},
        {"  robinson \t", "robinson"},
        {"robinson +", "robinson"},
        {"robinson + +", "robinson"},
        {"robinson +lon_0=0", "robinson"},
        {"robinson +lon_0=-0", "robinson"},
        {"robinson +lon_0=150", "robinson lon_0=150"},
        {"robinson +lon_0=180", "robinson lon_0=-180"},
        {"robinson +LON_0=10", "robinson lon_0=10"},
        {"robinson+lon_0 = 1e1", "robinson lon_0=10"},
        {"Equal Earth +lon_0=150", "equalEarth lon_0=150"},
        {"Equirectangular (Plate Carrée)", "equirectangular"},
        {"albers +lat_2=60 +lon_0=10", "albers lon_0=10 lat_2=60"},
        {"albers +lat_1=20 +lat_2=50 +lon_0=0", "albers"},
        {"albers +lat_1=-89 +lat_2=89", "albers lat_1=-89 lat_2=89"},
        {"robinson +lon_0=200", "!lon_0 is from -180 to 180 degrees, not 200"},
        {"robinson +lon_0=-180.5", "!lon_0 is from -180 to 180 degrees, not -180.5"},
        {"albers +lat_1=90", "!lat_1 is from -89 to 89 degrees, not 90"},
        {"robinson +lon_0=10 +lon_0=10", "!lon_0 is given twice"},
        {"robinson +lon_0=10 +lon_0=500", "!lon_0 is from -180 to 180 degrees, not 500"},
        {"Robinson +lat_1=30", "!robinson takes lon_0, not 'lat_1'"},
        {"albers +k=1", "!albers takes lon_0, lat_1, lat_2, not 'k'"},
        {"usaAlbers +lon_0=1", "!usaAlbers takes no parameters"},
        {"usaAlbers +lon_0", "!a parameter is +key=value, not '+lon_0'"},
        {"robinson +lon_0", "!a parameter is +key=value, not '+lon_0'"},
        {"robinson +lon_0=east", "!lon_0 is a number of degrees, not 'east'"},
        {"robinson +lon_0=inf", "!lon_0 is a number of degrees, not 'inf'"},
        {"robinson +lon_0=1e999", "!lon_0 is a number of degrees, not '1e999'"},
        {"robinson +lon_0=", "!lon_0 is a number of degrees, not ''"},
        {"VN2000", "!coordinate system 'VN2000" + ambiguous_tail},
        {"vn-2000", "!coordinate system 'vn-2000" + ambiguous_tail},
        {"VN 2000", "!coordinate system 'VN 2000" + ambiguous_tail},
        {"VN-2000 / UTM zone 48N", "vn2000Utm48"},
        {"VN-2000 UTM 48", "vn2000Utm48"},
        {"vn2000 utm zone 49n", "vn2000Utm49"},
        {"VN-2000 / TM-3", "vn2000tm3"},
        {"VN-2000 / TM-3 +lon_0=104.5", "vn2000tm3 lon_0=104.5"},
        {"VN-2000 UTM 48 +lon_0=1", "!vn2000Utm48 takes no parameters"},
        {"VN-2000: Đà Nẵng", "vn2000tm3 lon_0=107.75"},
        {"vn2000/danang", "vn2000tm3 lon_0=107.75"},
        {"VN-2000-TM3:Da Nang", "vn2000tm3 lon_0=107.75"},
        {"VN2000:Hà Nội", "vn2000tm3"},
        {"vn2000:saigon", "vn2000tm3 lon_0=105.75"},
        {"VN2000:Atlantis", ""},
        {"VN2000:Hà Nội +lon_0=106", "!only presets take parameters: 'VN2000:Hà Nội' isn't one"},
        {"+proj=merc +lon_0=10",
         "!PROJ strings aren't taken: pick a preset, or an EPSG or ESRI code"},
        {"merc +lon_0=10", "!only presets take parameters: 'merc' isn't one"},
        {"EPSG:3857", ""},
        {"local:105.85,21.03", ""},
        {"", ""},
        {"+", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.spec), c.outcome) << "spec: " << c.spec;
}

TEST(ProjectionSpecParse, SpecsDifferingOnlyInFormParseAlike) {
    // The two specs differ in parameter order, key case, spacing and the use of id or title. The
    // first also gives lon_0=-0, which equals the preset's own 0 and so must vanish from the
    // overrides.
    auto a = projection::parse_spec("lambertConformal +lat_2=45 +LON_0=-0 +lat_1=10");
    auto b = projection::parse_spec("Lambert Conformal Conic+lat_1=10+lat_2=45");
    // Both layers are tested before the double dereference below: a for success, *a for a preset
    // being present.
    ASSERT_TRUE(a && *a);
    ASSERT_TRUE(b && *b);
    EXPECT_EQ(**a, **b);
    EXPECT_EQ((*a)->overrides, (std::vector<Override>{{"lat_1", 10}, {"lat_2", 45}}));
    // A stored zero is never negative.
    auto z = projection::parse_spec("albers +lat_1=-0");
    ASSERT_TRUE(z && *z);
    ASSERT_EQ((*z)->overrides.size(), 1u);
    // Needs signbit because -0.0 == 0.0 holds, so an equality check would pass either way. The
    // zero is kept as an override at all because albers' own lat_1 is 20.
    EXPECT_FALSE(std::signbit((*z)->overrides[0].second));
}

TEST(ProjectionSpecDescribe, TextsAndTitles) {
    struct Case {
        std::string spec;
        std::string proj;   // empty when an error is expected
        std::string title;  // or the error
    };
    // The cone limit is on the size of the average: -20.4 and 19.5 give -0.45 and fail, while -21
    // and 20 give exactly -0.5 and pass. In local views the longitude wraps and the latitude is
    // clamped to 89 either way, so 200,95 becomes -160,89 and -540,-90 becomes -180,-89. Codes
    // lose leading zeros in messages, and one too long for a 64-bit integer is still echoed in
    // full. Unlike EPSG and ESRI, the 'local:' prefix is case-sensitive.
    const Case cases[] = {
        {"robinson +lon_0=0", "+proj=robin +lon_0=0 +datum=WGS84 +units=m +no_defs", "Robinson"},
        {"albers +lat_2=60 +lon_0=10",
         "+proj=aea +lat_0=0 +lon_0=10 +lat_1=20 +lat_2=60 +datum=WGS84 +units=m +no_defs",
         "Albers Equal Area Conic (lon_0=10, lat_2=60)"},
        {"robinson +lon_0=180", "+proj=robin +lon_0=-180 +datum=WGS84 +units=m +no_defs",
         "Robinson (lon_0=-180)"},
        {"robinson +LON_0=10", "+proj=robin +lon_0=10 +datum=WGS84 +units=m +no_defs",
         "Robinson (lon_0=10)"},
        {"albers +lat_1=30",
         "+proj=aea +lat_0=0 +lon_0=0 +lat_1=30 +lat_2=50 +datum=WGS84 +units=m +no_defs",
         "Albers Equal Area Conic (lat_1=30)"},
        {"VN-2000: Đà Nẵng",
         "+proj=tmerc +lat_0=0 +lon_0=107.75 +k=0.9999 +x_0=500000 +y_0=0 +ellps=WGS84 "
         "+towgs84=-191.90441429,-39.30318279,-111.45032835,0.00928836,-0.01975479,0.00427372,0."
         "252906278 "
         "+units=m +no_defs",
         "VN-2000 / TM-3 (Vietnam) (lon_0=107.75)"},
        {"albers +lat_1=-20 +lat_2=20", "",
         "standard parallels -20 and 20 average within 0.5° of the equator, which makes no cone: "
         "pick a "
         "cylindrical projection"},
        {"albers +lat_1=-50", "",
         "standard parallels -50 and 50 (the preset's own) average within 0.5° of the equator, "
         "which makes no "
         "cone: pick a cylindrical projection"},
        {"lambertConformal +lat_1=-20.4 +lat_2=19.5", "",
         "standard parallels -20.4 and 19.5 average within 0.5° of the equator, which makes no "
         "cone: pick a "
         "cylindrical projection"},
        {"lambertConformal +lat_1=-21 +lat_2=20",
         "+proj=lcc +lat_0=0 +lon_0=0 +lat_1=-21 +lat_2=20 +datum=WGS84 +units=m +no_defs",
         "Lambert Conformal Conic (lat_1=-21, lat_2=20)"},
        {"local:105.85,21.03",
         "+proj=aeqd +lat_0=21.03 +lon_0=105.85 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
         "Local (105.85°, 21.03°)"},
        {"local: 200 , 95",
         "+proj=aeqd +lat_0=89 +lon_0=-160 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
         "Local (-160.00°, 89.00°)"},
        {"local:-540,-90",
         "+proj=aeqd +lat_0=-89 +lon_0=-180 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
         "Local (-180.00°, -89.00°)"},
        {"local:1,2,3", "", "a local view is local:lon,lat"},
        {"local:1", "", "a local view is local:lon,lat"},
        {"local:a,b", "", "a local view is local:lon,lat"},
        {"local:1,inf", "", "a local view is local:lon,lat"},
        {"Local:1,2", "", "unknown projection 'Local:1,2'"},
        {"VN2000:Atlantis", "", "unknown projection 'VN2000:Atlantis'"},
        {"EPSG:4326", "", "EPSG:4326 is in degrees: pick a projected coordinate system"},
        {"EPSG:4978", "", "EPSG:4978 isn't a map projection"},
        {"EPSG:70000", "", "unknown coordinate system EPSG:70000"},
        {"epsg:0070000", "", "unknown coordinate system EPSG:70000"},
        {"EPSG:99999999999999999999", "", "unknown coordinate system EPSG:99999999999999999999"},
        {"EPSG:", "", "unknown projection 'EPSG:'"},
        {"EPSG:38x", "", "unknown projection 'EPSG:38x'"},
        {"ESRI:", "", "unknown coordinate system 'ESRI:'"},
        {"ESRI:54030x", "", "unknown coordinate system 'ESRI:54030x'"},
        {"ESRI:1", "", "unknown coordinate system ESRI:1"},
        {"esri:0000", "", "unknown coordinate system ESRI:0"},
        {"ESRI:99999999999", "", "unknown coordinate system ESRI:99999999999"},
        {"esrix", "", "unknown projection 'esrix'"},
        {"", "", "unknown projection ''"},
        {"   ", "", "unknown projection ''"},
        {"+proj=merc", "", "PROJ strings aren't taken: pick a preset, or an EPSG or ESRI code"},
    };
    for (const auto& c : cases) {
        auto d = projection::describe(c.spec);
        // An empty proj marks a row that must fail, and its title field then holds the expected
        // error text.
        if (c.proj.empty()) {
            // The streamed text is evaluated only when the assertion fails, which is just when d
            // holds a value and d->proj may be read. The success branch uses d.error() in the same
            // way.
            ASSERT_FALSE(d) << "spec: " << c.spec << " gave " << d->proj;
            EXPECT_EQ(d.error(), c.title) << "spec: " << c.spec;
        } else {
            ASSERT_TRUE(d) << "spec: " << c.spec << ": " << d.error();
            EXPECT_EQ(d->proj, c.proj) << "spec: " << c.spec;
            EXPECT_EQ(d->title, c.title) << "spec: " << c.spec;
        }
    }
}

TEST(ProjectionSpecDescribe, CodesInEveryForm) {
    // This result is the reference for the loop below, which compares whole descriptions, so the
    // title must come out as 'EPSG:3857' however the code was typed.
    auto epsg = projection::describe("EPSG:3857");
    ASSERT_TRUE(epsg) << epsg.error();
    EXPECT_EQ(epsg->title, "EPSG:3857");
    // Only the projection method is pinned, leaving the rest of the definition free to change with
    // the EPSG data.
    EXPECT_NE(epsg->proj.find("+proj=merc"), std::string::npos);
    // The separator may be a space, a single or double colon, or spaces mixed with colons. The
    // prefix may be missing too, in which case bare digits are read as an EPSG code.
    for (const char* form : {"epsg 3857", "EPSG::3857", "3857", " epsg: :003857 "}) {
        auto d = projection::describe(form);
        ASSERT_TRUE(d) << form << ": " << d.error();
        EXPECT_EQ(*d, *epsg) << form;
    }

    auto esri = projection::describe("ESRI:0054030");
    ASSERT_TRUE(esri) << esri.error();
    EXPECT_EQ(esri->title, "ESRI:54030");
    // 54030 and 53030 are both Robinson and differ in the earth model: the first uses the WGS84
    // datum, the second a sphere of radius 6371000. Mixing up the two rows would shift coordinates
    // without any error.
    EXPECT_EQ(esri->proj, "+proj=robin +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs");
    auto esri2 = projection::describe("esri 53030");
    ASSERT_TRUE(esri2) << esri2.error();
    EXPECT_EQ(esri2->title, "ESRI:53030");
    EXPECT_EQ(esri2->proj, "+proj=robin +lon_0=0 +x_0=0 +y_0=0 +R=6371000 +units=m +no_defs");
    // Letters may run straight into the digits, with no separator at all.
    auto esri3 = projection::describe("ESRI102113");
    ASSERT_TRUE(esri3) << esri3.error();
    EXPECT_EQ(esri3->title, "ESRI:102113");
}

TEST(ProjectionSpecWrite, WithOverridesAppendsInListOrder) {
    // With nothing to add the base must come back unchanged, without a trailing space or plus
    // sign.
    const std::vector<Override> none;
    EXPECT_EQ(projection::with_overrides("robinson", none), "robinson");
    const std::vector<Override> one{{"lon_0", 150}};
    EXPECT_EQ(projection::with_overrides("robinson", one), "robinson +lon_0=150");
    // 0.1 has no exact binary form, so this value shows that numbers are written in a short form
    // that reads back to the same double, not with all 17 digits.
    const std::vector<Override> three{{"lon_0", -180}, {"lat_1", 29.5}, {"lat_2", 0.1}};
    EXPECT_EQ(projection::with_overrides("albers", three),
              "albers +lon_0=-180 +lat_1=29.5 +lat_2=0.1");
    // The written spec parses back to the same overrides.
    auto back = projection::parse_spec(projection::with_overrides("albers", three));
    ASSERT_TRUE(back && *back);
    // Equality holds because the three values differ from albers' own 0, 20 and 50 and are already
    // in list order. parse_spec would drop an override that matched the preset, and the round trip
    // would then lose it.
    EXPECT_EQ((*back)->overrides, three);
}

TEST(Vn2000Provinces, EveryNameFoldsToItsKey) {
    ASSERT_EQ(projection::VN2000_PROVINCES.size(), 63u);
    // The views point into the table's own text, which outlives this set.
    std::set<std::string_view> keys;
    for (const auto& p : projection::VN2000_PROVINCES) {
        // The key is stored ready-folded beside the name, so editing a name means updating its key
        // as well; this check catches a mismatch.
        EXPECT_EQ(projection::fold_province_name(p.name), p.key) << p.name;
        EXPECT_EQ(projection::lookup_province(p.name), p.meridian) << p.name;
        // insert reports false for a key already in the set, so two provinces whose names fold
        // alike would fail here instead of one hiding the other.
        EXPECT_TRUE(keys.insert(p.key).second) << p.key;
        for (std::string_view a : p.aliases) {
            // Unused alias slots are empty strings, and looking one up would find no province.
            if (a.empty()) continue;
            auto m = projection::lookup_province(a);
            ASSERT_TRUE(m) << a;
            EXPECT_EQ(*m, p.meridian) << a;
        }
    }
}

TEST(Vn2000Provinces, FoldingAndLookup) {
    struct Case {
        const char* text;
        const char* folded;
    };
    // Folding drops accents, case, spaces and punctuation but keeps digits. Prefixes survive, so
    // 'TP. Hồ Chí Minh' becomes 'tphochiminh', not 'hochiminh'. A byte that isn't valid UTF-8 is
    // dropped as well and causes no error.
    const Case cases[] = {
        {"ĐÀ NẴNG", "danang"},
        {"Bà Rịa - Vũng Tàu", "bariavungtau"},
        {"TP. Hồ Chí Minh", "tphochiminh"},
        {"Quy Nhơn!", "quynhon"},
        {"Đắk Lắk 2", "daklak2"},
        {"Straße", "strae"},  // letters outside the Vietnamese table are dropped
        {"", ""},
        {"\xff", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(projection::fold_province_name(c.text), c.folded) << c.text;

    // Sài Gòn and phu quoc show that other place names and unaccented typing work as well. '- -'
    // folds to an empty string, which must match no province.
    EXPECT_EQ(projection::lookup_province("Sài Gòn"), 105.75);
    EXPECT_EQ(projection::lookup_province("phu quoc"), 104.5);
    EXPECT_EQ(projection::lookup_province("Atlantis"), std::nullopt);
    EXPECT_EQ(projection::lookup_province("- -"), std::nullopt);

    // province_meridian splits the text at a colon or slash and needs the part before it to name
    // VN-2000. Spaces around the separator and the name don't matter.
    EXPECT_EQ(projection::province_meridian("vn2000: Huế"), 107.0);
    EXPECT_EQ(projection::province_meridian("VN-2000 / Đà Lạt"), 107.75);
    EXPECT_EQ(projection::province_meridian(" VN2000TM3 :lai chau"), 103.0);
    // The first separator whose prefix names VN-2000 decides, found or not.
    EXPECT_EQ(projection::province_meridian("vn2000:x/hue"), std::nullopt);
    // No prefix here names VN-2000, neither 'tm3' nor 'tm3:x', so 'hue' is never accepted even
    // though it is a known province. The same holds for 'utm:danang' below.
    EXPECT_EQ(projection::province_meridian("tm3:x/hue"), std::nullopt);
    EXPECT_EQ(projection::province_meridian("abc:def/x"), std::nullopt);
    EXPECT_EQ(projection::province_meridian("danang"), std::nullopt);
    EXPECT_EQ(projection::province_meridian("utm:danang"), std::nullopt);
}

TEST(EsriTable, SortedProjectedAndDescribable) {
    auto rows = orvella::data::crs::esri_definitions();
    // front() and back() need at least one row, so an empty table must end the test here.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().code, 2181u);
    EXPECT_LE(rows.back().code, 112101u);
    // Strictly less, so a repeated code fails just as a misplaced one does. Starting at 1 keeps
    // rows[i - 1] in range.
    for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_LT(rows[i - 1].code, rows[i].code);
    for (const auto& r : rows) {
        // Geographic and geocentric systems have no place in this table: their coordinates aren't
        // metres on a flat map, and describe refuses the EPSG codes of those kinds, 4326 and 4978.
        EXPECT_EQ(r.proj.find("+proj=longlat"), std::string_view::npos) << r.code;
        EXPECT_EQ(r.proj.find("+proj=geocent"), std::string_view::npos) << r.code;
        // Every entry describes as "ESRI:<code>".
        auto d = projection::describe("ESRI:" + std::to_string(r.code));
        ASSERT_TRUE(d) << r.code;
        // The definition must pass through unchanged, with nothing added or reordered on the way.
        EXPECT_EQ(d->proj, r.proj);
    }
    EXPECT_EQ(orvella::data::crs::esri_definition(102113),
              "+proj=merc +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +R=6378137 +units=m +no_defs");
}

}  // namespace
