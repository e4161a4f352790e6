// The program's logo: its sides and where each comes from, the straight
// copy, the BMP canvas (header, strides, placement, composing over white) and
// the icon file's layout.
#include "render/logo/logo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/raster/picture.hpp"

namespace orvella::render {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Folds n bytes from the highest offset down, so the byte at `at` ends up lowest: 0x36, 0x00 read
// as two bytes gives 54. The result is 32 bits wide, so n may be at most 4, and `at + n` must lie
// within the buffer because indexing is unchecked.
std::uint32_t rlogo_le(const Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = (v << 8) | b[at + k];
    return v;
}

// The stored picture of that side, read from the source tree, premultiplied
// by the decoder's rounding rule.
std::vector<PremulPixel> rlogo_stored(std::uint32_t side) {
    const std::string path =
        std::string(ORVELLA_TEST_DATA) + "/../../assets/logo/logo-" + std::to_string(side) + ".png";
    std::ifstream in(path, std::ios::binary);
    // The empty braces become the end-of-stream iterator, so the whole file is read unformatted.
    const Bytes bytes(std::istreambuf_iterator<char>(in), {});
    const auto d = data::picture::decode_rgba8(bytes, 1024, 1024, 1 << 24);
    EXPECT_TRUE(d) << path;
    std::vector<PremulPixel> out;
    for (std::size_t i = 0; i < d->pixels.size(); i += 4) {
        const std::uint32_t a = d->pixels[i + 3];
        // Integer form of round(c * a / 255): for c = 100 and a = 128, t is 12928, t >> 8 is 50,
        // and (12928 + 50) >> 8 gives 50. Comparing stored sides exactly depends on this matching
        // the decoder bit for bit.
        const auto pm = [&](std::uint32_t c) {
            const std::uint32_t t = c * a + 128;
            return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
        };
        out.push_back({pm(d->pixels[i]), pm(d->pixels[i + 1]), pm(d->pixels[i + 2]),
                       static_cast<std::uint8_t>(a)});
    }
    return out;
}

// Row by row from the top, the order rlogo_stored uses, so the two vectors can be compared
// directly.
std::vector<PremulPixel> rlogo_pixels(const Pixmap& p) {
    std::vector<PremulPixel> out;
    for (std::uint32_t y = 0; y < p.height(); ++y)
        for (std::uint32_t x = 0; x < p.width(); ++x) out.push_back(p.pixel(x, y));
    return out;
}

TEST(LogoImage, SidesAndTheirSources) {
    // Pairs of requested size and resulting side. Sizes under 16 or over 1024 are clamped, and
    // anything between keeps its own side, so 17 stays 17 rather than moving to a stored side.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
        {0, 16},    {16, 16},   {17, 17},     {20, 20},    {64, 64},
        {300, 300}, {600, 600}, {1024, 1024}, {5000, 1024}};
    for (const auto& [size, side] : cases) {
        const auto p = logo::image(size);
        ASSERT_TRUE(p) << size;
        EXPECT_EQ(p->width(), side) << size;
        EXPECT_EQ(p->height(), side) << size;
        // Scaling keeps every pixel a valid premultiplied one.
        for (const PremulPixel& px : rlogo_pixels(*p)) {
            ASSERT_LE(px.r, px.a);
            ASSERT_LE(px.g, px.a);
            ASSERT_LE(px.b, px.a);
        }
    }
    // Stored sides come out unchanged.
    for (const std::uint32_t side : {16u, 24u, 512u}) {
        EXPECT_EQ(rlogo_pixels(*logo::image(side)), rlogo_stored(side)) << side;
    }
    EXPECT_EQ(rlogo_pixels(*logo::image(0)), rlogo_stored(16));
}

TEST(LogoImage, ScaledPicturesFollowTheirSource) {
    // 20 from 24 and 600 from 512: each pixel near the source's pixel at the
    // same relative place (the artwork's flat areas keep their colours).
    for (const auto& [size, from] :
         std::vector<std::pair<std::uint32_t, std::uint32_t>>{{20, 24}, {600, 512}, {1024, 512}}) {
        const auto scaled = rlogo_pixels(*logo::image(size));
        const auto source = rlogo_stored(from);
        double diff = 0;
        std::size_t n = 0;
        for (std::uint32_t y = 0; y < size; ++y) {
            for (std::uint32_t x = 0; x < size; ++x) {
                // Maps pixel centres, not corners. For 20 from 24, x = 0 gives 0.6 and reads
                // column 0, while x = 19 gives 23.4 and reads column 23, so the index stays inside
                // the source.
                const std::uint32_t sx = static_cast<std::uint32_t>((x + 0.5) * from / size);
                const std::uint32_t sy = static_cast<std::uint32_t>((y + 0.5) * from / size);
                const PremulPixel a = scaled[y * size + x];
                const PremulPixel b = source[sy * from + sx];
                diff += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) +
                        std::abs(a.a - b.a);
                ++n;
            }
        }
        // The mean is per pixel summed over four channels, so 40 allows an average of 10 a channel
        // and 6 allows 1.5.
        EXPECT_LT(diff / n, size == 20 ? 40.0 : 6.0) << size;
    }
    // Upscaled flat areas stay exactly flat: the tile's colour at its centre-left.
    const auto big = logo::image(1024);
    // Twice the side means twice the coordinates: (80, 512) at 1024 is the same spot as (40, 256)
    // at 512.
    EXPECT_EQ(big->pixel(80, 512), logo::image(512)->pixel(40, 256));
}

TEST(LogoRgba, StraightAlpha) {
    const auto p = logo::image(48);
    const auto s = logo::rgba(48);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->side, 48u);
    ASSERT_EQ(s->rgba.size(), 48u * 48 * 4);
    bool saw_partial = false;
    // Both sides of the comparison run row by row without padding, so index i is column i % 48,
    // row i / 48 and byte 4 * i.
    for (std::uint32_t i = 0; i < 48 * 48; ++i) {
        const PremulPixel pm = p->pixel(i % 48, i / 48);
        const std::uint8_t* st = s->rgba.data() + 4 * i;
        ASSERT_EQ(st[3], pm.a);
        if (pm.a == 255) {
            EXPECT_EQ(st[0], pm.r);
            EXPECT_EQ(st[2], pm.b);
        } else if (pm.a == 0) {
            // The OR is zero only if all three colour bytes are, so a clear pixel may not carry a
            // leftover colour.
            EXPECT_EQ(st[0] | st[1] | st[2], 0);
        } else {
            saw_partial = true;
            // c / a + 0.5 truncated.
            const double a = pm.a / 255.0;
            EXPECT_EQ(st[0], static_cast<int>(std::min(pm.r / a + 0.5, 255.0)));
            EXPECT_EQ(st[1], static_cast<int>(std::min(pm.g / a + 0.5, 255.0)));
        }
    }
    // Without a partly transparent pixel the division branch would never run and the test would
    // pass without checking it.
    EXPECT_TRUE(saw_partial);
}

// The canvas pixel (col, row) of a BMP file, as red, green, blue.
std::array<std::uint8_t, 3> rlogo_bmp_pixel(const Bytes& bmp, std::uint32_t col,
                                            std::uint32_t row) {
    const std::uint32_t w = rlogo_le(bmp, 18, 4);
    const std::uint32_t h = rlogo_le(bmp, 22, 4);
    // Each row is padded to a multiple of four bytes: five pixels take 15 bytes and a stride of
    // 16.
    const std::uint32_t stride = (3 * w + 3) / 4 * 4;
    // Rows are stored bottom up, so canvas row 0 is the last one in the file; with 80 rows it
    // starts 79 strides after the 54 header bytes. The row must be below h, or the unsigned
    // subtraction wraps.
    const std::size_t at = 54 + std::size_t{h - 1 - row} * stride + 3 * col;
    return {bmp[at + 2], bmp[at + 1], bmp[at]};
}

// Composes a straight-alpha pixel over white with truncating division: colour 100 at alpha 128
// gives (12800 + 127 * 255) / 255 = 177. x and y must be below the logo's side.
std::array<std::uint8_t, 3> rlogo_over_white(const logo::StraightLogo& l, std::uint32_t x,
                                             std::uint32_t y) {
    const std::uint8_t* p = l.rgba.data() + 4 * (std::size_t{y} * l.side + x);
    std::array<std::uint8_t, 3> out{};
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<std::uint8_t>((p[c] * p[3] + (255 - p[3]) * 255) / 255);
    return out;
}

TEST(LogoBmp, OnePixelCanvasHeader) {
    // A canvas of 0 by 0 is raised to 1 by 1. Its single pixel takes three bytes plus one of
    // padding, hence 54 + 4 = 58.
    const auto bmp = logo::write_bmp(64, 0, 0, 0, 0);
    ASSERT_TRUE(bmp);
    ASSERT_EQ(bmp->size(), 58u);
    EXPECT_EQ((*bmp)[0], 'B');
    EXPECT_EQ((*bmp)[1], 'M');
    // Byte offset and expected four-byte value. They include the file size at 2, the start of the
    // pixels at 10, width and height at 18 and 22, and the padded pixel bytes at 34.
    const std::vector<std::pair<std::size_t, std::uint32_t>> fields = {
        {2, 58}, {6, 0},  {10, 54},   {14, 40},   {18, 1}, {22, 1},
        {30, 0}, {34, 4}, {38, 2835}, {42, 2835}, {46, 0}, {50, 0}};
    for (const auto& [at, v] : fields) EXPECT_EQ(rlogo_le(*bmp, at, 4), v) << at;
    // The plane count and bits per pixel are two-byte fields, so they can't go through the
    // four-byte list above.
    EXPECT_EQ(rlogo_le(*bmp, 26, 2), 1u);
    EXPECT_EQ(rlogo_le(*bmp, 28, 2), 24u);
    const auto l = logo::rgba(64);
    const auto want = rlogo_over_white(*l, 0, 0);
    EXPECT_EQ((Bytes{(*bmp)[54], (*bmp)[55], (*bmp)[56], (*bmp)[57]}),
              (Bytes{want[2], want[1], want[0], 0}));
}

TEST(LogoBmp, StridesAndBounds) {
    // The width is capped at 2048, whose 6144 bytes a row are already a multiple of four and need
    // no padding.
    const auto wide = logo::write_bmp(16, 3000, 10, 0, 0);
    ASSERT_TRUE(wide);
    EXPECT_EQ(rlogo_le(*wide, 18, 4), 2048u);
    EXPECT_EQ(rlogo_le(*wide, 34, 4), 6144u * 10);
    EXPECT_EQ(wide->size(), 54u + 6144 * 10);
    const auto five = logo::write_bmp(16, 5, 3, 0, 0);
    ASSERT_TRUE(five);
    EXPECT_EQ(five->size(), 54u + 16 * 3);
    // Five pixels fill bytes 0 to 14 of each row, so byte 15 is padding and must be zero.
    for (std::size_t row = 0; row < 3; ++row) EXPECT_EQ((*five)[54 + 16 * row + 15], 0) << row;
    const auto tall = logo::write_bmp(16, 1, 100000, 0, 0);
    EXPECT_EQ(rlogo_le(*tall, 22, 4), 2048u);
}

TEST(LogoBmp, PlacementAndComposing) {
    const auto l = logo::rgba(64);
    struct Case {
        std::int32_t x, y;
    };
    // The logo is clipped at the top left, then at the bottom (18 + 64 is 82, past row 80), then
    // at the top and right. The next two lie just past the right and left edges, and the last is
    // far outside.
    for (const Case c : {Case{-10, -10}, Case{18, 18}, Case{50, -30}, Case{100, 0}, Case{-64, 5},
                         Case{-4096, 4096}}) {
        const auto bmp = logo::write_bmp(64, 100, 80, c.x, c.y);
        ASSERT_TRUE(bmp);
        for (std::uint32_t row = 0; row < 80; ++row) {
            for (std::uint32_t col = 0; col < 100; ++col) {
                // Signed 64-bit arithmetic lets positions left of or above the logo come out
                // negative instead of wrapping.
                const std::int64_t lx = std::int64_t{col} - c.x;
                const std::int64_t ly = std::int64_t{row} - c.y;
                const bool on = lx >= 0 && lx < 64 && ly >= 0 && ly < 64;
                const auto want = on ? rlogo_over_white(*l, static_cast<std::uint32_t>(lx),
                                                        static_cast<std::uint32_t>(ly))
                                     : std::array<std::uint8_t, 3>{255, 255, 255};
                ASSERT_EQ(rlogo_bmp_pixel(*bmp, col, row), want)
                    << c.x << "," << c.y << " at " << col << "," << row;
            }
        }
    }
    // At (-10, -10) the canvas's corner shows the logo's pixel (10, 10), which
    // in this artwork is the tile's colour, not white.
    const auto shifted = logo::write_bmp(64, 100, 80, -10, -10);
    EXPECT_NE(rlogo_bmp_pixel(*shifted, 0, 0), (std::array<std::uint8_t, 3>{255, 255, 255}));
}

TEST(LogoBmp, HalfTransparentPixelOverWhite) {
    const logo::StraightLogo one{1, {100, 0, 0, 128}};
    const Bytes bmp = logo::bmp_canvas(one, 1, 1, 0, 0);
    ASSERT_EQ(bmp.size(), 58u);
    EXPECT_EQ((Bytes{bmp[54], bmp[55], bmp[56], bmp[57]}), (Bytes{127, 127, 177, 0}));
    // The logo starts at column 5 of a two-pixel canvas, leaving six white bytes and two of zero
    // padding.
    const Bytes off = logo::bmp_canvas(one, 2, 1, 5, 0);
    EXPECT_EQ((Bytes(off.begin() + 54, off.end())), (Bytes{255, 255, 255, 255, 255, 255, 0, 0}));
}

TEST(LogoIco, SevenPngEntries) {
    const auto ico = logo::write_ico();
    ASSERT_TRUE(ico);
    EXPECT_EQ((Bytes(ico->begin(), ico->begin() + 6)), (Bytes{0, 0, 1, 0, 7, 0}));
    const std::uint32_t sides[7] = {16, 24, 32, 48, 64, 128, 256};
    // The pictures start after the 6-byte header and seven 16-byte entries: 6 + 7 * 16 = 118.
    std::uint32_t expected_offset = 118;
    for (int i = 0; i < 7; ++i) {
        const std::size_t e = 6 + 16 * i;
        // 256 doesn't fit in a byte, and the icon format writes it as 0.
        const std::uint8_t side_byte = sides[i] == 256 ? 0 : static_cast<std::uint8_t>(sides[i]);
        EXPECT_EQ((*ico)[e], side_byte);
        EXPECT_EQ((*ico)[e + 1], side_byte);
        EXPECT_EQ((*ico)[e + 2], 0);
        EXPECT_EQ((*ico)[e + 3], 0);
        EXPECT_EQ(rlogo_le(*ico, e + 4, 2), 1u);
        EXPECT_EQ(rlogo_le(*ico, e + 6, 2), 32u);
        const std::uint32_t size = rlogo_le(*ico, e + 8, 4);
        const std::uint32_t offset = rlogo_le(*ico, e + 12, 4);
        // Pictures must follow one another in entry order with no gaps, so each offset is the sum
        // of everything before it.
        EXPECT_EQ(offset, expected_offset);
        expected_offset += size;
        const Bytes png(ico->begin() + offset, ico->begin() + offset + size);
        const auto d = data::picture::decode_rgba8(png, 1024, 1024, 1 << 24);
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(d->width, sides[i]);
        EXPECT_EQ(d->pixels, logo::rgba(sides[i])->rgba) << sides[i];
    }
    // After the last entry the running offset is the end of the file, so trailing bytes would show
    // here.
    EXPECT_EQ(ico->size(), expected_offset);
}

}  // namespace
}  // namespace orvella::render
