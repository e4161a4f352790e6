/*
 * Checks picture decoding by building small PNG, JPEG, WebP and BMP files in memory and comparing
 * the resulting grid, or the error text, with values worked out by hand. The builders at the top
 * produce well-formed files with known byte offsets, so a test can then corrupt, restate or
 * truncate them before decoding. Cases about file names, file sizes and absent files go through a
 * temporary directory instead of a byte buffer. The later groups cover the reduction of large
 * pictures and the placing of a picture in a longitude/latitude box, with or without a turn.
 */
#include "data/raster/picture.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace orvella::data {
namespace picture_test_fixtures {

using Bytes = std::vector<std::uint8_t>;

// PNG stores its integers high byte first, so the shift runs down from 24: 0x2710 is appended as
// 00 00 27 10.
void put_be32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Appends length, type, data and checksum in the order PNG requires. The length counts the data
// alone while the checksum covers type and data, hence `at` is taken after the length has been
// written. `type` must point to at least four characters.
void put_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + at, static_cast<uInt>(out.size() - at));
    put_be32(out, static_cast<std::uint32_t>(crc));
}

// A PNG of raw scanlines (each given without its filter byte).
Bytes make_png(std::uint32_t w, std::uint32_t h, int depth, int colour, const Bytes& raw_rows,
               const Bytes& plte = {}, const Bytes& trns = {}) {
    // The eight signature bytes, a 4-byte length and the 4-byte type put the IHDR data at byte 16:
    // width at 16, height at 20, and the checksum at 29 after 13 bytes of data. Tests below patch
    // these offsets directly, so nothing may be inserted before IHDR.
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr.insert(ihdr.end(),
                {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colour), 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
    if (!plte.empty()) put_chunk(out, "PLTE", plte);
    if (!trns.empty()) put_chunk(out, "tRNS", trns);
    // Row length is derived from the buffer, not from width and depth, which lets packed samples
    // work: 11,000 one-bit pixels take 1,375 bytes a row. `h` must not be 0 and the rows must all
    // be equally long.
    const std::size_t row = raw_rows.size() / h;
    Bytes filtered;
    filtered.reserve(raw_rows.size() + h);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Each PNG scanline starts with a filter type; 0 means the bytes are stored unfiltered, so
        // the expected samples can be read straight from the input.
        filtered.push_back(0);
        filtered.insert(filtered.end(), raw_rows.begin() + y * row,
                        raw_rows.begin() + (y + 1) * row);
    }
    // `size` goes into compress as the capacity and comes back as the length used, so the buffer
    // is sized for the worst case and trimmed before it becomes the IDAT chunk. Skipping the trim
    // would put stray bytes after the zlib stream.
    uLongf size = compressBound(static_cast<uLong>(filtered.size()));
    Bytes z(size);
    compress(z.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()));
    z.resize(size);
    put_chunk(out, "IDAT", z);
    put_chunk(out, "IEND", {});
    return out;
}

// Encodes tightly packed RGB rows through libjpeg at quality 100. The result is still lossy,
// because of colour conversion, chroma subsampling and rounding, so tests compare JPEG samples
// with a tolerance.
Bytes make_jpeg(std::uint32_t w, std::uint32_t h, const Bytes& rgb) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // With a null `mem`, libjpeg allocates the output buffer itself and enlarges it as needed. The
    // final address and size are only settled by jpeg_finish_compress, so the copy into `out`
    // comes after it, and the buffer is then ours to free.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is both the loop counter and the row
    // index. The const_cast is needed because JSAMPROW points to mutable samples, though the
    // encoder only reads them.
    while (c.next_scanline < h) {
        JSAMPROW row = const_cast<std::uint8_t*>(rgb.data()) +
                       static_cast<std::size_t>(c.next_scanline) * w * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

// The stride passed is four bytes per pixel without padding. libwebp owns the allocator of `out`,
// so the bytes are copied first and the buffer is returned through WebPFree.
Bytes make_webp_lossless(std::uint32_t w, std::uint32_t h, const Bytes& rgba) {
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeLosslessRGBA(
        rgba.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 4), &out);
    Bytes bytes(out, out + n);
    WebPFree(out);
    return bytes;
}

// Appends the low `n` bytes of `v`, low byte first as BMP stores them: 40 with n = 4 becomes 28 00
// 00 00 in hex, and with n = 2 just 28 00.
void put_le(Bytes& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A bitmap with a 40-byte info header (or 56 with masks inside it), the
// palette, the masks after a 40-byte header, then `pixels` as stored.
Bytes make_bmp(std::int32_t w, std::int32_t h, std::uint16_t bpp, std::uint32_t compression,
               const Bytes& pixels, const Bytes& palette = {},
               const std::vector<std::uint32_t>& masks = {}, std::uint32_t info = 40) {
    Bytes head;
    put_le(head, info, 4);
    put_le(head, static_cast<std::uint32_t>(w), 4);
    // A negative height marks rows stored from the top. The cast keeps its two's complement bits,
    // so -1 is written as FF FF FF FF and reads back as -1.
    put_le(head, static_cast<std::uint32_t>(h), 4);
    put_le(head, 1, 2);
    put_le(head, bpp, 2);
    put_le(head, compression, 4);
    put_le(head, static_cast<std::uint32_t>(pixels.size()), 4);
    put_le(head, 2835, 4);
    put_le(head, 2835, 4);
    // The palette count is in entries of four bytes, so the 12-byte palette used below is written
    // as 3.
    put_le(head, static_cast<std::uint32_t>(palette.size() / 4), 4);
    put_le(head, 0, 4);
    Bytes after;
    // Where the masks go depends on the header size. Four masks of 4 bytes after the 40 common
    // ones fill a 56-byte header exactly; fewer would be padded with zeros by the resize. With a
    // 40-byte header they stand between header and palette and don't count towards `info`.
    if (info > 40) {
        for (std::uint32_t m : masks) put_le(head, m, 4);
        head.resize(info, 0);
    } else {
        for (std::uint32_t m : masks) put_le(after, m, 4);
    }
    // The pixel offset counts the 14-byte file header too. For the 16-bit 565 case it is 14 + 40 +
    // 12 mask bytes = 66.
    const std::uint32_t offset =
        static_cast<std::uint32_t>(14 + head.size() + after.size() + palette.size());
    Bytes out = {'B', 'M'};
    put_le(out, static_cast<std::uint32_t>(offset + pixels.size()), 4);
    put_le(out, 0, 4);
    put_le(out, offset, 4);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), after.begin(), after.end());
    out.insert(out.end(), palette.begin(), palette.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// Built from an iterator range, so zero bytes inside a picture are kept, which a C string would
// cut at.
std::string as_text(const Bytes& b) {
    return {b.begin(), b.end()};
}

// Returns a copy for comparing as a whole; at() makes a band that doesn't exist throw, which gtest
// reports as a failure instead of reading out of bounds.
std::vector<float> samples_of(const RasterGrid& g, std::size_t band) {
    return g.bands.at(band).samples;
}

// Holds the "pic" prefix, so it only matches when the picture is opened under that name.
const std::string kTooLarge =
    "pic: the picture is too large to open: save it as a TIFF, which is read at a reduced size";

}  // namespace picture_test_fixtures

namespace {

using namespace picture_test_fixtures;

TEST(PictureOpen, SevenByFiveRgbKeepsItsPixelsAndFrame) {
    Bytes rgb;
    // Red counts the cells, green is 100 above it and blue is constant, so a sample names its own
    // cell and band: green of the last cell, 34, must be 134.
    for (int i = 0; i < 7 * 5; ++i)
        rgb.insert(rgb.end(), {std::uint8_t(i), std::uint8_t(100 + i), std::uint8_t(200)});
    const auto g = picture::open_bytes("pic", make_png(7, 5, 8, 2, rgb));
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->width, 7u);
    EXPECT_EQ(g->height, 5u);
    EXPECT_FALSE(g->georeferenced);
    EXPECT_FALSE(g->full_size.has_value());
    EXPECT_EQ(g->sample_type, "UInt8");
    EXPECT_EQ(g->interpretation, BandInterpretation::rgb(false));
    // The longer side spans one unit and the frame is centred on 0. Seven columns give dx = 1/7
    // and x0 = -0.5; five rows of 1/7 are 5/7 high, so the top edge is at 5/14. dy is negative
    // because rows run downwards.
    EXPECT_DOUBLE_EQ(g->georef.x0, -0.5);
    EXPECT_DOUBLE_EQ(g->georef.y0, 5.0 / 14.0);
    EXPECT_DOUBLE_EQ(g->georef.dx, 1.0 / 7.0);
    EXPECT_DOUBLE_EQ(g->georef.dy, -1.0 / 7.0);
    ASSERT_EQ(g->bands.size(), 3u);
    EXPECT_EQ(g->bands[0].samples[12], 12.0f);
    EXPECT_EQ(g->bands[1].samples[34], 134.0f);
    EXPECT_EQ(g->bands[2].samples[0], 200.0f);
}

// One PNG and what its grid must hold; `first_pixel` has one value per band, all taken from the
// top-left pixel.
struct ColourCase {
    const char* what;
    Bytes png;
    std::size_t bands;
    BandInterpretation interpretation;
    std::string sample_type;
    std::vector<float> first_pixel;
};

TEST(PictureOpen, ColourTypesGiveTheirBands) {
    // In the 1-bit case 0x40 is 01 in its top two bits, so the first pixel is 0. In the palette
    // case the first pixel has index 1, which picks 40, 50, 60 from PLTE and alpha 0 from tRNS.
    // 16-bit samples are stored high byte first: 0xFF, 0 is 0xFF00.
    const std::vector<ColourCase> cases = {
        {"grey 8", make_png(2, 1, 8, 0, {7, 9}), 1, BandInterpretation::plain(), "UInt8", {7}},
        {"grey 1-bit", make_png(2, 1, 1, 0, {0x40}), 1, BandInterpretation::plain(), "UInt8", {0}},
        {"grey alpha 8",
         make_png(1, 1, 8, 4, {7, 128}),
         2,
         BandInterpretation::grey_alpha(),
         "UInt8",
         {7, 128}},
        {"rgba 8",
         make_png(1, 1, 8, 6, {1, 2, 3, 4}),
         4,
         BandInterpretation::rgb(true),
         "UInt8",
         {1, 2, 3, 4}},
        {"rgb 16",
         make_png(1, 1, 16, 2, {0x12, 0x34, 0, 1, 0xFF, 0xFF}),
         3,
         BandInterpretation::rgb(false),
         "UInt16",
         {0x1234, 1, 65535}},
        {"grey alpha 16",
         make_png(1, 1, 16, 4, {0, 5, 0xFF, 0}),
         2,
         BandInterpretation::grey_alpha(),
         "UInt16",
         {5, 0xFF00}},
        {"palette with transparency",
         make_png(2, 1, 8, 3, {1, 0}, {10, 20, 30, 40, 50, 60}, {255, 0}),
         4,
         BandInterpretation::rgb(true),
         "UInt8",
         {40, 50, 60, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto g = picture::open_bytes("pic", c.png);
        ASSERT_TRUE(g) << g.error();
        // Fatal, because the loop below indexes bands by the length of `first_pixel`.
        ASSERT_EQ(g->bands.size(), c.bands);
        EXPECT_EQ(g->interpretation, c.interpretation);
        EXPECT_EQ(g->sample_type, c.sample_type);
        for (std::size_t k = 0; k < c.first_pixel.size(); ++k)
            EXPECT_EQ(g->bands[k].samples[0], c.first_pixel[k]);
    }
}

TEST(PictureOpen, SixteenBitGreyKeepsFullRange) {
    const auto g =
        picture::open_bytes("pic", make_png(3, 1, 16, 0, {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}));
    ASSERT_TRUE(g) << g.error();
    ASSERT_EQ(g->bands.size(), 1u);
    EXPECT_EQ(g->sample_type, "UInt16");
    EXPECT_EQ(g->interpretation, BandInterpretation::plain());
    // The stored pairs FF FF, 00 00 and 01 00 are 65535, 0 and 256. A float holds every 16-bit
    // integer exactly, so plain equality is right here.
    EXPECT_EQ(samples_of(*g, 0), (std::vector<float>{65535.0f, 0.0f, 256.0f}));
    EXPECT_EQ(g->bands[0].stats.max, 65535.0);
}

TEST(PictureOpen, JpegNamedPngOpensFromItsContent) {
    tests::TempDir dir;
    Bytes rgb;
    // One flat colour leaves no edges for JPEG to blur, so the tolerance of 3 below only has to
    // cover rounding and colour conversion.
    for (int i = 0; i < 16 * 8; ++i) rgb.insert(rgb.end(), {200, 40, 90});
    const auto path = dir.put("photo.png", as_text(make_jpeg(16, 8, rgb)));
    const auto g = picture::open_file("photo", path.string());
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->width, 16u);
    EXPECT_EQ(g->height, 8u);
    ASSERT_EQ(g->bands.size(), 3u);
    EXPECT_NEAR(g->bands[0].samples[5], 200.0f, 3.0f);
    EXPECT_NEAR(g->bands[1].samples[5], 40.0f, 3.0f);
    EXPECT_NEAR(g->bands[2].samples[5], 90.0f, 3.0f);
}

TEST(PictureOpen, WebPLosslessKeepsItsPixels) {
    // No alpha is 0: by default libwebp's lossless encoder may change the colour of fully
    // transparent pixels, and the exact comparison would then fail.
    const Bytes rgba = {1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 1, 10, 11, 12, 255};
    const auto g = picture::open_bytes("pic", make_webp_lossless(2, 2, rgba));
    ASSERT_TRUE(g) << g.error();
    ASSERT_EQ(g->bands.size(), 4u);
    EXPECT_EQ(g->interpretation, BandInterpretation::rgb(true));
    EXPECT_EQ(samples_of(*g, 0), (std::vector<float>{1, 4, 7, 10}));
    EXPECT_EQ(samples_of(*g, 3), (std::vector<float>{255, 128, 1, 255}));
}

// Here `expect` is indexed by band first, so a 2 x 2 picture of three bands has three lists of
// four values.
struct BmpCase {
    const char* what;
    Bytes file;
    std::size_t bands;
    // Band values, row by row from the top.
    std::vector<std::vector<float>> expect;
};

TEST(PictureOpen, BitmapVariantsDecode) {
    const Bytes pal = {0, 0, 255, 0, 0, 255,
                       0, 0, 255, 0, 0, 0};  // red, green, blue (stored B, G, R, x)
    // Stored rows are padded to a multiple of 4 bytes, hence the trailing zeros: two 24-bit pixels
    // take 6 bytes and 2 of padding. Packed indexes run from the high bits, so 0x21 is index 2
    // then 1, and 0xA0 starts with bits 1, 0, 1. Five-bit fields stretch to full range: 0x7C1F has
    // red 31, green 0 and blue 31, giving 255, 0, 255.
    const std::vector<BmpCase> cases = {
        // 2 x 2, bottom-up: the stored first row is the bottom one.
        {"24-bit bottom-up",
         make_bmp(2, 2, 24, 0, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}),
         3,
         {{9, 12, 3, 6}, {8, 11, 2, 5}, {7, 10, 1, 4}}},
        {"8-bit palette top-down",
         make_bmp(3, -1, 8, 0, {0, 1, 2, 0}, pal),
         3,
         {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}},
        {"4-bit palette",
         make_bmp(3, 1, 4, 0, {0x21, 0x00, 0, 0}, pal),
         3,
         {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}}},
        {"1-bit palette",
         make_bmp(3, 1, 1, 0, {0xA0, 0, 0, 0}, Bytes(pal.begin(), pal.begin() + 8)),
         3,
         {{0, 255, 0}, {255, 0, 255}, {0, 0, 0}}},
        {"16-bit 555", make_bmp(1, 1, 16, 0, {0x1F, 0x7C, 0, 0}), 3, {{255}, {0}, {255}}},
        {"16-bit 565 masks",
         make_bmp(1, 1, 16, 3, {0xE0, 0x07, 0, 0}, {}, {0xF800, 0x07E0, 0x001F}),
         3,
         {{0}, {255}, {0}}},
        {"32-bit masks with alpha",
         make_bmp(1, 1, 32, 3, {1, 2, 3, 4}, {}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
                  56),
         4,
         {{3}, {2}, {1}, {4}}},
        {"32-bit plain", make_bmp(1, 1, 32, 0, {1, 2, 3, 0}), 3, {{3}, {2}, {1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto g = picture::open_bytes("pic", c.file);
        ASSERT_TRUE(g) << g.error();
        ASSERT_EQ(g->bands.size(), c.bands);
        for (std::size_t k = 0; k < c.expect.size(); ++k) EXPECT_EQ(samples_of(*g, k), c.expect[k]);
    }
}

TEST(PictureOpen, BadPicturesFailWithTheNameAndTheDecoderText) {
    Bytes damaged = make_png(2, 2, 8, 0, {1, 2, 3, 4});
    damaged[29] ^= 0xFF;  // the IHDR checksum
    Bytes cut = make_png(2, 2, 8, 0, {1, 2, 3, 4});
    // The last 20 bytes are the whole 12-byte IEND chunk, the 4-byte IDAT checksum and the final 4
    // bytes of compressed data.
    cut.resize(cut.size() - 20);
    // Holds only 4 pixel bytes as well, so it would also count as cut short; the expected message
    // shows that the size limit is judged first.
    Bytes huge_bmp = make_bmp(60000, 60000, 24, 0, {1, 2, 3, 4});
    // A 1 x 1 picture whose header claims 10,000 x 10,000 pixels.
    Bytes claims = make_png(1, 1, 8, 2, {1, 2, 3});
    // Width is at byte 16 and height at byte 20. Setting their two low bytes to 27 10 gives 0x2710
    // = 10,000, as the high bytes are already 0.
    for (std::size_t at : {16u, 20u}) {
        claims[at + 2] = 0x27;
        claims[at + 3] = 0x10;
    }
    // The checksum has to be made anew for the patched header, or the reader would stop at a CRC
    // error and never compare the stated size with the data. It covers 17 bytes from offset 12:
    // the 4-byte type and 13 bytes of data.
    const uLong ihdr_crc = crc32(0, claims.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        claims[29 + i] = static_cast<std::uint8_t>(ihdr_crc >> (24 - 8 * i));
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {damaged, "pic: damaged PNG: IHDR: CRC error"},
        {cut, "pic: damaged PNG: the file is cut short"},
        {claims, "pic: damaged PNG: the file is too short for the picture it states"},
        {Bytes{'G', 'I', 'F', '8', '9', 'a'}, "pic: damaged GIF: its header couldn't be read"},
        {Bytes{'Q', 'I', 'F'}, "pic: not a PNG, JPEG, BMP, WebP, GIF or ICO picture"},
        {make_bmp(1, 1, 8, 1, {0, 1, 0, 0}, {0, 0, 0, 0}),
         "pic: RLE-compressed BMP files aren't supported"},
        {make_bmp(20, 20, 24, 0, {1, 2, 3, 4}), "pic: the BMP file is cut short"},
        // States 60,000 x 60,000 pixels (10.8 GB decoded): refused before any allocation.
        {huge_bmp, kTooLarge},
        // libjpeg's own wording follows.
        {Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 2}, "pic: damaged JPEG: "},
    };
    for (const auto& [bytes, message] : cases) {
        const auto g = picture::open_bytes("pic", bytes);
        ASSERT_FALSE(g) << message;
        // An expected text ending in ": " is a prefix. The error must start with it and be longer,
        // so some decoder text has to follow, while its wording may differ between libjpeg builds.
        if (message.ends_with(": ")) {
            EXPECT_EQ(g.error().rfind(message, 0), 0u) << g.error();
            EXPECT_GT(g.error().size(), message.size());
        } else {
            EXPECT_EQ(g.error(), message);
        }
    }
}

// Pixels that do not compress, so that a cut-off file lacks most of them.
Bytes noise_pixels(std::size_t n) {
    Bytes out(n);
    // A xorshift generator with a fixed start, so every run gets the same bytes. The state must
    // not be 0, since shifts and xors would then keep it at 0 and the output would compress to
    // almost nothing.
    std::uint32_t x = 2463534242u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

TEST(PictureOpen, CutOffFilesFailBeforeTheirStatedBuffersAreMade) {
    // A JPEG header alone that states 12,000 x 12,000 pixels (432 MB decoded).
    Bytes header = make_jpeg(8, 8, noise_pixels(8 * 8 * 3));
    // The search starts after the 2-byte SOI. From the frame marker, 2 bytes of marker, 2 of
    // length and 1 of precision put the height at +5 and the width at +7.
    std::size_t sof = 2;
    while (sof + 9 < header.size() && !(header[sof] == 0xFF && header[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 9, header.size());
    for (std::size_t at : {sof + 5, sof + 7}) {
        // JPEG stores these high byte first: 12000 is 46 * 256 + 224, so the bytes are 46 and 224.
        header[at] = 12000 >> 8;
        header[at + 1] = 12000 & 0xFF;
    }
    std::size_t sos = sof;
    while (sos + 1 < header.size() && !(header[sos] == 0xFF && header[sos + 1] == 0xDA)) ++sos;
    // With three components the scan header takes 14 bytes including its marker, so about 6 bytes
    // of scan data remain for a picture of 144 million pixels.
    header.resize(sos + 20);
    // A JPEG whose scan stops half-way: libjpeg would fill the rest with grey.
    Bytes half_jpeg = make_jpeg(64, 64, noise_pixels(64 * 64 * 3));
    half_jpeg.resize(half_jpeg.size() / 2);
    // A lossless WebP cut after its header.
    Bytes cut_webp = make_webp_lossless(64, 64, noise_pixels(64 * 64 * 4));
    // Makes sure the resize below really shortens the file; on a smaller one it would remove
    // little or even append zeros.
    ASSERT_GT(cut_webp.size(), 400u);
    cut_webp.resize(64);
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {header, "pic: damaged JPEG: the file is too short for the picture it states"},
        {half_jpeg, "pic: damaged JPEG: Premature end of JPEG file"},
        {cut_webp, "pic: damaged WebP: the file is cut short"},
    };
    for (const auto& [bytes, message] : cases) {
        const auto g = picture::open_bytes("pic", bytes);
        ASSERT_FALSE(g) << message;
        EXPECT_EQ(g.error(), message);
    }
}

// Where the marker `code` (0xFF, code) starts in a JPEG, after its SOI.
std::size_t jpeg_marker_at(const Bytes& jpeg, std::uint8_t code) {
    // If the marker is absent, the loop ends at the last byte, not at a special value. Callers
    // therefore check that the fields they need after the result still lie inside the file.
    std::size_t at = 2;
    while (at + 1 < jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] == code)) ++at;
    return at;
}

// `jpeg` restated as `side` x `side` pixels, its scan data replaced by an
// end-of-image marker when `empty_scan` holds, and a comment of
// `comment_bytes` added after the SOI so that the file stays a few KB.
Bytes restated_jpeg(Bytes jpeg, std::uint16_t side, bool empty_scan, std::size_t comment_bytes) {
    const std::size_t sof = jpeg_marker_at(jpeg, 0xC0);
    // An empty result signals that a marker wasn't found; the test asserts that its inputs aren't
    // empty before decoding them.
    if (sof + 9 >= jpeg.size()) return {};
    for (std::size_t at : {sof + 5, sof + 7}) {
        jpeg[at] = static_cast<std::uint8_t>(side >> 8);
        jpeg[at + 1] = static_cast<std::uint8_t>(side & 0xFF);
    }
    if (empty_scan) {
        const std::size_t sos = jpeg_marker_at(jpeg, 0xDA);
        if (sos + 3 >= jpeg.size()) return {};
        // The length after the marker includes its own two bytes but not the marker, so the header
        // ends at sos + 2 + length: 14 bytes on for a length of 12. Everything from there is scan
        // data and gets dropped.
        const std::size_t header_end =
            sos + 2 + (static_cast<std::size_t>(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
        jpeg.resize(header_end);
        jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    }
    if (comment_bytes > 0) {
        // The comment's length field counts itself, hence the + 2: 4000 bytes are stated as 4002,
        // or 0F A2. The field has 16 bits, so `comment_bytes` can be at most 65533.
        Bytes comment = {0xFF, 0xFE, static_cast<std::uint8_t>((comment_bytes + 2) >> 8),
                         static_cast<std::uint8_t>((comment_bytes + 2) & 0xFF)};
        comment.resize(comment.size() + comment_bytes, 'x');
        // Done last, because the insertion moves the frame and scan markers and would make offsets
        // found earlier wrong.
        jpeg.insert(jpeg.begin() + 2, comment.begin(), comment.end());
    }
    return jpeg;
}

TEST(PictureOpen, JpegScansTooShortForTheirPictureAreRefused) {
    const Bytes noise = make_jpeg(64, 64, noise_pixels(64 * 64 * 3));
    ASSERT_GT(noise.size(), 4000u);
    const std::string too_short =
        "pic: damaged JPEG: the file is too short for the picture it states";
    const struct {
        Bytes bytes;
        std::string message;
    } cases[] = {
        // A few KB of real scan data stating 6000 x 6000 pixels (108 MB).
        {restated_jpeg(noise, 6000, false, 0), too_short},
        // A few KB of comment, then an end-of-image right after the scan header.
        {restated_jpeg(noise, 6000, true, 4000), too_short},
        // A picture small enough to pass the size check whose scan stops at
        // once: libjpeg would fill it with grey.
        {restated_jpeg(make_jpeg(16, 16, noise_pixels(16 * 16 * 3)), 16, true, 0),
         "pic: damaged JPEG: Corrupt JPEG data: premature end of data segment"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.message;
        // Keeps each input small, so a refusal can't come from the file's own size.
        ASSERT_LT(c.bytes.size(), 20'000u);
        const auto g = picture::open_bytes("pic", c.bytes);
        ASSERT_FALSE(g) << c.message;
        EXPECT_EQ(g.error(), c.message);
    }
    // The same small picture whole still decodes.
    const auto whole = picture::open_bytes("pic", make_jpeg(16, 16, noise_pixels(16 * 16 * 3)));
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->width, 16u);
}

TEST(PictureOpen, OversizedFileRefusedBeforeDecoding) {
    tests::TempDir dir;
    const auto path = dir.at("big.png");
    {
        // truncate doesn't create files, so an empty one has to exist before it is stretched to
        // 480,000,001 bytes.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // Sparse: no data is written, and the content would not decode anyway.
    ASSERT_EQ(::truncate(path.c_str(), 480'000'001), 0);
    // The stretched file reads as zeros, which match no picture signature. Getting the size
    // message instead of the unknown-format one shows that the size is judged first.
    const auto g = picture::open_file("pic", path);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), kTooLarge);
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    // A file that can't be opened gives the system's own text after "i/o: ", without the picture's
    // name.
    const auto missing = picture::open_file("pic", dir.at("absent.png"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "i/o: No such file or directory");
}

TEST(PictureOpen, LargePictureIsReadAtReducedSize) {
    // 11,000 x 11,000 grey samples are more than 120,000,000: read at half size.
    const std::uint32_t side = 11000;
    // At one bit per pixel a row is 11000 / 8 = 1,375 bytes, so 121,000,000 pixels need only about
    // 15 MB of raw input.
    const Bytes rows(static_cast<std::size_t>(side / 8) * side, 0);
    const auto g = picture::open_bytes("pic", make_png(side, side, 1, 0, rows));
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->width, 5500u);
    EXPECT_EQ(g->height, 5500u);
    ASSERT_TRUE(g->full_size.has_value());
    EXPECT_EQ(*g->full_size, std::make_pair(side, side));
    // The frame is that of the reduced 5500 x 5500 grid; the original size survives only in
    // `full_size`.
    EXPECT_EQ(g->georef, picture_frame(5500, 5500));
}

TEST(PictureReduction, StepIsTheFirstPowerOfTwoThatFits) {
    // 10,000 x 10,000 x 3 is 300 million samples, over the limit; step 2 leaves 75 million. For
    // 40,000 x 40,000 x 4, step 4 still leaves 400 million and step 8 leaves 100 million.
    EXPECT_EQ(picture::reduction_step(10000, 10000, 3, 120'000'000), 2u);
    EXPECT_EQ(picture::reduction_step(7, 5, 3, 120'000'000), 1u);
    EXPECT_EQ(picture::reduction_step(40000, 40000, 4, 120'000'000), 8u);
    // Step 2^20 brings each side to 4096, and 4096 x 4096 x 4 is about 67 million. With eight
    // channels the same step leaves about 134 million, over the limit, and the result is nullopt:
    // no larger step is offered.
    EXPECT_EQ(picture::reduction_step(4294967295u, 4294967295u, 4, 120'000'000), 1'048'576u);
    EXPECT_EQ(picture::reduction_step(4294967295u, 4294967295u, 8, 120'000'000), std::nullopt);
}

TEST(PictureReduction, SplitKeepsEveryStepthRowAndColumn) {
    // 5 x 3 pixels of two channels: value 10 * row + column, and 100 + that.
    std::vector<std::uint8_t> px;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 5; ++c)
            px.insert(px.end(), {std::uint8_t(10 * r + c), std::uint8_t(100 + 10 * r + c)});
    }
    // Columns 0, 2, 4 and rows 0, 2 are kept. Sizes round up, so 5 x 3 becomes 3 x 2, and the
    // interleaved channels come out as separate lists.
    const auto bands = picture::split_bands(std::span<const std::uint8_t>(px), 5, 3, 2, 2);
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0], (std::vector<float>{0, 2, 4, 20, 22, 24}));
    EXPECT_EQ(bands[1], (std::vector<float>{100, 102, 104, 120, 122, 124}));

    // A buffer shorter than the picture gives NaN past its end.
    const std::vector<std::uint16_t> short_px = {65535, 1, 2};
    // Three samples for a 2 x 2 picture: the fourth cell has no source and must be NaN, not 0 or a
    // read past the end. 65535 also shows that 16-bit values aren't rescaled.
    const auto wide = picture::split_bands(std::span<const std::uint16_t>(short_px), 2, 2, 1, 1);
    ASSERT_EQ(wide[0].size(), 4u);
    EXPECT_EQ(wide[0][0], 65535.0f);
    EXPECT_EQ(wide[0][2], 2.0f);
    EXPECT_TRUE(std::isnan(wide[0][3]));
}

TEST(PictureReduction, BandBuffersHaveRoomForTheReducedPicture) {
    // Sides round up here too: 1001 / 2 gives 501 and 500 / 2 gives 250. The vectors are reserved
    // but empty, ready to be appended to row by row.
    const auto b = picture::band_buffers(1001, 500, 2, 3);
    ASSERT_EQ(b.size(), 3u);
    for (const auto& v : b) {
        EXPECT_TRUE(v.empty());
        EXPECT_GE(v.capacity(), 501u * 250u);
    }
}

// ---- ground overlays ----

Bytes grey_png(std::uint32_t w, std::uint32_t h) {
    // Samples cycle through 1 to 250 and are never 0, so a picture cell can't be confused with an
    // unfilled one. A 4 x 2 picture holds 1 to 8 in row order.
    Bytes rows;
    for (std::uint32_t i = 0; i < w * h; ++i)
        rows.push_back(static_cast<std::uint8_t>(1 + i % 250));
    return make_png(w, h, 8, 0, rows);
}

TEST(PictureOverlay, EmptyBoxRefusedBeforeDecoding) {
    const Bytes junk = {1, 2, 3};
    // The box lists west, south, east, north: the first has no width, the second no height, and
    // the third a NaN side. The junk bytes would fail to decode, so the box message shows which
    // check comes first.
    for (const LonLatBox& box : {LonLatBox{10, 0, 10, 5}, LonLatBox{0, 5, 10, 5},
                                 LonLatBox{std::numeric_limits<double>::quiet_NaN(), 0, 10, 5}}) {
        const auto g = picture::open_in_box("ov", junk, box, 0.0);
        ASSERT_FALSE(g);
        EXPECT_EQ(g.error(), "ov: an empty box");
    }
    const auto bad = picture::open_in_box("ov", junk, LonLatBox{0, 0, 1, 1}, 0.0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "ov: not a PNG, JPEG, BMP, WebP, GIF or ICO picture");
}

TEST(PictureOverlay, TinyOrUnusableAnglesLeaveThePictureInItsBox) {
    const Bytes png = grey_png(4, 2);
    // Near-zero, NaN and infinite angles must all take the unturned path, where samples are copied
    // cell for cell. The box is 4 by 2 degrees for 4 x 2 pixels, so a cell is exactly one degree.
    for (double angle : {0.0, 0.0000000001, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
        const auto g = picture::open_in_box("ov", png, LonLatBox{10, 20, 14, 22}, angle);
        ASSERT_TRUE(g) << g.error();
        EXPECT_EQ(g->width, 4u);
        EXPECT_EQ(g->height, 2u);
        EXPECT_TRUE(g->georeferenced);
        EXPECT_EQ(g->georef, (GeoTransform{10, 22, 1, -1}));
        // A grey picture still comes out as four bands, the fourth being the alpha that marks the
        // cells a turn leaves uncovered.
        EXPECT_EQ(g->interpretation, BandInterpretation::rgb(true));
        ASSERT_EQ(g->bands.size(), 4u);
        EXPECT_EQ(samples_of(*g, 0), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(samples_of(*g, 3), std::vector<float>(8, 255.0f));
    }
}

TEST(PictureOverlay, QuarterTurnSwapsSidesAndCoversEveryCell) {
    const auto g = picture::open_in_box("ov", grey_png(4, 2), LonLatBox{10, 20, 14, 22}, 90.0);
    ASSERT_TRUE(g) << g.error();
    // In doubles the cosine of 90 degrees is about 6e-17, not 0, so rounding the turned width
    // straight up could give 3 columns instead of 2, with uncovered cells.
    EXPECT_EQ(g->width, 2u);
    EXPECT_EQ(g->height, 4u);
    EXPECT_EQ(samples_of(*g, 3), std::vector<float>(8, 255.0f));
    // Counter-clockwise: the picture's right column becomes the top row.
    EXPECT_EQ(samples_of(*g, 0), (std::vector<float>{4, 8, 3, 7, 2, 6, 1, 5}));
    // The turn is about the box's centre, 12, 21. The turned picture is 2 degrees wide and 4 high,
    // so its top-left corner lies at 12 - 1 = 11 and 21 + 2 = 23.
    EXPECT_EQ(g->georef, (GeoTransform{11, 23, 1, -1}));
}

TEST(PictureOverlay, ThirtyDegreesLeavesTransparentCorners) {
    const auto g = picture::open_in_box("ov", grey_png(20, 20), LonLatBox{0, 0, 2, 2}, 30.0);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->width, 28u);  // ceil(20 (cos 30 + sin 30))
    EXPECT_EQ(g->height, 28u);
    const auto alpha = samples_of(*g, 3);
    const std::uint32_t n = g->width;
    // The grid is the box around the turned square, whose own corners touch its sides, not its
    // corners. Those four cells lie outside the picture and must be transparent, while the middle
    // cell is covered.
    EXPECT_EQ(alpha[0], 0.0f);
    EXPECT_EQ(alpha[n - 1], 0.0f);
    EXPECT_EQ(alpha[(n - 1) * n], 0.0f);
    EXPECT_EQ(alpha[n * n - 1], 0.0f);
    EXPECT_EQ(alpha[(n / 2) * n + n / 2], 255.0f);
}

TEST(PictureOverlay, LimitsOfTheOverlayDecoder) {
    // One pixel over the side limit is enough to be refused, even though the picture has just
    // 4,097 pixels: the limit is per side, not on the total.
    const auto wide = picture::open_in_box("ov", make_png(4097, 1, 8, 0, Bytes(4097, 0)),
                                           LonLatBox{0, 0, 1, 1}, 0);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(),
              "ov: the picture is 4097 × 1 pixels, more than the 4096 × 4096 allowed");

    // The picture itself is exactly at the limit, with 4096 / 8 = 512 bytes a row. Turned by 45
    // degrees its side grows to 4096 * sqrt(2), about 5792.6 and rounded up to 5793, so the turned
    // size needs its own check.
    const auto big = picture::open_in_box("ov", make_png(4096, 4096, 1, 0, Bytes(512 * 4096, 0)),
                                          LonLatBox{0, 0, 1, 1}, 45.0);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "ov: the turned picture is too large (5793 × 5793 pixels)");
}

}  // namespace
}  // namespace orvella::data
