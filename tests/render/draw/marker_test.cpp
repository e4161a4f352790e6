/*
 * Draws markers, marker sprites, pixmap copies and single dots onto small transparent canvases and
 * judges them by the pixels they leave. Exact channel values are checked where the coverage is
 * full, and bounds on alpha where an edge cuts a pixel. Two helpers carry the broader checks: one
 * compares whole pictures within a tolerance, the other finds the box of painted pixels. The tests
 * share no state, so each builds its own canvas, and the expected colours repeat those set in the
 * common symbol helper.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "map/style/renderer.hpp"
#include "render/draw/painter.hpp"

namespace orvella::render {
namespace marker_test {

using map::Color;
using map::MarkerShape;

// The result of create is dereferenced unchecked, so the sizes passed must be ones it accepts. The
// tests count on a new pixmap having zero alpha throughout.
Pixmap canvas(std::uint32_t w = 48, std::uint32_t h = 48) {
    return *Pixmap::create(w, h);
}

// Fill and stroke differ in each channel, so one pixel tells which of them was painted last. The
// tests repeat these numbers as literals, so a change here must be made there too. A stroke width
// of 0 asks for no outline.
map::Symbol point_symbol(MarkerShape shape, float size, float stroke_width) {
    map::Symbol s;
    s.fill = Color::rgb(200, 40, 40);
    s.stroke = Color::rgb(20, 20, 120);
    s.stroke_width = stroke_width;
    s.size = size;
    s.marker = shape;
    return s;
}

bool same_pixels(const Pixmap& a, const Pixmap& b, int tolerance = 0) {
    // The sizes must match first, because the loop reads b with the bounds of a.
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (std::uint32_t y = 0; y < a.height(); ++y) {
        for (std::uint32_t x = 0; x < a.width(); ++x) {
            const PremulPixel p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance ||
                std::abs(p.b - q.b) > tolerance || std::abs(p.a - q.a) > tolerance) {
                return false;
            }
        }
    }
    return true;
}

// The box of the pixels with any alpha; nothing for an empty picture.
struct Box {
    // The limits start inside out, so the first painted pixel sets all four. All edges are
    // inclusive. With nothing painted x1 stays at -1, which is what empty() tests.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
};
Box painted_box(const Pixmap& pm) {
    Box b;
    for (std::uint32_t y = 0; y < pm.height(); ++y) {
        for (std::uint32_t x = 0; x < pm.width(); ++x) {
            if (pm.pixel(x, y).a == 0) continue;
            b.x0 = std::min<int>(b.x0, x), b.x1 = std::max<int>(b.x1, x);
            b.y0 = std::min<int>(b.y0, y), b.y1 = std::max<int>(b.y1, y);
        }
    }
    return b;
}

TEST(DrawMarker, StarTipLiesSixPixelsAboveTheCentre) {
    Pixmap pm = canvas();
    draw_marker(pm, 20.5f, 20.5f, point_symbol(MarkerShape::Star, 10, 0), std::nullopt, 1);
    // The tip is at y = 14.5: row 14 holds a sliver of it, row 13 nothing.
    EXPECT_GT(pm.pixel(20, 14).a, 0);
    EXPECT_EQ(pm.pixel(20, 13).a, 0);
    // The inner corners lie 2.5 px from the centre: one is straight below it,
    // at y = 23, in the notch between the two lower arms.
    EXPECT_EQ(pm.pixel(20, 22).a, 255);
    EXPECT_GT(pm.pixel(20, 23).a, 0);
    // The edges run down and outwards from the notch to the arm tips, so row 23 is covered just in
    // slivers at the two sides of column 20: above 0 but well below full.
    EXPECT_LT(pm.pixel(20, 23).a, 64);
    EXPECT_EQ(pm.pixel(20, 24).a, 0);
    // Shown at double ratio the tip moves up to 12 px above the centre.
    Pixmap big = canvas();
    // The position is in device pixels and is not scaled by the ratio, while the size is: the tip
    // lies at 30.5 - 12 = 18.5, so row 18 holds the sliver.
    draw_marker(big, 20.5f, 30.5f, point_symbol(MarkerShape::Star, 10, 0), std::nullopt, 2);
    EXPECT_GT(big.pixel(20, 18).a, 0);
    EXPECT_EQ(big.pixel(20, 17).a, 0);
}

TEST(DrawMarker, StaysWithinItsExtentForEveryShape) {
    for (const MarkerShape shape : map::kMarkerShapes) {
        for (const bool halo : {false, true}) {
            Pixmap pm = canvas(80, 80);
            const float ratio = 2;
            const map::Symbol sym = point_symbol(shape, 10, 2);
            draw_marker(pm, 40, 40, sym,
                        halo ? std::optional<Color>(kHighlightColor) : std::nullopt, ratio);
            // Stroke width plus 0.6 of the size, scaled: (2 + 6) * 2 = 16 px, and 24 px with the
            // halo. The centre is 40 px from each canvas edge, so an overshoot would show and not
            // be cut off.
            const float reach = (2 + 10 * 0.6f) * ratio + (halo ? 4 * ratio : 0);
            const Box b = painted_box(pm);
            // This has to stop the test: an empty box has x0 at 1 << 30 and x1 at -1, which would
            // pass all four checks below.
            ASSERT_FALSE(b.empty());
            // Pixel x covers [x, x + 1).
            EXPECT_GE(b.x0 + 1, 40 - reach) << static_cast<int>(shape) << halo;
            EXPECT_LE(b.x1, 40 + reach) << static_cast<int>(shape) << halo;
            EXPECT_GE(b.y0 + 1, 40 - reach) << static_cast<int>(shape) << halo;
            EXPECT_LE(b.y1, 40 + reach) << static_cast<int>(shape) << halo;
        }
    }
}

TEST(DrawMarker, OutlineOnlyWithWidthAndVisibleColourAndSizeAtLeastOne) {
    map::Symbol plain = point_symbol(MarkerShape::Circle, 10, 0);
    Pixmap reference = canvas();
    draw_marker(reference, 20, 20, plain, std::nullopt, 1);

    map::Symbol transparent = point_symbol(MarkerShape::Circle, 10, 4);
    transparent.stroke = Color::rgba(0, 0, 255, 0);
    Pixmap a = canvas();
    draw_marker(a, 20, 20, transparent, std::nullopt, 1);
    EXPECT_TRUE(same_pixels(a, reference));

    map::Symbol outlined = point_symbol(MarkerShape::Circle, 10, 4);
    Pixmap b = canvas();
    draw_marker(b, 20, 20, outlined, std::nullopt, 1);
    EXPECT_FALSE(same_pixels(b, reference));
    // The circle has radius 5 and its 4 px outline is centred on it, covering 3 to 7 px from the
    // centre. Pixel 25 spans 5 to 6 px and is covered in full.
    EXPECT_EQ(b.pixel(25, 20), (PremulPixel{20, 20, 120, 255}));  // on the circle: the outline

    Pixmap tiny = canvas(), one = canvas();
    // The lower limit of 1 applies before the ratio. Both squares are therefore 1 * 4 = 4 px in
    // size; limiting the scaled size 0.2 * 4 = 0.8 instead would give a smaller one.
    draw_marker(tiny, 20, 20, point_symbol(MarkerShape::Square, 0.2f, 0), std::nullopt, 4);
    draw_marker(one, 20, 20, point_symbol(MarkerShape::Square, 1, 0), std::nullopt, 4);
    EXPECT_TRUE(same_pixels(tiny, one));
    // Two blank pictures would be equal as well, so the marker must be shown to paint something.
    EXPECT_FALSE(painted_box(one).empty());
}

TEST(DrawMarker, HaloLiesUnderTheFill) {
    Pixmap pm = canvas();
    draw_marker(pm, 20.5f, 20.5f, point_symbol(MarkerShape::Circle, 10, 0), kHighlightColor, 1);
    EXPECT_EQ(pm.pixel(26, 20), (PremulPixel{0, 229, 255, 255}));  // 5.5..6.5 px out: halo only
    EXPECT_EQ(pm.pixel(20, 20), (PremulPixel{200, 40, 40, 255}));  // the fill covers the inner half
    EXPECT_EQ(pm.pixel(28, 20).a, 0);                              // beyond 6.75 px: nothing
}

TEST(DrawMarker, EveryShapeFillsItsCentreAndDiffersFromTheOthers) {
    std::vector<Pixmap> shapes;
    Pixmap sheet = canvas(5 * 40, 40);
    for (const MarkerShape shape : map::kMarkerShapes) {
        Pixmap pm = canvas(40, 40);
        draw_marker(pm, 20, 20, point_symbol(shape, 20, 2), kHighlightColor, 1);
        EXPECT_EQ(pm.pixel(20, 20), (PremulPixel{200, 40, 40, 255})) << static_cast<int>(shape);
        // The number of shapes stored so far is the column on the sheet, giving offsets 0, 40, 80
        // and so on. The copy must come before the push, which moves the pixmap away.
        blend_pixmap(sheet, pm, static_cast<std::int64_t>(shapes.size()) * 40, 0);
        shapes.push_back(std::move(pm));
    }
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        for (std::size_t j = i + 1; j < shapes.size(); ++j)
            EXPECT_FALSE(same_pixels(shapes[i], shapes[j])) << i << j;
    }
    // The triangle's apex is 1.1 g = 11 px above the centre, its base 7.5 px below.
    const Pixmap& tri = shapes[2];
    // Index 2 relies on the triangle being third in kMarkerShapes. The base edge lies at 20 + 7.5
    // = 27.5 and its 2 px outline covers 26.5 to 28.5, so row 27 is pure outline and row 25 pure
    // fill.
    EXPECT_EQ(tri.pixel(20, 10), (PremulPixel{20, 20, 120, 255}));  // outline round the apex
    EXPECT_EQ(tri.pixel(20, 25), (PremulPixel{200, 40, 40, 255}));
    EXPECT_EQ(tri.pixel(20, 27), (PremulPixel{20, 20, 120, 255}));  // the base outline at y = 27.5
    // The sheet is for looking at and decides nothing: without the variable, or if the file can't
    // be opened, the test goes on.
    if (const char* dir = std::getenv("ORVELLA_TEST_PICTURES"); dir && *dir) {
        const auto png = sheet.encode_png();
        if (FILE* f = std::fopen((std::string(dir) + "/marker_shapes.png").c_str(), "wb")) {
            std::fwrite(png.data(), 1, png.size(), f);
            std::fclose(f);
        }
    }
}

TEST(DrawMarker, UnbuildableMarkersDrawNothing) {
    const float inf = std::numeric_limits<float>::infinity();
    for (const MarkerShape shape : map::kMarkerShapes) {
        Pixmap pm = canvas();
        // The three calls share one canvas, so a single pixel from a bad size, a bad x or a bad y
        // fails the shape.
        draw_marker(pm, 20, 20, point_symbol(shape, inf, 1), kHighlightColor, 1);
        draw_marker(pm, inf, 20, point_symbol(shape, 10, 1), std::nullopt, 1);
        draw_marker(pm, 20, std::numeric_limits<float>::quiet_NaN(), point_symbol(shape, 10, 1),
                    std::nullopt, 1);
        EXPECT_TRUE(painted_box(pm).empty()) << static_cast<int>(shape);
    }
}

TEST(DrawMarkerSprite, SpriteCopyReproducesTheMarkerAtItsQuarterPhase) {
    const map::Symbol sym = point_symbol(MarkerShape::Diamond, 9, 1.5f);
    const std::uint32_t r = 12;
    for (int qx = 0; qx < 4; ++qx) {
        for (int qy = 0; qy < 4; ++qy) {
            Pixmap direct = canvas();
            draw_marker(direct, 20 + qx * 0.25f, 17 + qy * 0.25f, sym, std::nullopt, 1);
            Pixmap sprite = *Pixmap::create(2 * r + 1, 2 * r + 1);
            // The marker's whole-pixel position falls on pixel r of the sprite and the phase adds
            // quarters. For qx = 3 the sprite's centre is at 12.75, and copying it at 20 - 12 = 8
            // brings it to 20.75, where the direct one is drawn. The tolerance of 1 allows for
            // rounding in the extra blend.
            draw_marker_sprite(sprite, r, qx, qy, sym, 1);
            Pixmap copied = canvas();
            blend_pixmap(copied, sprite, 20 - static_cast<int>(r), 17 - static_cast<int>(r));
            EXPECT_TRUE(same_pixels(direct, copied, 1)) << qx << "," << qy;
        }
    }
}

TEST(BlendPixmap, ClipsToTheTargetAndBlendsInIntegers) {
    Pixmap target = canvas(4, 4);
    target.fill(Color::rgba(100, 50, 20, 200));  // premultiplied (78, 39, 16, 200)
    const PremulPixel under = target.pixel(0, 0);
    Pixmap src = canvas(3, 3);
    // With the offset (-1, -1), source pixel (x, y) lands on (x - 1, y - 1): this one reaches (0,
    // 0), the next two (1, 0) and (0, 1).
    src.set_pixel(1, 1, PremulPixel{60, 20, 30, 128});
    src.set_pixel(2, 1, PremulPixel{1, 2, 3, 255});
    src.set_pixel(1, 2, PremulPixel{0, 0, 0, 0});
    src.set_pixel(0, 0, PremulPixel{9, 9, 9, 255});  // lands off the target
    blend_pixmap(target, src, -1, -1);
    // new = min((old * 127 + 127) / 255 + src, 255)
    const auto mix = [](int old, int s) { return std::min((old * 127 + 127) / 255 + s, 255); };
    EXPECT_EQ(target.pixel(0, 0), (PremulPixel{static_cast<std::uint8_t>(mix(under.r, 60)),
                                               static_cast<std::uint8_t>(mix(under.g, 20)),
                                               static_cast<std::uint8_t>(mix(under.b, 30)),
                                               static_cast<std::uint8_t>(mix(under.a, 128))}));
    // The same result as plain numbers, so that a slip in the formula above can't hide: red is (78
    // * 127 + 127) / 255 = 39, plus 60 = 99. The factor 127 is 255 minus the source alpha of 128.
    EXPECT_EQ(target.pixel(0, 0), (PremulPixel{99, 39, 38, 228}));
    EXPECT_EQ(target.pixel(1, 0), (PremulPixel{1, 2, 3, 255}));  // opaque: replaced exactly
    EXPECT_EQ(target.pixel(0, 1), under);                        // transparent: kept
    EXPECT_EQ(target.pixel(2, 2), under);                        // outside the source
    // Offsets that miss the target, even absurd ones, change nothing.
    const Pixmap before = target;
    // The first two offsets miss by exactly one pixel. At INT64_MAX, adding the source width would
    // overflow, so such a sum can't be used for clipping.
    for (const auto& [x, y] : {std::pair<std::int64_t, std::int64_t>{4, 0},
                               {0, -3},
                               {INT64_MAX, 0},
                               {INT64_MIN, INT64_MIN}}) {
        blend_pixmap(target, src, x, y);
        EXPECT_TRUE(same_pixels(target, before)) << x << "," << y;
    }
}

TEST(BlendDot, SpreadsOverTheFourNearestPixels) {
    struct Case {
        float x, y;
        std::vector<std::pair<std::array<int, 2>, PremulPixel>> expect;
    };
    // Pixel centres lie at .5, so a dot at 11.0 is midway between columns 10 and 11 and gives each
    // half, 127.5 rounded to 128. Midway both ways gives quarters, 63.75 rounded to 64.
    const std::vector<Case> cases = {
        {10.5f, 20.5f, {{{10, 20}, {255, 0, 0, 255}}}},
        {11.0f, 20.5f, {{{10, 20}, {128, 0, 0, 128}}, {{11, 20}, {128, 0, 0, 128}}}},
        {11.0f,
         21.0f,
         {{{10, 20}, {64, 0, 0, 64}},
          {{11, 20}, {64, 0, 0, 64}},
          {{10, 21}, {64, 0, 0, 64}},
          {{11, 21}, {64, 0, 0, 64}}}},
    };
    for (const Case& c : cases) {
        Pixmap pm = canvas(32, 32);
        blend_dot(pm, c.x, c.y, Color::rgb(255, 0, 0), 1);
        int painted = 0;
        for (std::uint32_t y = 0; y < 32; ++y) {
            for (std::uint32_t x = 0; x < 32; ++x) painted += pm.pixel(x, y).a != 0;
        }
        EXPECT_EQ(painted, static_cast<int>(c.expect.size())) << c.x << "," << c.y;
        for (const auto& [at, px] : c.expect)
            EXPECT_EQ(pm.pixel(at[0], at[1]), px) << c.x << "," << c.y;
    }
}

TEST(BlendDot, BlendsOverWhatIsThereAndSkipsNothingToDraw) {
    Pixmap pm = canvas(4, 4);
    pm.set_pixel(1, 1, PremulPixel{0, 0, 255, 255});
    blend_dot(pm, 2, 1.5f, Color::rgb(255, 0, 0), 1);  // half weight on (1, 1) and (2, 1)
    // Red arrives with alpha 128, which leaves 127 of 255 of the blue below: 255 * 127 / 255 =
    // 127.
    EXPECT_EQ(pm.pixel(1, 1), (PremulPixel{128, 0, 127, 255}));
    // Half the opacity of a half-transparent colour, all weight on one pixel.
    Pixmap q = canvas(4, 4);
    blend_dot(q, 0.5f, 0.5f, Color::rgba(0, 255, 0, 128), 0.5f);
    EXPECT_EQ(q.pixel(0, 0), (PremulPixel{0, 64, 0, 64}));
    // A dot straddling the corner keeps only its pixel inside.
    blend_dot(q, 4.0f, 4.0f, Color::rgb(0, 0, 255), 1);
    EXPECT_EQ(q.pixel(3, 3), (PremulPixel{0, 0, 64, 64}));

    Pixmap r = canvas(4, 4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    blend_dot(r, 1.5f, 1.5f, Color::rgb(255, 0, 0), 0);
    blend_dot(r, 1.5f, 1.5f, Color::rgba(255, 0, 0, 0), 1);
    blend_dot(r, 1.5f, 1.5f, Color::rgb(255, 0, 0), nan);
    blend_dot(r, nan, 1.5f, Color::rgb(255, 0, 0), 1);
    // Converting a float of this size to an integer is undefined in C++, so the position has to be
    // ruled out while still a float.
    blend_dot(r, 1e30f, -1e30f, Color::rgb(255, 0, 0), 1);
    EXPECT_TRUE(painted_box(r).empty());
}

}  // namespace marker_test
}  // namespace orvella::render
