// Tiled GeoTIFF access over kept byte ranges: the level walk on hand-made
// directory chains, its refusals, and GDAL-made cloud-optimised files opened
// and read tile by tile, fetching only what the reader asks for.
#include "data/raster/cog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "data/raster/geotiff.hpp"
#include "gdal_fixtures.hpp"
#include "kept_fetch.hpp"
#include "temp_dir.hpp"
#include "tiny_tiff.hpp"

namespace cog_test {

namespace od = orvella::data;
namespace gt = orvella::data::geotiff;
namespace tt = orvella::tests::tiny_tiff;
namespace ot = orvella::tests;
namespace kf = orvella::tests::kept_fetch;

using Bytes = std::vector<std::uint8_t>;

// Copies the half-open range from start up to but not including end into a shared block that can't
// be changed, so the kept part doesn't depend on the file vector afterwards.
gt::KeptBytes slice(const Bytes& file, std::uint64_t start, std::uint64_t end) {
    return std::make_shared<const Bytes>(file.begin() + static_cast<std::ptrdiff_t>(start),
                                         file.begin() + static_cast<std::ptrdiff_t>(end));
}

// Everything of the file kept.
gt::KeptPartsReader all_of(const Bytes& file) {
    // The empty reader is given the file's full length, and one part starting at 0 then covers all
    // of it, so no read inside the file can find a gap.
    return gt::KeptParts::insert(gt::KeptPartsReader(file.size(), nullptr, nullptr), 0,
                                 slice(file, 0, file.size()));
}

// open_geotiff from the first 16 bytes on, fetching each missing range;
// counts the rounds.
orvella::base::Result<gt::OpenOutcome<od::CogInfo>> open_fetching(const Bytes& file,
                                                                  gt::KeptPartsReader& reader,
                                                                  int& rounds) {
    // Replaces the caller's reader, dropping any ranges it held. The 16 bytes are enough for the
    // 8-byte classic header but not for a directory.
    reader = gt::KeptParts::insert(gt::KeptPartsReader(file.size(), nullptr, nullptr), 0,
                                   slice(file, 0, 16));
    // Runs the open again over the kept ranges after each fetch, until it stops asking for bytes.
    // The reader is the caller's, so later reads can go on from the ranges gathered here.
    return kf::fetch_until_ready(
        file, reader, [](const gt::KeptPartsReader& r) { return od::open_geotiff(r); }, 200,
        rounds);
}

// A tiled grey level of w x h pixels in 16 x 16 tiles whose index points
// nowhere (the walk does not read tiles); `subfile` is NewSubfileType.
std::vector<tt::Entry> level(std::uint32_t w, std::uint32_t h, std::uint32_t subfile,
                             std::uint32_t tile = 16,
                             std::optional<std::uint32_t> index_len = std::nullopt) {
    // Rounds up in both directions: 64 x 48 pixels in tiles of 16 need 4 x 3 = 12 entries. Passing
    // index_len makes an index whose length doesn't fit the image.
    const std::uint32_t n = index_len.value_or(((w + tile - 1) / tile) * ((h + tile - 1) / tile));
    std::vector<std::uint32_t> offsets(n, 8), counts(n, 1);
    // The entries are in rising tag order, as TIFF asks. Tags 322 and 323 are the tile size, 324
    // and 325 the tile offsets and byte counts.
    return {tt::longs(254, {subfile}), tt::longs(256, {w}),    tt::longs(257, {h}),
            tt::shorts(258, {8}),      tt::shorts(259, {1}),   tt::shorts(262, {1}),
            tt::shorts(277, {1}),      tt::longs(322, {tile}), tt::longs(323, {tile}),
            tt::longs(324, offsets),   tt::longs(325, counts)};
}

// In NewSubfileType, 1 marks a reduced image and 4 a mask, so 5 is the mask of a reduced image. Of
// the six directories, 1 and 4 are masks and 2 is marked reduced but is as wide as the full image.
// That leaves 0, 3 and 5 as levels.
TEST(CogOpen, LevelsSkipMasksAndWideDirectories) {
    const Bytes data(16, 0);
    const Bytes file =
        tt::build({level(64, 48, 0) + tt::lonlat_tags(10, 50, 0.25), level(64, 48, 4),
                   level(64, 48, 1), level(32, 24, 1), level(32, 24, 5), level(16, 12, 1)},
                  data);
    auto got = od::open_geotiff(all_of(file));
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(got->ready());
    const od::CogInfo& info = *got->ready();
    ASSERT_EQ(info.levels.size(), 3u);
    const std::vector<std::uint64_t> dirs = {0, 3, 5};
    const std::vector<std::uint32_t> widths = {64, 32, 16};
    for (std::size_t i = 0; i < 3; ++i) {
        // The index counts the skipped directories too, since it has to find the directory in the
        // file and not its place in the list of levels.
        EXPECT_EQ(info.levels[i].directory_index, dirs[i]);
        EXPECT_EQ(info.levels[i].width, widths[i]);
        EXPECT_EQ(info.levels[i].tile_width, 16u);
        EXPECT_EQ(info.levels[i].tile_offsets.size(), info.levels[i].tile_byte_counts.size());
    }
    EXPECT_EQ(info.levels[0].tile_offsets.size(), 12u);
    EXPECT_EQ(info.crs, od::Crs::lonlat());
    // Only the first directory carries coordinates. The y step is negative because rows run from
    // north to south.
    EXPECT_EQ(info.georef, (od::GeoTransform{10, 50, 0.25, -0.25}));
    EXPECT_EQ(info.bands, 1u);
    EXPECT_EQ(info.sample_type, "UInt8");
    EXPECT_FALSE(info.separate);
}

// Runs each pair of bit depth and sample format (1 unsigned, 2 signed, 3 floating point) through
// the tiled open and the whole-file read. Comparing the two with each other and with the table
// catches a name that is wrong in both as well as one that differs.
TEST(CogOpen, SampleTypeIsTheOneAWholeReadNames) {
    const struct {
        std::uint16_t bits, format;
        const char* name;
    } cases[] = {{8, 1, "UInt8"},    {8, 2, "Int8"},    {16, 1, "UInt16"}, {16, 2, "Int16"},
                 {16, 3, "Float16"}, {32, 1, "UInt32"}, {32, 2, "Int32"},  {32, 3, "Float32"},
                 {64, 1, "UInt64"},  {64, 2, "Int64"},  {64, 3, "Float64"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One 16 x 16 tile of zeros at the front of the file.
        const Bytes data(16u * 16u * c.bits / 8, 0);
        // The tile's data comes right after the 8-byte classic header, hence the offset 8. Its
        // length follows the sample size: 16 x 16 samples of 64 bits are 2048 bytes.
        std::vector<tt::Entry> tags = {
            tt::longs(256, {16}),       tt::longs(257, {16}),
            tt::shorts(258, {c.bits}),  tt::shorts(259, {1}),
            tt::shorts(262, {1}),       tt::shorts(277, {1}),
            tt::longs(322, {16}),       tt::longs(323, {16}),
            tt::longs(324, {8}),        tt::longs(325, {static_cast<std::uint32_t>(data.size())}),
            tt::shorts(339, {c.format})};
        const Bytes file = tt::build({tags + tt::lonlat_tags(10, 50, 0.25)}, data);
        auto whole = od::open_geotiff_bytes(file, "w");
        ASSERT_TRUE(whole) << whole.error();
        auto got = od::open_geotiff(all_of(file));
        ASSERT_TRUE(got) << got.error();
        ASSERT_TRUE(got->ready());
        EXPECT_EQ(got->ready()->sample_type, whole->sample_type);
        EXPECT_EQ(got->ready()->sample_type, c.name);
    }
}

// Separates two results that aren't ready. A file the tile reader can't serve, but a whole read
// can, is a success that carries a reason. A file that is refused is an error with a message.
TEST(CogOpen, OutcomesAndRefusals) {
    const Bytes data(16, 0);
    const auto geo = tt::lonlat_tags(10, 50, 0.25);
    // Each case fills one of the two texts: read_whole for a file handed on to the whole read,
    // error for a refusal.
    struct Case {
        const char* what;
        Bytes file;
        std::string read_whole;  // empty: a failure
        std::string error;
    };
    // The "big tiles" image needs 2 x 2 tiles but its index has one entry. The expected message is
    // about the tile size, so the size has to be checked before the length of the index.
    const std::vector<Case> cases = {
        {"strips", tt::build({tt::gray8_tags(8, 2, 8, 16) + geo}, data),
         "a GeoTIFF in strips is read whole", ""},
        {"no coordinates", tt::build({level(64, 48, 0)}, data),
         "a rotated image, or one without coordinates, is read whole", ""},
        {"every directory a mask", tt::build({level(64, 48, 4) + geo}, data), "no image", ""},
        {"big tiles", tt::build({level(8192, 8192, 0, 4096, 1) + geo}, data), "",
         "GeoTIFF: tiles of 4096 \u00d7 4096 pixels"},
        {"no coordinate system",
         tt::build({level(64, 48, 0) + tt::lonlat_tags(500000, 50, 0.25, false)}, data), "",
         "GeoTIFF: the file's coordinate system isn't recognised"},
    };
    for (const Case& c : cases) {
        auto got = od::open_geotiff(all_of(c.file));
        if (c.read_whole.empty()) {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(got) << c.what << ": " << got.error();
        ASSERT_TRUE(got->read_whole()) << c.what;
        EXPECT_EQ(got->read_whole()->reason, c.read_whole) << c.what;
    }
}

TEST(CogOpen, LyingTileIndexes) {
    const Bytes data(16, 0);
    const auto geo = tt::lonlat_tags(10, 50, 0.25);
    // The counts come from the stated size: 1,000,000 / 16 = 62,500 tiles each way makes
    // 3,906,250,000. A width of 32768 gives 2048 tiles across, and 1025 rows of them make
    // 2,099,200. 1024 rows make 2,097,152, exactly the 16 MiB of 8-byte entries, so that case
    // passes the count and fails on the index instead.
    struct Case {
        const char* what;
        std::uint32_t w, h;
        const char* error;
    };
    // Counted before any index is read: past the level limit, and past what
    // one tile list the decoder hands over (16 MiB of 8-byte entries) holds
    // though within the level limit. The index itself holds one entry.
    const Case cases[] = {
        {"past the level limit", 1'000'000, 1'000'000, "GeoTIFF: 3906250000 tiles is too many"},
        {"past the list limit", 32768, 16400, "GeoTIFF: 2099200 tiles is too many"},
        {"at the list limit, index short", 32768, 16384,
         "GeoTIFF: the tile index is shorter than the image"},
    };
    for (const Case& c : cases) {
        auto got = od::open_geotiff(all_of(tt::build({level(c.w, c.h, 0, 16, 1) + geo}, data)));
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.error) << c.what;
    }
    // A short index of a small level: the decoder pads it, and every missing
    // tile points at nothing.
    auto short_index = od::open_geotiff(all_of(tt::build({level(256, 256, 0, 16, 3) + geo}, data)));
    // 256 x 256 pixels need 16 x 16 = 256 tiles but the index lists 3. The open still succeeds,
    // and the other 253 get a byte count of 0.
    ASSERT_TRUE(short_index) << short_index.error();
    ASSERT_TRUE(short_index->ready());
    const od::CogInfoLevel& l = short_index->ready()->levels.at(0);
    ASSERT_EQ(l.tile_offsets.size(), 256u);
    for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(l.tile_byte_counts[t], 1u) << t;
    for (std::size_t t = 3; t < 256; ++t) EXPECT_EQ(l.tile_byte_counts[t], 0u) << t;
}

TEST(CogOpen, TagBytesNotKeptAskForThemFirst) {
    // Everything kept but the no-data text: the decoder would skip the tag
    // and the walk would succeed without it; the missing bytes come first.
    const Bytes data(16, 0);
    // A text that occurs nowhere earlier in the file, so the search below finds the tag's own
    // bytes.
    const std::string text = "-9999.25";
    const Bytes file = tt::build({level(64, 48, 0) + tt::lonlat_tags(10, 50, 0.25) +
                                  std::vector<tt::Entry>{tt::ascii(42113, text)}},
                                 data);
    const auto at = std::search(file.begin(), file.end(), text.begin(), text.end());
    ASSERT_NE(at, file.end());
    const std::uint64_t start = static_cast<std::uint64_t>(at - file.begin());
    // The complete file is opened first, to show that the tag is read and gives -9999.25 when its
    // bytes are there.
    auto whole = od::open_geotiff(all_of(file));
    ASSERT_TRUE(whole && whole->ready());
    EXPECT_EQ(whole->ready()->nodata, -9999.25);
    // Two inserts leave a hole of 9 bytes: the 8 characters and the zero that ends them.
    // Everything before and after stays kept, so nothing else can cause a request.
    auto holed = gt::KeptParts::insert(gt::KeptPartsReader(file.size(), nullptr, nullptr), 0,
                                       slice(file, 0, start));
    holed = gt::KeptParts::insert(std::move(holed), start + text.size() + 1,
                                  slice(file, start + text.size() + 1, file.size()));
    auto got = od::open_geotiff(holed);
    ASSERT_TRUE(got) << got.error();
    // The open has to ask for bytes here. A ready result would lack the no-data value, and those
    // cells would pass as real data without any sign of it.
    ASSERT_TRUE(got->needs_bytes());
    // The request may be wider than the hole, so the test checks only that it covers the hole's
    // first byte.
    EXPECT_LE(got->needs_bytes()->start, start);
    EXPECT_GT(got->needs_bytes()->end, start);
}

TEST(CogOpen, MissingBytesAskForThem) {
    const Bytes data(16, 0);
    const Bytes file =
        tt::build({level(64, 48, 0) + tt::lonlat_tags(10, 50, 0.25), level(32, 24, 1)}, data);
    gt::KeptPartsReader reader(file.size(), nullptr, nullptr);
    int rounds = 0;
    auto got = open_fetching(file, reader, rounds);
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(got->ready());
    EXPECT_EQ(got->ready()->levels.size(), 2u);
    // The first 16 bytes don't reach the directories, so at least one fetch is needed. Zero rounds
    // would mean the open had succeeded without reading them.
    EXPECT_GT(rounds, 0);
    // A store with nothing kept asks for the header first.
    auto empty = od::open_geotiff(gt::KeptPartsReader(file.size(), nullptr, nullptr));
    ASSERT_TRUE(empty) << empty.error();
    ASSERT_TRUE(empty->needs_bytes());
    EXPECT_EQ(empty->needs_bytes()->start, 0u);
}

TEST(CogLevels, CellSizeOfALevel) {
    od::CogInfo info;
    // The full level is 1000 x 600 cells of size 10. A level covers the same ground with fewer
    // cells, so the size grows by full width / level width: 10 x 1000 / 500 = 20. The origin stays
    // where it is.
    info.georef = {100.0, 200.0, 10.0, -10.0};
    od::CogInfoLevel full, half, none;
    full.width = 1000;
    full.height = 600;
    half.width = 500;
    half.height = 300;
    // A level of no size counts as one cell, which avoids a division by zero: 10 x 1000 = 10000
    // across and 10 x 600 = 6000 down.
    none.width = 0;
    none.height = 0;
    info.levels = {full, half, none};
    EXPECT_EQ(od::cog::level_cell_size(info, 0), (od::GeoTransform{100.0, 200.0, 10.0, -10.0}));
    EXPECT_EQ(od::cog::level_cell_size(info, 1), (od::GeoTransform{100.0, 200.0, 20.0, -20.0}));
    EXPECT_EQ(od::cog::level_cell_size(info, 2),
              (od::GeoTransform{100.0, 200.0, 10000.0, -6000.0}));
    // A level number past the end of the list gives the full image's own georeference.
    EXPECT_EQ(od::cog::level_cell_size(info, 3), info.georef);
}

TEST(CogTile, BadNumbersFail) {
    od::CogInfo info;
    od::CogInfoLevel l;
    l.width = 1000;
    l.height = 600;
    l.tile_width = l.tile_height = 512;
    // 1000 x 600 pixels in tiles of 512 need 2 x 2 tiles, so the valid numbers are 0 to 3.
    l.tile_offsets.assign(4, 0);
    l.tile_byte_counts.assign(4, 0);
    info.levels.push_back(l);
    // Nothing is kept and the length is unknown. The exact messages below can then come only from
    // checking the numbers, not from a failed read.
    const gt::KeptPartsReader reader(std::nullopt, nullptr, nullptr);
    auto level = od::cog::read_tile(reader, info, 1, 0, {});
    ASSERT_FALSE(level);
    EXPECT_EQ(level.error(), "GeoTIFF: no such level");
    auto tile = od::cog::read_tile(reader, info, 0, 5, {});
    ASSERT_FALSE(tile);
    EXPECT_EQ(tile.error(), "GeoTIFF: no such tile");
}

// A GDAL cloud-optimised file: opened from its first bytes on, then every
// tile of the full level read and compared with the whole-file read; edge
// tiles are NaN outside the image and no-data cells are NaN.
// A tile whose bytes run past the kept ranges: the failed read reaches the
// decoder as a short one and the tile read fails without touching memory
// outside its buffers (this file once made the decoder write before one).
TEST(CogTile, TileRunningPastTheKeptBytesFails) {
    const std::string bytes =
        ot::TempDir::read(std::string(ORVELLA_TEST_DATA) + "/raster/tile_past_kept_bytes.parts");
    const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    // The span points into bytes and owns nothing, so the string has to outlive the call that
    // reads the parts.
    auto reader = gt::read_part_file(span);
    ASSERT_TRUE(reader);
    auto opened = od::open_geotiff(*reader);
    ASSERT_TRUE(opened && opened->ready());
    const od::CogInfo& info = *opened->ready();
    const od::CogInfoLevel& level = info.levels.front();
    std::size_t failed = 0;
    // Looks at no more than the first four tiles, or fewer if the level has fewer.
    for (std::size_t t = 0; t < std::min<std::size_t>(level.tile_offsets.size(), 4); ++t) {
        // The tile's bytes are not handed over: the reader must ask the kept
        // parts, which do not hold them all.
        auto grids = od::cog::read_tile(*reader, info, 0, t, {});
        if (!grids) {
            ++failed;
            EXPECT_TRUE(grids.error().starts_with("GeoTIFF: ")) << grids.error();
        }
    }
    // The loop accepts tiles that do decode, so without this count the test would pass even if no
    // read failed.
    EXPECT_GT(failed, 0u);
}

TEST(CogTile, GdalCogTilesMatchTheWholeRead) {
    if (!ot::gdal_program("gdal_translate") || !ot::gdal_program("gdalinfo"))
        GTEST_SKIP() << "gdal-bin missing";
    ot::TempDir dir;
    const std::uint32_t w = 300, h = 200;
    // The two types cover both layouts: one 16-bit band in a cloud-optimised file, and two float
    // bands stored apart, where a tile belongs to a single band.
    for (const std::string type : {"u16", "f32_apart"}) {
        SCOPED_TRACE(type);
        const bool apart = type == "f32_apart";
        const std::uint32_t nb = apart ? 2 : 1;
        std::string src;
        if (apart) {
            // Puts no-data on every 23rd diagonal, so tiles all over the image contain some. The
            // other values are never negative and can't be taken for -1. Adding 1000 for the
            // second band exposes a mix-up of bands.
            std::vector<float> v;
            for (std::uint32_t b = 0; b < nb; ++b)
                for (std::uint32_t y = 0; y < h; ++y)
                    for (std::uint32_t x = 0; x < w; ++x)
                        v.push_back((x + y) % 23 == 0 ? -1.0f : x * 0.5f + y + b * 1000);
            src = ot::write_envi(dir.dir, type, w, h, nb, v, 4);
        } else {
            // The largest value is 299 x 200 + 199 = 59999, which still fits 16 bits. At x 0, y 7
            // the formula itself gives 7, so that cell counts as no-data too.
            std::vector<std::uint16_t> v;
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x)
                    v.push_back(static_cast<std::uint16_t>((x + y) % 23 == 0 ? 7 : x * 200 + y));
            src = ot::write_envi(dir.dir, type, w, h, nb, v, 12);
        }
        const std::string out = dir.at(type + ".tif");
        // The cloud-optimised driver interleaves by pixel only; bands apart
        // come from a tiled GeoTIFF with overviews added afterwards.
        std::vector<std::string> args = {
            "-a_srs",  "EPSG:32633", "-a_ullr",          "400000", "5000000",         "403000",
            "4998000", "-a_nodata",  apart ? "-1" : "7", "-co",    "COMPRESS=DEFLATE"};
        // The corners given above span 3000 by 2000 units over 300 x 200 pixels, which makes
        // square cells of 10.
        const std::vector<std::string> cog = {"-of",          "COG", "-co",
                                              "BLOCKSIZE=64", "-co", "OVERVIEW_RESAMPLING=NEAREST"};
        const std::vector<std::string> gtiff = {"-of", "GTiff",          "-co", "TILED=YES",
                                                "-co", "BLOCKXSIZE=64",  "-co", "BLOCKYSIZE=64",
                                                "-co", "INTERLEAVE=BAND"};
        // Both choices test the same flag, so the begin and end iterators come from the same list.
        // Mixing the two lists would be undefined.
        args.insert(args.end(), apart ? gtiff.begin() : cog.begin(),
                    apart ? gtiff.end() : cog.end());
        // gdal_translate takes the source and then the output after its options, so these two go
        // in last.
        args.push_back(src);
        args.push_back(out);
        const std::string why = ot::gdal_translate(args);
        ASSERT_TRUE(why.empty()) << why;
        if (apart) {
            auto addo = ot::gdal_program("gdaladdo");
            if (!addo) GTEST_SKIP() << "gdaladdo missing";
            // Adds overviews at a half and a quarter of the size to the same file. This has to
            // come before the file is read below, because it changes the file's bytes.
            ASSERT_TRUE(ot::run_program(*addo, {"-q", "-r", "nearest", out, "2", "4"}).exited);
        }
        const std::string text = ot::TempDir::read(out);
        const Bytes file(text.begin(), text.end());
        // The whole-file read is the reference that each tile is compared with.
        auto whole = gt::read_file(out, "w");
        ASSERT_TRUE(whole) << whole.error();

        gt::KeptPartsReader reader(file.size(), nullptr, nullptr);
        int rounds = 0;
        auto got = open_fetching(file, reader, rounds);
        ASSERT_TRUE(got) << got.error();
        ASSERT_TRUE(got->ready()) << (got->read_whole() ? got->read_whole()->reason : "");
        const od::CogInfo& info = *got->ready();
        auto gi = ot::gdalinfo_json(out);
        ASSERT_TRUE(gi);
        // gdalinfo lists the overviews without the full image, hence the 1 added. It gives a count
        // that doesn't depend on the reader under test.
        EXPECT_EQ(info.levels.size(), 1 + (*gi)["bands"][0]["overviews"].size());
        EXPECT_EQ(info.crs.code_text(), "EPSG:32633");
        EXPECT_EQ(info.georef, whole->georef);
        EXPECT_EQ(info.sample_type, apart ? "Float32" : "UInt16");
        EXPECT_EQ(info.bands, nb);
        EXPECT_EQ(info.separate, apart && nb > 1);
        ASSERT_TRUE(info.nodata);
        const od::CogInfoLevel& l0 = info.levels[0];
        ASSERT_EQ(l0.width, w);
        ASSERT_EQ(l0.tile_width, 64u);
        // 300 x 200 pixels make 5 x 4 = 20 tiles of 64, and 40 when the two bands are stored
        // apart.
        const std::uint32_t across = (w + 63) / 64, down = (h + 63) / 64;
        ASSERT_EQ(l0.tile_offsets.size(), std::size_t{across} * down * (info.separate ? nb : 1));
        for (std::uint64_t t = 0; t < l0.tile_offsets.size(); ++t) {
            // With the bands apart, all tiles of band 0 come before those of band 1. Tile 27 is in
            // plane 1 at position 7, which is column 2, row 1.
            const std::uint64_t plane = info.separate ? t / (across * down) : 0;
            const std::uint64_t pos = t % (across * down);
            // The tile's bytes are handed over straight from the file, since the ranges kept so
            // far were fetched for the directories and needn't hold any tile data.
            auto grids = od::cog::read_tile(
                reader, info, 0, t,
                std::span(file).subspan(l0.tile_offsets[t], l0.tile_byte_counts[t]));
            ASSERT_TRUE(grids) << grids.error();
            // A tile gives one grid when the bands are apart, and one for each band when they are
            // interleaved.
            ASSERT_EQ(grids->size(), info.separate ? 1u : nb);
            for (std::size_t k = 0; k < grids->size(); ++k) {
                const std::size_t band = info.separate ? plane : k;
                const auto& g = (*grids)[k];
                // Edge tiles come back at full size too, so the stride is 64 everywhere.
                ASSERT_EQ(g.size(), 64u * 64u);
                for (std::uint32_t y = 0; y < 64; ++y)
                    for (std::uint32_t x = 0; x < 64; ++x) {
                        const std::uint64_t gx = (pos % across) * 64 + x,
                                            gy = (pos / across) * 64 + y;
                        const float v = g[y * 64 + x];
                        // The last tile column covers x 256 to 319 but the image ends at 300, so
                        // 20 of its 64 columns must be NaN. In the last row only y 192 to 199 is
                        // image.
                        if (gx >= w || gy >= h) {
                            ASSERT_TRUE(std::isnan(v)) << t << " " << x << "," << y;
                            continue;
                        }
                        const float want = whole->bands[band].samples[gy * w + gx];
                        // The whole read keeps the no-data number in its samples, while the tile
                        // read turns it into NaN. The number is held as a double and is narrowed
                        // to compare like with like.
                        if (want == static_cast<float>(*info.nodata))
                            ASSERT_TRUE(std::isnan(v)) << t << " " << x << "," << y;
                        else
                            ASSERT_EQ(v, want) << t << " " << x << "," << y;
                    }
            }
        }
        // A tile of the smallest level decodes too.
        const od::CogInfoLevel& last = info.levels.back();
        // Tile 0 is checked only for decoding. The whole read holds the full level alone, so there
        // are no reference samples for an overview here.
        auto small = od::cog::read_tile(
            reader, info, info.levels.size() - 1, 0,
            std::span(file).subspan(last.tile_offsets[0], last.tile_byte_counts[0]));
        ASSERT_TRUE(small) << small.error();
        // The whole read over the same kept ranges plus what it still asks for.
        int whole_rounds = 0;
        // Goes on from the ranges the open gathered. The tile reads above were given their bytes
        // directly, so the samples still have to be fetched in these rounds.
        auto r = kf::fetch_until_ready(
            file, reader, [](const gt::KeptPartsReader& k) { return gt::read_kept_parts(k, "k"); },
            400, whole_rounds);
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(r->ready());
        // Equal statistics for the first band show that the read pieced together from ranges saw
        // the same samples as the read from disk.
        EXPECT_EQ(r->ready()->bands[0].stats, whole->bands[0].stats);
    }
}

}  // namespace cog_test
