/*
 * Draws into small in-memory pictures and checks single pixels against values worked out by hand,
 * covering creation, rectangles, pictures drawn through a transform, and unusable input that must
 * leave the target untouched. Nearly all tests start from a clear picture made by one helper and
 * read it back as premultiplied pixels. PNG output is checked by a separate reader: a generated
 * picture is encoded, decoded by a Python script through files in a temporary directory, and
 * compared with straight-alpha bytes computed here. The last test covers the anti-aliasing switch,
 * which is state kept per thread.
 */
#include "render/pixmap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace orvella::render {
namespace pixmap_test {

using map::Color;

// Dereferences the result unchecked, so both sides must be ones that create accepts, from 1 to
// 32767.
Pixmap blank(std::uint32_t w, std::uint32_t h) {
    return *Pixmap::create(w, h);
}

bool all_transparent(const Pixmap& pm) {
    for (std::uint32_t y = 0; y < pm.height(); ++y) {
        for (std::uint32_t x = 0; x < pm.width(); ++x) {
            if (pm.pixel(x, y) != PremulPixel{}) return false;
        }
    }
    return true;
}

TEST(PixmapCreate, RefusesZeroAndOverLargeSides) {
    struct Case {
        std::uint32_t w, h;
        bool ok;
    };
    // Each side is tested at the limit by itself, with the other kept at 1 so that even the
    // accepted 32767 stays a small allocation.
    for (const Case& c : {Case{0, 5, false}, Case{5, 0, false}, Case{32768, 1, false},
                          Case{1, 32768, false}, Case{32767, 1, true}, Case{3, 2, true}}) {
        EXPECT_EQ(Pixmap::create(c.w, c.h).has_value(), c.ok) << c.w << "x" << c.h;
    }
    const Pixmap pm = blank(3, 2);
    EXPECT_EQ(pm.width(), 3u);
    EXPECT_EQ(pm.height(), 2u);
    EXPECT_TRUE(all_transparent(pm));
}

TEST(PixmapPixels, WordsAreNativeArgb) {
    Pixmap pm = blank(2, 2);
    pm.set_pixel(1, 0, PremulPixel{10, 20, 30, 40});
    // Alpha is the top byte, then red, green and blue: 40, 10, 20, 30 are 0x28, 0x0A, 0x14, 0x1E.
    // Index 1 is x = 1 in row 0.
    EXPECT_EQ(pm.words()[1], 0x280A141Eu);
    EXPECT_EQ(pm.pixel(1, 0), (PremulPixel{10, 20, 30, 40}));
    // Outside the picture: read as transparent, writes ignored.
    pm.set_pixel(2, 0, PremulPixel{1, 1, 1, 1});
    EXPECT_EQ(pm.pixel(2, 0), PremulPixel{});
    // Word 2 is the first pixel of the second row, where an unchecked write to x = 2 would have
    // landed.
    EXPECT_EQ(pm.words()[2], 0u);
}

TEST(PixmapPixels, FillPremultiplies) {
    Pixmap pm = blank(2, 1);
    pm.fill(Color::rgba(255, 100, 0, 128));
    // 255 * 128 / 255 is 128, and 100 * 128 / 255 is 50.2, rounded to 50.
    EXPECT_EQ(pm.pixel(0, 0), (PremulPixel{128, 50, 0, 128}));
    EXPECT_EQ(pm.pixel(1, 0), (PremulPixel{128, 50, 0, 128}));
}

TEST(PixmapShapes, FillRectAlignedAndUnaligned) {
    Pixmap hard = blank(10, 10);
    hard.fill_rect(2, 3, 4, 2, Color::rgb(255, 0, 0), false);
    for (std::uint32_t y = 0; y < 10; ++y) {
        for (std::uint32_t x = 0; x < 10; ++x) {
            // The far edges are exclusive: x = 2 with width 4 fills columns 2 to 5, and y = 3 with
            // height 2 fills rows 3 and 4.
            const bool in = x >= 2 && x < 6 && y >= 3 && y < 5;
            EXPECT_EQ(hard.pixel(x, y), in ? (PremulPixel{255, 0, 0, 255}) : PremulPixel{})
                << x << "," << y;
        }
    }
    // A half-pixel edge: partly covered with anti-aliasing, all or nothing without.
    Pixmap soft = blank(10, 10);
    // The rectangle spans x 2.5 to 5.5, so column 2 is half covered and its alpha should be near
    // 127; the bounds leave room for the rasteriser's rounding. Column 3 is fully covered.
    soft.fill_rect(2.5, 2, 3, 3, Color::rgb(0, 0, 255), true);
    EXPECT_GT(soft.pixel(2, 3).a, 100);
    EXPECT_LT(soft.pixel(2, 3).a, 155);
    EXPECT_EQ(soft.pixel(3, 3).a, 255);
    Pixmap aliased = blank(10, 10);
    aliased.fill_rect(2.5, 2, 3, 3, Color::rgb(0, 0, 255), false);
    for (std::uint32_t x = 0; x < 10; ++x) {
        const auto a = aliased.pixel(x, 3).a;
        // Which way the half-covered columns 2 and 5 fall is left open; only a partial alpha is
        // wrong.
        EXPECT_TRUE(a == 0 || a == 255) << x;
    }
}

TEST(PixmapShapes, TranslucentFillIsSourceOver) {
    Pixmap pm = blank(4, 4);
    pm.fill(Color::rgb(0, 0, 255));
    pm.fill_rect(0, 0, 4, 4, Color::rgba(255, 255, 255, 210), false);
    const PremulPixel p = pm.pixel(1, 1);
    // Red is 210 from the white plus nothing from the blue below. Blue is 210 + 255 * 45 / 255 =
    // 255, and alpha stays 255 because the background is opaque.
    EXPECT_NEAR(p.r, 210, 1);
    EXPECT_NEAR(p.b, 255, 1);
    EXPECT_EQ(p.a, 255);
}

TEST(PixmapShapes, UnusableRectanglesDrawNothing) {
    const double nan = std::nan("");
    const double inf = INFINITY;
    struct Case {
        double x, y, w, h;
    };
    // In the last case every number is finite, but x + w is 2e308, which overflows a double to
    // infinity. Checking only the four inputs would let it through.
    for (const Case& c : {Case{nan, 0, 5, 5}, Case{0, 0, inf, 5}, Case{0, 0, -1, 5},
                          Case{0, 0, 5, -0.5}, Case{1e308, 0, 1e308, 5}}) {
        Pixmap pm = blank(8, 8);
        pm.fill_rect(c.x, c.y, c.w, c.h, Color::rgb(255, 0, 0), true);
        pm.stroke_rect(c.x, c.y, c.w, c.h, Color::rgb(255, 0, 0), StrokeStyle{2, 4}, true);
        EXPECT_TRUE(all_transparent(pm)) << c.x << " " << c.y << " " << c.w << " " << c.h;
    }
}

TEST(PixmapShapes, HugeRectanglesStayExact) {
    // Far beyond cairo's fixed-point range: the fill still covers the whole
    // picture, and the outline, far outside, touches nothing.
    Pixmap filled = blank(6, 6);
    filled.fill_rect(-1e12, -1e12, 2e12, 2e12, Color::rgb(0, 255, 0), true);
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(filled.pixel(x, y), (PremulPixel{0, 255, 0, 255}));
    }
    Pixmap outlined = blank(6, 6);
    outlined.stroke_rect(-1e12, -1e12, 2e12, 2e12, Color::rgb(0, 255, 0), StrokeStyle{4, 4}, true);
    EXPECT_TRUE(all_transparent(outlined));
    // One side inside: only that side shows.
    Pixmap side = blank(6, 6);
    // A line of width 2 centred on y = 3 covers y 2 to 4, which is rows 2 and 3. The other three
    // sides lie about 1e12 away and must not leak in.
    side.stroke_rect(-1e12, 3, 2e12, 1e12, Color::rgb(0, 255, 0), StrokeStyle{2, 4}, false);
    for (std::uint32_t x = 0; x < 6; ++x) {
        EXPECT_EQ(side.pixel(x, 2).a, 255) << x;
        EXPECT_EQ(side.pixel(x, 3).a, 255) << x;
        EXPECT_EQ(side.pixel(x, 1).a, 0) << x;
        EXPECT_EQ(side.pixel(x, 4).a, 0) << x;
    }
}

TEST(PixmapShapes, StrokeRectOutlineOnly) {
    Pixmap pm = blank(12, 12);
    // The outline straddles the rectangle's edges: the left one at x = 2 covers columns 1 and 2,
    // and the bottom one at y = 10 covers rows 9 and 10.
    pm.stroke_rect(2, 2, 8, 8, Color::rgb(255, 0, 0), StrokeStyle{2, 4}, false);
    EXPECT_EQ(pm.pixel(1, 5), (PremulPixel{255, 0, 0, 255}));  // left side, outer half
    EXPECT_EQ(pm.pixel(2, 5), (PremulPixel{255, 0, 0, 255}));  // left side, inner half
    EXPECT_EQ(pm.pixel(5, 9), (PremulPixel{255, 0, 0, 255}));  // bottom side
    EXPECT_EQ(pm.pixel(1, 1), (PremulPixel{255, 0, 0, 255}));  // mitred corner
    EXPECT_EQ(pm.pixel(5, 5), PremulPixel{});                  // inside
    EXPECT_EQ(pm.pixel(0, 5), PremulPixel{});                  // outside
}

TEST(PixmapDraw, NearestCopyThroughTranslateAndRotate) {
    Pixmap src = blank(3, 2);
    src.set_pixel(0, 0, PremulPixel{255, 0, 0, 255});
    src.set_pixel(2, 1, PremulPixel{0, 0, 255, 255});

    Pixmap moved = blank(8, 8);
    moved.draw_pixmap(src, Affine::translate(4, 5), 1.0, false);
    EXPECT_EQ(moved.pixel(4, 5), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(moved.pixel(6, 6), (PremulPixel{0, 0, 255, 255}));
    EXPECT_EQ(moved.pixel(5, 5), PremulPixel{});

    // A quarter turn clockwise: source (x, y) lands at (-y, x), then moved right by 4.
    Pixmap turned = blank(8, 8);
    // The order matters: moving first would turn the offset as well, and the picture would land at
    // negative x, outside the target.
    const Affine t = Affine::then(Affine::rotate(std::numbers::pi / 2), Affine::translate(4, 0));
    turned.draw_pixmap(src, t, 1.0, false);
    EXPECT_EQ(turned.pixel(3, 0),
              (PremulPixel{255, 0, 0, 255}));  // (0,0) pixel spans x 3..4, y 0..1
    EXPECT_EQ(turned.pixel(2, 2),
              (PremulPixel{0, 0, 255, 255}));  // (2,1) pixel spans x 2..3, y 2..3
}

TEST(PixmapDraw, OpacityAndBilinear) {
    Pixmap src = blank(2, 2);
    src.fill(Color::rgb(255, 255, 255));
    Pixmap half = blank(4, 4);
    half.draw_pixmap(src, Affine::translate(1, 1), 0.5, true);
    // Half of 255 is 127.5, so either neighbouring value is accepted.
    EXPECT_NEAR(half.pixel(1, 1).a, 128, 1);
    EXPECT_NEAR(half.pixel(1, 1).r, 128, 1);
    // Half a pixel off the grid, bilinear sampling spreads the edge.
    Pixmap blurred = blank(6, 6);
    // The source now spans x 1.5 to 3.5, so column 1 mixes source and clear pixels. Pixel (4, 4)
    // lies beyond its reach.
    blurred.draw_pixmap(src, Affine::translate(1.5, 1), 1.0, true);
    EXPECT_GT(blurred.pixel(1, 1).a, 0);
    EXPECT_LT(blurred.pixel(1, 1).a, 255);
    EXPECT_EQ(blurred.pixel(4, 4).a, 0);
}

TEST(PixmapDraw, PaddedEdgeKeepsBorderColoursInsideTheBox) {
    Pixmap src = blank(2, 2);
    const PremulPixel red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255},
        white{255, 255, 255, 255};
    src.set_pixel(0, 0, red);
    src.set_pixel(1, 0, green);
    src.set_pixel(0, 1, blue);
    src.set_pixel(1, 1, white);
    // Eight times larger, placed at (2, 2): the box spans pixels 2..17.
    const Affine t{8, 0, 0, 8, 2, 2};
    Pixmap padded = blank(20, 20);
    padded.draw_pixmap(src, t, 1.0, true, Pixmap::Edge::Pad);
    // The centre of target pixel 2 maps back to (2.5 - 2) / 8 = 0.0625, outside the first source
    // pixel's centre at 0.5, so bilinear sampling also reads beyond the border. Padding repeats
    // the border colour there, which keeps the corner exactly red.
    EXPECT_EQ(padded.pixel(2, 2), red);
    EXPECT_EQ(padded.pixel(17, 2), green);
    EXPECT_EQ(padded.pixel(2, 17), blue);
    EXPECT_EQ(padded.pixel(17, 17), white);
    EXPECT_EQ(padded.pixel(9, 2).a, 255);
    EXPECT_EQ(padded.pixel(2, 9).a, 255);
    for (auto [x, y] : {std::pair{1u, 2u},
                        {2u, 1u},
                        {18u, 17u},
                        {17u, 18u},
                        {1u, 1u},
                        {18u, 18u},
                        {9u, 1u},
                        {1u, 9u}}) {
        // Padding must not widen the drawn area: pixels directly outside the corners and edges of
        // the box stay clear.
        EXPECT_EQ(padded.pixel(x, y), PremulPixel{}) << x << "," << y;
    }
    // Without padding the border fades: the samples beyond the source are clear.
    Pixmap faded = blank(20, 20);
    faded.draw_pixmap(src, t, 1.0, true);
    // At 0.0625 the border pixel weighs about 0.56 along each axis, so the corner keeps only about
    // a third of its alpha. The fade also reaches outside the box, to pixel (1, 2).
    EXPECT_LT(faded.pixel(2, 2).a, 255);
    EXPECT_GT(faded.pixel(1, 2).a, 0);
}

TEST(PixmapDraw, SingularOrNanTransformLeavesPictureUsable) {
    Pixmap src = blank(2, 2);
    src.fill(Color::rgb(255, 0, 0));
    Pixmap pm = blank(4, 4);
    // Cairo keeps a context in its error state once it's handed a matrix it can't invert, and
    // ignores later drawing. That's why a normal draw has to succeed after these calls.
    pm.draw_pixmap(src, Affine{0, 0, 0, 0, 1, 1}, 1.0, true);
    pm.draw_pixmap(src, Affine{1, 0, 0, 1, std::nan(""), 0}, 1.0, true);
    // Neither scale is zero, but their product, 1e-600, underflows to zero, so this transform has
    // no usable inverse either.
    pm.draw_pixmap(src, Affine{1e-300, 0, 0, 1e-300, 0, 0}, 1.0, true);
    pm.draw_pixmap(src, Affine::translate(0, 0), std::nan(""), true);
    pm.draw_pixmap(pm, Affine::translate(1, 0), 1.0, true);
    EXPECT_TRUE(all_transparent(pm));
    // Drawing still works afterwards.
    pm.draw_pixmap(src, Affine::translate(0, 0), 1.0, false);
    EXPECT_EQ(pm.pixel(1, 1), (PremulPixel{255, 0, 0, 255}));
}

TEST(PixmapAffine, ComposesInOrder) {
    const Affine r = Affine::rotate(std::numbers::pi / 2);
    EXPECT_NEAR(r.xx * 1 + r.xy * 0, 0, 1e-12);
    EXPECT_NEAR(r.yx * 1 + r.yy * 0, 1, 1e-12);  // (1, 0) → (0, 1): clockwise on screen
    // Translate first, then scale by 2: (1, 1) → ((1 + 3) × 2, (1 + 4) × 2).
    const Affine t = Affine::then(Affine::translate(3, 4), Affine{2, 0, 0, 2, 0, 0});
    // The other order, scaling before moving, would give (5, 6) instead of (8, 10).
    EXPECT_DOUBLE_EQ(t.xx * 1 + t.xy * 1 + t.x0, 8);
    EXPECT_DOUBLE_EQ(t.yx * 1 + t.yy * 1 + t.y0, 10);
}

TEST(PixmapPng, EncodesStraightAlphaPicture) {
    Pixmap pm = blank(5, 3);
    pm.fill(Color::rgba(255, 0, 0, 128));
    const std::vector<std::uint8_t> png = pm.encode_png();
    // The signature takes 8 bytes and the IHDR chunk 25, so this size also keeps the fixed offsets
    // read below in range.
    ASSERT_GT(png.size(), 33u);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    // IHDR: width 5, height 3, 8 bits, colour type 6 (RGBA, straight alpha).
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    // PNG integers are big-endian, so the low byte of the width in bytes 16 to 19 is byte 19, and
    // that of the height is byte 23.
    EXPECT_EQ(png[19], 5);
    EXPECT_EQ(png[23], 3);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
}

// The straight-alpha bytes a PNG of the picture must hold: each channel
// c × 255 / a rounded half away from zero, all zeros where a is zero.
std::string straight_rgba(const Pixmap& pm) {
    std::string out;
    for (std::uint32_t y = 0; y < pm.height(); ++y) {
        for (std::uint32_t x = 0; x < pm.width(); ++x) {
            const PremulPixel p = pm.pixel(x, y);
            // Doubling both parts keeps the rounding in integers: c = 50 with a = 128 gives (25500
            // + 128) / 256 = 100. Alpha 0 is handled first, as it would divide by zero.
            const auto un = [&](std::uint32_t c) {
                return static_cast<char>(
                    p.a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 510 + p.a) / (2 * p.a)));
            };
            out += {un(p.r), un(p.g), un(p.b), static_cast<char>(p.a)};
        }
    }
    return out;
}

// What Python's zlib and its own unfiltering read from the PNG bytes, or
// what went wrong.
std::string peer_pixels(const tests::TempDir& dir, const std::vector<std::uint8_t>& png) {
    const auto in = dir.put("picture.png", std::string(png.begin(), png.end()));
    const std::string script =
        (std::filesystem::path(ORVELLA_TEST_DATA).parent_path() / "render/png_pixels.py").string();
    const auto run = tests::run_program("/usr/bin/python3", {script, in.string(), dir.at("out")});
    if (!run.exited) return "png_pixels.py failed: " + run.output;
    return tests::TempDir::read(dir.at("out"));
}

// A deterministic picture of premultiplied pixels: opaque, translucent and
// clear ones mixed, with runs of one colour as maps have.
Pixmap varied(std::uint32_t w, std::uint32_t h) {
    Pixmap pm = blank(w, h);
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // The fixed seed and wrapping unsigned arithmetic give the same picture on every run.
            // The state also advances for pixels in flat blocks, whose value isn't used.
            state = state * 1103515245u + 12345u;
            const std::uint32_t r = state >> 8;
            // Blocks 7 wide and 5 high form diagonal bands, one in three of them solid: the block
            // at (0, 0) is, the next one at x = 7 isn't.
            if ((x / 7 + y / 5) % 3 == 0) {
                pm.set_pixel(x, y, {40, 80, 120, 255});
                continue;
            }
            const auto a = static_cast<std::uint8_t>((r >> 16) % 4 == 0 ? 0 : r & 0xFF);
            // The remainder keeps each channel at or below alpha, as a premultiplied pixel
            // requires. With alpha 0 the divisor is 1, so every channel becomes 0.
            const auto c = [&](std::uint32_t v) { return static_cast<std::uint8_t>(v % (a + 1u)); };
            pm.set_pixel(x, y, {c(r >> 3), c(r >> 7), c(r >> 11), a});
        }
    }
    return pm;
}

TEST(PixmapPng, PeerReadsEveryPixelBack) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    struct Case {
        const char* name;
        std::uint32_t w, h;
        int content;               // 0 clear, 1 opaque, 2 varied
        std::uint32_t strip_rows;  // 0: the encoder's own strips
    };
    // The strip cases aim at the joins: 10 rows in strips of 3 leave a last strip of 1. Two rows
    // of 1601 RGBA pixels take about 12.8 kB, less than deflate's 32 kB window, so matches may
    // have to reach back past the preceding strip.
    const Case cases[] = {
        {"one pixel", 1, 1, 2, 0},
        {"one clear pixel", 1, 1, 0, 0},
        {"odd width", 7, 5, 2, 0},
        {"odd width in unequal strips", 333, 10, 2, 3},
        {"one row per strip", 9, 6, 2, 1},
        {"strip taller than the picture", 5, 4, 2, 50},
        {"fully transparent", 64, 33, 0, 7},
        {"opaque", 65, 31, 1, 4},
        {"frame in its own strips", 1601, 901, 2, 0},
        {"frame in strips shorter than the history", 1601, 901, 2, 2},
        {"opaque frame", 1600, 900, 1, 0},
    };
    tests::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pixmap pm = c.content == 2 ? varied(c.w, c.h) : blank(c.w, c.h);
        if (c.content == 1) pm.fill(Color::rgba(200, 30, 90, 255));
        const auto png = c.strip_rows ? pm.encode_png_strips(c.strip_rows) : pm.encode_png();
        ASSERT_FALSE(png.empty());
        const std::string want = straight_rgba(pm);
        const std::string got = peer_pixels(dir, png);
        // Must stop the test on a mismatch, since the loop below indexes both strings up to the
        // expected length. If the reader failed, the returned text is its message, and its start
        // is printed.
        ASSERT_EQ(got.size(), want.size()) << got.substr(0, 200);
        std::size_t first = 0;
        while (first < want.size() && got[first] == want[first]) ++first;
        // Comparing positions rather than the strings keeps a failure readable: a 1601 by 901
        // frame is over 5.7 million bytes.
        EXPECT_EQ(first, want.size()) << "first differing byte " << first;
    }
}

TEST(RenderAntialias, PerThreadSwitch) {
    EXPECT_TRUE(render_antialias());
    set_render_antialias(false);
    bool other = false;
    // The new thread must still see the default, on, although this one has switched it off.
    // Joining first makes reading `other` free of a race.
    std::thread([&] { other = render_antialias(); }).join();
    EXPECT_TRUE(other);
    EXPECT_FALSE(render_antialias());
    // Tests run later on this thread share the switch, so it's put back on.
    set_render_antialias(true);
}

}  // namespace pixmap_test
}  // namespace orvella::render
