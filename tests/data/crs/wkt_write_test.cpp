/*
 * Compares the coordinate-system texts made by the crs functions, character by character in most
 * cases, with literals kept here. Two routes lead to the WKT writer: a Crs handle goes through
 * to_wkt, while a bare PROJ string goes through proj_to_wkt together with a name and a ready-made
 * authority suffix. A definition that can't be expressed comes back as an empty optional rather
 * than as partial text. The later tests cover the pieces around the writer: the PROJ word
 * splitters, which differ on purpose-sensitive points such as plus signs and valueless words, and
 * the number, quoting and parameter helpers.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/crs/wkt.hpp"

namespace {

using orvella::data::Crs;
using orvella::data::CustomCrs;
namespace crs = orvella::data::crs;

// Passes an empty authority suffix, so the result ends without an AUTHORITY node, and folds a
// refusal into the word "none" so that it can be compared like any other text. The name only
// reaches projected systems: a longlat text comes out named after its datum or ellipsoid, not "N".
std::string wkt_of(std::string_view proj, std::string_view name = "N") {
    return crs::proj_to_wkt(proj, name, "").value_or("none");
}

// Registers a system and hands back its handle. A failed registration is recorded but doesn't stop
// the test, because a fatal assertion can't be used in a function that returns a value; the caller
// then goes on with lonlat, and its own comparison fails as well.
Crs custom(std::string proj4, std::string label) {
    CustomCrs entry;
    entry.proj4 = std::move(proj4);
    entry.label = std::move(label);
    auto r = Crs::register_custom(std::move(entry), false);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r.value_or(Crs::lonlat());
}

// Numbers are written without an exponent and with no more digits than needed: 1e-7 becomes
// 0.0000001 and 1e21 becomes a one with 21 zeros. Negative zero loses its sign, which keeps "-0"
// out of parameters and axes.
TEST(WktNumber, ShortestPlainDecimal) {
    const std::pair<double, std::string_view> cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {6378137, "6378137"},
        {0.9996, "0.9996"},
        {1e-7, "0.0000001"},
        {-85.5, "-85.5"},
        {1e21, "1000000000000000000000"},
        {298.257223563, "298.257223563"},
    };
    for (auto [v, text] : cases) EXPECT_EQ(crs::wkt_number(v), text) << v;
}

// The two built-in systems carry AUTHORITY nodes on their inner parts too, such as the spheroid
// and the datum. Text built from a PROJ string, as in kUtm33, has one at the outer level at most.
TEST(WktWrite, FixedTextsForLonLatAndWebMercator) {
    const auto lonlat = crs::to_wkt(Crs::lonlat());
    ASSERT_TRUE(lonlat);
    EXPECT_EQ(lonlat->size(), 302u);
    EXPECT_EQ(
        *lonlat,
        R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],)"
        R"(AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",)"
        R"(0.0174532925199433,AUTHORITY["EPSG","9122"]],AXIS["Longitude",EAST],AXIS["Latitude",NORTH],)"
        R"(AUTHORITY["EPSG","4326"]])");
    // Only the start and a stretch of this text are compared below, so the length of 681 is what
    // catches a change in the part between them.
    const auto merc = crs::to_wkt(Crs::web_mercator());
    ASSERT_TRUE(merc);
    EXPECT_EQ(merc->size(), 681u);
    EXPECT_TRUE(merc->starts_with(R"(PROJCS["WGS 84 / Pseudo-Mercator",GEOGCS["WGS 84",)"));
    // The EXTENSION node keeps the PROJ definition inside the WKT, with its sphere of equal axes
    // 6378137. It has to stand directly before the closing authority node.
    EXPECT_NE(
        merc->find(
            R"(EXTENSION["PROJ4","+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 )"
            R"(+y_0=0 +k=1 +units=m +nadgrids=@null +wktext +no_defs"],AUTHORITY["EPSG","3857"]])"),
        std::string::npos);
}

// The full text expected for UTM zone 33 north, shared by both routes tested below. The central
// meridian follows from the zone: 33 * 6 - 183 = 15. The scale 0.9996 and the false easting 500000
// are fixed by UTM and don't appear in the PROJ string.
constexpr std::string_view kUtm33 =
    R"(PROJCS["EPSG:32633",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],)"
    R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],)"
    R"(PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",15],PARAMETER["scale_factor",0.9996],)"
    R"(PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1],AXIS["Easting",EAST],)"
    R"(AXIS["Northing",NORTH],AUTHORITY["EPSG","32633"]])";

// Reaches the same text from a PROJ string with an explicit name and from an EPSG handle, which
// has to supply "EPSG:32633" and the authority node from its code alone.
TEST(WktWrite, UtmZoneWithAuthority) {
    // The third argument is pasted in before the last bracket as it stands, which is why it brings
    // its own leading comma. Comparing the optional with a plain text also fails when the optional
    // is empty.
    EXPECT_EQ(crs::proj_to_wkt("+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs", "EPSG:32633",
                               R"(,AUTHORITY["EPSG","32633"])"),
              kUtm33);
    // The definition text comes from a table outside this test and may be worded differently, so
    // the exact comparison is made only when the wording is the one kUtm33 was written for.
    const auto def = crs::epsg_definition(32633);
    ASSERT_TRUE(def);
    if (*def == "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs") {
        EXPECT_EQ(crs::to_wkt(Crs::epsg(32633)), kUtm33);
    } else {
        // Another definition text of the same zone still names the system by its code.
        const auto text = crs::to_wkt(Crs::epsg(32633));
        // Must be fatal, since the lines below dereference the optional.
        ASSERT_TRUE(text) << *def;
        EXPECT_TRUE(text->starts_with(R"(PROJCS["EPSG:32633",)")) << *text;
        EXPECT_TRUE(text->ends_with(R"(AUTHORITY["EPSG","32633"]])")) << *text;
    }
}

// A projected custom system takes its label as the PROJCS name. A geographic one doesn't: the
// label "Custom PROJ" is absent from the expected text, and the name is made from the ellipsoid
// instead.
TEST(WktWrite, CustomSystemsUseTheirLabelAndNoAuthority) {
    EXPECT_EQ(crs::to_wkt(custom("+proj=longlat +ellps=GRS80 +no_defs", "Custom PROJ")),
              R"(GEOGCS["GRS 1980 ellipsoid",DATUM["Unknown based on GRS 1980 ellipsoid",)"
              R"(SPHEROID["GRS 1980",6378137,298.257222101]],PRIMEM["Greenwich",0],)"
              R"(UNIT["degree",0.0174532925199433]])");
    // Quotes inside the label are doubled, so My "Mercator" is written as "My ""Mercator""". The
    // text ending right after the northing axis shows that no authority node was added.
    const auto quoted = crs::to_wkt(custom("+proj=merc +datum=WGS84 +no_defs", "My \"Mercator\""));
    ASSERT_TRUE(quoted);
    EXPECT_TRUE(quoted->starts_with(R"(PROJCS["My ""Mercator""",GEOGCS["WGS 84",)")) << *quoted;
    EXPECT_TRUE(quoted->ends_with(R"(AXIS["Northing",NORTH]])")) << *quoted;
}

// A system the writer can't express in full has to give no text at all, because a WKT that
// silently dropped a parameter would describe a different system.
TEST(WktWrite, SystemsThatCannotBeWritten) {
    EXPECT_EQ(crs::to_wkt(Crs::epsg(1)), std::nullopt);  // no definition
    // Kind 3 in the low bits marks a custom system and the high 32 bits hold its index. The index
    // 0xFFFFFFF0 is far beyond what the tests register, so the lookup finds nothing.
    EXPECT_EQ(crs::to_wkt(Crs::from_packed(3 | (0xFFFFFFF0ull << 32))),
              std::nullopt);  // no registry entry
    // The refusals cover several reasons: the spelling lonlat, although longlat and latlong are
    // accepted; UTM zones outside 1 to 60 or no zone; a grid shift; an axis order other than enu;
    // a prime meridian given by name rather than as a number; projections without a WKT form here;
    // and an empty text.
    const std::string_view refused[] = {
        "+proj=lonlat +datum=WGS84",
        "+proj=utm +zone=0 +datum=WGS84",
        "+proj=utm +zone=61 +datum=WGS84",
        "+proj=utm +datum=WGS84",
        "+proj=longlat +datum=WGS84 +nadgrids=@null",
        "+proj=longlat +datum=WGS84 +axis=neu",
        "+proj=longlat +datum=WGS84 +pm=paris",
        "+proj=robin +datum=WGS84",
        "+proj=not_a_method",
        "",
    };
    for (auto proj : refused) EXPECT_EQ(wkt_of(proj), "none") << proj;
    // Valueless pm and axis parameters are accepted.
    EXPECT_NE(wkt_of("+proj=longlat +datum=WGS84 +axis=enu"), "none");
}

// Covers the geographic part alone. WGS84 has separate names for the system and its datum, the
// other named datums use one name for both, and a bare ellipsoid gives "Unknown based on" plus its
// name.
TEST(WktWrite, DatumsAndShifts) {
    struct Case {
        std::string proj, geogcs;
    };
    // A named datum brings its own shift: none for NAD83, three values for GGRS87, seven for
    // potsdam. The inverse flattening comes from the axes as a / (a - b), so 6378000 / 21000 gives
    // 303.714285714. A sphere would divide by zero there and is written with 0 instead. A numeric
    // prime meridian is kept but named "unnamed".
    const Case cases[] = {
        {"+proj=longlat +datum=NAD83 +no_defs",
         R"(GEOGCS["North_American_Datum_1983",DATUM["North_American_Datum_1983",)"
         R"(SPHEROID["GRS 1980",6378137,298.257222101]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])"},
        {"+proj=longlat +datum=GGRS87 +no_defs",
         R"(GEOGCS["Greek_Geodetic_Reference_System_1987",DATUM["Greek_Geodetic_Reference_System_1987",)"
         R"(SPHEROID["GRS 1980",6378137,298.257222101],TOWGS84[-199.87,74.79,246.62]],PRIMEM["Greenwich",0],)"
         R"(UNIT["degree",0.0174532925199433]])"},
        {"+proj=longlat +datum=potsdam +no_defs",
         R"(GEOGCS["Deutsches_Hauptdreiecksnetz",DATUM["Deutsches_Hauptdreiecksnetz",)"
         R"(SPHEROID["Bessel 1841",6377397.155,299.1528128],TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]],)"
         R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])"},
        // A typed TOWGS84 is written as given, unless every piece is zero.
        {"+proj=longlat +ellps=bessel +towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7",
         R"(GEOGCS["Bessel 1841 ellipsoid",DATUM["Unknown based on Bessel 1841 ellipsoid",)"
         R"(SPHEROID["Bessel 1841",6377397.155,299.1528128],TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]],)"
         R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])"},
        {"+proj=longlat +ellps=intl +towgs84=0,0.0,-0",
         R"(GEOGCS["International 1924 ellipsoid",DATUM["Unknown based on International 1924 ellipsoid",)"
         R"(SPHEROID["International 1924",6378388,297]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])"},
        // Another prime meridian, given as a number.
        {"+proj=longlat +datum=WGS84 +pm=2.337229167",
         R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],)"
         R"(PRIMEM["unnamed",2.337229167],UNIT["degree",0.0174532925199433]])"},
        // Without a named ellipsoid the flattening comes from the axes.
        {"+proj=longlat +a=6378000 +b=6357000",
         R"(GEOGCS["unnamed ellipsoid",DATUM["Unknown based on unnamed ellipsoid",)"
         R"(SPHEROID["unnamed",6378000,303.714285714]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])"},
        {"+proj=longlat +R=6371000",
         R"(GEOGCS["unnamed ellipsoid",DATUM["Unknown based on unnamed ellipsoid",)"
         R"(SPHEROID["unnamed",6371000,0]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])"},
        // A named ellipsoid reshaped by rf keeps its name and takes the computed flattening.
        {"+proj=latlong +ellps=GRS80 +rf=300",
         R"(GEOGCS["GRS 1980 ellipsoid",DATUM["Unknown based on GRS 1980 ellipsoid",)"
         R"(SPHEROID["GRS 1980",6378137,300]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])"},
    };
    for (const auto& c : cases) EXPECT_EQ(wkt_of(c.proj), c.geogcs) << c.proj;
}

// UTM is written as plain Transverse Mercator with its values worked out: zone 60 gives 60 * 6 -
// 183 = 177, and +south sets the false northing to 10000000. False origins are metres in the PROJ
// text and are divided by the unit's length, so x_0=3000 with units=km is written as 3. A unit
// without a name here, such as yd or to_meter=2, becomes "unknown" but keeps its factor.
TEST(WktWrite, ProjectionForms) {
    // Each case: the PROJ text (WGS 84 datum added) and what follows PROJECTION[.
    struct Case {
        // The tail runs through the UNIT node and stops before the axes, which are the same for
        // every case and are added in the loop.
        std::string proj, tail;
    };
    // The parameters decide between forms of one projection. Mercator with lat_ts is 2SP,
    // otherwise 1SP. A conic with one parallel, or two equal ones, becomes 1SP with lat_1 as its
    // origin: lat_1=33 and lat_0=23 give 33. Albers without lat_2 repeats lat_1. Stereographic
    // turns polar at lat_0 of 90 or -90; there lat_ts replaces the origin latitude and no scale
    // factor is written. When k_0=0.5 and k=2 are both given, 0.5 is the one written.
    const Case cases[] = {
        {"+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000",
         R"("Transverse_Mercator"],PARAMETER["latitude_of_origin",49],PARAMETER["central_meridian",-2],)"
         R"(PARAMETER["scale_factor",0.9996012717],PARAMETER["false_easting",400000],)"
         R"(PARAMETER["false_northing",-100000],UNIT["metre",1])"},
        {"+proj=utm +zone=33 +south",
         R"("Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",15],)"
         R"(PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],)"
         R"(PARAMETER["false_northing",10000000],UNIT["metre",1])"},
        {"+proj=utm +zone=60",
         R"("Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",177],)"
         R"(PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],)"
         R"(PARAMETER["false_northing",0],UNIT["metre",1])"},
        {"+proj=merc +lat_ts=10 +lon_0=5",
         R"("Mercator_2SP"],PARAMETER["standard_parallel_1",10],PARAMETER["central_meridian",5],)"
         R"(PARAMETER["false_easting",0],PARAMETER["false_northing",0],UNIT["metre",1])"},
        {"+proj=merc +k_0=0.5 +k=2 +lon_0=5",
         R"("Mercator_1SP"],PARAMETER["central_meridian",5],PARAMETER["scale_factor",0.5],)"
         R"(PARAMETER["false_easting",0],PARAMETER["false_northing",0],UNIT["metre",1])"},
        {"+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96",
         R"("Lambert_Conformal_Conic_2SP"],PARAMETER["standard_parallel_1",33],)"
         R"(PARAMETER["standard_parallel_2",45],PARAMETER["latitude_of_origin",23],)"
         R"(PARAMETER["central_meridian",-96],PARAMETER["false_easting",0],PARAMETER["false_northing",0],)"
         R"(UNIT["metre",1])"},
        {"+proj=lcc +lat_1=33 +lat_2=33 +lat_0=23 +lon_0=-96 +k_0=0.99",
         R"("Lambert_Conformal_Conic_1SP"],PARAMETER["latitude_of_origin",33],PARAMETER["central_meridian",-96],)"
         R"(PARAMETER["scale_factor",0.99],PARAMETER["false_easting",0],PARAMETER["false_northing",0],)"
         R"(UNIT["metre",1])"},
        {"+proj=lcc +lat_1=40 +lon_0=10",
         R"("Lambert_Conformal_Conic_1SP"],PARAMETER["latitude_of_origin",40],PARAMETER["central_meridian",10],)"
         R"(PARAMETER["scale_factor",1],PARAMETER["false_easting",0],PARAMETER["false_northing",0],)"
         R"(UNIT["metre",1])"},
        {"+proj=aea +lat_1=20 +lat_0=10 +lon_0=3",
         R"("Albers_Conic_Equal_Area"],PARAMETER["standard_parallel_1",20],PARAMETER["standard_parallel_2",20],)"
         R"(PARAMETER["latitude_of_center",10],PARAMETER["longitude_of_center",3],PARAMETER["false_easting",0],)"
         R"(PARAMETER["false_northing",0],UNIT["metre",1])"},
        {"+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000",
         R"("Lambert_Azimuthal_Equal_Area"],PARAMETER["latitude_of_center",52],)"
         R"(PARAMETER["longitude_of_center",10],PARAMETER["false_easting",4321000],)"
         R"(PARAMETER["false_northing",3210000],UNIT["metre",1])"},
        {"+proj=stere +lat_0=10 +lon_0=20 +k=0.9",
         R"("Stereographic"],PARAMETER["latitude_of_origin",10],PARAMETER["central_meridian",20],)"
         R"(PARAMETER["scale_factor",0.9],PARAMETER["false_easting",0],PARAMETER["false_northing",0],)"
         R"(UNIT["metre",1])"},
        {"+proj=stere +lat_0=-90 +lat_ts=-65 +lon_0=0",
         R"("Polar_Stereographic"],PARAMETER["latitude_of_origin",-65],PARAMETER["central_meridian",0],)"
         R"(PARAMETER["false_easting",0],PARAMETER["false_northing",0],UNIT["metre",1])"},
        {"+proj=stere +lat_0=90 +lon_0=-45 +k=0.994",
         R"("Polar_Stereographic"],PARAMETER["latitude_of_origin",90],PARAMETER["central_meridian",-45],)"
         R"(PARAMETER["scale_factor",0.994],PARAMETER["false_easting",0],PARAMETER["false_northing",0],)"
         R"(UNIT["metre",1])"},
        {"+proj=sterea +lat_0=52.15616055555555 +lon_0=5.38763888888889 +k=0.9999079",
         R"("Oblique_Stereographic"],PARAMETER["latitude_of_origin",52.15616055555555],)"
         R"(PARAMETER["central_meridian",5.38763888888889],PARAMETER["scale_factor",0.9999079],)"
         R"(PARAMETER["false_easting",0],PARAMETER["false_northing",0],UNIT["metre",1])"},
        {"+proj=eqc +lon_0=7",
         R"("Equirectangular"],PARAMETER["standard_parallel_1",0],PARAMETER["central_meridian",7],)"
         R"(PARAMETER["false_easting",0],PARAMETER["false_northing",0],UNIT["metre",1])"},
        {"+proj=cea +lat_ts=30",
         R"("Cylindrical_Equal_Area"],PARAMETER["standard_parallel_1",30],PARAMETER["central_meridian",0],)"
         R"(PARAMETER["false_easting",0],PARAMETER["false_northing",0],UNIT["metre",1])"},
        {"+proj=moll +lon_0=-0",
         R"("Mollweide"],PARAMETER["central_meridian",0],PARAMETER["false_easting",0],)"
         R"(PARAMETER["false_northing",0],UNIT["metre",1])"},
        {"+proj=mill",
         R"("Miller_Cylindrical"],PARAMETER["central_meridian",0],PARAMETER["false_easting",0],)"
         R"(PARAMETER["false_northing",0],UNIT["metre",1])"},
        // Units: false origins are written in the system's unit.
        {"+proj=tmerc +lat_0=30.5 +lon_0=-85.8333333333333 +k=0.99996 +x_0=200000.0001016 +y_0=0 "
         "+units=us-ft",
         R"("Transverse_Mercator"],PARAMETER["latitude_of_origin",30.5],)"
         R"(PARAMETER["central_meridian",-85.8333333333333],PARAMETER["scale_factor",0.99996],)"
         R"(PARAMETER["false_easting",656166.6669999993],PARAMETER["false_northing",0],)"
         R"(UNIT["US survey foot",0.3048006096012192])"},
        {"+proj=tmerc +x_0=3000 +units=km",
         R"("Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",0],)"
         R"(PARAMETER["scale_factor",1],PARAMETER["false_easting",3],PARAMETER["false_northing",0],)"
         R"(UNIT["kilometre",1000])"},
        {"+proj=tmerc +units=ft",
         R"("Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",0],)"
         R"(PARAMETER["scale_factor",1],PARAMETER["false_easting",0],PARAMETER["false_northing",0],)"
         R"(UNIT["foot",0.3048])"},
        {"+proj=tmerc +to_meter=2",
         R"("Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",0],)"
         R"(PARAMETER["scale_factor",1],PARAMETER["false_easting",0],PARAMETER["false_northing",0],)"
         R"(UNIT["unknown",2])"},
        {"+proj=tmerc +units=yd",
         R"("Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",0],)"
         R"(PARAMETER["scale_factor",1],PARAMETER["false_easting",0],PARAMETER["false_northing",0],)"
         R"(UNIT["unknown",0.9144])"},
    };
    // Ends with an open PROJECTION bracket, which the first piece of each tail closes. The name
    // "N" is the default of wkt_of.
    const std::string head =
        R"(PROJCS["N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],)"
        R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION[)";
    // The datum is appended to every case text, so one head fits them all. With the empty suffix
    // from wkt_of, the northing axis is the last node.
    for (const auto& c : cases)
        EXPECT_EQ(wkt_of(c.proj + " +datum=WGS84 +no_defs"),
                  head + c.tail + R"(,AXIS["Easting",EAST],AXIS["Northing",NORTH]])")
            << c.proj;
}

// Support for this projection depends on the projection library in use, so the writer's answer is
// only checked where the library can build it.
TEST(WktWrite, AzimuthalEquidistantWhenTheLibraryBuildsIt) {
    // The skip also leaves the test body, so the comparison below isn't reached without support.
    if (!crs::aeqd_supported()) GTEST_SKIP() << "the projection library cannot build aeqd";
    // This form names its origin latitude_of_center and longitude_of_center and has no scale
    // factor. The metre origins are written back digit for digit.
    EXPECT_EQ(
        wkt_of("+proj=aeqd +lat_0=8.5 +lon_0=21.5 +x_0=5621452.02 +y_0=5990638.423 +datum=WGS84"),
        R"(PROJCS["N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],)"
        R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Azimuthal_Equidistant"],)"
        R"(PARAMETER["latitude_of_center",8.5],PARAMETER["longitude_of_center",21.5],)"
        R"(PARAMETER["false_easting",5621452.02],PARAMETER["false_northing",5990638.423],UNIT["metre",1],)"
        R"(AXIS["Easting",EAST],AXIS["Northing",NORTH]])");
}

// ---- PROJ words ----

TEST(ProjWords, ProjParamsOfTheWriter) {
    // This reader is lenient about plus signs: "++zone" and the bare word "south" are both found
    // under their plain names. The first entry also wins over a later one, so zone stays 33
    // although zone=34 follows.
    const crs::ProjParams p("+proj=utm ++zone=33 south +x_0=abc +y_0=inf +k= +lat_0=1e2 +zone=34");
    ASSERT_NE(p.get("zone"), nullptr);
    EXPECT_EQ(p.get("zone")->value, "33");  // the first entry wins
    ASSERT_NE(p.get("south"), nullptr);
    // A word without an equals sign has no value, whereas "+k=" has an empty one. Callers that
    // test only for presence can't tell the two apart.
    EXPECT_EQ(p.get("south")->value, std::nullopt);
    EXPECT_EQ(p.get("k")->value, "");
    EXPECT_EQ(p.get("missing"), nullptr);
    // The numeric reading accepts exponents, so 1e2 is 100, and gives nothing for text, an empty
    // value, a missing value or an unknown key. It also refuses inf, which keeps non-finite
    // numbers out of the written WKT.
    EXPECT_EQ(p.number("zone"), 33.0);
    EXPECT_EQ(p.number("lat_0"), 100.0);
    EXPECT_EQ(p.number("x_0"), std::nullopt);
    EXPECT_EQ(p.number("y_0"), std::nullopt);
    EXPECT_EQ(p.number("k"), std::nullopt);
    EXPECT_EQ(p.number("south"), std::nullopt);
    EXPECT_EQ(p.number("missing"), std::nullopt);
}

// Only words with an equals sign become pairs, so +south and +no_defs drop out. Order is kept.
TEST(ProjWords, GeokeyPairs) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(crs::geokey_pairs("+proj=utm +zone=33 +south +datum=WGS84 +units=m +no_defs"),
              (Pairs{{"proj", "utm"}, {"zone", "33"}, {"datum", "WGS84"}, {"units", "m"}}));
    // Leading pluses are all removed and the split is made at the first equals sign: "b==2" gives
    // the value "=2", and "=5" gives an empty key rather than being skipped.
    EXPECT_EQ(crs::geokey_pairs("++a=1 =5 b==2 +c="),
              (Pairs{{"a", "1"}, {"", "5"}, {"b", "=2"}, {"c", ""}}));
    // The list is cut at 64 pairs. Of the 70 words made here, k0 to k63 stay and the last six are
    // dropped without an error.
    std::string many;
    for (int i = 0; i < 70; ++i) many += " +k" + std::to_string(i) + "=" + std::to_string(i);
    const auto pairs = crs::geokey_pairs(many);
    ASSERT_EQ(pairs.size(), 64u);
    EXPECT_EQ(pairs.back(), (std::pair<std::string, std::string>{"k63", "63"}));
}

// Unlike geokey_pairs, this splitter keeps valueless words, marked by an empty optional, and
// requires the leading plus. The bytes E2 80 83 in the second text are the UTF-8 form of U+2003,
// an em space.
TEST(ProjWords, ProjParamsOfWords) {
    using P = crs::ProjParam;
    EXPECT_EQ(crs::proj_params("+proj=utm +zone=33 +south +datum=WGS84 +units=m +no_defs"),
              (std::vector<P>{{"proj", "utm"},
                              {"zone", "33"},
                              {"south", std::nullopt},
                              {"datum", "WGS84"},
                              {"units", "m"},
                              {"no_defs", std::nullopt}}));
    // Words without a plus are skipped; only one plus is removed; Unicode white space separates.
    EXPECT_EQ(crs::proj_params("zone=33\xE2\x80\x83+a=1\t++b=2"),
              (std::vector<P>{{"a", "1"}, {"+b", "2"}}));
}

// Picks out the words that describe the datum or ellipsoid and returns them untouched and in
// order, pluses included.
TEST(ProjWords, DatumWords) {
    using W = std::vector<std::string>;
    EXPECT_EQ(crs::datum_words("+proj=tmerc +lat_0=0 +ellps=GRS80 +towgs84=0,0,0 +units=m"),
              (W{"+ellps=GRS80", "+towgs84=0,0,0"}));
    // The key is compared as a whole after its pluses are set aside: "++b=1" and "datum=x" stay,
    // while "+datums=y" goes although it begins with a known key. "+R" isn't in the selection, and
    // "+a" is kept even without a value.
    EXPECT_EQ(crs::datum_words("+rf=298.257 +a=6378137 +R=6371000 ++b=1 datum=x +datums=y +a"),
              (W{"+rf=298.257", "+a=6378137", "++b=1", "datum=x", "+a"}));
}

// Shift values follow the same plain decimal form as wkt_number, so -87.0 becomes "-87" and 1e-7
// is spelled out. The number of values isn't fixed: three and six both work.
TEST(ProjWords, Towgs84Texts) {
    const double a[] = {598.1, 73.7, 418.2};
    EXPECT_EQ(crs::towgs84_texts(a), (std::vector<std::string>{"598.1", "73.7", "418.2"}));
    const double b[] = {0, 0, 0, -87.0, 1e-7, 6.7};
    EXPECT_EQ(crs::towgs84_texts(b),
              (std::vector<std::string>{"0", "0", "0", "-87", "0.0000001", "6.7"}));
}

// Quoting wraps the text and doubles the quotes inside it. In the third case b is followed by five
// quotes: two doubled ones and the closing one.
TEST(CrsText, QuotedIdentifiersAndParameters) {
    EXPECT_EQ(crs::quote_identifier(""), "\"\"");
    EXPECT_EQ(crs::quote_identifier("WGS 84"), "\"WGS 84\"");
    EXPECT_EQ(crs::quote_identifier("a\"b\"\""), "\"a\"\"b\"\"\"\"\"");

    struct Case {
        std::vector<crs::WktParameter> params;
        std::string want;
    };
    // Every parameter starts with its own comma, so the result can follow any earlier node. Names
    // go through the same quote doubling, and negative zero is written as 0.
    const Case cases[] = {
        {{}, ""},
        {{{"central_meridian", 0.0}}, ",PARAMETER[\"central_meridian\",0]"},
        {{{"central_meridian", -0.0}}, ",PARAMETER[\"central_meridian\",0]"},
        {{{"false_easting", 500000}}, ",PARAMETER[\"false_easting\",500000]"},
        {{{"say \"hi\"", -1.5}}, ",PARAMETER[\"say \"\"hi\"\"\",-1.5]"},
        {{{"scale_factor", 0.9996}, {"tiny", 1e-7}},
         ",PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"tiny\",0.0000001]"},
    };
    for (const auto& c : cases) {
        // The output starts out filled to show that the function appends and leaves earlier text
        // alone; an empty parameter list must add nothing.
        std::string out = "PROJECTION[\"x\"]";
        crs::wkt_parameters_text(c.params, out);
        EXPECT_EQ(out, "PROJECTION[\"x\"]" + c.want);
    }
}

}  // namespace
