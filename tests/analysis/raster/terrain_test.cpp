/*
 * Checks slope, aspect and hillshade from three sides: against gdaldem, on small grids with
 * hand-worked answers, and by working every cell out again from `gradient`. For the first,
 * generated heights are written to a GeoTIFF that both gdaldem and our reader open, so both sides
 * start from the same samples and placement. The small grids pin `gradient` itself, which the last
 * test then takes as given. Tests that need GDAL's programs are skipped without them.
 */
#include "analysis/raster/terrain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/raster/peer_rasters.hpp"
#include "analysis/raster/pixels.hpp"
#include "base/order.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::rasterops::terrain_test {
namespace {

// 180 / pi as a 64-bit float. The last test compares bits, so a change in its final digits could
// show up as differing cells.
constexpr double kToDegrees = 57.29577951308232;

// A north-up grid of `width` x `height` cells of `cell` units with its top
// left corner at (x0, y0), in `crs`.
data::RasterGrid dem_grid(std::uint32_t width, std::uint32_t height, std::vector<float> samples,
                          double x0, double y0, double cell, data::Crs crs = data::Crs::lonlat(),
                          std::optional<double> nodata = std::nullopt) {
    // The row step is negative: y falls as the row number grows, so row 0 is the northernmost.
    return tests::made_grid("dem", width, height, {std::move(samples)}, {x0, y0, cell, -cell},
                            nodata, std::move(crs));
}

// Rough ground: a few waves, one row of plateaus (exact flats) and holes of
// no-data (-9999) scattered over it, the edges included.
std::vector<float> rough_samples(std::uint32_t width, std::uint32_t height) {
    std::vector<float> out = tests::grid_samples(width, height, [](double c, double r) {
        return 200.0 + 40.0 * std::sin(c * 0.21) * std::cos(r * 0.17) +
               3.0 * std::sin(c * r * 0.013);
    });
    for (std::uint32_t c = 0; c < width; ++c) out[c + std::size_t{height / 2} * width] = 150.0f;
    // Written after the plateau row, so that some holes fall on it too. The holes start with the
    // corner cell 0, and at the width of 173 used below, no multiple of 37, their columns shift
    // from row to row.
    for (std::size_t i = 0; i < out.size(); i += 37) out[i] = -9999.0f;
    return out;
}

// Unwraps a result. A failed call is recorded as a test failure and yields an empty vector, which
// has no cells to index.
std::vector<float> cells_of(const base::Result<std::vector<float>>& made) {
    EXPECT_TRUE(made) << (made ? std::string() : made.error());
    return made ? *made : std::vector<float>{};
}

// ---- Against GDAL's gdaldem on the same GeoTIFF ----

// 60 x 50 cells of 30 m in UTM zone 33N.
constexpr std::uint32_t kPeerWidth = 60;
constexpr std::uint32_t kPeerHeight = 50;
// With the counts above, the grid covers 1,800 m by 1,500 m.
constexpr double kPeerCell = 30.0;

struct PeerSurface {
    const char* name;
    // Height in metres as a function of column and row, not of map coordinates. A fall of 7.5 per
    // cell is therefore 7.5 / 30 = 0.25 per metre.
    std::function<double(double, double)> elevation;
};

// The cone's tip lies between cells, at column 29.3 and row 24.6. The plane's steps, 4.25 and 2.5,
// are multiples of 1/64, so the rounding in the test leaves it an exact plane.
std::vector<PeerSurface> peer_surfaces() {
    return {
        {"cone", [](double c, double r) { return 900.0 - 7.5 * std::hypot(c - 29.3, r - 24.6); }},
        {"ridge",
         [](double c, double r) {
             // The crest follows column 31 - 0.3 r, from column 31 on row 0 to 16.3 on row 49, so
             // the ridge runs at a slant to the grid.
             return 300.0 + 250.0 * std::exp(-std::pow((c - 31.0 + 0.3 * r) / 9.0, 2)) + 1.5 * r;
         }},
        {"plane", [](double c, double r) { return 120.0 + 4.25 * c - 2.5 * r; }},
    };
}

// gdaldem MODE on `tif` with `args`, read back; an empty grid and the reason
// when it does not run.
data::RasterGrid gdaldem(const tests::TempDir& dir, const std::string& tif, const std::string& mode,
                         std::vector<std::string> args, std::string& why) {
    // The mode is part of the name, so that the slope, aspect and hillshade runs in one directory
    // do not write over each other.
    const std::string out = dir.at(mode + "_peer.tif");
    // gdaldem takes its mode first, then the options, then the input and the output file.
    args.insert(args.begin(), {mode, "-q"});
    args.push_back(tif);
    args.push_back(out);
    auto ran = tests::run_peer("gdaldem", args);
    if (!ran) {
        why = ran.error();
        return {};
    }
    return tests::read_tif(out);
}

TEST(TerrainAgainstGdaldem, SlopeAspectAndHillshadeOfConeRidgeAndPlane) {
    if (!tests::gdal_program("gdaldem") || !tests::gdal_program("gdal_translate"))
        GTEST_SKIP() << "gdal-bin is not installed";
    const double z = 2.0;
    const double azimuth = 300.0, altitude = 35.0;
    for (const PeerSurface& surface : peer_surfaces()) {
        SCOPED_TRACE(surface.name);
        tests::TempDir dir;
        // Elevations below 2,048 m in steps of 1/64 m: gdaldem's 32-bit sums
        // of a window are then exact, as our 64-bit ones are.
        const std::vector<float> samples = tests::grid_samples(
            kPeerWidth, kPeerHeight,
            [&](double c, double r) { return std::round(surface.elevation(c, r) * 64.0) / 64.0; });
        const std::string made =
            tests::peer_tif(dir, "dem", kPeerWidth, kPeerHeight, samples, "EPSG:32633",
                            {500000.0, 5400000.0, 500000.0 + kPeerWidth * kPeerCell,
                             5400000.0 - kPeerHeight * kPeerCell});
        ASSERT_EQ(made, "");
        const std::string tif = dir.at("dem.tif");
        const data::RasterGrid dem = tests::read_tif(tif);
        // The placement and the coordinate system have to survive the trip through the file:
        // gradients are per metre of ground, so a wrong system would change every slope.
        ASSERT_EQ(dem.width, kPeerWidth);
        ASSERT_TRUE(dem.crs.epsg_code() == 32633u);

        std::string why;
        // gdaldem's slope takes the z factor as its inverse, the ratio of
        // horizontal to vertical units (exact here: 1 / 2).
        const data::RasterGrid peer_slope = gdaldem(dir, tif, "slope", {"-s", "0.5"}, why);
        ASSERT_EQ(why, "");
        // Takes no z factor, nor does our `aspect`: scaling all heights alike does not turn the
        // direction of the fall.
        const data::RasterGrid peer_aspect = gdaldem(dir, tif, "aspect", {}, why);
        ASSERT_EQ(why, "");
        const data::RasterGrid peer_shade =
            gdaldem(dir, tif, "hillshade", {"-z", "2", "-az", "300", "-alt", "35"}, why);
        ASSERT_EQ(why, "");
        // The shades are whole numbers in a byte, which the conversion and the tolerance below
        // rely on.
        ASSERT_EQ(peer_shade.sample_type, "UInt8");

        const std::vector<float> ours_slope = cells_of(slope(dem, 0, z));
        const std::vector<float> ours_aspect = cells_of(aspect(dem, 0));
        const std::vector<float> ours_shade = cells_of(hillshade(dem, 0, azimuth, altitude, z));
        ASSERT_EQ(ours_slope.size(), samples.size());
        int flats = 0;
        // gdaldem leaves the edge cells without a value (no -compute_edges).
        for (std::uint32_t r = 1; r + 1 < kPeerHeight; ++r) {
            for (std::uint32_t c = 1; c + 1 < kPeerWidth; ++c) {
                SCOPED_TRACE(testing::Message() << "column " << c << ", row " << r);
                const std::size_t i = c + std::size_t{r} * kPeerWidth;
                EXPECT_NEAR(ours_slope[i], peer_slope.bands[0].samples[i], 1e-4);
                const float theirs = peer_aspect.bands[0].samples[i];
                // The two programs mark a flat cell differently, -1 here and -9999 in gdaldem. If
                // either side calls the cell flat, both must.
                if (ours_aspect[i] == -1.0f || theirs == -9999.0f) {
                    EXPECT_EQ(ours_aspect[i], -1.0f);
                    EXPECT_EQ(theirs, -9999.0f);
                    ++flats;
                } else {
                    // Takes the difference the short way round the circle: 359.99998 and 0.00001
                    // are 0.00003 apart, not nearly 360.
                    const double turn = std::remainder(ours_aspect[i] - theirs, 360.0);
                    EXPECT_NEAR(turn, 0.0, 1e-4) << ours_aspect[i] << " vs " << theirs;
                }
                // gdaldem writes 1 + 254 x shade, keeping 0 for no data.
                const float shade = peer_shade.bands[0].samples[i];
                // A 0 would mean no data, which inner cells of a grid without holes must not have.
                ASSERT_GE(shade, 1.0f);
                // Brings gdaldem's scale back to 0 to 255: a stored 128 becomes 127 x 255 / 254 =
                // 127.5. Both sides are rounded to whole steps, hence the tolerance of one.
                EXPECT_NEAR(ours_shade[i], (shade - 1.0) * 255.0 / 254.0, 1.0);
            }
        }
        // Keeps the branch for flat cells from standing in for the comparison of angles: none of
        // these surfaces should have more than a single flat cell.
        EXPECT_LE(flats, 1);
    }
}

// ---- The rules themselves ----

TEST(Terrain, LongitudeLatitudeCellsAreMeasuredInMetres) {
    if (!tests::gdal_program("gdal_translate")) GTEST_SKIP() << "gdal-bin is not installed";
    // 0.01 degree cells astride the equator, rising 1,113.2 m per degree
    // eastward: 11.132 m per cell over 1,113.2 m of ground.
    constexpr std::uint32_t w = 20, h = 16;
    tests::TempDir dir;
    // The tolerance further down leaves room for storing heights near 5,000 in 32 bits, in steps
    // of about 0.0005 m, and for the slight narrowing of a degree away from the equator.
    const std::vector<float> samples =
        tests::grid_samples(w, h, [](double c, double) { return 5000.0 + 11.132 * c; });
    ASSERT_EQ(tests::peer_tif(dir, "lonlat", w, h, samples, "EPSG:4326", {20.0, 0.08, 20.2, -0.08}),
              "");
    const data::RasterGrid dem = tests::read_tif(dir.at("lonlat.tif"));
    ASSERT_TRUE(dem.crs.is_geographic());
    const std::vector<float> cells = cells_of(slope(dem, 0, 1.0));
    const double expected = std::atan(0.01) * kToDegrees;
    EXPECT_NEAR(expected, 0.5729, 1e-4);
    // All rows count, since the ground does not change down a column. The first and last columns
    // are left out, because a cell repeated beyond the edge halves the rise there.
    for (std::uint32_t r = 0; r < h; ++r) {
        for (std::uint32_t c = 1; c + 1 < w; ++c)
            EXPECT_NEAR(cells[c + r * w], expected, 2e-5) << c << ", " << r;
    }
}

TEST(Terrain, EdgeCases) {
    const float nd = ANALYSIS_NODATA;
    const data::Crs utm = data::Crs::epsg(32633);
    const auto flat = [](double, double) { return 7.0; };
    const auto east = [](double c, double) { return 3.0 * c; };          // 0.3 per metre
    const auto north = [](double, double r) { return 40.0 - 5.0 * r; };  // 0.5 per metre
    const auto both = [](double c, double r) { return c - r; };
    // 10 c + r with no data above (2, 2) and in the last corner.
    std::vector<float> holed =
        tests::grid_samples(5, 5, [](double c, double r) { return 10.0 * c + r; });
    holed[2 + 1 * 5] = -9999.0f;
    holed[4 + 4 * 5] = -9999.0f;
    // Cells of 10 m with -9999 as no data, so a step of 3 between columns is a gradient of 0.3.
    const auto utm_dem = [&](std::uint32_t w, std::uint32_t h, std::vector<float> samples) {
        return dem_grid(w, h, std::move(samples), 500000, 5400000, 10, utm, -9999.0);
    };
    struct Case {
        const char* name;
        data::RasterGrid dem;
        // Signed and wide, as `gradient` is also asked for a cell outside the grid.
        std::int64_t column, row;
        // The gradient (none: the cell has none) and what the slope, aspect and
        // hillshade (sun at azimuth 315, altitude 45) hold there, when given.
        std::optional<std::pair<double, double>> gradient;
        // An empty value leaves that check out; a cell that must hold no data says so with `nd`.
        std::optional<float> slope, aspect, shade;
        bool every_cell = false;  // the three values hold on every cell
    };
    std::vector<Case> cases;
    // On level ground the shade depends only on the sun's height: 255 x sin 45 degrees = 180.3,
    // stored as 180. The aspect is the flat marker -1.
    cases.push_back({"flat", utm_dem(5, 4, tests::grid_samples(5, 4, flat)), 2, 1,
                     std::pair{0.0, 0.0}, 0.0f, -1.0f, 180.0f, true});
    // The first part of the gradient is positive when heights rise with the column. The aspect is
    // the direction of the fall, clockwise from north, so ground rising eastward gives 270.
    cases.push_back({"rising to higher columns faces west",
                     utm_dem(5, 4, tests::grid_samples(5, 4, east)), 2, 2, std::pair{0.3, 0.0},
                     static_cast<float>(std::atan(0.3) * kToDegrees), 270.0f, std::nullopt, false});
    // The second part is positive when heights rise towards row 0, that is northward: 5 / 10 =
    // 0.5, falling to the south at 180.
    cases.push_back({"rising towards row 0 faces south",
                     utm_dem(4, 6, tests::grid_samples(4, 6, north)), 1, 3, std::pair{0.0, 0.5},
                     static_cast<float>(std::atan(0.5) * kToDegrees), 180.0f, std::nullopt, false});
    // The first column repeats itself on the left: half the difference.
    cases.push_back({"first column", utm_dem(5, 4, tests::grid_samples(5, 4, east)), 0, 2,
                     std::pair{0.15, 0.0}, static_cast<float>(std::atan(0.15) * kToDegrees), 270.0f,
                     std::nullopt, false});
    // Above (2, 2) reads the centre, 22, instead of 21.
    cases.push_back({"next to no data", utm_dem(5, 5, holed), 2, 2,
                     std::pair{((31.0 + 2 * 32.0 + 33.0) - (11.0 + 2 * 12.0 + 13.0)) / 80.0,
                               ((11.0 + 2 * 22.0 + 31.0) - (13.0 + 2 * 23.0 + 33.0)) / 80.0},
                     std::nullopt, std::nullopt, std::nullopt, false});
    // A hole has no gradient even though its neighbours hold values, and all three outputs carry
    // the no-data value there.
    cases.push_back({"no data", utm_dem(5, 5, holed), 2, 1, std::nullopt, nd, nd, nd, false});
    cases.push_back(
        {"no data corner", utm_dem(5, 5, holed), 4, 4, std::nullopt, nd, nd, nd, false});
    // Column 5 is one past the end of a row of five. Only `gradient` is checked, as the outputs
    // have no such cell.
    cases.push_back({"outside the grid", utm_dem(5, 5, holed), 5, 0, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt, false});
    // 0.001 degree cells around latitude 60: 55.66 m across, 110.574 m down.
    const double across = 0.001 * 111320.0 * 0.5;
    cases.push_back(
        {"latitude 60", dem_grid(4, 4, tests::grid_samples(4, 4, both), 30.0, 60.002, 0.001), 1, 1,
         std::pair{1.0 / across, 1.0 / 110.574}, std::nullopt, std::nullopt, std::nullopt, false});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<float>& band = k.dem.bands.at(0).samples;
        const auto g = gradient(k.dem, band, k.column, k.row, 1.0);
        // Stops here on a mismatch, as the expected pair is read below whenever `g` has a value.
        ASSERT_EQ(g.has_value(), k.gradient.has_value());
        if (g) {
            EXPECT_NEAR(g->first, k.gradient->first, 1e-12);
            EXPECT_NEAR(g->second, k.gradient->second, 1e-12);
        }
        const std::vector<float> s = cells_of(slope(k.dem, 0, 1.0));
        const std::vector<float> a = cells_of(aspect(k.dem, 0));
        const std::vector<float> h = cells_of(hillshade(k.dem, 0, 315.0, 45.0, 1.0));
        std::vector<std::size_t> at;
        // The column test matters for the case outside the grid: its index 5 + 0 x 5 would land on
        // the first cell of row 1.
        if (k.every_cell) {
            for (std::size_t i = 0; i < s.size(); ++i) at.push_back(i);
        } else if (k.column < k.dem.width) {
            at.push_back(static_cast<std::size_t>(k.column + k.row * k.dem.width));
        }
        for (const std::size_t i : at) {
            if (k.slope) {
                EXPECT_FLOAT_EQ(s[i], *k.slope) << i;
            }
            if (k.aspect) {
                EXPECT_FLOAT_EQ(a[i], *k.aspect) << i;
            }
            if (k.shade) {
                // Shades are whole numbers, so they are compared exactly, while the angles may
                // differ by a few rounding steps.
                EXPECT_EQ(h[i], *k.shade) << i;
            }
        }
    }
    // Checks the two cell sizes directly, apart from the gradient that divides by them.
    const auto [cx, cy] =
        dem_grid(4, 4, tests::grid_samples(4, 4, both), 30.0, 60.002, 0.001).cell_size_m();
    EXPECT_NEAR(cx, 55.66, 1e-9);
    EXPECT_NEAR(cy, 110.574, 1e-9);
}

TEST(Terrain, MissingBandIsNamed) {
    // Bands are counted from 0 in calls and from 1 in messages, so asking for band 1 of a one-band
    // grid reports band 2.
    const data::RasterGrid dem = dem_grid(3, 3, std::vector<float>(9, 1.0f), 0, 0, 1);
    for (const auto& made : {slope(dem, 1, 1.0), aspect(dem, 1), hillshade(dem, 1, 315, 45, 1)}) {
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), "dem has no band 2");
    }
}

// Every cell, in the interior and on the edges, next to no data and on exact
// flats, is the formula over `gradient` worked out here the long way; and so
// on any number of threads.
TEST(Terrain, EveryCellIsTheFormulaOverTheGradientOnAnyThreads) {
    constexpr std::uint32_t w = 173, h = 91;
    const data::RasterGrid dem =
        dem_grid(w, h, rough_samples(w, h), 500000, 5400000, 7.5, data::Crs::epsg(32633), -9999.0);
    const std::vector<float>& band = dem.bands[0].samples;
    const double z = 1.7;
    // The same sun given as itself and two turns on.
    const double suns[2] = {291.0, 291.0 + 720.0};
    const double zenith = (90.0 - 28.0) * std::numbers::pi / 180.0;
    std::size_t valid = 0;
    // The expected cells are worked out afresh for each thread count and do not depend on it, so a
    // cell that changes with the way the rows are shared out fails.
    for (const unsigned threads : {1u, 5u, 0u}) {
        SCOPED_TRACE(threads);
        const RowOptions rows{threads};
        const std::vector<float> s = cells_of(slope(dem, 0, z, rows));
        const std::vector<float> a = cells_of(aspect(dem, 0, rows));
        const std::vector<float> sh[2] = {cells_of(hillshade(dem, 0, suns[0], 28.0, z, rows)),
                                          cells_of(hillshade(dem, 0, suns[1], 28.0, z, rows))};
        ASSERT_EQ(s.size(), band.size());
        for (std::uint32_t r = 0; r < h; ++r) {
            for (std::uint32_t c = 0; c < w; ++c) {
                const std::size_t i = c + std::size_t{r} * w;
                // These stay as they are when the cell has no gradient, so holes are compared like
                // all other cells.
                float slope_cell = ANALYSIS_NODATA, aspect_cell = ANALYSIS_NODATA;
                float shade_cell[2] = {ANALYSIS_NODATA, ANALYSIS_NODATA};
                if (const auto g = gradient(dem, band, c, r, z)) {
                    const auto [dx, dy] = *g;
                    // The slope angle in radians, used for the slope cell and again in the shade,
                    // without the rounding to 32 bits in between.
                    const double sr = std::atan(std::sqrt(dx * dx + dy * dy));
                    slope_cell = base::f64_to_f32(sr * kToDegrees);
                    // The aspect is judged on the unscaled heights, with z = 1 rather than 1.7,
                    // because `aspect` takes no z factor and the flat limit of 1e-12 applies to
                    // that gradient.
                    if (const auto g1 = gradient(dem, band, c, r, 1.0);
                        std::abs(g1->first) < 1e-12 && std::abs(g1->second) < 1e-12) {
                        aspect_cell = -1.0f;
                    } else {
                        // The arguments are negated to point down the slope. For (0.3, 0) the
                        // angle is -90 degrees, which becomes 270 below. Adding 0.0 turns -0.0
                        // into 0.0, which matters because the cells are compared by their bits.
                        double deg =
                            std::fmod(std::atan2(-g1->first, -g1->second) * kToDegrees, 360.0) +
                            0.0;
                        aspect_cell = base::f64_to_f32(deg < 0 ? deg + 360.0 : deg);
                    }
                    for (int sun = 0; sun < 2; ++sun) {
                        const double azimuth = suns[sun] * std::numbers::pi / 180.0;
                        // The cosine of the angle between the sun and the surface normal. On level
                        // ground `sr` is 0 and only cos(zenith) remains: cos 62 degrees x 255 =
                        // 119.7, rounded to 120.
                        const double shade = std::cos(zenith) * std::cos(sr) +
                                             std::sin(zenith) * std::sin(sr) *
                                                 std::cos(azimuth - std::atan2(-dx, -dy));
                        // Ground turned away from the sun gives a negative cosine and is held at
                        // 0.
                        shade_cell[sun] =
                            static_cast<float>(std::round(std::max(shade, 0.0) * 255.0));
                    }
                    ++valid;
                }
                // Stops at the first differing cell, since a wrong formula would otherwise report
                // thousands of them.
                ASSERT_EQ(std::bit_cast<std::uint32_t>(s[i]),
                          std::bit_cast<std::uint32_t>(slope_cell))
                    << c << ", " << r;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i]),
                          std::bit_cast<std::uint32_t>(aspect_cell))
                    << c << ", " << r;
                ASSERT_EQ(sh[0][i], shade_cell[0]) << c << ", " << r;
                ASSERT_EQ(sh[1][i], shade_cell[1]) << c << ", " << r;
            }
        }
    }
    // Guards against a run in which nearly every cell is no data and the comparisons mean little.
    // `valid` counts over the three passes, and with one cell in 37 a hole about 97 in 100 should
    // have a gradient.
    EXPECT_GT(valid, 3u * w * h * 9 / 10);
}

}  // namespace
}  // namespace orvella::analysis::rasterops::terrain_test
