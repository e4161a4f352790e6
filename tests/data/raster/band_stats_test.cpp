/*
 * Checks what RasterGrid::make accepts and refuses, and what band_statistics reports for a band,
 * first on samples built in memory and then on a GeoTIFF written by GDAL. The make tests start
 * from valid parts and spoil one or two things, so that the message shows which check came first.
 * Much of the rest concerns the list of distinct values: it is sorted, holds at most 256 whole
 * numbers, and is absent otherwise. The last test takes its expected list from numpy and is
 * skipped when Python isn't there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "data/raster.hpp"
#include "data/raster/open.hpp"
#include "gdal_fixtures.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace orvella::data {
namespace {

// NaN compares unequal even to itself, so such samples have to be recognised by a test for NaN,
// not by comparing them with a no-data value.
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();

// The sample count isn't compared with width × height, which lets a case ask for parts that don't
// fit together. With 2 × 2 cells the grid covers x from 10 to 11 and y from 49 to 50.
GridParts one_band_parts(std::uint32_t width, std::uint32_t height, std::vector<float> samples) {
    GridParts parts;
    parts.name = "g";
    parts.width = width;
    parts.height = height;
    parts.bands.push_back(std::move(samples));
    parts.georef = {10.0, 50.0, 0.5, -0.5};
    return parts;
}

TEST(RasterGridMake, RefusesInOrder) {
    struct Case {
        const char* what;
        GridParts parts;
        std::string message;
    };
    std::vector<Case> cases;
    {
        // Two faults at once: a size of 0 × 5 calls for no samples, yet two are given. The message
        // about pixels must win over the one about band sizes.
        GridParts p = one_band_parts(0, 5, {1, 2});
        cases.push_back(
            {"0 x 5, bands of the wrong size", std::move(p), "the raster has no pixels"});
    }
    {
        GridParts p = one_band_parts(2, 2, {1, 2, 3, 4});
        p.bands.clear();
        cases.push_back({"no bands", std::move(p), "the raster has no pixels"});
    }
    {
        GridParts p = one_band_parts(2, 2, {1, 2, 3, 4});
        // Three samples where four are needed, together with a cell height of zero. The band size
        // has to be checked before the georeferencing.
        p.bands.push_back({1, 2, 3});
        p.georef.dy = 0.0;
        cases.push_back({"a short band before the georeferencing", std::move(p),
                         "band sizes don't match the raster size"});
    }
    for (const double bad :
         {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        GridParts p = one_band_parts(2, 2, {1, 2, 3, 4});
        p.georef.dy = bad;
        cases.push_back({"cell height", std::move(p), "the raster has no usable georeferencing"});
        GridParts q = one_band_parts(2, 2, {1, 2, 3, 4});
        // Zero is a usable origin though not a usable cell height, so infinity takes its place
        // here.
        q.georef.x0 = bad == 0.0 ? std::numeric_limits<double>::infinity() : bad;
        cases.push_back({"origin", std::move(q), "the raster has no usable georeferencing"});
    }
    {
        // An orthographic view of longitude 0 sees nothing 20,000 km out.
        GridParts p = one_band_parts(2, 2, {1, 2, 3, 4});
        auto ortho = Crs::parse("+proj=ortho +lat_0=0 +lon_0=0 +datum=WGS84 +units=m +no_defs");
        ASSERT_TRUE(ortho) << ortho.error();
        p.crs = *ortho;
        // These are metres. The visible disc of this projection has the Earth's radius, about
        // 6,378 km, so a grid 20,000 km out along both axes has no longitude or latitude anywhere.
        // The numbers themselves are finite and pass the earlier check.
        p.georef = {2.0e7, 2.0e7, 1000.0, -1000.0};
        cases.push_back({"nowhere", std::move(p), "the raster's location couldn't be worked out"});
    }
    // The reference isn't const because make takes the parts by move, so a case can be used only
    // once.
    for (Case& c : cases) {
        auto made = RasterGrid::make(std::move(c.parts));
        ASSERT_FALSE(made) << c.what;
        EXPECT_EQ(made.error(), c.message) << c.what;
    }

    // North-up and south-up grids are both fine.
    auto north = RasterGrid::make(one_band_parts(2, 2, {1, 2, 3, 4}));
    ASSERT_TRUE(north) << north.error();
    EXPECT_EQ(north->bands[0].name, "Band 1");
    EXPECT_TRUE(north->georeferenced);
    GridParts south = one_band_parts(2, 2, {1, 2, 3, 4});
    south.georef.dy = 0.5;
    EXPECT_TRUE(RasterGrid::make(std::move(south)));
}

TEST(RasterGridMake, NanNodataMarksNothing) {
    // The NaN sample is left out although the no-data value is dropped: 3 of 4 samples count, and
    // the repeated 2 is listed once.
    GridParts p = one_band_parts(2, 2, {kNanF, 2, 3, 2});
    p.nodata = std::numeric_limits<double>::quiet_NaN();
    auto made = RasterGrid::make(std::move(p));
    ASSERT_TRUE(made) << made.error();
    EXPECT_FALSE(made->nodata);
    EXPECT_EQ(made->bands[0].stats.count, 3u);
    EXPECT_EQ(made->bands[0].stats.distinct, (std::vector<double>{2, 3}));

    // A band with nothing to count is still a valid grid. Its statistics equal a default
    // BandStats, with no distinct list.
    GridParts q = one_band_parts(2, 2, {kNanF, kNanF, kNanF, kNanF});
    q.nodata = 2.0;
    auto empty = RasterGrid::make(std::move(q));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->bands[0].stats, BandStats{});
}

// The multiplication starts afresh from the index, so rounding errors don't build up as they would
// in a running sum.
std::vector<float> spaced(std::size_t n, float step, float from = 0.0f) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = from + step * static_cast<float>(i);
    return out;
}

TEST(BandStatistics, DistinctWholeValues) {
    // Above 2^63, about 9.2e18, so converting it to a 64-bit signed integer would overflow. Floats
    // of this size are whole numbers and still belong in the list.
    const float big = 1.0e19f;
    struct Case {
        const char* what;
        std::vector<float> samples;
        std::optional<float> nodata;
        // Empty when no list is expected: more than 256 values, a fraction among them, or no valid
        // sample at all. The last case expects no list rather than an empty one.
        std::optional<std::vector<double>> distinct;
    };
    std::vector<double> wide_256;
    // The largest is 250 × 255 = 63750. One more step gives 64000, the 257th value, which removes
    // the list unless it is the no-data value.
    for (int i = 0; i < 256; ++i) wide_256.push_back(250.0 * i);
    const std::vector<Case> cases = {
        // Fewer samples than values up to the largest: the presence bitmap.
        {"256 values up to 63750", spaced(256, 250.0f), std::nullopt, wide_256},
        {"257 values up to 64000", spaced(257, 250.0f), std::nullopt, std::nullopt},
        {"257 values, one no data", spaced(257, 250.0f), 64000.0f, wide_256},
        {"repeats, reversed",
         {65535, 7, 0, 7, 65535, kNanF},
         std::nullopt,
         std::vector<double>{0, 7, 65535}},
        {"minus zero", {-0.0f, 0.0f, 3}, std::nullopt, std::vector<double>{0, 3}},
        {"a fraction", {1, 2, 2.5f}, std::nullopt, std::nullopt},
        // Outside 0..65535: the ordered set.
        {"negative", {-3, 5, -3, 70000}, std::nullopt, std::vector<double>{-3, 5, 70000}},
        {"beyond 64-bit integers",
         {big, 2 * big, -big, 2 * big},
         std::nullopt,
         std::vector<double>{-double{big}, double{big}, 2 * double{big}}},
        {"257 values from -100", spaced(257, 1.0f, -100.0f), std::nullopt, std::nullopt},
        {"all no data", {4, 4}, 4.0f, std::nullopt},
    };
    for (const Case& c : cases) {
        const BandStats st = band_statistics(c.samples, c.nodata, std::nullopt);
        EXPECT_EQ(st.distinct, c.distinct) << c.what;
    }
}

TEST(BandStatistics, BitmapAndPerValueCountsAgree) {
    // The same values once (fewer samples than values: the bitmap) and
    // repeated past 65,536 samples (counted per value): the same distinct
    // list, bounds and mean, and histograms in the same proportion.
    const std::vector<float> once = {0, 1, 2, 300, 4000, 4000, 65535, 12345, 255, 256};
    std::vector<float> many;
    while (many.size() <= 65536) many.insert(many.end(), once.begin(), once.end());
    // The copying stops at the first multiple of 10 above 65,536, which is 65,540 samples or 6,554
    // copies. Whole copies keep the proportions exact, so each histogram bin can be compared after
    // multiplying.
    const std::size_t times = many.size() / once.size();
    const BandStats a = band_statistics(once, std::nullopt, std::nullopt);
    const BandStats b = band_statistics(many, std::nullopt, std::nullopt);
    ASSERT_TRUE(a.distinct);
    EXPECT_EQ(a.distinct, b.distinct);
    EXPECT_EQ(a.distinct->size(), 9u);
    EXPECT_EQ(a.min, b.min);
    EXPECT_EQ(a.max, b.max);
    // The two means come from sums of different lengths and may round differently, so a few units
    // in the last place are allowed.
    EXPECT_DOUBLE_EQ(a.mean, b.mean);
    ASSERT_EQ(a.histogram.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(a.histogram[i] * times, b.histogram[i]) << i;
}

TEST(BandStatistics, EqualValuesFillTheFirstBin) {
    // With the minimum equal to the maximum the bins have no width, so a value's bin can't be
    // found by dividing by the range. All three valid samples go to bin 0.
    const BandStats st =
        band_statistics(std::vector<float>{5, 5, kNanF, 5}, std::nullopt, std::nullopt);
    EXPECT_EQ(st.count, 3u);
    ASSERT_EQ(st.histogram.size(), 256u);
    EXPECT_EQ(st.histogram[0], 3u);
    EXPECT_EQ(st.stddev, 0.0);
    EXPECT_EQ(st.distinct, (std::vector<double>{5}));
}

// The count and the list of the distinct values of band 1 but its no-data
// value, as python3-gdal reads them and numpy sorts them.
constexpr const char* kNumpyDistinct = R"(import sys, numpy
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
b = ds.GetRasterBand(1)
a = b.ReadAsArray()
u = numpy.unique(a[a != b.GetNoDataValue()])
print(len(u))
print(' '.join(str(v) for v in u))
)";

// The distinct values numpy finds in a UInt16 GeoTIFF that gdal_translate
// wrote, no-data left out, against the reader's statistics of the same file.
TEST(BandStatistics, DistinctValuesMatchNumpyOverAGdalFile) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    tests::TempDir dir;
    struct Case {
        const char* stem;
        std::uint32_t distinct;  // values 0, 255, 510, ..., each at least twice
    };
    for (const Case c : {Case{"d256", 256}, Case{"d257", 257}, Case{"d40", 40}}) {
        SCOPED_TRACE(c.stem);
        constexpr std::uint32_t w = 30, h = 20;  // 600 samples, fewer than 65,536
        std::vector<std::uint16_t> cells(w * h);
        // 7 shares no factor with 256, 257 or 40, so the remainders pass through every value
        // before repeating. 600 cells make at least two full rounds of 257, and the largest value,
        // 256 × 255 = 65280, still fits 16 bits.
        for (std::uint32_t i = 0; i < w * h; ++i)
            cells[i] = static_cast<std::uint16_t>(((i * 7) % c.distinct) * 255);
        // 9 isn't a multiple of 255, so it marks this cell alone. The value it overwrites occurs
        // again later, so the number of distinct values stays the same.
        cells[3] = 9;  // no data
        const std::string bin = tests::write_envi(dir.dir, c.stem, w, h, 1, cells, 12);
        const std::string tif = dir.at(std::string(c.stem) + ".tif");
        // The corners span 30 by 20 degrees over 30 × 20 cells, so each cell is one degree square.
        ASSERT_EQ(tests::gdal_translate({"-q", "-of", "GTiff", "-a_srs", "EPSG:4326", "-a_ullr",
                                         "0", "20", "30", "0", "-a_nodata", "9", bin, tif}),
                  "");
        // The span passed to open views this string without copying it, so the string must outlive
        // the call.
        const std::string bytes = tests::TempDir::read(tif);
        auto grid = raster::open(
            tif, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(grid) << grid.error();
        EXPECT_EQ(grid->sample_type, "UInt16");
        const tests::ProgramRun out =
            tests::run_program("/usr/bin/python3", {"-c", kNumpyDistinct, tif});
        ASSERT_TRUE(out.exited) << out.output;
        std::istringstream words(out.output);
        std::size_t count = 0;
        words >> count;
        std::vector<double> numbers;
        // Stops when no further number can be read, normally at the end of the output.
        for (double v = 0; words >> v;) numbers.push_back(v);
        // Checks the reference first: numpy must find as many values as were put in, and the list
        // must be as long as its stated count. Only then is it held against the reader's
        // statistics.
        EXPECT_EQ(count, c.distinct);
        EXPECT_EQ(numbers.size(), count);
        const BandStats& st = grid->bands[0].stats;
        // At 257 values the reader must give no list at all, not one cut to 256.
        if (count <= 256) {
            ASSERT_TRUE(st.distinct);
            EXPECT_EQ(*st.distinct, numbers);
        } else {
            EXPECT_FALSE(st.distinct);
        }
    }
}

}  // namespace
}  // namespace orvella::data
