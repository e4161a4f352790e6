// Element lookups over the descendants of a parsed XML element.
#include "data/xml_lookups.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "data/raster/open.hpp"

namespace orvella::data::xml {
namespace xml_lookups_test {

// Takes well-formed text: the check does not stop the test, and the result is dereferenced right
// after it.
base::xml::XmlDocument parse(std::string_view text) {
    auto doc = base::xml::parse_document(text, base::xml::XmlLimits{});
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
}

// The first entry hides its polygon under wrappers of another namespace, the second has a Point
// that inherits the Atom default namespace, and the third has no geometry at all.
constexpr std::string_view kFeed = R"(<feed xmlns="http://www.w3.org/2005/Atom"
      xmlns:georss="http://www.georss.org/georss" xmlns:gml="http://www.opengis.net/gml">
  <entry><title>area</title>
    <georss:where><gml:Polygon><gml:exterior><gml:LinearRing>
      <gml:posList>0 0 0 1 1 1 0 0</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon></georss:where>
  </entry>
  <entry><title>plain</title><Point>not inside this entry's where</Point></entry>
  <entry><title>nothing</title><summary>text</summary></entry>
</feed>)";

TEST(XmlLookups, GeometryOfAFeedItem) {
    const auto doc = parse(kFeed);
    const auto entries = doc.root().children("entry");
    ASSERT_EQ(entries.size(), 3u);

    // One cursor serves the whole chain of lookups, and each lookup moves it forward in document
    // order. Polygon, exterior and posList must therefore be asked for in the order in which they
    // are nested.
    DescendantCursor first(entries[0]);
    auto polygon = next_gml_geometry(first);
    ASSERT_TRUE(polygon);
    EXPECT_EQ(polygon->name(), "Polygon");
    EXPECT_EQ(polygon->ns(), "http://www.opengis.net/gml");
    // The walk goes on inside the polygon from where it stopped.
    auto exterior = next_exterior(first);
    ASSERT_TRUE(exterior);
    auto pos = next_pos_list(first);
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->text(), "0 0 0 1 1 1 0 0");
    // The walk ends with its own entry: the Point in the next entry is not reached.
    EXPECT_FALSE(next_gml_geometry(first));
    EXPECT_FALSE(first.next());

    // Any namespace, or none, is fine.
    DescendantCursor second(entries[1]);
    auto point = next_gml_geometry(second);
    ASSERT_TRUE(point);
    EXPECT_EQ(point->name(), "Point");

    DescendantCursor third(entries[2]);
    EXPECT_FALSE(next_gml_geometry(third));
}

TEST(XmlLookups, NamesAreExactAndTheElementItselfIsNotADescendant) {
    const auto doc = parse(
        "<Polygon><a:Exterior xmlns:a='urn:a'/><b:exterior "
        "xmlns:b='urn:b'/><LINESTRING/><Envelope/><LineString/>"
        "</Polygon>");
    // The root is itself named Polygon, so a walk that began with its starting element would
    // return it as the first geometry.
    DescendantCursor walk(doc.root());
    auto ext = next_exterior(walk);
    ASSERT_TRUE(ext);
    EXPECT_EQ(ext->ns(), "urn:b");  // "Exterior" differs in letter case
    auto g1 = next_gml_geometry(walk);
    ASSERT_TRUE(g1);
    EXPECT_EQ(g1->name(), "Envelope");  // the root Polygon and LINESTRING are passed over
    auto g2 = next_gml_geometry(walk);
    ASSERT_TRUE(g2);
    EXPECT_EQ(g2->name(), "LineString");
    EXPECT_FALSE(next_gml_geometry(walk));
}

TEST(XmlLookups, LastNamedFindsTheLastOfTheRest) {
    const auto doc = parse(
        "<r><posList>1</posList><x><posList>2</posList></x><poslist>3</poslist><y "
        "posList='4'>posList</y></r>");
    // Two elements match, one of them nested inside x, and the deeper one comes later in the
    // document. The lower-case poslist, the attribute and the text that spell the name do not
    // count.
    DescendantCursor all(doc.root());
    auto last = last_named(all, "posList");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text(), "2");
    EXPECT_FALSE(all.next());  // the search used up the walk

    DescendantCursor none(doc.root());
    EXPECT_FALSE(last_named(none, "missing"));

    // Only what is left after an earlier lookup is searched.
    DescendantCursor rest(doc.root());
    // These two calls use up both matching elements, so the search that follows has just the
    // poslist and y elements left and finds nothing.
    ASSERT_TRUE(next_pos_list(rest));
    ASSERT_TRUE(next_pos_list(rest));
    EXPECT_FALSE(last_named(rest, "posList"));
}

TEST(XmlLookups, ChildrenAndTrimmedText) {
    const auto doc = parse(
        "<r xmlns:k='urn:k'><k:name>\u00a0 first \n</k:name><name>second</name><blank> \t </blank>"
        "<mixed> a <b>inner</b> c </mixed><cdata><![CDATA[ <x/> ]]></cdata></r>");
    const auto root = doc.root();
    auto first = first_child(root, "name");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ns(), "urn:k");  // any namespace
    EXPECT_FALSE(first_child(root, "Name"));
    EXPECT_EQ(node_text(*first), "first");  // no-break space trimmed too
    // Two children have the local name, and the one that comes first in the document is taken.
    EXPECT_EQ(child_text(root, "name"), "first");
    // Text that is blank after trimming gives the same empty result as a child that does not
    // exist.
    EXPECT_EQ(child_text(root, "blank"), std::nullopt);
    EXPECT_EQ(child_text(root, "missing"), std::nullopt);
    // The pieces " a " and " c " around the inner element are joined and then trimmed at the ends,
    // which leaves the two spaces in the middle.
    EXPECT_EQ(child_text(root, "mixed"), "a  c");  // own text only
    // Markup inside a CDATA section counts as plain text and is trimmed in the same way.
    EXPECT_EQ(child_text(root, "cdata"), "<x/>");
    // The root holds child elements but no text of its own. Here the result is an empty string,
    // not a missing value as with child_text.
    EXPECT_EQ(node_text(root), "");
}

TEST(XmlLookups, NumberLists) {
    struct Case {
        std::string text;
        std::optional<std::vector<double>> want;
    };
    // One bad piece refuses the whole list, while empty or blank text is a valid list of no
    // numbers. Separators include Unicode spaces such as U+00A0, U+2028 and U+202F, but commas are
    // refused. A number too large for a double, such as 1e400, becomes infinity instead of an
    // error.
    const std::vector<Case> cases = {
        {"1 \n 2.5   -3e2", std::vector<double>{1, 2.5, -300}},
        {"1,2", std::nullopt},
        {"", std::vector<double>{}},
        {" \t\r\n\u3000 ", std::vector<double>{}},
        {"\u00a01\u20282\u202f.5 5. +4 1e400", std::vector<double>{1, 2, 0.5, 5, 4, HUGE_VAL}},
        {"INF -Infinity", std::vector<double>{HUGE_VAL, -HUGE_VAL}},
        {"1 x 2", std::nullopt},
        {"1\u200b2", std::nullopt},  // a zero-width space is not white space
        {"0x10", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_numbers(c.text), c.want) << c.text;
    // NaN does not compare equal to itself, so this case cannot sit in the table above, where
    // whole vectors are compared.
    const auto with_nan = parse_numbers("1 nan 2");
    ASSERT_TRUE(with_nan);
    ASSERT_EQ(with_nan->size(), 3u);
    EXPECT_TRUE(std::isnan((*with_nan)[1]));

    // U+0085 separates pieces although it is two bytes in UTF-8, whereas the control byte 0x1F
    // stays part of its piece.
    EXPECT_EQ(white_space_pieces(" a\u0085b\x1f c "),
              (std::vector<std::string_view>{"a", "b\x1f", "c"}));
}

TEST(XmlLookups, PieceWalkStopsWhenToldAndChildWalkSkipsGrandchildren) {
    std::vector<std::string_view> seen;
    // The callback returns false at "bb", so that piece is still recorded, "ccc" and "d" are not
    // visited, and the walk reports that it did not finish.
    const bool finished =
        for_each_white_space_piece("\u3000a  bb\tccc d ", [&](std::string_view piece) {
            seen.push_back(piece);
            return piece != "bb";
        });
    EXPECT_FALSE(finished);
    EXPECT_EQ(seen, (std::vector<std::string_view>{"a", "bb"}));
    // With no pieces the callback does not run, so its false has no effect and the walk counts as
    // finished.
    EXPECT_TRUE(for_each_white_space_piece("  ", [](std::string_view) { return false; }));

    auto doc =
        base::xml::parse_document("<r>t<a><a2/></a>u<b/><!--c--><c><c2><c3/></c2></c></r>", {});
    ASSERT_TRUE(doc) << doc.error();
    std::vector<std::string> names;
    // Text, the comment and the nested a2, c2 and c3 are left out; the direct child elements come
    // in document order.
    for_each_child(doc->root(), [&](const XmlElement& e) { names.emplace_back(e.name()); });
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    names.clear();
    for_each_child(*doc->root().child("b"),
                   [&](const XmlElement& e) { names.emplace_back(e.name()); });
    EXPECT_TRUE(names.empty());
}

TEST(XmlLookups, NotATextFileError) {
    const DataError e = raster::not_text_error();
    EXPECT_EQ(e.kind(), DataError::Kind::Message);
    EXPECT_EQ(e.to_text(), "not a text file");
    // The ASCII grid reader refuses bytes that are not UTF-8 with it.
    const std::vector<std::uint8_t> bytes{'n', 'c', 'o', 'l', 's', ' ', 0xFF, 0xFE};
    auto r = raster::open("grid.asc", bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not a text file");
}

}  // namespace xml_lookups_test
}  // namespace orvella::data::xml
