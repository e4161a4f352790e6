// GIF pictures (written by GDAL, and the classic one-pixel transparent GIF)
// and icon files (PNG and bitmap entries, assembled here) decoded through the
// one picture decoder, and the header probe that reads their sides alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/raster/picture.hpp"
#include "data/raster/picture_write.hpp"
#include "gdal_fixtures.hpp"
#include "memory_cap.hpp"

namespace orvella {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace picture = data::picture;

Bytes gico_read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void gico_le(Bytes& b, std::uint64_t v, int n) {
    for (int k = 0; k < n; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

Bytes gico_png(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    picture::PngPicture p;
    p.width = w;
    p.height = h;
    p.channels = 4;
    for (std::uint32_t i = 0; i < w * h; ++i)
        p.samples8.insert(p.samples8.end(), rgba.begin(), rgba.end());
    return *picture::encode_png(p);
}

// An icon file of the given entries (side in the directory, bits per pixel,
// data), laid out back to back after the directory.
Bytes gico_icon(const std::vector<std::tuple<std::uint32_t, std::uint32_t, Bytes>>& entries) {
    Bytes out;
    gico_le(out, 0, 2);
    gico_le(out, 1, 2);
    gico_le(out, entries.size(), 2);
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
    for (const auto& [side, bpp, data] : entries) {
        out.push_back(static_cast<std::uint8_t>(side == 256 ? 0 : side));
        out.push_back(static_cast<std::uint8_t>(side == 256 ? 0 : side));
        out.push_back(0);
        out.push_back(0);
        gico_le(out, 1, 2);
        gico_le(out, bpp, 2);
        gico_le(out, data.size(), 4);
        gico_le(out, offset, 4);
        offset += static_cast<std::uint32_t>(data.size());
    }
    for (const auto& e : entries)
        out.insert(out.end(), std::get<2>(e).begin(), std::get<2>(e).end());
    return out;
}

// A bitmap entry: info header with the doubled height, rows bottom first
// (`pixels` given top first, 4 bytes BGRA or 3 bytes BGR each), then the
// 1-bit mask (1 = transparent, `mask` top first).
Bytes gico_dib(std::uint32_t w, std::uint32_t h, std::uint32_t bpp, const Bytes& pixels,
               const std::vector<std::vector<int>>& mask) {
    Bytes out;
    gico_le(out, 40, 4);
    gico_le(out, w, 4);
    gico_le(out, 2 * h, 4);
    gico_le(out, 1, 2);
    gico_le(out, bpp, 2);
    for (int i = 0; i < 6; ++i) gico_le(out, 0, 4);
    const std::uint32_t px = bpp / 8;
    const std::uint32_t stride = (w * bpp + 31) / 32 * 4;
    for (std::uint32_t r = 0; r < h; ++r) {
        const std::uint32_t y = h - 1 - r;
        Bytes row(stride, 0);
        std::copy_n(pixels.begin() + y * w * px, w * px, row.begin());
        out.insert(out.end(), row.begin(), row.end());
    }
    const std::uint32_t mstride = (w + 31) / 32 * 4;
    for (std::uint32_t r = 0; r < h; ++r) {
        const std::uint32_t y = h - 1 - r;
        Bytes row(mstride, 0);
        for (std::uint32_t x = 0; x < w; ++x)
            if (mask[y][x]) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

TEST(PictureGif, OnePixelTransparentGif) {
    const Bytes gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                       0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04,
                       0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                       0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    const auto d = picture::decode_rgba8(gif, 100, 100, 1 << 20);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->width, 1u);
    EXPECT_EQ(d->height, 1u);
    EXPECT_EQ(d->pixels, (Bytes{0, 0, 0, 0}));
    const auto h = picture::probe_header(gif, 1 << 20);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->format, picture::PictureFormat::Gif);
    EXPECT_EQ(h->width, 1u);
    // Without the transparency block the pixel is the table's white.
    Bytes opaque = gif;
    opaque[22] = 0x00;
    const auto o = picture::decode_rgba8(opaque, 100, 100, 1 << 20);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->pixels, (Bytes{255, 255, 255, 255}));
    // Cut inside the picture's data.
    const Bytes cut(gif.begin(), gif.begin() + 36);
    EXPECT_FALSE(picture::decode_rgba8(cut, 100, 100, 1 << 20));
}

TEST(PictureGif, GdalWrittenPlainAndInterlacedKeepEveryRow) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("orvella-gif-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::uint32_t w = 7, h = 13;
    std::vector<std::uint8_t> grey(w * h);
    for (std::uint32_t i = 0; i < w * h; ++i) grey[i] = static_cast<std::uint8_t>(i * 2 + 1);
    const std::string src = tests::write_envi(dir, "g", w, h, 1, grey, 1);
    for (const bool interlaced : {false, true}) {
        const std::string out = (dir / (interlaced ? "i.gif" : "p.gif")).string();
        std::vector<std::string> args = {"-of", "GIF"};
        if (interlaced) args.insert(args.end(), {"-co", "INTERLACING=YES"});
        args.insert(args.end(), {src, out});
        ASSERT_EQ(tests::gdal_translate(args), "");
        const Bytes bytes = gico_read(out);
        const auto d = picture::decode_rgba8(bytes, 100, 100, 1 << 20);
        ASSERT_TRUE(d) << d.error();
        ASSERT_EQ(d->width, w);
        ASSERT_EQ(d->height, h);
        for (std::uint32_t i = 0; i < w * h; ++i) {
            ASSERT_EQ(d->pixels[4 * i], grey[i]) << "pixel " << i << " interlaced " << interlaced;
            ASSERT_EQ(d->pixels[4 * i + 3], 255);
        }
        // A limit below the stated size refuses it.
        EXPECT_FALSE(picture::decode_rgba8(bytes, 6, 100, 1 << 20));
    }
    std::filesystem::remove_all(dir);
}

TEST(PictureGif, FrameWiderThanItsScreenMeetsTheLimits) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("orvella-gifw-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::uint32_t w = 300, h = 2;
    const std::vector<std::uint8_t> grey(w * h, 9);
    const std::string src = tests::write_envi(dir, "g", w, h, 1, grey, 1);
    const std::string out = (dir / "w.gif").string();
    ASSERT_EQ(tests::gdal_translate({"-of", "GIF", src, out}), "");
    Bytes bytes = gico_read(out);
    std::filesystem::remove_all(dir);
    // The logical screen made 1 pixel wide: the frame still states 300.
    bytes[6] = 1;
    bytes[7] = 0;
    const auto d = picture::decode_rgba8(bytes, 1000, 1000, 1 << 20);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->width, 1u);
    EXPECT_EQ(d->height, h);
    EXPECT_EQ(d->pixels[0], 9);
    // The screen alone is within 100 pixels; the frame is not.
    EXPECT_FALSE(picture::decode_rgba8(bytes, 100, 100, 1 << 20));
}

TEST(PictureIco, LargestPngEntryIsDecoded) {
    const Bytes icon = gico_icon({{16, 32, gico_png(16, 16, {255, 0, 0, 255})},
                                  {32, 32, gico_png(32, 32, {0, 0, 255, 128})},
                                  {24, 32, gico_png(24, 24, {0, 255, 0, 255})}});
    const auto d = picture::decode_rgba8(icon, 1000, 1000, 1 << 24);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->width, 32u);
    EXPECT_EQ(d->height, 32u);
    EXPECT_EQ(Bytes(d->pixels.begin(), d->pixels.begin() + 4), (Bytes{0, 0, 255, 128}));
    const auto h = picture::probe_header(icon, 1 << 20);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->format, picture::PictureFormat::Ico);
    EXPECT_EQ(h->width, 32u);
    EXPECT_EQ(h->height, 32u);
}

TEST(PictureIco, BitmapEntriesWithAlphaOrMask) {
    // 32-bit: the fourth byte is alpha. Pixels (top first) BGRA.
    const Bytes bgra = {10, 20, 30, 255, 40, 50, 60, 0, 70, 80, 90, 128, 1, 2, 3, 4};
    const Bytes icon32 = gico_icon({{2, 32, gico_dib(2, 2, 32, bgra, {{0, 0}, {0, 0}})}});
    const auto a = picture::decode_rgba8(icon32, 100, 100, 1 << 20);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->pixels, (Bytes{30, 20, 10, 255, 60, 50, 40, 0, 90, 80, 70, 128, 3, 2, 1, 4}));
    const auto h = picture::probe_header(icon32, 1 << 20);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->height, 2u);
    // 32-bit with every alpha byte zero: the mask decides.
    const Bytes no_alpha = {10, 20, 30, 0, 40, 50, 60, 0};
    const Bytes old32 = gico_icon({{2, 32, gico_dib(2, 1, 32, no_alpha, {{1, 0}})}});
    const auto o = picture::decode_rgba8(old32, 100, 100, 1 << 20);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->pixels, (Bytes{0, 0, 0, 0, 60, 50, 40, 255}));
    // 24-bit: the mask makes its set pixels transparent.
    const Bytes bgr = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    const Bytes icon24 = gico_icon({{3, 24, gico_dib(3, 1, 24, bgr, {{0, 1, 0}})}});
    const auto b = picture::decode_rgba8(icon24, 100, 100, 1 << 20);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->pixels, (Bytes{30, 20, 10, 255, 0, 0, 0, 0, 90, 80, 70, 255}));
}

// A 1-bit icon entry of w x h: black and white palette, colour bit set where
// (x + y) % 3 == 0, mask bit set where x % 5 == 0.
Bytes gico_one_bit(std::uint32_t w, std::uint32_t h) {
    Bytes out;
    gico_le(out, 40, 4);
    gico_le(out, w, 4);
    gico_le(out, 2 * h, 4);
    gico_le(out, 1, 2);
    gico_le(out, 1, 2);
    for (int i = 0; i < 6; ++i) gico_le(out, 0, 4);
    gico_le(out, 0x00000000, 4);
    gico_le(out, 0x00FFFFFF, 4);
    const std::uint32_t stride = (w + 31) / 32 * 4;
    for (int part = 0; part < 2; ++part) {
        for (std::uint32_t r = 0; r < h; ++r) {
            const std::uint32_t y = h - 1 - r;
            Bytes row(stride, 0);
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool set = part == 0 ? (x + y) % 3 == 0 : x % 5 == 0;
                if (set) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
            out.insert(out.end(), row.begin(), row.end());
        }
    }
    return out;
}

TEST(PictureIco, OneBitMaskedEntryIsHeldOnce) {
    const Bytes small = gico_icon({{7, 1, gico_one_bit(7, 2)}});
    const auto d = picture::decode_rgba8(small, 100, 100, 1 << 20);
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(d->width, 7u);
    ASSERT_EQ(d->height, 2u);
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 7; ++x) {
            const std::uint8_t v = (x + y) % 3 == 0 ? 255 : 0;
            const Bytes want = x % 5 == 0 ? Bytes{0, 0, 0, 0} : Bytes{v, v, v, 255};
            const std::size_t at = 4 * (std::size_t{y} * 7 + x);
            EXPECT_EQ(Bytes(d->pixels.begin() + at, d->pixels.begin() + at + 4), want)
                << x << "," << y;
        }
    }
    // 4000 x 4000: 61 MiB as RGBA. Decoded in a fresh process whose address
    // space has room for that one copy, not for a second one beside it.
    const Bytes large = gico_icon({{0, 1, gico_one_bit(4000, 4000)}});
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const tests::ScopedAddressCap cap(96u << 20);
            const auto big = picture::decode_rgba8(large, 20000, 20000, 512u << 20);
            std::exit(
                big && big->width == 4000 && big->pixels[3] == 0 && big->pixels[7] == 255 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PictureIco, DamagedIconsFail) {
    Bytes icon = gico_icon({{2, 32, gico_dib(2, 2, 32, Bytes(16, 9), {{0, 0}, {0, 0}})}});
    // The entry points past the end.
    Bytes far = icon;
    far[18] = 0xFF;
    EXPECT_FALSE(picture::decode_rgba8(far, 100, 100, 1 << 20));
    // Colour rows cut short.
    Bytes cut(icon.begin(), icon.end() - 20);
    cut[14] = static_cast<std::uint8_t>(cut.size() - 22);
    EXPECT_FALSE(picture::decode_rgba8(cut, 100, 100, 1 << 20));
    // A directory promising more entries than it holds is not an icon.
    Bytes short_dir = {0, 0, 1, 0, 5, 0, 1, 2, 3};
    EXPECT_FALSE(picture::probe_header(short_dir, 1 << 20));
}

TEST(PictureFit, LargePicturesShrinkByAveraging) {
    // 8 x 2 halves: left columns opaque red, right transparent.
    picture::PngPicture p;
    p.width = 8;
    p.height = 2;
    p.channels = 4;
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            const bool left = x % 2 == 0;
            const std::array<std::uint8_t, 4> px = left
                                                       ? std::array<std::uint8_t, 4>{200, 0, 0, 255}
                                                       : std::array<std::uint8_t, 4>{0, 255, 0, 0};
            p.samples8.insert(p.samples8.end(), px.begin(), px.end());
        }
    const Bytes png = *picture::encode_png(p);
    const auto d = picture::decode_rgba8_fit(png, 100, 100, 1 << 20, 4);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->width, 4u);
    EXPECT_EQ(d->height, 1u);
    // Each new pixel: one red opaque and one transparent green pair twice; the
    // transparent ones give no colour.
    for (std::uint32_t x = 0; x < 4; ++x)
        EXPECT_EQ(Bytes(d->pixels.begin() + 4 * x, d->pixels.begin() + 4 * x + 4),
                  (Bytes{200, 0, 0, 128}));
    // Within the side nothing changes.
    const auto same = picture::decode_rgba8_fit(png, 100, 100, 1 << 20, 8);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->width, 8u);
    EXPECT_EQ(same->pixels[4], 0);
}

TEST(PictureFit, PngRowsShrinkAsTheyAreReadLikeAHeldPicture) {
    // The same PNG read row by row (alone) and held whole (inside an icon).
    for (const std::uint32_t depth : {8u, 16u}) {
        picture::PngPicture p;
        p.width = 10;
        p.height = 7;
        p.channels = 4;
        p.bit_depth = depth;
        for (std::uint32_t i = 0; i < 10 * 7 * 4; ++i) {
            const auto v = static_cast<std::uint8_t>((i * 37 + i / 4 * 11) % 256);
            if (depth == 8)
                p.samples8.push_back(v);
            else
                p.samples16.push_back(static_cast<std::uint16_t>(v * 257));
        }
        const Bytes png = *picture::encode_png(p);
        const Bytes icon = gico_icon({{10, 32, png}});
        const auto streamed = picture::decode_rgba8_fit(png, 100, 100, 1 << 20, 4);
        const auto held = picture::decode_rgba8_fit(icon, 100, 100, 1 << 20, 4);
        ASSERT_TRUE(streamed) << streamed.error();
        ASSERT_TRUE(held) << held.error();
        EXPECT_EQ(streamed->width, 4u);
        EXPECT_EQ(streamed->height, 3u);
        EXPECT_EQ(streamed->pixels, held->pixels) << depth;
    }
}

// The JPEG's pixels decoded whole, then as a PNG shrunk to `fit`.
Bytes gico_held_then_shrunk(const Bytes& jpeg, std::uint32_t fit) {
    const auto whole = picture::decode_rgba8(jpeg, 1000, 1000, 1 << 24);
    EXPECT_TRUE(whole) << whole.error();
    picture::PngPicture p;
    p.width = whole->width;
    p.height = whole->height;
    p.channels = 4;
    p.samples8 = whole->pixels;
    const auto shrunk =
        picture::decode_rgba8_fit(*picture::encode_png(p), 1000, 1000, 1 << 24, fit);
    EXPECT_TRUE(shrunk);
    return shrunk->pixels;
}

TEST(PictureFit, JpegScanlinesShrinkAsTheyAreRead) {
    const std::uint32_t w = 48, h = 20;
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 % 256);
    for (const std::uint32_t channels : {1u, 3u}) {
        const Bytes jpeg =
            *picture::encode_jpeg(std::span(rgb).first(w * h * channels), w, h, channels, 90);
        const auto streamed = picture::decode_rgba8_fit(jpeg, 1000, 1000, 1 << 20, 12);
        ASSERT_TRUE(streamed) << streamed.error();
        EXPECT_EQ(streamed->width, 12u);
        EXPECT_EQ(streamed->height, 5u);
        EXPECT_EQ(streamed->pixels, gico_held_then_shrunk(jpeg, 12)) << channels;
    }
    // Ink samples (GDAL writes four bands as CMYK) take the same road.
    const auto dir =
        std::filesystem::temp_directory_path() / ("orvella-cmyk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::uint8_t> inks(w * h * 4);
    for (std::size_t i = 0; i < inks.size(); ++i) inks[i] = static_cast<std::uint8_t>(i * 5 % 256);
    const std::string src = tests::write_envi(dir, "c", w, h, 4, inks, 1);
    const std::string out = (dir / "c.jpg").string();
    ASSERT_EQ(tests::gdal_translate({"-of", "JPEG", src, out}), "");
    const Bytes cmyk = gico_read(out);
    std::filesystem::remove_all(dir);
    const auto streamed = picture::decode_rgba8_fit(cmyk, 1000, 1000, 1 << 20, 12);
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_EQ(streamed->pixels, gico_held_then_shrunk(cmyk, 12));
}

TEST(PictureFit, ShrunkPngIsNeverHeldWhole) {
    // 8192 x 8192 grey: 64 MiB of samples, more than the 16 MiB allowed; the
    // 1024-pixel result (4 MiB) fits.
    picture::PngPicture p;
    p.width = 8192;
    p.height = 8192;
    p.channels = 1;
    p.samples8.assign(std::size_t{8192} * 8192, 90);
    const Bytes png = *picture::encode_png(p);
    p.samples8 = {};
    const std::uint64_t limit = 16u << 20;
    EXPECT_FALSE(picture::decode_rgba8(png, 10000, 10000, limit));
    const auto d = picture::decode_rgba8_fit(png, 10000, 10000, limit, 1024);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->width, 1024u);
    EXPECT_EQ(d->height, 1024u);
    EXPECT_EQ((Bytes(d->pixels.begin(), d->pixels.begin() + 4)), (Bytes{90, 90, 90, 255}));
    // The stated sides are still held to the limits.
    EXPECT_FALSE(picture::decode_rgba8_fit(png, 8191, 10000, limit, 1024));
}

}  // namespace
}  // namespace orvella
