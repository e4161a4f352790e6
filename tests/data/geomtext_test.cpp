/*
 * Compares the text made by the XML, KML, GPX and WKT helpers with literal strings, so a change in
 * a tag, a separator or the form of a number shows at once. Most KML and GPX helpers append to a
 * string the caller passes in, while the WKT ones return a list with one text per element. The
 * formats order a coordinate differently: KML writes x,y, WKT writes x and y with a blank between,
 * and GPX names latitude (y) before longitude (x).
 */
#include "data/geomtext.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "data/dataset.hpp"

namespace {

using orvella::geom::Coord;
using orvella::geom::Geometry;
using orvella::geom::Line;
using orvella::geom::MultiLineString;
using orvella::geom::MultiPoint;
using orvella::geom::MultiPolygon;
using orvella::geom::Polygon;
namespace kml = orvella::data::kml;
namespace gpx = orvella::data::gpx;
namespace wkt = orvella::data::wkt;
namespace xml = orvella::data::xml;

using Strings = std::vector<std::string>;

// Escaping does not look for text that is already escaped: &amp; becomes &amp;amp;, so a string
// must pass through once and no more. Apostrophes stay as they are, which means attribute values
// need double quotes around them.
TEST(XmlEscape, ReplacesMarkupAndDropsCharactersXmlCannotCarry) {
    struct Case {
        std::string in, want;
    };
    // The string with a zero byte is built with its length, 3, since the plain constructor would
    // stop at that byte. In the last case the three bytes ED A0 80 encode a surrogate, which UTF-8
    // forbids, and each of them yields its own replacement character.
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a & b < c > d \"e\" 'f'", "a &amp; b &lt; c &gt; d &quot;e&quot; 'f'"},
        {"&amp;", "&amp;amp;"},
        {std::string("x\0y", 3), "xy"},
        // Written raw, a reader would turn these into a line feed or a blank.
        {"tab\tlf\ncr\r", "tab&#9;lf&#10;cr&#13;"},
        {"crlf\r\n&", "crlf&#13;&#10;&amp;"},
        {"\x01\x08\x0b\x0c\x0e\x1b\x1f|", "|"},
        {"del\x7f!", "del!"},
        {"c1\xc2\x80\xc2\x9f!", "c1!"},
        {"nbsp\xc2\xa0 é\xc3\xa9", "nbsp\xc2\xa0 é\xc3\xa9"},
        {"nonchar\xef\xbf\xbe\xef\xbf\xbf!", "nonchar!"},
        {"bom\xef\xbb\xbf replacement\xef\xbf\xbd", "bom\xef\xbb\xbf replacement\xef\xbf\xbd"},
        {"vt\x0b<", "vt&lt;"},
        // Broken UTF-8 would leave the document unreadable: replacement characters.
        {"cut\xc2", "cut\xef\xbf\xbd"},
        {"bad\xff&\xed\xa0\x80", "bad\xef\xbf\xbd&amp;\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(xml::escape(c.in), c.want) << c.in;
}

TEST(KmlText, CoordinatesAndElements) {
    // No blank may follow the comma, because in a coordinates element blanks separate one tuple
    // from the next.
    EXPECT_EQ(kml::tuple_text({3.0, -0.5}), "3,-0.5");
    // Numbers are written out in full without an exponent, so 1e21 takes 22 digits.
    EXPECT_EQ(kml::tuple_text({0.1, 1e21}), "0.1,1000000000000000000000");
    // Non-finite values come out as words instead of raising an error, so a caller that needs
    // valid KML has to keep them out beforehand.
    EXPECT_EQ(kml::tuple_text({std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()}),
              "inf,NaN");
    EXPECT_EQ(kml::coordinates_text({}), "");
    // Negative zero keeps its sign and becomes -0.
    EXPECT_EQ(kml::coordinates_text({{1, 2}, {-0.5, 1e-7}, {1e21, -0.0}}),
              "1,2 -0.5,0.0000001 1000000000000000000000,-0");

    struct Case {
        const char* name;
        std::string got, want;
    };
    // The string starts with a prefix to prove that the helper appends and leaves existing text
    // alone.
    auto polys = [](const std::vector<Polygon>& p) {
        std::string s = "prefix|";
        kml::polygons_text(p, s);
        return s;
    };
    auto lines = [](const std::vector<Line>& l) {
        std::string s;
        kml::line_strings_text(l, s);
        return s;
    };
    auto points = [](const std::vector<Coord>& p) {
        std::string s;
        kml::points_text(p, s);
        return s;
    };
    const std::string outer =
        "<outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1 0,0</coordinates>"
        "</LinearRing></outerBoundaryIs>";
    const std::string hole =
        "<innerBoundaryIs><LinearRing><coordinates>0.25,0.25 0.5,0.25 0.25,0.25"
        "</coordinates></LinearRing></innerBoundaryIs>";
    const Polygon square{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}};
    // A polygon is a list of rings, the first being the outer one and the rest holes.
    const Polygon with_hole{{{0, 0}, {1, 0}, {1, 1}, {0, 0}},
                            {{0.25, 0.25}, {0.5, 0.25}, {0.25, 0.25}}};
    // Polygon{} has no rings and gives bare tags, whereas Polygon{Line{}} has one empty ring and
    // gives a full outer boundary with empty coordinates.
    const Case cases[] = {
        {"no polygons", polys({}), "prefix|"},
        {"one ring: outer only", polys({square}), "prefix|<Polygon>" + outer + "</Polygon>"},
        {"no rings: bare tags", polys({Polygon{}}), "prefix|<Polygon></Polygon>"},
        {"hole after outer", polys({with_hole}), "prefix|<Polygon>" + outer + hole + "</Polygon>"},
        {"polygons concatenated", polys({Polygon{}, square}),
         "prefix|<Polygon></Polygon><Polygon>" + outer + "</Polygon>"},
        {"empty outer ring", polys({Polygon{Line{}}}),
         "prefix|<Polygon><outerBoundaryIs><LinearRing><coordinates></coordinates></LinearRing>"
         "</outerBoundaryIs></Polygon>"},
        {"line parts", lines({{{1, 2}, {3, 4}}, {}}),
         "<LineString><coordinates>1,2 3,4</coordinates></LineString>"
         "<LineString><coordinates></coordinates></LineString>"},
        {"points", points({{1, 2}, {3.25, -4}}),
         "<Point><coordinates>1,2</coordinates></Point><Point><coordinates>3.25,-4</coordinates></"
         "Point>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

    std::string inner;
    // The helper writes each ring it receives as a hole, so the caller has to leave out the outer
    // ring, here with subspan(1).
    kml::inner_boundaries_text(std::span<const orvella::geom::Ring>(with_hole).subspan(1), inner);
    EXPECT_EQ(inner, hole);
}

TEST(KmlText, WriteGeometryWrapsMultiPartsInMultiGeometry) {
    const std::string p12 = "<Point><coordinates>1,2</coordinates></Point>";
    const std::string line = "<LineString><coordinates>0,0 1,1</coordinates></LineString>";
    const std::string poly = "<Polygon></Polygon>";
    struct Case {
        Geometry g;
        std::string want;
    };
    // A MultiPoint is wrapped even when it holds one point, while a single line or polygon is
    // written bare. With no parts at all, each multi type gives an empty MultiGeometry, not an
    // empty string.
    const Case cases[] = {
        {Geometry::point(1, 2), p12},
        {Geometry::point(-0.0, 1e-7), "<Point><coordinates>-0,0.0000001</coordinates></Point>"},
        {Geometry(MultiPoint{{{1, 2}}}), "<MultiGeometry>" + p12 + "</MultiGeometry>"},
        {Geometry(MultiPoint{}), "<MultiGeometry></MultiGeometry>"},
        {Geometry(MultiLineString{{{{0, 0}, {1, 1}}}}), line},
        {Geometry(MultiLineString{{{{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}}}),
         "<MultiGeometry>" + line + line + "</MultiGeometry>"},
        {Geometry(MultiLineString{}), "<MultiGeometry></MultiGeometry>"},
        {Geometry(MultiPolygon{{Polygon{}}}), poly},
        {Geometry(MultiPolygon{{Polygon{}, Polygon{}}}),
         "<MultiGeometry>" + poly + poly + "</MultiGeometry>"},
        {Geometry(MultiPolygon{}), "<MultiGeometry></MultiGeometry>"},
    };
    for (const auto& c : cases) EXPECT_EQ(kml::write_geometry(c.g), c.want) << c.want;
}

TEST(GpxText, TrackPointsPutLatitudeFirst) {
    std::string pts;
    // Coordinates are held as x, y, so {10.5, -3} must come out as lat -3 and lon 10.5.
    gpx::track_points_text({{10.5, -3}, {1e-7, 90}}, pts);
    EXPECT_EQ(pts, "<trkpt lat=\"-3\" lon=\"10.5\"/><trkpt lat=\"90\" lon=\"0.0000001\"/>");

    std::string segs = "<trk>";
    // The empty line in the middle keeps its place as an empty trkseg.
    gpx::track_segments_text({{{1, 2}}, {}, {{3, 4}, {5, 6}}}, segs);
    EXPECT_EQ(segs,
              "<trk><trkseg><trkpt lat=\"2\" lon=\"1\"/></trkseg><trkseg></trkseg>"
              "<trkseg><trkpt lat=\"4\" lon=\"3\"/><trkpt lat=\"6\" lon=\"5\"/></trkseg>");

    // One string goes through all four calls and must still be empty at the end; a polygon without
    // rings adds no segment either.
    std::string none;
    gpx::track_segments_text({}, none);
    gpx::track_points_text({}, none);
    gpx::polygon_segments_text({}, none);
    gpx::polygon_segments_text({Polygon{}}, none);
    EXPECT_EQ(none, "");
}

TEST(GpxText, PolygonSegmentsHoldOuterRingsOnly) {
    const Polygon outer_only{{{0, 10}, {1, 11}, {0, 10}}};
    const Polygon with_hole{{{0, 0}, {2, 0}, {0, 2}}, {{0.5, 0.5}, {1, 0.5}, {0.5, 1}}};
    std::string out;
    // Four polygons give three segments: the one without rings is left out, the hole of the third
    // is ignored, and the empty outer ring becomes an empty trkseg.
    gpx::polygon_segments_text({outer_only, Polygon{}, with_hole, Polygon{Line{}}}, out);
    EXPECT_EQ(out,
              "<trkseg><trkpt lat=\"10\" lon=\"0\"/><trkpt lat=\"11\" lon=\"1\"/><trkpt lat=\"10\" "
              "lon=\"0\"/></trkseg>"
              "<trkseg><trkpt lat=\"0\" lon=\"0\"/><trkpt lat=\"0\" lon=\"2\"/><trkpt lat=\"2\" "
              "lon=\"0\"/></trkseg>"
              "<trkseg></trkseg>");
}

TEST(XmlFeatureName, NameFieldTextOrId) {
    using orvella::data::Feature;
    using orvella::data::Value;
    const Feature f{
        12,
        std::nullopt,
        {Value::integer(7), Value::null(), Value::text("Tom & Jerry"), Value::real(2.5)}};
    struct Case {
        std::optional<std::size_t> field;
        std::string want;
    };
    // Without a field the feature's id, 12, serves as the name. Index 9 lies past the four
    // attributes and reads like a null value. The ampersand comes back raw, so the name still has
    // to be escaped before it goes into markup.
    const Case cases[] = {
        {std::nullopt, "12"}, {0, "7"},   {1, "<Null>"},
        {2, "Tom & Jerry"},   {3, "2.5"}, {9, "<Null>"},
    };
    for (const Case& c : cases) EXPECT_EQ(xml::feature_name(f, c.field), c.want) << c.want;
}

TEST(WktText, ElementListsAreReturnedOnePerElement) {
    struct Case {
        const char* name;
        Strings got, want;
    };
    // A closed ring, an empty one and a single position: the helpers write rings as they are,
    // without closing or dropping them.
    const std::vector<Line> rings{{{0, 0}, {1, 0}, {0, 0}}, {}, {{-1.5, 2}}};
    // The parentheses show the nesting. A point text is bare and a point member has one pair; a
    // polygon without rings is () and one with an empty ring is (()).
    const Case cases[] = {
        {"point texts",
         wkt::point_texts({{1, 2}, {1e-7, -0.0}, {1e21, 3.25}}),
         {"1 2", "0.0000001 -0", "1000000000000000000000 3.25"}},
        {"no points", wkt::point_texts({}), {}},
        {"ring texts", wkt::ring_texts(rings), {"(0 0, 1 0, 0 0)", "()", "(-1.5 2)"}},
        {"polygon texts",
         wkt::polygon_texts({Polygon{rings[0], rings[2]}, Polygon{}, Polygon{Line{}}}),
         {"((0 0, 1 0, 0 0), (-1.5 2))", "()", "(())"}},
        {"point members", wkt::point_member_texts({{1, 2}, {3.25, 4}}), {"(1 2)", "(3.25 4)"}},
        {"non-finite numbers",
         wkt::point_texts({{std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::infinity()}}),
         {"NaN -inf"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
