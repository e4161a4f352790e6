// The whole-raster GeoTIFF reader on hand-made files: hostile sizes and
// offsets fail with a message, unplaced and guessed coordinate systems, the
// YCbCr conversion, and reading over kept byte ranges until nothing is missing.
#include "data/raster/geotiff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gdal_fixtures.hpp"
#include "kept_fetch.hpp"
#include "temp_dir.hpp"
#include "tiny_tiff.hpp"

namespace geotiff_test {

namespace od = orvella::data;
namespace gt = orvella::data::geotiff;
namespace tt = orvella::tests::tiny_tiff;

// Values climb by 7 and wrap at 256, so index 37 holds 259 - 256 = 3. Up to 256 samples are all
// different, so a lost or repeated pixel shows.
std::vector<std::uint8_t> ramp(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7);
    return v;
}

// The same tags with Compression 8 (Deflate).
std::vector<tt::Entry> deflated(std::vector<tt::Entry> tags) {
    // Replacing the entry where it stands keeps the tag order. The pixel bytes are not compressed,
    // so the tag and the data disagree.
    for (tt::Entry& e : tags)
        if (e.tag == 259) e = tt::shorts(259, {8});
    return tags;
}

orvella::base::Result<od::RasterGrid> open(const std::vector<std::uint8_t>& bytes) {
    return od::open_geotiff_bytes(bytes, "t");
}

TEST(GeoTiffRead, HostileFilesFailCleanly) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // These 64 bytes sit at offset 8, right behind the TIFF header. gray8_tags is told the size,
    // offset and byte count separately, so the tags can contradict the data.
    const auto px = ramp(64);
    auto truncated = tt::build({tt::gray8_tags(8, 8, 8, 64) + tt::lonlat_tags(10, 50, 0.1)}, px);
    truncated.resize(truncated.size() - 40);
    // The declared numbers cannot be taken at their word: a million squared is 10^12 pixels, and a
    // 64 x 64 strip needs 4096 bytes but has 64. The entry called not a TIFF begins like a BigTIFF
    // header, which takes 16 bytes, and stops after 6.
    const std::vector<Case> cases = {
        {"a million by a million pixels in one 256-pixel tile",
         tt::build(
             {tt::gray8_tags(1'000'000, 1'000'000, 8, 64, 256) + tt::lonlat_tags(10, 50, 1e-5)},
             px)},
        {"a tile offset past the end",
         tt::build({tt::gray8_tags(16, 16, 1'000'000'000, 256, 16) + tt::lonlat_tags(10, 50, 0.1)},
                   px)},
        {"a Deflate strip byte count of 4 GB",
         tt::build({deflated(tt::gray8_tags(8, 8, 8, 0xFFFF'FFFFu)) + tt::lonlat_tags(10, 50, 0.1)},
                   px)},
        {"a strip shorter than its image",
         tt::build({tt::gray8_tags(64, 64, 8, 64) + tt::lonlat_tags(10, 50, 0.1)}, px)},
        {"no width", tt::build({tt::gray8_tags(0, 8, 8, 64) + tt::lonlat_tags(10, 50, 0.1)}, px)},
        {"a directory cut off", truncated},
        {"not a TIFF", std::vector<std::uint8_t>{'I', 'I', 43, 0, 8, 0}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        auto got = open(c.bytes);
        ASSERT_FALSE(got) << c.what;
        // rfind from position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(got.error().rfind("GeoTIFF: ", 0), 0u) << c.what << ": " << got.error();
    }
}

TEST(GeoTiffRead, PlainGreyImageWithItsPlace) {
    const auto px = ramp(12 * 5);
    auto grid = open(tt::build({tt::gray8_tags(12, 5, 8, 60) + tt::lonlat_tags(10, 50, 0.5)}, px));
    ASSERT_TRUE(grid) << grid.error();
    EXPECT_EQ(grid->width, 12u);
    EXPECT_EQ(grid->height, 5u);
    EXPECT_EQ(grid->crs, od::Crs::lonlat());
    EXPECT_EQ(grid->georef, (od::GeoTransform{10, 50, 0.5, -0.5}));
    EXPECT_TRUE(grid->georeferenced);
    EXPECT_EQ(grid->sample_type, "UInt8");
    ASSERT_EQ(grid->bands.size(), 1u);
    for (std::size_t i = 0; i < px.size(); ++i) ASSERT_EQ(grid->bands[0].samples[i], px[i]) << i;
}

TEST(GeoTiffRead, CoordinateSystemWithoutKeys) {
    const auto px = ramp(16);
    // No GeoKeys: a place within +-180 / +-90 is taken as longitude/latitude.
    auto near =
        open(tt::build({tt::gray8_tags(4, 4, 8, 16) + tt::lonlat_tags(10, 50, 0.5, false)}, px));
    ASSERT_TRUE(near) << near.error();
    EXPECT_EQ(near->crs, od::Crs::lonlat());
    auto far = open(
        tt::build({tt::gray8_tags(4, 4, 8, 16) + tt::lonlat_tags(500000, 50, 0.5, false)}, px));
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error(), "GeoTIFF: the file's coordinate system isn't recognised");
    // ... unless the keys say the model is geographic.
    auto geographic =
        open(tt::build({tt::gray8_tags(4, 4, 8, 16) + tt::lonlat_tags(500000, 50, 0.5, false) +
                        std::vector<tt::Entry>{tt::shorts(34735, {1, 1, 0, 1, 1024, 0, 1, 2})}},
                       px));
    // A key directory starts with 1, 1, 0 and the number of keys, then has four numbers per key,
    // the first its id and the last its value. Key 1024 = 2 declares a geographic model, which is
    // enough although 500000 is no longitude.
    ASSERT_TRUE(geographic) << geographic.error();
    EXPECT_EQ(geographic->crs, od::Crs::lonlat());
    // A code the system cannot use is named.
    auto unknown = open(tt::build(
        {tt::gray8_tags(4, 4, 8, 16) + tt::lonlat_tags(500000, 50, 0.5, false) +
         std::vector<tt::Entry>{tt::shorts(34735, {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 1234})}},
        px));
    // Here 1024 = 1 declares a projected model and key 3072 carries the code 1234.
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "GeoTIFF: " + od::crs::unsupported_code_message(1234));
}

// A quarter turn (x = 10 - row, y = 50 + column) comes out north-up over the
// same ground, every value kept.
TEST(GeoTiffRead, RotatedImageIsTurnedNorthUp) {
    const auto px = ramp(4 * 4);
    // The 4 x 4 matrix is stored row by row. Pixel corner (0, 0) maps to (10, 50) and (4, 4) to
    // (6, 54), so the ground spans 6 to 10 and 50 to 54, and the north-up grid starts at its upper
    // left, (6, 54).
    const std::vector<tt::Entry> turn = {
        tt::doubles(34264, {0, -1, 0, 10, 1, 0, 0, 50, 0, 0, 1, 0, 0, 0, 0, 1}),
        tt::shorts(34735, {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326})};
    auto grid = open(tt::build({tt::gray8_tags(4, 4, 8, 16) + turn}, px));
    ASSERT_TRUE(grid) << grid.error();
    EXPECT_TRUE(grid->georeferenced);
    EXPECT_NEAR(grid->georef.x0, 6.0, 1e-9);
    EXPECT_NEAR(grid->georef.y0, 54.0, 1e-9);
    EXPECT_NEAR(grid->georef.x0 + grid->width * grid->georef.dx, 10.0, 1e-9);
    EXPECT_NEAR(grid->georef.y0 + grid->height * grid->georef.dy, 50.0, 1e-9);
    // Turning reorders the pixels, so both sides are sorted. The 16 ramp values all differ, so
    // equality proves that none was lost, repeated or replaced by filler; where each one landed is
    // not checked.
    std::vector<float> got = grid->bands[0].samples, want(px.begin(), px.end());
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(GeoTiffRead, UnplacedImageGetsThePictureFrame) {
    const auto px = ramp(8 * 4);
    auto grid = open(tt::build({tt::gray8_tags(8, 4, 8, 32)}, px));
    ASSERT_TRUE(grid) << grid.error();
    EXPECT_FALSE(grid->georeferenced);
    EXPECT_EQ(grid->crs, od::Crs::lonlat());
    // The picture is centred on (0, 0): 8 cells of 0.125 make it 1 degree wide and 4 make it 0.5
    // high, which puts the corner at (-0.5, 0.25).
    EXPECT_EQ(grid->georef, (od::GeoTransform{-0.5, 0.25, 0.125, -0.125}));
}

TEST(GeoTiffRead, YCbCrToRgb) {
    struct Case {
        std::array<float, 3> ycbcr;
        std::array<float, 3> rgb;
    };
    // Chroma 128 is neutral, so the first three rows are greys. For {100, 200, 50}, red is 100 -
    // 1.402 * 78 = -9.4, clamped to 0; green is 100 - 0.344 * 72 + 0.714 * 78 = 130.9, so 131;
    // blue is 100 + 1.772 * 72 = 227.6, so 228.
    const std::vector<Case> cases = {
        {{128, 128, 128}, {128, 128, 128}},
        {{0, 128, 128}, {0, 0, 0}},
        {{255, 128, 128}, {255, 255, 255}},
        {{76, 85, 255}, {254, 0, 0}},   // red, clamped green
        {{150, 44, 21}, {0, 255, 1}},   // green
        {{29, 255, 107}, {0, 0, 254}},  // blue
        {{100, 200, 50}, {0, 131, 228}},
        {{2.5, 128, 128}, {3, 3, 3}},  // halves round away from zero
    };
    for (const Case& c : cases) {
        std::vector<std::vector<float>> bands = {{c.ycbcr[0]}, {c.ycbcr[1]}, {c.ycbcr[2]}};
        gt::ycbcr_to_rgb(bands);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(bands[k][0], c.rgb[k]) << c.ycbcr[0] << " band " << k;
    }
    // The conversion needs three bands; given two, it must leave them unchanged.
    std::vector<std::vector<float>> two = {{0}, {0}};
    gt::ycbcr_to_rgb(two);
    EXPECT_EQ(two, (std::vector<std::vector<float>>{{0}, {0}}));
}

// Reading over kept ranges: start with the first bytes only, fetch every
// range the reader reports missing, and end with the grid the whole file
// gives.
TEST(GeoTiffRead, KeptPartsFetchUntilReady) {
    const auto px = ramp(40 * 30);
    const auto file =
        tt::build({tt::gray8_tags(40, 30, 8, 1200, 0) + tt::lonlat_tags(10, 50, 0.1)}, px);
    auto whole = open(file);
    ASSERT_TRUE(whole) << whole.error();
    gt::KeptPartsReader reader(file.size(), nullptr, nullptr);
    // Sixteen bytes cover the 8-byte header and the first 8 pixels, so the rest has to be fetched.
    // insert consumes the reader and returns the extended one.
    reader = gt::KeptParts::insert(
        std::move(reader), 0,
        std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.begin() + 16));
    int rounds = 0;
    auto got = orvella::tests::kept_fetch::fetch_until_ready(
        file, reader, [](const gt::KeptPartsReader& r) { return gt::read_kept_parts(r, "t"); }, 100,
        rounds);
    ASSERT_TRUE(got) << got.error();
    // A result can be free of errors and still not be ready, so both are asserted before the grid
    // is used.
    ASSERT_TRUE(got->ready());
    EXPECT_EQ(got->ready()->bands[0].samples, whole->bands[0].samples);
    EXPECT_EQ(got->ready()->georef, whole->georef);
    EXPECT_GT(rounds, 0);
    // The caller's reader saw no miss of its own.
    EXPECT_FALSE(reader.miss()->get());
}

TEST(GeoTiffRead, FileErrorsCarryTheSystemText) {
    // The expected text is the system's own message for a missing file, behind the reader's
    // prefix.
    auto got = gt::read_file("/nonexistent/dir/x.tif", "x");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "GeoTIFF: No such file or directory");
}

}  // namespace geotiff_test
