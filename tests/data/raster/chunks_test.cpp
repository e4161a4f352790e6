/*
 * Checks the path from a TIFF file's strips and tiles to float bands: converting samples,
 * expanding LZW, patching palette files to grey, placing chunks in the output grid and reading
 * with a decimation step. The tests write small files into a temporary directory or build them
 * byte by byte, open them with open_decoder, and compare the results with values worked out
 * separately here. The decimated read runs both with a single decoder and with a ReopenFactory,
 * which gives worker threads sources of their own. Counting the factory's calls shows which of the
 * two forms ran.
 */
#include "data/raster/chunks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../../gdal_fixtures.hpp"
#include "../../temp_dir.hpp"
#include "base/cores.hpp"
#include "data/raster/lzw.hpp"
#include "tiff_write_fixture.hpp"

namespace orvella::data::geotiff {
namespace chunks_test_h {

using tests::TempDir;
using tests::tiff_fx::lzw_encode;
using tests::tiff_fx::TiffSpec;
using tests::tiff_fx::write_tiff;

// Copies the file into unsigned bytes, so a test can patch single offsets and write the result
// back as a new file.
std::vector<std::uint8_t> bytes_of(const std::string& path) {
    const std::string s = TempDir::read(path);
    return {s.begin(), s.end()};
}

// Each call opens its own source and moves it into the decoder, so decoders on the same path share
// no read position. Tests that compare two kinds of read open one decoder for each.
Decoder open_decoder(const std::string& path) {
    auto src = open_file_decoder(path);
    EXPECT_TRUE(src.has_value());
    auto dec = Decoder::open(std::move(*src), DecoderLimits::whole());
    if (!dec) ADD_FAILURE() << dec.error();
    return std::move(*dec);
}

// Gives test images a pattern in which a misplaced sample shows. 7 shares no factor with 60000, so
// the values repeat only after 60000 samples, more than the 30000 of the largest 16-bit image
// here. For 8-bit types the cast wraps, and the pattern repeats after 256 samples.
template <class T>
std::vector<T> ramp(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
    std::vector<T> v(static_cast<std::size_t>(w) * h * n);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>((i * 7) % 60000);
    return v;
}

TEST(GeoTiffChunks, SamplesToF32ConvertsByValueAndNamesTheType) {
    // Takes its argument by value, so the move consumes a copy and s can be refilled with the next
    // type.
    auto one = [](ChunkSamples s) { return samples_to_f32(std::move(s)); };
    ChunkSamples s;
    s.v.emplace<ChunkSamples::U8>(std::vector<std::uint8_t>{0, 128, 255});
    EXPECT_EQ(one(s), (std::pair<std::vector<float>, std::string>{{0.f, 128.f, 255.f}, "UInt8"}));
    s.v.emplace<ChunkSamples::I8>(std::vector<std::int8_t>{-128});
    EXPECT_EQ(one(s), (std::pair<std::vector<float>, std::string>{{-128.f}, "Int8"}));
    // The largest 64-bit value, 2^64 - 1, has no float of its own and rounds up to 2^64, about
    // 1.8446744e19.
    s.v.emplace<ChunkSamples::U64>(
        std::vector<std::uint64_t>{std::numeric_limits<std::uint64_t>::max()});
    EXPECT_EQ(one(s).first[0], 1.8446744e19f);
    s.v.emplace<ChunkSamples::I64>(std::vector<std::int64_t>{-1});
    EXPECT_EQ(one(s), (std::pair<std::vector<float>, std::string>{{-1.f}, "Int64"}));
    // 16777217 is 2^24 + 1, the first whole number a float can't hold. It lies midway between two
    // floats and rounds to the even one, 16777216.
    s.v.emplace<ChunkSamples::U32>(std::vector<std::uint32_t>{16777217});
    EXPECT_EQ(one(s), (std::pair<std::vector<float>, std::string>{{16777216.f}, "UInt32"}));
    // 1e300 is far above the largest float, about 3.4e38, so the narrowing must give positive
    // infinity and not a clamped number.
    s.v.emplace<ChunkSamples::F64>(std::vector<double>{1e300});
    auto f64 = one(s);
    EXPECT_EQ(f64.second, "Float64");
    EXPECT_TRUE(std::isinf(f64.first[0]) && f64.first[0] > 0);
    // Half floats: 1.0, -2.5, the smallest subnormal, infinity, a NaN.
    s.v.emplace<ChunkSamples::F16>(
        std::vector<std::uint16_t>{0x3C00, 0xC100, 0x0001, 0x7C00, 0x7E00});
    auto h = one(s);
    EXPECT_EQ(h.second, "Float16");
    EXPECT_EQ(h.first[0], 1.0f);
    // 0xC100 has the sign bit set, exponent 16 (one above the bias of 15) and fraction 256/1024,
    // so it reads -(1.25 x 2) = -2.5.
    EXPECT_EQ(h.first[1], -2.5f);
    // A subnormal half has no implied leading one: fraction 1 means 1/1024 x 2^-14 = 2^-24. As a
    // float this is an ordinary normal number, so the conversion has to rescale the exponent.
    EXPECT_EQ(h.first[2], std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isinf(h.first[3]));
    EXPECT_TRUE(std::isnan(h.first[4]));
    // With no samples the type name still has to come from the variant's active member.
    s.v.emplace<ChunkSamples::I16>(std::vector<std::int16_t>{});
    EXPECT_EQ(one(s), (std::pair<std::vector<float>, std::string>{{}, "Int16"}));
    s.v.emplace<ChunkSamples::F32>(std::vector<float>{0.1f});
    EXPECT_EQ(one(s), (std::pair<std::vector<float>, std::string>{{0.1f}, "Float32"}));
}

TEST(GeoTiffChunks, PaletteFromColorMapDividesBy257) {
    // A colour map stores all reds, then all greens, then all blues. With two colours, entry 0 is
    // (65535, 0, 257), which divides to (255, 0, 1), and entry 1 is (0, 65535, 0). Alpha is filled
    // in as 255.
    const std::vector<std::uint16_t> map = {65535, 0, 0, 65535, 257, 0};
    EXPECT_EQ(palette_from_color_map(map, 2),
              (std::vector<Rgba8>{{255, 0, 1, 255}, {0, 255, 0, 255}}));
    // 256 and 257 lie on either side of the first step: the division truncates, so 256 gives 0
    // where rounding would give 1.
    const std::vector<std::uint16_t> ramp3 = {256, 257, 512, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(palette_from_color_map(ramp3, 3)[0].r, 0);
    EXPECT_EQ(palette_from_color_map(ramp3, 3)[1].r, 1);
    EXPECT_TRUE(palette_from_color_map(map, 3).empty());  // a short map gives nothing
}

// A one-directory TIFF by hand whose entry 262 has the given type and value.
std::vector<std::uint8_t> tiny_tiff(bool le, bool big, std::uint16_t type, std::uint16_t value) {
    std::vector<std::uint8_t> b;
    // Appends the n low bytes of v in the file's byte order. put(262, 2) gives 06 01 for
    // little-endian and 01 06 for big-endian.
    auto put = [&](std::uint64_t v, int n) {
        for (int k = 0; k < n; ++k)
            b.push_back(static_cast<std::uint8_t>(le ? v >> (8 * k) : v >> (8 * (n - 1 - k))));
    };
    b.push_back(le ? 'I' : 'M');
    b.push_back(le ? 'I' : 'M');
    // The version number tells the two layouts apart: 42 for classic TIFF, 43 for BigTIFF.
    put(big ? 43 : 42, 2);
    // A BigTIFF header states its offset size (8), a zero, and an 8-byte offset to the first
    // directory, which makes 16 bytes. The classic header ends after a 4-byte offset, at 8. Both
    // offsets therefore point just past the header.
    if (big) {
        put(8, 2);
        put(0, 2);
        put(16, 8);
    } else {
        put(8, 4);
    }
    put(2, big ? 8 : 2);  // two entries: 256 then 262
    for (std::uint16_t tag : {std::uint16_t{256}, std::uint16_t{262}}) {
        put(tag, 2);
        put(tag == 256 ? 3 : type, 2);
        put(1, big ? 8 : 4);
        const std::uint64_t v = tag == 256 ? 5 : value;
        // A value smaller than its field sits at the front of it. In big-endian order the SHORT 3
        // is 00 03 00 00 but the LONG 3 is 00 00 00 03, so the two types need different padding.
        if (type == 4 && tag == 262)
            put(v, 4);
        else
            put(v, 2), put(0, 2);
        // BigTIFF value fields are 8 bytes wide. The extra padding makes an entry 20 bytes long,
        // against 12 in a classic file.
        if (big) put(0, 4);
    }
    // A zero offset to the next directory ends the chain.
    put(0, big ? 8 : 4);
    return b;
}

// Goes through both byte orders and both header layouts, because the position of the patched value
// and the order of its two bytes depend on them.
TEST(GeoTiffChunks, PaletteAsGrayReaderPatchesShortPaletteEntriesOnly) {
    for (bool le : {true, false}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(le ? "II" : "MM") + (big ? " BigTIFF" : ""));
            const auto palette = tiny_tiff(le, big, 3, 3);
            auto reader = PaletteAsGrayReader::make(memory_source(palette));
            ASSERT_TRUE(reader.has_value());
            EXPECT_TRUE((*reader)->patched());
            // Read one byte at a time: every byte matches the file but the
            // value, which reads 1 in the file's byte order.
            const std::size_t entry = big ? 16 + 8 + 20 : 8 + 2 + 12;
            // The second entry starts at byte 22 in a classic file and 44 in BigTIFF. Its value
            // follows the 2-byte tag, the 2-byte type and a count of 4 or 8 bytes, which puts it
            // at byte 30 or 56.
            const std::size_t value_at = entry + (big ? 12 : 8);
            for (std::size_t i = 0; i < palette.size(); ++i) {
                std::uint8_t byte = 0;
                ASSERT_EQ(*(*reader)->read(std::span(&byte, 1)), 1u);
                std::uint8_t want = palette[i];
                // Grey with zero as black is photometric 1. Its low byte comes first in a
                // little-endian file and second in a big-endian one, so both bytes are checked.
                if (i == value_at) want = le ? 1 : 0;
                if (i == value_at + 1) want = le ? 0 : 1;
                EXPECT_EQ(byte, want) << i;
            }
            // A read starting between the two patched bytes still sees the grey value.
            ASSERT_TRUE((*reader)
                            ->seek(SeekFrom::Start, static_cast<std::int64_t>(value_at + 1))
                            .has_value());
            // Starts as neither 0 nor 1, so a read that reports one byte but stores nothing is
            // noticed.
            std::uint8_t second = 0xAA;
            ASSERT_EQ(*(*reader)->read(std::span(&second, 1)), 1u);
            EXPECT_EQ(second, le ? 0 : 1);
            // Neither the value 3 stored as a LONG nor a SHORT of 2 may be patched: the type and
            // the value both have to match.
            for (auto [type, value] : {std::pair<std::uint16_t, std::uint16_t>{4, 3}, {3, 2}}) {
                auto other =
                    PaletteAsGrayReader::make(memory_source(tiny_tiff(le, big, type, value)));
                ASSERT_TRUE(other.has_value());
                EXPECT_FALSE((*other)->patched());
            }
        }
    }
    // Input without a TIFF header still gives a reader, only an unpatched one.
    const std::vector<std::uint8_t> junk = {'X', 'Y', 1, 2, 3};
    auto none = PaletteAsGrayReader::make(memory_source(junk));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE((*none)->patched());
}

TEST(GeoTiffChunks, PalettesReachTheDecoderAsGrey) {
    TempDir dir;
    TiffSpec s;
    s.width = s.height = 4;
    s.photometric = PHOTOMETRIC_PALETTE;
    // An 8-bit palette needs 256 entries for each of the three colours. The zeros will do, since
    // the test looks at the number of entries and not at the colours.
    s.colormap.assign(3 * 256, 0);
    ASSERT_EQ(write_tiff(dir.at("p.tif"), s, ramp<std::uint8_t>(4, 4, 1)), "");
    Decoder dec = open_decoder(dir.at("p.tif"));
    EXPECT_EQ(dec.color_type()->text(), "Gray(8)");
    EXPECT_EQ(dec.tag_u16s(320)->size(), 3u * 256u);  // the ColorMap stays readable
}

// A 16 x 4 stripped 8-bit LZW image whose only strip is `stream`.
std::string lzw_raw_file(const TempDir& dir, const std::string& name,
                         const std::vector<std::uint8_t>& stream,
                         std::uint16_t compression = COMPRESSION_LZW) {
    const std::string path = dir.at(name);
    // The "l" makes libtiff write little-endian whatever the machine, so the file's bytes don't
    // depend on where the test runs.
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    TiffSpec s;
    s.width = 16;
    s.height = 4;
    tests::tiff_fx::set_tags(tif, s);
    // Set after set_tags so that it replaces the compression written from the TiffSpec.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // A raw write skips libtiff's encoder: the bytes go into the file as they are, even when they
    // aren't a valid stream for the stated compression. The cast is needed because the function
    // takes a non-const pointer.
    TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(stream.data()),
                      static_cast<tmsize_t>(stream.size()));
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return path;
}

TEST(GeoTiffChunks, LzwFallBackDecodesWhatTheDecoderRefuses) {
    TempDir dir;
    std::vector<std::uint8_t> pixels(64);
    for (std::size_t i = 0; i < 64; ++i) pixels[i] = static_cast<std::uint8_t>(i * 3 + 1);
    // The same stream without its leading clear code: valid TIFF LZW, but
    // its first bytes look like the old LZW variant to the decoder.
    const auto full = lzw_encode(pixels);
    std::vector<std::uint8_t> no_clear;
    std::uint32_t acc = 0;
    int held = 0;
    // The leading clear code is 9 bits wide, so copying starts at bit 9. That isn't a byte
    // boundary, and every later code has to be repacked bit by bit, highest bit first.
    for (std::size_t bit = 9; bit < full.size() * 8; ++bit) {
        // Bit 9 of the stream is bit 6 of byte 1, since 9 / 8 = 1 and 7 - 9 % 8 = 6.
        acc = (acc << 1) | ((full[bit / 8] >> (7 - bit % 8)) & 1u);
        if (++held == 8) {
            no_clear.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
            held = 0;
        }
    }
    // Dropping 9 bits from whole bytes always leaves 7 at the end. They move to the top of the
    // last byte, with a zero bit below them.
    if (held > 0) no_clear.push_back(static_cast<std::uint8_t>(acc << (8 - held)));
    Decoder dec = open_decoder(lzw_raw_file(dir, "noclear.tif", no_clear));
    // The decoder alone has to refuse this strip. Otherwise the matching pixels below would say
    // nothing about the fall-back in the free function read_chunk.
    ASSERT_FALSE(dec.read_chunk(0).has_value());
    auto r = read_chunk(dec, 0);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(std::get<ChunkSamples::U8>(r->v), pixels);

    // Cut in half: the fall-back's length check decides.
    const std::vector<std::uint8_t> half(full.begin(), full.begin() + full.size() / 2);
    Decoder cut = open_decoder(lzw_raw_file(dir, "half.tif", half));
    auto c = read_chunk(cut, 0);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), "GeoTIFF: an LZW chunk is shorter than its strip or tile");

    // Not LZW: the decoder's own text after the lead.
    Decoder deflate = open_decoder(lzw_raw_file(dir, "bad.tif", half, COMPRESSION_ADOBE_DEFLATE));
    // The text is taken from the decoder first and compared below, so the test fixes only the
    // added lead and not the wording of the decoder's message.
    auto own = deflate.read_chunk(0);
    ASSERT_FALSE(own.has_value());
    auto d = read_chunk(deflate, 0);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), "GeoTIFF: " + own.error());
}

struct DecimationCase {
    const char* name;
    // A tile of 0 means strips, and rps is then the rows per strip, with 0 for one strip holding
    // the whole image. Tiles are square, and step is the distance between kept samples in both
    // directions.
    std::uint32_t w, h, spp, tile, rps, step;
    // Both hold TIFF tag values: planar 1 keeps a pixel's samples together and 2 stores each band
    // apart; predictor 1 is none and 2 is horizontal differencing.
    std::uint16_t planar, predictor;
};

// Every step-th sample of a chunky or planar image, per band.
std::vector<std::vector<float>> expected_bands(const std::vector<std::uint16_t>& image,
                                               const DecimationCase& c) {
    // Rounds up because column 0 is always kept: 100 columns at step 3 keep 0, 3, ... 99, which is
    // (100 + 2) / 3 = 34.
    const std::uint32_t ow = (c.w + c.step - 1) / c.step, oh = (c.h + c.step - 1) / c.step;
    std::vector<std::vector<float>> bands(c.spp,
                                          std::vector<float>(static_cast<std::size_t>(ow) * oh));
    for (std::uint32_t y = 0; y < c.h; y += c.step)
        for (std::uint32_t x = 0; x < c.w; x += c.step)
            for (std::uint32_t b = 0; b < c.spp; ++b) {
                const std::size_t pix = static_cast<std::size_t>(y) * c.w + x;
                // In a 100 x 100 image, band 1 of the pixel at x 3, y 0 is sample 10003 when the
                // bands are apart, and sample 3 x 3 + 1 = 10 when three samples are stored
                // together.
                const std::size_t at =
                    c.planar == 2 ? b * static_cast<std::size_t>(c.w) * c.h + pix : pix * c.spp + b;
                bands[b][(y / c.step) * ow + x / c.step] = image[at];
            }
    return bands;
}

TEST(GeoTiffChunks, DecimatedReadsSampleEveryStepSequentiallyAndInParallel) {
    TempDir dir;
    // The cases make 49, 98, 23, 40 and 1 chunks. The first four reach the 16 at which a read goes
    // parallel, while the last stays sequential even with a factory.
    const DecimationCase cases[] = {
        {"tiled chunky predictor 2", 100, 100, 3, 16, 0, 3, 1, 2},
        {"tiled planar", 100, 100, 2, 16, 0, 3, 2, 1},
        {"strips", 37, 90, 1, 0, 4, 2, 1, 2},
        {"strips planar step 1", 20, 40, 2, 0, 2, 1, 2, 1},
        {"one pixel", 1, 1, 1, 0, 0, 5, 1, 1},
    };
    for (const DecimationCase& c : cases) {
        SCOPED_TRACE(c.name);
        TiffSpec s;
        s.width = c.w;
        s.height = c.h;
        s.spp = static_cast<std::uint16_t>(c.spp);
        s.bits = 16;
        s.planar = c.planar;
        s.tile_w = s.tile_h = c.tile;
        s.rows_per_strip = c.rps;
        s.compression = COMPRESSION_LZW;
        s.predictor = c.predictor;
        // Ties the byte order to the layout, so the planar cases also cover big-endian samples.
        s.big_endian = c.planar == 2;
        const auto image = ramp<std::uint16_t>(c.w, c.h, c.spp);
        // c refers to an element of the array itself, so the pointer difference is the case's
        // index and each case gets its own file.
        const std::string path = dir.at(std::string("d") + std::to_string(&c - cases) + ".tif");
        ASSERT_EQ(write_tiff(path, s, image), "");
        const auto want = expected_bands(image, c);

        Decoder seq = open_decoder(path);
        auto a = read_bands_decimated(seq, c.w, c.h, c.spp, c.planar == 2, c.step, std::nullopt);
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ(a->sample_type, "UInt16");
        EXPECT_EQ(a->bands, want);
        EXPECT_EQ(a->bands[0].size(), static_cast<std::size_t>((c.w + c.step - 1) / c.step) *
                                          ((c.h + c.step - 1) / c.step));

        // Workers can call the factory at the same time, so the counter is atomic.
        std::atomic<int> opened{0};
        ReopenFactory factory{[&]() {
                                  ++opened;
                                  return open_file_decoder(path);
                              },
                              0, DecoderLimits::whole()};
        Decoder par = open_decoder(path);
        auto b = read_bands_decimated(par, c.w, c.h, c.spp, c.planar == 2, c.step, factory);
        ASSERT_TRUE(b.has_value()) << b.error();
        EXPECT_EQ(b->bands, want);
        EXPECT_EQ(b->sample_type, "UInt16");
        const unsigned cpus = orvella::base::usable_cores();
        // Works out the expected number of chunks apart from the library: across times down, times
        // the bands when they are stored apart. "tiled planar" gives 7 x 7 x 2 = 98.
        const std::uint32_t across = c.tile ? (c.w + c.tile - 1) / c.tile : 1;
        const std::uint32_t ch = c.tile ? c.tile : (c.rps ? c.rps : c.h);
        const std::uint32_t total = across * ((c.h + ch - 1) / ch) * (c.planar == 2 ? c.spp : 1);
        // One source is opened per worker. There is a worker for each usable core, up to 16, and
        // none below 16 chunks or on a single core. As a parallel read has at least 16 chunks,
        // there are never more workers than chunks.
        const int threads = total >= 16 && cpus > 1 ? static_cast<int>(std::min(cpus, 16u)) : 0;
        EXPECT_EQ(opened.load(), threads) << total << " chunks";
    }
}

TEST(GeoTiffChunks, ReadsLzwFloatPredictorFilesInBothByteOrders) {
    if (!tests::gdal_program("gdal_translate")) GTEST_SKIP() << "gdal-bin is not installed";
    TempDir dir;
    const std::uint32_t w = 40, h = 30;
    std::vector<float> values(static_cast<std::size_t>(w) * h * 2);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i) * 0.37f - 100.0f;
    const std::string envi = tests::write_envi(dir.dir, "src", w, h, 2, values, 4);
    // GDAL 3.6 and libtiff 4.5 write big-endian floating-point predictor
    // files with their byte planes in the wrong order (and read them back the
    // same wrong way), so the big-endian file's tiles are made here.
    for (const char* endian : {"LITTLE", "BIG"}) {
        SCOPED_TRACE(endian);
        const bool little = std::string(endian) == "LITTLE";
        const std::string out = dir.at(std::string("f_") + endian + ".tif");
        if (little) {
            // INTERLEAVE=BAND with 16 x 16 tiles gives the same arrangement as the file made by
            // hand below: 6 tiles for each band, 12 in all. The checks after the branch can then
            // serve both.
            ASSERT_EQ(
                tests::gdal_translate({"-of", "GTiff", "-co", "COMPRESS=LZW", "-co", "PREDICTOR=3",
                                       "-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co",
                                       "BLOCKYSIZE=16", "-co", "INTERLEAVE=BAND", envi, out}),
                "");
        } else {
            TiffSpec s;
            s.width = w;
            s.height = h;
            s.spp = 2;
            s.bits = 32;
            s.format = SAMPLEFORMAT_IEEEFP;
            s.planar = 2;
            s.tile_w = s.tile_h = 16;
            s.compression = COMPRESSION_LZW;
            s.predictor = 3;
            s.big_endian = true;
            TIFF* tif = tests::tiff_fx::open_for_writing(out, s);
            ASSERT_NE(tif, nullptr);
            tests::tiff_fx::set_tags(tif, s);
            // Each plane has 3 tiles across and 2 down. Tile 10 is in plane 1 at place 4, so x0 =
            // (4 % 3) x 16 = 16 and y0 = (4 / 3) x 16 = 16.
            for (std::uint32_t k = 0; k < 12; ++k) {
                const std::uint32_t plane = k / 6, x0 = (k % 6 % 3) * 16, y0 = (k % 6 / 3) * 16;
                std::vector<std::uint8_t> tile;
                for (std::uint32_t y = y0; y < y0 + 16; ++y) {
                    // Starts from zeros because edge tiles are stored at full size: the image is
                    // 40 x 30, so the last tile column has 8 padding columns and the lower tile
                    // row has 2 padding rows.
                    std::vector<std::uint64_t> row(16, 0);
                    for (std::uint32_t x = x0; x < x0 + 16 && x < w && y < h; ++x)
                        row[x - x0] =
                            std::bit_cast<std::uint32_t>(values[plane * w * h + y * w + x]);
                    // The floating-point predictor works within one row, so each row is predicted
                    // on its own and the finished tile is then packed as a single LZW stream.
                    const auto predicted = tests::tiff_fx::float_predict(row, 1, 4);
                    tile.insert(tile.end(), predicted.begin(), predicted.end());
                }
                const auto packed = lzw_encode(tile);
                TIFFWriteRawTile(tif, k, const_cast<std::uint8_t*>(packed.data()),
                                 static_cast<tmsize_t>(packed.size()));
            }
            TIFFWriteDirectory(tif);
            TIFFClose(tif);
        }
        Decoder dec = open_decoder(out);
        EXPECT_EQ(dec.little_endian(), little);
        auto r = read_bands_decimated(dec, w, h, 2, true, 1, std::nullopt);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->sample_type, "Float32");
        ASSERT_EQ(r->bands.size(), 2u);
        // LZW and the predictor lose nothing, so the floats are compared exactly.
        EXPECT_EQ(r->bands[0], std::vector<float>(values.begin(), values.begin() + w * h));
        EXPECT_EQ(r->bands[1], std::vector<float>(values.begin() + w * h, values.end()));
        // Our own expansion of every tile agrees with the decoder's.
        for (std::uint64_t k = 0; k < 12; ++k) {  // 3 x 2 tiles a band
            auto own = lzw_decode_chunk(dec, k);
            auto lib = dec.read_chunk(k);
            ASSERT_TRUE(own.has_value() && lib.has_value());
            const auto& a = std::get<ChunkSamples::F32>(own->v);
            const auto& b = std::get<ChunkSamples::F32>(lib->v);
            // Tile 5 starts at x 32, y 16, so 8 columns and 14 rows of it lie inside the image.
            const ChunkLayout::Place p{(k % 6 % 3) * 16, (k % 6 / 3) * 16, 0, 0};
            const std::size_t visible = std::min<std::size_t>(16, w - p.x0);
            const std::size_t rows = std::min<std::size_t>(16, h - p.y0);
            // lzw_decode_chunk returns the visible part alone, while the decoder keeps rows of 16.
            // That is why the two arrays are indexed with different strides below.
            ASSERT_EQ(a.size(), visible * rows);
            for (std::size_t y = 0; y < rows; ++y)
                for (std::size_t x = 0; x < visible; ++x)
                    ASSERT_EQ(a[y * visible + x], b[y * 16 + x]) << k;
        }
    }
}

TEST(GeoTiffChunks, FifteenChunksStaySequentialAndSixteenGoParallel) {
    TempDir dir;
    // On one core even 16 chunks are read sequentially, so the factory would never be called.
    if (orvella::base::usable_cores() < 2) GTEST_SKIP() << "one processor";
    for (std::uint32_t strips : {15u, 16u}) {
        TiffSpec s;
        s.width = 8;
        s.height = strips;
        // With one row in each strip, the height is also the number of chunks.
        s.rows_per_strip = 1;
        const std::string path = dir.at("s" + std::to_string(strips) + ".tif");
        ASSERT_EQ(write_tiff(path, s, ramp<std::uint8_t>(8, strips, 1)), "");
        std::atomic<int> opened{0};
        ReopenFactory factory{[&]() {
                                  ++opened;
                                  return open_file_decoder(path);
                              },
                              0, DecoderLimits::whole()};
        Decoder dec = open_decoder(path);
        ASSERT_TRUE(read_bands_decimated(dec, 8, strips, 1, false, 1, factory).has_value());
        EXPECT_EQ(opened.load() > 0, strips == 16);
    }
}

// Points strip `k`'s offset past the end of a classic little-endian file.
void break_strip_offset(std::vector<std::uint8_t>& b, std::size_t k) {
    // Puts values together byte by byte, lowest first, so the result doesn't depend on the
    // machine's byte order or on alignment.
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Bytes 4 to 7 of a classic header hold the offset of the first directory, which is a 2-byte
    // entry count followed by 12-byte entries.
    const std::size_t ifd = u32(4);
    for (std::size_t e = 0; e < u16(ifd); ++e) {
        const std::size_t at = ifd + 2 + e * 12;
        if (u16(at) != 273) continue;
        ASSERT_EQ(u16(at + 2), 4u);  // LONG offsets in an array
        // With several strips the entry's value field, 8 bytes in, holds the offset of the array
        // and not a strip offset. Strip 7's offset lies 28 bytes into that array.
        const std::size_t slot = u32(at + 8) + 4 * k;
        b[slot] = 0;
        b[slot + 1] = 0;
        b[slot + 2] = 0;
        // The bytes 00 00 00 7F read as 0x7F000000, about 2 GB, far past the end of this small
        // file.
        b[slot + 3] = 0x7F;
        return;
    }
    FAIL() << "no StripOffsets";
}

TEST(GeoTiffChunks, AnUnreadableChunkFailsTheWholeReadInBothForms) {
    TempDir dir;
    TiffSpec s;
    s.width = 10;
    s.height = 40;
    // 40 rows at 2 a strip make 20 chunks, enough for the threaded form. The broken strip 7 holds
    // rows 14 and 15, so good chunks lie before and after it.
    s.rows_per_strip = 2;
    s.compression = COMPRESSION_LZW;
    ASSERT_EQ(write_tiff(dir.at("ok.tif"), s, ramp<std::uint8_t>(10, 40, 1)), "");
    auto bytes = bytes_of(dir.at("ok.tif"));
    break_strip_offset(bytes, 7);
    const std::string path =
        dir.put("broken.tif", std::string(bytes.begin(), bytes.end())).string();
    Decoder seq = open_decoder(path);
    auto a = read_bands_decimated(seq, 10, 40, 1, false, 1, std::nullopt);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error(), "GeoTIFF: an LZW chunk is cut short");
    // Two workers whatever the machine: the threaded path runs on one core too.
    ReopenFactory factory{[&]() { return open_file_decoder(path); }, 0, DecoderLimits::whole(), 2};
    Decoder par = open_decoder(path);
    auto b = read_bands_decimated(par, 10, 40, 1, false, 1, factory);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error(), "GeoTIFF: an LZW chunk is cut short");
    // A factory whose input fails reports its text.
    ReopenFactory gone{[&]() { return open_file_decoder(dir.at("missing.tif")); }, 0,
                       DecoderLimits::whole(), 2};
    Decoder again = open_decoder(path);
    auto c = read_bands_decimated(again, 10, 40, 1, false, 1, gone);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), "GeoTIFF: No such file or directory");
    // A worker that throws ends as a recorded error, not a crash.
    ReopenFactory throws{
        []() -> base::Result<std::unique_ptr<ByteSource>> { throw std::runtime_error("boom"); }, 0,
        DecoderLimits::whole(), 2};
    Decoder third = open_decoder(path);
    auto d = read_bands_decimated(third, 10, 40, 1, false, 1, throws);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), "GeoTIFF: a chunk couldn't be decoded");
}

TEST(GeoTiffChunks, PlaceChunkFillsWhatTheSamplesCover) {
    // A 6 x 4 image in 4 x 4 chunks: chunk 0 covers columns 0 to 3, and chunk 1 has only columns 4
    // and 5 inside the image.
    ChunkLayout l;
    l.width = 6;
    l.height = 4;
    l.chunk_width = 4;
    l.chunk_height = 4;
    l.chunks_across = 2;
    l.chunks_per_plane = 2;
    l.samples_per_chunk_pixel = 1;
    // NaN marks cells that nothing has written, which shows what place_chunk left alone.
    const float nan = std::bit_cast<float>(0x7FC00000u);
    auto fresh = [&] { return std::vector<std::vector<float>>(1, std::vector<float>(24, nan)); };
    // Edge tile, visible width only (the LZW path): stride 2.
    auto bands = fresh();
    const std::vector<float> visible = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight samples are exactly the 2 x 4 visible part of chunk 1, so its rows are taken as 2
    // wide. The last sample lands in row 3, column 5, which is cell 23.
    place_chunk(l, bands, visible, 0, 1, 1, 6);
    EXPECT_EQ(bands[0][4], 1);
    EXPECT_EQ(bands[0][5], 2);
    EXPECT_EQ(bands[0][6 * 3 + 5], 8);
    EXPECT_TRUE(std::isnan(bands[0][0]));
    // Full-width rows (the decoder): stride 4.
    bands = fresh();
    std::vector<float> full(16);
    for (std::size_t i = 0; i < 16; ++i) full[i] = static_cast<float>(i);
    // Sixteen samples fill the whole chunk, so rows are 4 apart: row 3, column 1 of the chunk is
    // sample 13, and columns 2 and 3 fall outside the image.
    place_chunk(l, bands, full, 0, 1, 1, 6);
    EXPECT_EQ(bands[0][6 + 4], 4);
    EXPECT_EQ(bands[0][6 * 3 + 5], 13);
    // A short chunk: two full-width rows of four; the rows it lacks stay missing.
    bands = fresh();
    const std::vector<float> two_rows = {1, 2, 3, 4, 5, 6, 7, 8};
    place_chunk(l, bands, two_rows, 0, 0, 1, 6);
    EXPECT_EQ(bands[0][3], 4);
    EXPECT_EQ(bands[0][6], 5);
    EXPECT_EQ(bands[0][6 + 3], 8);
    EXPECT_TRUE(std::isnan(bands[0][6 * 2]));
    EXPECT_TRUE(std::isnan(bands[0][6 * 3 + 3]));
    // At step 2 only even rows and columns land, in the halved grid.
    std::vector<std::vector<float>> half(1, std::vector<float>(6, nan));
    // The output grid is 3 x 2. Image column 4 goes to column 2 and image row 2 to row 1, which
    // takes sample 2 x 4 = 8 of the chunk.
    place_chunk(l, half, full, 0, 1, 2, 3);
    EXPECT_EQ(half[0][2], 0);      // (x 4, y 0)
    EXPECT_EQ(half[0][3 + 2], 8);  // (x 4, y 2)
    EXPECT_TRUE(std::isnan(half[0][0]));
}

TEST(GeoTiffChunks, TagHelpers) {
    TempDir dir;
    TiffSpec s;
    s.width = s.height = 2;
    s.spp = 2;
    s.bits = 16;
    s.extra_samples = {EXTRASAMPLE_ASSOCALPHA};
    s.compression = COMPRESSION_LZW;
    ASSERT_EQ(write_tiff(dir.at("a.tif"), s, ramp<std::uint16_t>(2, 2, 2)), "");
    Decoder a = open_decoder(dir.at("a.tif"));
    EXPECT_EQ(bytes_per_sample(a), 2u);
    EXPECT_EQ(max_bits_per_sample(a), 16);
    EXPECT_TRUE(is_lzw_compressed(a));
    EXPECT_TRUE(extra_sample_is_alpha(a));
    // The TiffSpec is reused, so each field that differs has to be set again. Three samples with
    // one grey channel leave two extras to describe.
    s.spp = 3;
    s.bits = 8;
    s.extra_samples = {EXTRASAMPLE_ASSOCALPHA, 0};
    s.compression = COMPRESSION_NONE;
    ASSERT_EQ(write_tiff(dir.at("b.tif"), s, ramp<std::uint8_t>(2, 2, 3)), "");
    Decoder b = open_decoder(dir.at("b.tif"));
    EXPECT_EQ(bytes_per_sample(b), 1u);
    EXPECT_FALSE(is_lzw_compressed(b));
    EXPECT_FALSE(extra_sample_is_alpha(b));  // only for two samples a pixel
    // A chunk height of 0 counts as 1: 7 chunks across times 100 rows.
    EXPECT_EQ(chunk_count(100, 100, 16, 0), 7u * 100u);
    // The true product is close to 2^64, and the count stops at the largest 32-bit value instead
    // of wrapping to a small number.
    EXPECT_EQ(chunk_count(4294967295u, 4294967295u, 1, 1), 4294967295u);
    const std::vector<std::pair<std::string, std::string>> params = {
        {"a", "1.5"}, {"b", "inf"}, {"a", "x"}};
    // The key "a" appears twice and the first entry wins. The later "x" isn't a number, so
    // param_is_finite would fail if it were used.
    EXPECT_EQ(param_value(params, "a"), "1.5");
    EXPECT_TRUE(param_is_finite(params, "a"));
    EXPECT_FALSE(param_is_finite(params, "b"));
    EXPECT_FALSE(param_is_finite(params, "c"));
    // 5 is TIFF's compression code for LZW. The file is in strips, so the tile width tag is absent
    // and gives nullopt, not zero.
    EXPECT_EQ(first_tag_value(a, tag::kCompression), 5u);
    EXPECT_EQ(first_tag_value(a, tag::kTileWidth), std::nullopt);
}

}  // namespace chunks_test_h
}  // namespace orvella::data::geotiff
