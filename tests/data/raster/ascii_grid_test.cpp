/*
 * Feeds short grid texts to read_ascii_grid and checks either the grid it returns or the exact
 * error message. Header keywords become a GeoTransform measured from the top-left corner, and the
 * numbers after them become one band of 32-bit floats with statistics. The header places the
 * lower-left corner or cell centre, so the expected y origins are that value moved up by the
 * height of the grid. Two tests lean on other programs: one compares the georeferencing with
 * gdalinfo and is skipped without it, and the last opens huge files in a child process.
 */
#include "data/raster/ascii_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../../gdal_fixtures.hpp"
#include "data/raster/open.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace orvella::data {
namespace {

TEST(AsciiGrid, ReadsHeaderAndCells) {
    // Keywords are matched in any mix of upper and lower case. The y of 20 is the bottom edge,
    // while georef holds the top edge: 20 + 2 rows × 0.5 = 21, with a negative cell height because
    // rows run downwards.
    const auto g = read_ascii_grid(
        "NCOLS 3\nNRows 2\nXLLCORNER 10\nyllcorner 20\ncellsize 0.5\nNODATA_value -9999\n"
        "1 2 3\n4 -9999 6.5\n",
        "dem", std::nullopt);
    // ASSERT leaves the test on failure, so the lines below never dereference a missing grid. The
    // streamed message is evaluated only on failure, so error() isn't called on a grid that was
    // read.
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->name, "dem");
    EXPECT_EQ(g->width, 3u);
    EXPECT_EQ(g->height, 2u);
    EXPECT_EQ(g->georef, (GeoTransform{10, 21, 0.5, -0.5}));
    EXPECT_EQ(g->nodata, -9999.0);
    EXPECT_EQ(g->sample_type, "Float32");
    EXPECT_TRUE(g->crs.is_geographic());
    ASSERT_EQ(g->bands.size(), 1u);
    // The no-data cell keeps its place and value in the samples. Only the statistics leave it out,
    // hence a count of 5 for 6 cells.
    EXPECT_EQ(g->bands[0].samples, (std::vector<float>{1, 2, 3, 4, -9999, 6.5}));
    EXPECT_EQ(g->bands[0].stats.count, 5u);
}

struct AsciiCase {
    const char* what;
    std::string text;
    // Empty when the grid reads.
    std::string error;
    // Compared only for rows that read. Rows that expect an error leave it at its default.
    GeoTransform georef = {};
};

TEST(AsciiGrid, TableOfHeadersAndValues) {
    // A grid of 3 × 2, so the rows that start with it need six values. More are accepted, as the
    // row with eight shows; fewer are an error.
    const std::string h32 = "ncols 3\nnrows 2\n";
    // One unknown keyword is ignored, but 17 keywords are refused as not a header. That message
    // must come before the one for missing ncols, which this text lacks too.
    std::string seventeen;
    for (int i = 0; i < 17; ++i) seventeen += "key" + std::to_string(i) + " 1\n";
    // The doubled backslash makes this the four printable characters of an escape, not a zero
    // byte. The message is expected to show 64 escaped bytes and then an ellipsis.
    std::string zeros;
    for (int i = 0; i < 64; ++i) zeros += "\\x00";
    // In the first row the origin is a cell centre, so half a cell is taken off before the height
    // is added: x is 10 - 1 = 9, and y is 20 - 1 + 2 × 2 = 23. With dx 1 and dy 3 the top is 0 + 2
    // × 3 = 6, as dy alone sets the height.
    const std::vector<AsciiCase> cases = {
        {"centre origin",
         h32 + "xllcenter 10\nyllcenter 20\ncellsize 2\n1 2 3 4 5 6",
         "",
         {9, 23, 2, -2}},
        {"dx and dy: cells 1 wide and 3 high",
         h32 + "xllcorner 0\nyllcorner 0\ndx 1\ndy 3\n1 2 3 4 5 6 7 8",
         "",
         {0, 6, 1, -3}},
        {"dx alone serves both",
         h32 + "xllcorner 0\nyllcorner 0\ndx 2\n1 2 3 4 5 6",
         "",
         {0, 4, 2, -2}},
        {"later keyword replaces",
         h32 + "xllcorner 0\nyllcorner 0\ncellsize 1\nxllcorner 5\n1 2 3 4 5 6",
         "",
         {5, 2, 1, -1}},
        {"unknown keywords ignored",
         h32 + "xllcorner 0\nyllcorner 0\ncellsize 1\nbyteorder 7\n1 2 3 4 5 6",
         "",
         {0, 2, 1, -1}},
        {"three values", h32 + "xllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3",
         "ASCII grid: fewer values than ncols × nrows"},
        {"five values", h32 + "xllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3 4 5",
         "ASCII grid: fewer values than ncols × nrows"},
        {"value abc at 3", h32 + "xllcorner 0\nyllcorner 0\ncellsize 1\n1 2 abc 4 5 6",
         "ASCII grid: value 3 ('abc') isn't a number"},
        {"long bad value cut",
         h32 + "xllcorner 0\nyllcorner 0\ncellsize 1\n1 " + std::string(100, 'q'),
         "ASCII grid: value 2 ('" + std::string(64, 'q') + "…') isn't a number"},
        {"ncols 2.5", "ncols 2.5\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3 4 5",
         "ASCII grid: bad ncols"},
        {"ncols 0", "ncols 0\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1",
         "ASCII grid: bad ncols"},
        {"nrows too big", "ncols 1\nnrows 4294967296\nxllcorner 0\nyllcorner 0\ncellsize 1\n1",
         "ASCII grid: bad nrows"},
        {"no ncols", "nrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1",
         "ASCII grid: missing ncols"},
        {"no nrows", "ncols 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1",
         "ASCII grid: missing nrows"},
        {"keyword without number", "ncols 2\nnrows x\n", "ASCII grid: bad value for nrows"},
        {"keyword at the end", "ncols 2\nNROWS", "ASCII grid: bad value for nrows"},
        // A file of zero bytes is one keyword: its message shows a short
        // printable prefix of it, not the file.
        {"zero bytes", std::string(100000, '\0'), "ASCII grid: bad value for " + zeros + "…"},
        {"17 keywords", seventeen + "1", "ASCII grid: not an ASCII grid header"},
        {"zero cell size", h32 + "xllcorner 0\nyllcorner 0\ncellsize 0\n1 2 3 4 5 6",
         "ASCII grid: missing cellsize"},
        {"NaN cell size", h32 + "xllcorner 0\nyllcorner 0\ncellsize nan\n1 2 3 4 5 6",
         "ASCII grid: missing cellsize"},
        {"no x origin", h32 + "yllcorner 0\ncellsize 1\n1 2 3 4 5 6",
         "ASCII grid: missing xllcorner"},
        {"no y origin", h32 + "xllcenter 0\ncellsize 1\n1 2 3 4 5 6",
         "ASCII grid: missing yllcorner"},
        {"projected without a crs",
         h32 + "xllcorner 500000\nyllcorner 4000000\ncellsize 30\n1 2 3 4 5 6",
         "ASCII grid: unknown coordinate system: put a .prj file next to it"},
        // Checked before any value is read: no values follow.
        {"10,001 x 12,000 too large",
         "ncols 10001\nnrows 12000\nxllcorner 0\nyllcorner 0\ncellsize 1\n",
         "ASCII grid: too large"},
    };
    // A failed ASSERT ends the whole test, so the rows after it don't run, while a failed EXPECT
    // lets the table go on. The trace names the row in either case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto g = read_ascii_grid(c.text, "g", std::nullopt);
        if (c.error.empty()) {
            ASSERT_TRUE(g) << g.error();
            EXPECT_EQ(g->georef, c.georef);
        } else {
            ASSERT_FALSE(g);
            EXPECT_EQ(g.error(), c.error);
        }
    }
}

TEST(AsciiGrid, CallersCoordinateSystemTakesProjectedGrids) {
    const auto crs = Crs::from_code(32631);
    ASSERT_TRUE(crs.has_value());
    // Header and values share one line, so any white space separates words and line breaks carry
    // no meaning. Coordinates like these are refused in the table above when no coordinate system
    // is passed.
    const auto g = read_ascii_grid(
        "ncols 2 nrows 1 xllcorner 500000 yllcorner 4000000 cellsize 30 nodata_value nan 7 8",
        "utm", *crs);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->georef, (GeoTransform{500000, 4000030, 30, -30}));
    EXPECT_FALSE(g->crs.is_geographic());
    // A NaN no-data value is no value.
    EXPECT_FALSE(g->nodata.has_value());
}

TEST(AsciiGrid, CellValuesReadAsThirtyTwoBitFloats) {
    // Reading stops after ncols × nrows values, so the trailing words aren't reported as bad
    // numbers. 1e40 is beyond the largest 32-bit float and becomes infinity instead of an error.
    const auto g = read_ascii_grid(
        "ncols 4 nrows 1 xllcorner 0 yllcorner 0 cellsize 1\n0.1 +2 1e40 -inf extra words", "f",
        std::nullopt);
    ASSERT_TRUE(g) << g.error();
    const auto& s = g->bands[0].samples;
    // Exact equality is intended: the sample must be the float nearest to 0.1, the same one the
    // literal gives.
    EXPECT_EQ(s[0], 0.1f);
    EXPECT_EQ(s[1], 2.0f);
    EXPECT_TRUE(std::isinf(s[2]) && s[2] > 0);
    EXPECT_TRUE(std::isinf(s[3]) && s[3] < 0);
}

// Headers with separate cell width and height, beside cellsize and centre
// origins: the georeferencing is what gdalinfo reads from the same file.
TEST(AsciiGrid, CellWidthAndHeightAsGdalReadsThem) {
    if (!tests::gdal_program("gdalinfo")) GTEST_SKIP() << "gdal-bin is not installed";
    // The third and fourth headers give cellsize before and after dx and dy, so the outcome must
    // match GDAL's whichever comes first. The first should give a top edge of 20 + 2 × 0.25 =
    // 20.5.
    const std::vector<std::string> headers = {
        "ncols 3\nnrows 2\nxllcorner 10\nyllcorner 20\ndx 0.5\ndy 0.25\n",
        "ncols 3\nnrows 2\nxllcenter 10\nyllcenter 20\ndx 2\ndy 0.5\n",
        "ncols 3\nnrows 2\nxllcorner -5\nyllcorner 1\ncellsize 4\ndx 0.125\ndy 2\n",
        "ncols 3\nnrows 2\nxllcorner -5\nyllcorner 1\ndy 3\ndx 1\ncellsize 4\n",
        "ncols 3\nnrows 2\nxllcenter 1\nyllcenter 2\ncellsize 0.75\n",
    };
    tests::TempDir tmp;
    int n = 0;
    for (const auto& header : headers) {
        SCOPED_TRACE(header);
        const std::string text = header + "1 2 3\n4 5 6\n";
        // The counter gives each header a file of its own. The same text goes to both readers, so
        // a difference can only come from how they interpret it.
        const auto path = tmp.put("g" + std::to_string(n++) + ".asc", text).string();
        const auto info = tests::gdalinfo_json(path);
        ASSERT_TRUE(info);
        // GDAL orders its six numbers as x origin, cell width, row rotation, y origin, column
        // rotation, cell height. The rotations at 2 and 4 have no counterpart among the fields
        // compared here.
        const auto& gt = (*info)["geoTransform"];
        ASSERT_EQ(gt.size(), 6u);
        const auto g = read_ascii_grid(text, "g", std::nullopt);
        ASSERT_TRUE(g) << g.error();
        EXPECT_DOUBLE_EQ(g->georef.x0, gt[0].get<double>());
        EXPECT_DOUBLE_EQ(g->georef.dx, gt[1].get<double>());
        EXPECT_DOUBLE_EQ(g->georef.y0, gt[3].get<double>());
        EXPECT_DOUBLE_EQ(g->georef.dy, gt[5].get<double>());
    }
}

// The file bound is 1 GiB (2^30 bytes) exactly: a file of that size is read
// (here it fails on its header), one byte more is refused before anything is
// read. The files are sparse; each is opened in a child process, as reading
// the first takes 1 GiB of memory for a moment.
TEST(AsciiGridFile, OneGibibyteIsTheBound) {
    tests::TempDir tmp;
    const std::string path = tmp.put("big.asc", "ncols ").string();
    // The type matters: four times this is 2^32, which a 32-bit integer can't hold.
    constexpr std::uintmax_t kGibibyte = std::uintmax_t{1} << 30;
    // Runs the program afresh at each call, so it sees the size the file has at that moment.
    const auto opened = [&] {
        return tests::run_program(ORVELLA_OPEN_CAPPED,
                                  {std::to_string(4 * kGibibyte), path, "raster"})
            .output;
    };
    // Growing the file appends zero bytes after "ncols ". Once the size is accepted, those zeros
    // stand where the number should be, which gives the header error expected below.
    std::filesystem::resize_file(path, kGibibyte + 1);
    EXPECT_EQ(opened(), "the ASCII grid is too large to open");
    std::filesystem::resize_file(path, kGibibyte);
    EXPECT_EQ(opened(), "ASCII grid: bad value for ncols");
}

}  // namespace
}  // namespace orvella::data
