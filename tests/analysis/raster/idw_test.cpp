/*
 * Checks the inverse distance surface that idw_grid builds from scattered points, and the default
 * box of padded_box. The helpers supply repeatable points and a slow, plain calculation of one
 * cell, which serves as the reference for whole grids. Other tests cover the refusals and their
 * order, the size limits, points lying on a cell centre, values that do not fit the output, and
 * independence from the number of threads. The last comparison runs gdal_grid on the same points
 * near the equator, where the two definitions of distance nearly agree.
 */
#include "analysis/raster/idw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/raster/pixels.hpp"
#include "data/raster/geotiff.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace {

// Points spread over a box by a fixed sequence, values in [100, 200).
std::vector<IdwSample> scattered(std::size_t n, const geom::Extent& box, std::uint64_t seed) {
    std::uint64_t state = seed;
    // Takes the top 53 bits of the state, as many as a double holds, so the result lies in [0, 1)
    // and never reaches 1.
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * 0x1p-53;
    };
    std::vector<IdwSample> out;
    for (std::size_t i = 0; i < n; ++i) {
        // Each point uses three draws in a fixed order: x, y, value. With one seed and box, a
        // shorter list is therefore the beginning of a longer one.
        const double x = box.min_x + next() * (box.max_x - box.min_x);
        const double y = box.min_y + next() * (box.max_y - box.min_y);
        out.push_back({x, y, 100.0 + 100.0 * next()});
    }
    return out;
}

// One cell worked out the long way: every distance with its square root, the
// nearest k by a full sort, the weights (dmin / d)^power.
double cell_by_hand(const std::vector<IdwSample>& points, double x, double y, double power,
                    std::size_t k) {
    // Shrinks differences in longitude by the cosine of the cell's own latitude: at 60 degrees
    // north a degree to the east counts half as much as a degree to the north. One factor serves
    // every point of the cell.
    const double s = std::cos(y * std::numbers::pi / 180.0);
    std::vector<std::pair<double, double>> pairs;
    for (const IdwSample& p : points) {
        const double dx = (p.x - x) * s;
        const double dy = p.y - y;
        pairs.push_back({std::sqrt(dx * dx + dy * dy), p.value});
    }
    std::sort(pairs.begin(), pairs.end());
    // A k of 0, or one that reaches the number of points, keeps them all.
    if (k > 0 && k < pairs.size()) pairs.resize(k);
    // A point on the centre decides the cell alone. It has to be caught before the weights, where
    // its distance would be a divisor of zero.
    for (const auto& [d, v] : pairs) {
        if (d < 1e-12) return v;
    }
    double sw = 0, swv = 0;
    for (const auto& [d, v] : pairs) {
        // Dividing by the smallest distance cancels out of the quotient but keeps every weight
        // between 0 and 1, so a power of 200 cannot overflow. Distances 1 and 2 at power 2 weigh 1
        // and 0.25; at power 0 every weight is 1.
        const double w = std::pow(pairs.front().first / d, power);
        sw += w;
        swv += w * v;
    }
    return swv / sw;
}

// Returns a reference into the grid, so the grid has to outlive its use. A grid without bands
// throws here.
const std::vector<float>& cells(const data::RasterGrid& grid) {
    return grid.bands.at(0).samples;
}

// Many cases carry a second fault that would be refused later, which fixes the order of the
// checks: number of points, cell size, area, number of cells, amount of work, power.
TEST(IdwGrid, RefusesWithItsOwnWordsInOrder) {
    const std::vector<IdwSample> two = {{0, 0, 1}, {1, 1, 2}};
    const std::vector<IdwSample> one = {{0, 0, 1}};
    // One point apart on either side of the work limit: 16,000,000 cells times 26 is 416,000,000
    // and is refused, times 25 is exactly 400,000,000 and is let through.
    const std::vector<IdwSample> many = scattered(26, {0, 0, 1, 1}, 7);
    const std::vector<IdwSample> enough = scattered(25, {0, 0, 1, 1}, 7);
    const geom::Extent unit{0, 0, 1, 1};
    struct Case {
        std::vector<IdwSample> points;
        geom::Extent extent;
        double cell, power;
        std::string error;
    };
    const std::string cell_error = "the cell size must be positive";
    const std::string empty_error = "the area to interpolate over is empty";
    const std::string power_error = "the distance coefficient must be zero or more";
    // A flat extent counts as one row, so the second size case is 100 * 2^18 = 26,214,400 columns
    // by 1. An extent with its minimum above its maximum is empty, and so is one with a NaN
    // corner.
    const std::vector<Case> cases = {
        {{}, unit, 0.1, 2, "interpolation needs at least two points with values"},
        // Fewer than two points comes before every other check.
        {one, geom::Extent::empty(), -1, -1, "interpolation needs at least two points with values"},
        {two, unit, 0, 2, cell_error},
        {two, unit, -0.0, 2, cell_error},
        {two, unit, -1, 2, cell_error},
        {two, unit, tests::kInf, 2, cell_error},
        {two, unit, tests::kNaN, 2, cell_error},
        {two, geom::Extent::empty(), tests::kNaN, -1, cell_error},
        {two, geom::Extent::empty(), 0.1, -1, empty_error},
        {two, {2, 0, 1, 1}, 0.1, 2, empty_error},
        {two, {0, 2, 1, 1}, 0.1, 2, empty_error},
        {two, {tests::kNaN, 0, 1, 1}, 0.1, 2, empty_error},
        // 100 / 0.015625 = 6400 exactly on both sides: 40,960,000 cells.
        {two,
         {0, 0, 100, 100},
         0.015625,
         -1,
         "6400 × 6400 cells is too many; use a larger cell size"},
        {two, {0, 0, 100, 0}, 0x1p-18, 2, "26214400 × 1 cells is too many; use a larger cell size"},
        // Counts beyond 64 bits stop at the largest one.
        {two,
         {-1e308, 0, 1e308, 0},
         1e-300,
         2,
         "18446744073709551615 × 1 cells is too many; use a larger cell size"},
        // 16,000,000 cells pass; times 26 points is more than 400,000,000.
        {many,
         {0, 0, 4000, 4000},
         1,
         -1,
         "4000 × 4000 cells from 26 points is too much work; use a larger cell size"},
        // The power is checked only once the sizes have passed.
        {enough, {0, 0, 4000, 4000}, 1, -1, power_error},
        {two, unit, 0.1, -1, power_error},
        {two, unit, 0.1, -1e-300, power_error},
        {two, unit, 0.1, tests::kInf, power_error},
        {two, unit, 0.1, tests::kNaN, power_error},
    };
    for (const Case& c : cases) {
        const auto got = idw_grid(c.points, c.extent, c.cell, c.power, 0, "g");
        // The cases have no names, so the expected message identifies the one that was wrongly
        // accepted.
        ASSERT_FALSE(got) << c.error;
        EXPECT_EQ(got.error(), c.error);
    }
}

TEST(IdwGrid, IsAFloat32LonLatGridFromTheNorthWestCorner) {
    const std::vector<IdwSample> points = scattered(10, {-3, 40, 5, 44}, 1);
    struct Case {
        geom::Extent extent;
        double cell;
        std::uint32_t width, height;
    };
    // Counts are rounded up so that the cells cover the whole extent: 8 / 0.3 = 26.7 gives 27
    // columns and 4 / 0.3 = 13.3 gives 14 rows. A side of length zero still gets one cell.
    const std::vector<Case> cases = {
        {{-3, 40, 5, 44}, 0.5, 16, 8},
        {{-3, 40, 5, 44}, 0.3, 27, 14},  // partial cells at the east and south edges
        {{-3, 40, -3, 44}, 0.5, 1, 8},   // no width: one column
        {{-3, 42, 5, 42}, 0.5, 16, 1},   // no height: one row
        {{1, 42, 1, 42}, 0.5, 1, 1},
    };
    for (const Case& c : cases) {
        const auto grid = idw_grid(points, c.extent, c.cell, 2, 0, "surface");
        ASSERT_TRUE(grid) << grid.error();
        EXPECT_EQ(grid->name, "surface");
        EXPECT_EQ(grid->width, c.width);
        EXPECT_EQ(grid->height, c.height);
        // The corner and the cell size are kept exactly as asked for. Where the extent is not a
        // whole number of cells, the grid reaches past its east and south edges instead of being
        // stretched to fit.
        EXPECT_EQ(grid->georef,
                  (data::GeoTransform{c.extent.min_x, c.extent.max_y, c.cell, -c.cell}));
        EXPECT_TRUE(grid->crs.is_geographic());
        EXPECT_EQ(grid->sample_type, "Float32");
        EXPECT_EQ(grid->nodata_f32(), ANALYSIS_NODATA);
        ASSERT_EQ(grid->band_count(), 1u);
        EXPECT_EQ(cells(*grid).size(), std::size_t{c.width} * c.height);
        // Row 0 is the northern edge: each cell is the one centred there.
        for (std::uint32_t r = 0; r < c.height; r += std::max(1u, c.height / 3)) {
            // Samples about three places along each axis. The step has to be at least 1, because a
            // width of 1 divided by 3 is 0 and the loop would never end.
            for (std::uint32_t col = 0; col < c.width; col += std::max(1u, c.width / 3)) {
                const double x = c.extent.min_x + (col + 0.5) * c.cell;
                const double y = c.extent.max_y - (r + 0.5) * c.cell;
                // The values lie between 100 and 200, where neighbouring 32-bit floats are up to
                // about 0.000015 apart, so the tolerance leaves room for that rounding.
                EXPECT_NEAR(cells(*grid)[r * c.width + col], cell_by_hand(points, x, y, 2, 0),
                            1e-4);
            }
        }
    }
}

TEST(IdwGrid, EveryCellIsTheWeightedMeanOfItsNearestPoints) {
    // Far from the equator, where the cosine of the latitude shapes the
    // distances, and with no two points at the same distance from a centre.
    const geom::Extent box{10, 55, 16, 61};
    const std::vector<IdwSample> points = scattered(40, box, 3);
    struct Case {
        double power;
        std::size_t neighbours;
    };
    // Covers whole and fractional powers with all points and with a few. 39 neighbours leave out
    // just one of the 40 points, power 0 is a plain mean, and power 200 leaves almost only the
    // nearest point, where weights not scaled by the smallest distance could leave the double
    // range.
    const std::vector<Case> cases = {{2, 0}, {2, 5}, {1, 0}, {3.5, 0}, {0.5, 12},
                                     {0, 0}, {0, 3}, {8, 7}, {2, 39},  {200, 0}};
    for (const Case& c : cases) {
        const auto grid = idw_grid(points, box, 0.25, c.power, c.neighbours, "g");
        ASSERT_TRUE(grid) << grid.error();
        ASSERT_EQ(grid->width, 24u);
        ASSERT_EQ(grid->height, 24u);
        for (std::uint32_t r = 0; r < grid->height; ++r) {
            for (std::uint32_t col = 0; col < grid->width; ++col) {
                const double want =
                    cell_by_hand(points, box.min_x + (col + 0.5) * 0.25,
                                 box.max_y - (r + 0.5) * 0.25, c.power, c.neighbours);
                const float got = cells(*grid)[r * grid->width + col];
                // The tolerance is relative, since the error of a 32-bit float grows with the
                // value. ASSERT stops at the first bad cell instead of reporting all 576 of the
                // grid.
                ASSERT_NEAR(got, want, 2e-6 * std::abs(want))
                    << "power " << c.power << " k " << c.neighbours << " at " << col << "," << r;
            }
        }
    }
}

TEST(IdwGrid, PointsAtAnyDistanceCount) {
    // A point so far away that products of squared distances would leave the
    // double range, and a grid that combines them only when they cannot.
    const geom::Extent box{-5, -5, 5, 5};
    std::vector<IdwSample> points = scattered(45, box, 21);
    // Two points the sums would take in one group.
    points.insert(points.begin() + 1, {1e100, 3, 1e9});
    // The squared distances of the two far points are near 1e200 and 5e180. Each fits a double,
    // but their product of about 5e380 does not. Their true weights are so small that even values
    // of a billion leave the result to the nearby points.
    points.insert(points.begin() + 9, {-2e90, -1e90, -1e9});
    // The second set is the same scatter without the far points, so both kinds of input are held
    // to the same reference.
    for (const auto& set : {points, scattered(45, box, 21)}) {
        const auto grid = idw_grid(set, box, 0.5, 2, 0, "g");
        ASSERT_TRUE(grid);
        for (std::uint32_t r = 0; r < grid->height; ++r) {
            for (std::uint32_t c = 0; c < grid->width; ++c) {
                const double want = cell_by_hand(set, box.min_x + (c + 0.5) * 0.5,
                                                 box.max_y - (r + 0.5) * 0.5, 2, 0);
                ASSERT_NEAR(cells(*grid)[r * grid->width + c], want, 2e-6 * std::abs(want))
                    << set.size() << " points, at " << c << "," << r;
            }
        }
    }
}

TEST(IdwGrid, NeighbourCountsOfNoneOrAllUseEveryPoint) {
    const geom::Extent box{0, 0, 2, 2};
    const std::vector<IdwSample> points = scattered(9, box, 11);
    for (const double power : {2.0, 1.5}) {
        const auto all = idw_grid(points, box, 0.1, power, 0, "g");
        ASSERT_TRUE(all);
        // Below, at and above the point count: 9 is exactly all of them, the others ask for more
        // than there are. The cells must be identical to those for 0, not just close.
        for (const std::size_t k : {9, 10, 1000}) {
            const auto grid = idw_grid(points, box, 0.1, power, k, "g");
            ASSERT_TRUE(grid);
            EXPECT_EQ(cells(*grid), cells(*all)) << power << " " << k;
        }
    }
}

TEST(IdwGrid, PowerZeroWithTwoNeighboursAveragesTheTwoNearest) {
    const geom::Extent box{0, 0, 3, 3};
    const std::vector<IdwSample> points = scattered(12, box, 5);
    const auto grid = idw_grid(points, box, 0.2, 0, 2, "g");
    ASSERT_TRUE(grid);
    for (std::uint32_t r = 0; r < grid->height; ++r) {
        for (std::uint32_t c = 0; c < grid->width; ++c) {
            // The centre of the cell, with y counted down from the northern edge at 3. The
            // expected mean is worked out here without any weights, which at power 0 are all 1.
            const double x = (c + 0.5) * 0.2;
            const double y = 3 - (r + 0.5) * 0.2;
            const double s = std::cos(y * std::numbers::pi / 180.0);
            std::vector<std::pair<double, double>> by_distance;
            for (const IdwSample& p : points)
                by_distance.push_back({std::hypot((p.x - x) * s, p.y - y), p.value});
            std::sort(by_distance.begin(), by_distance.end());
            const double mean = (by_distance[0].second + by_distance[1].second) / 2;
            EXPECT_FLOAT_EQ(cells(*grid)[r * grid->width + c], static_cast<float>(mean));
        }
    }
}

TEST(IdwGrid, ACentreOnAPointTakesItsValue) {
    // Cells of 0.5 from (0, 0): centres at 0.25, 0.75, ... Row 1 from the top
    // (centre y 1.25), column 1 (centre x 0.75) lies on the first point.
    const std::vector<IdwSample> points = {{0.75, 1.25, 7.125}, {1.9, 0.1, -3}, {0.3, 0.4, 1e6}};
    // Coordinates, cell size and the value 7.125 are all exact in binary, so the centre falls
    // precisely on the point and the result can be compared for equality. Without the rule for
    // such a point, power 0 would average in the value of a million.
    for (const double power : {2.0, 0.0, 1.0}) {
        for (const std::size_t k : {0, 1, 2}) {
            const auto grid = idw_grid(points, {0, 0, 2, 2}, 0.5, power, k, "g");
            ASSERT_TRUE(grid);
            // The grid is 4 cells wide, so row 1, column 1 is index 5.
            EXPECT_EQ(cells(*grid)[1 * 4 + 1], 7.125f) << power << " " << k;
        }
    }
    // With every point kept, the first of two on the centre wins.
    std::vector<IdwSample> twice = points;
    // The second point in the same place comes later in the list and has the larger value; its 99
    // must neither replace the first value nor be averaged with it.
    twice.push_back({0.75, 1.25, 99});
    for (const double power : {2.0, 0.0, 1.0}) {
        const auto grid = idw_grid(twice, {0, 0, 2, 2}, 0.5, power, 0, "g");
        ASSERT_TRUE(grid);
        EXPECT_EQ(cells(*grid)[1 * 4 + 1], 7.125f) << power;
    }
}

TEST(IdwGrid, ACellWithoutAFiniteValueHasNoData) {
    // No cell centre (0.25 or 0.75) lies on a point, so with all points in use the NaN enters
    // every weighted sum and spoils every cell.
    const std::vector<IdwSample> nan_value = {{0, 0, tests::kNaN}, {1, 1, 2}};
    // At power 0 the mean is 1e300, which is finite as a double but far beyond the largest 32-bit
    // float, about 3.4e38. It must become no data and not an infinity.
    const std::vector<IdwSample> too_big = {{0, 0, 1e300}, {1, 1, 1e300}};
    for (const auto& [points, power] :
         {std::pair{nan_value, 2.0}, std::pair{nan_value, 1.0}, std::pair{too_big, 0.0}}) {
        const auto grid = idw_grid(points, {0, 0, 1, 1}, 0.5, power, 0, "g");
        ASSERT_TRUE(grid);
        for (const float v : cells(*grid)) EXPECT_EQ(v, ANALYSIS_NODATA);
    }
}

TEST(IdwGrid, TheCellsDoNotDependOnTheThreads) {
    const geom::Extent box{-20, -10, 20, 30};
    const std::vector<IdwSample> points = scattered(300, box, 9);
    // One setting uses all points with power 2, the other a fractional power with 16 neighbours,
    // so both ways of choosing points are run with shared work.
    for (const auto& [power, k] :
         {std::pair{2.0, std::size_t{0}}, std::pair{1.7, std::size_t{16}}}) {
        const auto one = idw_grid(points, box, 0.37, power, k, "g", {1});
        ASSERT_TRUE(one);
        // The grid made with one thread is the reference, and the comparison is exact. A thread
        // count of 0 is accepted too and must give the same cells.
        for (const unsigned threads : {2u, 3u, 8u, 0u}) {
            const auto grid = idw_grid(points, box, 0.37, power, k, "g", {threads});
            ASSERT_TRUE(grid);
            EXPECT_EQ(cells(*grid), cells(*one)) << threads;
        }
    }
}

TEST(IdwGrid, TakesOnTheMostWork) {
    // 16,000,000 cells from 25 points: the largest grid of the two bounds.
    const std::vector<IdwSample> points = scattered(25, {0, -1, 4, 1}, 13);
    // 4000 cells of 2^-10 degrees along each side.
    const auto grid = idw_grid(points, {0, -1, 3.90625, 2.90625}, 0x1p-10, 2, 0, "g");
    ASSERT_TRUE(grid) << grid.error();
    // Ties the constant to the real limit: 3.90625 * 1024 is exactly 4000 cells a side. The count
    // in the statistics then shows that every one of them received a value.
    EXPECT_EQ(std::uint64_t{grid->width} * grid->height, kIdwMostCells);
    EXPECT_EQ(grid->bands[0].stats.count, kIdwMostCells);
}

// Near the equator the cosine scaling is within 0.02 % of 1, so GDAL's
// unscaled inverse distance to a power of 2 is the same surface.
TEST(IdwGrid, MatchesGdalGridNearTheEquator) {
    const geom::Extent box{-2.0, -1.0, 2.0, 1.0};
    // The points keep a small distance from the edges of the box, so all of them lie inside the
    // area that both programs fill.
    const std::vector<IdwSample> points = scattered(60, {-1.9, -0.95, 1.9, 0.95}, 17);
    tests::TempDir dir;
    std::string geojson = R"({"type":"FeatureCollection","features":[)";
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i) geojson += ",";
        // The numbers are written as exact text, so that gdal_grid reads the same coordinates and
        // values and a difference in the result comes from the method alone.
        geojson += R"({"type":"Feature","properties":{"v":)" + tests::exact_text(points[i].value) +
                   R"(},"geometry":{"type":"Point","coordinates":[)" +
                   tests::exact_text(points[i].x) + "," + tests::exact_text(points[i].y) + "]}}";
    }
    geojson += "]}";
    const std::string input = dir.put("points.geojson", geojson).string();
    const double cell = 0.05;
    const auto ours = idw_grid(points, box, cell, 2, 0, "g");
    ASSERT_TRUE(ours) << ours.error();
    ASSERT_EQ(ours->width, 80u);
    ASSERT_EQ(ours->height, 40u);
    const std::string output = dir.at("gdal.tif");
    // The y range is given from 1 down to -1, so that GDAL also puts its first row in the north.
    // Whether the run succeeded is looked at only after the check that the program is installed.
    const auto ran = tests::run_peer(
        "gdal_grid", {"-q", "-zfield", "v", "-a", "invdist:power=2", "-txe", "-2", "2", "-tye", "1",
                      "-1", "-outsize", "80", "40", "-ot", "Float32", input, output});
    if (!std::filesystem::exists("/usr/bin/gdal_grid"))
        GTEST_SKIP() << "gdal_grid is not installed";
    ASSERT_TRUE(ran) << ran.error();
    const auto theirs = data::geotiff::read_file(output, "gdal");
    ASSERT_TRUE(theirs) << theirs.error();
    ASSERT_EQ(theirs->width, 80u);
    ASSERT_EQ(theirs->height, 40u);
    // The cells are compared by index further down, which means something only if both grids have
    // the same corner, step and direction.
    EXPECT_NEAR(theirs->georef.x0, box.min_x, 1e-12);
    EXPECT_NEAR(theirs->georef.y0, box.max_y, 1e-12);
    EXPECT_NEAR(theirs->georef.dx, cell, 1e-12);
    EXPECT_NEAR(theirs->georef.dy, -cell, 1e-12);
    const std::vector<float>& want = cells(*theirs);
    const std::vector<float>& got = cells(*ours);
    double worst = 0;
    // The largest relative difference over the whole grid. Every value is a weighted mean of
    // numbers from 100 up, so the divisor cannot be near zero. The bound of 0.1 % leaves room for
    // the missing cosine factor.
    for (std::size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::abs(double{got[i]} - want[i]) / std::abs(double{want[i]}));
    EXPECT_LT(worst, 0.001);
}

// The box a grid covers by default: the finite places grown by a twentieth
// of each side, at least 0.01 degrees, each axis on its own.
TEST(IdwPaddedBox, GrowsEachSideByATwentiethOrAHundredthOfADegree) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(padded_box({}).is_empty());
    // One bad coordinate is enough to drop a point, whichever axis it is on. With none left the
    // box is empty, as it is for no points at all.
    const std::vector<IdwSample> only_bad = {{nan, 1, 1}, {2, inf, 1}};
    EXPECT_TRUE(padded_box(only_bad).is_empty());

    // The last two points have one finite coordinate each. If the 90 were used, the box would
    // reach past 90 degrees north, so they must be dropped as a whole and not axis by axis.
    const std::vector<IdwSample> wide = {{-10, 5, 1}, {30, 5.1, 2}, {nan, 90, 3}, {0, -inf, 4}};
    const geom::Extent box = padded_box(wide);
    EXPECT_DOUBLE_EQ(box.min_x, -12.0);  // 40 wide: grown by 2
    EXPECT_DOUBLE_EQ(box.max_x, 32.0);
    EXPECT_DOUBLE_EQ(box.min_y, 4.99);  // 0.1 high: a twentieth is under 0.01
    EXPECT_DOUBLE_EQ(box.max_y, 5.11);

    // A single point has no width or height, so the least growth of 0.01 applies on all sides and
    // gives a box of 0.02 by 0.02 degrees that an interpolation can cover.
    const std::vector<IdwSample> one = {{3, 4, 1}};
    const geom::Extent dot = padded_box(one);
    EXPECT_DOUBLE_EQ(dot.min_x, 2.99);
    EXPECT_DOUBLE_EQ(dot.max_x, 3.01);
    EXPECT_DOUBLE_EQ(dot.min_y, 3.99);
    EXPECT_DOUBLE_EQ(dot.max_y, 4.01);
}

}  // namespace
}  // namespace orvella::analysis
