/*
 * Tests the drawing steps that finish a map frame: item pictures, isolated layers, paint with
 * scaled alpha, the attribution line and flipped path labels. Most tests draw onto a small
 * transparent pixmap and then measure the box of pixels that received ink, or compare single
 * pixels. Positions and sizes of items are in logical pixels and are multiplied by the device
 * ratio when drawn, so expected boxes are scaled or divided accordingly.
 */
#include "render/draw/frame_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "render/text/measure.hpp"

namespace orvella::render {
namespace frame_ops_test {

// The bounds start inverted, so the first pixel found sets all four. They are inclusive, which
// makes a width right - left + 1, and right stays at -1 when nothing was found.
struct InkBox {
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    bool any() const { return right >= 0; }
};
// min_alpha decides which pixels count as ink. Tests that measure a shape pass a higher value so
// that faint edge pixels do not widen the box.
InkBox ink_of(const Pixmap& pm, std::uint8_t min_alpha = 1) {
    InkBox b;
    for (std::uint32_t y = 0; y < pm.height(); ++y) {
        for (std::uint32_t x = 0; x < pm.width(); ++x) {
            if (pm.pixel(x, y).a < min_alpha) continue;
            b.left = std::min<int>(b.left, x), b.right = std::max<int>(b.right, x);
            b.top = std::min<int>(b.top, y), b.bottom = std::max<int>(b.bottom, y);
        }
    }
    return b;
}

void save_picture(const Pixmap& pm, const std::string& name) {
    const char* dir = std::getenv("ORVELLA_TEST_PICTURES");
    // Pictures are written only when the variable names a folder. A file that cannot be opened is
    // skipped without failing the test.
    if (dir == nullptr || *dir == '\0') return;
    const std::vector<std::uint8_t> png = pm.encode_png();
    if (FILE* f = std::fopen((std::string(dir) + "/" + name + ".png").c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
    }
}

std::shared_ptr<const Pixmap> solid_picture(std::uint32_t w, std::uint32_t h) {
    auto pm = Pixmap::create(w, h);
    pm->fill(map::Color::rgb(200, 0, 0));
    return std::make_shared<const Pixmap>(std::move(*pm));
}

TextItem picture_item(std::shared_ptr<const Pixmap> picture, float x, float y, float w, float h) {
    TextItem item;
    item.icon_kind = TextItem::IconKind::Upright;
    item.icon_image = std::move(picture);
    item.icon_x = x, item.icon_y = y, item.icon_width = w, item.icon_height = h;
    return item;
}

TEST(DrawItemPicture, DrawnAtDeviceSizeCentredOnItsAnchor) {
    auto target = *Pixmap::create(80, 80);
    // At ratio 2 the anchor (20, 20) becomes (40, 40) and the size 16 becomes 32, so the picture
    // covers 40 - 16 = 24 up to and including 55.
    draw_item_picture(target, picture_item(solid_picture(32, 32), 20, 20, 16, 16), 2.0f);
    const InkBox ink = ink_of(target, 128);
    EXPECT_EQ(ink.left, 24);
    EXPECT_EQ(ink.top, 24);
    EXPECT_EQ(ink.right, 55);
    EXPECT_EQ(ink.bottom, 55);
    EXPECT_EQ(target.pixel(40, 40), (PremulPixel{200, 0, 0, 255}));
}

TEST(DrawItemPicture, RotatedPictureTurnsAndUprightIgnoresTheAngle) {
    for (const auto kind : {TextItem::IconKind::Rotated, TextItem::IconKind::Upright}) {
        auto target = *Pixmap::create(100, 100);
        TextItem item = picture_item(solid_picture(40, 10), 50, 50, 40, 10);
        item.icon_kind = kind;
        item.icon_angle = static_cast<float>(M_PI / 2);
        draw_item_picture(target, item, 1.0f);
        const InkBox ink = ink_of(target, 128);
        const bool turned = kind == TextItem::IconKind::Rotated;
        // A quarter turn swaps the 40 by 10 box to 10 by 40. The upright kind carries the same
        // angle and must ignore it. One pixel of slack allows for smoothed edges.
        EXPECT_NEAR(ink.right - ink.left + 1, turned ? 10 : 40, 1);
        EXPECT_NEAR(ink.bottom - ink.top + 1, turned ? 40 : 10, 1);
        EXPECT_NEAR((ink.left + ink.right + 1) / 2.0, 50, 1);
    }
}

TEST(DrawItemPicture, APositiveAngleTurnsClockwiseLikeText) {
    // Red left half, blue right half: a quarter turn clockwise on the
    // y-down picture brings the right half below the anchor.
    auto halves = *Pixmap::create(40, 10);
    // Each word holds alpha in the top byte, then red, green and blue; 0xC8 is 200. The pixels are
    // opaque, so premultiplied and plain values are the same.
    std::uint32_t* words = halves.words();
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < 40; ++x)
            words[y * 40 + x] = x < 20 ? 0xFFC80000u : 0xFF0000C8u;
    auto target = *Pixmap::create(100, 100);
    TextItem item = picture_item(std::make_shared<const Pixmap>(std::move(halves)), 50, 50, 40, 10);
    item.icon_kind = TextItem::IconKind::Rotated;
    item.icon_angle = static_cast<float>(M_PI / 2);
    draw_item_picture(target, item, 1.0f);
    // The source point 10 to the right of the anchor is blue and moves to 10 below it, while the
    // red one on the left moves above.
    EXPECT_EQ(target.pixel(50, 60), (PremulPixel{0, 0, 200, 255}));
    EXPECT_EQ(target.pixel(50, 40), (PremulPixel{200, 0, 0, 255}));
}

TEST(DrawItemPicture, SkippedWithoutAPlaceablePicture) {
    struct Case {
        const char* name;
        TextItem item;
        float ratio;
    };
    TextItem nan_size = picture_item(solid_picture(8, 8), 10, 10, std::nanf(""), 8);
    TextItem inf_pos =
        picture_item(solid_picture(8, 8), std::numeric_limits<float>::infinity(), 10, 8, 8);
    TextItem none = picture_item(solid_picture(8, 8), 10, 10, 8, 8);
    none.icon_kind = TextItem::IconKind::None;
    TextItem no_image = picture_item(nullptr, 10, 10, 8, 8);
    // Each case spoils one thing in an otherwise drawable item, so a mark on the target points to
    // the check that is missing.
    const std::vector<Case> cases = {
        {"nan size", nan_size, 1},
        {"inf position", inf_pos, 1},
        {"no icon", none, 1},
        {"no image", no_image, 1},
        {"nan ratio", picture_item(solid_picture(8, 8), 10, 10, 8, 8), std::nanf("")}};
    for (const Case& c : cases) {
        auto target = *Pixmap::create(30, 30);
        draw_item_picture(target, c.item, c.ratio);
        EXPECT_FALSE(ink_of(target).any()) << c.name;
    }
}

TEST(IsolatedLayer, SetsTheCanvasAsideOnlyWhenAsked) {
    auto canvas = *Pixmap::create(6, 4);
    canvas.fill(map::Color::rgb(10, 20, 30));
    std::vector<Pixmap> stack;
    bool isolate = false;
    // Without the request the call still succeeds, but neither the canvas nor the stack changes.
    EXPECT_TRUE(begin_isolated_layer(canvas, stack, isolate));
    EXPECT_TRUE(stack.empty());
    EXPECT_EQ(canvas.pixel(0, 0), (PremulPixel{10, 20, 30, 255}));

    isolate = true;
    // The filled canvas moves onto the stack and a transparent one of the same size takes its
    // place. The flag is cleared, so a further call would not set aside another layer.
    EXPECT_TRUE(begin_isolated_layer(canvas, stack, isolate));
    EXPECT_FALSE(isolate);
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack[0].pixel(5, 3), (PremulPixel{10, 20, 30, 255}));
    EXPECT_EQ(canvas.width(), 6u);
    EXPECT_EQ(canvas.height(), 4u);
    EXPECT_FALSE(ink_of(canvas).any());
}

TEST(AlphaScaledPaint, RoundsHalfAwayAndClamps) {
    struct Case {
        std::uint8_t alpha;
        float factor;
        std::uint8_t expected;
    };
    // Halves round up: 1 × 0.5 = 0.5 gives 1 and 3 × 0.5 = 1.5 gives 2. 255 × 2 is held at 255,
    // and a negative or NaN factor gives 0.
    for (const Case& c :
         {Case{200, 0.5f, 100}, Case{255, 2.0f, 255}, Case{1, 0.5f, 1}, Case{3, 0.5f, 2},
          Case{100, -1.0f, 0}, Case{100, std::nanf(""), 0}, Case{7, 1.0f, 7}}) {
        const Paint p = with_alpha_scaled(map::Color::rgba(1, 2, 3, c.alpha), c.factor);
        EXPECT_EQ(p.color, map::Color::rgba(1, 2, 3, c.expected))
            << int(c.alpha) << " × " << c.factor;
        EXPECT_EQ(p.blend, BlendOp::SourceOver);
    }
    // Smoothing is a shared setting that with_alpha_scaled reads when it builds the paint. The old
    // value is put back at the end so that later tests are not affected.
    const bool was = render_antialias();
    set_render_antialias(false);
    EXPECT_FALSE(with_alpha_scaled(map::Color::rgb(0, 0, 0), 1).antialias);
    set_render_antialias(true);
    EXPECT_TRUE(with_alpha_scaled(map::Color::rgb(0, 0, 0), 1).antialias);
    set_render_antialias(was);
}

TEST(Attribution, NothingForAnEmptyList) {
    auto target = *Pixmap::create(200, 60);
    draw_attribution(target, {}, 1.0f);
    EXPECT_FALSE(ink_of(target).any());
}

TEST(Attribution, SitsInTheLowerRightCorner) {
    for (float ratio : {1.0f, 2.0f}) {
        const std::vector<std::string> texts = {"Tiles", "Data"};
        auto target = *Pixmap::create(static_cast<std::uint32_t>(300 * ratio),
                                      static_cast<std::uint32_t>(80 * ratio));
        draw_attribution(target, texts, ratio);
        save_picture(target, ratio == 1.0f ? "attribution_1x" : "attribution_2x");
        // The texts are joined with " | " and measured at size 9 in logical pixels, so the ink is
        // divided by the ratio before comparing. The centre lies half the width plus a margin of 4
        // from the right edge.
        const float tw = text::width_cached("Tiles | Data", 9.0f, 0);
        const InkBox ink = ink_of(target, 64);
        ASSERT_TRUE(ink.any());
        const double centre = (ink.left + ink.right + 1) / 2.0 / ratio;
        EXPECT_NEAR(centre, 300 - tw / 2 - 4, 2.0);
        EXPECT_LT(ink.bottom / ratio, 80.0);
        EXPECT_GT(ink.top / ratio, 80 - 8.1 - 12);
        // Dark text over a white halo.
        bool dark = false;
        for (int x = ink.left; x <= ink.right && !dark; ++x) {
            for (int y = ink.top; y <= ink.bottom && !dark; ++y) {
                const PremulPixel p = target.pixel(x, y);
                // The text colour has a red value of 0x33, or 51, while the halo is white, so an
                // opaque pixel below 100 can only come from the letters.
                dark = p.a == 255 && p.r < 100;
            }
        }
        EXPECT_TRUE(dark);
    }
}

TEST(Attribution, WiderThanTheMapIsCentredOnIt) {
    std::vector<std::string> texts(12, "A rather long attribution");
    auto target = *Pixmap::create(200, 40);
    draw_attribution(target, texts, 1.0f);
    // The same pixels as the joined line drawn centred at W / 2 − 4.
    std::string joined = texts[0];
    for (std::size_t i = 1; i < texts.size(); ++i) joined += " | " + texts[i];
    // Guards the premise: if the joined line fitted into 200 pixels, the test would exercise the
    // ordinary corner placement instead.
    ASSERT_GT(text::width_cached(joined, 9.0f, 0), 200.0f);
    TextItem expected_item;
    expected_item.text = joined;
    expected_item.size = 9;
    expected_item.color = map::Color::from_rgb24(0x333333);
    expected_item.halo = true;
    expected_item.x = 200 / 2.0f - 4;
    expected_item.y = 40 - 8.1f;
    auto expected = *Pixmap::create(200, 40);
    text::draw(expected, expected_item, 1.0f);
    // Two blank pictures would also compare equal, so the reference must contain ink.
    ASSERT_TRUE(ink_of(expected).any());
    EXPECT_TRUE(std::equal(target.words(), target.words() + 200 * 40, expected.words()));
}

TEST(FlipPathLabel, GlyphsTradePlacesAndTurnByHalfATurn) {
    std::vector<TextRun> glyphs = {{"a", 5, 0, 0}, {"b", 20, 0, 0}, {"c", 35, 0, 0}};
    const std::vector<float> advances = {10, 20, 10};
    // The advances add up to 40, and a glyph centred at distance c moves to 40 - c: 5 becomes 35,
    // 20 stays and 35 becomes 5. The glyphs keep their order and text; only offsets and angles
    // change.
    text::flip_glyphs(glyphs, advances);
    EXPECT_FLOAT_EQ(glyphs[0].dx, 35);
    EXPECT_FLOAT_EQ(glyphs[1].dx, 20);
    EXPECT_FLOAT_EQ(glyphs[2].dx, 5);
    for (const TextRun& g : glyphs) EXPECT_FLOAT_EQ(g.angle, 3.1415927f);
    EXPECT_EQ(glyphs[0].text, "a");
}

TEST(FlipPathLabel, OffsetsFollowTheNearestGlyphsDirection) {
    // Advances 10 and 30 on a path that turns: the first glyph reads at
    // distance 35, nearest to the second glyph (centre 25), 10 further along
    // its direction.
    std::vector<TextRun> glyphs = {{"a", 0, 0, 0}, {"b", 100, 50, static_cast<float>(M_PI / 2)}};
    // The second glyph's new distance, 40 - 25 = 15, is 10 away from both centres, 5 and 25. The
    // earlier glyph wins the tie; the other would have given (100, 40).
    text::flip_glyphs(glyphs, std::vector<float>{10, 30});
    EXPECT_NEAR(glyphs[0].dx, 100, 1e-4);
    EXPECT_NEAR(glyphs[0].dy, 60, 1e-4);
    EXPECT_NEAR(glyphs[0].angle, M_PI / 2 + 3.1415927, 1e-5);
    // The second reads at 15, nearest to the first glyph (centre 5), 10 along it.
    EXPECT_NEAR(glyphs[1].dx, 10, 1e-4);
    EXPECT_NEAR(glyphs[1].dy, 0, 1e-4);
}

TEST(FlipPathLabel, MeasuresTheItemsGlyphs) {
    TextItem item;
    item.text = "mmm";
    item.runs = {{"m", -10, 0, 0}, {"m", 0, 0, 0}, {"m", 10, 0, 0}};
    // Here the advances are measured from the text. Three equal glyphs of width w have centres
    // w/2, 3w/2 and 5w/2, so the flip lands exactly on those centres and the expected offsets hold
    // for whatever width the font gives.
    text::flip_path_label(item);
    EXPECT_FLOAT_EQ(item.runs[0].dx, 10);
    EXPECT_FLOAT_EQ(item.runs[2].dx, -10);
    EXPECT_FLOAT_EQ(item.runs[1].angle, 3.1415927f);
}

}  // namespace frame_ops_test
}  // namespace orvella::render
