/*
 * Checks the SVG writer by building pages in memory, passing them to write_svg and comparing the
 * text it returns. Most tests go through helpers that each peel off one layer: svgt_write gives
 * the document, svgt_body drops the head and closing tag, and svgt_content drops the group around
 * element 1. Tests that need maps or expect a failure call write_svg directly, since svgt_write
 * passes an empty map list. The reader tests also hand the document to xmllint and rsvg-convert
 * and look at pixels of the drawn PNG, so both tools must be on the PATH.
 */
#include "render/layout/svg/svg.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/codec.hpp"
#include "base/log.hpp"
#include "data/io/facades.hpp"
#include "data/raster/picture.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/layout/layout_test_elements.hpp"
#include "render/layout/tokens.hpp"
#include "render/pixmap.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::render {
namespace svg_test {

using map::Color;
using map::Element;
using map::ElementKind;
using tests::kNaN;

// The width and height in mm repeat the numbers of the viewBox, so one SVG user unit is one
// millimetre. That is why every coordinate, font size and stroke width expected below is in
// millimetres.
constexpr std::string_view kHead210 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" width=\"210mm\" "
    "height=\"297mm\" viewBox=\"0 0 210 297\">\n"
    "<rect width=\"210\" height=\"297\" fill=\"#ffffff\"/>\n";

// The default is an A4 page in millimetres. The name is what the {layout} token turns into in the
// token test.
map::Layout svgt_page(double w = 210, double h = 297) {
    map::Layout page;
    page.name = "Atlas";
    page.width = w;
    page.height = h;
    return page;
}

Element svgt_element(std::uint32_t id, std::string name, double x, double y, double w, double h,
                     ElementKind kind) {
    Element e = orvella::tests::layout_elements::placed_element(id, x, y, w, h, std::move(kind));
    e.name = std::move(name);
    return e;
}

// The map list is empty here, so a page whose result depends on a map has to call write_svg
// itself.
std::string svgt_write(const map::Layout& page, double dpi = 96) {
    std::vector<map::Map> maps;
    const auto doc = write_svg(page, maps, dpi, layout::PageInfo{});
    // gtest's ASSERT macros return without a value and can't be used in a function that returns a
    // string. The helper therefore records the failure with EXPECT and hands back an empty string,
    // which makes the caller's comparison fail too.
    EXPECT_TRUE(doc.has_value());
    return doc ? *doc : std::string();
}

// What the document holds between the white page and the closing tag; the
// head and the tail are checked on the way.
std::string svgt_body(const std::string& doc) {
    // The white page comes before every element, so the first match is the background even when an
    // element further on is also filled with white.
    const std::size_t head_end = doc.find("fill=\"#ffffff\"/>\n");
    EXPECT_NE(head_end, std::string::npos);
    EXPECT_TRUE(doc.ends_with("</svg>\n"));
    // Without this return the length below would be computed from npos and wrap around. Returning
    // the whole document also lets the caller's failure message show what was written.
    if (head_end == std::string::npos || !doc.ends_with("</svg>\n")) return doc;
    const std::size_t from = head_end + std::string_view("fill=\"#ffffff\"/>\n").size();
    return doc.substr(from, doc.size() - from - std::string_view("</svg>\n").size());
}

// The content of the one group the layout writes for element 1.
std::string svgt_content(const map::Layout& page, double dpi = 96) {
    // Works for a page whose one visible element has id 1. With more groups the result would still
    // hold the inner closing and opening tags.
    const std::string body = svgt_body(svgt_write(page, dpi));
    // A label's own angle brackets are written as entities, so the first bracket followed by a
    // line feed is the end of the group's opening tag.
    const std::size_t open_end = body.find(">\n");
    EXPECT_TRUE(body.starts_with("<g id=\"element-1\""));
    EXPECT_TRUE(body.ends_with("</g>\n"));
    if (open_end == std::string::npos || !body.ends_with("</g>\n")) return body;
    // The 2 skips the bracket and line feed that end the opening tag, and the 5 is the length of
    // the closing group tag with its line feed.
    return body.substr(open_end + 2, body.size() - open_end - 2 - 5);
}

// The usual entry for shape and text tests: one element with id 1 on an A4 page, returned as the
// bare SVG inside its group. The kind is taken by value, so a caller can change its own copy and
// write it again.
std::string svgt_one(ElementKind kind, double x, double y, double w, double h, double dpi = 96) {
    map::Layout page = svgt_page();
    page.elements.push_back(svgt_element(1, "e", x, y, w, h, std::move(kind)));
    return svgt_content(page, dpi);
}

// The size is in points. The writer's figures follow from 1.33 px per point and 96 px per 25.4 mm:
// 12 points are 15.96 px, or 4.223 mm.
ElementKind svgt_text(std::string text, double size = 12) {
    ElementKind::Text t;
    t.text = std::move(text);
    t.size = size;
    t.color = Color::rgb(0, 0, 0);
    return t;
}

// The radius is in millimetres, but the outline width is in pixels at 96 per inch: a width of 2 is
// written as 0.529. The default colours appear as #ff0080 and #010203 in the expected text.
ElementKind svgt_rect(double radius, double width, Color fill = Color::rgb(255, 0, 128),
                      Color outline = Color::rgb(1, 2, 3)) {
    ElementKind::Rectangle r;
    r.fill = fill;
    r.outline = outline;
    r.width = width;
    r.radius = radius;
    return r;
}

// The width is in pixels at 96 per inch, as for the outlines, and the colour appears as #112233 in
// the expected paths.
ElementKind svgt_line(double width, map::LineDirection dir, map::ArrowHead head) {
    ElementKind::Line l;
    l.color = Color::rgb(17, 34, 51);
    l.width = width;
    l.dir = dir;
    l.head = head;
    return l;
}

// Runs a shell command and returns what it prints to standard output; callers add 2>&1 to get the
// error text as well. The status is the raw one from pclose, so 0 means a clean exit and a tool
// the shell can't find gives a nonzero value. If the pipe can't be opened the status is -1 and the
// text is empty.
std::string svgt_run(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buf[4096];
    // The output is read to its end before pclose, so a command that prints more than the pipe
    // holds isn't stopped halfway.
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    *status = ::pclose(pipe);
    return out;
}

TEST(SvgDocument, EmptyPageHasRootAttributesAndWhitePage) {
    const std::string doc = svgt_write(svgt_page());
    EXPECT_EQ(doc, std::string(kHead210) + "</svg>\n");
}

TEST(SvgDocument, HiddenElementWritesNothingVisibleOneAlwaysItsGroup) {
    map::Layout page = svgt_page();
    // The hidden element comes first, so a group written for it by mistake would stand at the
    // start of the body and break the exact comparison below.
    page.elements.push_back(svgt_element(4, "hidden", 10, 10, 20, 20, svgt_rect(0, 0)));
    page.elements.back().visible = false;
    // An empty text still writes its text element; a line of no length still
    // its paths: every visible element has its group.
    page.elements.push_back(svgt_element(7, "A & B <1>\n'q' \"x\"\t\x7f\xc2\x85\xef\xbf\xbe.", 10,
                                         10, 20, 20, svgt_text("")));
    const std::string body = svgt_body(svgt_write(page));
    // In the label the markup characters and both kinds of quote become entities and the tab
    // stays. The line feed, the delete character, U+0085 and U+FFFE are dropped, which is why the
    // bracket and the quoted q stand side by side.
    EXPECT_EQ(body,
              "<g id=\"element-7\" inkscape:label=\"A &amp; B &lt;1&gt;&apos;q&apos; "
              "&quot;x&quot;\t.\" inkscape:groupmode=\"layer\">\n"
              "<text x=\"10\" y=\"12.534\" font-family=\"sans-serif\" font-size=\"4.223\" "
              "font-weight=\"normal\" font-style=\"normal\" text-anchor=\"start\" "
              "letter-spacing=\"0\" fill=\"#000000\" xml:space=\"preserve\"></text>\n"
              "</g>\n");
}

TEST(SvgDocument, BrokenUtf8InANameBecomesReplacementCharacters) {
    map::Layout page = svgt_page();
    // The literal is split after the \xff because a hex escape takes in every hex digit that
    // follows, and b is one. The lone byte 0xff can't occur in UTF-8 and comes out as U+FFFD, the
    // bytes ef bf bd.
    page.elements.push_back(svgt_element(1,
                                         "a\xff"
                                         "b",
                                         0, 0, 1, 1, svgt_rect(0, 0)));
    const std::string body = svgt_body(svgt_write(page));
    EXPECT_TRUE(
        body.starts_with("<g id=\"element-1\" inkscape:label=\"a\xef\xbf\xbd"
                         "b\""))
        << body;
}

// Each value is sent through the x of a rectangle, so the number format is tested as it appears in
// a document.
TEST(SvgNumbers, ThreeDecimalsTrailingZerosAndNegativeZeroDropped) {
    struct Case {
        double value;
        std::string_view text;
    };
    // The value -0.0001 rounds to a negative zero and must lose its sign. NaN and infinity become
    // 0, as SVG has no number for them, and 1e20 is written out in full without an exponent.
    const Case cases[] = {{210, "210"},       {12.5, "12.5"},
                          {1.0 / 3, "0.333"}, {-0.0001, "0"},
                          {-0.0, "0"},        {kNaN, "0"},
                          {tests::kInf, "0"}, {-2.0 / 3, "-0.667"},
                          {0.0005, "0.001"},  {1e20, "100000000000000000000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string content = svgt_one(svgt_rect(0, 0), c.value, 1, 1, 1);
        EXPECT_TRUE(content.starts_with("<rect x=\"" + std::string(c.text) + "\" y=\"1\""))
            << content;
    }
}

TEST(SvgText, LinesBecomeTspansWithTheirBaselines) {
    // The first baseline lies 0.6 of the font size below the top of the box: 20 + 0.6 x 4.223 =
    // 22.534. Each further line adds 1.25 font sizes, or 5.279, giving 27.812 and 33.091. The
    // carriage return before a line feed is not part of the text.
    const std::string content = svgt_one(svgt_text("a\nb\r\nc"), 10, 20, 100, 50);
    EXPECT_EQ(content,
              "<text x=\"10\" y=\"22.534\" font-family=\"sans-serif\" font-size=\"4.223\" "
              "font-weight=\"normal\" font-style=\"normal\" text-anchor=\"start\" "
              "letter-spacing=\"0\" fill=\"#000000\" xml:space=\"preserve\">"
              "<tspan x=\"10\" y=\"22.534\">a</tspan><tspan x=\"10\" y=\"27.812\">b</tspan>"
              "<tspan x=\"10\" y=\"33.091\">c</tspan></text>\n");
}

TEST(SvgText, OneLineHasNoTspanAndAFinalLineFeedStartsNoLine) {
    ElementKind kind = svgt_text("Tom & <Jerry>\n");
    // The reference points into kind, and svgt_one gets a copy of kind, so the changes made
    // through text below take effect in the second call.
    auto& text = *kind.get_if<ElementKind::Text>();
    text.align = map::TextAlign::Right;
    text.font = map::FontFamily::Serif;
    text.bold = true;
    text.italic = true;
    text.letter_spacing = 1.5;
    text.color = Color::rgba(255, 0, 128, 128);
    // Right alignment puts the anchor at the right edge of the box, 10 + 100 = 110. The letter
    // spacing is in points like the size: 1.5 x 1.33 px is 0.528 mm. An alpha of 128 gives 128 /
    // 255 = 0.502, and the attribute is absent for opaque colours, as the other tests show.
    EXPECT_EQ(svgt_one(kind, 10, 20, 100, 50),
              "<text x=\"110\" y=\"22.534\" font-family=\"serif\" font-size=\"4.223\" "
              "font-weight=\"bold\" font-style=\"italic\" text-anchor=\"end\" "
              "letter-spacing=\"0.528\" fill=\"#ff0080\" fill-opacity=\"0.502\" "
              "xml:space=\"preserve\">Tom &amp; &lt;Jerry&gt;</text>\n");
    // The centred anchor is the middle of the box, 10 + 100 / 2 = 60. A fully transparent text is
    // still written, with an opacity of 0.
    text.align = map::TextAlign::Center;
    text.color = Color::rgba(1, 2, 3, 0);
    const std::string centred = svgt_one(kind, 10, 20, 100, 50);
    EXPECT_TRUE(centred.starts_with("<text x=\"60\" ")) << centred;
    EXPECT_NE(centred.find(" text-anchor=\"middle\" "), std::string::npos);
    EXPECT_NE(centred.find(" fill=\"#010203\" fill-opacity=\"0\" "), std::string::npos);
}

TEST(SvgText, LinesStopBelowTheBoxAndAtTwoHundred) {
    // S = 4.223 mm; a box S high takes the baselines 0.6 S and 1.85 S (up to
    // y + h + S = y + 2 S), not 3.1 S.
    const double s = 12 * 1.33 / layout::kPxPerMm;
    // Finding b directly before the closing text tag proves that it is the last line written, so d
    // is ruled out as well as c.
    const std::string two = svgt_one(svgt_text("a\nb\nc\nd"), 10, 20, 100, s);
    EXPECT_NE(two.find(">b</tspan></text>"), std::string::npos) << two;
    EXPECT_EQ(two.find(">c</tspan>"), std::string::npos) << two;
    // A box whose bottom lies above the first baseline less S writes no line.
    const std::string none = svgt_one(svgt_text("a\nb"), 10, 20, 100, -0.5 * s);
    EXPECT_NE(none.find(" y=\"22.534\" "), std::string::npos) << none;
    EXPECT_TRUE(none.ends_with("xml:space=\"preserve\"></text>\n")) << none;

    std::string many;
    // At 5.279 mm a line, 300 lines need about 1584 mm. The box of 5000 mm has room for them all,
    // so it is the limit of 200 lines that ends the text at L199.
    for (int i = 0; i < 300; ++i) many += "L" + std::to_string(i) + "\n";
    const std::string capped = svgt_one(svgt_text(many), 0, 0, 100, 5000);
    EXPECT_NE(capped.find(">L199</tspan></text>"), std::string::npos);
    EXPECT_EQ(capped.find(">L200<"), std::string::npos);
}

TEST(SvgText, FontSizeHeldWithinTwoAndFourHundredPoints) {
    struct Case {
        double size;
        std::string_view written;
    };
    // Sizes are held between 2 points (2.66 px, or 0.704 mm) and 400 points (532 px, or 140.758
    // mm). NaN ends up at the lower limit.
    const Case cases[] = {{1, "0.704"},     {2, "0.704"},     {12, "4.223"},
                          {400, "140.758"}, {500, "140.758"}, {kNaN, "0.704"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string content = svgt_one(svgt_text("x", c.size), 0, 0, 50, 50);
        EXPECT_NE(content.find(" font-size=\"" + std::string(c.written) + "\" "), std::string::npos)
            << content;
    }
}

TEST(SvgText, TokensFilledFromTheFirstMapFrameOnly) {
    map::Layout page = svgt_page();
    ElementKind::MapFrame frame;
    // The frame's spelling differs in case from the map's name. The expected text below holds the
    // map's own spelling, so the lookup ignores case and the token comes from the map that was
    // found.
    frame.map = "WORLD";
    frame.scale = 25000;
    page.elements.push_back(svgt_element(2, "frame", 0, 0, 10, 10, frame));
    // Hidden frames still supply the map for the tokens, although they write nothing themselves.
    page.elements.back().visible = false;
    page.elements.push_back(svgt_element(1, "t", 0, 0, 50, 50, svgt_text("{map}|{layout}")));
    std::vector<map::Map> maps;
    // A map that no frame shows stands first in the list, so the test would fail if the tokens
    // simply took the first map.
    maps.push_back(map::Map::create("other"));
    maps.push_back(map::Map::create("World"));
    const auto doc = write_svg(page, maps, 96, layout::PageInfo{});
    ASSERT_TRUE(doc.has_value());
    EXPECT_NE(doc->find("\">World|Atlas</text>"), std::string::npos) << *doc;

    // The first frame shows a map the list doesn't hold: the texts have no
    // map, even though a later frame's map is there.
    frame.map = "missing";
    // The new frame goes to the front because the order of the elements on the page decides which
    // frame is the first.
    page.elements.insert(page.elements.begin(), svgt_element(3, "f0", 0, 0, 10, 10, frame));
    page.elements.front().visible = false;
    // The expected text comes from fill_text with an empty frame context, so the test compares the
    // two ways of having no map and doesn't fix what {map} then turns into.
    const std::string unmapped =
        layout::fill_text("{map}|{layout}", page, layout::PageInfo{}, layout::FrameContext{});
    const auto doc2 = write_svg(page, maps, 96, layout::PageInfo{});
    ASSERT_TRUE(doc2.has_value());
    EXPECT_NE(doc2->find("\">" + unmapped + "</text>"), std::string::npos) << *doc2;
    EXPECT_EQ(doc2->find("World|"), std::string::npos);
}

TEST(SvgShapes, RectangleRadiusOutlineAndOpacity) {
    struct Case {
        double radius;
        double width;
        Color outline;
        std::string_view expected;
    };
    // The radius is held between 0 and half the shorter side: 100 becomes 30 / 2 = 15, while -3
    // and NaN become 0. A width of 0 or less gives no stroke at all, but a transparent outline
    // with a width keeps its stroke and gets an opacity of 0.
    const Case cases[] = {
        {-3, 0, Color::rgb(1, 2, 3),
         "<rect x=\"10\" y=\"20\" width=\"30\" height=\"40\" rx=\"0\" fill=\"#ff0080\" "
         "stroke=\"none\"/>\n"},
        {100, 2, Color::rgb(1, 2, 3),
         "<rect x=\"10\" y=\"20\" width=\"30\" height=\"40\" rx=\"15\" fill=\"#ff0080\" "
         "stroke=\"#010203\" stroke-width=\"0.529\"/>\n"},
        {4.5, 2, Color::rgba(171, 205, 239, 0),
         "<rect x=\"10\" y=\"20\" width=\"30\" height=\"40\" rx=\"4.5\" fill=\"#ff0080\" "
         "stroke=\"#abcdef\" stroke-opacity=\"0\" stroke-width=\"0.529\"/>\n"},
        {kNaN, -1, Color::rgb(1, 2, 3),
         "<rect x=\"10\" y=\"20\" width=\"30\" height=\"40\" rx=\"0\" fill=\"#ff0080\" "
         "stroke=\"none\"/>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        EXPECT_EQ(svgt_one(svgt_rect(c.radius, c.width, Color::rgb(255, 0, 128), c.outline), 10, 20,
                           30, 40),
                  c.expected);
    }
    // A box with a negative side has no room for rounding.
    const std::string flat = svgt_one(svgt_rect(2, 0), 10, 20, -30, 40);
    EXPECT_NE(flat.find(" rx=\"0\" "), std::string::npos) << flat;
}

TEST(SvgShapes, Ellipse) {
    ElementKind::Ellipse e;
    e.fill = Color::rgba(0, 128, 255, 64);
    e.outline = Color::rgb(9, 9, 9);
    e.width = 0;
    // The centre is the middle of the box, 10 + 30 / 2 and 20 + 40 / 2, and the radii are half its
    // sides. An alpha of 64 is written as 64 / 255 = 0.251.
    EXPECT_EQ(svgt_one(e, 10, 20, 30, 40),
              "<ellipse cx=\"25\" cy=\"40\" rx=\"15\" ry=\"20\" fill=\"#0080ff\" "
              "fill-opacity=\"0.251\" stroke=\"none\"/>\n");
    e.width = 2;
    EXPECT_EQ(svgt_one(e, 10, 20, 30, 40),
              "<ellipse cx=\"25\" cy=\"40\" rx=\"15\" ry=\"20\" fill=\"#0080ff\" "
              "fill-opacity=\"0.251\" stroke=\"#090909\" stroke-width=\"0.529\"/>\n");
}

TEST(SvgShapes, LineCoursesWithoutHeads) {
    using map::ArrowHead;
    using map::LineDirection;
    struct Case {
        LineDirection dir;
        std::string_view d;
    };
    // A rising line runs from the bottom left to the top right. Since y grows downwards in SVG, it
    // starts at the larger y. Horizontal and vertical lines run through the middle of the box.
    const Case cases[] = {{LineDirection::Rising, "M10 20L40 0"},
                          {LineDirection::Falling, "M10 0L40 20"},
                          {LineDirection::Horizontal, "M10 10L40 10"},
                          {LineDirection::Vertical, "M25 0L25 20"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        EXPECT_EQ(svgt_one(svgt_line(2, c.dir, ArrowHead::None), 10, 0, 30, 20),
                  "<path d=\"" + std::string(c.d) +
                      "\" fill=\"none\" stroke=\"#112233\" stroke-width=\"0.529\"/>\n");
    }
}

TEST(SvgShapes, ThinnestLineIsHalfAnExportPixel) {
    struct Case {
        double dpi;
        std::string_view width;
    };
    // 1200 dpi is held at 8 x 96.
    const Case cases[] = {{96, "0.132"}, {kNaN, "0.132"}, {1200, "0.017"}, {768, "0.017"}};
    // Half a pixel at 96 dpi is 0.5 x 25.4 / 96 = 0.132 mm, and at 768 dpi it is 0.017 mm. A dpi
    // that isn't a number gives the same width as 96.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        EXPECT_EQ(svgt_one(svgt_line(0, map::LineDirection::Horizontal, map::ArrowHead::None), 10,
                           0, 30, 20, c.dpi),
                  "<path d=\"M10 10L40 10\" fill=\"none\" stroke=\"#112233\" stroke-width=\"" +
                      std::string(c.width) + "\"/>\n");
    }
}

TEST(SvgShapes, ArrowheadsShortenTheLine) {
    // The expected figures fit a head of 6 + 2.5 x width pixels: 11 px, or 2.91 mm, for a width of
    // 2. Its half breadth is 0.45 of that, 1.31 mm. The line stops 0.8 of a head before the tip,
    // at 100 - 2.328 = 97.672, so its square end stays hidden under the head.
    EXPECT_EQ(
        svgt_one(svgt_line(2, map::LineDirection::Horizontal, map::ArrowHead::End), 0, 10, 100, 0),
        "<path d=\"M0 10L97.672 10\" fill=\"none\" stroke=\"#112233\" "
        "stroke-width=\"0.529\"/>\n"
        "<path d=\"M100 10L97.09 11.31L97.09 8.69Z\" fill=\"#112233\"/>\n");
    // Start heads point the other way; with two heads each gets at most 0.4
    // of the length over two.
    EXPECT_EQ(
        svgt_one(svgt_line(2, map::LineDirection::Horizontal, map::ArrowHead::Both), 0, 10, 5, 0),
        "<path d=\"M0.8 10L4.2 10\" fill=\"none\" stroke=\"#112233\" "
        "stroke-width=\"0.529\"/>\n"
        "<path d=\"M0 10L1 9.471L1 10.529Z\" fill=\"#112233\"/>\n"
        "<path d=\"M5 10L4 10.529L4 9.471Z\" fill=\"#112233\"/>\n");
}

TEST(SvgShapes, ZeroLengthLineWithBothHeadsHasFlatHeads) {
    // With no length to share, the heads have a length of 0, but their half breadth doesn't fall
    // below the line's own width of 0.132. All the coordinates must still be plain numbers,
    // although a line without length has no direction of its own.
    EXPECT_EQ(
        svgt_one(svgt_line(0, map::LineDirection::Horizontal, map::ArrowHead::Both), 5, 5, 0, 0),
        "<path d=\"M5 5L5 5\" fill=\"none\" stroke=\"#112233\" stroke-width=\"0.132\"/>\n"
        "<path d=\"M5 5L5 4.868L5 5.132Z\" fill=\"#112233\"/>\n"
        "<path d=\"M5 5L5 5.132L5 4.868Z\" fill=\"#112233\"/>\n");
}

// A page of every native kind, read by the real XML and SVG readers.
map::Layout svgt_native_page() {
    // The names and texts hold an ampersand, quotes and angle brackets, so that xmllint would
    // reject the page if any of them were left unescaped.
    map::Layout page = svgt_page(100, 80);
    page.elements.push_back(
        svgt_element(1, "box & co", 10, 10, 40, 30, svgt_rect(3, 2, Color::rgb(200, 30, 40))));
    page.elements.push_back(
        svgt_element(2, "oval", 60, 10, 30, 20,
                     ElementKind::Ellipse{Color::rgba(0, 0, 255, 128), Color::rgb(0, 0, 0), 1}));
    page.elements.push_back(svgt_element(3, "title \"<1>\"", 10, 50, 80, 20,
                                         svgt_text("First & 'second'\nthird <line>")));
    page.elements.push_back(
        svgt_element(4, "arrow", 10, 70, 80, 5,
                     svgt_line(1.5, map::LineDirection::Rising, map::ArrowHead::Both)));
    return page;
}

TEST(SvgReaders, XmllintAcceptsTheDocument) {
    tests::TempDir dir;
    const auto path = dir.put("page.svg", svgt_write(svgt_native_page()));
    int status = 0;
    // The single quotes keep a path with spaces together. With --noout the tool prints nothing but
    // complaints, so the output must be empty as well.
    const std::string out = svgt_run("xmllint --noout '" + path.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
}

TEST(SvgReaders, RsvgDrawsTheRectangleInItsFill) {
    tests::TempDir dir;
    const auto path = dir.put("page.svg", svgt_write(svgt_native_page()));
    const std::string png = dir.at("page.png");
    int status = 0;
    // At 96 dpi the drawn picture has the pixel scale of kPxPerMm, which lets the checks below
    // turn millimetres into pixels with that one constant.
    const std::string out =
        svgt_run("rsvg-convert -d 96 -p 96 -o '" + png + "' '" + path.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    const std::string bytes = tests::TempDir::read(png);
    const auto picture = data::picture::decode_rgba8(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 4096, 4096,
        std::uint64_t{64} << 20);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    // 100 x 80 mm at 96 dpi, rounded up by the reader.
    EXPECT_EQ(picture->width, 378u);
    EXPECT_EQ(picture->height, 303u);
    // Reads the pixel that holds a point of the page. The pixels are stored row by row with four
    // bytes each, in the order red, green, blue, alpha.
    const auto rgba = [&](double x_mm, double y_mm) {
        const std::size_t x = static_cast<std::size_t>(x_mm * layout::kPxPerMm);
        const std::size_t y = static_cast<std::size_t>(y_mm * layout::kPxPerMm);
        const std::size_t at = (y * picture->width + x) * 4;
        return std::vector<int>{picture->pixels[at], picture->pixels[at + 1],
                                picture->pixels[at + 2], picture->pixels[at + 3]};
    };
    EXPECT_EQ(rgba(30, 25), (std::vector<int>{200, 30, 40, 255}));  // the rectangle
    EXPECT_EQ(rgba(5, 5), (std::vector<int>{255, 255, 255, 255}));  // the white page
    // The half-transparent blue ellipse over white.
    const auto oval = rgba(75, 20);
    // With an alpha of 128 about half of the white remains in red: 255 x 127 / 255 = 127. The
    // tolerance leaves room for the reader's rounding, and blue is full in both colours.
    EXPECT_NEAR(oval[0], 127, 3);
    EXPECT_NEAR(oval[2], 255, 1);
}

// A picture element holding a small opaque PNG of one colour.
ElementKind svgt_picture(Color color) {
    // The picture is twice as wide as high, the same shape as the 30 x 15 and 40 x 20 boxes the
    // tests place it in.
    auto pixmap = Pixmap::create(4, 2);
    pixmap->fill(color);
    const std::vector<std::uint8_t> png = pixmap->encode_png();
    return ElementKind::Picture{base::base64_encode(std::span<const std::uint8_t>(png))};
}

// The PNG bytes of the document's first embedded picture.
std::string svgt_embedded_png(const std::string& doc) {
    constexpr std::string_view kStart = "xlink:href=\"data:image/png;base64,";
    const std::size_t from = doc.find(kStart);
    if (from == std::string::npos) return {};
    const std::size_t begin = from + kStart.size();
    // Base64 contains no quotation mark, so the first closing quote after the start ends the data.
    // A missing start or end and broken data all give an empty string.
    const std::size_t end = doc.find("\"/>\n", begin);
    if (end == std::string::npos) return {};
    return base::base64_decode_to_string(std::string_view(doc).substr(begin, end - begin))
        .value_or("");
}

TEST(SvgEmbedded, PictureSnappedToPagePixelsAtTheDpi) {
    struct Case {
        double dpi;
        std::uint32_t width, height;
        std::string_view rect;
    };
    // The box grows outwards to whole pixels. At 96 dpi its left edge is 10.1 x 3.7795 = 38.17,
    // taken down to 38, and its right edge is 40.1 x 3.7795 = 151.56, taken up to 152. That makes
    // 114 pixels, placed at 38 / 3.7795 = 10.054 mm. At 300 dpi the same steps give 119 to 474, or
    // 355 pixels.
    const Case cases[] = {
        {96, 114, 58, "x=\"10.054\" y=\"19.844\" width=\"30.162\" height=\"15.346\""},
        {300, 355, 178, "x=\"10.075\" y=\"19.981\" width=\"30.057\" height=\"15.071\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        map::Layout page = svgt_page();
        page.elements.push_back(
            svgt_element(1, "pic", 10.1, 20, 30, 15, svgt_picture(Color::rgb(0, 160, 0))));
        const std::string body = svgt_body(svgt_write(page, c.dpi));
        const std::string open =
            "<g id=\"element-1\" inkscape:label=\"pic\" inkscape:groupmode=\"layer\">\n<image " +
            std::string(c.rect) +
            " preserveAspectRatio=\"none\" xlink:href=\"data:image/png;base64,";
        EXPECT_TRUE(body.starts_with(open)) << body.substr(0, 300);
        EXPECT_TRUE(body.ends_with("\"/>\n</g>\n"));
        const std::string png = svgt_embedded_png(body);
        const auto size = tests::png_size(png);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ((*size)[0], c.width);
        EXPECT_EQ((*size)[1], c.height);
        const auto pixels = data::picture::decode_rgba8(
            std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()), 4096, 4096,
            std::uint64_t{64} << 20);
        ASSERT_TRUE(pixels.has_value()) << pixels.error();
        // The middle pixel lies well away from the edge pixels, which the box covers only in part.
        // The checks read its green and its alpha.
        const std::size_t centre = ((c.height / 2) * c.width + c.width / 2) * 4;
        EXPECT_EQ(pixels->pixels[centre + 1], 160);
        EXPECT_EQ(pixels->pixels[centre + 3], 255);
    }
}

TEST(SvgEmbedded, MapFrameEmbeddedAtItsSnappedSize) {
    std::vector<map::Map> maps;
    maps.push_back(map::Map::create("World"));
    map::Layout page = svgt_page();
    ElementKind::MapFrame frame;
    // The lower-case name finds the map called World, as in the token test.
    frame.map = "world";
    frame.scale = 50'000'000;
    frame.shape.kind = map::FrameShape::Kind::Circle;
    page.elements.push_back(svgt_element(1, "frame", 20, 20, 100, 60, frame));
    const auto doc = write_svg(page, maps, 96, layout::PageInfo{});
    ASSERT_TRUE(doc.has_value());
    // Pixels 75..454 across and 75..303 down at 3.7795 px/mm.
    EXPECT_NE(doc->find("<image x=\"19.844\" y=\"19.844\" width=\"100.277\" "
                        "height=\"60.325\" preserveAspectRatio=\"none\" "),
              std::string::npos);
    // The embedded picture has one pixel for each page pixel of the snapped box: 454 - 75 = 379
    // across and 303 - 75 = 228 down.
    const auto size = tests::png_size(svgt_embedded_png(*doc));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ((*size)[0], 379u);
    EXPECT_EQ((*size)[1], 228u);
}

TEST(SvgEmbedded, ElementOffThePageKeepsAnEmptyGroup) {
    map::Layout page = svgt_page();
    // The element starts at 300 mm, beyond the right edge of the page at 210 mm, so there are no
    // pixels to embed.
    page.elements.push_back(
        svgt_element(1, "away", 300, 20, 30, 15, svgt_picture(Color::rgb(0, 160, 0))));
    EXPECT_EQ(svgt_body(svgt_write(page)),
              "<g id=\"element-1\" inkscape:label=\"away\" inkscape:groupmode=\"layer\">\n</g>\n");
}

TEST(SvgEmbedded, AnElementThatCannotBeDrawnGivesNoDocument) {
    std::vector<map::Map> maps;
    maps.push_back(map::Map::create("World"));
    map::Layer layer =
        map::Layer::from_dataset(1, data::Dataset("roads", geom::GeometryType::Polygon, {}));
    // A shapefile that the frame's drawing can't open.
    layer.source = map::SourceLayer{};
    layer.source->path = "/nonexistent/roads.shp";
    maps[0].layers.push_back(std::move(layer));

    map::Layout page = svgt_page();
    // The box can be written without trouble. It shows that one failing element refuses the whole
    // document, so a caller doesn't get a page with a part missing.
    page.elements.push_back(svgt_element(1, "box", 0, 0, 10, 10, svgt_rect(0, 0)));
    ElementKind::MapFrame frame;
    frame.map = "world";
    frame.scale = 50'000'000;
    page.elements.push_back(svgt_element(2, "frame", 20, 20, 100, 60, frame));
    // The sink swallows the warnings while the layer fails. It is set back before the first
    // ASSERT, which on failure would return and leave later tests without their warnings.
    base::log::set_warning_sink([](std::string_view) {});
    const auto doc = write_svg(page, maps, 96, layout::PageInfo{});
    base::log::set_warning_sink({});
    ASSERT_FALSE(doc.has_value());
    // The failure names the layer the frame could not draw.
    EXPECT_EQ(doc.error().kind, layout::PageFailure::Kind::LayerPending);
    EXPECT_EQ(doc.error().layer, "roads");
    // Hidden, the frame is not drawn and the document is whole.
    page.elements.back().visible = false;
    EXPECT_TRUE(write_svg(page, maps, 96, layout::PageInfo{}).has_value());
}

TEST(SvgReaders, EmbeddedPictureReadByXmllintAndRsvg) {
    map::Layout page = svgt_native_page();
    // The picture is the last element and so is painted on top of the others. Its middle, at 75
    // and 47.5 mm, must show its own green unmixed.
    page.elements.push_back(
        svgt_element(9, "pic", 60, 40, 30, 15, svgt_picture(Color::rgb(0, 160, 0))));
    tests::TempDir dir;
    const auto path = dir.put("page.svg", svgt_write(page));
    int status = 0;
    std::string out = svgt_run("xmllint --noout '" + path.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    const std::string png = dir.at("page.png");
    out =
        svgt_run("rsvg-convert -d 96 -p 96 -o '" + png + "' '" + path.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    const std::string bytes = tests::TempDir::read(png);
    const auto picture = data::picture::decode_rgba8(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 4096, 4096,
        std::uint64_t{64} << 20);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    const std::size_t x = static_cast<std::size_t>(75 * layout::kPxPerMm);
    const std::size_t y = static_cast<std::size_t>(47.5 * layout::kPxPerMm);
    const std::size_t at = (y * picture->width + x) * 4;
    EXPECT_EQ((std::vector<int>{picture->pixels[at], picture->pixels[at + 1],
                                picture->pixels[at + 2], picture->pixels[at + 3]}),
              (std::vector<int>{0, 160, 0, 255}));
}

// The World Atlas's countries as the one layer of a map named World.
map::Map svgt_world() {
    map::Map world = map::Map::create("World");
    // The atlas lies outside the test data: the path goes up two levels from ORVELLA_TEST_DATA and
    // then into the assets folder.
    const std::string text =
        tests::TempDir::read(std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
                             "assets/world-atlas/countries-default.geojson");
    auto read = data::io::read_geojson_text(text, "countries");
    EXPECT_TRUE(read.has_value());
    // If the file can't be read the map is returned without layers, and the caller stops at its
    // check for an empty layer list.
    if (read) world.layers.push_back(map::Layer::from_dataset(1, std::move(read->dataset)));
    return world;
}

// Counts matches that don't overlap, as each search goes on after the last match. The text looked
// for must not be empty, because the position would then stay where it is and the loop would not
// end.
std::size_t svgt_count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

TEST(SvgReaders, WorldAtlasA4PageOneLayerPerVisibleElement) {
    std::vector<map::Map> maps;
    maps.push_back(svgt_world());
    ASSERT_FALSE(maps[0].layers.empty());

    map::Layout page = svgt_page();
    ElementKind::MapFrame world;
    world.map = "World";
    world.scale = 120'000'000;
    // The circle leaves the corners of the 180 x 140 box empty, which the last pixel check of this
    // test relies on.
    world.shape.kind = map::FrameShape::Kind::Circle;
    world.extent_of = 2;
    page.elements.push_back(svgt_element(1, "world", 15, 30, 180, 140, world));
    ElementKind::MapFrame inset;
    inset.map = "World";
    inset.center = {10, 50};
    inset.scale = 30'000'000;
    page.elements.push_back(svgt_element(2, "inset", 140, 180, 55, 40, inset));
    page.elements.push_back(
        svgt_element(3, "title", 15, 10, 180, 15, svgt_text("{map} {scale}", 20)));
    page.elements.push_back(
        svgt_element(4, "logo", 15, 180, 40, 20, svgt_picture(Color::rgb(0, 160, 0))));
    page.elements.push_back(
        svgt_element(5, "box", 15, 230, 60, 30, svgt_rect(5, 2, Color::rgb(200, 30, 40))));
    page.elements.push_back(
        svgt_element(6, "oval", 90, 230, 40, 30,
                     ElementKind::Ellipse{Color::rgb(30, 40, 200), Color::rgb(0, 0, 0), 1}));
    page.elements.push_back(
        svgt_element(7, "arrow", 140, 240, 50, 10,
                     svgt_line(3, map::LineDirection::Horizontal, map::ArrowHead::End)));
    // The hidden rectangle covers the whole page and is the last element, so drawing it by mistake
    // would paint over every pixel checked below.
    page.elements.push_back(svgt_element(8, "hidden", 0, 0, 210, 297, svgt_rect(0, 0)));
    page.elements.back().visible = false;

    const auto doc = write_svg(page, maps, 96, layout::PageInfo{});
    ASSERT_TRUE(doc.has_value());
    // Eight elements less the hidden one leave seven groups. The three images are the two map
    // frames and the logo; text, box, oval and arrow are written as native SVG.
    EXPECT_EQ(svgt_count(*doc, " inkscape:groupmode=\"layer\">\n"), 7u);
    EXPECT_EQ(svgt_count(*doc, "<image "), 3u);
    EXPECT_EQ(doc->find("id=\"element-8\""), std::string::npos);
    EXPECT_NE(doc->find("<g id=\"element-5\" inkscape:label=\"box\" inkscape:groupmode=\"layer\">\n"
                        "<rect x=\"15\" y=\"230\" width=\"60\" height=\"30\" rx=\"5\" "
                        "fill=\"#c81e28\" stroke=\"#010203\" stroke-width=\"0.529\"/>\n</g>\n"),
              std::string::npos);
    EXPECT_NE(doc->find("<ellipse cx=\"110\" cy=\"245\" rx=\"20\" ry=\"15\" fill=\"#1e28c8\" "
                        "stroke=\"#000000\" stroke-width=\"0.265\"/>\n"),
              std::string::npos);
    // For a width of 3 the head is 6 + 2.5 x 3 = 13.5 px, or 3.572 mm, long. The line ends 0.8 of
    // that before the tip: 190 - 2.857 = 187.143.
    EXPECT_NE(doc->find("<path d=\"M140 245L187.143 245\" fill=\"none\" stroke=\"#112233\" "
                        "stroke-width=\"0.794\"/>\n<path d=\"M190 245L186.428 246.607L186.428 "
                        "243.393Z\" fill=\"#112233\"/>\n"),
              std::string::npos);
    // The beginning of the title is enough to show that both tokens were filled; the number after
    // the colon is left open.
    EXPECT_NE(doc->find(">World 1:"), std::string::npos);

    tests::TempDir dir;
    const auto path = dir.put("page.svg", *doc);
    int status = 0;
    std::string out = svgt_run("xmllint --noout '" + path.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    const std::string png = dir.at("page.png");
    out =
        svgt_run("rsvg-convert -d 96 -p 96 -o '" + png + "' '" + path.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    const std::string bytes = tests::TempDir::read(png);
    const auto picture = data::picture::decode_rgba8(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 4096, 4096,
        std::uint64_t{64} << 20);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    const auto rgba = [&](double x_mm, double y_mm) {
        const std::size_t x = static_cast<std::size_t>(x_mm * layout::kPxPerMm);
        const std::size_t y = static_cast<std::size_t>(y_mm * layout::kPxPerMm);
        const std::size_t at = (y * picture->width + x) * 4;
        return std::vector<int>{picture->pixels[at], picture->pixels[at + 1],
                                picture->pixels[at + 2], picture->pixels[at + 3]};
    };
    // The three points are the middles of the box, the oval and the logo, away from their outlines
    // and edges, so the colours must match exactly.
    EXPECT_EQ(rgba(45, 245), (std::vector<int>{200, 30, 40, 255}));
    EXPECT_EQ(rgba(110, 245), (std::vector<int>{30, 40, 200, 255}));
    EXPECT_EQ(rgba(35, 190), (std::vector<int>{0, 160, 0, 255}));
    // Outside the circle of the world frame the page stays white.
    EXPECT_EQ(rgba(17, 32), (std::vector<int>{255, 255, 255, 255}));
}

}  // namespace svg_test
}  // namespace orvella::render
