/*
 * These tests check text drawing from the bottom up: blending one pixel, filling a glyph outline,
 * measuring the lines of a TextItem, and drawing whole items and single lines. The glyph tests use
 * hand-made polygons and circles whose coverage can be worked out on paper. The string tests avoid
 * fixed pictures of letters; they compare two drawings with each other or measure the painted area
 * with Ink. Antialiasing is a setting shared by the whole process, so the one test that switches
 * it off must switch it on again.
 */
#include "render/text/draw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "render/text/measure.hpp"

namespace orvella::render {
namespace draw_test {

using map::Color;

// The result of create is dereferenced unchecked, so sizes must be ones it accepts. The tests rely
// on the new picture being fully transparent.
Pixmap canvas(std::uint32_t w, std::uint32_t h) {
    return *Pixmap::create(w, h);
}

// The size checks come first and stop the evaluation, since the word comparison reads as many
// words from b as a has.
bool same_pixels(const Pixmap& a, const Pixmap& b) {
    return a.width() == b.width() && a.height() == b.height() &&
           std::equal(a.words(), a.words() + std::size_t{a.width()} * a.height(), b.words());
}

// Requires whole words of zero, which is stricter than alpha 0: leftover colour in a transparent
// pixel counts as paint.
bool empty(const Pixmap& pm) {
    return std::all_of(pm.words(), pm.words() + std::size_t{pm.width()} * pm.height(),
                       [](std::uint32_t w) { return w == 0; });
}

// Columns and rows of the pixels with any alpha inside a band of rows.
struct Ink {
    // The limits start inside out, so the first painted pixel sets all four. If nothing was
    // painted right stays at -1, so check any() before using the others.
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    bool any() const { return right >= 0; }
    // right is the last painted column and not one past it, hence the + 1: columns 5 and 6 have
    // their centre at (5 + 6 + 1) / 2 = 6.
    double centre_x() const { return (left + right + 1) / 2.0; }
};
// row_to is exclusive and the band is cut to the picture, so callers may pass rows beyond it. A
// higher min_alpha leaves out the faint pixels along antialiased edges.
Ink ink_in_rows(const Pixmap& pm, int row_from, int row_to, std::uint8_t min_alpha = 1) {
    Ink ink;
    for (int y = std::max(row_from, 0); y < std::min<int>(row_to, pm.height()); ++y) {
        for (int x = 0; x < static_cast<int>(pm.width()); ++x) {
            if (pm.pixel(x, y).a < min_alpha) continue;
            ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}
Ink ink_of(const Pixmap& pm) {
    return ink_in_rows(pm, 0, pm.height());
}

// A glyph from a closed polygon (font units, y up) placed with unit factors.
OutlinedGlyph polygon_glyph(std::initializer_list<std::pair<float, float>> pts, float unit, float x,
                            float y) {
    auto outline = std::make_shared<GlyphOutline>();
    bool first = true;
    float x_min = 1e30f, y_min = 1e30f, x_max = -1e30f, y_max = -1e30f;
    for (auto [px, py] : pts) {
        OutlineSegment seg;
        // The first point opens the contour and the rest are joined by lines; the Close segment
        // added after the loop supplies the edge back to the start, so callers do not repeat the
        // first point.
        seg.kind = first ? OutlineSegment::Kind::MoveTo : OutlineSegment::Kind::LineTo;
        seg.x0 = px, seg.y0 = py;
        outline->segments.push_back(seg);
        first = false;
        x_min = std::min(x_min, px), x_max = std::max(x_max, px);
        y_min = std::min(y_min, py), y_max = std::max(y_max, py);
    }
    outline->segments.push_back(OutlineSegment{OutlineSegment::Kind::Close});
    outline->x_min = x_min, outline->y_min = y_min, outline->x_max = x_max, outline->y_max = y_max;
    OutlinedGlyph g;
    g.outline = outline;
    g.hf = g.vf = unit;
    g.x = x, g.y = y;
    // Whole and fractional parts of the position are split, and the bounds are rounded around the
    // fraction alone. For x = 2.5 and a shape 4 wide: floor(0.5) + 2 = 2 and ceil(4.5) + 2 = 7, so
    // the right bound is exclusive.
    const float tx = std::trunc(x), ty = std::trunc(y);
    const float fx = x - tx, fy = y - ty;
    g.min_x = static_cast<std::int32_t>(std::floor(x_min * unit + fx) + tx);
    g.max_x = static_cast<std::int32_t>(std::ceil(x_max * unit + fx) + tx);
    // Font units grow upwards and picture rows downwards, so the highest font y gives the top row.
    // A shape 3 high with its baseline at 5 gets rows 2 to 5, the last one exclusive.
    g.min_y = static_cast<std::int32_t>(std::floor(fy - y_max * unit) + ty);
    g.max_y = static_cast<std::int32_t>(std::ceil(fy - y_min * unit) + ty);
    return g;
}

// A circle of radius r (font units) about (r, r), from curves: quadratic
// (8 arcs) or cubic (4 arcs).
OutlinedGlyph circle_glyph(float r, bool cubic, float x, float y) {
    auto outline = std::make_shared<GlyphOutline>();
    const double pi = std::numbers::pi;
    // Gives the point at angle a and distance rad from the centre (r, r), so a full circle touches
    // 0 and 2r on both axes. That is where the outline bounds set below come from.
    auto at = [&](double a, double rad) {
        return std::pair{static_cast<float>(r + rad * std::cos(a)),
                         static_cast<float>(r + rad * std::sin(a))};
    };
    auto [sx, sy] = at(0, r);
    outline->segments.push_back({OutlineSegment::Kind::MoveTo, sx, sy});
    if (cubic) {
        // The usual handle length for drawing a quarter circle with one cubic curve, as a share of
        // the radius.
        const double k = 0.5522847498 * r;
        for (int i = 0; i < 4; ++i) {
            const double a0 = i * pi / 2, a1 = (i + 1) * pi / 2;
            auto [x0, y0] = at(a0, r);
            auto [x3, y3] = at(a1, r);
            OutlineSegment s{OutlineSegment::Kind::CubicTo};
            // Both control points lie on the tangents: the first is k ahead of the arc's start,
            // the second k back from its end.
            s.x0 = x0 - static_cast<float>(k * std::sin(a0)),
            s.y0 = y0 + static_cast<float>(k * std::cos(a0));
            s.x1 = x3 + static_cast<float>(k * std::sin(a1)),
            s.y1 = y3 - static_cast<float>(k * std::cos(a1));
            s.x2 = x3, s.y2 = y3;
            outline->segments.push_back(s);
        }
    } else {
        for (int i = 0; i < 8; ++i) {
            const double a_mid = (i + 0.5) * pi / 4, a1 = (i + 1) * pi / 4;
            // The tangents at both ends of a 45 degree arc meet on its middle angle, at r /
            // cos(22.5°) from the centre. For r = 12 that is about 12.99, and it is where the
            // quadratic control point belongs.
            auto [cx, cy] = at(a_mid, r / std::cos(pi / 8));
            auto [ex, ey] = at(a1, r);
            OutlineSegment s{OutlineSegment::Kind::QuadTo};
            s.x0 = cx, s.y0 = cy, s.x1 = ex, s.y1 = ey;
            outline->segments.push_back(s);
        }
    }
    outline->segments.push_back(OutlineSegment{OutlineSegment::Kind::Close});
    outline->x_min = 0, outline->y_min = 0, outline->x_max = 2 * r, outline->y_max = 2 * r;
    OutlinedGlyph g;
    g.outline = outline;
    g.hf = g.vf = 1;
    g.x = x, g.y = y;
    // The circle stands on the baseline, so it spans x to x + 2r across and y - 2r to y downwards.
    // Rounding outwards keeps partly covered pixels inside the bounds.
    g.min_x = static_cast<std::int32_t>(std::floor(x)),
    g.max_x = static_cast<std::int32_t>(std::ceil(x + 2 * r));
    g.min_y = static_cast<std::int32_t>(std::floor(y - 2 * r)),
    g.max_y = static_cast<std::int32_t>(std::ceil(y));
    return g;
}

// Gives the painted area in pixels, as each pixel adds its share of 255. This equals the shape's
// area only if it is drawn in an opaque colour on an empty picture.
double alpha_sum(const Pixmap& pm) {
    double sum = 0;
    for (std::uint32_t y = 0; y < pm.height(); ++y) {
        for (std::uint32_t x = 0; x < pm.width(); ++x) sum += pm.pixel(x, y).a;
    }
    return sum / 255.0;
}

// ---- blend_pixel ----

TEST(TextBlendPixel, PremultipliedSourceOver) {
    struct Case {
        const char* what;
        PremulPixel dst;
        Color color;
        float coverage;
        PremulPixel want;
    };
    // Coverage is held to 0..1 and NaN counts as nothing. In the translucent case e = 0.1255, so
    // 200, 100 and 50 become 174.9, 87.45 and 43.7, which round to 175, 87 and 44.
    const Case cases[] = {
        {"half white on transparent", {}, Color::rgb(255, 255, 255), 0.5f, {128, 128, 128, 128}},
        {"coverage 2 acts as 1", {0, 0, 255, 255}, Color::rgb(255, 0, 0), 2.0f, {255, 0, 0, 255}},
        {"alpha 0 leaves the pixel",
         {10, 20, 30, 40},
         Color::rgba(255, 255, 255, 0),
         1.0f,
         {10, 20, 30, 40}},
        {"coverage 0 leaves the pixel",
         {10, 20, 30, 40},
         Color::rgb(255, 255, 255),
         0.0f,
         {10, 20, 30, 40}},
        {"negative coverage leaves it",
         {10, 20, 30, 40},
         Color::rgb(255, 255, 255),
         -1.0f,
         {10, 20, 30, 40}},
        {"NaN coverage leaves it",
         {10, 20, 30, 40},
         Color::rgb(255, 255, 255),
         std::nanf(""),
         {10, 20, 30, 40}},
        // e = 0.25 × 128/255: 200 × (1 − e) + 0 rounds to 175; alpha 255 stays.
        {"translucent colour on opaque",
         {200, 100, 50, 255},
         Color::rgba(0, 0, 0, 128),
         0.25f,
         {175, 87, 44, 255}},
        // e = 0.5: 127.5 rounds half away from zero.
        {"half red on transparent", {}, Color::rgb(255, 0, 0), 0.5f, {128, 0, 0, 128}},
    };
    for (const Case& c : cases) {
        Pixmap pm = canvas(2, 2);
        // The starting pixel is premultiplied, like the expected one, so the numbers in the table
        // can be compared channel by channel.
        pm.set_pixel(1, 1, c.dst);
        text::blend_pixel(pm, 1, 1, c.color, c.coverage);
        EXPECT_EQ(pm.pixel(1, 1), c.want) << c.what;
    }
}

TEST(TextBlendPixel, OutsideThePictureIsIgnored) {
    Pixmap pm = canvas(2, 2);
    // The extreme values catch coordinates that are narrowed before the range check. INT64_MIN cut
    // to 32 bits is 0, so the last pair would then paint the pixel at (0, 0).
    for (auto [x, y] : {std::pair<std::int64_t, std::int64_t>{-1, 0},
                        {0, -1},
                        {2, 0},
                        {0, 2},
                        {INT64_MAX, 0},
                        {INT64_MIN, INT64_MIN}}) {
        text::blend_pixel(pm, x, y, Color::rgb(255, 255, 255), 1.0f);
    }
    EXPECT_TRUE(empty(pm));
}

// ---- glyph rasterisation ----

TEST(TextRasterizeGlyph, AlignedSquareCoversWholePixels) {
    Pixmap pm = canvas(10, 10);
    const OutlinedGlyph g = polygon_glyph({{0, 0}, {4, 0}, {4, 3}, {0, 3}}, 1, 2, 5);
    // Checks the helper's own bounds first; with wrong ones a failure below would say nothing
    // about the rasteriser.
    ASSERT_EQ(g.min_x, 2);
    ASSERT_EQ(g.min_y, 2);
    text::rasterize_glyph(pm, g, Color::rgb(0, 0, 255), std::nullopt);
    for (std::uint32_t y = 0; y < 10; ++y) {
        for (std::uint32_t x = 0; x < 10; ++x) {
            const bool in = x >= 2 && x < 6 && y >= 2 && y < 5;
            EXPECT_EQ(pm.pixel(x, y), in ? (PremulPixel{0, 0, 255, 255}) : PremulPixel{})
                << x << "," << y;
        }
    }
}

TEST(TextRasterizeGlyph, HalfPixelEdgesAreHalfCovered) {
    Pixmap pm = canvas(10, 10);
    // Either winding fills the same cells.
    const OutlinedGlyph g = polygon_glyph({{0, 0}, {0, 3}, {4, 3}, {4, 0}}, 1, 2.5f, 5);
    text::rasterize_glyph(pm, g, Color::rgb(255, 255, 255), std::nullopt);
    // The edges lie at x = 2.5 and 6.5, so columns 2 and 6 are half covered: 0.5 · 255 = 127.5,
    // rounded to 128. White premultiplied by that gives 128 in each channel.
    EXPECT_EQ(pm.pixel(2, 3), (PremulPixel{128, 128, 128, 128}));
    EXPECT_EQ(pm.pixel(3, 3).a, 255);
    EXPECT_EQ(pm.pixel(5, 3).a, 255);
    EXPECT_EQ(pm.pixel(6, 3), (PremulPixel{128, 128, 128, 128}));
    EXPECT_EQ(pm.pixel(7, 3).a, 0);
}

TEST(TextRasterizeGlyph, AreasOfSlopesAndCurves) {
    struct Case {
        const char* what;
        OutlinedGlyph glyph;
        double area;
    };
    const double pi = std::numbers::pi;
    // The fractional positions make sure that the edges do not line up with pixels. The areas do
    // not depend on position: 93.5 for the triangle and about 452.4 for both circles.
    const Case cases[] = {
        {"triangle", polygon_glyph({{0, 0}, {17, 0}, {5, 11}}, 1, 3.3f, 20.6f), 17.0 * 11 / 2},
        {"circle of quadratic arcs", circle_glyph(12, false, 4.25f, 40.5f), pi * 144},
        {"circle of cubic arcs", circle_glyph(12, true, 4.25f, 40.5f), pi * 144},
    };
    for (const Case& c : cases) {
        Pixmap pm = canvas(50, 50);
        text::rasterize_glyph(pm, c.glyph, Color::rgb(0, 0, 0), std::nullopt);
        // The curves are approximations and every pixel's alpha is rounded, so the sum may be off
        // by 1.5 %, about 1.4 pixels for the triangle and 6.8 for the circles.
        EXPECT_NEAR(alpha_sum(pm), c.area, c.area * 0.015) << c.what;
        // Solid inside: the middle of the shape is fully covered.
        const Ink ink = ink_of(pm);
        // The probe is two thirds of the way down because the triangle narrows towards its top.
        // There it is column 11, row 16, well inside the sloping sides.
        EXPECT_EQ(pm.pixel((ink.left + ink.right) / 2, (ink.top * 1 + ink.bottom * 2) / 3).a, 255)
            << c.what;
    }
}

TEST(TextRasterizeGlyph, CutByThePictureEdgesDrawsTheSamePixels) {
    // The same circle (same fractions) fully inside a large picture and
    // crossing each edge of smaller ones.
    Pixmap whole = canvas(80, 80);
    text::rasterize_glyph(whole, circle_glyph(15, false, 25.3f, 55.7f), Color::rgb(9, 99, 199),
                          std::nullopt);
    struct Case {
        std::uint32_t w, h;
        int shift_x, shift_y;  // where the small picture's (0, 0) lies in the large one
    };
    // The circle covers about 25 to 56 on both axes. In order the cases cut off both sides, the
    // right, the top and the bottom; the 12 × 12 picture lies wholly inside the circle, so no
    // outline passes through it and the fill must still be right.
    for (const Case& c : {Case{20, 80, 30, 0}, Case{40, 80, 0, 0}, Case{80, 30, 0, 40},
                          Case{80, 40, 0, 0}, Case{12, 12, 30, 35}}) {
        Pixmap part = canvas(c.w, c.h);
        // Moving by whole pixels keeps the fractions .3 and .7, so the coverage of each pixel has
        // to match exactly and not just roughly.
        text::rasterize_glyph(part, circle_glyph(15, false, 25.3f - c.shift_x, 55.7f - c.shift_y),
                              Color::rgb(9, 99, 199), std::nullopt);
        for (std::uint32_t y = 0; y < c.h; ++y) {
            for (std::uint32_t x = 0; x < c.w; ++x) {
                ASSERT_EQ(part.pixel(x, y), whole.pixel(x + c.shift_x, y + c.shift_y))
                    << c.w << "x" << c.h << " at " << x << "," << y;
            }
        }
    }
}

TEST(TextRasterizeGlyph, HugeGlyphOnlyComputesWhatIsSeen) {
    // Pixel bounds of a million pixels a side: only the picture's cells are
    // computed, and they are all inside the square.
    Pixmap pm = canvas(16, 16);
    // The square runs from -1,000,000 to 1,000,000 on both axes. A buffer sized by the glyph's
    // bounds would need about 4 · 10^12 cells, so the work has to be cut to the picture first.
    const OutlinedGlyph g =
        polygon_glyph({{0, 0}, {2e6f, 0}, {2e6f, 2e6f}, {0, 2e6f}}, 1, -1e6f, 1e6f);
    text::rasterize_glyph(pm, g, Color::rgb(0, 255, 0), std::nullopt);
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(pm.pixel(x, y), (PremulPixel{0, 255, 0, 255}));
    }
}

TEST(TextRasterizeGlyph, NotANumberDrawsNothing) {
    Pixmap pm = canvas(16, 16);
    OutlinedGlyph g = polygon_glyph({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 1, 4, 8);
    // Changes a copy of the outline and leaves the bounds of g as they were. They still look
    // ordinary, so the NaN has to be noticed in the segments themselves.
    auto bad = std::make_shared<GlyphOutline>(*g.outline);
    bad->segments[2].x0 = std::nanf("");
    g.outline = bad;
    text::rasterize_glyph(pm, g, Color::rgb(0, 0, 0), std::nullopt);
    // The second way in: a sound outline with a slant baseline that is not a number.
    text::rasterize_glyph(pm, polygon_glyph({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 1, 4, 8),
                          Color::rgb(0, 0, 0), std::nanf(""));
    EXPECT_TRUE(empty(pm));
}

TEST(TextRasterizeGlyph, SlantShiftsRowsByTheirHeightAboveTheBaseline) {
    // A bar 2 wide, rows 10..19, baseline 20.
    const OutlinedGlyph bar = polygon_glyph({{0, 0}, {2, 0}, {2, 10}, {0, 10}}, 1, 5, 20);
    Pixmap slanted = canvas(20, 24);
    // The last argument is the baseline row for the slant; nullopt, used in the other tests, draws
    // upright. The shift of a row is taken at its middle, hence the 0.5 in the sums below.
    text::rasterize_glyph(slanted, bar, Color::rgb(0, 0, 0), 20.0f);
    // Top row: moved by (20 − 10 − 0.5) × 0.2126 = 2.02 columns.
    EXPECT_EQ(slanted.pixel(5, 10).a, 0);
    EXPECT_EQ(slanted.pixel(6, 10).a, 0);
    EXPECT_GT(slanted.pixel(7, 10).a, 240);
    // Bottom row: moved by 0.1063: column 5 keeps 89 % of its coverage.
    EXPECT_EQ(slanted.pixel(5, 19).a, 228);
    // Two pieces land on this column and are blended one over the other, not added: first 27, then
    // 228 + 27 · 0.1063 = 231. Adding them would give 255.
    EXPECT_EQ(slanted.pixel(6, 19).a, 231);  // 0.1063 from column 5, then 0.8937 from column 6
    EXPECT_EQ(slanted.pixel(7, 19).a, 27);
    // Every row is split over three columns.
    for (std::uint32_t y = 10; y < 20; ++y) {
        // The shift grows from 0.11 columns in the bottom row to 2.02 in the top one and is not
        // whole in any row, so a bar 2 wide always touches three columns.
        int painted = 0;
        for (std::uint32_t x = 0; x < 20; ++x) painted += slanted.pixel(x, y).a > 0;
        EXPECT_EQ(painted, 3) << y;
    }
    Pixmap upright = canvas(20, 24);
    text::rasterize_glyph(upright, bar, Color::rgb(0, 0, 0), std::nullopt);
    EXPECT_EQ(ink_of(upright).left, 5);
    EXPECT_EQ(ink_of(upright).right, 6);
}

// ---- item measurement ----

TEST(TextItemMeasure, LetterSpacingWidensBetweenGlyphs) {
    TextItem item;
    item.size = 12;
    // The width without spacing, at scale 1. The expected values are built from it, so they hold
    // whatever font supplies the letters.
    const float plain = text::width("abc", 12, item.style());
    ASSERT_GT(plain, 0);
    EXPECT_EQ(TextItem::line_width(item, "abc", 2), plain * 2);
    item.letter_spacing = 3;
    // Three letters have two gaps. Each adds 3 · 1.33 at scale 1 and twice that at scale 2: 7.98
    // per gap, 15.96 together.
    EXPECT_FLOAT_EQ(TextItem::line_width(item, "abc", 2), plain * 2 + 3 * 1.33f * 2 * 2);
    item.letter_spacing = -100;  // never below 0
    EXPECT_EQ(TextItem::line_width(item, "abc", 1), 0);
    // A spacing that is not a number must give 0 and not spread NaN into the layout sums that use
    // the width.
    item.letter_spacing = std::nanf("");
    EXPECT_EQ(TextItem::line_width(item, "abc", 1), 0);
    item.letter_spacing = 5;
    EXPECT_EQ(TextItem::line_width(item, "a", 1),
              text::width("a", 12, item.style()));  // one glyph: no gap
}

TEST(TextItemMeasure, MaxLineWidthReadsTheFirst200Lines) {
    TextItem item;
    item.size = 10;
    item.text = "ab\nabcdef\na";
    EXPECT_EQ(TextItem::max_line_width(item), text::width("abcdef", 10, item.style()));
    std::string many;
    for (int i = 0; i < 200; ++i) many += "x\n";
    item.text = many + "a much wider line than all the others";
    EXPECT_EQ(TextItem::max_line_width(item), text::width("x", 10, item.style()));
    item.text = "";
    EXPECT_EQ(TextItem::max_line_width(item), 0);
}

// ---- item drawing ----

TextItem label(std::string text, float x, float y, float size) {
    TextItem item;
    item.text = std::move(text);
    item.x = x, item.y = y, item.size = size;
    item.color = Color::rgb(0, 0, 0);
    return item;
}

TEST(TextDraw, TinyRotationIsUprightLargerGoesOffscreen) {
    TextItem item = label("Rotate", 60, 30, 12);
    Pixmap upright = canvas(120, 60);
    text::draw(upright, item, 1);
    // Without ink in the reference, the comparisons below could succeed between two empty
    // pictures.
    ASSERT_TRUE(ink_of(upright).any());

    // Small enough to count as no rotation at all: the picture must be identical, with no
    // softening from resampling. The switch lies somewhere between this angle and 0.002.
    item.rotation = 0.0005f;
    Pixmap tiny = canvas(120, 60);
    text::draw(tiny, item, 1);
    EXPECT_TRUE(same_pixels(tiny, upright));

    item.rotation = 0.002f;
    Pixmap turned = canvas(120, 60);
    text::draw(turned, item, 1);
    EXPECT_TRUE(ink_of(turned).any());
    EXPECT_FALSE(same_pixels(turned, upright));  // resampled through the canvas

    item.rotation = std::nanf("");  // not finite: upright
    Pixmap nan_turn = canvas(120, 60);
    text::draw(nan_turn, item, 1);
    EXPECT_TRUE(same_pixels(nan_turn, upright));
}

TEST(TextDraw, RunsDrawAllHalosBeforeAnyText) {
    // The item's own text is empty because the runs carry the letters. Each run has its text, an
    // offset from the item's position and its own angle.
    TextItem item = label("", 40, 30, 14);
    item.halo = true;
    item.halo_color = Color::rgb(255, 0, 0);
    // The letters stand 6 pixels apart at size 14, so neighbours overlap. Without overlap the
    // order of halos and text would make no difference.
    item.runs = {{"W", 0, 0, 0}, {"W", 6, 0, 0.2f}, {"W", 12, 0, -0.2f}};
    Pixmap drawn = canvas(90, 60);
    text::draw(drawn, item, 1);

    // Turns one run into an item of its own: the runs are cleared so that it draws its own text,
    // and the offset is added to the position. The angle is passed to draw_rotated separately.
    auto piece = [&](const TextRun& run) {
        TextItem p = item;
        p.runs.clear();
        p.text = run.text;
        p.x = item.x + run.dx, p.y = item.y + run.dy;
        return p;
    };
    Pixmap halos_first = canvas(90, 60);
    // Builds the expected picture by hand: one pass over all the runs for halos, then a second for
    // the letters.
    for (DrawPass pass : {DrawPass::HaloOnly, DrawPass::FillOnly}) {
        for (const TextRun& run : item.runs)
            text::draw_rotated(halos_first, piece(run), run.angle, 1, pass);
    }
    // The contrasting order, in which the halo of a later letter paints over the letter before it.
    Pixmap interleaved = canvas(90, 60);
    for (const TextRun& run : item.runs)
        text::draw_rotated(interleaved, piece(run), run.angle, 1, DrawPass::Both);

    EXPECT_TRUE(same_pixels(drawn, halos_first));
    EXPECT_FALSE(same_pixels(drawn, interleaved));  // the overlap tells the orders apart
}

TEST(TextDraw, HighlightBoxOnlyWhenUpright) {
    // Without antialiasing the box lines have exact colours that can be compared. The setting
    // outlives the test, so the checks up to the line that restores it must be EXPECT: a failing
    // ASSERT would return early and leave it off for later tests.
    set_render_antialias(false);
    TextItem item = label("Hello", 100, 50, 10);
    item.highlight = true;
    Pixmap upright = canvas(200, 100);
    text::draw(upright, item, 1);
    const float w1 = TextItem::max_line_width(item);
    const float h1 = 1.2f * 13.3f;
    const int left = static_cast<int>(std::floor(100 - w1 / 2 - 3));
    const int right = static_cast<int>(std::floor(100 + w1 / 2 + 3));
    // The box is the text block plus 3 pixels on each side. Half of 15.96 is 7.98, so top is
    // floor(50 - 10.98) = 39 and bottom is floor(50 + 10.98) = 60.
    const int top = static_cast<int>(std::floor(50 - h1 / 2 - 3));
    const int bottom = static_cast<int>(std::floor(50 + h1 / 2 + 3));
    const PremulPixel line{0, 229, 255, 255};
    EXPECT_EQ(upright.pixel(100, top), line);
    EXPECT_EQ(upright.pixel(100, bottom), line);
    EXPECT_EQ(upright.pixel(left, 50), line);
    EXPECT_EQ(upright.pixel(right, 50), line);
    // Two pixels in from the corner is still within the 3 pixel margin, so no letter can be
    // underneath. The line colour (0, 229, 255) at alpha 40 premultiplies to about 0, 36 and 40.
    const PremulPixel fill = upright.pixel(left + 2, top + 2);  // translucent fill
    EXPECT_EQ(fill.r, 0);
    EXPECT_NEAR(fill.g, 36, 1);
    EXPECT_NEAR(fill.b, 40, 1);
    EXPECT_NEAR(fill.a, 40, 1);
    EXPECT_EQ(upright.pixel(left - 3, 50), PremulPixel{});
    EXPECT_EQ(upright.pixel(100, top - 3), PremulPixel{});
    set_render_antialias(true);

    // Rotated: the text shows, no cyan anywhere.
    item.rotation = 0.5f;
    Pixmap turned = canvas(200, 100);
    text::draw(turned, item, 1);
    EXPECT_TRUE(ink_of(turned).any());
    // Black text adds nothing to the colour channels, so every word may have alpha in its top byte
    // and nothing else. Any trace of the box would leave green or blue.
    for (std::uint32_t i = 0; i < 200 * 100; ++i)
        ASSERT_EQ(turned.words()[i] & 0x00FFFFFFu, 0u) << i;
}

TEST(TextDraw, LineAlignmentInsideTheBlock) {
    // Line 0 lies on row 50 ± 10, line 1 about 20 rows lower.
    struct Case {
        LineAlignment alignment;
        const char* text;
    };
    // The lines of each pair begin or end with the same letter on the side being compared, so the
    // blank space built into that letter is equal and the edges can match to the pixel.
    for (const Case& c : {Case{LineAlignment::Left, "l\nlll"}, Case{LineAlignment::Right, "b\nxxb"},
                          Case{LineAlignment::Center, "o\nooo"}}) {
        TextItem item = label(c.text, 100, 60, 12);
        item.alignment = c.alignment;
        Pixmap pm = canvas(200, 120);
        text::draw(pm, item, 1);
        const float step = 1.25f * 12 * 1.33f;
        // The step between lines is 19.95, so the first line is centred half a step above 60: y0 =
        // int(50.025) = 50. The first band is then rows 40 to 59 and the second 60 to 79.
        const int y0 = static_cast<int>(60 - step / 2);
        const Ink first = ink_in_rows(pm, y0 - 10, y0 + 10);
        const Ink second = ink_in_rows(pm, y0 + 10, y0 + 30);
        ASSERT_TRUE(first.any() && second.any());
        // The second line must be clearly wider. With equal widths every alignment would look the
        // same and the checks below would prove nothing.
        ASSERT_GT(second.right - second.left, first.right - first.left + 4);
        switch (c.alignment) {
            case LineAlignment::Left:
                EXPECT_EQ(first.left, second.left);
                break;
            case LineAlignment::Right:
                EXPECT_EQ(first.right, second.right);
                break;
            case LineAlignment::Center:
                EXPECT_NEAR(first.centre_x(), second.centre_x(), 1.0);
                break;
        }
    }
}

TEST(TextDraw, ThreeLinesAreCentredOnY) {
    TextItem three = label("B\nB\nB", 50, 60, 12);
    TextItem one = label("B", 50, 60, 12);
    Pixmap a = canvas(100, 120), b = canvas(100, 120);
    text::draw(a, three, 1);
    text::draw(b, one, 1);
    // The middle line is exactly where the single line is.
    for (std::uint32_t y = 50; y < 70; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x)
            ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
    }
    // The others one line step above and below.
    const Ink up = ink_in_rows(a, 0, 50), down = ink_in_rows(a, 70, 120),
              mid = ink_in_rows(b, 0, 120);
    const float step = 1.25f * 12 * 1.33f;
    // Tops are compared because all the lines hold the same letter. Ink rows are whole numbers
    // while the step is 19.95, so one row of slack is needed.
    EXPECT_NEAR(mid.top - up.top, step, 1.0);
    EXPECT_NEAR(down.top - mid.top, step, 1.0);
}

TEST(TextDraw, RotatedCanvasOver4096IsNotDrawn) {
    // The canvas side is ceil((W + size + 8) × scale); find sizes just
    // below and just above the limit at scale 4.
    TextItem item = label("mmmmmmmmmm", 0, 0, 10);
    item.rotation = 0.1f;
    float fits = 0, over = 0;
    // Searches in small steps instead of using a fixed size, as the width depends on the font. It
    // ends with fits as the last size within the limit and over as the first beyond it.
    for (float size = 10; size < 200 && over == 0; size += 0.25f) {
        item.size = size;
        const float cw = std::ceil((TextItem::max_line_width(item) + size + 8) * 4);
        if (cw <= 4096) fits = size;
        if (cw > 4096) over = size;
    }
    ASSERT_GT(fits, 0);
    ASSERT_GT(over, 0);
    item.size = over;
    // Shows that over exceeds the limit only slightly. The text would still fit in the 4480 pixel
    // wide picture below, so an empty result means it was refused and not that it fell outside.
    ASSERT_LT(std::ceil((TextItem::max_line_width(item) + over + 8) * 4), 4300);
    for (auto [size, drawn] : {std::pair{fits, true}, std::pair{over, false}}) {
        item.size = size;
        // Positions are multiplied by the scale of 4 as well, so the text is centred on (2240,
        // 600), the middle of the picture.
        item.x = 560, item.y = 150;
        Pixmap pm = canvas(4480, 1200);
        text::draw(pm, item, 4);
        EXPECT_EQ(ink_of(pm).any(), drawn) << size;
    }
}

TEST(TextDraw, HaloSurroundsTheGlyphs) {
    TextItem item = label("Halo", 60, 30, 16);
    item.halo = true;
    item.halo_color = Color::rgb(255, 0, 0);
    Pixmap pm = canvas(120, 60);
    text::draw(pm, item, 1);
    int red = 0, dark = 0;
    for (std::uint32_t y = 0; y < 60; ++y) {
        for (std::uint32_t x = 0; x < 120; ++x) {
            const PremulPixel p = pm.pixel(x, y);
            // The thresholds leave a gap between the two counts, so blended pixels on the border
            // between halo and letter need not fall into either.
            if (p.r > 120 && p.g < 40) ++red;  // mostly halo
            if (p.a == 255 && p.r < 40) ++dark;
            if (p.a == 0) continue;
            // Every painted pixel is within 3 pixels of the text's core.
            bool near = false;
            // Looks for a mostly black, nearly opaque pixel within 3 pixels each way. The label
            // has to stay at least that far from the picture's edges for these coordinates to
            // remain inside.
            for (int dy = -3; dy <= 3 && !near; ++dy) {
                for (int dx = -3; dx <= 3 && !near; ++dx) {
                    const PremulPixel q = pm.pixel(x + dx, y + dy);
                    near = q.a > 200 && q.r < 100;
                }
            }
            ASSERT_TRUE(near) << x << "," << y;
        }
    }
    EXPECT_GT(red, 30);
    EXPECT_GT(dark, 30);
}

TEST(TextDrawLines, ItalicSansIsSlanted) {
    TextStyle upright_style;
    TextStyle italic_style;
    italic_style.italic = true;
    Pixmap up = canvas(60, 60), it = canvas(60, 60);
    text::draw_line_styled(up, "l", 20, 30, 40, Color::rgb(0, 0, 0), upright_style, 0);
    text::draw_line_styled(it, "l", 20, 30, 40, Color::rgb(0, 0, 0), italic_style, 0);
    const Ink up_ink = ink_of(up), it_ink = ink_of(it);
    ASSERT_TRUE(up_ink.any());
    // Top rows move right by about 0.2126 × their height above the baseline.
    const Ink up_top = ink_in_rows(up, up_ink.top, up_ink.top + 2, 128);
    const Ink it_top = ink_in_rows(it, it_ink.top, it_ink.top + 2, 128);
    // At 0.2126 columns per row, 4 columns need about 19 rows of height. The bound is loose on
    // purpose, as the exact height depends on the font.
    EXPECT_GE(it_top.left - up_top.left, 4);
    const Ink up_bottom = ink_in_rows(up, up_ink.bottom - 1, up_ink.bottom + 1, 128);
    const Ink it_bottom = ink_in_rows(it, it_ink.bottom - 1, it_ink.bottom + 1, 128);
    // Near the baseline the shift is almost nothing. This tells a slant from a letter that was
    // simply moved to the right.
    EXPECT_LE(std::abs(it_bottom.left - up_bottom.left), 1);
}

TEST(TextDrawLines, UnusableNumbersDrawNothing) {
    Pixmap pm = canvas(40, 40);
    const TextStyle style;
    const float nan = std::nanf("");
    // Each call has a single unusable number: NaN for a coordinate, a size of zero or less, or an
    // infinite last argument. They share one picture, so the final check covers all six.
    text::draw_line_styled(pm, "x", nan, 20, 12, Color::rgb(0, 0, 0), style, 0);
    text::draw_line_styled(pm, "x", 10, 20, 0, Color::rgb(0, 0, 0), style, 0);
    text::draw_line_styled(pm, "x", 10, 20, 12, Color::rgb(0, 0, 0), style, INFINITY);
    text::draw_layout_text(pm, "x", 10, 20, -3, Color::rgb(0, 0, 0), false, true, true);
    text::draw_layout_text(pm, "x", 10, nan, 12, Color::rgb(0, 0, 0), false, true, true);
    text::draw_line_plain(pm, "x", nan, 20, 12, Color::rgb(0, 0, 0), false, 0, 0);
    EXPECT_TRUE(empty(pm));
}

TEST(TextDrawLines, LayoutTextLeftEdgeBecomesCentre) {
    // A pixel size at which "oooo" is 100 pixels wide.
    const float at10 = text_width_at_size("oooo", 10, 0);
    ASSERT_GT(at10, 0);
    // Width grows in proportion to size, so size 10 · 100 / at10 makes the string 100 wide, and
    // 1.33 turns that size into pixels. The next check confirms the proportion before anything is
    // drawn.
    const float pixel_size = 1.33f * 10 * 100 / at10;
    ASSERT_NEAR(text_width_at_size("oooo", pixel_size / 1.33f, 0), 100, 0.01);
    Pixmap left = canvas(140, 60), centred = canvas(140, 60);
    text::draw_layout_text(left, "oooo", 10, 30, pixel_size, Color::rgb(0, 0, 0), false, false,
                           false);
    // The left edge 10 plus half of 100 gives 60. The two calls differ in x and in the flag that
    // says whether x is the left edge or the centre, so the pictures must be identical.
    const float centre = 10 + 0.5f * text_width_at_size("oooo", pixel_size / 1.33f, 0);
    text::draw_layout_text(centred, "oooo", centre, 30, pixel_size, Color::rgb(0, 0, 0), false,
                           true, false);
    EXPECT_NEAR(ink_of(left).centre_x(), 60, 1.0);
    EXPECT_TRUE(same_pixels(left, centred));
}

TEST(TextDrawLines, LayoutTextHaloIsTranslucentWhite) {
    Pixmap pm = canvas(100, 60);
    text::draw_layout_text(pm, "Map", 50, 30, 30, Color::rgb(0, 0, 0), true, true, true);
    // The halo outlines the glyphs in white at alpha 230 (premultiplied 230s).
    int halo = 0;
    // Counts only pixels that match exactly, which are those fully covered by the halo and
    // untouched by the letters; softened edges are left out.
    for (std::uint32_t y = 0; y < 60; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x)
            halo += pm.pixel(x, y) == PremulPixel{230, 230, 230, 230};
    }
    EXPECT_GT(halo, 20);
}

}  // namespace draw_test
}  // namespace orvella::render
