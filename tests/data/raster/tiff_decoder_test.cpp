/*
 * Round-trip and failure checks for the TIFF decoder. Most cases describe a small image, have
 * libtiff write it into a temporary directory, open the result from a path or from memory, and
 * compare samples, tags or errors with what went in. Whole images are read as float bands and
 * matched cell by cell against the array handed to the writer. Other cases read single chunks,
 * look up raw tags, walk several directories, or set limits just above and below a known size.
 * Each fixture has to be written and closed before a decoder opens it.
 */
#include "data/raster/tiff_decoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../../temp_dir.hpp"
#include "data/raster/chunks.hpp"
#include "tiff_write_fixture.hpp"

namespace orvella::data::geotiff {
namespace tiff_decoder_test_h {

using tests::TempDir;
using tests::tiff_fx::TiffSpec;
using tests::tiff_fx::write_tiff;

// Turns the file's characters into unsigned bytes for a memory source. Tests take this route when
// they need to alter the bytes before decoding.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
    const std::string s = TempDir::read(path);
    return {s.begin(), s.end()};
}

// The current image read whole, chunk by chunk, as `bands` bands (stored
// apart when `apart`).
DecimatedBands whole_image(Decoder& dec, std::size_t bands, bool apart = false) {
    // The requested size is the image's own size, so the result has one cell per pixel and can be
    // compared cell for cell with the written array.
    auto got = read_bands_decimated(dec, dec.width(), dec.height(), bands, apart, 1, std::nullopt);
    if (!got) {
        // ASSERT macros return without a value and so cannot be used in a function that returns
        // one. The failure is recorded here, and the empty result then fails a later check on the
        // number of bands.
        ADD_FAILURE() << got.error();
        return {};
    }
    return std::move(*got);
}

// Whether band k of `got` holds sample k of every pixel of `image`: pixels
// of `bands` samples, or when `apart` planes of one band after another.
template <class T>
::testing::AssertionResult holds_image(const DecimatedBands& got, const std::vector<T>& image,
                                       std::size_t bands, bool apart = false) {
    if (got.bands.size() != bands)
        return ::testing::AssertionFailure() << got.bands.size() << " bands";
    // Cells per band, for either arrangement: 21 x 18 pixels of 3 samples are 1,134 values, or 378
    // cells in each band.
    const std::size_t cells = image.size() / bands;
    for (std::size_t k = 0; k < bands; ++k) {
        if (got.bands[k].size() != cells)
            return ::testing::AssertionFailure()
                   << "band " << k << " has " << got.bands[k].size() << " cells";
        for (std::size_t i = 0; i < cells; ++i) {
            // With 3 bands of 378 cells, band 1 cell 2 is value 2 * 3 + 1 = 7 when pixels are
            // interleaved, and 1 * 378 + 2 = 380 when planes are stored apart.
            const T want = apart ? image[k * cells + i] : image[i * bands + k];
            // The comparison is exact because float represents every 8-bit and 16-bit integer
            // without rounding. The unary plus in the message makes an 8-bit sample print as a
            // number, not as a character.
            if (got.bands[k][i] != static_cast<float>(want))
                return ::testing::AssertionFailure() << "band " << k << " cell " << i << ": "
                                                     << got.bands[k][i] << " for " << +want;
        }
    }
    return ::testing::AssertionSuccess();
}

// The source moves into the decoder, so the caller keeps just the Decoder. Tests of refused sizes
// pass their own limits in place of the default.
Decoder open_path(const std::string& path, DecoderLimits limits = DecoderLimits::whole()) {
    auto src = open_file_source(path);
    EXPECT_TRUE(src.has_value());
    auto dec = Decoder::open(std::move(*src), limits);
    if (!dec) ADD_FAILURE() << dec.error();
    return std::move(*dec);
}

// A w x h image of n samples per pixel with distinct values.
template <class T>
std::vector<T> ramp(std::uint32_t w, std::uint32_t h, std::uint32_t n, T scale = T(1)) {
    // Widened before multiplying, so the product is not computed in 32 bits.
    std::vector<T> v(static_cast<std::size_t>(w) * h * n);
    // Values cycle through 0 to 250 times the scale. Since 251 is prime, the cycle does not line
    // up with the row or chunk sizes used here, and a misplaced chunk shows up as wrong values. A
    // scale of 257 peaks at 250 * 257 = 64,250, which still fits 16 bits.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<T>(static_cast<T>(i % 251) * scale);
    return v;
}

// Sends one image size through five combinations of layout, compression, byte order and file
// format, and expects the same samples back from each.
TEST(TiffDecoder, DecodesEveryLayoutBackToTheWrittenSamples) {
    TempDir dir;
    struct Case {
        const char* name;
        std::uint32_t tile, rps;
        std::uint16_t planar, compression;
        bool big_endian, bigtiff;
    };
    const Case cases[] = {
        {"strips_short_last", 0, 4, 1, COMPRESSION_NONE, false, false},
        {"strips_be_lzw", 0, 3, 1, COMPRESSION_LZW, true, false},
        {"tiles_edge", 16, 0, 1, COMPRESSION_ADOBE_DEFLATE, false, false},
        {"tiles_planar_bigtiff", 16, 0, 2, COMPRESSION_LZW, true, true},
        {"strips_planar", 0, 5, 2, COMPRESSION_PACKBITS, false, false},
    };
    // Neither side is a multiple of the tile size. Tiles of 16 form a 2 x 2 grid whose right
    // column has 5 real columns and whose bottom row has 2 real rows. Strips of 4 rows leave 2
    // rows for the last one, and strips of 5 leave 3.
    const std::uint32_t w = 21, h = 18;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffSpec s;
        s.width = w;
        s.height = h;
        s.spp = 3;
        s.bits = 16;
        s.photometric = PHOTOMETRIC_RGB;
        s.planar = c.planar;
        s.compression = c.compression;
        // A tile size of 0 selects strips; with any other size the writer ignores rows_per_strip.
        s.tile_w = s.tile_h = c.tile;
        s.rows_per_strip = c.rps;
        s.big_endian = c.big_endian;
        s.bigtiff = c.bigtiff;
        auto image = ramp<std::uint16_t>(w, h, 3, 257);
        const std::string path = dir.at(std::string(c.name) + ".tif");
        ASSERT_EQ(write_tiff(path, s, image), "");
        const auto bytes = file_bytes(path);
        auto dec = Decoder::open(memory_source(bytes), DecoderLimits::whole());
        ASSERT_TRUE(dec.has_value()) << dec.error();
        EXPECT_EQ(dec->width(), w);
        EXPECT_EQ(dec->height(), h);
        // The decoder reports the byte order of the file, not of the machine, while the samples
        // compared below are already in native order.
        EXPECT_EQ(dec->little_endian(), !c.big_endian);
        EXPECT_EQ(dec->big_tiff(), c.bigtiff);
        auto ct = dec->color_type();
        ASSERT_TRUE(ct.has_value());
        EXPECT_EQ(ct->text(), "RGB(16)");
        // The writer takes the same array as interleaved pixels or as consecutive planes depending
        // on planar, so reading and comparing must both use the matching arrangement.
        const DecimatedBands img = whole_image(*dec, 3, c.planar == PLANARCONFIG_SEPARATE);
        EXPECT_EQ(img.sample_type, "UInt16");
        EXPECT_TRUE(holds_image(img, image, 3, c.planar == PLANARCONFIG_SEPARATE));
    }
}

// Checks the size of chunks at the image's edge: a tile keeps its padding, while a short last
// strip is cut to its real rows.
TEST(TiffDecoder, ChunksComeFullWidthAndTilesFullHeight) {
    TempDir dir;
    TiffSpec s;
    s.width = 20;
    s.height = 10;
    s.tile_w = s.tile_h = 16;
    s.format = SAMPLEFORMAT_IEEEFP;
    s.bits = 32;
    auto image = ramp<float>(20, 10, 1, 0.5f);
    ASSERT_EQ(write_tiff(dir.at("t.tif"), s, image), "");
    Decoder dec = open_path(dir.at("t.tif"));
    // Chunk 1 is the right-hand tile. It starts at column 16 of a 20-pixel-wide image, so 4 of its
    // 16 columns and 10 of its 16 rows are real, yet all 16 * 16 = 256 samples come back.
    auto c1 = dec.read_chunk(1);
    ASSERT_TRUE(c1.has_value()) << c1.error();
    ASSERT_EQ(c1->kind(), ChunkSamples::F32);
    const auto& v = std::get<ChunkSamples::F32>(c1->v);
    ASSERT_EQ(v.size(), 256u);
    EXPECT_EQ(v[0], image[16]);
    // Row 1, column 3 of the tile is image column 16 + 3 = 19 of row 1, which shows that tile rows
    // are 16 samples apart and not 4.
    EXPECT_EQ(v[16 + 3], image[20 + 19]);
    // A 20 x 10 image needs two tiles across and one down, so chunk numbers end at 1.
    EXPECT_FALSE(dec.read_chunk(2).has_value());

    // The tile size has to return to 0 before the spec is reused, because it takes precedence over
    // rows_per_strip. Ten rows in strips of 4 then make chunks 0, 1 and 2.
    s.tile_w = s.tile_h = 0;
    s.rows_per_strip = 4;
    ASSERT_EQ(write_tiff(dir.at("s.tif"), s, image), "");
    Decoder strips = open_path(dir.at("s.tif"));
    auto last = strips.read_chunk(2);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->size(), 2u * 20u);  // the last strip holds only its two rows
}

TEST(TiffDecoder, ClassifiesColourTypes) {
    TempDir dir;
    struct Case {
        std::uint16_t photometric, spp, bits;
        std::vector<std::uint16_t> extra;
        const char* text;
        ColorType::Kind kind;
    };
    using K = ColorType::Kind;
    // The kind depends on the photometric value, the sample count and the extra sample type
    // together. Two gray samples are GrayA when the second is marked as alpha, but Multiband when
    // it is unspecified; four RGB samples split in the same way.
    const std::vector<Case> cases = {
        {PHOTOMETRIC_MINISBLACK, 1, 8, {}, "Gray(8)", K::Gray},
        {PHOTOMETRIC_MINISBLACK, 2, 16, {EXTRASAMPLE_UNASSALPHA}, "GrayA(16)", K::GrayA},
        {PHOTOMETRIC_MINISBLACK, 2, 8, {EXTRASAMPLE_UNSPECIFIED}, "Multiband(8)", K::Multiband},
        {PHOTOMETRIC_RGB, 3, 8, {}, "RGB(8)", K::RGB},
        {PHOTOMETRIC_RGB, 4, 8, {EXTRASAMPLE_ASSOCALPHA}, "RGBA(8)", K::RGBA},
        {PHOTOMETRIC_RGB, 4, 8, {EXTRASAMPLE_UNSPECIFIED}, "Multiband(8)", K::Multiband},
        {PHOTOMETRIC_SEPARATED, 4, 8, {}, "CMYK(8)", K::CMYK},
        {PHOTOMETRIC_MINISBLACK, 5, 8, {0, 0, 0, 0}, "Multiband(8)", K::Multiband},
        {PHOTOMETRIC_CIELAB, 3, 8, {}, "Lab(8)", K::Lab},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.text);
        TiffSpec s;
        s.width = s.height = 2;
        s.spp = c.spp;
        s.bits = c.bits;
        s.photometric = c.photometric;
        s.extra_samples = c.extra;
        // Files are named by index because the texts repeat: three cases share "Multiband(8)".
        const std::string path = dir.at("c" + std::to_string(i) + ".tif");
        // The element type must match the bit depth, since the writer sizes each chunk by
        // sizeof(T).
        if (c.bits == 8)
            ASSERT_EQ(write_tiff(path, s, ramp<std::uint8_t>(2, 2, c.spp)), "");
        else
            ASSERT_EQ(write_tiff(path, s, ramp<std::uint16_t>(2, 2, c.spp)), "");
        Decoder dec = open_path(path);
        auto ct = dec.color_type();
        ASSERT_TRUE(ct.has_value());
        EXPECT_EQ(ct->kind, c.kind);
        // The count covers the extra samples too, so RGBA reports 4.
        EXPECT_EQ(ct->samples, c.spp);
        EXPECT_EQ(ct->text(), c.text);
    }
}

// Stored indices must come back as they are, one per cell, with no lookup in the colour map.
TEST(TiffDecoder, PaletteAndSubByteSamplesUnpackOnePerValue) {
    TempDir dir;
    TiffSpec s;
    s.width = 5;  // 10 bits a row: every row starts on a new byte
    s.height = 2;
    s.bits = 2;
    s.photometric = PHOTOMETRIC_PALETTE;
    // Three tables of 2^2 = 4 entries each, in the order red, green, blue.
    s.colormap.assign(12, 0);
    s.colormap[3] = 65535;  // red of index 3
    // Row 0: 0 1 2 3 0 -> 00011011 00xxxxxx; row 1: 3 3 2 1 1 -> 11111001 01xxxxxx
    const std::vector<std::uint8_t> packed = {0x1B, 0x00, 0xF9, 0x40};
    ASSERT_EQ(write_tiff(dir.at("p.tif"), s, packed), "");
    Decoder dec = open_path(dir.at("p.tif"));
    auto ct = dec.color_type();
    ASSERT_TRUE(ct.has_value());
    EXPECT_EQ(ct->text(), "Palette(2)");
    const DecimatedBands img = whole_image(dec, 1);
    // Two-bit samples are widened to a byte each, so the reported type is the unpacked one.
    EXPECT_EQ(img.sample_type, "UInt8");
    EXPECT_TRUE(holds_image(img, std::vector<std::uint8_t>{0, 1, 2, 3, 0, 3, 3, 2, 1, 1}, 1));
    // Tag 320 is the colour map. It comes back as one list of 12 in the order it was set, so red
    // of index 3 is still at position 3.
    auto map = dec.tag_u16s(320);
    ASSERT_TRUE(map.has_value());
    ASSERT_EQ(map->size(), 12u);
    EXPECT_EQ((*map)[3], 65535);
}

TEST(TiffDecoder, ReadsTagsOfEveryTypeIncludingUnknownOnes) {
    TempDir dir;
    TiffSpec s;
    s.width = 3;
    s.height = 2;
    s.spp = 2;
    s.extra_samples = {EXTRASAMPLE_UNASSALPHA};
    s.rows_per_strip = 1;
    // Runs after the standard tags are set, on a handle where the numeric GeoTIFF and GDAL tags
    // are already registered; libtiff would otherwise reject them.
    s.more_tags = [](TIFF* tif) {
        const double scale[3] = {0.5, 0.25, 0};
        TIFFSetField(tif, 33550, 3, scale);
        const std::uint16_t keys[8] = {1, 1, 0, 1, 1024, 0, 1, 2};
        TIFFSetField(tif, 34735, 8, keys);
        TIFFSetField(tif, 34737, "WGS 84|");
        TIFFSetField(tif, 42113, "-9999");
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "hello");
    };
    // The first pass is little-endian classic TIFF and the second big-endian BigTIFF, so tag
    // values are read in both byte orders and both entry formats.
    for (bool big : {false, true}) {
        s.big_endian = big;
        s.bigtiff = big;
        const std::string path = dir.at(big ? "b.tif" : "l.tif");
        ASSERT_EQ(write_tiff(path, s, ramp<std::uint8_t>(3, 2, 2)), "");
        Decoder dec = open_path(path);
        EXPECT_EQ(dec.tag_f64s(33550), (std::vector<double>{0.5, 0.25, 0}));
        EXPECT_FALSE(dec.tag_u16s(33550).has_value());  // reals are not integers
        EXPECT_EQ(dec.tag_u16s(34735), (std::vector<std::uint16_t>{1, 1, 0, 1, 1024, 0, 1, 2}));
        // Conversion goes one way: 16-bit integers can be read as doubles, although doubles are
        // refused as integers above.
        EXPECT_EQ(dec.tag_f64s(34735)->at(4), 1024.0);
        EXPECT_EQ(dec.tag_ascii(34737), "WGS 84|");
        EXPECT_EQ(dec.tag_ascii(42113), "-9999");
        EXPECT_EQ(dec.tag_ascii(TIFFTAG_IMAGEDESCRIPTION), "hello");
        // This tag is registered by the fixture but never set here, so it must read as missing,
        // not as an empty text.
        EXPECT_FALSE(dec.tag_ascii(33922).has_value());
        EXPECT_FALSE(dec.tag_u16s(TIFFTAG_TILEWIDTH).has_value());
        // One entry per sample, although the writer sets a single number for the whole image.
        EXPECT_EQ(dec.tag_u16s(TIFFTAG_BITSPERSAMPLE), (std::vector<std::uint16_t>{8, 8}));
        EXPECT_EQ(dec.tag_u16s(TIFFTAG_EXTRASAMPLES), (std::vector<std::uint16_t>{2}));
        EXPECT_EQ(dec.tag_u64s(TIFFTAG_ROWSPERSTRIP), (std::vector<std::uint64_t>{1}));
        auto offsets = dec.tag_u64s(TIFFTAG_STRIPOFFSETS);
        ASSERT_TRUE(offsets.has_value());
        EXPECT_EQ(offsets->size(), 2u);
        // Each strip is one row of 3 pixels with 2 one-byte samples, or 6 bytes uncompressed.
        EXPECT_EQ(dec.tag_u64s(TIFFTAG_STRIPBYTECOUNTS), (std::vector<std::uint64_t>{6, 6}));
        EXPECT_FALSE(dec.tag_u64s(TIFFTAG_TILEOFFSETS).has_value());
        EXPECT_EQ(dec.tag_u16s(TIFFTAG_PHOTOMETRIC), (std::vector<std::uint16_t>{1}));
        EXPECT_EQ(dec.color_type()->kind, ColorType::Kind::GrayA);
    }
}

// Opens one file under two tag limits: the first exactly fits the longest list, the second is a
// byte too small for the shortest list asked for.
TEST(TiffDecoder, TagListsPastTheTagLimitAreNotHandedOver) {
    TempDir dir;
    TiffSpec s;
    s.width = 4;
    s.height = 64;
    s.rows_per_strip = 1;  // 64 strips: 512 bytes of 8-byte offsets
    s.more_tags = [](TIFF* tif) {
        const double tie[6] = {0, 0, 0, 10, 50, 0};  // 48 bytes
        TIFFSetField(tif, 33922, 6, tie);
        // 16 bytes as stored, but 8 bytes a value once read.
        const std::uint16_t keys[8] = {1, 1, 0, 1, 1024, 0, 1, 2};
        TIFFSetField(tif, 34735, 8, keys);
    };
    ASSERT_EQ(write_tiff(dir.at("t.tif"), s, ramp<std::uint8_t>(4, 64, 1)), "");
    // The 64 offsets take 64 * 8 = 512 bytes, equal to the limit, so a list that just fits is
    // still handed over.
    Decoder at = open_path(dir.at("t.tif"), DecoderLimits{1 << 20, 512, 1 << 20});
    auto offsets = at.tag_u64s(TIFFTAG_STRIPOFFSETS);
    ASSERT_TRUE(offsets.has_value());
    ASSERT_EQ(offsets->size(), 64u);
    EXPECT_EQ(at.tag_f64s(33922)->size(), 6u);
    EXPECT_EQ(at.tag_u16s(34735)->size(), 8u);
    // Chunk locations come one by one from the same list, whatever its size.
    Decoder under = open_path(dir.at("t.tif"), DecoderLimits{1 << 20, 47, 1 << 20});
    // The limit of 47 is one byte short of the 48-byte tie points. The 8 keys are refused as well,
    // because they count as 8 * 8 = 64 bytes rather than the 16 stored.
    EXPECT_FALSE(under.tag_u64s(TIFFTAG_STRIPOFFSETS).has_value());
    EXPECT_FALSE(under.tag_u64s(TIFFTAG_STRIPBYTECOUNTS).has_value());
    EXPECT_FALSE(under.tag_f64s(33922).has_value());
    EXPECT_FALSE(under.tag_u16s(34735).has_value());
    EXPECT_FALSE(under.tag_u64s(34735).has_value());
    // The first, a middle and the last strip are compared with the offsets read under the larger
    // limit. Each strip holds 4 one-byte pixels, hence the length of 4.
    for (std::uint64_t n : {0u, 17u, 63u}) {
        const auto where = under.chunk_location(n);
        ASSERT_TRUE(where.has_value()) << n;
        EXPECT_EQ(where->first, (*offsets)[n]);
        EXPECT_EQ(where->second, 4u);
    }
    // Strips are numbered 0 to 63, so 64 is the first number past the end.
    EXPECT_FALSE(under.chunk_location(64).has_value());
    EXPECT_EQ(under.limits(), (DecoderLimits{1 << 20, 47, 1 << 20}));
}

TEST(TiffDecoder, InkNamesAreNotReadThroughTheGenericPath) {
    TempDir dir;
    TiffSpec s{.width = 2, .height = 2, .spp = 4, .photometric = PHOTOMETRIC_SEPARATED};
    s.more_tags = [](TIFF* tif) {
        static const char names[] = "Cyan\0Magenta\0Yellow\0Black\0";
        // The array's size counts the terminator the compiler adds after the written one.
        // Subtracting 1 leaves 26 bytes, which end with the NUL of the last name.
        TIFFSetField(tif, TIFFTAG_INKNAMES, static_cast<int>(sizeof names - 1), names);
    };
    ASSERT_EQ(write_tiff(dir.at("i.tif"), s, ramp<std::uint8_t>(2, 2, 4)), "");
    {
        // The file does carry the tag (libtiff hands it over as one text).
        TIFF* tif = TIFFOpen(dir.at("i.tif").c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const char* names = nullptr;
        const bool has = TIFFGetField(tif, TIFFTAG_INKNAMES, &names) == 1 && names != nullptr;
        // Copied before TIFFClose because libtiff owns the text. Building a string from the
        // pointer stops at the first NUL, so just the first of the four names is kept.
        const std::string first = has ? names : "";
        TIFFClose(tif);
        // Checked after the close so that a failure does not leave the handle open.
        ASSERT_TRUE(has);
        EXPECT_EQ(first, "Cyan");
    }
    Decoder dec = open_path(dir.at("i.tif"));
    EXPECT_FALSE(dec.tag_ascii(TIFFTAG_INKNAMES).has_value());
    EXPECT_FALSE(dec.tag_u16s(TIFFTAG_INKNAMES).has_value());
    EXPECT_EQ(dec.color_type()->kind, ColorType::Kind::CMYK);
}

TEST(TiffDecoder, WalksTheDirectoryChain) {
    TempDir dir;
    const std::string path = dir.at("multi.tif");
    TiffSpec s;
    // Opening uses just the byte order and BigTIFF settings of the spec, so the image size can
    // still change for each directory.
    TIFF* tif = tests::tiff_fx::open_for_writing(path, s);
    ASSERT_NE(tif, nullptr);
    for (std::uint32_t size : {8u, 4u, 2u}) {
        s.width = s.height = size;
        ASSERT_EQ(tests::tiff_fx::write_directory(tif, s, ramp<std::uint8_t>(size, size, 1)), "");
    }
    TIFFClose(tif);
    Decoder dec = open_path(path);
    EXPECT_EQ(dec.image_index(), 0u);
    ASSERT_TRUE(dec.next_image().has_value());
    EXPECT_EQ(dec.width(), 4u);
    EXPECT_EQ(dec.image_index(), 1u);
    ASSERT_TRUE(dec.next_image().has_value());
    EXPECT_EQ(dec.width(), 2u);
    // Running off the end of the chain is reported as an error, and the decoder must remain usable
    // for the seek that follows.
    EXPECT_FALSE(dec.next_image().has_value());
    ASSERT_TRUE(dec.seek_image(1).has_value());
    EXPECT_EQ(dec.height(), 4u);
    // Reading samples after moving back shows that the seek also switches chunk data, not just the
    // reported size.
    EXPECT_TRUE(holds_image(whole_image(dec, 1), ramp<std::uint8_t>(4, 4, 1), 1));
    EXPECT_FALSE(dec.seek_image(7).has_value());
}

TEST(TiffDecoder, LimitsRefuseLargeChunksBeforeDecoding) {
    TempDir dir;
    TiffSpec s;
    s.width = 64;
    s.height = 64;
    s.bits = 16;
    // One tile decodes to 32 * 32 * 2 = 2,048 bytes, which lies between the two chunk limits of
    // 4,096 and 1,024 used below.
    s.tile_w = s.tile_h = 32;
    ASSERT_EQ(write_tiff(dir.at("l.tif"), s, ramp<std::uint16_t>(64, 64, 1)), "");
    DecoderLimits small{4096, 1 << 20, 1 << 20};
    Decoder dec = open_path(dir.at("l.tif"), small);
    auto chunk = dec.read_chunk(0);  // 2,048 bytes: within the limit
    EXPECT_TRUE(chunk.has_value());
    DecoderLimits tiny{1024, 1 << 20, 1 << 20};
    Decoder dec2 = open_path(dir.at("l.tif"), tiny);
    // Opening with the small limit succeeds; the refusal comes when the chunk is requested.
    auto c2 = dec2.read_chunk(0);
    ASSERT_FALSE(c2.has_value());
    EXPECT_EQ(c2.error(), "a chunk is too large to decode");
}

// Failures to open must come back as error values with a text, both from the decoder and from the
// file source.
TEST(TiffDecoder, BadInputFailsWithTheDecodersText) {
    const std::string junk = "II*\0garbage that is not a directory";
    std::vector<std::uint8_t> bytes(junk.begin(), junk.end());
    auto dec = Decoder::open(memory_source(bytes), DecoderLimits::tile());
    ASSERT_FALSE(dec.has_value());
    EXPECT_FALSE(dec.error().empty());
    std::vector<std::uint8_t> empty;
    EXPECT_FALSE(Decoder::open(memory_source(empty), DecoderLimits::tile()).has_value());
    auto missing = open_file_source("/nonexistent/x.tif");
    ASSERT_FALSE(missing.has_value());
    // This is the system's own message for a path that does not exist.
    EXPECT_EQ(missing.error(), "No such file or directory");
}

// Damages one compressed strip in place, leaving the directory and the file length as they were,
// and expects an error instead of a crash.
TEST(TiffDecoder, CutFileFailsTheChunkNotTheProcess) {
    TempDir dir;
    TiffSpec s;
    s.width = s.height = 32;
    s.rows_per_strip = 8;
    s.compression = COMPRESSION_ADOBE_DEFLATE;
    ASSERT_EQ(write_tiff(dir.at("c.tif"), s, ramp<std::uint8_t>(32, 32, 1)), "");
    auto bytes = file_bytes(dir.at("c.tif"));
    auto dec0 = Decoder::open(memory_source(bytes), DecoderLimits::tile());
    ASSERT_TRUE(dec0.has_value());
    // This first decoder serves to find where strip 1 starts in the file.
    const auto offsets = *dec0->tag_u64s(TIFFTAG_STRIPOFFSETS);
    // Scramble strip 1's compressed bytes.
    for (std::uint64_t i = offsets[1]; i < offsets[1] + 6; ++i) bytes[i] ^= 0x5A;
    auto dec = Decoder::open(memory_source(bytes), DecoderLimits::tile());
    ASSERT_TRUE(dec.has_value());
    // Strips are compressed independently, so the damage to strip 1 leaves strip 0 readable.
    EXPECT_TRUE(dec->read_chunk(0).has_value());
    auto bad = dec->read_chunk(1);
    EXPECT_FALSE(bad.has_value());
    // One bad chunk fails the whole read; no partly filled bands are returned.
    EXPECT_FALSE(read_bands_decimated(*dec, 32, 32, 1, false, 1, std::nullopt).has_value());
}

TEST(TiffDecoder, JpegYCbCrComesOutRgb) {
    TempDir dir;
    TiffSpec s;
    s.width = s.height = 16;
    s.spp = 3;
    s.photometric = PHOTOMETRIC_YCBCR;
    s.compression = COMPRESSION_JPEG;
    s.rows_per_strip = 16;
    s.more_tags = [](TIFF* tif) {
        // This setting is not stored in the file. It tells libtiff's JPEG codec to accept RGB
        // pixels and convert them to YCbCr while writing.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
    };
    // A single flat colour keeps the JPEG loss small, with no edges for chroma subsampling to
    // blur, so a tolerance of 4 is enough.
    std::vector<std::uint8_t> image(16 * 16 * 3);
    for (std::size_t p = 0; p < 256; ++p) {
        image[p * 3] = 200;
        image[p * 3 + 1] = 40;
        image[p * 3 + 2] = 90;
    }
    ASSERT_EQ(write_tiff(dir.at("j.tif"), s, image), "");
    Decoder dec = open_path(dir.at("j.tif"));
    // The colour type reports how the file stores its pixels, while the samples read below have
    // already been converted to RGB.
    EXPECT_EQ(dec.color_type()->kind, ColorType::Kind::YCbCr);
    const DecimatedBands img = whole_image(dec, 3);
    ASSERT_EQ(img.bands.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_EQ(img.bands[k].size(), 256u);
        for (std::size_t p = 0; p < 256; ++p)
            ASSERT_NEAR(img.bands[k][p], image[p * 3 + k], 4) << k << " " << p;
    }
}

}  // namespace tiff_decoder_test_h
}  // namespace orvella::data::geotiff
