// The MapInfo interchange reader on hand-written .mif/.mid pairs: decoding,
// tokens, header, objects, attributes, coordinates and notes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/mif/mif.hpp"
#include "geom/geometry.hpp"

namespace mif_read_test {

namespace od = orvella::data;
namespace mif = orvella::data::mif;
namespace geom = orvella::geom;
using Strings = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Each char converts modulo 256, so "\xE9" arrives as 233 even where char is signed.
Bytes bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Reads a pair of texts as bytes; `mid` absent when null.
orvella::base::Outcome<od::TableRead, od::DataError> read(const std::string& mif_text,
                                                          const char* mid_text = nullptr) {
    // Both byte vectors end with this function, so the callers can rely only on what the result
    // owns itself.
    const Bytes m = bytes(mif_text);
    // No .mid at all is a different case from an empty one: passing "" would hand the reader a
    // .mid of zero bytes.
    if (!mid_text) return mif::read(m, std::nullopt, "layer");
    const Bytes d = bytes(mid_text);
    return mif::read(m, std::span<const std::uint8_t>(d), "layer");
}

// Coordinates under this header come out exactly as written, so tests can compare geometries with
// ==. The closing line break lets more header text follow directly.
const std::string kLonLatHeader = "Version 300\nCoordSys Earth Projection 1, 104\n";

// ---- decoding ----

TEST(MifRead, CharsetDeclarationAndDecoding) {
    // The name comes back in lower case and without its quotes.
    EXPECT_EQ(mif::sniff_charset_declaration(bytes("Version 300\nCHARSET \"WindowsLatin1\"\n")),
              "windowslatin1");
    // The word may be the end of a longer one, and the closing quote may be missing. The next
    // check shows that the opening quote is required.
    EXPECT_EQ(mif::sniff_charset_declaration(bytes("mycharset \"Neutral")), "neutral");
    EXPECT_EQ(mif::sniff_charset_declaration(bytes("Charset Neutral\n")), "");
    EXPECT_EQ(mif::sniff_charset_declaration(bytes("Version 300\n")), "");
    // 4096 blanks put the first letter of the word just past the part that is searched.
    const std::string late = std::string(4096, ' ') + "Charset \"WindowsCyrillic\"";
    EXPECT_EQ(mif::sniff_charset_declaration(bytes(late)), "");

    struct Case {
        std::string raw;
        const char* charset;
        std::string text;
    };
    // The declared name hardly matters: bytes that aren't valid UTF-8 are read as windows-1252 for
    // "windowslatin1", for no name and for the other names here, except "windowscyrillic". There
    // E9 becomes U+FFFD (EF BF BD) rather than a Cyrillic letter or é.
    const Case cases[] = {
        {"caf\xC3\xA9", "windowslatin1", "caf\xC3\xA9"},                // valid UTF-8 wins
        {"caf\xE9 \x80", "windowslatin1", "caf\xC3\xA9 \xE2\x82\xAC"},  // é and €
        {"\x81\x9D", "", "\xC2\x81\xC2\x9D"},  // undefined bytes keep their number
        {"caf\xE9", "neutral", "caf\xC3\xA9"},
        {"caf\xE9", "ISO8859_1", "caf\xC3\xA9"},
        {"caf\xE9", "windowscyrillic", "caf\xEF\xBF\xBD"},  // replacement character
    };
    for (const Case& c : cases)
        EXPECT_EQ(mif::decode_mif_text(bytes(c.raw), c.charset), c.text) << c.raw;
}

TEST(MifRead, DecodesBothFilesWithTheMifCharset) {
    const std::string header =
        "Charset \"WindowsLatin1\"\nColumns 1\n name Char(10)\nData\nPoint 1 2\n";
    // The literal is split after \xE9 because a hex escape takes each hex digit that follows:
    // "\xE9e" would be one escape, \xE9E, too large for a char.
    auto r = read(header + "\xE9",
                  "\"Mus\xE9"
                  "e\"\n");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->dataset.features()[0].attrs[0], od::Value::text("Mus\xC3\xA9"
                                                                 "e"));
    // Declared beyond the first 4,096 bytes: not seen, so windows-1252 anyway.
    const std::string late = "Columns 1\n name Char(10)\nData\nPoint 1 2\n" +
                             std::string(4100, ' ') + "Charset \"WindowsCyrillic\"";
    // The Cyrillic declaration sits behind 4100 blanks, so the .mid's E9 is still é.
    auto r2 = read(late,
                   "\"Mus\xE9"
                   "e\"");
    ASSERT_TRUE(r2) << r2.error().text();
    EXPECT_EQ(r2->dataset.features()[0].attrs[0], od::Value::text("Mus\xC3\xA9"
                                                                  "e"));
    // Here the declaration is on the first line and takes effect. The .mid has none of its own, so
    // the U+FFFD in its value shows that the .mif's charset is used for both.
    auto r3 = read("Charset \"WindowsCyrillic\"\nColumns 1\n name Char(10)\nData\nPoint 1 2\n\xE9",
                   "\"Mus\xE9"
                   "e\"");
    ASSERT_TRUE(r3) << r3.error().text();
    EXPECT_EQ(r3->dataset.features()[0].attrs[0], od::Value::text("Mus\xEF\xBF\xBD"
                                                                  "e"));
}

// ---- tokens ----

TEST(MifRead, Tokens) {
    struct Case {
        std::string text;
        Strings tokens;
    };
    // A quote after unquoted letters continues their token, and a closing quote ends it: ab"cd
    // ef"gh is "abcd ef" and "gh". A doubled quote is no escape but an end and a new start, so
    // four quotes give two empty tokens. An unclosed quote keeps its text with blanks and line
    // breaks, yet gives no token when nothing follows it. Leading byte order marks are dropped,
    // and U+00A0 and U+3000 separate tokens like a blank.
    const Case cases[] = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         "Version  300\r\n\tData",
         {"Version", "300", "Data"}},
        {"Text \"two words\" 1 2", {"Text", "two words", "1", "2"}},
        {"ab\"cd ef\"gh", {"abcd ef", "gh"}},
        {"ab\"\" x\"y\"\"z\"", {"ab", "xy", "z"}},
        {"x \"\" y", {"x", "", "y"}},
        {"\"\"\"\"", {"", ""}},
        {"a\xC2\xA0"
         "b\xE3\x80\x80"
         "c\xE2\x80\x8B"
         "d",
         {"a", "b",
          "c\xE2\x80\x8B"
          "d"}},  // U+200B is no space
        {"\"open quote \n kept", {"open quote \n kept"}},
        {"\"", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // The list stays in a named variable while its tokens are copied: those that aren't joined
        // refer to the text, the joined ones to copies held by the list.
        const auto list = mif::tokenize(c.text);
        EXPECT_EQ(Strings(list.tokens.begin(), list.tokens.end()), c.tokens) << c.text;
    }
    // Only tokens joining unquoted letters to quoted ones are copies.
    EXPECT_EQ(mif::tokenize("ab\"cd\" \"ef\" gh").joined.size(), 1u);
}

// ---- header ----

TEST(MifRead, HeaderFailures) {
    struct Case {
        std::string text;
        const char* error;
    };
    // A count must be a whole number from 0 to 1000; 1001, a negative, a word, a number too large
    // to hold and a missing one all give the same message. In the last case b has a name but no
    // type when the text ends, so the columns are cut short even though fewer than three were
    // read.
    const Case cases[] = {
        {"Version 300\nColumns 1\n a Integer\n", "not a MIF file (no DATA section)"},
        {"", "not a MIF file (no DATA section)"},
        {"Columns 1001\nData\n", "a bad COLUMNS count"},
        {"Columns -1\nData\n", "a bad COLUMNS count"},
        {"Columns x\nData\n", "a bad COLUMNS count"},
        {"Columns 99999999999999999999999\nData\n", "a bad COLUMNS count"},
        {"Columns", "a bad COLUMNS count"},
        {"Columns 3\n a Integer\n b", "columns cut short"},
    };
    for (const Case& c : cases) {
        auto r = read(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), od::DataError::message(c.error)) << c.text;
    }
}

TEST(MifRead, ColumnsAndTheirTypes) {
    // Keywords match in either case and the count may carry a plus sign. A size may touch its type
    // or stand apart from it, and must be passed over either way, or "(10)" would be taken for the
    // next column's name.
    const std::string text =
        "version 300\nCOLUMNS +7\n"
        "  Data Char (10)\n"  // a column named Data, not the data section
        "  b Char(10)\n"
        "  c Decimal (12, 2)\n"
        "  d SmallInt\n"
        "  e Float\n"
        "  f Decimal ( 12, 2 )\n"  // no closing token among three: one more skipped
        "  g Logical\n"
        "Columns 1 h LargeInt\n"  // a second block adds to the first
        "data\n";
    auto r = read(text);
    ASSERT_TRUE(r) << r.error().text();
    using FT = od::FieldType;
    // SmallInt and LargeInt both become Integer, Decimal and Float become Double, and Char and
    // Logical become Text. The order is that of the header, with the second block's column last.
    const std::vector<od::Field> expected = {
        {"Data", FT::Text, std::nullopt}, {"b", FT::Text, std::nullopt},
        {"c", FT::Double, std::nullopt},  {"d", FT::Integer, std::nullopt},
        {"e", FT::Double, std::nullopt},  {"f", FT::Double, std::nullopt},
        {"g", FT::Text, std::nullopt},    {"h", FT::Integer, std::nullopt},
    };
    EXPECT_EQ(r->dataset.fields, expected);
    EXPECT_EQ(r->dataset.name, "layer");
    EXPECT_EQ(r->dataset.geometry_type, geom::GeometryType::None);
    EXPECT_EQ(r->dataset.feature_count(), 0u);
    // The note depends on there being columns: the file below has none and gets no note without a
    // .mid.
    EXPECT_EQ(r->warnings, (Strings{"no .mid file next to the .mif: the attributes are empty"}));

    auto none = read("Columns 0\nData\n");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->dataset.fields.empty());
    EXPECT_TRUE(none->warnings.empty());
}

TEST(MifRead, ColumnsTimesObjectsAreBounded) {
    // A few megabytes asking for a billion empty cells fail, naming the limit.
    std::string text = "Columns 1000\n";
    for (int c = 0; c < 1000; ++c) text += " c" + std::to_string(c) + " Integer\n";
    text += "Data\n";
    // "None" is the shortest object, 5 bytes with its line break, so 1,000,000 of them take 5 MB.
    // Times 1000 columns they ask for 1,000,000,000 cells, though each count is within its own
    // limit.
    for (int k = 0; k < 1000000; ++k) text += "None\n";
    auto r = read(text);
    ASSERT_FALSE(r);
    // Only the start is compared, so the rest of the message may change without breaking the test.
    EXPECT_TRUE(r.error().text().starts_with(
        "MIF: the attribute table would hold 1000000 rows × 1000 columns"))
        << r.error().text();
}

// ---- objects ----

struct ObjectCase {
    // Printed when a check fails, to tell the cases apart.
    const char* name;
    std::string data;  // after "Data"
    // One entry per object that was read. nullopt stands for an object that is kept, with its id
    // and attributes, but has no geometry.
    std::vector<std::optional<geom::Geometry>> geometries;
    // The complete list of warnings in order, so an empty one asserts that there were none.
    Strings notes;
};

// A single line is expected as a MultiLineString of one line, the form in which the reader gives
// lines.
geom::Geometry lines(std::vector<geom::Line> l) {
    return geom::Geometry(geom::MultiLineString{std::move(l)});
}
// Each polygon lists its outer ring first and its holes after it.
geom::Geometry polygons(std::vector<geom::Polygon> p) {
    return geom::Geometry(geom::MultiPolygon{std::move(p)});
}

TEST(MifRead, ObjectsByKeyword) {
    // Geometries are compared with ==, so the corner order, the starting corner and the repeated
    // last point are all part of what a Rect must give.
    const geom::Ring unit = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const geom::Ring big = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    // The Region case writes this ring with four points and the outer one with five. Both are
    // expected closed, so the reader adds a last point only where it is missing.
    const geom::Ring inner = {{2, 2}, {3, 2}, {3, 3}, {2, 3}, {2, 2}};
    // Follows "object N (KEYWORD". N counts from 1 and includes objects without a geometry.
    const std::string unreadable_tail = ") couldn't be read; the objects after it are left out";
    // Sections of one point and rings of two are dropped; an object left with none keeps its place
    // without a geometry, while MultiPoint 0 has a geometry with no points. An object that can't
    // be read ends the reading, but those before it stay. In the label case LINE is taken as a
    // keyword and fails on "Simple", so the point after it is lost too. MultiPoint 10000000 is
    // within the limit and fails for want of coordinates; Pline 10000001 is one past it. RoundRect
    // may lack its last number.
    const ObjectCase cases[] = {
        {"none and points",
         "none\nPoint 1 2\n  Symbol (35,0,12)\npoint +3e0 -4.5",
         {std::nullopt, geom::Geometry::point(1, 2), geom::Geometry::point(3, -4.5)},
         {}},
        {"line", "Line 0 0 1 1\n Pen (1,2,0)", {lines({{{0, 0}, {1, 1}}})}, {}},
        {"single pline", "Pline 3\n0 0\n1 0\n1 1\nSmooth", {lines({{{0, 0}, {1, 0}, {1, 1}}})}, {}},
        {"multiple pline keeps sections of two points",
         "Pline Multiple 2\n1\n5 5\n3\n0 0 1 0 1 1",
         {lines({{{0, 0}, {1, 0}, {1, 1}}})},
         {}},
        {"multiple pline of single points has no geometry",
         "Pline Multiple 2 1 5 5 1 6 6\nPoint 1 1",
         {std::nullopt, geom::Geometry::point(1, 1)},
         {}},
        {"region with a hole",
         "Region 2\n 5\n0 0 10 0 10 10 0 10 0 0\n 4\n2 2 3 2 3 3 2 3\n Brush (2,16777215,16777215)",
         {polygons({{big, inner}})},
         {}},
        {"region of no usable ring", "Region 1 2 0 0 1 1", {std::nullopt}, {}},
        {"rect and roundrect",
         "Rect 0 0 1 1\nRoundRect 0 0 1 1 0.5\nPoint 7 7",
         {polygons({{unit}}), polygons({{{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}}}),
          geom::Geometry::point(7, 7)},
         {}},
        {"multipoint",
         "MultiPoint 2 1 2 3 4\nMultiPoint 0",
         {geom::Geometry(geom::MultiPoint{{{1, 2}, {3, 4}}}), geom::Geometry(geom::MultiPoint{})},
         {}},
        {"arc and text read no geometry",
         "Arc 0 0 1 1 0 90\nText \"Point\" 0 0 1 1\nPoint 2 2",
         {std::nullopt, std::nullopt, geom::Geometry::point(2, 2)},
         {}},
        {"a label line is taken for a line object",
         "Text \"a\" 0 0 1 1\n Label Line Simple 5 5\nPoint 1 1",
         {std::nullopt},
         {"object 2 (LINE" + unreadable_tail}},
        {"infinite y stops the objects",
         "Point 1 1\nPoint 2 inf\nPoint 3 3",
         {geom::Geometry::point(1, 1)},
         {"object 2 (POINT" + unreadable_tail}},
        {"collection is never readable",
         "none\ncollection 2\nPoint 3 3",
         {std::nullopt},
         {"object 2 (COLLECTION" + unreadable_tail}},
        {"a count above its limit", "Region 1000001 0", {}, {"object 1 (REGION" + unreadable_tail}},
        {"sections above their limit",
         "Pline Multiple 100001",
         {},
         {"object 1 (PLINE" + unreadable_tail}},
        {"a huge count in a short file",
         "MultiPoint 10000000 1 2",
         {},
         {"object 1 (MULTIPOINT" + unreadable_tail}},
        {"points above their limit",
         "Pline 10000001 0 0 1 1",
         {},
         {"object 1 (PLINE" + unreadable_tail}},
        {"a negative count", "Pline -2 0 0 1 1", {}, {"object 1 (PLINE" + unreadable_tail}},
        {"a missing token",
         "Point 1 2\nLine 0 0 1",
         {geom::Geometry::point(1, 2)},
         {"object 2 (LINE" + unreadable_tail}},
        {"a roundrect at the very end", "RoundRect 0 0 1 1", {polygons({{unit}})}, {}},
    };
    for (const ObjectCase& c : cases) {
        auto r = read(kLonLatHeader + "Data\n" + c.data);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text();
        const auto& features = r->dataset.features();
        // Stops the test here on a wrong count, since the loop indexes the expected list by the
        // features read.
        ASSERT_EQ(features.size(), c.geometries.size()) << c.name;
        for (std::size_t k = 0; k < features.size(); ++k) {
            // Ids start at 1 and leave no gap for objects without a geometry.
            EXPECT_EQ(features[k].id, k + 1) << c.name;
            EXPECT_EQ(features[k].geometry, c.geometries[k]) << c.name << " object " << k + 1;
        }
        EXPECT_EQ(r->warnings, c.notes) << c.name;
    }
}

TEST(MifRead, EllipseIsOneRingOf73Points) {
    // The two corners 0 0 and 2 2 give the centre (1, 1) and a radius of 1 on both axes, which is
    // why one distance fits each point below. A file may start with Data, without any header.
    auto r = read("Data\nEllipse 0 0 2 2\n");
    ASSERT_TRUE(r);
    const auto& g = r->dataset.features().at(0).geometry;
    ASSERT_TRUE(g.has_value());
    const auto& mp = std::get<geom::MultiPolygon>(g->value);
    ASSERT_EQ(mp.polygons.size(), 1u);
    ASSERT_EQ(mp.polygons[0].size(), 1u);
    ASSERT_EQ(mp.polygons[0][0].size(), 73u);
    for (const auto& c : mp.polygons[0][0]) EXPECT_NEAR(std::hypot(c.x - 1, c.y - 1), 1.0, 1e-12);
    EXPECT_EQ(r->dataset.geometry_type, geom::GeometryType::Polygon);
}

TEST(MifRead, DatasetKindFromTheGeometries) {
    struct Case {
        const char* data;
        geom::GeometryType kind;
    };
    // The kind with more geometries wins: three rectangles beat two lines, two points beat one
    // line. With one of each, Polygon is chosen. Objects without a geometry have no say, so None,
    // an Arc and a Pline of one point leave the dataset at None.
    const Case cases[] = {
        {"Rect 0 0 1 1 Rect 0 0 1 1 Rect 0 0 1 1 Line 0 0 1 1 Line 0 0 1 1",
         geom::GeometryType::Polygon},
        {"Line 0 0 1 1 Line 0 0 1 1 Point 1 1 MultiPoint 1 1 1", geom::GeometryType::Polyline},
        {"Line 0 0 1 1 Point 1 1 Point 2 2", geom::GeometryType::Point},
        {"Rect 0 0 1 1 Point 1 1 Line 0 0 1 1", geom::GeometryType::Polygon},
        {"None Arc 1 2 3 4 5 6 Pline 1 0 0", geom::GeometryType::None},
    };
    for (const Case& c : cases) {
        auto r = read(std::string("Data\n") + c.data);
        ASSERT_TRUE(r) << c.data;
        EXPECT_EQ(r->dataset.geometry_type, c.kind) << c.data;
    }
}

// ---- attributes ----

TEST(MifRead, MidRowsBecomeTypedValues) {
    const std::string header =
        kLonLatHeader + "Delimiter \",\"\nColumns 3\n  n Integer\n  s Char(20)\n  x Float\nData\n";
    // In the first row 12.7 loses its fraction in the Integer column, and the quotes keep the
    // comma inside "a, b". The second gives three nulls: the <NULL> mark with blanks around it, an
    // empty field, and x, which is no number. The blank line is no row, so the third object gets
    // "" and z, and its missing last field is null. The row starting with 9 has no object and is
    // only counted.
    auto r = read(header + "Point 1 1\nPoint 2 2\nNone\n",
                  "12.7,\"a, b\",3\n <NULL> ,,x\n\n\"\",z\n9,extra,1.5\n");
    ASSERT_TRUE(r) << r.error().text();
    const auto& f = r->dataset.features();
    ASSERT_EQ(f.size(), 3u);
    using V = od::Value;
    EXPECT_EQ(f[0].attrs, (std::vector<V>{V::integer(12), V::text("a, b"), V::real(3)}));
    EXPECT_EQ(f[1].attrs, (std::vector<V>{V::null(), V::null(), V::null()}));
    EXPECT_EQ(f[2].attrs, (std::vector<V>{V::null(), V::text("z"), V::null()}));
    EXPECT_EQ(r->warnings, (Strings{"the .mid has 4 rows for 3 objects"}));

    // With too few rows the objects left over still get one null per column, so attrs always lines
    // up with the fields.
    auto short_mid = read(header + "Point 1 1\nPoint 2 2\n", "1,a,2\n");
    ASSERT_TRUE(short_mid);
    EXPECT_EQ(short_mid->dataset.features()[1].attrs,
              (std::vector<V>{V::null(), V::null(), V::null()}));
    EXPECT_EQ(short_mid->warnings, (Strings{"the .mid has 1 rows for 2 objects"}));

    // Rows past the last object still count, an unreadable one too.
    auto surplus = read(header + "Point 1 1\n", "1,a,2\n2\n\"x\"y\n\n4\n");
    ASSERT_TRUE(surplus);
    EXPECT_EQ(surplus->dataset.features()[0].attrs,
              (std::vector<V>{V::integer(1), V::text("a"), V::real(2)}));
    EXPECT_EQ(surplus->warnings, (Strings{"the .mid has 4 rows for 1 objects"}));
}

TEST(MifRead, DelimiterWords) {
    struct Case {
        const char* header;
        const char* mid;
    };
    // Each reads the row a|b as the two fields "a" and "b".
    const Case cases[] = {
        {"Delimiter \"|\"", "a|b"},
        {"Delimiter ;", "a;b"},
        {"Delimiter \"\"", "a\tb"},  // empty: tab
        // Not one byte: its first byte would cut the .mid's characters in
        // two, so the delimiter stays tab.
        {"Delimiter \"\xC3\xA9\"", "a\tb"},
        {"", "a\tb"},  // default: tab
    };
    for (const Case& c : cases) {
        // With the wrong delimiter the row would stay one field and q would be null, so checking
        // both values proves which delimiter was used. The columns stand on one line because line
        // breaks mean no more than blanks in the header.
        auto r =
            read(std::string(c.header) + "\nColumns 2 p Char(5) q Char(5)\nData\nNone\n", c.mid);
        ASSERT_TRUE(r) << c.header;
        EXPECT_EQ(r->dataset.features()[0].attrs,
                  (std::vector<od::Value>{od::Value::text("a"), od::Value::text("b")}))
            << c.header;
    }
}

// ---- coordinates ----

TEST(MifRead, ProjectedCoordinatesBecomeLonLat) {
    // Transverse Mercator with its origin at 15 degrees east on the equator, scale 0.9996 and
    // 500000 m added to each x. So x = 500000 lies on the central meridian and must come back as
    // longitude 15. The Bounds values have no effect on the results below.
    const std::string header =
        "CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0 Bounds (-7745874, "
        "-9997964) (8745874, 9997964)\n";
    // 1e300 is finite, so unlike "inf" it reads as a proper point and fails only later, in the
    // conversion.
    auto r = read(header +
                  "Data\nPoint 500000 0\nLine 500000 0 500000 1000000\nPoint 1e300 1e300\nNone\n");
    ASSERT_TRUE(r) << r.error().text();
    const auto& f = r->dataset.features();
    ASSERT_EQ(f.size(), 4u);
    ASSERT_TRUE(f[0].geometry);
    const auto p = std::get<geom::Point>(f[0].geometry->value).c;
    EXPECT_NEAR(p.x, 15.0, 1e-9);
    EXPECT_NEAR(p.y, 0.0, 1e-9);
    const auto& line = std::get<geom::MultiLineString>(f[1].geometry->value).lines.at(0);
    EXPECT_NEAR(line[1].x, 15.0, 1e-9);
    // 1,000,000 m north divided by the scale of 0.9996 is 1,000,400 m along the meridian, and near
    // the equator a degree takes about 110.6 km: 9.04 degrees.
    EXPECT_NEAR(line[1].y, 9.04, 0.01);
    EXPECT_FALSE(f[2].geometry.has_value());  // could not be converted: kept without geometry
    EXPECT_FALSE(f[3].geometry.has_value());
    EXPECT_EQ(r->warnings, (Strings{"1 objects couldn't be converted to longitude/latitude"}));
    // Counts the object that failed to convert, not the None object, which had no geometry to
    // begin with.
    EXPECT_EQ(r->skipped, 1u);
    // The file named a projected system, but the coordinates are already longitude/latitude here,
    // so the dataset carries no system of its own.
    EXPECT_FALSE(r->dataset.crs.has_value());
    EXPECT_FALSE(r->dataset.source.has_value());
}

TEST(MifRead, CoordSysNotesKeepTheSystemBefore) {
    // A clause runs to the next header word other than CoordSys, so later
    // clauses here follow a Version line.
    const std::string tm =
        "CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0\nVersion 300\n";
    // A NonEarth clause after a usable one leaves it in place.
    auto r = read(tm + "CoordSys NonEarth Units \"m\"\nData\nPoint 500000 0\n");
    ASSERT_TRUE(r);
    // Longitude 15 rather than 500000 shows that the earlier clause still converts the points.
    EXPECT_NEAR(std::get<geom::Point>(r->dataset.features()[0].geometry->value).c.x, 15.0, 1e-9);
    EXPECT_EQ(
        r->warnings,
        (Strings{"a non-earth coordinate system (a drawing): coordinates are kept as they are"}));
    // An unusable clause alone keeps the file's numbers; a bare Earth clause
    // resets to no system.
    auto kept = read("CoordSys Earth Projection 2, 104\nData\nPoint 500000 0\n");
    // No usable clause came before this one, so there is no system to fall back on and the point
    // stays at 500000, 0.
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->dataset.features()[0].geometry, geom::Geometry::point(500000, 0));
    EXPECT_EQ(kept->warnings,
              (Strings{"MapInfo projection 2 isn't read: coordinates are kept as they are"}));
    // Here the number also stays 500000, but without a note: a bare Earth clause is valid and puts
    // the earlier one out of force.
    auto reset = read(tm + "CoordSys Earth\nData\nPoint 500000 0\n");
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->dataset.features()[0].geometry, geom::Geometry::point(500000, 0));
    EXPECT_TRUE(reset->warnings.empty());
}

// `clauses` Mercator clauses of distinct central meridians, each ended by a
// Version line.
std::string mercator_clauses(int clauses) {
    std::string text;
    for (int i = 0; i < clauses; ++i) {
        // Steps of a tenth of a degree from -55: clause 0 has -55.0 and clause 1099 has 54.9. No
        // two are alike, so each would need its own registry entry if it were registered. The
        // Version line ends the clause; without it the next CoordSys would run into this one.
        text += "CoordSys Earth Projection 10, 104, m, " + std::to_string(-55 + i / 10.0) +
                "\nVersion 300\n";
    }
    return text;
}

TEST(MifRead, OnlyTheClauseInForceIsRegistered) {
    // More replaced clauses than the process-wide registry holds: none of
    // them takes room in it, and a refused one still gives its note.
    const std::string refused =
        "CoordSys Earth Projection 8, 104, m, 0, 100, 1, 0, 0\nVersion 300\n";
    // The registry belongs to the whole process and other tests may have filled part of it, so
    // sizes are compared with this figure and not with 0.
    const std::size_t before = od::crs::registry_size();
    auto lonlat = read(mercator_clauses(1100) + refused + kLonLatHeader + "Data\nPoint 1 2\n");
    ASSERT_TRUE(lonlat) << lonlat.error().text();
    EXPECT_EQ(od::crs::registry_size(), before);
    ASSERT_EQ(lonlat->warnings.size(), 1u);
    // The refused clause asks for an origin at latitude 100, beyond the pole. Its note opens with
    // the projection text, and being the only one it shows that the 1100 replaced clauses left
    // none.
    EXPECT_TRUE(lonlat->warnings[0].starts_with("+proj=tmerc +lon_0=0 +lat_0=100 "))
        << lonlat->warnings[0];
    EXPECT_EQ(lonlat->dataset.features()[0].geometry, geom::Geometry::point(1, 2));

    // The last usable clause is the one used, registered once.
    auto projected = read(mercator_clauses(1100) + refused + "Data\nPoint 0 0\n");
    ASSERT_TRUE(projected);
    // At most one entry more, not exactly one: the same system may be there already, as when the
    // test runs twice in one process.
    EXPECT_LE(od::crs::registry_size(), before + 1);
    EXPECT_EQ(projected->warnings.size(), 1u);
    const auto p = std::get<geom::Point>(projected->dataset.features()[0].geometry->value).c;
    // Mercator's x = 0 lies on the central meridian, so the longitude tells which of the 1100
    // clauses was applied.
    EXPECT_NEAR(p.x, 54.9, 1e-9);
    EXPECT_NEAR(p.y, 0, 1e-9);
}

TEST(MifRead, ARegistryWithoutRoomIsTheNoteOfTheClauseInForce) {
    std::string failure;
    {
        // Entries added under a journal that is never committed are taken
        // back when it ends, so the registry is full only for this read.
        od::crs::RegistrationJournal journal;
        // Runs until the registry is full rather than for a fixed count, because entries from
        // elsewhere take room too.
        for (int i = 0; od::crs::registry_size() < od::crs::kMaxCustomEntries; ++i) {
            od::CustomCrs entry;
            // Meridians ending in .5 differ from one another and from the 7.75 used below, so the
            // clause under test can't find its system already registered.
            entry.proj4 =
                "+proj=merc +lon_0=" + std::to_string(i) + ".5 +datum=WGS84 +units=m +no_defs";
            entry.label = "filler";
            // Leaves the test if an entry is refused; otherwise the size would stop growing and
            // the loop would never end.
            ASSERT_TRUE(od::Crs::register_custom(std::move(entry), false));
        }
        // The first clause is usable and stays in force past the unusable second one, so it is the
        // one that needs room in the registry.
        auto r = read(
            "CoordSys Earth Projection 10, 104, m, 7.75\nVersion 300\n"
            "CoordSys Earth Projection 2, 104\nData\nPoint 5 6\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->dataset.features()[0].geometry, geom::Geometry::point(5, 6));
        // The note about the full registry comes first, in the place of the clause it belongs to,
        // although it can only arise once the last clause has been seen.
        EXPECT_EQ(r->warnings,
                  (Strings{"too many coordinate systems defined by files",
                           "MapInfo projection 2 isn't read: coordinates are kept as they are"}));
    }
    // Checked outside the block, after the journal has ended and given the room back. Otherwise
    // later tests would meet a full registry.
    EXPECT_LT(od::crs::registry_size(), od::crs::kMaxCustomEntries);
}

TEST(MifRead, ACoordSysClauseRunsToTheNextHeaderWord) {
    // Back to back, the second clause's words are parameters of the first.
    auto r = read("CoordSys Earth Projection 26, 104\nCoordSys Earth Projection 1, 104\nData\n");
    ASSERT_TRUE(r);
    // Split at commas, the joined text is 26, then "104 CoordSys Earth Projection 1", then 104.
    // The third place is the unit, hence '104'. There is one note because the reader saw one
    // clause.
    EXPECT_EQ(r->warnings,
              (Strings{"a CoordSys in '104' units isn't read: coordinates are kept as they are"}));
}

TEST(MifRead, NotesComeInTheirOrder) {
    // "Index 1" is there to end the first clause, so the second is read on its own and takes
    // effect. The point at 1e300 can't be converted, the one at 500000 can, and the Collection
    // stops the reading before Point 1 1.
    auto r = read(
        "CoordSys Earth Projection 26, 104\nIndex 1\nCoordSys Earth Projection 8, 104, m, 15, 0, "
        "0.9996, 500000, 0\n"
        "Columns 1 a Integer\nData\nPoint 1e300 0\nPoint 500000 0\nCollection 1\nPoint 1 1\n",
        "1\n");
    ASSERT_TRUE(r);
    // Notes follow the stages of the reading: header, objects, .mid rows, then the conversion. The
    // row note says 2 objects because the point that fails to convert is still an object.
    EXPECT_EQ(r->warnings,
              (Strings{"MapInfo projection 26 isn't read: coordinates are kept as they are",
                       "object 3 (COLLECTION) couldn't be read; the objects after it are left out",
                       "the .mid has 1 rows for 2 objects",
                       "1 objects couldn't be converted to longitude/latitude"}));
    EXPECT_EQ(r->dataset.feature_count(), 2u);
    // The one point that could be converted is enough to set the kind.
    EXPECT_EQ(r->dataset.geometry_type, geom::GeometryType::Point);
}

}  // namespace mif_read_test
