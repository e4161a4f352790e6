/*
 * Checks LZW expansion, the unpacking of rows into samples, and the decoding of whole GeoTIFF
 * chunks. Test bytes, made by `varied` or written by hand, mostly pass through the test encoder
 * `lzw_encode`, after `float_predict` where predictor 3 is wanted. They then go to `lzw_expand`
 * directly or through `LzwChunkFixture` to `lzw_decode_chunk`, while `unpacked` hands uncompressed
 * rows to `unpack_row`. Because encoder and decoder could share a mistake, one test also exchanges
 * streams with libtiff in both directions.
 */
#include "data/raster/lzw.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../temp_dir.hpp"
#include "tiff_write_fixture.hpp"

namespace orvella::data::geotiff {
namespace lzw_test_h {

using tests::TempDir;
using tests::tiff_fx::float_predict;
using tests::tiff_fx::lzw_encode;

// Compressible but varied bytes: long enough to reach 12-bit codes and a
// table reset.
std::vector<std::uint8_t> varied(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // The fixed seed makes the bytes the same in each run, and a shorter result is a prefix of a
    // longer one. The unsigned arithmetic wraps by definition.
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The first term holds for seven bytes and runs from 0 to 12, which gives repeats to
        // compress. The second adds 0, 40, 80 or 120, so the largest value is 132 and fits a byte.
        v[i] = static_cast<std::uint8_t>((i / 7) % 13 + ((x >> 16) % 4) * 40);
    }
    return v;
}

// Goes both ways: our expander reads libtiff's strip, then libtiff reads the test encoder's strip.
// The 90000 bytes are 300 x 300 one-byte pixels.
TEST(Lzw, ExpandsWhatLibtiffCompressed) {
    TempDir dir;
    const auto data = varied(90000);
    tests::tiff_fx::TiffSpec s;
    s.width = 300;
    s.height = 300;
    s.compression = COMPRESSION_LZW;
    ASSERT_EQ(tests::tiff_fx::write_tiff(dir.at("l.tif"), s, data), "");
    TIFF* tif = TIFFOpen(dir.at("l.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // libtiff owns the array this pointer is set to, so it may be read only until `TIFFClose`.
    std::uint64_t* counts = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
    std::vector<std::uint8_t> raw(counts[0]);
    // Fetches the strip still compressed, so that `lzw_expand` and not libtiff does the expanding.
    ASSERT_EQ(TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size())),
              static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);
    EXPECT_EQ(lzw::lzw_expand(raw, data.size()), data);
    // libtiff reads what the test encoder writes, so crafted streams are real ones.
    const auto ours = lzw_encode(data);
    // The "l" makes libtiff write a little-endian file on any host.
    tif = TIFFOpen(dir.at("ours.tif").c_str(), "wl");
    ASSERT_NE(tif, nullptr);
    tests::tiff_fx::set_tags(tif, s);
    // The raw call stores the bytes as they are, without compressing them again. It takes a
    // non-const pointer, hence the cast.
    TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(ours.data()),
                      static_cast<tmsize_t>(ours.size()));
    // The directory records where the strip lies and how long it is, so it follows the strip.
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    tif = TIFFOpen(dir.at("ours.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::vector<std::uint8_t> back(data.size());
    // This call does expand the strip, and returns the number of bytes it produced.
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, back.data(), static_cast<tmsize_t>(back.size())),
              static_cast<tmsize_t>(back.size()));
    TIFFClose(tif);
    EXPECT_EQ(back, data);
    EXPECT_EQ(lzw::lzw_expand(ours, data.size()), data);
}

// The size passed in is an upper bound: output stops there, and a stream that ends early or goes
// wrong gives the bytes decoded so far instead of an error.
TEST(Lzw, StopsAtTheExpectedSizeAndKeepsWhatADamagedStreamGave) {
    const auto data = varied(5000);
    const auto packed = lzw_encode(data);
    EXPECT_EQ(lzw::lzw_expand(packed, 0), std::vector<std::uint8_t>{});
    // The size asked for needn't fall where a code's string ends, so the output has to be cut to
    // the byte.
    const auto first = lzw::lzw_expand(packed, 1234);
    EXPECT_EQ(first, std::vector<std::uint8_t>(data.begin(), data.begin() + 1234));
    // No end-of-information code: everything up to the end of the input.
    EXPECT_EQ(lzw::lzw_expand(lzw_encode(data, false), data.size() + 100), data);
    // Cut in half: a prefix of the data, shorter than asked.
    const std::vector<std::uint8_t> half(packed.begin(), packed.begin() + packed.size() / 2);
    // The cut may leave part of a code at the end, which must not add a wrong byte: what comes out
    // has to match the start of the data.
    const auto part = lzw::lzw_expand(half, data.size());
    ASSERT_LT(part.size(), data.size());
    EXPECT_GT(part.size(), 0u);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin()));
    // A code past the table ends the expansion.
    std::vector<std::uint8_t> bad = lzw_encode({1, 2, 3}, false);
    // Codes are nine bits wide here, packed from the high bit down. 0x80 and the top bit of 0x00
    // make 256, the clear code; the next nine bits make 1; the six low bits of 0x7F and three of
    // 0xFF make 511, which isn't in the table yet.
    const auto bad_out = lzw::lzw_expand(std::vector<std::uint8_t>{0x80, 0x00, 0x7F, 0xFF, 0xC0},
                                         10);  // clear, 1, then 511
    EXPECT_EQ(bad_out, std::vector<std::uint8_t>{1});
    // This stream lacks only its end code, so asking for 10 bytes gives the three it holds.
    EXPECT_EQ(lzw::lzw_expand(bad, 10), (std::vector<std::uint8_t>{1, 2, 3}));
}

// unpack_row's output read back as unsigned values of t bytes; samples it
// leaves alone read as 0xEE bytes.
std::vector<std::uint64_t> unpacked(const std::vector<std::uint8_t>& row, std::size_t t,
                                    std::size_t s, unsigned predictor, bool little_endian,
                                    std::size_t keep) {
    // The fill makes untouched samples visible: a four-byte sample that was never written reads
    // back as 0xEEEEEEEE.
    std::vector<std::uint8_t> out(keep * t, 0xEE);
    std::vector<std::uint8_t> scratch;
    lzw::unpack_row(row, t, s, predictor, little_endian, keep, out.data(), scratch);
    std::vector<std::uint64_t> values(keep);
    for (std::size_t i = 0; i < keep; ++i) {
        // The bytes are copied into a variable of the right width, which reads them in the host's
        // order and needs no alignment.
        const std::uint8_t* p = out.data() + i * t;
        switch (t) {
            case 1:
                values[i] = p[0];
                break;
            case 2: {
                std::uint16_t v;
                std::memcpy(&v, p, 2);
                values[i] = v;
                break;
            }
            case 4: {
                std::uint32_t v;
                std::memcpy(&v, p, 4);
                values[i] = v;
                break;
            }
            default:
                // Any other `t` ends up here and reads eight bytes, so callers must pass 1, 2, 4
                // or 8; a smaller odd size would read past `out`.
                std::memcpy(&values[i], p, 8);
                break;
        }
    }
    return values;
}

// The same bytes are read in both orders. Five bytes hold two and a half 16-bit samples, and the
// lone last byte comes out as 0x05 either way.
TEST(Lzw, RowsReadInTheFilesByteOrder) {
    const std::vector<std::uint8_t> row = {1, 2, 3, 4, 5};
    EXPECT_EQ(unpacked(row, 2, 1, 1, true, 3), (std::vector<std::uint64_t>{0x0201, 0x0403, 0x05}));
    EXPECT_EQ(unpacked(row, 2, 1, 1, false, 3), (std::vector<std::uint64_t>{0x0102, 0x0304, 0x05}));
    // Padding columns past `keep` are not written.
    EXPECT_EQ(unpacked(row, 2, 1, 1, true, 1), (std::vector<std::uint64_t>{0x0201}));
    // The last byte has its high bit set, so it tests the top byte of the little-endian value and
    // the lowest of the big-endian one.
    const std::vector<std::uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 0xF8};
    EXPECT_EQ(unpacked(eight, 8, 1, 1, true, 1),
              (std::vector<std::uint64_t>{0xF807060504030201ull}));
    EXPECT_EQ(unpacked(eight, 8, 1, 1, false, 1),
              (std::vector<std::uint64_t>{0x01020304050607F8ull}));
    // An empty row has nothing to unpack, so the fill remains.
    EXPECT_EQ(unpacked({}, 4, 1, 1, true, 1), (std::vector<std::uint64_t>{0xEEEEEEEEu}));
}

// Predictor 2 stores each sample as its difference from the same channel of the pixel before, so
// the running sums must be kept per channel and in the sample's own width.
TEST(Lzw, HorizontalDifferencingWrapsPerChannel) {
    // Three channels; the second channel's differences overflow 16 bits.
    const std::vector<std::uint64_t> diffs = {10, 65000, 7, 5, 1000, 1, 65535, 100, 2};
    std::vector<std::uint8_t> le, be;
    // Writes the same differences in both byte orders. The sums have to be taken on values put in
    // order first, or carries would go to the wrong byte.
    for (std::uint64_t v : diffs) {
        le.insert(le.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
        be.insert(be.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
    // First channel: 10, 10 + 5 = 15, 15 + 65535 - 65536 = 14. Second: 65000, 66000 - 65536 = 464,
    // 564. Third: 7, 8, 10.
    const std::vector<std::uint64_t> want = {10, 65000, 7, 15, 464, 8, 14, 564, 10};
    EXPECT_EQ(unpacked(le, 2, 3, 2, true, 9), want);
    EXPECT_EQ(unpacked(be, 2, 3, 2, false, 9), want);
    // In one byte, 250 + 10 = 260 wraps to 4.
    EXPECT_EQ(unpacked({250, 10}, 1, 1, 2, true, 2), (std::vector<std::uint64_t>{250, 4}));
}

// Compares bit patterns and not floats, so that a single changed bit fails the test.
TEST(Lzw, FloatPredictorGivesTheBitPatternsBack) {
    std::vector<std::uint64_t> f32;
    for (float f : {1.5f, -2.25f, 1e-30f, 3.0e38f, 0.0f, 7.0f})
        f32.push_back(std::bit_cast<std::uint32_t>(f));
    // Six values at two samples a pixel make a row of three pixels.
    EXPECT_EQ(unpacked(float_predict(f32, 2, 4), 4, 2, 3, true, 6), f32);
    std::vector<std::uint64_t> f64;
    for (double d : {1e300, -0.5, 3.25}) f64.push_back(std::bit_cast<std::uint64_t>(d));
    EXPECT_EQ(unpacked(float_predict(f64, 1, 8), 8, 1, 3, false, 3), f64);
    // Three bytes can't make up one four-byte sample, so nothing is written and the fill stays.
    EXPECT_EQ(unpacked({1, 2, 3}, 4, 1, 3, true, 1), (std::vector<std::uint64_t>{0xEEEEEEEEu}));
}

// A stripped 8-bit image of one strip held in memory at offset 8.
struct LzwChunkFixture {
    std::vector<std::uint8_t> file;
    LzwChunkTags tags;
    // Starts from tags that decode: one 8-bit strip as large as the image. Each test then changes
    // only the tags it is about.
    explicit LzwChunkFixture(const std::vector<std::uint8_t>& packed, std::uint32_t w,
                             std::uint32_t h) {
        // Eight bytes stand ahead of the strip, so `offset` must be honoured to find it. The file
        // ends where the strip ends.
        file.assign(8, 0);
        file.insert(file.end(), packed.begin(), packed.end());
        tags.width = w;
        tags.height = h;
        tags.bits = std::vector<std::uint16_t>{8};
        tags.offset = 8;
        tags.byte_count = packed.size();
    }
    // `n` is the chunk's index. The source is made anew for each call, and the tags are read at
    // that time, so a test may change them between calls.
    base::Result<ChunkSamples> decode(std::uint64_t n = 0) {
        auto src = memory_source(file);
        return lzw_decode_chunk(tags, *src, n);
    }
};

// The messages are compared whole, so rewording one in the decoder means changing it here too.
TEST(Lzw, ChunkRefusalsCarryTheirMessages) {
    const std::vector<std::uint8_t> pixels(12, 9);
    struct Case {
        const char* name;
        void (*change)(LzwChunkFixture&);
        const char* message;
    };
    // Unequal bit depths are reported as 0 and absent ones as 1. One more byte in the count runs
    // past the end of the file, since the strip is the last thing in it. A height of 4 needs 4 x 4
    // = 16 bytes, but the stream expands to 12.
    const Case cases[] = {
        {"unequal bits",
         [](LzwChunkFixture& f) {
             f.tags.bits = std::vector<std::uint16_t>{8, 16};
         },
         "GeoTIFF: 0-bit LZW samples aren't supported"},
        {"absent bits", [](LzwChunkFixture& f) { f.tags.bits.reset(); },
         "GeoTIFF: 1-bit LZW samples aren't supported"},
        {"12 bits", [](LzwChunkFixture& f) { f.tags.bits = std::vector<std::uint16_t>{12}; },
         "GeoTIFF: 12-bit LZW samples aren't supported"},
        {"white is zero", [](LzwChunkFixture& f) { f.tags.photometric = 0; },
         "GeoTIFF: WhiteIsZero LZW images aren't supported"},
        {"tile without length", [](LzwChunkFixture& f) { f.tags.tile_width = 16; },
         "GeoTIFF: a chunk has no size"},
        {"zero rows per strip", [](LzwChunkFixture& f) { f.tags.rows_per_strip = 0; },
         "GeoTIFF: a chunk has no size"},
        {"no offset", [](LzwChunkFixture& f) { f.tags.offset.reset(); }, "GeoTIFF: no such chunk"},
        {"huge count", [](LzwChunkFixture& f) { f.tags.byte_count = 268'435'457; },
         "GeoTIFF: a chunk is too large"},
        {"huge tile",
         [](LzwChunkFixture& f) {
             // 65536 x 65536 one-byte samples are 2^32 bytes, a product that would come out as 0
             // in 32 bits and pass a size check.
             f.tags.tile_width = 65536;
             f.tags.tile_length = 65536;
         },
         "GeoTIFF: a chunk is too large"},
        {"count past the end", [](LzwChunkFixture& f) { *f.tags.byte_count += 1; },
         "GeoTIFF: an LZW chunk is cut short"},
        {"more rows than data", [](LzwChunkFixture& f) { f.tags.height = 4; },
         "GeoTIFF: an LZW chunk is shorter than its strip or tile"},
        {"predictor 3 on integers", [](LzwChunkFixture& f) { f.tags.predictor = 3; },
         "GeoTIFF: predictor 3 isn't supported for these samples"},
        {"predictor 5", [](LzwChunkFixture& f) { f.tags.predictor = 5; },
         "GeoTIFF: predictor 5 isn't supported for these samples"},
        {"float bytes",
         [](LzwChunkFixture& f) { f.tags.sample_format = std::vector<std::uint16_t>{3}; },
         "GeoTIFF: 8-bit samples of format 3 aren't supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps one change from reaching the next.
        LzwChunkFixture f(lzw_encode(pixels), 4, 3);
        // The untouched chunk must decode first, which ties the refusal below to the one change
        // made.
        ASSERT_TRUE(f.decode().has_value());
        c.change(f);
        auto r = f.decode();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.message);
    }
}

TEST(Lzw, ChunkShapesRowsAndPredictors) {
    // The last strip of 5 rows at 2 rows a strip holds one row.
    {
        // Strips 0 and 1 hold rows 0 to 3, so strip 2 holds row 4 alone, and three bytes are
        // enough for it.
        LzwChunkFixture f(lzw_encode({7, 8, 9}), 3, 5);
        f.tags.rows_per_strip = 2;
        auto r = f.decode(2);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(std::get<ChunkSamples::U8>(r->v), (std::vector<std::uint8_t>{7, 8, 9}));
    }
    // An edge tile (image 6 wide, tiles 4 x 2): stored full size, only the
    // two visible columns kept; extra stream data is cut at the tile size.
    {
        // Tile 1 covers columns 4 to 7, of which the image has 4 and 5. The stored rows 1 2 3 4
        // and 5 6 7 8 therefore give 1 2 and 5 6, and the 99s lie beyond the tile's eight bytes.
        std::vector<std::uint8_t> tile = {1, 2, 3, 4, 5, 6, 7, 8, 99, 99, 99};
        LzwChunkFixture f(lzw_encode(tile), 6, 2);
        f.tags.tile_width = 4;
        f.tags.tile_length = 2;
        auto r = f.decode(1);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(std::get<ChunkSamples::U8>(r->v), (std::vector<std::uint8_t>{1, 2, 5, 6}));
    }
    // 16-bit predictor 2, three samples a pixel, big-endian: channels add
    // up separately and wrap at 65,536.
    {
        // The second pixel becomes 10 + 5 = 15, 65000 + 1000 - 65536 = 464 and 7 + 1 = 8.
        const std::vector<std::uint8_t> be = {0x00, 0x0A, 0xFD, 0xE8, 0x00, 0x07,   // 10, 65000, 7
                                              0x00, 0x05, 0x03, 0xE8, 0x00, 0x01};  // +5, +1000, +1
        LzwChunkFixture f(lzw_encode(be), 2, 1);
        f.tags.bits = std::vector<std::uint16_t>{16, 16, 16};
        f.tags.samples_per_pixel = 3;
        f.tags.predictor = 2;
        f.tags.little_endian = false;
        auto r = f.decode();
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(std::get<ChunkSamples::U16>(r->v),
                  (std::vector<std::uint16_t>{10, 65000, 7, 15, 464, 8}));
    }
    // Predictor 3: the same floats from a big- and a little-endian file.
    {
        std::vector<std::uint64_t> bits;
        const std::vector<float> values = {1.5f, -2.0f, 100.25f, 0.001f};
        for (float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
        // One encoded stream serves both byte orders, because predictor 3 stores the bytes of a
        // row by significance, highest first, whatever the file's order.
        const auto predicted = float_predict(bits, 1, 4);
        for (bool le : {true, false}) {
            LzwChunkFixture f(lzw_encode(predicted), 4, 1);
            f.tags.bits = std::vector<std::uint16_t>{32};
            f.tags.sample_format = std::vector<std::uint16_t>{3};
            f.tags.predictor = 3;
            f.tags.little_endian = le;
            auto r = f.decode();
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(std::get<ChunkSamples::F32>(r->v), values);
        }
    }
    // Half-precision floats come back as their bit patterns; wide integers
    // keep every bit.
    {
        // The file is little-endian, so 0x00 0x3C is the pattern 0x3C00.
        const std::vector<std::uint8_t> le = {0x00, 0x3C, 0x00, 0xC0};  // 1.0, -2.0
        LzwChunkFixture f(lzw_encode(le), 2, 1);
        f.tags.bits = std::vector<std::uint16_t>{16};
        f.tags.sample_format = std::vector<std::uint16_t>{3};
        auto r = f.decode();
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(std::get<ChunkSamples::F16>(r->v), (std::vector<std::uint16_t>{0x3C00, 0xC000}));
        // Sample format 2 is signed integers, so 64 set bits are -1.
        std::vector<std::uint8_t> wide(8, 0xFF);
        LzwChunkFixture g(lzw_encode(wide), 1, 1);
        g.tags.bits = std::vector<std::uint16_t>{64};
        g.tags.sample_format = std::vector<std::uint16_t>{2};
        auto w = g.decode();
        ASSERT_TRUE(w.has_value()) << w.error();
        EXPECT_EQ(std::get<ChunkSamples::I64>(w->v), (std::vector<std::int64_t>{-1}));
    }
}

// Both limits are inclusive and given in bytes, one for the expanded chunk and one for the packed
// one.
TEST(Lzw, ChunkHeldToTheLimitsGiven) {
    // 4 x 3 bytes expanded: refused under an 11-byte limit, read at 12.
    const std::vector<std::uint8_t> pixels(12, 9);
    LzwChunkFixture f(lzw_encode(pixels), 4, 3);
    f.tags.max_expanded = 11;
    auto refused = f.decode();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "GeoTIFF: a chunk is too large");
    f.tags.max_expanded = 12;
    EXPECT_TRUE(f.decode().has_value());
    // The expanded limit still allows this chunk, so the refusal comes from the packed limit, set
    // one byte under the strip's size.
    f.tags.max_packed = f.tags.byte_count.value() - 1;
    auto packed = f.decode();
    ASSERT_FALSE(packed.has_value());
    EXPECT_EQ(packed.error(), "GeoTIFF: a chunk is too large");
}

}  // namespace lzw_test_h
}  // namespace orvella::data::geotiff
