/*
 * Holds the XML reader to its results: the events and tree nodes a document yields, and the exact
 * message with which a bad or oversized one is refused. Documents go in by three ways: read_events
 * or a fed XmlEventReader sends events to a handler, parse_tree builds a tree under read options,
 * and parse_document puts the checks of check_document ahead of the parsing. Results hold a value
 * or an error, so the tests assert has_value before they touch a tree. Messages are compared
 * whole, so a changed wording or column breaks the tables here.
 */
#include "base/xml.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "memory_cap.hpp"

namespace xml = orvella::base::xml;
using orvella::base::Result;

namespace {

// Writes every event as one line, so two readings can be compared.
class Recorder final : public xml::XmlHandler {
  public:
    // Lines begin with S, E or T for start, end and text. An attribute x:id with the value other,
    // bound to urn:x, reads {urn:x}id(x)=other, so a wrong namespace, prefix or value shows as a
    // different line.
    std::vector<std::string> log;
    std::string stop_at;  // an element name whose start returns an error

    Result<void> start_element(const xml::XmlName& n,
                               std::span<const xml::XmlAttribute> attrs) override {
        std::string s =
            "S {" + std::string(n.ns) + "}" + std::string(n.name) + " p=" + std::string(n.prefix);
        for (const auto& a : attrs) {
            s += " {" + std::string(a.ns) + "}" + std::string(a.name) + "(" +
                 std::string(a.prefix) + ")=" + std::string(a.value);
        }
        // Logged before the stop check, so the log also holds the element that stopped the
        // reading.
        log.push_back(s);
        if (!stop_at.empty() && n.name == stop_at)
            return orvella::base::fail("stopped at " + stop_at);
        return {};
    }
    Result<void> end_element(const xml::XmlName& n) override {
        log.push_back("E " + std::string(n.name));
        return {};
    }
    Result<void> text(std::string_view t) override {
        log.push_back("T " + std::string(t));
        return {};
    }
};

// Uses the local names id and member twice each, under different namespaces, so that a lookup by
// local name alone and one with the namespace give different answers. The second member mixes an
// entity, CDATA, a character reference and a comment in one text.
const char* const kNamespaced =
    "<?xml version=\"1.0\"?>\n"
    "<g:root xmlns:g=\"http://www.opengis.net/gml/3.2\" xmlns=\"urn:default\" xmlns:x=\"urn:x\" "
    "id=\"r1\" x:id=\"other\">"
    "<member><Point x:srs=\"4326\"><pos>1 2</pos></Point></member>"
    "<g:member>two &amp; <![CDATA[<three>]]>&#x41;<!-- gone -->B</g:member>"
    "<plain xmlns=\"\">p</plain>"
    "</g:root>";

TEST(XmlTree, NamespacesPrefixesAndAttributes) {
    auto doc = xml::parse_tree(kNamespaced);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    const xml::XmlElement root = doc->root();
    EXPECT_EQ(root.ns(), "http://www.opengis.net/gml/3.2");
    EXPECT_EQ(root.name(), "root");
    EXPECT_EQ(root.prefix(), "g");
    EXPECT_FALSE(root.parent().has_value());

    // Namespace declarations are not attributes; the others keep document order.
    ASSERT_EQ(root.attribute_count(), 2u);
    EXPECT_EQ(root.attribute(0).name, "id");
    EXPECT_EQ(root.attribute(0).ns, "");
    EXPECT_EQ(root.attribute(1).ns, "urn:x");
    EXPECT_EQ(root.attribute(1).prefix, "x");
    EXPECT_EQ(root.attr("id"), "r1");  // first with that local name
    EXPECT_EQ(root.attr("urn:x", "id"), "other");
    // An attribute without a prefix has no namespace, even where a default one is declared, so the
    // empty string finds the plain id.
    EXPECT_EQ(root.attr("", "id"), "r1");
    EXPECT_FALSE(root.attr("missing").has_value());

    // Both members match by local name; the namespace tells them apart.
    const auto members = root.children("member");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].ns(), "urn:default");
    EXPECT_EQ(members[0].prefix(), "");
    EXPECT_EQ(members[1].ns(), "http://www.opengis.net/gml/3.2");
    EXPECT_EQ(root.child("http://www.opengis.net/gml/3.2", "member"), members[1]);
    EXPECT_FALSE(root.child("urn:nothing", "member").has_value());

    const auto plain = root.child("plain");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->ns(), "");  // the default namespace undeclared

    const auto point = members[0].child("Point");
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->attr("srs"), "4326");
    EXPECT_EQ(point->parent(), members[0]);
    EXPECT_FALSE(members[0].child("pos").has_value());  // grandchildren are not children
}

TEST(XmlTree, TextsAndDocumentOrder) {
    auto doc = xml::parse_tree("<r>a<b>b1<c>c</c>b2</b>z<d/>y</r>");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    const auto root = doc->root();
    // text joins the element's own runs, a, z and y; descendant_text goes into b and c as well and
    // keeps document order.
    EXPECT_EQ(root.text(), "azy");
    EXPECT_EQ(root.descendant_text(), "ab1cb2zy");
    EXPECT_EQ(doc->node_count(), 10u);  // r b c d and six text runs

    std::vector<std::string> order;
    for (const xml::XmlNode& n : root.nodes())
        order.push_back(n.is_element() ? "<" + std::string(n.element().name()) + ">"
                                       : std::string(n.text()));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "<b>", "z", "<d>", "y"}));

    std::vector<std::string> names;
    for (const xml::XmlElement e : root.descendants()) names.emplace_back(e.name());
    EXPECT_EQ(names, (std::vector<std::string>{"r", "b", "c", "d"}));
    names.clear();
    // The walk takes in the element it starts from and ends with its subtree: d, which follows b,
    // doesn't turn up.
    for (const xml::XmlElement e : root.child("b")->descendants()) names.emplace_back(e.name());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));

    // Entities, character references and CDATA join one run; a comment
    // parts two runs, which the element's text joins.
    auto mixed = xml::parse_tree(kNamespaced);
    ASSERT_TRUE(mixed.has_value());
    const xml::XmlElement member = mixed->root().children("member")[1];
    EXPECT_EQ(member.text(), "two & <three>AB");
    const std::vector<xml::XmlNode> runs = member.nodes();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text(), "two & <three>A");
    EXPECT_TRUE(runs[1].is_markup());
    EXPECT_EQ(runs[2].text(), "B");
}

// Comments and processing instructions are nodes of their own: what an
// element begins with is told apart from the text after them. A row of them
// is one node, the node count leaves them out, and outside the root element
// they are no nodes at all.
TEST(XmlTree, CommentsAndInstructionsAreMarkupNodes) {
    struct Case {
        std::string text;
        std::string first;  // "<markup>", "<element>", the first text, or "" for no node
        std::string text_joined;
        std::size_t nodes;  // all child nodes of the root
    };
    const Case cases[] = {
        {"<a><!--c-->5</a>", "<markup>", "5", 2},
        {"<a>5<!--c-->6</a>", "5", "56", 3},
        {"<a><?pi x?>5</a>", "<markup>", "5", 2},
        {"<a>5<!--c--><?p?><!--d-->6</a>", "5", "56", 3},
        {"<a><b/><!--c--></a>", "<element>", "", 2},
        {"<!--before--><?p?><a>5</a><!--after-->", "5", "5", 1},
        {"<a></a>", "", "", 0},
    };
    for (const Case& c : cases) {
        auto doc = xml::parse_document(c.text, {});
        ASSERT_TRUE(doc.has_value()) << doc.error();
        const xml::XmlElement a = doc->root();
        EXPECT_EQ(a.text(), c.text_joined) << c.text;
        EXPECT_EQ(a.descendant_text(), c.text_joined) << c.text;
        // A view is given while there is one run to show.
        const auto view = a.text_view();
        std::size_t runs = 0;
        for (const xml::XmlNode& n : a.nodes()) runs += n.is_text();
        // Two runs parted by markup can't be shown as one view, so the caller gets none and must
        // ask for text, which joins them. No run at all still gives a view, an empty one.
        ASSERT_EQ(view.has_value(), runs <= 1) << c.text;
        if (view) {
            EXPECT_EQ(*view, c.text_joined) << c.text;
        }
        EXPECT_EQ(a.nodes().size(), c.nodes) << c.text;
        const auto first = a.first_node();
        std::string seen;
        if (first)
            seen = first->is_markup()    ? "<markup>"
                   : first->is_element() ? "<element>"
                                         : std::string(first->text());
        EXPECT_EQ(seen, c.first) << c.text;
        // Starts at one for the root itself. Two runs around a comment make it three, as the
        // comment isn't counted. Looking at the root's children is enough because the one nested
        // element, b, is empty.
        std::size_t texts_and_elements = 1;
        for (const xml::XmlNode& n : a.nodes()) texts_and_elements += !n.is_markup();
        EXPECT_EQ(doc->node_count(), texts_and_elements) << c.text;
    }
}

// A handle taken from a text or markup node reads as an element with no name,
// attributes, children or text, instead of reading the text's bytes as an
// element's records.
TEST(XmlTree, ElementOfANonElementNodeIsEmpty) {
    auto doc = xml::parse_tree("<r a=\"1\">some text<!--c--><b x=\"y\"/></r>");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    const std::vector<xml::XmlNode> nodes = doc->root().nodes();
    ASSERT_EQ(nodes.size(), 3u);
    for (const xml::XmlNode& n : {nodes[0], nodes[1]}) {
        const xml::XmlElement e = n.element();
        EXPECT_EQ(e.name(), "");
        EXPECT_EQ(e.ns(), "");
        EXPECT_EQ(e.attribute_count(), 0u);
        EXPECT_FALSE(e.attr("a").has_value());
        EXPECT_TRUE(e.attributes().empty());
        EXPECT_TRUE(e.children().empty());
        EXPECT_FALSE(e.first_node().has_value());
        EXPECT_EQ(e.text(), "");
        // A real element's walk yields at least the element itself, so an empty walk shows that
        // the handle isn't taken for one.
        EXPECT_TRUE(e.descendants().begin() == e.descendants().end());
        EXPECT_EQ(e.parent(), doc->root());
    }
    EXPECT_EQ(nodes[2].text(), "");
    EXPECT_EQ(nodes[2].element().attr("x"), "y");
}

// A walk that takes an element whole skips what is inside it and goes on with
// the elements after its end tag, also when the skipped element is the last
// one of the walked subtree.
TEST(XmlTree, DescendantsWalkSkipsATakenSubtree) {
    auto doc = xml::parse_tree("<r><m><m><x/></m>t</m><y><m/></y><m><z/></m></r>");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    auto walk = [](xml::XmlElement from) {
        std::vector<std::string> seen;
        const xml::XmlDescendants all = from.descendants();
        for (auto it = all.begin(); it != all.end();) {
            seen.emplace_back((*it).name());
            if ((*it).name() == "m") {
                // skip_children moves the iterator itself, on to the first element behind the
                // skipped one. A ++ after it would step over y, which follows the first m.
                it.skip_children();
            } else {
                ++it;
            }
        }
        return seen;
    };
    // What lies inside the first and the last m is missing; the m inside y is there because y
    // wasn't skipped.
    EXPECT_EQ(walk(doc->root()), (std::vector<std::string>{"r", "m", "y", "m", "m"}));
    // The m in y is the last element of this subtree, so skipping it must reach the end and not
    // run on into the m that follows y.
    EXPECT_EQ(walk(doc->root().children()[1]), (std::vector<std::string>{"y", "m"}));
    // Skipping at the walk's own root ends the walk.
    const xml::XmlDescendants inner = doc->root().children()[0].descendants();
    auto it = inner.begin();
    EXPECT_TRUE(it.skip_children() == inner.end());
}

TEST(XmlTree, HandlesOutliveDocumentMoves) {
    auto doc = xml::parse_tree("<r><a k=\"v\">t</a></r>");
    ASSERT_TRUE(doc.has_value());
    // Taken before the move and used after it, so it must refer to storage that moves along with
    // the document and not to the doc object.
    const xml::XmlElement a = *doc->root().child("a");
    xml::XmlDocument moved = std::move(*doc);
    EXPECT_EQ(a.attr("k"), "v");
    EXPECT_EQ(a.text(), "t");
    EXPECT_EQ(moved.root().child("a"), a);
}

struct RefusalCase {
    const char* name;
    std::string text;
    xml::XmlReadOptions options;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name; without it a case
// would be shown as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// The with_ helpers each set one option and leave the others at their defaults, so a refusal can
// be traced to that option.
xml::XmlReadOptions with_doctype() {
    xml::XmlReadOptions o;
    o.allow_doctype = true;
    return o;
}
xml::XmlReadOptions with_nodes(std::uint32_t n) {
    xml::XmlReadOptions o;
    o.max_nodes = n;
    return o;
}
xml::XmlReadOptions with_depth(std::uint32_t n) {
    xml::XmlReadOptions o;
    o.max_depth = n;
    return o;
}
xml::XmlReadOptions with_bytes(std::uint64_t n) {
    xml::XmlReadOptions o;
    o.max_bytes = n;
    return o;
}

// Each entity holds ten of the one before: lol1 stands for 10 lols, lol2 for 100 and lol3 for
// 1000, so this short text would grow to 3000 characters. Each further level would multiply that
// by ten.
const std::string kLaughs =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE lolz [\n"
    " <!ENTITY lol \"lol\">\n"
    " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
    " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
    " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
    "]>\n"
    "<lolz>&lol3;</lolz>";

class XmlRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(XmlRefusals, Message) {
    const RefusalCase& c = GetParam();
    Recorder rec;
    auto r = xml::read_events(c.text, rec, c.options);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.message);
    // Two lols in a row appear in expanded text alone, so this shows that none of it reached the
    // handler before the refusal.
    for (const std::string& line : rec.log) EXPECT_EQ(line.find("lollol"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, XmlRefusals,
    ::testing::Values(
        RefusalCase{"laughs_without_doctype", kLaughs, {}, "XML with DTD detected"},
        RefusalCase{"laughs_with_doctype", kLaughs, with_doctype(),
                    "the document declares entities, which aren't read at line 3 column 15"},
        RefusalCase{"parameter_entity", "<!DOCTYPE r [<!ENTITY % p \"x\">]><r/>", with_doctype(),
                    "the document declares entities, which aren't read at line 1 column 27"},
        RefusalCase{"unparsed_entity",
                    "<!DOCTYPE r [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>]><r/>",
                    with_doctype(),
                    "the document declares entities, which aren't read at line 1 column 66"},
        RefusalCase{"plain_doctype_refused", "<!DOCTYPE r><r/>", {}, "XML with DTD detected"},
        RefusalCase{"undefined_entity", "<r>&nbsp;</r>", {}, "undefined entity at line 1 column 4"},
        RefusalCase{"nodes_limit", "<r><a/>t<b/></r>", with_nodes(3), "nodes limit reached"},
        RefusalCase{"nodes_limit_text", "<r>t</r>", with_nodes(1), "nodes limit reached"},
        RefusalCase{"depth_limit", "<a><b><c><d/></c></b></a>", with_depth(3),
                    "the document nests elements more than 3 deep"},
        RefusalCase{"bytes_limit", "<root>0123456789</root>", with_bytes(10),
                    "the document is larger than 10 bytes"},
        RefusalCase{"mismatched_tag", "<r><a></r>", {}, "mismatched tag at line 1 column 9"},
        RefusalCase{"empty_text", "", {}, "no element found at line 1 column 1"},
        RefusalCase{
            "second_root", "<r/>\n<x/>", {}, "junk after document element at line 2 column 1"},
        RefusalCase{"duplicate_attribute",
                    "<r a='1' a='2'/>",
                    {},
                    "duplicate attribute at line 1 column 10"},
        RefusalCase{"unbound_prefix", "<p:r/>", {}, "unbound prefix at line 1 column 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlReader, LimitsAtTheirEdgeAreAccepted) {
    // The limits are inclusive. The first text has four nodes, r, a, t and b; the second nests
    // three deep; the third has 6 + 2 + 7 = 15 bytes, tags included.
    Recorder rec;
    EXPECT_TRUE(xml::read_events("<r><a/>t<b/></r>", rec, with_nodes(4)).has_value());
    EXPECT_TRUE(xml::read_events("<a><b><c/></b></a>", rec, with_depth(3)).has_value());
    EXPECT_TRUE(xml::read_events("<root>01</root>", rec, with_bytes(15)).has_value());
}

TEST(XmlReader, ExternalEntitiesAreNeverRead) {
    // A local file stands in for anything outside the document: it must not
    // be opened, whether named as the DTD or as an entity.
    const auto dir = std::filesystem::temp_directory_path();
    const auto dtd = dir / "orvella_xml_test_secret.dtd";
    {
        // The inner block ends the stream's life, which flushes and closes the file before a
        // document names it. The secret is then there to be found, should the reader open the
        // file.
        std::ofstream out(dtd);
        out << "<!ENTITY secret \"TOPSECRET\">\n";
    }
    const std::string uri = "file://" + dtd.string();

    const std::string external_subset = "<!DOCTYPE r SYSTEM \"" + uri + "\"><r>&secret;</r>";
    Recorder rec;
    auto r = xml::read_events(external_subset, rec, with_doctype());
    ASSERT_FALSE(r.has_value());
    // The reference is refused because the DTD that declares it wasn't read. find counts from 0
    // and columns from 1, hence the added one.
    EXPECT_EQ(r.error(), "unknown entity reference 'secret' at line 1 column " +
                             std::to_string(external_subset.find("&secret;") + 1));

    const std::string external_entity =
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + uri + "\">]><r>&e;</r>";
    auto e = xml::read_events(external_entity, rec, with_doctype());
    ASSERT_FALSE(e.has_value());
    // find gives the closing quote of the address; one more leads to the > that ends the
    // declaration, and another turns the offset into a column counted from 1.
    EXPECT_EQ(e.error(), "the document declares entities, which aren't read at line 1 column " +
                             std::to_string(external_entity.find("\">]") + 2));
    auto passwd = xml::read_events(
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>", rec, with_doctype());
    ASSERT_FALSE(passwd.has_value());
    for (const std::string& line : rec.log) EXPECT_EQ(line.find("TOPSECRET"), std::string::npos);
    for (const std::string& line : rec.log) EXPECT_EQ(line.find("root:"), std::string::npos);
    std::filesystem::remove(dtd);
}

TEST(XmlReader, AllowedDoctypeIsPassedOverAndItsDefaultsIgnored) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r d CDATA \"def\">]><r "
        "k=\"v\">x</r>";
    auto doc = xml::parse_tree(text, with_doctype());
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->root().attr("k"), "v");
    // The default that the ATTLIST gives for d isn't filled in: the tree holds what the tag itself
    // writes.
    EXPECT_FALSE(doc->root().attr("d").has_value());
    EXPECT_EQ(doc->root().text(), "x");
    auto refused = xml::parse_tree(text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "XML with DTD detected");
}

TEST(XmlReader, ChunkedReadingEqualsWholeReading) {
    const std::string text =
        std::string(kNamespaced) + "<!-- tail comment -->";  // after the root: allowed misc
    const std::string utf8 =
        "<r a=\"\xC3\xA9\xE2\x82\xAC\">caf\xC3\xA9 &lt;&#233;&gt;<![CDATA[ x "
        "]]>\xF0\x9F\x98\x80</r>";
    for (const std::string& doc : {text, utf8}) {
        Recorder whole;
        ASSERT_TRUE(xml::read_events(doc, whole).has_value());
        ASSERT_FALSE(whole.log.empty());
        // Pieces of 1 to 7 bytes end inside tags, entities, CDATA marks and characters of several
        // bytes. The logs can be equal only if the reader holds back an unfinished character and
        // joins a text run across pieces instead of reporting it bit by bit.
        for (std::size_t size = 1; size <= 7; ++size) {
            Recorder pieces;
            xml::XmlEventReader reader(pieces);
            for (std::size_t i = 0; i < doc.size(); i += size) {
                ASSERT_TRUE(reader.feed(std::string_view(doc).substr(i, size)).has_value()) << size;
            }
            // feed can't know that the input is over; finish says so, and a document that is still
            // open would be found out here.
            ASSERT_TRUE(reader.finish().has_value());
            EXPECT_EQ(pieces.log, whole.log) << "chunk size " << size;
        }
    }
}

TEST(XmlReader, ChunkedLimitsAndStickyErrors) {
    Recorder rec;
    xml::XmlEventReader reader(rec, with_bytes(8));
    EXPECT_TRUE(reader.feed("<root>").has_value());
    // Six bytes are in already and three more make nine, over the limit of eight: the sum counts,
    // not the size of one piece.
    auto over = reader.feed("abc");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "the document is larger than 8 bytes");
    auto again = reader.finish();
    ASSERT_FALSE(again.has_value());
    // The first error stays. Otherwise finish could complain of the unclosed root and hide the
    // real cause.
    EXPECT_EQ(again.error(), over.error());
}

TEST(XmlReader, HandlerErrorStopsTheReading) {
    Recorder rec;
    rec.stop_at = "b";
    auto r = xml::read_events("<r><a/><b/><c/></r>", rec);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "stopped at b");
    // Start lines read {namespace}name, so }c matches the start of c and nothing else in this log.
    for (const std::string& line : rec.log) EXPECT_EQ(line.find("}c"), std::string::npos);
}

// Puts the byte order mark first, then the two bytes of each code unit, the low one first if
// little is set. U+20AC becomes AC 20 that way and 20 AC the other way.
std::string utf16(const std::u16string& s, bool little) {
    std::string out = little ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
    for (char16_t c : s) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

TEST(XmlReader, EncodingsWithByteOrderMark) {
    const std::u16string doc =
        u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r n=\"\u00e9\">caf\u00e9 \u20ac</r>";
    const std::string expected_text = "caf\xC3\xA9 \xE2\x82\xAC";
    // The same text in both byte orders of UTF-16, and in UTF-8 behind its own byte order mark;
    // the tree gives UTF-8 for each of them.
    const std::string inputs[] = {
        utf16(doc, true),
        utf16(doc, false),
        "\xEF\xBB\xBF<r n=\"\xC3\xA9\">" + expected_text + "</r>",
    };
    for (const std::string& in : inputs) {
        auto t = xml::parse_tree(in);
        ASSERT_TRUE(t.has_value()) << t.error();
        EXPECT_EQ(t->root().text(), expected_text);
        EXPECT_EQ(t->root().attr("n"), "\xC3\xA9");
    }
    // Latin-1 declared and given as such is decoded to UTF-8.
    auto latin = xml::parse_tree("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>");
    ASSERT_TRUE(latin.has_value()) << latin.error();
    EXPECT_EQ(latin->root().text(), "\xC3\xA9");
    // Text the caller already holds as UTF-8 is read as UTF-8 whatever it declares.
    xml::XmlReadOptions utf8;
    // Without this the declaration would be obeyed, and the two bytes C3 A9 would be read as two
    // Latin-1 characters instead of one é.
    utf8.force_utf8 = true;
    auto forced =
        xml::parse_tree("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xC3\xA9</r>", utf8);
    ASSERT_TRUE(forced.has_value()) << forced.error();
    EXPECT_EQ(forced->root().text(), "\xC3\xA9");
}

// --- the guard and the guarded entry point ---------------------------------

std::string nested_elements(std::size_t open, const std::string& innermost) {
    // The depth is the number of open levels plus what innermost adds: an element there adds one,
    // plain text none.
    std::string s;
    for (std::size_t i = 0; i < open; ++i) s += "<e>";
    s += innermost;
    for (std::size_t i = 0; i < open; ++i) s += "</e>";
    return s;
}

struct GuardCase {
    const char* name;
    std::string text;
    bool dtd_allowed;
    std::optional<std::string> message;  // none: the text passes
};

void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.name;
}

class XmlGuard : public ::testing::TestWithParam<GuardCase> {};

// No message means just that the guard has no objection. The empty text and the unclosed comment
// pass here and are refused by the parser in GuardedEntryPoint, and so is a DOCTYPE with markup
// entities when DTDs aren't allowed.
TEST_P(XmlGuard, Verdict) {
    const GuardCase& c = GetParam();
    EXPECT_EQ(xml::check_document(c.text, c.dtd_allowed), c.message);
}

const std::string kNests = "the document nests elements more than 256 deep";
// The entity's value holds tags, so its use would add elements that don't stand in the body of the
// text.
const std::string kMarkupEntity = "<!DOCTYPE r [<!ENTITY e \"<b>x</b>\">]><r>&e;</r>";

// The depth cases sit on both sides of 256, and a self-closing tag counts as a level of its own:
// 256 elements around one make 257. A > inside the brackets of a DOCTYPE doesn't end it, so the
// unfinished form is refused. The entity scan doesn't leave out comments, so a declaration inside
// one counts too.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlGuard,
    ::testing::Values(
        GuardCase{"depth_256", nested_elements(256, ""), false, std::nullopt},
        GuardCase{"depth_257", nested_elements(257, ""), false, kNests},
        GuardCase{"depth_257_self_closing", nested_elements(256, "<x/>"), false, kNests},
        GuardCase{"self_closing_siblings",
                  nested_elements(255,
                                  [] {
                                      // 300 siblings at level 256: each closes before the next
                                      // opens, so they don't add up.
                                      std::string s;
                                      for (int i = 0; i < 300; ++i) s += "<x a='1' />";
                                      return s;
                                  }()),
                  false, std::nullopt},
        GuardCase{"quoted_slash_raises", nested_elements(256, "<x a=\"/\">"), false, kNests},
        // Were the quoted ">" taken as the end, the tag would close itself and pass.
        GuardCase{"quoted_gt", nested_elements(255, "<x a=\"/>\"><y/></x>"), false, kNests},
        GuardCase{"markup_entity_allowed", kMarkupEntity, true,
                  "the document declares entities holding markup, which aren't read"},
        GuardCase{"markup_entity_refused", kMarkupEntity, false, std::nullopt},
        GuardCase{"plain_entity", "<!DOCTYPE r [<!ENTITY e \"words\">]><r>&e;</r>", true,
                  std::nullopt},
        GuardCase{"unclosed_comment", "<!DOCTYPE r [<!-- open ]><r/>", true,
                  "the document's DOCTYPE has an unclosed comment"},
        GuardCase{"unclosed_instruction", "<!DOCTYPE r [<?pi ]><r/>", true,
                  "the document's DOCTYPE has an unclosed instruction"},
        GuardCase{"never_ends", "<!DOCTYPE r", false, "the document's DOCTYPE never ends"},
        GuardCase{"bare_declaration_opener", "<!", false, "the document's DOCTYPE never ends"},
        GuardCase{"gt_inside_brackets", "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", true, std::nullopt},
        GuardCase{"gt_inside_brackets_unfinished", "<!DOCTYPE r [<!ELEMENT r ANY>", true,
                  "the document's DOCTYPE never ends"},
        GuardCase{"stray_close_bracket", "<!DOCTYPE r ]><r/>", true, std::nullopt},
        GuardCase{"comment_outside", "<r><!-- never closed", false, std::nullopt},
        GuardCase{"empty", "", false, std::nullopt},
        GuardCase{"entity_in_subset_comment", "<!DOCTYPE r [<!-- <!ENTITY e \"<x>\"> -->]><r/>",
                  true, "the document declares entities holding markup, which aren't read"}),
    [](const auto& info) { return std::string(info.param.name); });

// A value counts as markup if it holds a <; a lone > isn't enough. Both kinds of quote are read,
// and the scan goes on to a second declaration when the first is plain. A value whose quote never
// closes isn't counted, nor is a lower-case keyword, as XML keywords are case-sensitive.
TEST(XmlGuard, MarkupEntityScan) {
    EXPECT_FALSE(xml::declares_markup_entities("<!DOCTYPE r [<!ENTITY a \"x > y\">]"));
    EXPECT_TRUE(xml::declares_markup_entities("<!DOCTYPE r [<!ENTITY a 'b'><!ENTITY c '<d/>'>]"));
    EXPECT_FALSE(xml::declares_markup_entities("<!DOCTYPE r [<!ENTITY a 'never ends"));
    EXPECT_FALSE(xml::declares_markup_entities("<!DOCTYPE r [<!entity a '<x/>'>]"));
}

TEST(XmlDocument, GuardedEntryPoint) {
    // Any number of byte-order marks go; the encoding declaration is not obeyed.
    auto boms = xml::parse_document(
        "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
        "<r>\xC3\xA9</r>",
        {});
    ASSERT_TRUE(boms.has_value()) << boms.error();
    EXPECT_EQ(boms->root().text(), "\xC3\xA9");

    struct Case {
        std::string text;
        // The first limit is the number of nodes, the second whether a DOCTYPE is let through.
        xml::XmlLimits limits;
        std::string message;
    };
    // The messages show which check comes first. The markup entity is stopped by the guard when
    // DTDs are allowed, but by the parser when they aren't; the plain entity passes the guard and
    // is refused by the parser at its declaration.
    const Case cases[] = {
        {kMarkupEntity,
         {25'000'000, true},
         "the document declares entities holding markup, which aren't read"},
        {kMarkupEntity, {25'000'000, false}, "XML with DTD detected"},
        {"<!DOCTYPE r [<!ENTITY e \"words\">]><r>&e;</r>",
         {25'000'000, true},
         "the document declares entities, which aren't read at line 1 column 25"},
        {"<r><!-- never closed", {25'000'000, false}, "unclosed token at line 1 column 4"},
        {"", {25'000'000, false}, "no element found at line 1 column 1"},
        {nested_elements(257, ""), {25'000'000, false}, kNests},
        {"<r><a/><a/></r>", {2, false}, "nodes limit reached"},
    };
    for (const Case& c : cases) {
        auto r = xml::parse_document(c.text, c.limits);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
    auto deep = xml::parse_document(nested_elements(256, "t"), {});
    ASSERT_TRUE(deep.has_value()) << deep.error();
    // An allowed DOCTYPE may name an outside DTD and declare elements; it is passed over, and the
    // root is read as usual.
    auto capabilities = xml::parse_document(
        "<!DOCTYPE WMT_MS_Capabilities SYSTEM \"http://example.invalid/capabilities_1_1_1.dtd\" "
        "[<!ELEMENT VendorSpecificCapabilities EMPTY>]><WMT_MS_Capabilities version=\"1.1.1\"/>",
        {5'000'000, true});
    ASSERT_TRUE(capabilities.has_value()) << capabilities.error();
    EXPECT_EQ(capabilities->root().attr("version"), "1.1.1");
}

// Large trees span many storage chunks and share their indentation texts;
// every node must still read back as written.
TEST(XmlTree, LargeDocumentReadsBackWhole) {
    constexpr int kItems = 40'000;
    std::string text = "<list xmlns:x=\"urn:x\">\n";
    for (int i = 0; i < kItems; ++i) {
        text +=
            "  <x:item n=\"" + std::to_string(i) + "\" kind=\"k" + std::to_string(i % 7) + "\">";
        // Texts run from empty to 4999 bytes. Every third item takes i % 5000 letters, so it is
        // empty when i divides by both 3 and 5000, that is by 15000: items 0, 15000 and 30000.
        text += i % 3 == 0 ? std::string(i % 5000, 'v') : "t" + std::to_string(i);
        text += "<leaf/></x:item>\n";
    }
    text += "</list>";
    auto doc = xml::parse_document(text, {});
    ASSERT_TRUE(doc.has_value()) << doc.error();
    // root, one indentation run before each item and after the last, and
    // per item: itself, its text (absent when empty) and its leaf.
    const std::size_t empty_texts = (kItems + 14999) / 15000;
    // 1 + 40001 + 120000 - 3 = 159999. The division above rounds up so that item 0 is counted
    // among the empty ones.
    EXPECT_EQ(doc->node_count(), 1 + (kItems + 1) + 3 * std::size_t{kItems} - empty_texts);
    const xml::XmlElement root = doc->root();
    const std::vector<xml::XmlElement> items = root.children("item");
    ASSERT_EQ(items.size(), std::size_t{kItems});
    // 997 divides by neither 3 nor 7, so the samples run through both kinds of text and all seven
    // values of kind.
    for (int i = 0; i < kItems; i += 997) {
        const xml::XmlElement item = items[static_cast<std::size_t>(i)];
        EXPECT_EQ(item.ns(), "urn:x");
        EXPECT_EQ(item.prefix(), "x");
        EXPECT_EQ(item.attr("n"), std::to_string(i));
        EXPECT_EQ(item.attr("", "kind"), "k" + std::to_string(i % 7));
        EXPECT_EQ(item.text(), i % 3 == 0 ? std::string(i % 5000, 'v') : "t" + std::to_string(i));
        ASSERT_TRUE(item.child("leaf").has_value());
        EXPECT_EQ(item.child("leaf")->parent(), item);
        EXPECT_EQ(item.parent(), root);
    }
    const std::vector<xml::XmlNode> nodes = root.nodes();
    EXPECT_EQ(nodes.front().text(), "\n  ");
    EXPECT_EQ(nodes.back().text(), "\n");
    std::size_t elements = 0;
    for (const xml::XmlElement e : root.descendants())
        elements += e.name() == "item" || e.name() == "leaf";
    EXPECT_EQ(elements, 2 * std::size_t{kItems});
}

// A document with more elements than the node limit is refused before its
// tree is built, with the parser's own message; a refused document type
// still comes first, and the limit itself is accepted.
TEST(XmlDocument, ElementsOverTheNodeLimit) {
    // Gives children + 1 elements, as r counts too: 1000 children are one over a limit of 1000,
    // and 999 just meet it.
    auto flat = [](int children) {
        std::string text = "<r>";
        for (int i = 0; i < children; ++i) text += "<b/>";
        return text + "</r>";
    };
    auto over = xml::parse_document(flat(1000), {1000, false});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "nodes limit reached");
    // Both refusals apply to this text, and the one for the DOCTYPE must win over the count.
    auto typed = xml::parse_document("<!DOCTYPE r>" + flat(1000), {1000, false});
    ASSERT_FALSE(typed.has_value());
    EXPECT_EQ(typed.error(), "XML with DTD detected");
    auto at_limit = xml::parse_document(flat(999), {1000, false});
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
    EXPECT_EQ(at_limit->node_count(), 1000u);

    // The refusal needs no memory for the tree: a million nodes would take
    // tens of megabytes.
    const std::string many = flat(2'000'000);
    // The text itself takes about 8 million bytes, so it is built before the cap is set and the
    // parse alone runs under it.
    orvella::tests::ScopedAddressCap cap(std::uint64_t{8} << 20);
    auto refused = xml::parse_document(many, {1'000'000, false});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "nodes limit reached");
}

}  // namespace
