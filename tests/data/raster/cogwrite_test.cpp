/*
 * Tests the GeoTIFF writers from their building blocks up to finished files, without GDAL. The
 * level, plan, directory and tile functions are first called directly with small inputs; finished
 * bytes are then taken apart by walk, which reads the directories, and inflate_tile, which unpacks
 * the pixels. Larger rasters are compared tile by tile with make_tile, the reference that works
 * from full-resolution cells, and between thread counts. The file tests check replacement and
 * refusals, and the last tests cover the striped export and a round trip through the reader.
 */
#include "data/raster/cogwrite.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../../temp_dir.hpp"
#include "base/atomic_file.hpp"
#include "cogwrite_fixture.hpp"
#include "data/raster.hpp"
#include "data/raster/geotiff.hpp"

namespace orvella::data {
namespace cogwrite_test_h {

namespace cw = cogwrite;

// A raster of `bands` (row-major each), placed in longitude/latitude.
RasterGrid grid(std::uint32_t w, std::uint32_t h, std::vector<std::vector<float>> bands,
                std::optional<double> nodata = std::nullopt,
                BandInterpretation interp = BandInterpretation::plain(),
                std::string sample_type = "Float32",
                GeoTransform g = GeoTransform{10.0, 50.0, 0.001, -0.001}) {
    return cogwrite_fixture::make_grid(w, h, std::move(bands), Crs::lonlat(), g, nodata,
                                       std::move(interp), std::move(sample_type));
}

// Fills a band with (7 * index + row) % modulo, so there are at most `modulo` distinct whole
// values. At width 20, cell 20 gives 140 + 1 = 141 before the modulus. The modulus must be
// positive; up to 256 the values fit a byte.
std::vector<float> ramp(std::uint32_t w, std::uint32_t h, int modulo) {
    std::vector<float> v(std::size_t{w} * h);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>((i * 7 + i / w) % static_cast<std::size_t>(modulo));
    return v;
}

// A directory entry as read back from the bytes.
struct WalkEntry {
    std::uint16_t type = 0;
    // The number of values as stored. For text it includes the terminator, which `text` leaves
    // out.
    std::uint64_t count = 0;
    // The entry's type decides which of the three is filled: reals for doubles, text for ASCII,
    // ints for the rest.
    std::vector<std::uint64_t> ints;
    std::vector<double> reals;
    std::string text;
};
struct WalkIfd {
    // Byte offset of the directory's entry count, which is where the header or the previous
    // directory points.
    std::uint64_t at = 0;
    std::uint64_t end = 0;  // just past the directory's own bytes
    std::map<std::uint16_t, WalkEntry> tags;
    // Tags in file order. The map sorts its keys, so it could not show whether the file itself has
    // them sorted.
    std::vector<std::uint16_t> order;
};
struct WalkFile {
    bool big = false;
    // In the order of the chain, so for a tiled file index 0 is the full resolution and later ones
    // are smaller levels.
    std::vector<WalkIfd> ifds;
    // The furthest byte of any directory or out-of-line value.
    std::uint64_t meta_end = 0;
};

std::uint64_t le(const std::vector<std::uint8_t>& b, std::uint64_t at, int n) {
    // The range is tested before a byte is read. GoogleTest reports the exception as a failure of
    // the running test, so the helpers need no error results.
    if (at + static_cast<std::uint64_t>(n) > b.size())
        throw std::runtime_error("read past the end");
    std::uint64_t v = 0;
    // Byte i contributes at bit 8 * i: the bytes 01 02 read as 1 + 2 * 256 = 513.
    for (int i = 0; i < n; ++i)
        v |= std::uint64_t{b[at + static_cast<std::uint64_t>(i)]} << (8 * i);
    return v;
}

// Walks the TIFF structure of `b` from its header, classic or BigTIFF.
WalkFile walk(const std::vector<std::uint8_t>& b) {
    WalkFile f;
    if (b.size() < 8 || b[0] != 'I' || b[1] != 'I')
        throw std::runtime_error("not little-endian TIFF");
    const auto magic = le(b, 2, 2);
    // Classic TIFF has 42 here and BigTIFF 43. The answer sets the width of the offsets, counts
    // and entries read below.
    f.big = magic == 43;
    // A classic header holds the first directory's offset at byte 4; BigTIFF has it at byte 8,
    // after two extra header fields.
    std::uint64_t next = f.big ? le(b, 8, 8) : le(b, 4, 4);
    // Size of an offset, of an entry's count and of its inline value field alike.
    const int word = f.big ? 8 : 4;
    while (next != 0) {
        WalkIfd ifd;
        ifd.at = next;
        // The number of entries has a width of its own, 2 bytes in a classic file and not 4, so
        // `word` cannot be used here.
        const std::uint64_t n = le(b, next, f.big ? 8 : 2);
        std::uint64_t at = next + (f.big ? 8 : 2);
        // An entry is tag, type, count and value field: 2 + 2 + 4 + 4 = 12 bytes, or 2 + 2 + 8 + 8
        // = 20 in BigTIFF.
        for (std::uint64_t i = 0; i < n; ++i, at += f.big ? 20 : 12) {
            WalkEntry e;
            const auto tag = static_cast<std::uint16_t>(le(b, at, 2));
            e.type = static_cast<std::uint16_t>(le(b, at + 2, 2));
            e.count = le(b, at + 4, word);
            // Types 3, 4, 12 and 16 are the short, long, double and 64-bit integer; other types
            // are read byte by byte, which suits ASCII.
            const int size = e.type == 3                      ? 2
                             : e.type == 4                    ? 4
                             : (e.type == 12 || e.type == 16) ? 8
                                                              : 1;
            const std::uint64_t bytes = e.count * static_cast<std::uint64_t>(size);
            const std::uint64_t field = at + 4 + static_cast<std::uint64_t>(word);
            // Values that fit the field are stored in it; otherwise the field holds their offset.
            // One 4-byte offset stays inline in a classic file, while four of them need 16 bytes
            // and go elsewhere.
            const std::uint64_t value_at =
                bytes <= static_cast<std::uint64_t>(word) ? field : le(b, field, word);
            // The layout test compares this end with the start of the first tile to show that the
            // metadata comes first.
            f.meta_end = std::max(f.meta_end, value_at + bytes);
            for (std::uint64_t k = 0; k < e.count; ++k) {
                const std::uint64_t raw =
                    le(b, value_at + k * static_cast<std::uint64_t>(size), size);
                if (e.type == 12) {
                    double d = 0;
                    // The integer holds the bit pattern of the double. Copying the bytes keeps it,
                    // where a conversion would change the value.
                    std::memcpy(&d, &raw, 8);
                    e.reals.push_back(d);
                } else if (e.type == 2) {
                    // Zero bytes are terminators, so "255" stored in four bytes reads back as
                    // three characters.
                    if (raw != 0) e.text.push_back(static_cast<char>(raw));
                } else {
                    e.ints.push_back(raw);
                }
            }
            ifd.tags[tag] = e;
            ifd.order.push_back(tag);
        }
        // After the loop `at` stands just past the last entry, where the offset of the next
        // directory is stored. That offset belongs to this directory, so the end lies behind it.
        ifd.end = at + static_cast<std::uint64_t>(word);
        f.meta_end = std::max(f.meta_end, ifd.end);
        next = le(b, at, word);
        f.ifds.push_back(std::move(ifd));
        // A chain that points back to itself would never reach 0. Halving a 32-bit side down to
        // 512 takes at most 23 steps, so 64 leaves ample room.
        if (f.ifds.size() > 64) throw std::runtime_error("directory loop");
    }
    return f;
}

std::vector<std::uint8_t> inflate_tile(const std::vector<std::uint8_t>& b, std::uint64_t at,
                                       std::uint64_t n, std::size_t raw_size) {
    std::vector<std::uint8_t> out(raw_size);
    uLongf len = static_cast<uLongf>(raw_size);
    // zlib writes at most `len` bytes and then sets it to the length produced. Too much data fails
    // the status check and too little the length check, so a tile must unpack to exactly raw_size.
    // The offset and count must already lie inside the file's bytes.
    EXPECT_EQ(uncompress(out.data(), &len, b.data() + at, static_cast<uLong>(n)), Z_OK);
    EXPECT_EQ(len, raw_size);
    return out;
}

// Returns the tiled file as bytes in memory. A refusal is recorded as a failure and gives an empty
// vector, on which walk throws; callers that only compare outputs assert that it is not empty
// first.
std::vector<std::uint8_t> cog_bytes(const RasterGrid& r, unsigned threads = 0,
                                    std::uint64_t band = 0) {
    auto out = write_cog_bytes(r, band, CogWriteOptions{threads});
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    return out ? *out : std::vector<std::uint8_t>{};
}

}  // namespace cogwrite_test_h

using namespace cogwrite_test_h;

// Sides are halved with rounding up, so 513 becomes 257, 625 becomes 313 and 1 stays 1. At 10000
// the fifth level is still 625 wide, more than one 512 tile, so a sixth follows.
TEST(CogWriteLevels, HalvesUntilBothSidesFitOneTile) {
    struct Case {
        std::uint32_t w, h;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    };
    const std::vector<Case> cases = {
        {512, 512, {{512, 512}}},
        {1, 1, {{1, 1}}},
        {513, 1, {{513, 1}, {257, 1}}},
        {1000, 600, {{1000, 600}, {500, 300}}},
        {10000,
         10000,
         {{10000, 10000}, {5000, 5000}, {2500, 2500}, {1250, 1250}, {625, 625}, {313, 313}}},
    };
    for (const auto& c : cases) {
        auto levels = cw::make_levels(c.w, c.h);
        ASSERT_TRUE(levels.has_value());
        EXPECT_EQ(cw::level_sizes(*levels), c.sizes) << c.w << "x" << c.h;
        // The scale doubles per level and tells how many full-resolution cells a pixel spans along
        // each side.
        for (std::size_t i = 0; i < levels->size(); ++i) EXPECT_EQ((*levels)[i].scale, 1u << i);
    }
    auto l = cw::make_levels(1000, 600);
    // Partly filled tiles count: 1000 and 600 both exceed 512 and need two tiles each way, while
    // 500 x 300 fits in one.
    EXPECT_EQ((*l)[0].tiles_across, 2u);
    EXPECT_EQ((*l)[0].tiles_down, 2u);
    EXPECT_EQ((*l)[1].tile_count(), 1u);
}

TEST(CogWriteLevels, EstimateChoosesBigTiffPastTheClassicLimit) {
    auto one = cw::make_levels(512, 512);
    // For a single tile the estimate is the raw size, plus one part in 512 of it, plus 64: 262144
    // / 512 = 512. Sixteen times the raw bytes scale the first two terms and leave the 64 alone.
    EXPECT_EQ(cw::size_estimate(*one, 1, 1), 262144u + 512u + 64u);
    EXPECT_EQ(cw::size_estimate(*one, 4, 4), 16u * 262144u + 16u * 512u + 64u);
    // The two values are one byte apart and pin the limit from both sides, so a change of
    // comparison from "greater" to "at least" would show.
    EXPECT_FALSE(cw::needs_big_tiff(4293918718ULL));
    EXPECT_TRUE(cw::needs_big_tiff(4293918719ULL));
    // 60000 x 60000 single bytes: far past 4 GB uncompressed.
    EXPECT_TRUE(cw::needs_big_tiff(cw::size_estimate(*cw::make_levels(60000, 60000), 1, 1)));
    // At 4 bytes a pixel a tile is 1 MiB. The levels have 1600 + 400 + 100 + 25 + 9 + 4 + 1 = 2139
    // tiles, about 2.24 GB, so the overviews do not push this raster over the limit.
    EXPECT_FALSE(cw::needs_big_tiff(cw::size_estimate(*cw::make_levels(20000, 20000), 1, 4)));
    // Saturates instead of wrapping.
    std::vector<cw::CogLevel> huge(3, cw::CogLevel{1, 1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu});
    // One of these levels alone has nearly 2^64 tiles. A wrapped sum could look small and choose
    // the classic format, whereas the maximum stays past the limit.
    EXPECT_EQ(cw::size_estimate(huge, 4, 4), std::numeric_limits<std::uint64_t>::max());
}

TEST(CogWriteColorMap, ChannelsTimes257AndZerosBeyondThePalette) {
    // The map has 3 x 256 values even for an empty palette.
    EXPECT_EQ(cw::color_map_values({}), std::vector<std::uint16_t>(768, 0));
    const std::vector<PaletteEntry> two = {{255, 0, 0, 255}, {0, 0, 255, 128}};
    auto v = cw::color_map_values(two);
    ASSERT_EQ(v.size(), 768u);
    std::vector<std::uint16_t> want(768, 0);
    // TIFF stores the reds of all entries first, then the greens from 256 and the blues from 512.
    // Multiplying by 257 stretches a byte to the full 16 bits, 255 * 257 = 65535. The second
    // entry's alpha of 128 leaves no trace.
    want[0] = 65535;
    want[512 + 1] = 65535;
    EXPECT_EQ(v, want);
    std::vector<PaletteEntry> many;
    for (int i = 0; i < 300; ++i) {
        many.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3),
                        static_cast<std::uint8_t>(255 - i % 256), 7});
    }
    // Entries past the 256th have no index in a byte image and are dropped.
    EXPECT_EQ(cw::color_map_values(many), cw::color_map_values(std::span(many).first(256)));
    // Position 256 + 10 is the green of entry 10, which was set to 10 * 3 = 30.
    EXPECT_EQ(cw::color_map_values(many)[256 + 10], 30 * 257);
}

TEST(CogWriteIfd, FirstLevelCarriesGeoreferencingAndOverviewsAreReduced) {
    RasterGrid r =
        grid(1100, 1100, {ramp(1100, 1100, 200)}, 0.0, BandInterpretation::plain(), "UInt8");
    // The context is filled by hand in the order its parts depend on each other: the nodata text
    // is derived from the plan, so the plan has to be set first.
    cw::WriterContext ctx;
    ctx.raster = &r;
    ctx.plan = *cw::band_plan(r, 0);
    ctx.keys = *geotiff::keys_for_crs(r.crs);
    ctx.nodata_text = cw::nodata_text(r, ctx.plan);
    auto levels = *cw::make_levels(1100, 1100);
    ASSERT_EQ(levels.size(), 3u);
    auto ifds = cw::level_ifds(ctx, levels, false);
    ASSERT_EQ(ifds.size(), 3u);
    auto tags = [](const std::vector<cw::TiffEntry>& ifd) {
        std::vector<std::uint16_t> t;
        for (const auto& e : ifd) t.push_back(e.tag);
        return t;
    };
    // Ascending tag numbers, as TIFF requires. The three geographic tags from 33550 to 34735 and
    // the nodata text 42113 occur in the first directory, while the smaller levels gain 254, which
    // marks a reduced image.
    const std::vector<std::uint16_t> first = {256, 257, 258, 259, 262,   277,   284,   322,
                                              323, 324, 325, 339, 33550, 33922, 34735, 42113};
    const std::vector<std::uint16_t> rest = {254, 256, 257, 258, 259, 262, 277,
                                             284, 322, 323, 324, 325, 339};
    EXPECT_EQ(tags(ifds[0]), first);
    EXPECT_EQ(tags(ifds[1]), rest);
    EXPECT_EQ(tags(ifds[2]), rest);
    EXPECT_EQ(ifds[2][9].count, 1u);  // 275 x 275: one tile
    // Entry 9 of the first directory is tag 324, the tile offsets: 1100 needs three tiles each
    // way, so nine values. They are 32-bit (type 4) in a classic file and 64-bit (type 16) in
    // BigTIFF.
    EXPECT_EQ(ifds[0][9].count, 9u);
    EXPECT_EQ(ifds[0][9].field_type, 4u);
    EXPECT_EQ(cw::level_ifds(ctx, levels, true)[0][9].field_type, 16u);
    EXPECT_EQ(cw::level_sizes(levels), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                           {1100, 1100}, {550, 550}, {275, 275}}));
    EXPECT_EQ(cw::level_ifds(ctx, {levels[0]}, false).size(), 1u);
}

// A table of inputs and the plan expected for them. The cases mostly differ in one property from a
// neighbour, so a failing one points to the rule that changed: sample type, missing cells, nodata
// value, alpha or number of distinct values.
TEST(CogWritePlan, KindFillAndAlphaByTheBands) {
    const std::uint32_t w = 20, h = 10;
    const std::size_t n = std::size_t{w} * h;
    std::vector<float> bytes = ramp(w, h, 250);
    std::vector<float> holes = bytes;
    holes[5] = NAN;
    std::vector<float> halves(n, 0.5f);
    std::vector<float> big(n, 1000.0f);
    // 64 and 65 stand on either side of a limit: a plain byte band with up to 64 values is treated
    // like classes and gets `nearest`, one with 65 is averaged.
    std::vector<float> few = ramp(w, h, 64);
    std::vector<float> more = ramp(w, h, 65);

    struct Case {
        const char* what;
        RasterGrid raster;
        std::uint8_t kind;
        // Indexes of the bands to be written, in file order. Bands that are left out have no
        // influence on the kind.
        std::vector<std::uint64_t> samples;
        bool alpha;
        // Empty means that the plan needs no fill value, which is different from a fill of 0.
        std::optional<std::uint16_t> fill;
        std::optional<std::string> nodata_text;
        // True when an overview pixel copies one cell; false when it averages the block.
        bool nearest;
    };
    std::vector<Case> cases;
    cases.push_back({"complete bytes",
                     grid(w, h, {bytes}, std::nullopt, BandInterpretation::plain(), "UInt8"),
                     cw::kUInt8,
                     {0},
                     false,
                     std::nullopt,
                     std::nullopt,
                     false});
    cases.push_back({"few distinct bytes",
                     grid(w, h, {few}, std::nullopt, BandInterpretation::plain(), "UInt8"),
                     cw::kUInt8,
                     {0},
                     false,
                     std::nullopt,
                     std::nullopt,
                     true});
    cases.push_back({"65 distinct bytes",
                     grid(w, h, {more}, std::nullopt, BandInterpretation::plain(), "UInt8"),
                     cw::kUInt8,
                     {0},
                     false,
                     std::nullopt,
                     std::nullopt,
                     false});
    // The nodata value 255 fits a byte, so the missing cell can be written as 255 and the band
    // stays in bytes.
    cases.push_back({"bytes with nodata",
                     grid(w, h, {holes}, 255.0, BandInterpretation::plain(), "UInt8"),
                     cw::kUInt8,
                     {0},
                     false,
                     255,
                     "255",
                     false});
    // With no nodata value there is no agreed number for the missing cell. The plan turns to
    // floats, where NaN can mark it, although the other cells would fit in bytes.
    cases.push_back({"bytes incomplete, no nodata",
                     grid(w, h, {holes}, std::nullopt, BandInterpretation::plain(), "UInt8"),
                     cw::kFloat32,
                     {0},
                     false,
                     std::nullopt,
                     "nan",
                     false});
    // The declared sample type counts too: these values would fit in bytes, but a Float32 raster
    // is kept as floats. No cell is missing, so no nodata text is written.
    cases.push_back({"float-typed bytes",
                     grid(w, h, {bytes}, std::nullopt, BandInterpretation::plain(), "Float32"),
                     cw::kFloat32,
                     {0},
                     false,
                     std::nullopt,
                     std::nullopt,
                     false});
    cases.push_back({"uint16 incomplete, no nodata",
                     grid(w, h, {holes}, std::nullopt, BandInterpretation::plain(), "UInt16"),
                     cw::kFloat32,
                     {0},
                     false,
                     std::nullopt,
                     "nan",
                     false});
    // The value 1000 repeats through the whole band, so there is a single distinct value and
    // `nearest` is set, as for a small set of byte values.
    cases.push_back({"uint16 with nodata",
                     grid(w, h, {big}, 0.0, BandInterpretation::plain(), "UInt16"),
                     cw::kUInt16,
                     {0},
                     false,
                     0,
                     "0",
                     true});
    cases.push_back({"float nodata",
                     grid(w, h, {halves}, -9999.0),
                     cw::kFloat32,
                     {0},
                     false,
                     std::nullopt,
                     "-9999",
                     false});
    // A fractional nodata value is no obstacle in a float file and is written out in full.
    cases.push_back({"float half nodata",
                     grid(w, h, {big}, 0.5),
                     cw::kFloat32,
                     {0},
                     false,
                     std::nullopt,
                     "0.5",
                     false});
    cases.push_back(
        {"grey alpha",
         grid(w, h, {bytes, bytes}, std::nullopt, BandInterpretation::grey_alpha(), "UInt8"),
         cw::kUInt8,
         {0, 1},
         true,
         std::nullopt,
         std::nullopt,
         false});
    cases.push_back({"rgba bytes",
                     grid(w, h, {bytes, bytes, bytes, bytes}, std::nullopt,
                          BandInterpretation::rgb(true), "UInt8"),
                     cw::kUInt8,
                     {0, 1, 2, 3},
                     true,
                     std::nullopt,
                     std::nullopt,
                     false});
    // The samples of a pixel share one kind. The alpha of 1000 does not fit a byte, so the three
    // colour bands become floats with it.
    cases.push_back({"rgb alpha of another kind",
                     grid(w, h, {bytes, bytes, bytes, big}, std::nullopt,
                          BandInterpretation::rgb(true), "UInt8"),
                     cw::kFloat32,
                     {0, 1, 2, 3},
                     true,
                     std::nullopt,
                     std::nullopt,
                     false});
    // Without the alpha flag the fourth band is not planned at all, and its value of 0.5 therefore
    // does not turn the colours into floats.
    cases.push_back({"rgb without alpha flag",
                     grid(w, h, {bytes, bytes, bytes, halves}, std::nullopt,
                          BandInterpretation::rgb(false), "UInt8"),
                     cw::kUInt8,
                     {0, 1, 2},
                     false,
                     std::nullopt,
                     std::nullopt,
                     false});
    // A hole in one colour band is enough to move all three to floats with NaN as the marker.
    cases.push_back(
        {"rgb incomplete, no nodata",
         grid(w, h, {holes, bytes, bytes}, std::nullopt, BandInterpretation::rgb(false), "UInt8"),
         cw::kFloat32,
         {0, 1, 2},
         false,
         std::nullopt,
         "nan",
         false});
    cases.push_back(
        {"rgb incomplete with nodata",
         grid(w, h, {holes, bytes, bytes}, 0.0, BandInterpretation::rgb(false), "UInt8"),
         cw::kUInt8,
         {0, 1, 2},
         false,
         0,
         "0",
         false});
    // Here the alpha can express the missing cell as transparent, so the bands stay in bytes and
    // need neither fill nor nodata text.
    cases.push_back({"rgba incomplete",
                     grid(w, h, {holes, bytes, bytes, bytes}, std::nullopt,
                          BandInterpretation::rgb(true), "UInt8"),
                     cw::kUInt8,
                     {0, 1, 2, 3},
                     true,
                     std::nullopt,
                     std::nullopt,
                     false});
    cases.push_back({"rgb floats",
                     grid(w, h, {halves, bytes, bytes}, std::nullopt,
                          BandInterpretation::rgb(false), "Float32"),
                     cw::kFloat32,
                     {0, 1, 2},
                     false,
                     std::nullopt,
                     std::nullopt,
                     false});
    for (const auto& c : cases) {
        auto p = cw::band_plan(c.raster, 0);
        ASSERT_TRUE(p.has_value()) << c.what << ": " << p.error();
        EXPECT_EQ(p->kind, c.kind) << c.what;
        EXPECT_EQ(p->samples, c.samples) << c.what;
        EXPECT_EQ(p->alpha, c.alpha) << c.what;
        // The flag and the value are folded into one optional, so `fill` is not compared when
        // has_fill is false.
        EXPECT_EQ(p->has_fill ? std::optional<std::uint16_t>(p->fill) : std::nullopt, c.fill)
            << c.what;
        EXPECT_EQ(cw::nodata_text(c.raster, *p), c.nodata_text) << c.what;
        EXPECT_EQ(p->nearest, c.nearest) << c.what;
        // alpha_sample is a position among the written samples and has a meaning only with alpha;
        // it is the last position in these cases.
        if (p->alpha) {
            EXPECT_EQ(p->alpha_sample, c.samples.size() - 1) << c.what;
        }
        // This is the plan's own code and not the number in the file: RGB is 1 here, while tag 262
        // of an RGB file holds 2.
        EXPECT_EQ(p->photometric,
                  c.raster.interpretation.kind == BandInterpretation::Kind::Rgb ? 1 : 0)
            << c.what;
    }
}

TEST(CogWritePlan, PalettesAndMissingBands) {
    const std::uint32_t w = 32, h = 16;
    std::vector<PaletteEntry> table(4, PaletteEntry{1, 2, 3, 255});
    auto pal = BandInterpretation::palette(table);
    std::vector<float> idx = ramp(w, h, 256);  // uses every index 0..255
    std::vector<float> idx_holes = idx;
    idx_holes[0] = NAN;
    std::vector<float> small(std::size_t{w} * h, 1.0f);
    small[3] = NAN;
    small[4] = 0.0f;
    std::vector<float> frac(std::size_t{w} * h, 1.5f);
    // One message serves several causes: fractional indexes, a nodata value outside 0 to 255, and
    // the second band of a two-band palette raster.
    const std::string refused =
        "a palette raster's indexes must be whole numbers from 0 to 255 to keep its colour table";

    // The missing cell needs an index of its own. All 256 are taken and no nodata value is given,
    // so the export is refused instead of recolouring a cell.
    EXPECT_EQ(
        cw::band_plan(grid(w, h, {idx_holes}, std::nullopt, pal, "UInt8"), 0).error(),
        "the palette's 256 indexes are all used, so none is left for the cells with no value");
    EXPECT_EQ(cw::band_plan(grid(w, h, {frac}, std::nullopt, pal, "UInt8"), 0).error(), refused);
    EXPECT_EQ(cw::band_plan(grid(w, h, {small, small}, std::nullopt, pal, "UInt8"), 1).error(),
              refused);
    EXPECT_EQ(cw::band_plan(grid(w, h, {small}, 300.0, pal, "UInt8"), 0).error(), refused);
    // Bands are counted from 0 in the call and from 1 in the message, hence index 2 and "band 3".
    EXPECT_EQ(cw::band_plan(grid(w, h, {small}), 2).error(), "the raster has no band 3");

    // The missing cell gets the first index that no cell uses, counting from 0. It may lie inside
    // the colour table, as index 2 of these 4 entries does.
    auto free_index = cw::band_plan(grid(w, h, {small}, std::nullopt, pal, "UInt8"), 0);
    ASSERT_TRUE(free_index.has_value());
    EXPECT_TRUE(free_index->has_fill);
    EXPECT_EQ(free_index->fill, 2);  // 0 and 1 are used
    // The average of two palette indexes would be the index of an unrelated colour, so palettes
    // copy a cell.
    EXPECT_TRUE(free_index->nearest);
    EXPECT_EQ(free_index->colour_table, table);
    // A full set of indexes is accepted when no cell is missing, because then no spare one is
    // needed.
    auto full = cw::band_plan(grid(w, h, {idx}, std::nullopt, pal, "UInt8"), 0);
    ASSERT_TRUE(full.has_value());
    EXPECT_FALSE(full->has_fill);
    // A given nodata value is used as the fill, so the search for a free index, which would fail
    // here, does not arise.
    auto given = cw::band_plan(grid(w, h, {idx_holes}, 7.0, pal, "UInt8"), 0);
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->fill, 7);
    // With no valid cell no index is in use, so the search ends at 0.
    std::vector<float> none(std::size_t{w} * h, NAN);
    auto empty = cw::band_plan(grid(w, h, {none}, std::nullopt, pal, "UInt8"), 0);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->has_fill);
    EXPECT_EQ(empty->fill, 0);
}

TEST(CogWriteTile, CentreCellsAveragesAlphaWeightsAndPadding) {
    // 3 x 3 grey + alpha: the overview pixel averages colours weighted by alpha.
    std::vector<float> grey = {10.5f, 20, 30, 40, 50, 60, 70, 80, 90};
    std::vector<float> alpha = {255, 0, 255, 255, 255, 255, 255, 255, 255};
    RasterGrid r =
        grid(3, 3, {grey, alpha}, std::nullopt, BandInterpretation::grey_alpha(), "Float32");
    auto p = *cw::band_plan(r, 0);
    ASSERT_EQ(p.kind, cw::kFloat32);
    std::vector<std::uint8_t> out;
    // At scale 2 the first pixel covers the grey cells 10.5, 20, 40 and 50. The 20 has alpha 0 and
    // drops out, leaving 100.5 / 3 = 33.5; the alpha itself is the plain mean, 765 / 4 = 191.25.
    cw::make_tile(r, p, cw::CogLevel{2, 2, 2, 1, 1}, 0, 0, out);
    // A tile has its full 512 x 512 pixels even for a level of 2 x 2; here with two samples of 4
    // bytes.
    ASSERT_EQ(out.size(), 512u * 512u * 2u * 4u);
    // Samples are interleaved by pixel and rows are 512 pixels long, so pixel 512 + 1 is the
    // second one of the second row.
    auto f32 = [&](std::size_t pixel, std::size_t sample) {
        float v;
        std::memcpy(&v, out.data() + (pixel * 2 + sample) * 4, 4);
        return v;
    };
    EXPECT_FLOAT_EQ(f32(0, 0), (10.5f + 40 + 50) / 3);  // 20 weighs 0
    EXPECT_FLOAT_EQ(f32(0, 1), 255.0f * 3 / 4);
    EXPECT_FLOAT_EQ(f32(1, 0), (30.0f + 60) / 2);  // clipped block at the right edge
    // The last block holds the single cell (2, 2), since the raster ends at 3 x 3; cells beyond
    // the edge do not count in the divisor.
    EXPECT_FLOAT_EQ(f32(512 + 1, 0), 90.0f);
    EXPECT_TRUE(std::isnan(f32(2, 0)));  // beyond the level's width
    // Level 0 takes each cell.
    cw::make_tile(r, p, cw::CogLevel{1, 3, 3, 1, 1}, 0, 0, out);
    EXPECT_EQ(f32(512 + 1, 0), 50.0f);

    // Bytes: halves round away from zero, missing colour zeroes the alpha.
    std::vector<float> g2 = {1, 2, NAN, 4};
    std::vector<float> a2 = {255, 255, 255, 255};
    RasterGrid r2 = grid(2, 2, {g2, a2}, std::nullopt, BandInterpretation::grey_alpha(), "UInt8");
    auto p2 = *cw::band_plan(r2, 0);
    ASSERT_EQ(p2.kind, cw::kUInt8);
    cw::make_tile(r2, p2, cw::CogLevel{2, 1, 1, 1, 1}, 0, 0, out);
    EXPECT_EQ(out[0], 2);  // (1 + 2 + 4) / 3 = 2.33
    // The missing grey leaves the colour average without lowering the averaged alpha. At full
    // resolution, below, the same cell makes its own pixel transparent.
    EXPECT_EQ(out[1], 255);
    cw::make_tile(r2, p2, cw::CogLevel{1, 2, 2, 1, 1}, 0, 0, out);
    EXPECT_EQ(out[512 * 2 + 0], 0);
    EXPECT_EQ(out[512 * 2 + 1], 0);  // missing grey: transparent

    std::vector<float> g3 = {1, 2, 2, 2};
    RasterGrid r3 = grid(2, 2, {g3}, 0.0, BandInterpretation::plain(), "UInt8");
    auto p3 = *cw::band_plan(r3, 0);
    // Two distinct values made the plan choose `nearest`; it is switched off here to reach the
    // averaging code with a band this small.
    p3.nearest = false;
    cw::make_tile(r3, p3, cw::CogLevel{2, 1, 1, 1, 1}, 0, 0, out);
    EXPECT_EQ(out[0], 2);  // 1.75
    std::vector<float> g4 = {1, 2, 0, 0};
    RasterGrid r4 = grid(2, 2, {g4}, 0.0, BandInterpretation::plain(), "UInt8");
    // The plan of r3 can be reused, because r4 also has one byte band with 0 as its nodata value.
    cw::make_tile(r4, p3, cw::CogLevel{2, 1, 1, 1, 1}, 0, 0, out);
    EXPECT_EQ(out[0], 2);  // 1.5 rounds up; the nodata cells are left out
    EXPECT_EQ(out[1], 0);  // padding is the fill
    p3.nearest = true;
    cw::make_tile(r4, p3, cw::CogLevel{2, 1, 1, 1, 1}, 0, 0, out);
    EXPECT_EQ(out[0], 0);  // the centre cell (1, 1) has no value
}

TEST(CogWriteLayout, DirectoriesFirstThenTilesSmallestLevelFirst) {
    const std::uint32_t w = 1000, h = 600;
    std::vector<float> v = ramp(w, h, 251);
    // The ramp stays below 251, so this is the one cell with the nodata value. It lies in the
    // first block of the overview, where the average has to skip it.
    v[0] = 255.0f;
    RasterGrid r = grid(w, h, {v}, 255.0, BandInterpretation::plain(), "UInt8");
    auto bytes = cog_bytes(r);
    WalkFile f = walk(bytes);
    ASSERT_FALSE(f.big);
    ASSERT_EQ(f.ifds.size(), 2u);
    // The first directory follows the 8-byte classic header at once, and the next begins where the
    // first ends.
    EXPECT_EQ(f.ifds[0].at, 8u);
    EXPECT_EQ(f.ifds[1].at, f.ifds[0].end);
    // An absent tag 254 means a normal image; the value 1 on the next directory declares a reduced
    // version of it.
    EXPECT_FALSE(f.ifds[0].tags.count(254));
    EXPECT_EQ(f.ifds[1].tags.at(254).ints, std::vector<std::uint64_t>{1});
    EXPECT_EQ(f.ifds[1].tags.at(256).ints[0], 500u);
    EXPECT_EQ(f.ifds[1].tags.at(257).ints[0], 300u);
    EXPECT_EQ(f.ifds[0].tags.at(42113).text, "255");
    // The scale is stored positive although the rows run southward; the tie point in the next tag
    // places pixel (0, 0) at 10, 50.
    EXPECT_EQ(f.ifds[0].tags.at(33550).reals, (std::vector<double>{0.001, 0.001, 0.0}));
    EXPECT_EQ(f.ifds[0].tags.at(33922).reals, (std::vector<double>{0, 0, 0, 10.0, 50.0, 0}));
    for (const auto& ifd : f.ifds) EXPECT_TRUE(std::is_sorted(ifd.order.begin(), ifd.order.end()));

    // Tiles: the overview's, then the four full-resolution ones in rows,
    // packed with no gaps right after the 8-aligned header block.
    const auto& ov = f.ifds[1].tags.at(324).ints;
    const auto& ovn = f.ifds[1].tags.at(325).ints;
    const auto& full = f.ifds[0].tags.at(324).ints;
    const auto& fulln = f.ifds[0].tags.at(325).ints;
    ASSERT_EQ(ov.size(), 1u);
    ASSERT_EQ(full.size(), 4u);
    EXPECT_EQ(ov[0] % 8, 0u);
    EXPECT_GE(ov[0], f.meta_end);
    // The tiles begin at the next multiple of 8 after the metadata, so the gap is at most 7 bytes.
    EXPECT_LT(ov[0] - f.meta_end, 8u);
    // Adding the byte counts one after another must give each tile's offset and finally the file
    // size, which rules out gaps, overlaps and trailing bytes.
    std::uint64_t at = ov[0] + ovn[0];
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(full[i], at) << i;
        at += fulln[i];
    }
    EXPECT_EQ(at, bytes.size());

    // Tile (1, 1) holds cells from (512, 512); its padding is the fill.
    auto t = inflate_tile(bytes, full[3], fulln[3], 512 * 512);
    // Row 87 and column 487 of this tile are cell (999, 599), the raster's last. One column
    // further right, or one row further down, the padding starts.
    EXPECT_EQ(t[0], static_cast<std::uint8_t>(v[512 * w + 512]));
    EXPECT_EQ(t[87 * 512 + 487], static_cast<std::uint8_t>(v[599 * w + 999]));
    EXPECT_EQ(t[87 * 512 + 488], 255);
    EXPECT_EQ(t[88 * 512], 255);
    auto o = inflate_tile(bytes, ov[0], ovn[0], 512 * 512);
    // The valid cells are 7, 224 and 231, so the pixel is 462 / 3 = 154. Counting the nodata cell
    // would give another result. The next pixel averages 14, 21, 238 and 245 to 129.5, which
    // rounds to 130.
    EXPECT_EQ(o[0], static_cast<std::uint8_t>(
                        std::round((v[1] + v[w] + v[w + 1]) / 3.0)));  // (0, 0) is nodata
    EXPECT_EQ(o[1],
              static_cast<std::uint8_t>(std::round((v[2] + v[3] + v[w + 2] + v[w + 3]) / 4.0)));
}

// 512 is the largest side that needs no overview. One column more gives a second level of 257 x 1,
// where the height stays at 1 and does not become 0.
TEST(CogWriteLayout, SmallRasterHasOneDirectoryAndTinyWideRasterTwo) {
    RasterGrid r =
        grid(512, 512, {ramp(512, 512, 100)}, std::nullopt, BandInterpretation::plain(), "UInt8");
    WalkFile f = walk(cog_bytes(r));
    ASSERT_EQ(f.ifds.size(), 1u);
    EXPECT_FALSE(f.ifds[0].tags.count(254));
    EXPECT_FALSE(f.ifds[0].tags.count(42113));

    RasterGrid wide = grid(513, 1, {ramp(513, 1, 300)});
    WalkFile g = walk(cog_bytes(wide));
    ASSERT_EQ(g.ifds.size(), 2u);
    EXPECT_EQ(g.ifds[0].tags.at(256).ints[0], 513u);
    EXPECT_EQ(g.ifds[1].tags.at(256).ints[0], 257u);
    EXPECT_EQ(g.ifds[1].tags.at(257).ints[0], 1u);
    // Sample format 3 means floating point, and together with 32 bits it describes the default
    // Float32 grid.
    EXPECT_EQ(g.ifds[0].tags.at(339).ints, std::vector<std::uint64_t>{3});
    EXPECT_EQ(g.ifds[0].tags.at(258).ints, std::vector<std::uint64_t>{32});
}

TEST(CogWriteLayout, PaletteAndRgbaTags) {
    std::vector<PaletteEntry> table = {{255, 0, 0, 255}, {0, 255, 0, 255}};
    RasterGrid p = grid(600, 10, {ramp(600, 10, 2)}, std::nullopt,
                        BandInterpretation::palette(table), "UInt8");
    WalkFile f = walk(cog_bytes(p));
    ASSERT_EQ(f.ifds.size(), 2u);
    // A reader can open a smaller level by itself, so both directories have to carry the colour
    // map.
    for (const auto& ifd : f.ifds) {
        EXPECT_EQ(ifd.tags.at(262).ints[0], 3u);
        EXPECT_EQ(ifd.tags.at(320).ints.size(), 768u);
        EXPECT_EQ(ifd.tags.at(320).ints[0], 65535u);
        // The greens start at 256, so this is the green of entry 1.
        EXPECT_EQ(ifd.tags.at(320).ints[256 + 1], 65535u);
    }
    std::vector<float> c = ramp(40, 30, 256);
    RasterGrid rgba =
        grid(40, 30, {c, c, c, c}, std::nullopt, BandInterpretation::rgb(true), "UInt8");
    WalkFile g = walk(cog_bytes(rgba));
    EXPECT_EQ(g.ifds[0].tags.at(262).ints[0], 2u);
    EXPECT_EQ(g.ifds[0].tags.at(277).ints[0], 4u);
    // The value 2 declares the extra sample as alpha that has not been multiplied into the
    // colours.
    EXPECT_EQ(g.ifds[0].tags.at(338).ints, std::vector<std::uint64_t>{2});
    // The bit depth is listed once per sample, so four values.
    EXPECT_EQ(g.ifds[0].tags.at(258).ints, (std::vector<std::uint64_t>{8, 8, 8, 8}));
    EXPECT_FALSE(g.ifds[0].tags.count(42113));
}

TEST(CogWriteLayout, BigTiffHeaderAndWideEntries) {
    RasterGrid r =
        grid(600, 600, {ramp(600, 600, 9)}, std::nullopt, BandInterpretation::plain(), "UInt8");
    cw::WriterContext ctx;
    ctx.raster = &r;
    ctx.plan = *cw::band_plan(r, 0);
    ctx.keys = *geotiff::keys_for_crs(r.crs);
    auto levels = *cw::make_levels(600, 600);
    // Asking for the wide layout directly tests BigTIFF with a 600 x 600 raster; a finished file
    // would need to pass 4 GB to get it.
    auto block = cw::lay_out(cw::level_ifds(ctx, levels, true), true);
    // The padding belongs to the block, so tiles appended to it start at a multiple of 8.
    EXPECT_EQ(block.bytes.size() % 8, 0u);
    WalkFile f = walk(block.bytes);
    EXPECT_TRUE(f.big);
    ASSERT_EQ(f.ifds.size(), 2u);
    // The BigTIFF header is 16 bytes long, twice the classic one.
    EXPECT_EQ(f.ifds[0].at, 16u);
    EXPECT_EQ(f.ifds[0].tags.at(324).type, 16u);
    EXPECT_EQ(f.ifds[0].tags.at(324).count, 4u);
    // Two arrays per level; four offsets no longer fit inline, one does.
    ASSERT_EQ(block.patches.size(), 4u);
    // The position is taken from the patch itself, so this line tests its directory and role;
    // where it lies is tested next.
    EXPECT_EQ(block.patches[0],
              (cw::OffsetPatch{0, block.patches[0].position, cw::kRoleTileOffsets}));
    // Four 8-byte offsets take 32 bytes, too many for the 8-byte field, so they stand behind both
    // directories.
    EXPECT_GE(block.patches[0].position, f.ifds[1].end);
    EXPECT_EQ(block.patches[0].position % 2, 0u);
    EXPECT_EQ(block.patches[3].ifd, 1u);
    EXPECT_LT(block.patches[3].position, f.ifds[1].end);  // inline
}

// Tiles may finish in another order with more threads, yet their bytes and offsets have to be the
// same. The data mixes holes and changing alpha so that averages involve unequal weights.
TEST(CogWriteThreads, BytesDoNotDependOnTheThreadCount) {
    const std::uint32_t w = 1300, h = 1100;
    std::vector<float> a(std::size_t{w} * h), alpha(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = i % 97 == 0 ? NAN : std::sin(static_cast<float>(i) * 0.001f) * 100.0f;
        alpha[i] = static_cast<float>(i % 256);
    }
    RasterGrid r = grid(w, h, {a, a, a, alpha}, std::nullopt, BandInterpretation::rgb(true));
    auto one = cog_bytes(r, 1);
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(walk(one).ifds.size(), 3u);
    // Seven threads are more than the 4 tiles and the 1 tile of the two overview levels, so some
    // may find no work there.
    EXPECT_EQ(cog_bytes(r, 2), one);
    EXPECT_EQ(cog_bytes(r, 7), one);
}

namespace cogwrite_test_h {

// Random whole samples in [0, top], about one cell in `hole_every` missing.
std::vector<float> random_band(std::uint32_t w, std::uint32_t h, std::uint32_t top,
                               std::uint32_t hole_every, std::mt19937& rng) {
    // hole_every must be at least 1, because the upper bound below is hole_every - 1. At 9, about
    // 11 percent of the cells become NaN. The generator is passed by reference, so successive
    // bands differ.
    std::vector<float> v(std::size_t{w} * h);
    std::uniform_int_distribution<std::uint32_t> value(0, top);
    std::uniform_int_distribution<std::uint32_t> hole(0, hole_every - 1);
    for (auto& x : v) x = hole(rng) == 0 ? NAN : static_cast<float>(value(rng));
    return v;
}

// Every tile of every level of `bytes` against the tile the full-resolution
// reference (make_tile) gives for the same level.
void expect_tiles_match_reference(const RasterGrid& r, const std::vector<std::uint8_t>& bytes) {
    // The plan and levels are derived again from the raster for band 0, the band cog_bytes writes
    // by default. A file written for another band would not match.
    auto plan = cw::band_plan(r, 0);
    ASSERT_TRUE(plan.has_value());
    auto levels = cw::make_levels(r.width, r.height);
    ASSERT_TRUE(levels.has_value());
    const WalkFile f = walk(bytes);
    ASSERT_EQ(f.ifds.size(), levels->size());
    // An RGBA byte tile unpacks to 512 * 512 * 4 * 1 = 1048576 bytes.
    const std::size_t raw = 512 * 512 * plan->samples.size() * plan->bytes_per_sample();
    std::vector<std::uint8_t> expected;
    for (std::size_t l = 0; l < levels->size(); ++l) {
        const auto& offsets = f.ifds[l].tags.at(324).ints;
        const auto& counts = f.ifds[l].tags.at(325).ints;
        const cw::CogLevel& lv = (*levels)[l];
        ASSERT_EQ(offsets.size(), lv.tile_count());
        for (std::uint32_t b = 0; b < lv.tiles_down; ++b) {
            for (std::uint32_t a = 0; a < lv.tiles_across; ++a) {
                // Tiles are numbered row by row: with 4 across, tile (1, 2) is number 9.
                const std::size_t t = std::size_t{b} * lv.tiles_across + a;
                cw::make_tile(r, *plan, lv, a, b, expected);
                EXPECT_TRUE(inflate_tile(bytes, offsets[t], counts[t], raw) == expected)
                    << "level " << l << " tile " << a << "," << b;
            }
        }
    }
}

}  // namespace cogwrite_test_h

TEST(CogWritePyramid, OverviewsFromTheLevelBeforeEqualThoseFromFullResolution) {
    // The fixed seed makes a failure repeatable with the same standard library. One generator
    // serves all cases, so inserting or moving a case changes the data of those after it.
    std::mt19937 rng(20261217);
    struct Case {
        const char* what;
        std::uint32_t w, h;
        std::uint32_t bands, top, hole_every;
        std::optional<double> nodata;
        BandInterpretation interp;
        const char* type;
        std::uint8_t kind;
        bool alpha;
    };
    // Odd sides leave clipped blocks at the edges of several levels: 1537 x 1031 becomes 769 x 516
    // and then 385 x 258, and the tall case needs four levels because 2061 passes through 1031 and
    // 516 to 258.
    const std::vector<Case> cases = {
        {"bytes with nodata", 1537, 1031, 1, 255, 9, 0.0, BandInterpretation::plain(), "UInt8",
         cw::kUInt8, false},
        {"bytes, tall", 701, 2061, 1, 255, 50, 3.0, BandInterpretation::plain(), "UInt8",
         cw::kUInt8, false},
        {"16-bit", 1029, 2050, 1, 65535, 13, 65535.0, BandInterpretation::plain(), "UInt16",
         cw::kUInt16, false},
        {"RGBA", 1537, 1031, 4, 255, 11, std::nullopt, BandInterpretation::rgb(true), "UInt8",
         cw::kUInt8, true},
        {"16-bit grey and alpha", 1100, 1500, 2, 65535, 17, 7.0, BandInterpretation::grey_alpha(),
         "UInt16", cw::kUInt16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<float>> bands;
        for (std::uint32_t b = 0; b < c.bands; ++b)
            bands.push_back(random_band(c.w, c.h, c.top, c.hole_every, rng));
        // Many cells with the nodata value, and in alpha plans whole
        // transparent and whole opaque stretches as well.
        const std::size_t n = std::size_t{c.w} * c.h;
        // The condition on nodata is part of the loop test, so without a nodata value the loop
        // does nothing. The values go into the first band.
        for (std::size_t i = 0; c.nodata && i < n; i += 5)
            bands[0][i] = static_cast<float>(*c.nodata);
        if (c.alpha) {
            auto& alpha = bands.back();
            // Runs of 600 cells repeat in threes: cells 0 to 599 are transparent, 600 to 1199
            // opaque, and 1200 to 1799 keep their random alpha and holes.
            for (std::size_t i = 0; i < n; ++i) {
                if ((i / 600) % 3 == 0) alpha[i] = 0.0f;
                if ((i / 600) % 3 == 1) alpha[i] = static_cast<float>(c.top);
            }
        }
        RasterGrid r = grid(c.w, c.h, bands, c.nodata, c.interp, c.type);
        auto plan = cw::band_plan(r, 0);
        ASSERT_TRUE(plan.has_value());
        ASSERT_EQ(plan->kind, c.kind);
        ASSERT_EQ(plan->alpha, c.alpha);
        // Were `nearest` set, overviews would copy cells and the averaging under test would not
        // run.
        ASSERT_FALSE(plan->nearest);
        const auto one = cog_bytes(r, 1);
        ASSERT_FALSE(one.empty());
        // The single-threaded file is checked against the reference, and the threaded one needs
        // only to equal that file.
        expect_tiles_match_reference(r, one);
        EXPECT_EQ(cog_bytes(r, 3), one);
    }
}

TEST(CogWriteTile, FullResolutionWholeSamplesRoundHalvesAwayClampAndFill) {
    const std::vector<float> tricky = {
        0.0f,   0.49999997f, 0.5f,     1.5f,     2.5f,     3.0f,     254.49998f, 254.5f, 255.0f,
        255.5f, 300.0f,      -0.5f,    -7.0f,    NAN,      INFINITY, -INFINITY,  1e30f,  17.2f,
        128.5f, 65534.5f,    65535.0f, 65535.5f, 70000.0f, 32767.5f, 32768.0f};
    // 601 cells a row: whole runs and a ragged end, each value at many places.
    const std::uint32_t w = 601, h = 3;
    std::vector<float> v(std::size_t{w} * h);
    // The 7 has no factor in common with the list's 25 values, so 25 neighbouring cells in a row
    // meet each value once; the row number shifts the pattern.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = tricky[(i * 7 + i / w) % tricky.size()];
    for (const bool sixteen : {false, true}) {
        SCOPED_TRACE(sixteen ? "UInt16" : "UInt8");
        RasterGrid r = grid(w, h, {v}, 3.0, BandInterpretation::plain(), "Float32");
        // The plan is built by hand, since band_plan keeps Float32 rasters as floats and this test
        // needs integers. The fill of 7 differs from the nodata value 3, which shows that nodata
        // cells are replaced and not copied.
        cw::CogBandPlan p;
        p.samples = {0};
        p.kind = sixteen ? cw::kUInt16 : cw::kUInt8;
        p.has_fill = true;
        p.fill = 7;
        const double hi = sixteen ? 65535.0 : 255.0;
        std::vector<std::uint8_t> out;
        // The width of 601 splits into a full tile column of 512 and a second one with 89 cells
        // and padding.
        for (std::uint32_t column = 0; column < 2; ++column) {
            cw::make_tile(r, p, cw::CogLevel{1, w, h, 2, 1}, column, 0, out);
            // The fourth row lies below the raster's three and must hold the fill.
            for (std::uint32_t y = 0; y < 4; ++y) {
                for (std::uint32_t i = 0; i < 512; ++i) {
                    const std::uint64_t x = std::uint64_t{512} * column + i;
                    double want = 7.0;  // missing, nodata and beyond the edge
                    if (y < h && x < w) {
                        const float cell = v[y * w + x];
                        // Infinities count as missing and get the fill, while 1e30 is finite and
                        // is clamped to the top value. Working in double matters: 0.49999997 + 0.5
                        // stays below 1 and gives 0, where a float sum could round up to 1.
                        if (std::isfinite(cell) && cell != 3.0f)
                            want = std::floor(std::clamp<double>(cell, 0.0, hi) + 0.5);
                    }
                    const std::size_t at = std::size_t{y} * 512 + i;
                    // The low byte comes first, as in the little-endian file.
                    const double got = sixteen ? out[2 * at] + 256.0 * out[2 * at + 1] : out[at];
                    ASSERT_EQ(got, want) << "cell " << x << "," << y;
                }
            }
        }
    }
}

TEST(CogWritePyramid, ValuesTheSumsCannotHoldExactlyStillAverageFromFullResolution) {
    // Fractions in a byte raster and weights beyond 16 bits: the overviews
    // come from the full-resolution cells.
    const std::uint32_t w = 1300, h = 900;
    std::vector<float> frac(std::size_t{w} * h);
    std::vector<float> grey(frac.size()), alpha(frac.size());
    for (std::size_t i = 0; i < frac.size(); ++i) {
        // The values run from 0 to about 254.9 in steps of 0.1, so rounding before averaging could
        // give another result than averaging the cells themselves.
        frac[i] = static_cast<float>(i % 2550) * 0.1f;
        grey[i] = static_cast<float>(i % 200);
        alpha[i] = i % 7 == 0 ? 0.3f : 255.0f;
    }
    RasterGrid fractions = grid(w, h, {frac}, std::nullopt, BandInterpretation::plain(), "UInt8");
    // The declared type keeps the plan in bytes in spite of the fractions. The assertion holds the
    // test to that combination.
    ASSERT_EQ(cw::band_plan(fractions, 0)->kind, cw::kUInt8);
    expect_tiles_match_reference(fractions, cog_bytes(fractions, 2));
    RasterGrid weights =
        grid(w, h, {grey, alpha}, std::nullopt, BandInterpretation::grey_alpha(), "UInt8");
    ASSERT_EQ(cw::band_plan(weights, 0)->kind, cw::kUInt8);
    expect_tiles_match_reference(weights, cog_bytes(weights, 2));
}

TEST(CogWriteFile, WritesTheSameBytesAndReplacesOnlyOnSuccess) {
    tests::TempDir dir;
    RasterGrid r =
        grid(700, 300, {ramp(700, 300, 200)}, std::nullopt, BandInterpretation::plain(), "UInt8");
    const std::string path = dir.at("out.tif");
    // An earlier file with other contents makes it visible that the export replaces it.
    dir.put("out.tif", "old");
    auto s = write_geotiff_export(r, 0, path);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->levels,
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{700, 300}, {350, 150}}));
    EXPECT_FALSE(s->big_tiff);
    const std::string written = tests::TempDir::read(path);
    EXPECT_EQ(s->bytes, written.size());
    auto mem = cog_bytes(r);
    EXPECT_EQ(std::string(mem.begin(), mem.end()), written);
    // The directory holds the finished file alone, so no temporary one was left behind.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.tif"});

    RasterGrid south_up = r;
    // The field is changed on a copy of a finished grid, which bypasses the checks in
    // RasterGrid::make.
    south_up.georef.dy = 0.001;
    dir.put("keep.tif", "old");
    auto bad = write_geotiff_export(south_up, 0, dir.at("keep.tif"));
    EXPECT_EQ(bad.error(), "COG: only north-up rasters can be exported for now");
    // A refused export leaves the existing file as it was and adds no new name to the directory.
    EXPECT_EQ(tests::TempDir::read(dir.at("keep.tif")), "old");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"keep.tif", "out.tif"}));
    RasterGrid west = r;
    west.georef.dx = -0.001;
    EXPECT_EQ(write_cog_bytes(west, 0).error(),
              "COG: only north-up rasters can be exported for now");

    // locate turns the grid into one without coordinates. The message quotes "test", the name
    // given by the shared fixture.
    auto unplaced = picture::locate(r);
    ASSERT_TRUE(unplaced.has_value());
    EXPECT_EQ(write_cog_bytes(*unplaced, 0).error(),
              "COG: test has no coordinates: georeference it first (raster.georeference)");
    EXPECT_EQ(write_geotiff_export(r, 1, dir.at("x.tif")).error(), "COG: the raster has no band 2");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"keep.tif", "out.tif"}));
    // The folder does not exist, so the system's own error text comes through without the COG
    // prefix.
    EXPECT_EQ(write_geotiff_export(r, 0, dir.at("no/such/folder.tif")).error(),
              "No such file or directory");
}

TEST(CogWriteFile, TemporaryNameNeverFollowsAPlantedLink) {
    tests::TempDir dir;
    RasterGrid r =
        grid(10, 10, {ramp(10, 10, 5)}, std::nullopt, BandInterpretation::plain(), "UInt8");
    // Plant links at the next few temporary names, pointing at a victim file.
    dir.put("victim", "precious");
    // The counter tells which number the next temporary name will get. Links are made for four
    // numbers, so the test still holds if a few are used up before the write.
    const std::uint64_t next = base::peek_temp_counter();
    for (std::uint64_t k = next; k < next + 4; ++k) {
        // This pattern has to equal the naming in the atomic file code: process id, counter, then
        // .tmp. If it differed, the export would succeed and the expectation below would fail.
        std::filesystem::create_symlink(dir.dir / "victim",
                                        dir.dir / (".out.tif." + std::to_string(::getpid()) + "." +
                                                   std::to_string(k) + ".tmp"));
    }
    // The name is already taken, so the export must give up; opening it in the ordinary way would
    // write through the link into the victim file.
    auto s = write_geotiff_export(r, 0, dir.at("out.tif"));
    EXPECT_FALSE(s.has_value());
    EXPECT_EQ(tests::TempDir::read(dir.at("victim")), "precious");
    EXPECT_FALSE(std::filesystem::exists(dir.at("out.tif")));
}

// The cases vary the number of bands and their values, and the walk over the bytes checks the
// tags. The geographic tags are the same throughout because the grids share one placement.
TEST(CogWriteStriped, ImageTypesAndGeoTags) {
    const std::uint32_t w = 30, h = 20;
    std::vector<float> c = ramp(w, h, 256);
    std::vector<float> halves(c.size(), 0.5f);
    std::vector<float> beyond(c.size(), 300.0f);
    struct Case {
        const char* what;
        RasterGrid raster;
        std::uint64_t spp;
        std::uint64_t bits;
    };
    std::vector<Case> cases;
    cases.push_back({"rgb bytes",
                     grid(w, h, {c, c, c}, std::nullopt, BandInterpretation::rgb(false), "UInt8"),
                     3, 8});
    // The fourth band is written although the alpha flag is false, unlike in the tiled plan, which
    // leaves such a band out.
    cases.push_back(
        {"rgba bytes",
         grid(w, h, {c, c, c, c}, std::nullopt, BandInterpretation::rgb(false), "UInt8"), 4, 8});
    // Every band is kept: one beyond the bytes makes the file floats.
    cases.push_back(
        {"rgb, fourth band beyond bytes",
         grid(w, h, {c, c, c, beyond}, std::nullopt, BandInterpretation::rgb(true), "UInt8"), 4,
         32});
    cases.push_back(
        {"float rgba",
         grid(w, h, {halves, c, c, c}, std::nullopt, BandInterpretation::rgb(true), "Float32"), 4,
         32});
    cases.push_back(
        {"float rgb and a plain band",
         grid(w, h, {halves, c, c, c}, std::nullopt, BandInterpretation::rgb(false), "Float32"), 4,
         32});
    // The nodata value -1.5 cannot be stored in a byte, so a band of whole bytes is written as
    // 32-bit floats.
    cases.push_back({"grey", grid(w, h, {c}, -1.5, BandInterpretation::plain(), "UInt8"), 1, 32});
    for (const auto& k : cases) {
        auto bytes = export_geotiff(k.raster, 0);
        ASSERT_TRUE(bytes.has_value()) << k.what << ": " << bytes.error();
        WalkFile f = walk(*bytes);
        ASSERT_EQ(f.ifds.size(), 1u) << k.what;
        const auto& t = f.ifds[0].tags;
        EXPECT_EQ(t.at(277).ints[0], k.spp) << k.what;
        EXPECT_EQ(t.at(258).ints[0], k.bits) << k.what;
        // Compression 8 is Deflate.
        EXPECT_EQ(t.at(259).ints[0], 8u) << k.what;
        EXPECT_TRUE(t.count(273) && !t.count(324)) << k.what;  // strips, not tiles
        // A fourth sample goes beyond the three colours, so TIFF needs the extra-samples tag; with
        // one or three samples it is absent.
        EXPECT_EQ(t.count(338), k.spp == 4 ? 1u : 0u) << k.what;
        EXPECT_EQ(t.at(33550).reals, (std::vector<double>{0.001, 0.001, 0.0})) << k.what;
        EXPECT_EQ(t.at(33922).reals, (std::vector<double>{0, 0, 0, 10.0, 50.0, 0})) << k.what;
        // The first four numbers are the header, ending in the count of 3 keys. The keys follow in
        // fours: 1024 is 2 for a geographic system, 1025 is 1 for cells as areas, and 2048 names
        // EPSG 4326.
        EXPECT_EQ(t.at(34735).ints, (std::vector<std::uint64_t>{1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0,
                                                                1, 1, 2048, 0, 1, 4326}))
            << k.what;
        // The grey case alone has a nodata value, so the text is fixed; in the others the tag has
        // to be absent.
        EXPECT_EQ(t.count(42113) ? t.at(42113).text : "", k.raster.nodata ? "-1.5" : "") << k.what;
    }
    RasterGrid one = grid(w, h, {c});
    // The refusals are worded as for the tiled export but start with "GeoTIFF", so each exporter
    // names itself.
    EXPECT_EQ(export_geotiff(one, 1).error(), "GeoTIFF: the raster has no band 2");
    RasterGrid flipped = one;
    flipped.georef.dy = 1.0;
    EXPECT_EQ(export_geotiff(flipped, 0).error(),
              "GeoTIFF: only north-up rasters can be exported for now");
    auto unplaced = picture::locate(one);
    EXPECT_EQ(export_geotiff(*unplaced, 0).error(),
              "GeoTIFF: test has no coordinates: georeference it first (raster.georeference)");
}

TEST(CogWriteStriped, RoundTripThroughOurReader) {
    const std::uint32_t w = 64, h = 48;
    std::vector<float> v = ramp(w, h, 300);
    // The hole is written as -9999 and has to come back as NaN, not as the number.
    v[10] = NAN;
    RasterGrid r = grid(w, h, {v}, -9999.0);
    auto bytes = export_geotiff(r, 0);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    auto back = open_geotiff_bytes(*bytes, "back");
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    // The nodata value must survive as well, so that a second export could mark the hole the same
    // way.
    EXPECT_EQ(back->nodata, std::optional<double>(-9999.0));
    EXPECT_EQ(back->georef, r.georef);
    ASSERT_EQ(back->bands.size(), 1u);
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (std::isnan(v[i])) {
            EXPECT_TRUE(std::isnan(back->bands[0].samples[i]));
        } else {
            // The ramp's whole numbers below 300 are exact as floats, so equality is demanded.
            // ASSERT stops at the first difference and avoids thousands of messages.
            ASSERT_EQ(back->bands[0].samples[i], v[i]) << i;
        }
    }
}

}  // namespace orvella::data
