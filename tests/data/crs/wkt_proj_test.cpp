/*
 * Tests the conversion of WKT coordinate system text into either a plain EPSG system or a
 * registered custom PROJ definition. Small builders assemble WKT1 text, and convert flattens the
 * outcome, whether code, definition, error or warning, into one string that the tables compare.
 * The cases follow the decisions the conversion makes: entry checks, authority codes, names that
 * stand for a known system, then the datum and projection read from the tree. Custom results live
 * in a registry shared by the process, and the last test relies on equal definitions sharing an
 * entry.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/crs/wkt.hpp"

namespace {

using orvella::data::Crs;
using orvella::data::CrsKind;
namespace crs = orvella::data::crs;
namespace wkt = orvella::data::wkt;

// A complete geographic system that converts to EPSG:4326. Projected cases embed it when the datum
// is not what they test, because it adds +datum=WGS84 and no warning.
const std::string kWgs84Geogcs =
    R"(GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],)"
    R"(PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]])";

// A GEOGCS named `name` on datum `datum` with the given ellipsoid and extra datum children.
std::string geogcs(std::string_view name, std::string_view datum, std::string_view spheroid,
                   std::string_view datum_extra = "",
                   std::string_view primem = R"(PRIMEM["Greenwich",0])") {
    // datum_extra goes in unchanged right after the spheroid, inside the DATUM brackets, so it
    // must bring its own leading comma, as in ",TOWGS84[1,2,3]". The prime meridian gets its comma
    // here and must come without one.
    return "GEOGCS[\"" + std::string(name) + "\",DATUM[\"" + std::string(datum) + "\"," +
           std::string(spheroid) + std::string(datum_extra) + "]," + std::string(primem) +
           R"(,UNIT["Degree",0.0174532925199433]])";
}

// Ellipsoids matter beyond their axes: a datum name is accepted as a known datum only together
// with its proper ellipsoid, so the tests pair these with datum names on purpose, sometimes
// wrongly.
constexpr std::string_view kBessel = R"(SPHEROID["Bessel_1841",6377397.155,299.1528128])";
constexpr std::string_view kAiry = R"(SPHEROID["Airy_1830",6377563.396,299.3249646])";
constexpr std::string_view kGrs80 = R"(SPHEROID["GRS_1980",6378137.0,298.257222101])";

// Builds a PROJCS. An empty geog or projection leaves that child out altogether, which is how the
// missing-child cases are made. params goes in unchanged and each entry must start with a comma,
// as param supplies. unit comes last, so extra children such as AUTHORITY or AXIS can be appended
// to it after a comma.
std::string projcs(std::string_view name, std::string_view geog, std::string_view projection,
                   std::string_view params, std::string_view unit = R"(UNIT["Meter",1.0])") {
    std::string s = "PROJCS[\"" + std::string(name) + "\"";
    if (!geog.empty()) s += "," + std::string(geog);
    if (!projection.empty()) s += ",PROJECTION[\"" + std::string(projection) + "\"]";
    s += params;
    s += "," + std::string(unit) + "]";
    return s;
}

// The value is written without quotes or checks, so "1e999,5" yields a PARAMETER with two numbers.
std::string param(std::string_view name, std::string_view value) {
    return ",PARAMETER[\"" + std::string(name) + "\"," + std::string(value) + "]";
}

// The conversion as text: "code:<packed>" for plain systems, "proj:<definition>|<label>" for
// custom ones, "error:<text>"; a warning follows after " warning:".
std::string convert(std::string_view text) {
    // Failure is handled first, since the result may only be dereferenced when a conversion
    // exists.
    auto r = crs::wkt_to_proj(text);
    if (!r) return "error:" + r.error();
    std::string out;
    if (r->crs.kind() == CrsKind::Custom) {
        // The custom definition is looked up through the handle. If the lookup finds nothing, the
        // returned text matches no expected string, so the calling case fails with a readable
        // message instead of a null dereference.
        auto entry = r->crs.custom();
        if (!entry) return "custom without entry";
        out = "proj:" + entry->proj4 + "|" + entry->label;
    } else {
        out = "code:" + r->crs.code_text();
    }
    // The warning comes last, so a comparison of the whole string also proves that no warning was
    // given where none is expected.
    if (r->warning) out += " warning:" + *r->warning;
    return out;
}

TEST(WktToProj, EntryChecks) {
    // Repeated UTF-8 byte order marks and surrounding white space are skipped before the first
    // keyword and after the closing bracket.
    EXPECT_EQ(convert("\xEF\xBB\xBF\xEF\xBB\xBF \r\n\t" + kWgs84Geogcs + " \n"), "code:EPSG:4326");
    // Exactly one system is accepted. A second complete one is refused just like a stray letter,
    // instead of being ignored.
    EXPECT_EQ(convert(kWgs84Geogcs + " " + kWgs84Geogcs),
              "error:text follows the coordinate system");
    EXPECT_EQ(convert(kWgs84Geogcs + "x"), "error:text follows the coordinate system");
    EXPECT_EQ(convert("  "), "error:the coordinate system isn't WKT");
    // The text ends after the name without a closing bracket, so the parser asks for the comma
    // that would introduce another child.
    EXPECT_EQ(convert("GEOGCS[\"x\""), "error:expected ',' in GEOGCS");
    EXPECT_EQ(convert(R"(VERT_CS["NAVD88",VERT_DATUM["North American Vertical Datum 1988",2005]])"),
              "error:VERT_CS coordinate systems aren't supported");
    // Keywords match in any case, and the message gives the upper-case form.
    EXPECT_EQ(convert(R"(geoccs["x"])"), "error:GEOCCS coordinate systems aren't supported");
    // A compound system is judged by its horizontal part, and this one holds only a vertical part.
    EXPECT_EQ(convert(R"(COMPD_CS["c",VERT_CS["v"]])"),
              "error:the compound coordinate system has no horizontal part");
    // Hostile input is refused by size before anything is read.
    EXPECT_EQ(convert(std::string(crs::kMaxWktBytes + 1, ' ')),
              "error:the coordinate system text is too long");
    // This makes 200000 bytes with 100000 open brackets. The nesting message, not the length
    // message, must come back, so the text has to stay within kMaxWktBytes for this check to mean
    // anything.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "A[";
    EXPECT_EQ(convert(deep), "error:the coordinate system is nested too deeply");
}

TEST(WktToProj, AuthorityShortcut) {
    // The authority name matches in any case and the code may be quoted. The code wins over the
    // tree, here over a Tokyo datum that would otherwise lead elsewhere.
    EXPECT_EQ(
        convert(
            R"(GEOGCS["x",DATUM["Tokyo",SPHEROID["b",6377397.155,299.1528128]],AUTHORITY["epsg","4326"]])"),
        "code:EPSG:4326");
    // The code may also be a bare number, and it decides even when it names a projected system
    // inside a GEOGCS.
    EXPECT_EQ(convert(R"(GEOGCS["x",AUTHORITY["EPSG",3857]])"), "code:EPSG:3857");
    // Only the first AUTHORITY counts; an unknown code falls through to the tree.
    EXPECT_EQ(
        convert(R"(GEOGCS["x",DATUM["D_Tokyo",SPHEROID["b",6377000,300]],AUTHORITY["ESRI","4326"],)"
                R"(AUTHORITY["EPSG","4326"]])"),
        "proj:+proj=longlat +a=6377000 +rf=300 +no_defs|x warning:the datum D_Tokyo has no "
        "conversion to WGS 84 in the file, so positions may be off by up to a few hundred metres");
    // The AUTHORITY follows the unit's closing bracket and so belongs to the PROJCS. Code 1 is not
    // a usable system, so the definition is built from the projection and its parameters instead.
    const std::string tm = projcs("Local TM", kWgs84Geogcs, "Transverse_Mercator",
                                  param("Central_Meridian", "9") + param("Scale_Factor", "0.9996"),
                                  R"(UNIT["Meter",1.0],AUTHORITY["EPSG","1"])");
    EXPECT_EQ(convert(tm),
              "proj:+proj=tmerc +lat_0=0 +k_0=0.9996 +lon_0=9 +x_0=0 +y_0=0 +datum=WGS84 +units=m "
              "+no_defs|Local TM");
    // WKT2 with an EPSG identifier becomes that code.
    EXPECT_EQ(
        convert(
            R"(PROJCRS["WGS 84 / UTM zone 33N",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",)"
            R"(ELLIPSOID["WGS 84",6378137,298.257223563]]],CONVERSION["UTM zone 33N",)"
            R"(METHOD["Transverse Mercator",ID["EPSG",9807]]],CS[Cartesian,2],AXIS["e",east],)"
            R"(AXIS["n",north],LENGTHUNIT["metre",1],ID["EPSG",32633]])"),
        "code:EPSG:32633");
}

TEST(WktToProj, WebMercatorWhateverItsParameters) {
    // The false easting of 12 must have no effect: once the system is recognised as Web Mercator,
    // its parameters are not read.
    EXPECT_EQ(convert(projcs("WGS_1984_Web_Mercator_Auxiliary_Sphere", kWgs84Geogcs,
                             "Mercator_Auxiliary_Sphere",
                             param("False_Easting", "12") + param("Auxiliary_Sphere_Type", "0"))),
              "code:EPSG:3857");
    // Here the system name decides, since Mercator_1SP alone gives an ordinary +proj=merc
    // definition.
    EXPECT_EQ(convert(projcs("WGS 84 / Pseudo-Mercator", "", "Mercator_1SP", "")),
              "code:EPSG:3857");
    // Here the projection name decides, since the system name "x" says nothing.
    EXPECT_EQ(convert(projcs("x", "", "Popular Visualisation Pseudo Mercator", "")),
              "code:EPSG:3857");
}

TEST(WktToProj, UtmZoneNames) {
    // The expected value "custom" is a marker and not output: it asks for a Transverse Mercator
    // definition built from the parameters instead of an EPSG code.
    struct Case {
        std::string name, datum_extra, expected;
    };
    // Most codes are a base plus the zone: 32600 + 33 gives 32633 for WGS 84 north, 32700 + 60
    // gives 32760 for south, and 26900 + 10 gives 26910. SIRGAS 2000 does not follow one base, as
    // zone 20S is 31980 but 26S is 5396. A zone outside 1 to 60, a missing zone number or a
    // trailing letter must not match. A zero TOWGS84 keeps the code, while a real shift rules it
    // out.
    const Case cases[] = {
        {"WGS 84 / UTM zone 33N", "", "code:EPSG:32633"},
        {"WGS_1984_UTM_Zone_60S", "", "code:EPSG:32760"},
        {"NAD_1983_UTM_Zone_10N", "", "code:EPSG:26910"},
        {"ETRS_1989_UTM_Zone_32N", "", "code:EPSG:25832"},
        {"SIRGAS_2000_UTM_Zone_23N", "", "code:EPSG:6210"},
        {"SIRGAS 2000 / UTM zone 26S", "", "code:EPSG:5396"},
        {"SIRGAS_2000_UTM_Zone_20S", "", "code:EPSG:31980"},
        {"WGS_84_UTM_Zone_33N", R"(,TOWGS84[0,0,0])", "code:EPSG:32633"},
        // General path: no code for the name, or a shift in the datum.
        {"ETRS_1989_UTM_Zone_32S", "", "custom"},
        {"WGS_1984_UTM_Zone_61N", "", "custom"},
        {"WGS_1984_UTM_Zone_33NX", "", "custom"},
        {"WGS_1984_UTM_Zone_N", "", "custom"},
        {"WGS_84_UTM_Zone_33N", R"(,TOWGS84[1,2,3])", "custom"},
    };
    for (const auto& c : cases) {
        // Every row shares one WGS 84 datum and central meridian 9, even though zone 33 is centred
        // on 15. The code can therefore come only from the system's name.
        const std::string text = projcs(
            c.name, geogcs("GCS", "D_WGS_1984", kGrs80, c.datum_extra), "Transverse_Mercator",
            param("Central_Meridian", "9") + param("Scale_Factor", "0.9996") +
                param("False_Easting", "500000"));
        const std::string got = convert(text);
        if (c.expected == "custom")
            EXPECT_TRUE(got.starts_with("proj:+proj=tmerc ")) << c.name << ": " << got;
        else
            EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(WktToProj, GeographicSystems) {
    struct Case {
        std::string text, expected;
    };
    // Systems treated as equal to WGS 84 collapse to EPSG:4326, including NAD 1983, a missing
    // datum and a TOWGS84 of zeros. A real shift or another prime meridian needs a custom
    // definition, because the plain code can't carry it. An inverse flattening of 0 means a
    // sphere, written as equal +a and +b, and a spheroid without numbers falls back to WGS 84.
    // Labels are trimmed, so " GCS Paris " becomes "GCS Paris", and blank ones get a fixed text.
    // In the BOUNDCRS row the three translations become +towgs84.
    const Case cases[] = {
        {kWgs84Geogcs, "code:EPSG:4326"},
        {geogcs("GCS_North_American_1983", "D_North_American_1983", kGrs80), "code:EPSG:4326"},
        {R"(GEOGCS["no datum",UNIT["degree",0.0174532925199433]])", "code:EPSG:4326"},
        {geogcs("x", "D_WGS_1984", kGrs80, ",TOWGS84[0,0,0,0,0,0,0]"), "code:EPSG:4326"},
        {geogcs("x", "WGS84", kGrs80, "", R"(PRIMEM["Greenwich",0])"), "code:EPSG:4326"},
        // A datum given by name alone that the projection library knows: its system.
        {geogcs("GCS_Tokyo", "D_Tokyo", kBessel), "code:EPSG:4301"},
        // Unknown datum without a shift: custom, with a warning.
        {geogcs("GCS_Nowhere", "D_Nowhere", R"(SPHEROID["Made_Up",6377000,299.5])"),
         "proj:+proj=longlat +a=6377000 +rf=299.5 +no_defs|GCS_Nowhere warning:the datum "
         "D_Nowhere has no "
         "conversion to WGS 84 in the file, so positions may be off by up to a few hundred metres"},
        // A WGS 84 datum with a real shift, or another prime meridian.
        {geogcs("x", "D_WGS_1984", kGrs80, ",TOWGS84[1,2,3]"),
         "proj:+proj=longlat +a=6378137 +rf=298.257222101 +towgs84=1,2,3 +no_defs|x"},
        {geogcs(" GCS Paris ", "D_WGS_1984", kGrs80, "", R"(PRIMEM["Paris",2.33722917])"),
         "proj:+proj=longlat +datum=WGS84 +pm=2.33722917 +no_defs|GCS Paris"},
        // Sphere and missing axes; a blank name.
        {geogcs("  ", "D_Sphere", R"(SPHEROID["s",6371000,0])"),
         "proj:+proj=longlat +a=6371000 +b=6371000 +no_defs|Custom coordinate system warning:the "
         "datum D_Sphere "
         "has no conversion to WGS 84 in the file, so positions may be off by up to a few hundred "
         "metres"},
        {geogcs("", "D_X", R"(SPHEROID["s"])", ",TOWGS84[1,2,3,4,5,6,7]"),
         "proj:+proj=longlat +datum=WGS84 +towgs84=1,2,3,4,5,6,7 +no_defs|Custom coordinate "
         "system"},
        // A TOWGS84 of the wrong length counts as none.
        {geogcs("odd", "D_X", R"(SPHEROID["o",6377001,299])", ",TOWGS84[1,2]"),
         "proj:+proj=longlat +a=6377001 +rf=299 +no_defs|odd warning:the datum D_X has no "
         "conversion to "
         "WGS 84 in the file, so positions may be off by up to a few hundred metres"},
        // Angle units other than the degree.
        {R"(GEOGCS["g",DATUM["D_WGS_1984",SPHEROID["s",6378137,298.257223563]],UNIT["Grad",0.01570796326794897]])",
         "error:angles in Grad aren't supported"},
        {R"(GEOGCS["g",UNIT[1.0]])", "error:angles in  aren't supported"},
        // WKT2 input through the rewrite.
        {R"(GEOGCRS["ETRS89",ENSEMBLE["European Terrestrial Reference System 1989 ensemble",MEMBER["x"],)"
         R"(ELLIPSOID["GRS 1980",6378137,298.257222101]],PRIMEM["Greenwich",0],CS[ellipsoidal,2],)"
         R"(ANGLEUNIT["degree",0.0174532925199433]])",
         "code:EPSG:4326"},
        {R"(BOUNDCRS[SOURCECRS[GEOGCRS["Tokyo",DATUM["Tokyo",ELLIPSOID["Bessel 1841",6377397.155,299.1528128]]]],)"
         R"(TARGETCRS[GEOGCRS["WGS 84"]],ABRIDGEDTRANSFORMATION["Tokyo to WGS 84",METHOD["Geocentric translations"],)"
         R"(PARAMETER["X-axis translation",-146.414],PARAMETER["Y-axis translation",507.337],)"
         R"(PARAMETER["Z-axis translation",680.507]]])",
         "proj:+proj=longlat +a=6377397.155 +rf=299.1528128 +towgs84=-146.414,507.337,680.507 "
         "+no_defs|Tokyo"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.text), c.expected) << c.text;
}

// The expected terms are read from the library's own definition instead of being written out, so
// the test holds whatever shift that definition carries.
TEST(WktToProj, KnownDatumsTakeTheirTermsFromTheBuiltInDefinition) {
    const auto osgb = crs::epsg_definition(4277);
    ASSERT_TRUE(osgb);
    // Keeps only the words that describe the datum, in their original order and joined by single
    // spaces, because the comparison below is on exact text.
    std::string terms;
    for (const auto& w : crs::datum_words(*osgb))
        if (w.starts_with("+ellps=") || w.starts_with("+datum=") || w.starts_with("+towgs84="))
            terms += (terms.empty() ? "" : " ") + w;
    // Without this check an empty terms string could go unnoticed, and the comparison below would
    // no longer show that the datum was found.
    ASSERT_NE(terms.find("+ellps=airy"), std::string::npos) << *osgb;

    // The result keeps the name from the file as its label, but the built-in terms replace the +a
    // and +rf that the file's spheroid would give.
    EXPECT_EQ(convert(geogcs("GCS_OSGB_1936", "D_OSGB_1936", kAiry)),
              "proj:+proj=longlat " + terms + " +no_defs|GCS_OSGB_1936");
    // With its own TOWGS84 the file's shift and axes are used.
    EXPECT_EQ(convert(geogcs("OSGB36", "OSGB_1936", kAiry,
                             ",TOWGS84[446.448,-125.157,542.06,0.15,0.247,0.842,-20.489]")),
              "proj:+proj=longlat +a=6377563.396 +rf=299.3249646 "
              "+towgs84=446.448,-125.157,542.06,0.15,0.247,0.842,-20.489 +no_defs|OSGB36");
    // A datum name on another ellipsoid is not the known datum.
    EXPECT_EQ(
        convert(geogcs("g", "D_OSGB_1936", kGrs80)),
        "proj:+proj=longlat +a=6378137 +rf=298.257222101 +no_defs|g warning:the datum D_OSGB_1936 "
        "has no "
        "conversion to WGS 84 in the file, so positions may be off by up to a few hundred metres");
    // Italian datums count as WGS 84 only on GRS 1980.
    EXPECT_EQ(convert(geogcs("g", "D_IGM_1995", kGrs80)), "code:EPSG:4326");
    // The same datum name on the Airy ellipsoid is not taken as WGS 84, and the file's own axes
    // are used.
    EXPECT_TRUE(convert(geogcs("g", "D_IGM_1995", kAiry))
                    .starts_with("proj:+proj=longlat +a=6377563.396 "));

    // A system without a DATUM child reaches these functions as a null pointer. Each accepts it:
    // there is no shift, no known definition and no warning, and the definition falls back to WGS
    // 84.
    EXPECT_EQ(crs::wgs84_datum_text(nullptr), std::nullopt);
    EXPECT_EQ(crs::known_datum_definition(nullptr), std::nullopt);
    EXPECT_EQ(crs::towgs84_values(nullptr), std::nullopt);
    EXPECT_EQ(crs::datum_to_proj(nullptr), "+datum=WGS84");
    EXPECT_EQ(crs::datum_warning(nullptr), std::nullopt);
}

TEST(WktToProj, WgsDatumNames) {
    // Names are compared after normalising: a D_ prefix and an ensemble suffix are removed even
    // when repeated, and case and separators don't matter. What remains must match in full, so
    // WGS84X gives nothing. Datums equivalent to WGS 84 but defined on GRS 1980 keep that
    // ellipsoid with a zero shift.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"D_WGS_1984", "+datum=WGS84"},
        {"World Geodetic System 1984 ensemble", "+datum=WGS84"},
        {"D_D_WGS84_ENSEMBLE_ENSEMBLE", "+datum=WGS84"},
        {"North American Datum 1983", "+ellps=GRS80 +towgs84=0,0,0"},
        {"D_GDA2020", "+ellps=GRS80 +towgs84=0,0,0"},
        {"Sistema de Referencia Geocentrico para las AmericaS 2000", "+ellps=GRS80 +towgs84=0,0,0"},
        {"D_WGS_1972", std::nullopt},
        {"WGS84X", std::nullopt},
    };
    for (auto [name, expected] : cases) {
        // Parses a lone DATUM node, starting at offset 0 and depth 0. The node is returned by
        // value and used after text is gone, so it has to hold its own strings.
        const auto tree = [&] {
            const std::string text =
                "DATUM[\"" + std::string(name) + "\"," + std::string(kGrs80) + "]";
            wkt::WktCursor c{text, 0};
            return *wkt::parse_wkt_node(c, 0);
        }();
        const auto got = crs::wgs84_datum_text(&tree);
        // got is converted to an optional string_view so that both sides have the same type. The
        // view stays valid because got outlives the comparison.
        EXPECT_EQ(got ? std::optional<std::string_view>(*got) : std::nullopt, expected) << name;
    }
}

TEST(WktToProj, ProjectedSystems) {
    // Nearly all rows use this datum, which adds +datum=WGS84 and no warning, so the differences
    // between them come from the projection and its parameters.
    const std::string g = kWgs84Geogcs;
    struct Case {
        // Parameters left out take defaults: 0 for origins and offsets, and 1 for the scale where
        // the projection writes +k_0. Central_Meridian, Longitude_Of_Center and
        // Longitude_Of_Origin all feed +lon_0, and both latitude names feed +lat_0.
        std::string text, expected;
    };
    // False offsets are in the file's unit but +x_0 and +y_0 are in metres, so 1000 US feet become
    // 304.8006096012192 and -10 become -3.048006096012192. A conic with one standard parallel
    // repeats it, giving 40 and 40, and without any it uses the latitude of origin, 41 and 41. The
    // polar names fix +lat_0 at 90 or -90 and pass the parallel on as +lat_ts. Behrmann implies a
    // parallel of 30. The value 1e999 overflows, so the next number, 5, is taken. A projection
    // name made only of punctuation counts as missing.
    const Case cases[] = {
        {projcs("South Pole", g, "Stereographic_South_Pole",
                param("Standard_Parallel_1", "-71") + param("Central_Meridian", "0")),
         "proj:+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m "
         "+no_defs|South Pole"},
        {projcs("Polar", g, "Polar_Stereographic",
                param("Latitude_Of_Origin", "-90") + param("Scale_Factor", "0.994")),
         "proj:+proj=stere +lat_0=-90 +k_0=0.994 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m "
         "+no_defs|Polar"},
        {projcs("North", g, "Stereographic_North_Pole", param("Standard_Parallel_1", "70")),
         "proj:+proj=stere +lat_0=90 +lat_ts=70 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m "
         "+no_defs|North"},
        {projcs("LCC", g, "Lambert_Conformal_Conic",
                param("Standard_Parallel_1", "33") + param("Standard_Parallel_2", "45") +
                    param("Latitude_Of_Origin", "23") + param("Central_Meridian", "-96") +
                    param("False_Easting", "1000") + param("False_Northing", "-10"),
                R"(UNIT["Foot_US",0.3048006096012192])"),
         "proj:+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +k_0=1 +lon_0=-96 +x_0=304.8006096012192 "
         "+y_0=-3.048006096012192 +datum=WGS84 +to_meter=0.3048006096012192 +no_defs|LCC"},
        {projcs("LCC m", g, "Lambert_Conformal_Conic_2SP",
                param("Standard_Parallel_1", "33") + param("Standard_Parallel_2", "45") +
                    param("Latitude_Of_Origin", "23") + param("Central_Meridian", "-96") +
                    param("False_Easting", "1000")),
         "proj:+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +k_0=1 +lon_0=-96 +x_0=1000 +y_0=0 "
         "+datum=WGS84 +units=m "
         "+no_defs|LCC m"},
        {projcs("one", g, "Lambert_Conformal_Conic_1SP",
                param("Standard_Parallel_1", "40") + param("Latitude_Of_Origin", "41")),
         "proj:+proj=lcc +lat_1=40 +lat_2=40 +lat_0=41 +k_0=1 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 "
         "+units=m +no_defs|one"},
        {projcs("none", g, "Lambert_Conformal_Conic_1SP",
                param("Latitude_Of_Origin", "41") + param("Scale_Factor", "0.99")),
         "proj:+proj=lcc +lat_1=41 +lat_2=41 +lat_0=41 +k_0=0.99 +lon_0=0 +x_0=0 +y_0=0 "
         "+datum=WGS84 +units=m "
         "+no_defs|none"},
        {projcs("aea", g, "Albers",
                param("Standard_Parallel_1", "29.5") + param("Standard_Parallel_2", "45.5") +
                    param("Latitude_Of_Center", "37.5") + param("Longitude_Of_Center", "-96")),
         "proj:+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=37.5 +lon_0=-96 +x_0=0 +y_0=0 +datum=WGS84 "
         "+units=m "
         "+no_defs|aea"},
        {projcs("merc", g, "Mercator",
                param("Standard_Parallel_1", "41") + param("Central_Meridian", "100")),
         "proj:+proj=merc +lat_ts=41 +lon_0=100 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs|merc"},
        {projcs("merc1", g, "Mercator_1SP", param("Scale_Factor", "0.997")),
         "proj:+proj=merc +k_0=0.997 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs|merc1"},
        {projcs("w", g, "Mollweide", param("Longitude_Of_Origin", "-0")),
         "proj:+proj=moll +lon_0=-0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs|w"},
        {projcs("m", g, "Miller_Cylindrical", ""),
         "proj:+proj=mill +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs|m"},
        {projcs("s", g, "Double_Stereographic",
                param("Latitude_Of_Origin", "46") + param("Scale_Factor", "0.99975")),
         "proj:+proj=sterea +lat_0=46 +k_0=0.99975 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m "
         "+no_defs|s"},
        {projcs("st", g, "Stereographic", param("Latitude_Of_Origin", "46")),
         "proj:+proj=stere +lat_0=46 +k_0=1 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m "
         "+no_defs|st"},
        {projcs("e", g, "Plate_Carree", ""),
         "proj:+proj=eqc +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs|e"},
        {projcs("b", g, "Behrmann", ""),
         "proj:+proj=cea +lat_ts=30 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs|b"},
        {projcs("c", g, "Cylindrical_Equal_Area", param("Standard_Parallel_1", "45")),
         "proj:+proj=cea +lat_ts=45 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs|c"},
        {projcs("l", g, "Lambert_Azimuthal_Equal_Area",
                param("Latitude_Of_Center", "52") + param("Longitude_Of_Center", "10") +
                    param("False_Easting", "4321000")),
         "proj:+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=0 +datum=WGS84 +units=m "
         "+no_defs|l"},
        {projcs("g", g, "Gauss_Kruger",
                param("Latitude_Of_Origin", "0") + param("Central_Meridian", "21")),
         "proj:+proj=tmerc +lat_0=0 +k_0=1 +lon_0=21 +x_0=0 +y_0=0 +datum=WGS84 +units=m "
         "+no_defs|g"},
        // A parameter's value is its first finite number.
        {projcs("fin", g, "Transverse_Mercator", param("False_Easting", "1e999,5")),
         "proj:+proj=tmerc +lat_0=0 +k_0=1 +lon_0=0 +x_0=5 +y_0=0 +datum=WGS84 +units=m "
         "+no_defs|fin"},
        // No GEOGCS: WGS 84 and no warning. Blank name: a fixed label.
        {projcs(" \t", "", "Transverse_Mercator", ""),
         "proj:+proj=tmerc +lat_0=0 +k_0=1 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m "
         "+no_defs|Custom projection"},
        // An unknown datum gives the warning.
        {projcs("nowhere tm", geogcs("GCS_Nowhere", "D_Nowhere", kBessel), "Transverse_Mercator",
                ""),
         "proj:+proj=tmerc +lat_0=0 +k_0=1 +lon_0=0 +x_0=0 +y_0=0 +a=6377397.155 +rf=299.1528128 "
         "+units=m "
         "+no_defs|nowhere tm warning:the datum D_Nowhere has no conversion to WGS 84 in the file, "
         "so "
         "positions may be "
         "off by up to a few hundred metres"},
        // Refusals.
        {projcs("r", g, "Robinson", ""), "error:the Robinson projection isn't supported"},
        {projcs("r", g, "", ""), "error:the projection isn't named"},
        {projcs("r", g, "()", ""), "error:the projection isn't named"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.text), c.expected) << c.text;
}

// Both projections are supported only in the variant that a PROJ definition can express, so each
// accepted form is paired with close relatives that must be refused.
TEST(WktToProj, KrovakAndSwissObliqueMercator) {
    const std::string sjtsk = geogcs("GCS_S_JTSK", "D_S_JTSK", kBessel);
    // Only the X scale and the axes vary. The axes text is appended after the unit, so it must
    // start with a comma and ends up directly under the PROJCS.
    auto krovak = [&](std::string_view x_scale, std::string_view axes = "") {
        std::string params =
            param("False_Easting", "0") + param("Pseudo_Standard_Parallel_1", "78.5") +
            param("Scale_Factor", "0.9999") + param("Azimuth", "30.28813975277778") +
            param("Longitude_Of_Center", "24.83333333333333") +
            param("Latitude_Of_Center", "49.5") + param("X_Scale", x_scale) +
            param("Y_Scale", "1") + param("XY_Plane_Rotation", "90");
        return projcs("S-JTSK_Krovak_East_North", sjtsk, "Krovak", params,
                      std::string(R"(UNIT["Meter",1.0])") + std::string(axes));
    };
    // An X scale of -1 together with the 90 degree rotation describes the east and north axes that
    // +proj=krovak gives.
    const std::string got = convert(krovak("-1"));
    EXPECT_TRUE(got.starts_with(
        "proj:+proj=krovak +lat_0=49.5 +k_0=0.9999 +lon_0=24.83333333333333 +x_0=0 +y_0=0 "))
        << got;
    // Only the start and the end are compared, leaving the datum words between them open. Ending
    // on the label also proves that there is no warning, which convert would put after it.
    EXPECT_TRUE(got.ends_with(" +units=m +no_defs|S-JTSK_Krovak_East_North")) << got;
    // Without the negated X scale the coordinates would run along other axes, so the file is
    // refused instead of being placed wrongly.
    EXPECT_EQ(convert(krovak("1")), "error:the Krovak projection isn't supported");
    // The scale is acceptable here, but axes declared as south and west still cause a refusal,
    // with a message of its own.
    EXPECT_EQ(convert(krovak("-1", R"(,AXIS["X",SOUTH],AXIS["Y",WEST])")),
              "error:axes pointing west or south aren't supported");

    // The general oblique Mercator is accepted only as the Swiss case, which takes both an azimuth
    // of 90 and a Swiss datum. The two arguments let each condition be broken separately.
    auto swiss = [&](std::string_view datum, std::string_view azimuth) {
        return projcs("CH1903+_LV95", geogcs("GCS_CH1903+", datum, kBessel),
                      "Hotine_Oblique_Mercator_Azimuth_Center",
                      param("False_Easting", "2600000") + param("False_Northing", "1200000") +
                          param("Scale_Factor", "1") + param("Azimuth", azimuth) +
                          param("Longitude_Of_Center", "7.439583333333333") +
                          param("Latitude_Of_Center", "46.95240555555556"));
    };
    // With both conditions met, the centre becomes +lat_0 and +lon_0 and the projection is written
    // as +proj=somerc. The datum words after the offsets are not compared.
    const std::string lv95 = convert(swiss("D_CH1903+", "90"));
    EXPECT_TRUE(lv95.starts_with(
        "proj:+proj=somerc +lat_0=46.95240555555556 +k_0=1 +lon_0=7.439583333333333 "
        "+x_0=2600000 +y_0=1200000 "))
        << lv95;
    // The older datum name without the plus sign is accepted as well.
    EXPECT_TRUE(convert(swiss("D_CH1903", "90")).starts_with("proj:+proj=somerc "))
        << convert(swiss("D_CH1903", "90"));
    // The datum is right but the azimuth is not, so the name alone does not select the Swiss form.
    EXPECT_EQ(convert(swiss("D_CH1903+", "45")),
              "error:the Hotine_Oblique_Mercator_Azimuth_Center projection isn't supported");
    // The azimuth is right but the datum is not Swiss, even though it uses the same Bessel
    // ellipsoid.
    EXPECT_EQ(convert(swiss("D_Tokyo", "90")),
              "error:the Hotine_Oblique_Mercator_Azimuth_Center projection isn't supported");
}

TEST(WktToProj, DefinitionsTheLibraryRefusesAreErrors) {
    // A latitude of origin beyond the pole makes an unusable definition; the
    // registration error names the definition.
    const std::string r = convert(
        projcs("bad", kWgs84Geogcs, "Transverse_Mercator", param("Latitude_Of_Origin", "1000")));
    // Only the beginning of the message is compared, which is enough to show that the refused
    // definition is quoted and that the out-of-range latitude reached it unchanged.
    EXPECT_TRUE(r.starts_with("error:+proj=tmerc +lat_0=1000 ")) << r;
}

TEST(WktToProj, ResultsAreRegisteredOncePerDefinition) {
    // The made-up datum and axes rule out every plain code, so the result has to be a custom entry
    // in the registry.
    const std::string text = geogcs("Same", "D_Same", R"(SPHEROID["s",6377002,298])");
    auto a = crs::wkt_to_proj(text);
    auto b = crs::wkt_to_proj(text);
    // Both results are checked before they are dereferenced below.
    ASSERT_TRUE(a && b);
    // A custom handle carries its registry index, so two handles are equal only if the second
    // conversion found the first one's entry instead of adding another.
    EXPECT_EQ(a->crs, b->crs);
    // Crs::parse must take the same WKT and reach the same entry. If it failed, the fallback to
    // longitude/latitude could not equal a custom handle, so the comparison would fail as well.
    EXPECT_EQ(Crs::parse(text).value_or(Crs::lonlat()), a->crs);
}

}  // namespace
