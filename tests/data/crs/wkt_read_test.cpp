/*
 * Checks the WKT reader in three stages: text parsed into a tree of nodes, trees rewritten into
 * WKT1 form, and the helper lookups on lists of children. Most tests are tables of input and
 * expected result run in a loop, with the input printed when a case fails. For the rewriting
 * tests, rewritten sends text through parse, read_wkt and to_text, so that a case compares one
 * string whether it succeeds or fails. These strings are exact: a change in number formatting,
 * child order or error wording breaks them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "data/crs/wkt.hpp"

namespace {

namespace wkt = orvella::data::wkt;
using wkt::WktNode;
using wkt::WktValue;

// Reads one node from the start of the text, after leading white space. The depth starts at 0, so
// the nesting limits tested below count from the outermost keyword. The cursor is dropped on
// return without a look at what follows the node, so trailing text is no error here.
orvella::base::Result<WktNode> parse(std::string_view text) {
    wkt::WktCursor cursor{text, 0};
    cursor.skip_white_space();
    return wkt::parse_wkt_node(cursor, 0);
}

// For input that has to parse. A failure is recorded with EXPECT, since GoogleTest's fatal ASSERT
// macros can't be used in a function that returns a value. The caller then carries on with an
// empty node, which is why tests check the number of children before indexing them.
WktNode parsed(std::string_view text) {
    auto r = parse(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
    return r ? *r : WktNode{};
}

// Parses, rewrites and writes back as compact text, or gives the error.
std::string rewritten(std::string_view text) {
    auto tree = parse(text);
    if (!tree) return "error: " + tree.error();
    // The 0 is the starting level for systems held inside bound or compound ones, a count apart
    // from the parser's bracket depth. Errors of both stages get the same prefix, so an expected
    // string doesn't show which stage refused the input.
    auto r = wkt::read_wkt(std::move(*tree), 0);
    if (!r) return "error: " + r.error();
    return wkt::to_text(*r);
}

// Builds a chain of nodes in which each holds only the next: nested(2) gives A[A[]], whose
// innermost node is empty.
std::string nested(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "A[";
    for (int i = 0; i < levels; ++i) s += "]";
    return s;
}

TEST(WktTree, ReadsEveryKindOfChild) {
    // One input mixes the child kinds with uneven spacing around brackets and commas. A doubled
    // quote inside a quoted text stands for one quote, so "a""b""c" is a single child and not
    // three.
    const WktNode n = parsed(R"(axis [ "a""b""c" , -.5e1 ,EAST, Inner( 1 ), Empty[] ])");
    EXPECT_EQ(n.keyword, "axis");
    ASSERT_EQ(n.children.size(), 5u);
    EXPECT_EQ(*n.children[0].as_text(), "a\"b\"c");
    // -.5e1 has no digit before the point: -0.5 times 10 gives -5.
    EXPECT_EQ(*n.children[1].as_number(), -5.0);
    EXPECT_EQ(*n.children[2].as_word(), "EAST");
    ASSERT_NE(n.children[3].as_node(), nullptr);
    EXPECT_EQ(n.children[3].as_node()->keyword, "Inner");
    EXPECT_EQ(*n.children[3].as_node()->children[0].as_number(), 1.0);
    ASSERT_NE(n.children[4].as_node(), nullptr);
    EXPECT_TRUE(n.children[4].as_node()->children.empty());
}

// The two spellings compare equal as trees. The closing bracket must still be of the same kind as
// the opening one; the refused cases UNIT["metre",1) and UNIT("metre",1] pin that down.
TEST(WktTree, ParenthesesReadLikeSquareBrackets) {
    EXPECT_EQ(parsed(R"(UNIT("metre",1,AUTHORITY("EPSG","9001")))"),
              parsed(R"(UNIT["metre",1,AUTHORITY["EPSG","9001"]])"));
}

TEST(WktTree, LeavesTheCursorAfterTheClosingBracket) {
    const std::string_view text = "A[1] B[2]";
    wkt::WktCursor cursor{text, 0};
    ASSERT_TRUE(wkt::parse_wkt_node(cursor, 0));
    // A[1] fills positions 0 to 3, so the cursor stops at 4, on the space. White space after a
    // node is left for the caller to skip.
    EXPECT_EQ(cursor.pos, 4u);
}

TEST(WktTree, RefusesMalformedText) {
    struct Case {
        std::string text, error;
    };
    // The message depends on what the parser was waiting for. After a value it needs a comma or
    // the matching bracket, otherwise it reports "expected ','"; after an opening bracket or a
    // comma it needs a value, so a trailing comma gives "unexpected text". Running out of text
    // gives the same messages. The keyword named is that of the innermost open node, C in
    // A[B[C[1,]]]. A number is collected whole before it is checked, so 1-2 is reported in one
    // piece.
    const Case cases[] = {
        {"", "the coordinate system isn't WKT"},
        {"[1]", "the coordinate system isn't WKT"},
        {"\"GEOGCS\"[1]", "the coordinate system isn't WKT"},
        {"GEOGCS", "expected '[' after GEOGCS"},
        {"GEOGCS \"x\"", "expected '[' after GEOGCS"},
        {"geogcs{1}", "expected '[' after geogcs"},
        {"UNIT[\"metre\",1)", "expected ',' in UNIT"},
        {"UNIT(\"metre\",1]", "expected ',' in UNIT"},
        {"UNIT[\"metre\" 1]", "expected ',' in UNIT"},
        {"UNIT[\"metre\"", "expected ',' in UNIT"},
        {"UNIT[\"metre\",", "unexpected text in UNIT"},
        {"UNIT[", "unexpected text in UNIT"},
        {"UNIT[\"metre\",]", "unexpected text in UNIT"},
        {"UNIT[,1]", "unexpected text in UNIT"},
        {"UNIT[_x]", "unexpected text in UNIT"},
        {"UNIT[\"metre]", "a quoted name isn't closed"},
        {"PARAMETER[\"x\",1.2.3]", "'1.2.3' isn't a number"},
        {"PARAMETER[\"x\",1e]", "'1e' isn't a number"},
        {"PARAMETER[\"x\",-]", "'-' isn't a number"},
        {"PARAMETER[\"x\",1-2]", "'1-2' isn't a number"},
        {"A[B[C[1,]]]", "unexpected text in C"},
        {nested(34), "the coordinate system is nested too deeply"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        // Fatal on purpose: error() on the next line may only be read when the result holds no
        // value.
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

// The accepting side of the limit, whose refusing side is nested(34) above. Both need to change
// together if the limit moves.
TEST(WktTree, AcceptsThirtyThreeLevels) {
    auto r = parse(nested(33));
    ASSERT_TRUE(r.has_value()) << r.error();
    // The root counts as level 1 and each step down adds one, so 32 steps reach 33. The loop can
    // follow as_node() without a null check because nested() creates no children other than nodes.
    int depth = 1;
    for (const WktNode* n = &*r; !n->children.empty(); n = n->children[0].as_node()) ++depth;
    EXPECT_EQ(depth, 33);
}

TEST(WktTree, ReadsNumberForms) {
    struct Case {
        std::string text;
        double value;
    };
    const Case cases[] = {{"5", 5},
                          {"+5", 5},
                          {"5.", 5},
                          {".25", 0.25},
                          {"-.5e1", -5},
                          {"1E-2", 0.01},
                          {"6378137", 6378137},
                          {"298.257223563", 298.257223563}};
    for (const auto& c : cases) {
        // Numbers are read only as children, so each form is wrapped in a node: "5." becomes
        // N[5.].
        const WktNode n = parsed("N[" + c.text + "]");
        ASSERT_EQ(n.children.size(), 1u) << c.text;
        ASSERT_NE(n.children[0].as_number(), nullptr) << c.text;
        // Compared exactly, not within a tolerance: the parser has to give the same double as the
        // compiler does for the literal in the table.
        EXPECT_EQ(*n.children[0].as_number(), c.value) << c.text;
    }
}

// PROJ_CS2 is eight characters long, so the cursor ends at 8, on the space. A second call finds no
// keyword character there, returns an empty string and doesn't move, which means that the reader
// doesn't skip white space itself.
TEST(WktTree, KeywordReaderStopsAtTheFirstOtherCharacter) {
    const std::string_view text = "PROJ_CS2 [";
    wkt::WktCursor cursor{text, 0};
    EXPECT_EQ(wkt::read_wkt_keyword(cursor), "PROJ_CS2");
    EXPECT_EQ(cursor.pos, 8u);
    EXPECT_EQ(wkt::read_wkt_keyword(cursor), "");
    EXPECT_EQ(cursor.pos, 8u);
}

// ---- Rewriting ----

constexpr std::string_view kWkt1Utm =
    R"(PROJCS["WGS 84 / UTM zone 33N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,)"
    R"(AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],)"
    R"(AUTHORITY["EPSG","4326"]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],)"
    R"(PARAMETER["central_meridian",15],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],)"
    R"(PARAMETER["false_northing",0],UNIT["metre",1],AXIS["Easting",EAST],AXIS["Northing",NORTH],)"
    R"(AUTHORITY["EPSG","32633"]])";

// The same zone as kWkt1Utm in WKT2 form, with units and ids on the parameters. Its line breaks
// also exercise white space between children. The raw string needs the delimiter w, because a name
// such as "... (Transit)" contains a bracket followed by a quote, which would end a plain raw
// string.
constexpr std::string_view kWkt2Utm = R"w(PROJCRS["WGS 84 / UTM zone 33N",
    BASEGEOGCRS["WGS 84",
        ENSEMBLE["World Geodetic System 1984 ensemble",
            MEMBER["World Geodetic System 1984 (Transit)"],
            MEMBER["World Geodetic System 1984 (G730)"],
            ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]],
            ENSEMBLEACCURACY[2.0]],
        PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],
        ID["EPSG",4326]],
    CONVERSION["UTM zone 33N",
        METHOD["Transverse Mercator",ID["EPSG",9807]],
        PARAMETER["Latitude of natural origin",0,ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",8801]],
        PARAMETER["Longitude of natural origin",15,ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",8802]],
        PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1],ID["EPSG",8805]],
        PARAMETER["False easting",500000,LENGTHUNIT["metre",1],ID["EPSG",8806]],
        PARAMETER["False northing",0,LENGTHUNIT["metre",1],ID["EPSG",8807]]],
    CS[Cartesian,2],
        AXIS["(E)",east,ORDER[1],LENGTHUNIT["metre",1]],
        AXIS["(N)",north,ORDER[2],LENGTHUNIT["metre",1]],
    USAGE[SCOPE["Engineering survey, topographic mapping."],AREA["Between 12E and 18E."],BBOX[0,12,84,18]],
    ID["EPSG",32633]])w";

TEST(WktRewrite, Wkt1PassesUnchanged) {
    const WktNode tree = parsed(kWkt1Utm);
    // The tree is passed without a move because it is compared with the result afterwards.
    auto r = wkt::read_wkt(tree, 0);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, tree);
}

// ENSEMBLE turns into DATUM, and its members and accuracy go, as do the axes, USAGE and the
// conversion's own name. Only the outermost id survives, as AUTHORITY with an unquoted number; the
// base system's 4326 is lost. GEOGCS gets no UNIT, since the base states an angle unit only inside
// its prime meridian and that one isn't taken for the system.
TEST(WktRewrite, Wkt2ProjectedBecomesProjcs) {
    EXPECT_EQ(
        rewritten(kWkt2Utm),
        R"(PROJCS["WGS 84 / UTM zone 33N",GEOGCS["WGS 84",DATUM["World Geodetic System 1984 ensemble",)"
        R"(SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0]],)"
        R"(PROJECTION["Transverse_Mercator"],PARAMETER["Latitude_Of_Origin",0],)"
        R"(PARAMETER["Central_Meridian",15],PARAMETER["Scale_Factor",0.9996],)"
        R"(PARAMETER["False_Easting",500000],PARAMETER["False_Northing",0],UNIT["metre",1],)"
        R"(AUTHORITY["EPSG",32633]])");
}

// A projected WKT2 system around one CONVERSION body, metre unit, no axes.
std::string projcrs(std::string_view conversion,
                    std::string_view unit = R"(LENGTHUNIT["metre",1])") {
    // The conversion body follows a comma, so it must not be empty: the parser refuses a comma
    // with nothing after it.
    return R"(PROJCRS["P",BASEGEOGCRS["G",DATUM["D",ELLIPSOID["E",6378137,298.257223563]]],CONVERSION["C",)" +
           std::string(conversion) + "]," + std::string(unit) + "]";
}
// The output that every projcrs() input has in common. It ends with a comma and leaves PROJCS
// open, so each expected string in the table has to supply the final closing bracket.
constexpr std::string_view kBaseOut =
    R"(PROJCS["P",GEOGCS["G",DATUM["D",SPHEROID["E",6378137,298.257223563]]],)";

TEST(WktRewrite, ProjectionMethodsAndParameters) {
    struct Case {
        std::string conversion, unit, expected;  // expected follows the GEOGCS
    };
    // Angles end in degrees, lengths in the system's unit, scales in unity. 0.5 radian times
    // 180/pi gives 28.64788975654116. 1000 US survey feet times 0.304800609601219 give about
    // 304.8006 metres, and 2 metres divided by 0.3048 give about 6.56168 feet. A scale of 0.4998
    // in a unit of 2 gives 0.9996. A parameter without a unit keeps its number, as "False
    // easting",7 does. The value 1e999 is too large for a double, so it counts as not finite.
    const Case cases[] = {
        // By EPSG code, whatever the name says.
        {R"(METHOD["anything",ID["EPSG",9802]])", R"(LENGTHUNIT["metre",1])",
         R"(PROJECTION["Lambert_Conformal_Conic_2SP"],UNIT["metre",1]])"},
        // By normalised name.
        {R"w(METHOD["Lambert Conic Conformal (1SP)"])w", R"(LENGTHUNIT["metre",1])",
         R"(PROJECTION["Lambert_Conformal_Conic_1SP"],UNIT["metre",1]])"},
        {R"w(METHOD["Equidistant Cylindrical (Spherical)"])w", R"(LENGTHUNIT["metre",1])",
         R"(PROJECTION["Equirectangular"],UNIT["metre",1]])"},
        // Neither table: the name exactly as written.
        {R"w(METHOD["Some Odd Method (x)"])w", R"(LENGTHUNIT["metre",1])",
         R"w(PROJECTION["Some Odd Method (x)"],UNIT["metre",1]])w"},
        // A CONVERSION without a method gives an empty projection name.
        {R"(PARAMETER["False easting",7])", R"(LENGTHUNIT["metre",1])",
         R"(PROJECTION[""],PARAMETER["False_Easting",7],UNIT["metre",1]])"},
        // Radian angles become degrees; a factor within 1e-12 of the degree stays.
        {R"(METHOD["Transverse Mercator"],PARAMETER["Latitude of natural origin",0.5,ANGLEUNIT["radian",1]],)"
         R"(PARAMETER["Longitude of natural origin",30,ANGLEUNIT["degree",0.0174532925199433]])",
         R"(LENGTHUNIT["metre",1])",
         R"(PROJECTION["Transverse_Mercator"],PARAMETER["Latitude_Of_Origin",28.64788975654116],)"
         R"(PARAMETER["Central_Meridian",30],UNIT["metre",1]])"},
        // Lengths in another unit than the system's are brought into it.
        {R"(METHOD["Transverse Mercator"],PARAMETER["False easting",1000,LENGTHUNIT["US survey foot",0.304800609601219]])",
         R"(LENGTHUNIT["metre",1])",
         R"(PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",304.80060960121904],UNIT["metre",1]])"},
        {R"(METHOD["Transverse Mercator"],PARAMETER["False easting",2,LENGTHUNIT["metre",1]])",
         R"(LENGTHUNIT["foot",0.3048])",
         R"(PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",6.561679790026246],UNIT["foot",0.3048]])"},
        // Scale in another unit than unity.
        {R"(METHOD["Transverse Mercator"],PARAMETER["Scale factor at natural origin",0.4998,SCALEUNIT["half",2]])",
         R"(LENGTHUNIT["metre",1])",
         R"(PROJECTION["Transverse_Mercator"],PARAMETER["Scale_Factor",0.9996],UNIT["metre",1]])"},
        // Unknown parameters keep their name; an angle unit converts them as angles.
        {R"w(METHOD["Hotine Oblique Mercator (variant B)"],PARAMETER["Azimuth of initial line",1,ANGLEUNIT["radian",1]],)w"
         R"(PARAMETER["Odd",3])",
         R"(LENGTHUNIT["metre",1])",
         R"w(PROJECTION["Hotine Oblique Mercator (variant B)"],PARAMETER["Azimuth of initial line",57.29577951308232],)w"
         R"(PARAMETER["Odd",3],UNIT["metre",1]])"},
        // A parameter without a finite value is dropped.
        {R"(METHOD["Transverse Mercator"],PARAMETER["False easting"],PARAMETER["False northing",1e999])",
         R"(LENGTHUNIT["metre",1])", R"(PROJECTION["Transverse_Mercator"],UNIT["metre",1]])"},
        // Parameter found by EPSG code.
        {R"(METHOD["Transverse Mercator"],PARAMETER["x",5,ID["EPSG",8807]])",
         R"(LENGTHUNIT["metre",1])",
         R"(PROJECTION["Transverse_Mercator"],PARAMETER["False_Northing",5],UNIT["metre",1]])"},
        // An unusable unit factor counts as 1.
        {R"(METHOD["Transverse Mercator"])", R"(LENGTHUNIT["bad",-3])",
         R"(PROJECTION["Transverse_Mercator"],UNIT["bad",1]])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewritten(projcrs(c.conversion, c.unit)), std::string(kBaseOut) + c.expected)
            << c.conversion;
}

// Without a CONVERSION no PROJECTION is written at all, unlike the case above where a conversion
// without a method gives an empty name. A projected system with no unit falls back to metre with
// factor 1.
TEST(WktRewrite, ProjectedWithoutUnitOrConversion) {
    EXPECT_EQ(rewritten(R"(PROJCRS["P",BASEGEODCRS["G"]])"),
              R"(PROJCS["P",GEOGCS["G"],UNIT["metre",1]])");
}

TEST(WktRewrite, GeographicSystems) {
    struct Case {
        std::string text, expected;
    };
    // 6378.137 km times 1000 gives 6378137 metres, and 2.5969213 grads times 0.9 give about
    // 2.33722917 degrees. Where the system has no unit of its own, as in the first case, it is
    // taken from an axis; with none there either, UNIT is left out, with no default as for
    // projected systems. A prime meridian found inside the datum is written after it. One without
    // a number keeps its name only, but an ellipsoid without a finite axis is an error.
    const Case cases[] = {
        {R"(GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563,)"
         R"(LENGTHUNIT["metre",1]],ANCHOR["x"]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],)"
         R"w(CS[ellipsoidal,2],AXIS["geodetic latitude (Lat)",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],)w"
         R"w(AXIS["geodetic longitude (Lon)",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]],)w"
         R"(ID["EPSG",4326,VERSION["9"],URI["urn:x"]]])",
         R"(GEOGCS["WGS 84",DATUM["World Geodetic System 1984",SPHEROID["WGS 84",6378137,298.257223563]],)"
         R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],AUTHORITY["EPSG",4326]])"},
        // Ellipsoid in kilometres; prime meridian in grads; no inverse flattening.
        {R"(GEODCRS["X",TRF["T",ELLIPSOID["S",6378.137,LENGTHUNIT["km",1000]]],)"
         R"(PRIMEMERIDIAN["Paris",2.5969213,ANGLEUNIT["grad",0.015707963267949]]])",
         R"(GEOGCS["X",DATUM["T",SPHEROID["S",6378137]],PRIMEM["Paris",2.3372291700000054]])"},
        // The prime meridian inside the datum; its unit from the system.
        {R"(GEOGRAPHICCRS["Y",GEODETICDATUM["T",PRIMEM["Ferro",1,ANGLEUNIT["radian",1]]],UNIT["degree",0.0174532925199433]])",
         R"(GEOGCS["Y",DATUM["T"],PRIMEM["Ferro",57.29577951308232],UNIT["degree",0.0174532925199433]])"},
        {R"(GEODETICCRS["Z",PRIMEM["Odd",NaNish]])", R"(GEOGCS["Z",PRIMEM["Odd"]])"},
        // Members, accuracy and identifiers of an ensemble are dropped.
        {R"(GEOGCRS["E",ENSEMBLE["ens",MEMBER["a"],ELLIPSOID["GRS 1980",6378137,298.257222101],ENSEMBLEACCURACY[0.1]]])",
         R"(GEOGCS["E",DATUM["ens",SPHEROID["GRS 1980",6378137,298.257222101]]])"},
        {R"(GEOGCRS["W",CS["ellipsoidal",2]])", R"(GEOGCS["W"])"},
        {R"(GEOGCRS["W",CS[Ellipsoidal,2]])", R"(GEOGCS["W"])"},
        {R"(GEODCRS["C",CS[Cartesian,3]])", "error: Cartesian coordinate systems aren't supported"},
        {R"(GEOGCRS["C",DATUM["D",ELLIPSOID["Bad"]]])",
         "error: the ellipsoid Bad has no semi-major axis"},
        {R"(GEOGCRS["C",DATUM["D",ELLIPSOID["Bad",1e999,1]]])",
         "error: the ellipsoid Bad has no semi-major axis"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewritten(c.text), c.expected) << c.text;
}

TEST(WktRewrite, CompoundAndBoundSystems) {
    const std::string geog = R"(GEOGCRS["G",DATUM["D",ELLIPSOID["E",6377397.155,299.1528128]]])";
    // Starts with a comma to follow SOURCECRS or TARGETCRS and leaves the transformation open. A
    // case therefore ends with two brackets, one for the transformation and one for BOUNDCRS.
    const std::string trans =
        R"(,ABRIDGEDTRANSFORMATION["t",METHOD["Position Vector transformation",ID["EPSG",9606]],)";
    // Each translation is given in another way: by name with a metre unit, with an EPSG id and no
    // unit, and in kilometres, where 0.4182 times 1000 gives 418.2.
    const std::string xyz = R"(PARAMETER["X-axis translation",598.1,LENGTHUNIT["metre",1]],)"
                            R"(PARAMETER["Y-axis translation",73.7,ID["EPSG",8606]],)"
                            R"(PARAMETER["Z-axis translation",0.4182,LENGTHUNIT["km",1000]])";
    struct Case {
        std::string text, expected;
    };
    // TOWGS84 gets three values when only translations are present and seven as soon as a rotation
    // or the scale is given, with 0 for what is missing. The missing rotations must print as 0 and
    // not -0 even where the sign is turned. A ratio becomes parts per million by (1.0000015 - 1)
    // times 1e6, which is 1.5. All three translations are required, otherwise no TOWGS84 is
    // written.
    const Case cases[] = {
        {R"(COMPD_CS["c",VERT_CS["v"],PROJCS["p",UNIT["m",1]]])", R"(PROJCS["p",UNIT["m",1]])"},
        {R"(COMPOUNDCRS["c",)" + geog + R"(,VERTCRS["v"]])",
         R"(GEOGCS["G",DATUM["D",SPHEROID["E",6377397.155,299.1528128]]])"},
        {R"(COMPOUNDCRS["c",VERTCRS["v"]])",
         "error: the compound coordinate system has no horizontal part"},
        // Translations only.
        {"BOUNDCRS[SOURCECRS[" + geog + "],TARGETCRS[x[]]" + trans + xyz + "]]",
         R"(GEOGCS["G",DATUM["D",SPHEROID["E",6377397.155,299.1528128],TOWGS84[598.1,73.7,418.2]]])"},
        // Rotations under the coordinate-frame convention are negated; the scale defaults to 0.
        {"BOUNDCRS[SOURCECRS[" + geog +
             R"(],ABRIDGEDTRANSFORMATION["t",METHOD["x",ID["EPSG",9607]],)" + xyz +
             R"(,PARAMETER["X-axis rotation",1,ANGLEUNIT["arc-second",4.84813681109536E-06]],)"
             R"(PARAMETER["Y-axis rotation",2],PARAMETER["Z-axis rotation",3,ID["EPSG",8610]]]])",
         R"(GEOGCS["G",DATUM["D",SPHEROID["E",6377397.155,299.1528128],TOWGS84[598.1,73.7,418.2,-1,-2,-3,0]]])"},
        // Coordinate frame by name; a missing rotation is 0.
        {"BOUNDCRS[SOURCECRS[" + geog +
             R"w(],ABRIDGEDTRANSFORMATION["t",METHOD["Coordinate Frame rotation (geog2D domain)"],)w" +
             xyz + R"(,PARAMETER["Scale difference",1.5,SCALEUNIT["parts per million",1E-06]]]])",
         R"(GEOGCS["G",DATUM["D",SPHEROID["E",6377397.155,299.1528128],TOWGS84[598.1,73.7,418.2,0,0,0,1.5]]])"},
        // Scale as a ratio near 1.
        {"BOUNDCRS[SOURCECRS[" + geog + "]" + trans + xyz +
             R"(,PARAMETER["Scale difference",1.0000015,SCALEUNIT["unity",1]]]])",
         R"(GEOGCS["G",DATUM["D",SPHEROID["E",6377397.155,299.1528128],TOWGS84[598.1,73.7,418.2,0,0,0,1.5]]])"},
        // No Z translation: the source unchanged.
        {"BOUNDCRS[SOURCECRS[" + geog + "]" + trans +
             R"(PARAMETER["X-axis translation",1],PARAMETER["Y-axis translation",2]]])",
         R"(GEOGCS["G",DATUM["D",SPHEROID["E",6377397.155,299.1528128]]])"},
        // No transformation at all.
        {"BOUNDCRS[SOURCECRS[" + geog + "]]",
         R"(GEOGCS["G",DATUM["D",SPHEROID["E",6377397.155,299.1528128]]])"},
        // The last SOURCECRS counts; the datum of a projected source receives the shift.
        {R"(BOUNDCRS[SOURCECRS[GEOGCS["old"]],SOURCECRS[PROJCS["p",GEOGCS["g",DATUM["d"]]]])" +
             trans + xyz + "]]",
         R"(PROJCS["p",GEOGCS["g",DATUM["d",TOWGS84[598.1,73.7,418.2]]]])"},
        // A source without a datum comes back as it is.
        {R"(BOUNDCRS[SOURCECRS[GEOGCS["g"]])" + trans + xyz + "]]", R"(GEOGCS["g"])"},
        {R"(BOUNDCRS[TARGETCRS[GEOGCS["g"]]])", "error: the bound coordinate system has no source"},
        {R"(BOUNDCRS[SOURCECRS["text only"]])", "error: the bound coordinate system has no source"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewritten(c.text), c.expected) << c.text;
}

TEST(WktRewrite, NestingOfSystemsIsBounded) {
    // Each bound or compound system puts its member one level deeper.
    auto bound = [](int levels, std::string inner) {
        // Wraps from the inside out. Each round adds two bracket levels to the text but only one
        // system level.
        for (int i = 0; i < levels; ++i) inner = "BOUNDCRS[SOURCECRS[" + inner + "]]";
        return inner;
    };
    const std::string g = R"(GEOGCS["g"])";
    EXPECT_EQ(rewritten(bound(4, g)), g);
    // Five wrappers make only 11 bracket levels, far below the 33 that the parser accepts, so this
    // error comes from read_wkt although the wording is the same. The source may sit at level 4
    // but not at level 5.
    EXPECT_EQ(rewritten(bound(5, g)), "error: the coordinate system is nested too deeply");
    // The compound system uses up one level itself: 1 + 3 reaches the permitted 4, and 1 + 4 in
    // the next check goes over it.
    EXPECT_EQ(rewritten(R"(COMPOUNDCRS["c",)" + bound(3, g) + "]"), g);
    EXPECT_EQ(rewritten(R"(COMPOUNDCRS["c",)" + bound(4, g) + "]"),
              "error: the coordinate system is nested too deeply");
    // A compound system inside a compound one is no horizontal part.
    EXPECT_EQ(rewritten(R"(COMPD_CS["a",COMPD_CS["b",)" + g + "]]"),
              "error: the compound coordinate system has no horizontal part");
}

TEST(WktRewrite, ProjectedSystemFailures) {
    EXPECT_EQ(rewritten(R"(PROJCRS["P",CONVERSION["c"]])"),
              "error: the projected system has no base geographic system");
    // The unsupported coordinate system belongs to the base, and its error comes out as that of
    // the whole projected system.
    EXPECT_EQ(rewritten(R"(PROJCRS["P",BASEGEOGCRS["G",CS[spherical,2]]])"),
              "error: spherical coordinate systems aren't supported");
    // Left without its closing bracket so that each check can add an id, or nothing, before
    // closing it.
    const std::string south =
        R"(PROJCRS["P",BASEGEOGCRS["G"],CS[Cartesian,2],AXIS["x",west],AXIS["y",south])";
    EXPECT_EQ(rewritten(south + "]"), "error: axes pointing west or south aren't supported");
    // Having an EPSG id isn't enough to get past the axis check; the code itself decides.
    EXPECT_EQ(rewritten(south + R"(,ID["EPSG",1]])"),
              "error: axes pointing west or south aren't supported");
    // South African Lo systems point west and south; their code makes the rewrite go on.
    EXPECT_EQ(rewritten(south + R"(,ID["EPSG",22275]])"),
              R"(PROJCS["P",GEOGCS["G"],UNIT["metre",1],AUTHORITY["EPSG",22275]])");
}

// ---- Lookups ----

TEST(WktLookups, NormalisesNames) {
    // Letters become upper case, each run of other characters becomes one underscore, and none is
    // kept at either end. The two UTF-8 bytes of the accented letter count as one such run, hence
    // Z_RICH_1. Different names can meet in one result: CH1903+ gives the same as CH1903 would.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Lambert Conic Conformal (2SP)", "LAMBERT_CONIC_CONFORMAL_2SP"},
        {"D_WGS_1984", "D_WGS_1984"},
        {"CH1903+", "CH1903"},
        {"  __a--b__ ", "A_B"},
        {"Z\xC3\xBCrich 1", "Z_RICH_1"},
        {"", ""},
        {"---", ""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(wkt::normalize_wkt_name(in), out) << in;
}

TEST(WktLookups, IdCodes) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> code;
    };
    // A code has to be a whole number that fits 32 unsigned bits, so 4294967295 is the largest one
    // and 4294967296 gives nothing instead of wrapping round. Quoted codes may have spaces around
    // them and a plus sign, but "43a" is refused as a whole, not read as 43. A numeric 0 counts as
    // no code.
    const Case cases[] = {
        {R"(ID["EPSG",4326])", 4326},
        {R"(AUTHORITY["EPSG"," 4326 "])", 4326},
        {R"(AUTHORITY["EPSG","+4326"])", 4326},
        {R"(AUTHORITY["EPSG","4294967295"])", 4294967295u},
        {R"(AUTHORITY["EPSG","4294967296"])", std::nullopt},
        {R"(AUTHORITY["EPSG","43a"])", std::nullopt},
        {R"(AUTHORITY["EPSG","-1"])", std::nullopt},
        {R"(ID["EPSG",4326.5])", std::nullopt},
        {R"(ID["EPSG",0])", std::nullopt},
        {R"(ID["EPSG",4294967295])", 4294967295u},
        {R"(ID["EPSG",4294967296])", std::nullopt},
        {R"(ID["EPSG",x])", std::nullopt},
        {R"(ID["EPSG"])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wkt::id_code(parsed(c.text).children), c.code) << c.text;
}

TEST(WktLookups, EpsgIdUsesTheFirstIdOnly) {
    // The authority name matches in any case, and the code may be quoted. In the next check an
    // ESRI id comes first and ends the search, though an EPSG id follows it.
    EXPECT_EQ(wkt::epsg_id(parsed(R"(X[ID["epsg","3857"],ID["ESRI",102100]])").children), 3857u);
    EXPECT_EQ(wkt::epsg_id(parsed(R"(X[ID["ESRI",102100],ID["EPSG",3857]])").children),
              std::nullopt);
    // Only ID nodes count here; AUTHORITY is passed over even with a good EPSG code.
    EXPECT_EQ(wkt::epsg_id(parsed(R"(X[AUTHORITY["EPSG",3857]])").children), std::nullopt);
}

TEST(WktLookups, WestOrSouthAxes) {
    // The direction counts only as a bare word, in any case: the quoted "WEST" and a node named
    // WEST don't match. An axis with a MERIDIAN child is exempt even when it points south.
    const std::pair<std::string_view, bool> cases[] = {
        {R"(X[AXIS["x",WEST]])", true},
        {R"(X[AXIS["x",east],AXIS["y",South]])", true},
        {R"(X[AXIS["x",south,MERIDIAN[90,UNIT["degree",0.0174532925199433]]]])", false},
        {R"(X[AXIS["x",EAST],AXIS["y",NORTH]])", false},
        {R"(X[AXIS["x","WEST"]])", false},
        {R"(X[WEST[]])", false},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(wkt::has_west_or_south_axis(parsed(text).children), expected) << text;
}

TEST(WktLookups, UnitsAuthoritiesAndHorizontalParts) {
    static constexpr std::string_view kLinear[] = {"LENGTHUNIT", "UNIT"};
    // Kept in a variable because find_unit_node returns a pointer, which is used in the checks
    // that follow.
    const WktNode direct =
        parsed(R"(X[AXIS["a",east,LENGTHUNIT["ft",0.3048]],UNIT["m",1],LENGTHUNIT["km",1000]])");
    ASSERT_NE(wkt::find_unit_node(direct.children, kLinear), nullptr);
    // Units directly under the system win over the one inside AXIS, although the axis stands
    // earlier in the text. Among direct units the text order decides and not the order of kLinear,
    // which lists LENGTHUNIT first.
    EXPECT_EQ(wkt::node_name(*wkt::find_unit_node(direct.children, kLinear)), "m");
    const WktNode via_axis = parsed(R"(X[AXIS["a",east],AXIS["b",north,LENGTHUNIT["ft",0.3048]]])");
    ASSERT_NE(wkt::find_unit_node(via_axis.children, kLinear), nullptr);
    // With no direct unit the axes are searched, and the first one, which has none, doesn't stop
    // the search.
    EXPECT_EQ(wkt::node_name(*wkt::find_unit_node(via_axis.children, kLinear)), "ft");
    EXPECT_EQ(wkt::find_unit_node(parsed(R"(X[ANGLEUNIT["d",1]])").children, kLinear), nullptr);

    // The parsed tree is gone after this statement, so the result has to be a node of its own and
    // not refer to the tree.
    auto auth = wkt::authority_node(parsed(R"(X[ID["EPSG",4326,VERSION["9"],URI["u"]]])").children);
    ASSERT_TRUE(auth);
    EXPECT_EQ(wkt::to_text(*auth), R"(AUTHORITY["EPSG",4326])");
    EXPECT_FALSE(wkt::authority_node(parsed(R"(X["x"])").children));

    // The vertical part and the quoted text are passed over, and the first horizontal system is
    // chosen in text order, whatever the case of its keyword.
    const WktNode compound = parsed(R"(C["c",VERTCRS["v"],"t",geogcrs["g"],PROJCRS["p"]])");
    ASSERT_NE(wkt::horizontal_part(compound.children), nullptr);
    EXPECT_EQ(wkt::horizontal_part(compound.children)->keyword, "geogcrs");
}

TEST(WktLookups, BoundParameters) {
    using wkt::BoundConversion;
    struct Case {
        std::string params;
        std::uint32_t code;
        // Given in the form that normalize_wkt_name produces, so "X-axis translation" in the text
        // matches X_AXIS_TRANSLATION.
        std::string_view name;
        BoundConversion conversion;
        std::optional<double> value;
    };
    // A parameter is found by its id even under another name, such as dx, or by name when it has
    // no id. 5 km become 5000 metres, and 4.84813681109536E-06 radian is one arc-second.
    // Translations and rotations without a unit are taken as metres and arc-seconds. A ratio of
    // 0.9999975 gives (0.9999975 - 1) times 1e6, which is -2.5.
    const Case cases[] = {
        {R"(PARAMETER["X-axis translation",5,LENGTHUNIT["km",1000]])", 8605, "X_AXIS_TRANSLATION",
         BoundConversion::Metres, 5000},
        {R"(PARAMETER["dx",5,ID["EPSG",8605]])", 8605, "X_AXIS_TRANSLATION",
         BoundConversion::Metres, 5},
        {R"(PARAMETER["X-axis translation"])", 8605, "X_AXIS_TRANSLATION", BoundConversion::Metres,
         std::nullopt},
        {R"(PARAMETER["Y-axis translation",5])", 8605, "X_AXIS_TRANSLATION",
         BoundConversion::Metres, std::nullopt},
        {R"(PARAMETER["X-axis rotation",4.84813681109536E-06,ANGLEUNIT["radian",1]])", 8608,
         "X_AXIS_ROTATION", BoundConversion::ArcSeconds, 1},
        {R"(PARAMETER["X-axis rotation",2.5])", 8608, "X_AXIS_ROTATION",
         BoundConversion::ArcSeconds, 2.5},
        {R"(PARAMETER["Scale difference",1.5,SCALEUNIT["ppm",1E-06]])", 8611, "SCALE_DIFFERENCE",
         BoundConversion::PartsPerMillion, 1.5},
        {R"(PARAMETER["Scale difference",1.0000015,SCALEUNIT["unity",1]])", 8611,
         "SCALE_DIFFERENCE", BoundConversion::PartsPerMillion, 1.5},
        // Without a unit: near 1 is a ratio, otherwise parts per million.
        {R"(PARAMETER["Scale difference",0.9999975])", 8611, "SCALE_DIFFERENCE",
         BoundConversion::PartsPerMillion, -2.5},
        {R"(PARAMETER["Scale difference",-4.2])", 8611, "SCALE_DIFFERENCE",
         BoundConversion::PartsPerMillion, -4.2},
        // Rounded to six decimals.
        {R"(PARAMETER["Scale difference",1.23456789,SCALEUNIT["ppm",1E-06]])", 8611,
         "SCALE_DIFFERENCE", BoundConversion::PartsPerMillion, 1.234568},
    };
    for (const auto& c : cases) {
        // The joined string dies with this statement, so the tree must own its texts for
        // bound_parameter to compare names on the next line.
        const WktNode t = parsed("T[" + c.params + "]");
        const auto v = wkt::bound_parameter(t.children, c.code, c.name, c.conversion);
        // Fatal, so that the comparison below reads the expected value only when there is one.
        ASSERT_EQ(v.has_value(), c.value.has_value()) << c.params;
        if (v) {
            // The tolerance relies on the rounding to six decimals: subtracting 1 from a ratio
            // near 1 and multiplying by 1e6 can leave an error of about 1e-10, well over 1e-12.
            EXPECT_NEAR(*v, *c.value, 1e-12) << c.params;
        }
    }
}

// ---- Parameter and node steps ----

TEST(WktParameters, ReadsNamedFiniteParameters) {
    const WktNode n = parsed(
        R"(PROJCS["p",PARAMETER["false easting",500000],PARAMETER["no number"],parameter["Lat",x,7,8],)"
        R"(PARAMETER["inf",1e999],UNIT["False_Northing",3],PARAMETER[2],PARAMETER["after inf",-1e999,4,5]])");
    // Entries keep the text order, and each takes its first finite number: "Lat" skips the word x
    // and takes 7, and "after inf" skips the infinite value and takes 4. Parameters without a
    // finite number are left out, while one without a name stays with an empty name.
    const std::vector<wkt::ParameterEntry> expected{
        {"FALSE_EASTING", 500000}, {"LAT", 7}, {"", 2}, {"AFTER_INF", 4}};
    EXPECT_EQ(wkt::parameters(n.children), expected);
}

TEST(WktParameters, AlternativesAreTriedInTheirOrder) {
    const std::vector<wkt::ParameterEntry> entries{
        {"LATITUDE_OF_CENTER", 1}, {"LATITUDE_OF_ORIGIN", 2}, {"LATITUDE_OF_ORIGIN", 3}};
    static constexpr std::string_view kBoth[] = {"LATITUDE_OF_ORIGIN", "LATITUDE_OF_CENTER"};
    static constexpr std::string_view kCenter[] = {"LATITUDE_OF_CENTER"};
    static constexpr std::string_view kNone[] = {"latitude_of_origin", "X"};
    // The order of the alternatives decides and not that of the entries: LATITUDE_OF_ORIGIN is
    // asked for first and gives 2, although LATITUDE_OF_CENTER stands first in the list. Of the
    // two entries with the same name the earlier one is used.
    EXPECT_EQ(wkt::parameter_value(entries, kBoth), 2.0);
    EXPECT_EQ(wkt::parameter_value(entries, kCenter), 1.0);
    // Names are compared exactly, so the lower-case spelling finds nothing. Callers have to pass
    // normalised names.
    EXPECT_EQ(wkt::parameter_value(entries, kNone), std::nullopt);
}

TEST(WktParameters, NumbersAndNamedNodes) {
    const WktNode n = parsed(R"(X["a",1,EAST,B[2],-3.5,1e999])");
    // Only direct number children are gathered, so the 2 inside B isn't included. Unlike
    // parameters(), this keeps infinite values, and callers that need finite ones must check for
    // themselves.
    const auto nums = wkt::numbers(n.children);
    ASSERT_EQ(nums.size(), 3u);
    EXPECT_EQ(nums[0], 1);
    EXPECT_EQ(nums[1], -3.5);
    EXPECT_TRUE(std::isinf(nums[2]));

    const double values[] = {598.1, -0.0, 7};
    const auto nodes = wkt::number_nodes(values);
    ASSERT_EQ(nodes.size(), 3u);
    // Checks order and values on the way to nodes and back. Since -0.0 equals 0.0 in this
    // comparison, a lost minus sign would not be noticed.
    EXPECT_EQ(wkt::numbers(nodes), std::vector<double>(std::begin(values), std::end(values)));

    // Covers the form that takes a single value; the check after it passes a list. There the quote
    // in the name is stored plain and doubled only when written, while the word W stays unquoted.
    EXPECT_EQ(wkt::named_node("UNIT", "metre", WktValue::number(1)), parsed(R"(UNIT["metre",1])"));
    EXPECT_EQ(
        wkt::to_text(wkt::named_node("DATUM", "a\"b", {WktValue::word("W"), WktValue::number(2)})),
        R"(DATUM["a""b",W,2])");
}

}  // namespace
