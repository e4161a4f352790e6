/*
 * Draws text, pictures, rectangles, ellipses and lines on white pages and checks the outcome in
 * three ways: by single pixels, by the box that holds the ink, or by comparing two pages word for
 * word. Most tests build an ElPage, take its context and call one drawer with a pixel rectangle,
 * so the element's own position plays no part. The drawers report success even when they draw
 * nothing or a placeholder, which is why the pixels are checked besides the return value. The last
 * test places elements in millimetres and runs the whole of draw_page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/layout/drawer_page.hpp"
#include "render/layout/shape_path.hpp"
#include "render/pixmap.hpp"

namespace orvella::render::layout {
namespace elements_test {

using map::Color;

constexpr Color kWhite = Color::rgb(255, 255, 255);
constexpr Color kRed = Color::rgb(220, 20, 20);
constexpr Color kBlue = Color::rgb(20, 40, 200);
constexpr Color kBlack = Color::rgb(0, 0, 0);

// One page picture with everything an element drawer is handed.
struct ElPage : test_pages::DrawerPage {
    // The page is set up for r = 1. A test that wants another scale sets r before it calls
    // context(), which copies the value; the layout's size in millimetres stays as computed here.
    ElPage(std::uint32_t w, std::uint32_t h) : DrawerPage(w, h, kWhite) {
        layout.name = "Atlas sheet";
    }
};

// Position and size stay at their defaults, because the drawers called directly take a pixel
// rectangle instead. Only the page test at the end fills them in.
map::Element el_element(std::uint32_t id, map::ElementKind kind) {
    map::Element e;
    e.id = id;
    e.kind = std::move(kind);
    return e;
}

map::ElementKind::Text el_text(std::string text, double size,
                               map::TextAlign align = map::TextAlign::Left) {
    map::ElementKind::Text t;
    t.text = std::move(text);
    t.size = size;
    t.color = kBlack;
    t.align = align;
    return t;
}

// Draws a text element alone on a fresh white page.
Pixmap el_draw_text(const map::ElementKind::Text& text, const PixelRect& rect,
                    std::uint32_t w = 400, std::uint32_t h = 300) {
    ElPage p(w, h);
    auto ctx = p.context();
    const map::Element e = el_element(1, text);
    EXPECT_TRUE(draw_text_element(ctx, e, rect));
    // `p.page` is a member and not a local variable, so without std::move the return would ask for
    // a copy of the picture.
    return std::move(p.page);
}

bool el_same(const Pixmap& a, const Pixmap& b) {
    // The sizes have to be compared first: std::equal reads as many words from `b` as `a` has, and
    // would run past the end of a smaller picture. Widening to size_t keeps the product out of
    // 32-bit arithmetic.
    return a.width() == b.width() && a.height() == b.height() &&
           std::equal(a.words(), a.words() + std::size_t{a.width()} * a.height(), b.words());
}

bool el_inked(const PremulPixel& p) {
    // One channel under 200 is enough, so red counts as well as black. Faint edge pixels are left
    // out: black has to cover more than about 22 per cent of a white pixel to be seen as ink.
    return p.r < 200 || p.g < 200 || p.b < 200;
}

// The rows and columns holding ink (not near white), or nothing on a blank page.
struct ElInk {
    // All four bounds are inclusive, so a box from left 20 to right 29 is ten pixels wide.
    std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
};
std::optional<ElInk> el_ink(const Pixmap& pm, std::uint32_t y_from = 0,
                            std::uint32_t y_to = UINT32_MAX) {
    std::optional<ElInk> box;
    // Only rows from y_from up to but not including y_to are read, which lets a test look at one
    // line of text at a time. The default end is cut to the page's height.
    for (std::uint32_t y = y_from; y < std::min(y_to, pm.height()); ++y) {
        for (std::uint32_t x = 0; x < pm.width(); ++x) {
            if (!el_inked(pm.pixel(x, y))) continue;
            // The first inked pixel starts the box. Starting from the zeros of ElInk instead would
            // pin left and top to 0.
            if (!box) box = ElInk{x, x, y, y};
            box->left = std::min(box->left, x);
            box->right = std::max(box->right, x);
            box->top = std::min(box->top, y);
            box->bottom = std::max(box->bottom, y);
        }
    }
    return box;
}

// Alpha is compared too, so a pixel left transparent does not pass for white. The colours passed
// in are opaque, for which premultiplied and plain values are the same.
bool el_near(const PremulPixel& p, Color c, int tolerance = 3) {
    return std::abs(int{p.r} - c.r) <= tolerance && std::abs(int{p.g} - c.g) <= tolerance &&
           std::abs(int{p.b} - c.b) <= tolerance && std::abs(int{p.a} - c.a) <= tolerance;
}

TEST(LayoutTextElement, SizeIsHeldBetweenTwoAndFourHundredPoints) {
    const PixelRect small{10, 10, 390, 290};
    const Pixmap at1 = el_draw_text(el_text("Hx", 1), small);
    const Pixmap at2 = el_draw_text(el_text("Hx", 2), small);
    const Pixmap at3 = el_draw_text(el_text("Hx", 3), small);
    // Two blank pages would also be equal, so the 2 pt text must have left ink before the
    // comparison means anything. The 3 pt page then shows that sizes above the lower limit are
    // still told apart.
    ASSERT_TRUE(el_ink(at2).has_value());
    EXPECT_TRUE(el_same(at1, at2));
    EXPECT_FALSE(el_same(at2, at3));

    const PixelRect big{0, 0, 1400, 700};
    const Pixmap at400 = el_draw_text(el_text("H", 400), big, 1400, 700);
    const Pixmap at500 = el_draw_text(el_text("H", 500), big, 1400, 700);
    const Pixmap at390 = el_draw_text(el_text("H", 390), big, 1400, 700);
    const auto ink = el_ink(at400);
    ASSERT_TRUE(ink.has_value());
    // A capital at 400 pt (532 px) is far taller than 300 px.
    EXPECT_GT(ink->bottom - ink->top, 300u);
    EXPECT_TRUE(el_same(at400, at500));
    // 390 pt lies just under the upper limit and must look different; otherwise the match of 400
    // and 500 could come from a lower limit.
    EXPECT_FALSE(el_same(at400, at390));
}

TEST(LayoutTextElement, LinesSplitAtLineFeedsAndStackByLineHeight) {
    // fs = 20 × 1.33 = 26.6 px: line k centred on 10 + 15.96 + 33.25 k.
    const PixelRect rect{10, 10, 390, 290};
    const Pixmap crlf = el_draw_text(el_text("Ab\r\nCd", 20), rect);
    const Pixmap lf = el_draw_text(el_text("Ab\nCd", 20), rect);
    EXPECT_TRUE(el_same(crlf, lf));
    // Row 43 is about halfway between the two line centres, 25.96 and 59.21, so each window holds
    // the ink of one line. The tolerance of 5 px allows for letters whose ink is not centred on
    // their line.
    const auto first = el_ink(lf, 0, 43);
    const auto second = el_ink(lf, 43, 80);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_NEAR((first->top + first->bottom) / 2.0, 26.0, 5.0);
    EXPECT_NEAR((second->top + second->bottom) / 2.0, 59.2, 5.0);
    EXPECT_FALSE(el_ink(lf, 80).has_value());

    // A final line feed adds nothing; an empty line in between keeps its place.
    EXPECT_TRUE(
        el_same(el_draw_text(el_text("Ab\n", 20), rect), el_draw_text(el_text("Ab", 20), rect)));
    const Pixmap gap = el_draw_text(el_text("Ab\n\nCd", 20), rect);
    // Rows 43 to 75 belong to the empty second line. The third is centred on 10 + 15.96 + 2 ×
    // 33.25 = 92.46, just as if the second line held text.
    EXPECT_FALSE(el_ink(gap, 43, 76).has_value());
    const auto third = el_ink(gap, 76);
    ASSERT_TRUE(third.has_value());
    EXPECT_NEAR((third->top + third->bottom) / 2.0, 92.5, 5.0);
}

TEST(LayoutTextElement, StopsBelowTheElementAndAfterTwoHundredLines) {
    // fs = 13.3 px; the box ends at y 40, so centres up to 53.3 are drawn:
    // lines 0..2 (centres 7.98, 24.6, 41.2), line 3 (57.9) is not.
    const PixelRect rect{0, 0, 300, 40};
    const Pixmap pm = el_draw_text(el_text("A\nB\nC\nD\nE", 10), rect);
    // The third line is centred on 41.2, already below the box's end at 40, and is still drawn
    // because the limit is one font size further down, 40 + 13.3.
    EXPECT_TRUE(el_ink(pm, 34, 50).has_value());
    EXPECT_FALSE(el_ink(pm, 51).has_value());

    // 201 lines in a tall box at 4 pt (5.32 px, 6.65 px a line): line 199 is
    // centred on y 1326.5, line 200 would be on 1333.2 and is not drawn.
    std::string many;
    // The line feed after the last H opens no further line, so this makes 201 lines and not 202.
    // The box is 1390 px high, well beyond the 1333.2 of the last one, so only the line count can
    // stop it.
    for (int i = 0; i < 201; ++i) many += "H\n";
    const Pixmap tall = el_draw_text(el_text(many, 4), PixelRect{0, 0, 50, 1390}, 60, 1400);
    EXPECT_TRUE(el_ink(tall, 1320, 1331).has_value());
    EXPECT_FALSE(el_ink(tall, 1331).has_value());
}

TEST(LayoutTextElement, CentreAndRightAlignByInk) {
    // Round letters at 60 pt stand well clear of their pen position, so an
    // alignment by advance would land several pixels off.
    const PixelRect rect{20, 10, 380, 140};
    const Pixmap left = el_draw_text(el_text("oo", 60, map::TextAlign::Left), rect);
    const auto l = el_ink(left);
    ASSERT_TRUE(l.has_value());
    // Left-aligned text starts at its pen position, so the blank space in front of a round "o"
    // remains and the ink begins 3 to 11 px inside the edge at 20.
    EXPECT_GE(l->left, 23u);
    EXPECT_LT(l->left, 32u);

    const Pixmap right = el_draw_text(el_text("oo", 60, map::TextAlign::Right), rect);
    const Pixmap padded = el_draw_text(el_text("oo   ", 60, map::TextAlign::Right), rect);
    // Trailing spaces leave no ink, so they must not push right-aligned text to the left.
    EXPECT_TRUE(el_same(right, padded));
    const auto ink = el_ink(right);
    ASSERT_TRUE(ink.has_value());
    // The rectangle ends at 380, so the last column inside it is 379. The letter's own side space
    // must not show here, unlike at the left.
    EXPECT_NEAR(ink->right, 379.0, 1.5);

    const Pixmap centre = el_draw_text(el_text("oo", 60, map::TextAlign::Center), rect);
    const auto c = el_ink(centre);
    ASSERT_TRUE(c.has_value());
    // `right` is inclusive, so 1 is added before halving to get the true middle, which should be
    // (20 + 380) / 2 = 200.
    EXPECT_NEAR((c->left + c->right + 1) / 2.0, 200.0, 1.5);

    // The three differ only by a shift.
    EXPECT_NEAR(double(l->right - l->left), double(ink->right - ink->left), 1.0);
    EXPECT_NEAR(double(c->right - c->left), double(ink->right - ink->left), 1.0);
}

TEST(LayoutTextElement, LetterSpacingWidensTheLineByPoints) {
    const PixelRect rect{10, 10, 390, 100};
    map::ElementKind::Text plain = el_text("abcde", 20);
    map::ElementKind::Text spaced = plain;
    spaced.letter_spacing = 5;  // 6.65 px between letters, four gaps
    const auto a = el_ink(el_draw_text(plain, rect));
    const auto b = el_ink(el_draw_text(spaced, rect));
    ASSERT_TRUE(a && b);
    // The ink widths are compared, not the right edges, so the blank space around the outer
    // letters cancels out and only the four gaps remain: 4 × 5 × 1.33 = 26.6 px.
    EXPECT_NEAR(double(b->right - b->left) - double(a->right - a->left), 26.6, 2.0);
}

TEST(LayoutTextElement, SlantAndColourReachTheDrawing) {
    // The tests draw with the one built-in face, so bold and serif fall back
    // to it; the slant and the colour still show.
    const PixelRect rect{10, 10, 390, 100};
    const map::ElementKind::Text plain = el_text("Style", 24);
    const Pixmap base = el_draw_text(plain, rect);
    map::ElementKind::Text italic = plain, red = plain;
    italic.italic = true;
    red.color = kRed;
    EXPECT_FALSE(el_same(base, el_draw_text(italic, rect)));
    const Pixmap reddened = el_draw_text(red, rect);
    EXPECT_FALSE(el_same(base, reddened));
    bool found = false;
    // Most edge pixels are a blend of red and white, so the search goes on until it meets one
    // pixel that the letters cover fully.
    for (std::uint32_t y = 0; y < reddened.height() && !found; ++y)
        for (std::uint32_t x = 0; x < reddened.width() && !found; ++x)
            found = el_near(reddened.pixel(x, y), kRed);
    EXPECT_TRUE(found);
}

TEST(LayoutTextElement, TokensAreFilledForThePageAndTheFirstFrame) {
    const PixelRect rect{10, 10, 390, 100};
    ElPage p(400, 300);
    p.info.number = 7;
    p.info.count = 9;
    p.maps.emplace_back().name = "Rivers";
    p.maps.emplace_back().name = "Lakes";
    map::ElementKind::MapFrame frame;
    frame.map = "Rivers";
    p.layout.elements.push_back(el_element(4, frame));
    frame.map = "Lakes";
    p.layout.elements.push_back(el_element(5, frame));
    // The last number in a view is the id of its frame element, and the first is an index into
    // maps. Element 4 comes first in the layout, so {map} has to become "Rivers".
    p.frames.push_back(FrameView{0, 0.0, 0.0, 1000.0, 0, 0, 100, 100, 4});
    p.frames.push_back(FrameView{1, 0.0, 0.0, 1000.0, 0, 0, 100, 100, 5});
    const map::Element text = el_element(6, el_text("{map} {page}/{pages}", 20));
    auto ctx = p.context();
    ASSERT_TRUE(draw_text_element(ctx, text, rect));
    ASSERT_TRUE(el_ink(p.page).has_value());
    EXPECT_TRUE(el_same(p.page, el_draw_text(el_text("Rivers 7/9", 20), rect)));
    // Shows that the match above depends on the map's name, and that the second frame's map would
    // give another picture.
    EXPECT_FALSE(el_same(p.page, el_draw_text(el_text("Lakes 7/9", 20), rect)));
}

TEST(LayoutTextElement, FrameContextComesFromTheFirstMapFrameOnly) {
    ElPage p(10, 10);
    p.maps.emplace_back().name = "First";
    p.maps.emplace_back().name = "Second";
    map::ElementKind::MapFrame frame;
    p.layout.elements.push_back(el_element(1, el_text("t", 10)));
    p.layout.elements.push_back(el_element(2, frame));
    p.layout.elements.push_back(el_element(3, frame));
    // The first frame shows maps[1], so code that simply took the first map would be caught. The
    // pointer comparison also requires the result to point into the page's own list, not to a
    // copy. The steps below build on each other, each changing the page the last one left.
    p.frames.push_back(FrameView{1, 5.0, 6.0, 7.0, 0, 0, 10, 10, 2});
    p.frames.push_back(FrameView{0, 1.0, 1.0, 1.0, 0, 0, 10, 10, 3});
    FrameContext fc = text_frame_context(p.context());
    EXPECT_EQ(fc.map, &p.maps[1]);
    EXPECT_EQ(fc.center_x, 5.0);
    EXPECT_EQ(fc.center_y, 6.0);
    EXPECT_EQ(fc.resolution, 7.0);

    // The first frame's map is not in the list: no map, and the later frame
    // is not looked at.
    p.frames[0].map = 9;
    EXPECT_EQ(text_frame_context(p.context()).map, nullptr);
    // The first frame has no view: no map either.
    p.frames.erase(p.frames.begin());
    // After the erase, frame 2 has no view, while frame 3 still has a valid one. The result must
    // be null all the same: the first frame in the layout decides, not the first one that has a
    // view.
    EXPECT_EQ(text_frame_context(p.context()).map, nullptr);
    // No map frame at all.
    p.layout.elements.resize(1);
    EXPECT_EQ(text_frame_context(p.context()).map, nullptr);
}

// A picture of `w` × `h` pixels in one colour, as Base64 PNG text.
std::string el_picture_text(std::uint32_t w, std::uint32_t h, Color color) {
    Pixmap pm = *Pixmap::create(w, h);
    pm.fill(color);
    return base::base64_encode(pm.encode_png());
}

TEST(LayoutPictureElement, FittedFullWidthAndCentredVertically) {
    ElPage p(240, 240);
    map::ElementKind::Picture pic;
    pic.image = el_picture_text(400, 100, kRed);
    auto ctx = p.context();
    // A 200 px square: the picture is drawn 200 × 50, rows 95..145.
    ASSERT_TRUE(draw_picture_element(ctx, el_element(1, pic), PixelRect{20, 20, 220, 220}));
    // The picture is halved to fit the width and leaves (200 - 50) / 2 = 75 px above and below.
    // The probes keep 1 to 3 px away from its edges, where scaling may blend colours.
    EXPECT_TRUE(el_near(p.page.pixel(120, 120), kRed));
    EXPECT_TRUE(el_near(p.page.pixel(21, 120), kRed));
    EXPECT_TRUE(el_near(p.page.pixel(218, 120), kRed));
    EXPECT_TRUE(el_near(p.page.pixel(120, 96), kRed));
    EXPECT_TRUE(el_near(p.page.pixel(120, 143), kRed));
    EXPECT_TRUE(el_near(p.page.pixel(120, 92), kWhite));
    EXPECT_TRUE(el_near(p.page.pixel(120, 147), kWhite));
    EXPECT_TRUE(el_near(p.page.pixel(18, 120), kWhite));
    EXPECT_TRUE(el_near(p.page.pixel(222, 120), kWhite));
}

TEST(LayoutPictureElement, UndecodablePictureShowsThePlaceholder) {
    const PixelRect rect{20, 20, 220, 120};
    ElPage expected(240, 240);
    draw_placeholder(expected.page, rect, "Picture", 1.0);
    // Three texts without a picture: none at all, plain words, and proper Base64 that holds only
    // the eight signature bytes of a PNG file. Each has to give the same placeholder and a true
    // result.
    for (const std::string& bad : {std::string{}, std::string{"not a picture"},
                                   base::base64_encode(std::string_view{"\x89PNG\r\n\x1a\n"})}) {
        ElPage p(240, 240);
        map::ElementKind::Picture pic;
        pic.image = bad;
        auto ctx = p.context();
        ASSERT_TRUE(draw_picture_element(ctx, el_element(1, pic), rect));
        EXPECT_TRUE(el_same(p.page, expected.page)) << bad;
        // Rules out a placeholder that draws nothing, in which case two blank pages would have
        // matched above.
        EXPECT_FALSE(el_same(p.page, ElPage(240, 240).page));
    }
}

map::ElementKind::Rectangle el_rectangle(double width, double radius) {
    map::ElementKind::Rectangle rect;
    rect.fill = kRed;
    rect.outline = kBlue;
    rect.width = width;
    rect.radius = radius;
    return rect;
}

TEST(LayoutShapeElement, RectangleRadiusIsHeldToHalfTheShortSide) {
    // 20 × 10 mm at 96 dpi; a radius of 100 mm gives round ends of 5 mm.
    ElPage p(120, 80);
    // The box is about 75.6 × 37.8 px, and rr = 18.9 px is half its short side. With the radius
    // held to that, each end is a half circle.
    const double w = 20 * kPxPerMm, h = 10 * kPxPerMm, rr = 5 * kPxPerMm;
    const PixelRect rect{20, 20, static_cast<float>(20 + w), static_cast<float>(20 + h)};
    auto ctx = p.context();
    ASSERT_TRUE(draw_rectangle_element(ctx, el_element(1, el_rectangle(0, 100)), rect));
    const auto at = [&](double x, double y) {
        return p.page.pixel(static_cast<std::uint32_t>(std::floor(x)),
                            static_cast<std::uint32_t>(std::floor(y)));
    };
    // The left end's centre and the middle of the straight edges are inside.
    EXPECT_TRUE(el_near(at(20.5, 20 + h / 2), kRed, 40));
    EXPECT_TRUE(el_near(at(20 + w / 2, 21), kRed));
    // The box's corner is outside the round end.
    EXPECT_TRUE(el_near(at(21, 21), kWhite));
    // Along the diagonal from the corner circle's centre: inside at rr − 2,
    // outside at rr + 2.
    const double cx = 20 + rr, cy = 20 + rr, d = std::sqrt(0.5);
    EXPECT_TRUE(el_near(at(cx - (rr - 2) * d, cy - (rr - 2) * d), kRed));
    EXPECT_TRUE(el_near(at(cx - (rr + 2) * d, cy - (rr + 2) * d), kWhite));
    EXPECT_TRUE(el_near(at(20 + w - rr + (rr - 2) * d, 20 + h - rr + (rr - 2) * d), kRed));
    EXPECT_TRUE(el_near(at(20 + w - rr + (rr + 2) * d, 20 + h - rr + (rr + 2) * d), kWhite));
}

TEST(LayoutShapeElement, SmallRadiusRoundsOnlyTheCorners) {
    // 2 mm at r = 2: 15.1 px of rounding in a 100 × 60 px box.
    ElPage p(140, 100);
    p.r = 2.0;
    const PixelRect rect{20, 20, 120, 80};
    auto ctx = p.context();
    ASSERT_TRUE(draw_rectangle_element(ctx, el_element(1, el_rectangle(0, 2)), rect));
    const double rr = 2 * kPxPerMm * 2;
    const double d = std::sqrt(0.5);
    EXPECT_TRUE(el_near(p.page.pixel(20, 50), kRed));
    EXPECT_TRUE(el_near(p.page.pixel(70, 20), kRed));
    // rr is about 15.1 px, so the two distances read pixels (25, 25) and (23, 23): two pixels
    // apart, with the curve between them.
    const auto probe = [&](double dist) {
        return p.page.pixel(static_cast<std::uint32_t>(20 + rr - dist * d),
                            static_cast<std::uint32_t>(20 + rr - dist * d));
    };
    EXPECT_TRUE(el_near(probe(rr - 2), kRed));
    EXPECT_TRUE(el_near(probe(rr + 2), kWhite));
}

TEST(LayoutShapeElement, OutlineOnlyWithAPositiveWidth) {
    struct Case {
        bool ellipse;
        double width;
    };
    for (const Case c : {Case{false, 0}, Case{false, 3}, Case{true, 0}, Case{true, 3}}) {
        ElPage p(140, 100);
        p.r = 2.0;  // 3 px outline × r 2 = 6 px across the edge
        const PixelRect rect{20, 20, 120, 80};
        auto ctx = p.context();
        if (c.ellipse) {
            map::ElementKind::Ellipse e;
            e.fill = kRed;
            e.outline = kBlue;
            e.width = c.width;
            ASSERT_TRUE(draw_ellipse_element(ctx, el_element(1, e), rect));
        } else {
            ASSERT_TRUE(draw_rectangle_element(ctx, el_element(1, el_rectangle(c.width, 0)), rect));
        }
        // On the left edge, inside by 1 px and outside by 1 px.
        const PremulPixel inside = p.page.pixel(21, 50);
        const PremulPixel outside = p.page.pixel(18, 50);
        EXPECT_TRUE(el_near(p.page.pixel(70, 50), kRed));
        if (c.width > 0) {
            EXPECT_TRUE(el_near(inside, kBlue)) << c.ellipse;
            EXPECT_TRUE(el_near(outside, kBlue)) << c.ellipse;
            EXPECT_TRUE(el_near(p.page.pixel(15, 50), kWhite));
        } else {
            EXPECT_TRUE(el_near(inside, kRed)) << c.ellipse;
            EXPECT_TRUE(el_near(outside, kWhite)) << c.ellipse;
        }
    }
}

TEST(LayoutShapeElement, EllipseIsInscribedAndEmptyBoxesDrawNothing) {
    ElPage p(140, 100);
    map::ElementKind::Ellipse e;
    e.fill = kRed;
    e.outline = kBlue;
    e.width = 2;
    auto ctx = p.context();
    ASSERT_TRUE(draw_ellipse_element(ctx, el_element(1, e), PixelRect{20, 20, 120, 80}));
    EXPECT_TRUE(el_near(p.page.pixel(70, 50), kRed));
    EXPECT_TRUE(el_near(p.page.pixel(22, 22), kWhite));   // box corner
    EXPECT_TRUE(el_near(p.page.pixel(118, 78), kWhite));  // box corner
    EXPECT_TRUE(el_near(p.page.pixel(70, 20), kBlue));    // top of the ellipse

    ElPage q(140, 100);
    auto qctx = q.context();
    // A box of no width, one whose bottom is above its top, and one with a side that is not a
    // number. The page is shared by all three because none of them may leave a mark on it; each
    // still counts as drawn.
    for (const PixelRect bad :
         {PixelRect{20, 20, 20, 80}, PixelRect{20, 20, 120, 10}, PixelRect{NAN, 20, 120, 80}}) {
        EXPECT_TRUE(draw_ellipse_element(qctx, el_element(1, e), bad));
        EXPECT_TRUE(draw_rectangle_element(qctx, el_element(1, el_rectangle(2, 1)), bad));
    }
    EXPECT_TRUE(el_same(q.page, ElPage(140, 100).page));
}

// Declared here because the next test uses it ahead of its definition.
map::ElementKind::Line el_line(double width, map::LineDirection dir, map::ArrowHead head);

TEST(LayoutShapeElement, BoxesThatAreNotFiniteDrawNothing) {
    map::ElementKind::Picture pic;
    pic.image = el_picture_text(4, 4, kRed);
    map::ElementKind::Ellipse ellipse;
    ellipse.fill = kRed;
    const float inf = std::numeric_limits<float>::infinity();
    // Each of the four sides is bad once. NaN makes every ordered comparison false and an infinite
    // side still looks larger than the other, so a check such as x1 <= x0 lets these boxes
    // through; the drawers have to ask whether the sides are finite.
    for (const PixelRect bad : {PixelRect{NAN, 10, 50, 50}, PixelRect{10, 10, inf, 50},
                                PixelRect{10, -inf, 50, 50}, PixelRect{10, 10, 50, NAN}}) {
        ElPage p(60, 60);
        auto ctx = p.context();
        EXPECT_TRUE(draw_text_element(ctx, el_element(1, el_text("Text", 10)), bad));
        EXPECT_TRUE(draw_picture_element(ctx, el_element(2, pic), bad));
        EXPECT_TRUE(draw_rectangle_element(ctx, el_element(3, el_rectangle(2, 3)), bad));
        EXPECT_TRUE(draw_ellipse_element(ctx, el_element(4, ellipse), bad));
        for (const auto dir : {map::LineDirection::Horizontal, map::LineDirection::Vertical,
                               map::LineDirection::Falling, map::LineDirection::Rising})
            EXPECT_TRUE(
                draw_line_element(ctx, el_element(5, el_line(2, dir, map::ArrowHead::Both)), bad));
        EXPECT_TRUE(el_same(p.page, ElPage(60, 60).page))
            << bad.x0 << " " << bad.y0 << " " << bad.x1 << " " << bad.y1;
    }
}

map::ElementKind::Line el_line(double width, map::LineDirection dir, map::ArrowHead head) {
    map::ElementKind::Line line;
    line.color = kBlack;
    line.width = width;
    line.dir = dir;
    line.head = head;
    return line;
}

Pixmap el_draw_line(const map::ElementKind::Line& line, const PixelRect& rect, double r = 1.0) {
    ElPage p(120, 120);
    // r has to be set before context(), which copies it into the page's scale.
    p.r = r;
    auto ctx = p.context();
    EXPECT_TRUE(draw_line_element(ctx, el_element(1, line), rect));
    return std::move(p.page);
}

TEST(LayoutShapeElement, BothHeadsOnATenPixelLine) {
    // From (20, 50) to (30, 50), width 4: heads of 2 px (0.4 × 10 / 2), the
    // stroke cut by 1.6 px at each end, heads 4 px wide either side.
    // Half-transparent, so that the stroke's ends show through the heads.
    const Color half = Color::rgba(0, 0, 0, 128);
    const PixelRect rect{20, 40, 30, 60};
    map::ElementKind::Line line = el_line(4, map::LineDirection::Horizontal, map::ArrowHead::Both);
    line.color = half;
    const Pixmap drawn = el_draw_line(line, rect);

    // Draws the expected shape by hand in the drawer's order, stroke first and then the two heads,
    // as the half-transparent colour gets darker wherever shapes overlap. With a cut of 1.6 px the
    // stroke starts at 21.6 and runs 0.4 px under the head that ends at 22, which leaves no gap
    // between them.
    const auto reference = [&](double cut) {
        ElPage p(120, 120);
        ShapePath stroke;
        stroke.move_to(20 + cut, 50);
        stroke.line_to(30 - cut, 50);
        stroke_shape(p.page, stroke, half, 4, render_antialias());
        ShapePath start;
        start.move_to(20, 50);
        start.line_to(22, 54);
        start.line_to(22, 46);
        start.close();
        fill_shape(p.page, start, half, render_antialias());
        ShapePath end;
        end.move_to(30, 50);
        end.line_to(28, 46);
        end.line_to(28, 54);
        end.close();
        fill_shape(p.page, end, half, render_antialias());
        return std::move(p.page);
    };
    EXPECT_TRUE(el_same(drawn, reference(1.6)));
    // Without the cut the stroke would run on to the tips and darken the heads. This check shows
    // that such a difference is visible in the comparison above.
    EXPECT_FALSE(el_same(drawn, reference(0.0)));
    const auto ink = el_ink(drawn);
    ASSERT_TRUE(ink.has_value());
    EXPECT_EQ(ink->left, 20u);
    EXPECT_EQ(ink->right, 29u);
    // The heads reach beyond the 4 px stroke (rows 48..51).
    EXPECT_TRUE(el_inked(drawn.pixel(21, 47)));
    EXPECT_TRUE(el_inked(drawn.pixel(28, 52)));
    EXPECT_FALSE(el_inked(drawn.pixel(25, 47)));
}

TEST(LayoutShapeElement, HeadLengthGrowsWithWidthAndScale) {
    // A long line: a = r × (width × 2.5 + 6) = 2 × (2 × 2.5 + 6) = 22 px and
    // half width max(4, 0.45 × 22) = 9.9 px.
    const PixelRect rect{10, 60, 110, 60};
    const Pixmap end =
        el_draw_line(el_line(2, map::LineDirection::Horizontal, map::ArrowHead::End), rect, 2.0);
    // The head spans x 88..110; its base is 9.9 px either side of y 60.
    EXPECT_TRUE(el_near(end.pixel(89, 52), kBlack, 10));
    EXPECT_TRUE(el_near(end.pixel(89, 67), kBlack, 10));
    // x 86 is just before the head's base at 88, so only the stroke is left there, and that covers
    // no more than rows 58 to 61.
    EXPECT_TRUE(el_near(end.pixel(86, 52), kWhite));
    // The base's corners reach 9.9 px from the axis.
    EXPECT_TRUE(el_inked(end.pixel(88, 50)));
    EXPECT_TRUE(el_inked(end.pixel(88, 69)));
    EXPECT_TRUE(el_near(end.pixel(88, 48), kWhite));
    EXPECT_TRUE(el_inked(end.pixel(108, 60)));
    // The stroke itself is 4 px wide.
    EXPECT_TRUE(el_near(end.pixel(40, 58), kBlack));
    EXPECT_TRUE(el_near(end.pixel(40, 56), kWhite));
    // No head at the start.
    EXPECT_TRUE(el_near(end.pixel(11, 55), kWhite));
}

TEST(LayoutShapeElement, LineDirectionsAndTheThinnestStroke) {
    struct Case {
        map::LineDirection dir;
        std::uint32_t x, y;          // on the line
        std::uint32_t off_x, off_y;  // off it
    };
    // The box's middle is at 60, and a 2 px stroke covers rows or columns 59 and 60. For the two
    // diagonals, the point off one line lies on the other, so mixing up Falling and Rising fails
    // both checks.
    const PixelRect rect{20, 20, 100, 100};
    for (const Case c : {Case{map::LineDirection::Horizontal, 60, 59, 60, 30},
                         Case{map::LineDirection::Vertical, 59, 60, 30, 60},
                         Case{map::LineDirection::Falling, 40, 40, 40, 80},
                         Case{map::LineDirection::Rising, 40, 80, 40, 40}}) {
        const Pixmap thick = el_draw_line(el_line(2, c.dir, map::ArrowHead::None), rect);
        EXPECT_TRUE(el_inked(thick.pixel(c.x, c.y))) << int(c.dir);
        EXPECT_FALSE(el_inked(thick.pixel(c.off_x, c.off_y))) << int(c.dir);
    }
    // Width 0 still strokes half a pixel: a horizontal line on y 60.5 covers
    // half of row 60.
    const Pixmap thin =
        el_draw_line(el_line(0, map::LineDirection::Horizontal, map::ArrowHead::None),
                     PixelRect{20, 20, 100, 101});
    const PremulPixel p = thin.pixel(60, 60);
    EXPECT_NEAR(p.r, 128, 20);
    EXPECT_TRUE(el_near(thin.pixel(60, 59), kWhite));
    EXPECT_TRUE(el_near(thin.pixel(60, 61), kWhite));
}

TEST(LayoutElementsOnAPage, EveryKindLandsWhereItsMillimetresSay) {
    // A 100 × 100 mm page at 192 dpi: 7.559 px to the millimetre, r = 2.
    const double mm = 2 * kPxPerMm;
    map::Layout layout;
    layout.name = "Elements";
    layout.width = 100;
    layout.height = 100;
    const auto place = [&](std::uint32_t id, double x, double y, double w, double h,
                           map::ElementKind kind) {
        map::Element e = el_element(id, std::move(kind));
        e.x = x;
        e.y = y;
        e.w = w;
        e.h = h;
        layout.elements.push_back(std::move(e));
    };
    // No element here shows a map, so the list of maps stays empty. The kinds stand apart from
    // each other on the page, so every probe below meets one element at most.
    place(1, 10, 10, 30, 20, el_rectangle(0, 0));
    map::ElementKind::Ellipse ellipse;
    ellipse.fill = kBlue;
    place(2, 50, 10, 30, 20, ellipse);
    place(3, 10, 50, 80, 10, el_line(3, map::LineDirection::Horizontal, map::ArrowHead::None));
    map::ElementKind::Picture pic;
    const Color green = Color::rgb(30, 160, 60);
    pic.image = el_picture_text(400, 100, green);
    place(4, 10, 70, 20, 20, pic);
    place(5, 60, 70, 30, 20, el_text("{page}", 20));

    std::vector<map::Map> maps;
    // 100 mm come to 755.9 px, rounded up to 756 so that the last, partly covered row and column
    // are on the picture.
    const auto px = static_cast<std::uint32_t>(std::ceil(100 * mm));
    PageInfo info;
    info.number = 3;
    const PageDrawing page =
        draw_page(layout, maps, info, mm, PageClip{px, px, 0, 0}, std::nullopt);
    ASSERT_TRUE(page.has_value());
    // Takes millimetres on the page and cuts down to the pixel that contains them: 55 mm × 7.559 =
    // 415.7 reads row 415.
    const auto at = [&](double x_mm, double y_mm) {
        return page->pixel(static_cast<std::uint32_t>(x_mm * mm),
                           static_cast<std::uint32_t>(y_mm * mm));
    };
    EXPECT_TRUE(el_near(at(25, 20), kRed));
    EXPECT_TRUE(el_near(at(9, 20), kWhite));
    EXPECT_TRUE(el_near(at(65, 20), kBlue));
    // Inside the ellipse's box, 1 mm from its corner, but outside the ellipse itself.
    EXPECT_TRUE(el_near(at(51, 11), kWhite));
    // 3 px × r 2 = 6 px, about 0.8 mm across y 55 mm.
    EXPECT_TRUE(el_near(at(50, 55), kBlack));
    // The line runs through the middle of its 10 mm box, at y 415.7 px, and reaches 3 px to either
    // side; 56 mm is row 423 and clear of it.
    EXPECT_TRUE(el_near(at(50, 56), kWhite));
    // The picture: 20 × 5 mm, rows 77.5..82.5 mm.
    EXPECT_TRUE(el_near(at(20, 80), green));
    EXPECT_TRUE(el_near(at(11, 78), green));
    EXPECT_TRUE(el_near(at(20, 76.5), kWhite));
    EXPECT_TRUE(el_near(at(20, 83.5), kWhite));
    // "3" at 20 pt and r 2: its first line is centred 0.6 × 53.2 px below the top.
    bool inked = false;
    // The offset of 31.92 px is divided by `mm` because `at` multiplies by it again. Steps of 0.1
    // mm are about 0.76 px, less than one pixel, so no column between 60 and 70 mm is skipped,
    // however narrow the digit's strokes are.
    for (double x = 60; x < 70; x += 0.1) inked = inked || el_inked(at(x, 70 + 0.6 * 53.2 / mm));
    EXPECT_TRUE(inked);
}

}  // namespace elements_test
}  // namespace orvella::render::layout
