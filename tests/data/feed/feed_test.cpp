// Feed reading: the GeoRSS number and pair rules, the ring and box helpers,
// the sniffing test, and whole feeds with each form of place.
#include "data/feed/feed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace feed_test {

using namespace orvella::data;
using orvella::geom::Coord;
using orvella::geom::Geometry;
using orvella::geom::GeometryType;
using orvella::geom::MultiLineString;
using orvella::geom::MultiPolygon;

// The span borrows the characters of `s` and owns nothing, so the text must outlive it. A document
// built inside a call, as in `B(rss(...))`, lasts until that whole expression ends, which covers
// the `read_document` call.
std::span<const std::uint8_t> B(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// An RSS 2.0 document with the GeoRSS, GML and W3C Basic Geo prefixes bound.
std::string rss(std::string_view items) {
    // The items are pasted in as they stand, without escaping, so a test can also put other
    // elements between them. A prefix that isn't bound on this root has to be bound by the pasted
    // markup itself, as the `dc:date` element does further down.
    return std::string(R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:georss="http://www.georss.org/georss" xmlns:gml="http://www.opengis.net/gml"
     xmlns:geo="http://www.w3.org/2003/01/geo/wgs84_pos#"><channel><title>t</title>)") +
           std::string(items) + "</channel></rss>";
}

// `inner` goes in unescaped, because the callers pass markup rather than text.
std::string item(std::string_view inner) {
    return "<item>" + std::string(inner) + "</item>";
}

// The field number follows the order of `feed::fields()`, so 0 is the title. `at` throws when the
// number is past the end. The pointer is handed back unchecked and the caller dereferences it, so
// use this for a field known to hold text.
const std::string* text_of(const Feature& f, std::size_t field) {
    return f.attrs.at(field).as_text();
}

// Two outcomes must stay apart: a word that isn't a number spoils the whole text and gives
// nothing, while a text with no words at all gives an empty list. Runs of separators count as one,
// so "1,,2" is two numbers with no gap between them.
TEST(FeedGeorss, NumbersSplitAtWhiteSpaceAndCommas) {
    struct Case {
        std::string text;
        // `nullopt` stands for refused text, an engaged empty vector for text that merely holds no
        // numbers.
        std::optional<std::vector<double>> want;
    };
    // A word has to be a number from end to end. "1;2" fails because the semicolon doesn't
    // separate, which leaves one word that can't be read whole. ".5" and "5." show that digits may
    // be absent on either side of the point.
    const std::vector<Case> cases = {
        {" 45.25 -71.5,  46 -72 ", std::vector<double>{45.25, -71.5, 46, -72}},
        {"45.25 north", std::nullopt},
        {"", std::vector<double>{}},
        {" ,, \n", std::vector<double>{}},
        {"1,,2", std::vector<double>{1, 2}},
        // No-break space and the ideographic space separate too.
        {"1\xC2\xA0"
         "2\xE3\x80\x80"
         "3",
         std::vector<double>{1, 2, 3}},
        {"1e2 .5 5.", std::vector<double>{100, 0.5, 5}},
        {"1;2", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(georss::numbers(c.text), c.want) << c.text;
    // NaN stays out of the table because it never equals itself, so comparing the vectors would
    // fail even on a right answer. Reading "nan" succeeds at this stage; turning it away as a
    // position is left to `lat_lon_pairs`.
    const auto nan = georss::numbers("nan 1");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan((*nan)[0]));
}

// Input runs latitude first and the result is x, y, so each pair is swapped: 45, -120 becomes
// {-120, 45}. A single bad pair discards the good ones too, as with 45, -120 followed by 0, 190,
// where 190 is past the longitude limit of 180.
TEST(FeedGeorss, LatLonPairsAreAllOrNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> in;
        std::optional<std::vector<Coord>> want;
    };
    // The limits themselves are allowed: latitude -90 and 90 with longitude 180 and -180 pass,
    // while latitude 91 fails. NaN is tried in both places, since a range test written as "below
    // the minimum or above the maximum" would let it through.
    const std::vector<Case> cases = {
        {{45, -120, 46, -121}, std::vector<Coord>{{-120, 45}, {-121, 46}}},
        {{91, 0}, std::nullopt},
        {{45, -120, 0, 190}, std::nullopt},
        {{-90, 180, 90, -180}, std::vector<Coord>{{180, -90}, {-180, 90}}},
        {{nan, 0}, std::nullopt},
        {{0, nan}, std::nullopt},
    };
    // The index goes into the message to tell which row of the table failed.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(georss::lat_lon_pairs(cases[i].in), cases[i].want) << i;
}

// `parse_coords` is stricter than the two steps tested above. An empty text is a valid empty list
// for `numbers`, yet here it gives nothing, and so does an odd count such as "45.5 -122.6 1", even
// though its first pair is sound.
TEST(FeedGeorss, ParseCoordsNeedsAnEvenCountOfValidPairs) {
    struct Case {
        std::string text;
        std::optional<std::vector<Coord>> want;
    };
    // The wanted positions are written x first, so "10 20 30 40" is {20, 10} and {40, 30}. "95
    // -122.6" has the right count and fails on the latitude alone.
    const std::vector<Case> cases = {
        {"45.5 -122.6", std::vector<Coord>{{-122.6, 45.5}}},
        {"45.5,-122.6", std::vector<Coord>{{-122.6, 45.5}}},
        {"45.5 -122.6 1", std::nullopt},
        {"95 -122.6", std::nullopt},
        {"45.5", std::nullopt},
        {"", std::nullopt},
        {"10 20 30 40", std::vector<Coord>{{20, 10}, {40, 30}}},
        {"inf 0", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(feed::parse_coords(c.text), c.want) << c.text;
}

TEST(FeedGeorss, RingsAndBoxes) {
    using Ring = std::vector<Coord>;
    // An open ring gets a copy of its first position at the end, so three positions become four.
    EXPECT_EQ(feed::close_ring({{0, 0}, {1, 0}, {1, 1}}), (Ring{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
    // Already closed, this ring has three positions of which two differ, too few to enclose an
    // area, so it is refused rather than closed again.
    EXPECT_EQ(feed::close_ring({{0, 0}, {1, 0}, {0, 0}}), std::nullopt);
    // A ring that ends where it began comes back as it was; a second closing position would be a
    // repeat.
    EXPECT_EQ(feed::close_ring({{0, 0}, {1, 0}, {1, 1}, {0, 0}}),
              (Ring{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
    // With no positions there is no first one to copy, and the answer is nothing rather than an
    // empty ring.
    EXPECT_EQ(feed::close_ring({}), std::nullopt);

    // The arguments are least x, least y, greatest x, greatest y. The ring starts at the lower
    // left corner, goes counter-clockwise and returns there: five positions for four corners.
    const auto box = feed::box_ring(20, 10, 40, 30);
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, Geometry(MultiPolygon{{{{{20, 10}, {40, 10}, {40, 30}, {20, 30}, {20, 10}}}}}));
    // A least x above the greatest is refused, not swapped and not taken as a box that wraps
    // around the 180 degree meridian. The next line holds the same for y.
    EXPECT_FALSE(feed::box_ring(40, 10, 20, 30));
    EXPECT_FALSE(feed::box_ring(20, 30, 40, 10));
    // Zero width, x from 20 to 20, is refused as well, so a box must have an extent to become a
    // polygon.
    EXPECT_FALSE(feed::box_ring(20, 10, 20, 30));
}

// The order of the six names is a contract: `item_values` fills its slots in the same order, and
// the reading tests below pick attributes by these positions.
TEST(FeedGeorss, FieldsAndValues) {
    const auto fields = feed::fields();
    // The count is asserted before the loop because the loop indexes six entries without looking
    // at the size.
    ASSERT_EQ(fields.size(), 6u);
    const char* names[] = {"title", "link", "description", "date", "id", "category"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(fields[i], (Field{names[i], FieldType::Text, std::nullopt}));
    }
    // An absent element and an empty one must stay distinct: `nullopt` becomes a null value, while
    // an empty string stays an empty text.
    const auto values = feed::item_values({std::string("T"), std::nullopt, std::string(""),
                                           std::nullopt, std::nullopt, std::string("c")});
    EXPECT_EQ(values, (std::vector<Value>{Value::text("T"), Value::null(), Value::text(""),
                                          Value::null(), Value::null(), Value::text("c")}));
}

// A text counts as a feed when it shows both a feed root (`rss`, `feed` or `rdf:RDF`) and a place
// vocabulary. Either one alone isn't enough: a plain RSS channel fails, and so does a KML root
// that binds the georss prefix. Letter case matters for both, as `RSS` and the `GEO` address show.
TEST(FeedSniff, IsFeedText) {
    struct Case {
        std::string text;
        bool want;
    };
    // "<rss>" takes 5 bytes, so after 8,190 blanks "georss" starts at offset 8,195, beyond the
    // window. With 8,180 blanks it starts at 8,185 and the whole text is 8,191 bytes, which just
    // fits.
    const std::string pad(8190, ' ');
    const std::vector<Case> cases = {
        {R"(<rss xmlns:georss="http://www.georss.org/georss">)", true},
        {R"(<feed xmlns:geo="http://www.w3.org/2003/01/geo/wgs84_pos#">)", true},
        {R"(<rdf:RDF xmlns:georss="x">)", true},
        {R"(<rss version="2.0"><channel/></rss>)", false},
        {R"(<RSS xmlns:georss="x">)", false},
        {R"(<kml xmlns:georss="x">)", false},
        {R"(<rss xmlns:g="http://www.w3.org/2003/01/GEO">)", false},
        // The vocabulary must show within the first 8,192 bytes.
        {"<rss>" + pad + "georss", false},
        {"<rss>" + std::string(8180, ' ') + "georss", true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(feed::is_feed_text(cases[i].text), cases[i].want) << i;
}

// Each row puts one item through the whole reader and expects either a single geometry and no
// note, or no geometry and a single note.
TEST(FeedRead, EachFormOfPlace) {
    struct Case {
        const char* what;
        std::string inner;
        // Placed: the geometry; otherwise the note that counts it.
        std::optional<Geometry> want;
        // Null for the placed rows, where it is never looked at. For the others it is the start of
        // the note, which also tells an unreadable place ("had places") from an absent one ("have
        // no place").
        const char* note;
    };
    // One line is still held as a `MultiLineString` with a single member. Both the GeoRSS and the
    // GML line row are compared with this value, x first, though the feeds give latitude first.
    const MultiLineString line{{{{-122.6, 45.5}, {-122.0, 46.0}}}};
    // When an item has several places the form decides, not the order in the document: the point
    // is taken although the lat/long elements come before it. A form that is present but
    // unreadable ends the search, so the valid `where` after the point "x" isn't tried. A point
    // holding two pairs uses the first. In the polygon with holes, "1 1 1 2 2 2" is closed into a
    // hole, while the hole with "north" in it is dropped without a note and the polygon is kept. A
    // blank `geo:long` gives way to `geo:lon`.
    const std::vector<Case> cases = {
        {"point", "<georss:point>45.5 -122.6</georss:point>", Geometry::point(-122.6, 45.5),
         nullptr},
        {"point with comma", "<georss:point>45.5,-122.6 1 2</georss:point>",
         Geometry::point(-122.6, 45.5), nullptr},
        {"three numbers", "<georss:point>45.5 -122.6 1</georss:point>", std::nullopt,
         "1 items had places"},
        {"latitude 95", "<georss:point>95 -122.6</georss:point>", std::nullopt,
         "1 items had places"},
        {"point wins over lat/long",
         "<geo:lat>1</geo:lat><geo:long>2</geo:long><georss:point>45.5 -122.6</georss:point>",
         Geometry::point(-122.6, 45.5), nullptr},
        {"unreadable point hides a where",
         "<georss:point>x</georss:point><georss:where><gml:Point><gml:pos>1 "
         "2</gml:pos></gml:Point></georss:where>",
         std::nullopt, "1 items had places"},
        {"line", "<georss:line>45.5 -122.6 46 -122</georss:line>", Geometry(line), nullptr},
        {"line of one pair", "<georss:line>45.5 -122.6</georss:line>", std::nullopt,
         "1 items had places"},
        {"polygon closed", "<georss:polygon>0 0 0 1 1 1</georss:polygon>",
         Geometry(MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}}}), nullptr},
        {"polygon of three points", "<georss:polygon>0 0 0 1 0 0</georss:polygon>", std::nullopt,
         "1 items had places"},
        {"box", "<georss:box>10 20 30 40</georss:box>",
         Geometry(MultiPolygon{{{{{20, 10}, {40, 10}, {40, 30}, {20, 30}, {20, 10}}}}}), nullptr},
        {"box upside down", "<georss:box>30 40 10 20</georss:box>", std::nullopt,
         "1 items had places"},
        {"box of three pairs", "<georss:box>10 20 30 40 50 60</georss:box>", std::nullopt,
         "1 items had places"},
        {"gml point",
         "<georss:where><gml:Point><gml:pos>45.5 -122.6</gml:pos></gml:Point></georss:where>",
         Geometry::point(-122.6, 45.5), nullptr},
        {"gml point without pos", "<georss:where><gml:Point/></georss:where>", std::nullopt,
         "1 items had places"},
        {"gml line",
         "<georss:where><gml:LineString><gml:posList>45.5 -122.6 46 "
         "-122</gml:posList></gml:LineString>"
         "</georss:where>",
         Geometry(line), nullptr},
        {"gml polygon with holes",
         "<georss:where><gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 0 10 10 10 10 "
         "0 0 0"
         "</gml:posList></gml:LinearRing></gml:exterior>"
         "<gml:interior><gml:LinearRing><gml:posList>1 1 1 2 2 "
         "2</gml:posList></gml:LinearRing></gml:interior>"
         "<gml:interior><gml:LinearRing><gml:posList>5 5 "
         "north</gml:posList></gml:LinearRing></gml:interior>"
         "</gml:Polygon></georss:where>",
         Geometry(MultiPolygon{
             {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{1, 1}, {2, 1}, {2, 2}, {1, 1}}}}}),
         nullptr},
        {"gml polygon without exterior", "<georss:where><gml:Polygon/></georss:where>",
         std::nullopt, "1 items had places"},
        {"gml envelope",
         "<georss:where><gml:Envelope><gml:lowerCorner>10 20</gml:lowerCorner>"
         "<gml:upperCorner>30 40</gml:upperCorner></gml:Envelope></georss:where>",
         Geometry(MultiPolygon{{{{{20, 10}, {40, 10}, {40, 30}, {20, 30}, {20, 10}}}}}), nullptr},
        {"gml envelope missing a corner",
         "<georss:where><gml:Envelope><gml:lowerCorner>10 "
         "20</gml:lowerCorner></gml:Envelope></georss:where>",
         std::nullopt, "1 items had places"},
        {"where without geometry", "<georss:where><gml:Curve/></georss:where>", std::nullopt,
         "1 items had places"},
        {"lat/long", "<geo:lat>45.5</geo:lat><geo:long>-122.6</geo:long>",
         Geometry::point(-122.6, 45.5), nullptr},
        {"lat/lon in a Point",
         "<geo:Point><geo:lat>45.5</geo:lat><geo:long> "
         "</geo:long><geo:lon>-122.6</geo:lon></geo:Point>",
         Geometry::point(-122.6, 45.5), nullptr},
        {"lat alone", "<geo:lat>45.5</geo:lat>", std::nullopt, "1 items had places"},
        {"lat/long out of range", "<geo:lat>45.5</geo:lat><geo:long>200</geo:long>", std::nullopt,
         "1 items had places"},
        {"no place", "<title>x</title>", std::nullopt, "1 items have no place"},
    };
    // A second item with a point keeps every read successful, so the notes show.
    const std::string anchor = item("<georss:point>1 1</georss:point>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The tested item comes first and the anchor after it. Both the document and its byte view
        // are temporaries that last through this call.
        auto r = feed::read_document("/in/f.rss", B(rss(item(c.inner) + anchor)));
        ASSERT_TRUE(r) << r.error();
        std::vector<Geometry> got;
        // The kind of geometry decides the layer, so the item may lie in another layer than the
        // anchor and every layer has to be searched. The anchor is told apart by its place, so no
        // row of the table may use the point (1, 1).
        for (const auto& layer : *r)
            for (const Feature& f : layer.read.dataset.features())
                if (!(f.geometry == Geometry::point(1, 1))) got.push_back(*f.geometry);
        if (c.want) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], *c.want);
            // The front layer is the one that carries notes. Demanding none here also pins that
            // the dropped hole goes unmentioned.
            EXPECT_TRUE(r->front().read.warnings.empty());
        } else {
            EXPECT_TRUE(got.empty());
            // The count is asserted first, since the next line reads the first warning.
            ASSERT_EQ(r->front().read.warnings.size(), 1u);
            EXPECT_TRUE(r->front().read.warnings[0].starts_with(c.note))
                << r->front().read.warnings[0];
        }
    }
}

TEST(FeedRead, LayersValuesAndNotes) {
    // Seven items: two points, a line and a box that can be placed, one unreadable point and two
    // with no place. "Nested" sits two unknown elements deep and must still be found. The title
    // has blanks to trim, the description has markup to flatten into plain text, the guid is in
    // CDATA, and the last placed item gives its date as `dc:date` instead of `pubDate`.
    const std::string doc =
        rss(item("<title> Quake </title><link>http://a/1</link><description>Deep <b>and "
                 "<i>long</i></b> one"
                 "</description><pubDate>Tue, 1 Jan "
                 "2030</pubDate><guid><![CDATA[g1]]></guid><category>news</category>"
                 "<georss:point>45.5 -122.6</georss:point>") +
            item("<title>Road</title><georss:line>1 2 3 4</georss:line>") + "<ext><deep>" +
            item("<title>Nested</title><georss:point>1 2</georss:point>") + "</deep></ext>" +
            item("<title>Area</title><georss:box>1 2 3 4</georss:box><dc:date "
                 "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                 "2030-01-01</dc:date>") +
            item("<georss:point>bad</georss:point>") + item("<title>nowhere</title>") +
            item("<title>nowhere</title>"));
    auto r = feed::read_document("/data/quakes.georss", B(doc));
    ASSERT_TRUE(r) << r.error();
    // One layer for each kind of geometry that occurs, in the order points, lines, polygons. The
    // count is asserted because the lines below index up to 2.
    ASSERT_EQ(r->size(), 3u);
    const Dataset& points = (*r)[0].read.dataset;
    // The layer name is the file name without its folder and extension, followed by the kind.
    EXPECT_EQ(points.name, "quakes points");
    EXPECT_EQ(points.geometry_type, GeometryType::Point);
    EXPECT_EQ((*r)[1].read.dataset.name, "quakes lines");
    EXPECT_EQ((*r)[2].read.dataset.name, "quakes polygons");
    EXPECT_EQ((*r)[2].read.dataset.geometry_type, GeometryType::Polygon);
    EXPECT_FALSE(points.crs);
    EXPECT_FALSE(points.source);

    ASSERT_EQ(points.feature_count(), 2u);
    const Feature& quake = points.features()[0];
    EXPECT_EQ(quake.id, 1u);
    // The values follow the order of `feed::fields()`: title, link, description, date, id,
    // category. The date stays the text the feed gave and isn't parsed.
    EXPECT_EQ(quake.attrs,
              (std::vector<Value>{Value::text("Quake"), Value::text("http://a/1"),
                                  Value::text("Deep and long one"), Value::text("Tue, 1 Jan 2030"),
                                  Value::text("g1"), Value::text("news")}));
    // Ids count within a layer, not over the document: "Nested" is the third item of the feed but
    // the second point, so its id is 2.
    EXPECT_EQ(points.features()[1].id, 2u);
    EXPECT_EQ(*text_of(points.features()[1], 0), "Nested");
    EXPECT_EQ((*r)[2].read.dataset.features()[0].attrs[3], Value::text("2030-01-01"));

    // Both notes go to the first layer, unreadable places before missing ones, each with its own
    // count.
    EXPECT_EQ((*r)[0].read.warnings,
              (std::vector<std::string>{"1 items had places that couldn't be read",
                                        "2 items have no place and were left out"}));
    // Three items were left out, but only the one with an unreadable place counts as skipped; the
    // two without a place are covered by the note alone.
    EXPECT_EQ((*r)[0].read.skipped, 1u);
    // The other layers must stay free of notes and counts, or a caller adding up the layers would
    // count the same items again.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE((*r)[i].read.warnings.empty());
        EXPECT_EQ((*r)[i].read.skipped, 0u);
        EXPECT_TRUE((*r)[i].styles.empty());
    }
}

TEST(FeedRead, AtomEntriesLinksAndCategories) {
    // The two placed entries take opposite routes to the same fields. The first offers both
    // sources where there is a choice, the second has the link and category as element text and
    // only `content` for its description. The second also binds the gml prefix on the envelope
    // itself instead of on the root.
    const std::string doc = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:georss="http://www.georss.org/georss">
  <entry><title>A</title><link href=""/><category term="t1">ignored</category><summary>s</summary>
    <content>c</content><updated>u</updated><published>p</published><id>urn:1</id>
    <georss:polygon>0 0 0 1 1 1 0 0</georss:polygon></entry>
  <entry><title>B</title><link>text link</link><category>as text</category><content> c2 </content>
    <georss:where><gml:Envelope xmlns:gml="http://www.opengis.net/gml"><gml:lowerCorner>0 0</gml:lowerCorner>
    <gml:upperCorner>1 1</gml:upperCorner></gml:Envelope></georss:where></entry>
  <entry><title>C</title></entry>
</feed>)";
    auto r = feed::read_document("/in/x.atom", B(doc));
    ASSERT_TRUE(r) << r.error();
    // Only polygons: that layer carries the notes and the count.
    ASSERT_EQ(r->size(), 1u);
    const Dataset& polys = r->front().read.dataset;
    EXPECT_EQ(polys.name, "x polygons");
    EXPECT_EQ(r->front().read.warnings,
              std::vector<std::string>{"1 items have no place and were left out"});
    ASSERT_EQ(polys.feature_count(), 2u);
    // Here the preferences show: an `href` wins even when empty, `summary` goes before `content`,
    // `updated` before `published`, and the `term` of a category before its text "ignored".
    EXPECT_EQ(polys.features()[0].attrs,
              (std::vector<Value>{Value::text("A"), Value::text(""), Value::text("s"),
                                  Value::text("u"), Value::text("urn:1"), Value::text("t1")}));
    // The fallbacks: element text for link and category, and `content`, trimmed, for the
    // description. The entry has no date and no id, so those two are null rather than empty text.
    EXPECT_EQ(polys.features()[1].attrs,
              (std::vector<Value>{Value::text("B"), Value::text("text link"), Value::text("c2"),
                                  Value::null(), Value::null(), Value::text("as text")}));
}

// The root element decides whether a document is read at all, and the path supplies the layer name
// and the start of the error messages.
TEST(FeedRead, RootsNamesAndFailures) {
    const std::string one = "<item><georss:point>1 2</georss:point></item>";
    // The leading blank lets this be appended straight after an element name or another attribute.
    const std::string ns = R"( xmlns:georss="http://www.georss.org/georss")";
    struct Case {
        std::string path;
        std::string doc;
        std::string want;  // a layer name, or the error
        bool ok;
    };
    // Only the last extension goes, so "c.rdf.xml" gives "c.rdf". The dot of ".hidden" begins the
    // name and removes nothing, and an empty path falls back to "feed". Two byte order marks in a
    // row are both passed over. A feed root may hold plain `item` elements, but a bare `channel`
    // isn't accepted as a root.
    const std::vector<Case> cases = {
        {"/in/a.rss", "<rss" + ns + "><channel>" + one + "</channel></rss>", "a points", true},
        {"/in/b.xml", R"(<feed xmlns="http://www.w3.org/2005/Atom")" + ns + ">" + one + "</feed>",
         "b points", true},
        {"/in/c.rdf.xml",
         R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#")" + ns + ">" + one +
             "</rdf:RDF>",
         "c.rdf points", true},
        {"/in/.hidden", "<rss" + ns + ">" + one + "</rss>", ".hidden points", true},
        {"", "<rss" + ns + ">" + one + "</rss>", "feed points", true},
        {"/in/bom.rss", "\xEF\xBB\xBF\xEF\xBB\xBF<rss" + ns + ">" + one + "</rss>", "bom points",
         true},
        {"/in/ch.rss", "<channel" + ns + ">" + one + "</channel>",
         "/in/ch.rss: not an RSS or Atom feed", false},
        {"/in/none.rss", "<rss" + ns + "><item><title>t</title></item></rss>",
         "/in/none.rss: no items with a place", false},
        {"/in/bad.rss", "<rss>\xFF</rss>", "/in/bad.rss is not UTF-8 text", false},
        {"/in/dtd.rss", "<!DOCTYPE rss><rss/>", "/in/dtd.rss: XML with DTD detected", false},
    };
    for (const Case& c : cases) {
        auto r = feed::read_document(c.path, B(c.doc));
        if (c.ok) {
            ASSERT_TRUE(r) << c.path << ": " << r.error();
            // Each good document holds a single point, so its first layer is its only one.
            EXPECT_EQ(r->front().read.dataset.name, c.want);
        } else {
            ASSERT_FALSE(r) << c.path;
            // The whole message is compared, so any change in the wording of an error has to be
            // made here too.
            EXPECT_EQ(r.error(), c.want);
        }
    }
    // Kept out of the table because only the start is fixed here: the path must lead the message,
    // and the words after it about the malformed XML are left open.
    auto broken = feed::read_document("/in/broken.rss", B("<rss><item>"));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("/in/broken.rss: ")) << broken.error();
}

}  // namespace feed_test
