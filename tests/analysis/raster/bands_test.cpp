/*
 * Tests the raster helpers that read samples, blend them, align one grid to another, wrap results
 * as a new raster and carry rings into pixel space. The first tests use tiny grids built in
 * memory, whose expected values can be worked out by hand. The last ones write a projected GeoTIFF
 * with GDAL, open it through the project's own reader, and compare sampling and alignment with
 * what GDAL's Python bindings and gdalwarp make of the same file. Throughout, a no-data, NaN or
 * infinite sample counts as no value, and indices are zero-based while messages count bands from
 * 1.
 */
#include "analysis/raster/bands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/raster/peer_rasters.hpp"
#include "analysis/raster/pixels.hpp"
#include "data/raster/open.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::rasterops {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A north-up grid in longitude/latitude with cells of one degree, its corner
// at (10, 50).
data::RasterGrid lonlat_grid(std::string name, std::uint32_t width, std::uint32_t height,
                             std::vector<std::vector<float>> bands,
                             std::optional<double> nodata = std::nullopt) {
    // The negative fourth number makes latitude fall as the row grows: the centre of row 0 is at
    // 49.5, that of row 1 at 48.5.
    return tests::made_grid(std::move(name), width, height, std::move(bands),
                            {10.0, 50.0, 1.0, -1.0}, nodata);
}

// Turns a grid into a picture without coordinates, for the tests of refusals. The grid is taken by
// value, so a caller can pass its own grid and go on using the original.
data::RasterGrid unplaced(data::RasterGrid grid) {
    auto picture = data::picture::locate(std::move(grid));
    EXPECT_TRUE(picture) << picture.error();
    return std::move(*picture);
}

std::vector<float> counting(std::size_t n, float from = 1.0f) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = from + static_cast<float>(i);
    return out;
}

TEST(ValidSample, IsFiniteAndNotTheNarrowedNodata) {
    struct Case {
        float sample;
        std::optional<float> nodata;
        bool valid;
    };
    // Negative zero equals a no-data value of zero, so it is rejected as well. The last row shows
    // that ANALYSIS_NODATA has no special standing here: it is an ordinary sample unless it is the
    // no-data value passed in.
    const std::vector<Case> cases = {
        {1.5f, std::nullopt, true}, {kNan, std::nullopt, false}, {kInf, std::nullopt, false},
        {-kInf, 0.0f, false},       {0.0f, 0.0f, false},         {-0.0f, 0.0f, false},
        {0.1f, 0.1f, false},        {0.1f, 0.2f, true},          {ANALYSIS_NODATA, 0.0f, true},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_sample(c.sample, c.nodata), c.valid) << c.sample;
}

TEST(BandValues, BorrowsTheBandsOrNamesTheMissingOne) {
    const data::RasterGrid dem = lonlat_grid("dem", 2, 1, {{1, 2}, {3, 4}, {5, 6}});
    auto one = band_values(dem, 2);
    ASSERT_TRUE(one) << one.error();
    // Comparing addresses rather than values proves that the span looks into the grid's own
    // samples. It is therefore usable only as long as the grid is.
    EXPECT_EQ(one->data(), dem.bands[2].samples.data());
    EXPECT_EQ(band_values(dem, 3).error(), "dem has no band 4");

    const std::vector<std::size_t> order = {2, 0};
    auto many = band_values(dem, order);
    ASSERT_TRUE(many) << many.error();
    ASSERT_EQ(many->size(), 2u);
    EXPECT_EQ((*many)[0].data(), dem.bands[2].samples.data());
    EXPECT_EQ((*many)[1].data(), dem.bands[0].samples.data());
    // Two of these indices are missing, and the error names the first in list order: index 3,
    // shown as band 4.
    const std::vector<std::size_t> bad = {0, 3, 9};
    EXPECT_EQ(band_values(dem, bad).error(), "dem has no band 4");
    // An empty list is a success with no spans, not an error.
    EXPECT_TRUE(band_values(dem, std::span<const std::size_t>{})->empty());
}

TEST(CellAtClamped, ReadsTheNearestEdgeCell) {
    // 3 x 2: row 0 is 1 2 3, row 1 is 4 nodata NaN.
    const data::RasterGrid grid = lonlat_grid("g", 3, 2, {{1, 2, 3, 4, -9, kNan}}, -9.0);
    const std::span<const float> samples = grid.bands[0].samples;
    struct Case {
        std::int64_t column, row;
        std::optional<float> expected;
    };
    // Column and row are clamped separately: (-1, 7) becomes (0, 1), which holds 4. Clamping picks
    // the cell before validity is checked, so a no-data cell yields nothing instead of a
    // neighbour's value. The 64-bit extremes fail if the position is narrowed or offset before it
    // is clamped.
    const std::vector<Case> cases = {
        {0, 0, 1.0f},
        {2, 0, 3.0f},
        {-5, 0, 1.0f},
        {99, -1, 3.0f},
        {-1, 7, 4.0f},
        {1, 1, std::nullopt},  // no-data
        {2, 1, std::nullopt},  // NaN
        {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 4.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cell_at_clamped(grid, samples, c.column, c.row), c.expected)
            << c.column << "," << c.row;
    // A cell beyond a shorter array has no value.
    const std::vector<float> shorter = {7, 8};
    // The position is column + row * 3, from the grid's width and not the array's length. So (1,
    // 0) reads entry 1, while (0, 1) asks for entry 3 of an array of two.
    EXPECT_EQ(cell_at_clamped(grid, shorter, 1, 0), 8.0f);
    EXPECT_EQ(cell_at_clamped(grid, shorter, 0, 1), std::nullopt);
}

TEST(SampleBilinear, BlendsCentresAndFallsBackToTheNearestPixel) {
    // 3 x 3 over lon 10..13, lat 47..50; centres at lon 10.5, 11.5, 12.5 and
    // lat 49.5, 48.5, 47.5. The middle of the bottom row is no data.
    const data::RasterGrid grid =
        lonlat_grid("g", 3, 3, {{1, 2, 3, 4, 5, 6, 7, -1, 9}, {0, 0, 0, 0, 0, 0, 0, 0, 0}}, -1.0);
    struct Case {
        double lon, lat;
        std::optional<double> expected;
    };
    // Positions are measured between pixel centres. Longitude 10.75 lies 0.25 of the way from
    // column 0 to column 1, giving 1 * 0.75 + 2 * 0.25 = 1.25. At (10.9, 48.4) the position is
    // (0.4, 1.1), whose four neighbours include the no-data pixel, so the nearest one, (0, 1),
    // gives 4 unblended. At (10.2, 49.8) it is (-0.3, -0.3): some neighbours are off the grid, and
    // rounding gives (0, 0).
    const std::vector<Case> cases = {
        {10.5, 49.5, 1.0},                    // a pixel centre
        {11.5, 48.5, 5.0},                    // another
        {11.0, 49.0, (1 + 2 + 4 + 5) / 4.0},  // between four centres
        {10.75, 49.5, 1.25},                  // along a row
        {10.5, 49.25, 1.75},                  // along a column
        {10.9, 48.4, 4.0},                    // beside no data: nearest is (0, 1)
        {11.4, 47.6, std::nullopt},           // nearest is the no-data pixel
        {10.2, 49.8, 1.0},                    // the outer half of an edge pixel
        {12.9, 47.1, 9.0},                    // a corner
        {9.9, 49.5, std::nullopt},            // outside
        {11.0, 50.2, std::nullopt},           // outside
        {kNan, 49.0, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = sample_bilinear(grid, 0, c.lon, c.lat);
        // This has to stop the test on a mismatch, because the next line reads the expected value
        // whenever there is a result.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.lon << "," << c.lat;
        if (got) EXPECT_NEAR(*got, *c.expected, 1e-12) << c.lon << "," << c.lat;
    }
    // Band 1 is all zeros, so a real 0.0 must stay distinct from no value. A missing band and a
    // raster without coordinates both give no value here, whereas align_band reports them as
    // errors.
    EXPECT_EQ(sample_bilinear(grid, 1, 11.0, 49.0), 0.0);
    EXPECT_EQ(sample_bilinear(grid, 2, 11.0, 49.0), std::nullopt);
    EXPECT_EQ(sample_bilinear(unplaced(grid), 0, 0.0, 0.0), std::nullopt);
}

TEST(AlignBand, CopiesOneGridAndFillsWhatTheSourceDoesNotCover) {
    const data::RasterGrid source = lonlat_grid("src", 3, 2, {{1, -5, 3, kNan, 5, 6}}, -5.0);
    // With the source as its own target each cell maps to itself. The source's own no-data value,
    // -5, and NaN both come out as ANALYSIS_NODATA, so later steps have one marker to look for.
    auto self = align_band(source, 0, source);
    ASSERT_TRUE(self) << self.error();
    EXPECT_EQ(*self, (std::vector<float>{1, ANALYSIS_NODATA, 3, ANALYSIS_NODATA, 5, 6}));

    // A target of half-degree cells from lon 9 to 13 and lat 51 to 49: one
    // degree beyond the source to the west, east and north.
    data::GridParts parts;
    parts.name = "target";
    parts.width = 8;
    parts.height = 4;
    parts.bands = {std::vector<float>(32, 0.0f)};
    // Each target cell takes the source cell under its centre. Column 2 is centred on 9 + 2.5 *
    // 0.5 = 10.25 and row 2 on 51 - 2.5 * 0.5 = 49.75, which is source cell (0, 0), value 1.
    // Columns 4 and 5 land on the source's -5 and so become the marker.
    parts.georef = {9.0, 51.0, 0.5, -0.5};
    auto target = data::RasterGrid::make(std::move(parts));
    ASSERT_TRUE(target) << target.error();
    auto aligned = align_band(source, 0, *target);
    ASSERT_TRUE(aligned) << aligned.error();
    constexpr float N = ANALYSIS_NODATA;
    const std::vector<float> expected = {
        N, N, N, N, N, N, N, N,  // lat 51..50: north of the source
        N, N, N, N, N, N, N, N,  //
        N, N, 1, 1, N, N, 3, 3,  // lat 50..49: source row 0
        N, N, 1, 1, N, N, 3, 3,  //
    };
    EXPECT_EQ(*aligned, expected);
}

TEST(AlignBand, RefusesRastersWithoutCoordinatesOrTheBand) {
    const data::RasterGrid placed = lonlat_grid("placed", 2, 2, {{1, 2, 3, 4}});
    const data::RasterGrid picture = unplaced(lonlat_grid("scan", 2, 2, {{1, 2, 3, 4}}));
    const std::string scan_message =
        "scan has no coordinates: georeference it first (raster.georeference)";
    EXPECT_EQ(align_band(picture, 0, placed).error(), scan_message);
    EXPECT_EQ(align_band(placed, 0, picture).error(), scan_message);
    // Band 5 does not exist either, but coordinates are checked first, so the message is about
    // georeferencing.
    EXPECT_EQ(align_band(picture, 5, picture).error(), scan_message);
    EXPECT_EQ(align_band(placed, 1, placed).error(), "placed has no band 2");
}

TEST(NewFloat32, WrapsResultsOnTheSourceGrid) {
    // The source's no-data value is 2, yet the result must carry the analysis marker and not
    // inherit this one.
    const data::RasterGrid source = lonlat_grid("src", 2, 2, {{1, 2, 3, 4}}, 2.0);
    auto made = new_float32(source, "slope", {{ANALYSIS_NODATA, 0.5f, 1.5f, 2.5f}, {1, 1, 1, 1}});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->name, "slope");
    EXPECT_EQ(made->width, 2u);
    EXPECT_EQ(made->height, 2u);
    EXPECT_EQ(made->georef, source.georef);
    EXPECT_EQ(made->crs, source.crs);
    EXPECT_EQ(made->sample_type, "Float32");
    // This is the 32-bit marker widened to 64 bits, hence the odd digits. Comparing with -3.4e38
    // written as a double would fail.
    EXPECT_EQ(made->nodata, -3.3999999521443642e38);
    ASSERT_EQ(made->bands.size(), 2u);
    EXPECT_EQ(made->bands[1].name, "Band 2");
    // The marker is not counted.
    EXPECT_EQ(made->bands[0].stats.count, 3u);
    EXPECT_EQ(made->bands[0].stats.min, 0.5);

    // Three samples cannot fill a 2 x 2 grid. An empty band list has its own message, and a source
    // without coordinates is refused even when the sizes fit.
    EXPECT_EQ(new_float32(source, "x", {{1, 2, 3}}).error(),
              "band sizes don't match the raster size");
    EXPECT_EQ(new_float32(source, "x", {}).error(), "the raster has no pixels");
    EXPECT_EQ(new_float32(unplaced(source), "x", {{1, 2, 3, 4}}).error(),
              "src has no coordinates: georeference it first (raster.georeference)");
}

TEST(PixelValues, GivesOneValidSamplePerBandOrNone) {
    // The arrays differ in length on purpose: position 4 exists in the second but not in the
    // first, so it has a value only when the second is read alone.
    const std::vector<float> a = {1, kNan, 3, 0.1f};
    const std::vector<float> b = {10, 20, kInf, 40, 50};
    const std::vector<std::span<const float>> both = {a, b};
    struct Case {
        std::vector<std::span<const float>> bands;
        std::size_t position;
        std::optional<double> nodata;
        std::optional<std::vector<double>> expected;
    };
    // One bad sample drops the whole pixel: with no-data 10, position 0 is lost although the first
    // band holds a good 1 there. Values follow the order of the bands given. With no bands nothing
    // can fail, so even position 99 gives an empty list, which is not the same as no value.
    const std::vector<Case> cases = {
        {both, 0, std::nullopt, std::vector<double>{1, 10}},
        {{b, a}, 0, std::nullopt, std::vector<double>{10, 1}},
        {both, 1, std::nullopt, std::nullopt},  // NaN
        {both, 2, std::nullopt, std::nullopt},  // infinity
        {both, 3, std::nullopt, std::vector<double>{static_cast<double>(0.1f), 40}},
        // 0.1 equals the sample only once narrowed to 32 bits.
        {both, 3, 0.1, std::nullopt},
        {both, 0, 10.0, std::nullopt},
        {both, 4, std::nullopt, std::nullopt},  // past the end of a
        {{b}, 4, std::nullopt, std::vector<double>{50}},
        {{}, 99, std::nullopt, std::vector<double>{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixel_values(c.bands, c.position, c.nodata), c.expected) << c.position;
}

TEST(PixelValuesAt, ChecksTheCellAndEveryBand) {
    // 2 x 2, no-data 0.1 (a 64-bit value).
    const data::RasterGrid grid =
        lonlat_grid("g", 2, 2, {{1, 2, 3, 0.1f}, {5, kNan, 7, 8}, {9, 10, 11, 12}}, 0.1);
    struct Case {
        std::int64_t column, row;
        std::vector<std::size_t> bands;
        std::optional<std::vector<double>> expected;
    };
    // Column 2 of row 0 would work out as entry 2, a real sample belonging to row 1, so the column
    // must be checked against the width and not just the final position. A repeated band is kept
    // twice here, unlike in a parsed band selection.
    const std::vector<Case> cases = {
        {0, 0, {0, 1, 2}, std::vector<double>{1, 5, 9}},
        {0, 1, {2, 0}, std::vector<double>{11, 3}},
        {0, 1, {0, 0}, std::vector<double>{3, 3}},
        {1, 0, {0, 2}, std::vector<double>{2, 10}},
        {1, 0, {0, 1}, std::nullopt},  // NaN in band 2
        {1, 1, {2, 0}, std::nullopt},  // no data once narrowed
        {-1, 0, {0}, std::nullopt},
        {0, 2, {0}, std::nullopt},  // the row equal to the height
        {2, 0, {0}, std::nullopt},
        {0, 0, {3}, std::nullopt},
        {0, 0, {}, std::vector<double>{}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pixel_values_at(grid, c.column, c.row, c.bands), c.expected)
            << c.column << "," << c.row;
        // The 32-bit variant must agree with the 64-bit one on every row, including which cells
        // have no value. The expected numbers began as floats or small whole numbers, so narrowing
        // them loses nothing.
        std::optional<std::vector<float>> narrow;
        if (c.expected) narrow = std::vector<float>(c.expected->begin(), c.expected->end());
        EXPECT_EQ(pixel_values_at_f32(grid, c.column, c.row, c.bands), narrow)
            << c.column << "," << c.row;
    }
}

TEST(RingsToPixels, CarriesEveryCoordinateOrNothing) {
    const GridDescription lonlat{data::CrsTransform::identity(), 10.0, 50.0, 0.5, -0.25};
    const geom::Ring triangle = {{10, 50}, {11, 50}, {10.5, 49}};
    const geom::Ring square = {{10, 50}, {12, 50}, {12, 49}, {10, 49}, {10, 50}};
    const geom::Ring two = {{10, 50}, {11, 50}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<geom::Ring> rings;
        std::optional<std::vector<geom::Ring>> expected;
    };
    // A pixel coordinate is the offset from the corner divided by the cell size: (10.5, 49) gives
    // 0.5 / 0.5 = 1 and -1 / -0.25 = 4. Results are cell edges, not centres, so the corner itself
    // is (0, 0). A ring of two points or a NaN vertex voids the whole list, wherever it stands,
    // while an empty list succeeds.
    const std::vector<Case> cases = {
        {{triangle}, std::vector<geom::Ring>{{{0, 0}, {2, 0}, {1, 4}}}},
        {{square, triangle},
         std::vector<geom::Ring>{{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}},
                                 {{0, 0}, {2, 0}, {1, 4}}}},
        {{square, two}, std::nullopt},
        {{two, square}, std::nullopt},
        {{{{10, 50}, {nan, 50}, {11, 49}}}, std::nullopt},
        {{}, std::vector<geom::Ring>{}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(rings_to_pixels(cases[i].rings, lonlat), cases[i].expected) << i;

    // An orthographic view of longitude 0 cannot take the far side.
    auto ortho = data::Crs::parse("+proj=ortho +lat_0=0 +lon_0=0 +datum=WGS84 +units=m +no_defs");
    ASSERT_TRUE(ortho) << ortho.error();
    auto globe = data::CrsTransform::make(*ortho);
    ASSERT_TRUE(globe) << globe.error();
    const GridDescription near_side{*globe, 0.0, 0.0, 1000.0, -1000.0};
    // Longitude 170 is more than 90 degrees from the centre of the view, so that vertex has no
    // projected position. The two good vertices must not survive as a shorter ring.
    const std::vector<geom::Ring> across = {{{0, 10}, {1, 10}, {170, 0}}};
    EXPECT_EQ(rings_to_pixels(across, near_side), std::nullopt);
    const std::vector<geom::Ring> front = {{{0, 10}, {1, 10}, {1, 11}}};
    EXPECT_TRUE(rings_to_pixels(front, near_side));

    const GridDescription mercator{data::CrsTransform::web_mercator(), 0.0, 0.0, 1000.0, -1000.0};
    const std::vector<geom::Ring> fine = {{{0, 0}, {1, 0}, {1, 1}}};
    auto carried = rings_to_pixels(fine, mercator);
    ASSERT_TRUE(carried);
    // One degree along the equator is about 111319.49 metres in Web Mercator, and cells are 1000
    // metres wide.
    EXPECT_NEAR((*carried)[0][1].x, 111.31949079327357, 1e-9);
    EXPECT_NEAR((*carried)[0][0].x, 0.0, 1e-9);
    EXPECT_NEAR((*carried)[0][0].y, 0.0, 1e-9);
}

// ---- Against GDAL: a projected GeoTIFF written by gdal_translate ----

// A 12 x 10 Float32 raster in UTM zone 33N (EPSG:32633) with 1 km cells, its
// corner at (480000, 5420000); no-data -9999 at column 5, row 4.
struct UtmFixture {
    tests::TempDir dir;
    std::string tif;
    data::RasterGrid grid;
};

// On failure this returns null and leaves the reason in why, so callers test the pointer and then
// print the text. The file goes through the project's own reader, which means the grid and GDAL
// start from the same bytes.
std::unique_ptr<UtmFixture> make_utm_fixture(std::string& why) {
    auto fixture = std::make_unique<UtmFixture>();
    UtmFixture& f = *fixture;
    constexpr std::uint32_t w = 12, h = 10;
    std::vector<float> cells(w * h);
    // The squared and mixed terms keep the surface from being a plane, so a swapped axis or a
    // shifted cell shows up in the samples. Column 2, row 3 holds 2 + 21.75 - 0.6 = 23.15.
    for (std::uint32_t r = 0; r < h; ++r) {
        for (std::uint32_t c = 0; c < w; ++c)
            cells[c + r * w] = 0.5f * static_cast<float>(c * c) + 7.25f * static_cast<float>(r) -
                               0.1f * static_cast<float>(c * r);
    }
    cells[5 + 4 * w] = -9999.0f;
    const std::string bin = tests::write_envi(f.dir.dir, "cells", w, h, 1, cells, 4);
    f.tif = f.dir.at("utm.tif");
    // The four numbers after -a_ullr are the upper left and lower right corners: 12 columns of
    // 1000 metres take 480000 to 492000, and 10 rows take 5420000 down to 5410000.
    why = tests::gdal_translate({"-q", "-of", "GTiff", "-a_srs", "EPSG:32633", "-a_ullr", "480000",
                                 "5420000", "492000", "5410000", "-a_nodata", "-9999", bin, f.tif});
    if (!why.empty()) return nullptr;
    const std::string bytes = tests::TempDir::read(f.tif);
    auto grid = data::raster::open(
        f.tif, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!grid) {
        why = grid.error();
        return nullptr;
    }
    f.grid = std::move(*grid);
    return fixture;
}

// Bilinear samples computed by python3-gdal from the file's own cells,
// georeferencing and coordinate system, one line per point ("none" where
// there is no value).
constexpr const char* kPeerBilinear = R"(import math, sys
from osgeo import gdal, osr
ds = gdal.Open(sys.argv[1])
band = ds.GetRasterBand(1)
w, h = ds.RasterXSize, ds.RasterYSize
cells = band.ReadAsArray()
nodata = band.GetNoDataValue()
x0, dx, _, y0, _, dy = ds.GetGeoTransform()
wgs = osr.SpatialReference(); wgs.ImportFromEPSG(4326)
wgs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
own = osr.SpatialReference(); own.ImportFromWkt(ds.GetProjection())
own.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
to_own = osr.CoordinateTransformation(wgs, own)
def at(c, r):
    if c < 0 or r < 0 or c >= w or r >= h: return None
    v = float(cells[int(r)][int(c)])
    if not math.isfinite(v) or v == nodata: return None
    return v
def rnd(v): return math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)
for pair in sys.argv[2:]:
    lon, lat = map(float, pair.split(','))
    x, y, _ = to_own.TransformPoint(lon, lat)
    u = (x - x0) / dx - 0.5; v = (y - y0) / dy - 0.5
    c0, r0 = math.floor(u), math.floor(v); fu, fv = u - c0, v - r0
    s = [at(c0, r0), at(c0 + 1, r0), at(c0, r0 + 1), at(c0 + 1, r0 + 1)]
    if all(t is not None for t in s):
        print(repr(s[0]*(1-fu)*(1-fv) + s[1]*fu*(1-fv) + s[2]*(1-fu)*fv + s[3]*fu*fv))
    else:
        n = at(rnd(u), rnd(v))
        print('none' if n is None else repr(n))
)";

TEST(SampleBilinear, MatchesSamplesComputedByGdalFromTheFile) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    std::string why;
    auto fixture = make_utm_fixture(why);
    ASSERT_TRUE(fixture) << why;
    // The peer reads the coordinate system from the file, so a wrong one in the grid would
    // otherwise appear as puzzling differences in the samples.
    ASSERT_EQ(fixture->grid.crs, data::Crs::epsg(32633));
    // Points over the raster (lon about 14.73 to 14.89, lat 48.83 to 48.92),
    // some beside the no-data cell, some past its edges.
    std::vector<std::string> args = {fixture->dir.put("peer.py", kPeerBilinear).string(),
                                     fixture->tif};
    std::vector<std::pair<double, double>> points;
    // 13 by 9 steps give 117 points, from 14.72 to 14.894 in longitude and 48.823 to 48.923 in
    // latitude.
    for (int i = 0; i <= 12; ++i) {
        for (int j = 0; j <= 8; ++j) points.emplace_back(14.72 + i * 0.0145, 48.823 + j * 0.0125);
    }
    for (const auto& [lon, lat] : points)
        args.push_back(std::to_string(lon) + "," + std::to_string(lat));
    auto out = tests::run_peer("python3", args);
    ASSERT_TRUE(out) << out.error();
    std::istringstream lines(*out);
    std::size_t blended = 0, none = 0;
    // The peer prints one line per argument in the order given, so walking the points in that same
    // order pairs each line with its point. A missing line ends the test rather than shifting the
    // rest.
    for (const auto& [lon, lat] : points) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        // The same text the peer got.
        const double plon = std::stod(std::to_string(lon));
        const double plat = std::stod(std::to_string(lat));
        const auto got = sample_bilinear(fixture->grid, 0, plon, plat);
        if (line == "none") {
            EXPECT_FALSE(got) << plon << "," << plat;
            ++none;
            continue;
        }
        ASSERT_TRUE(got) << plon << "," << plat;
        EXPECT_NEAR(*got, std::stod(line), 1e-6) << plon << "," << plat;
        // This also counts points where the peer fell back to the nearest pixel, since it prints a
        // plain number in both cases.
        ++blended;
    }
    // Without these minimums the test could pass while comparing almost nothing, for example if
    // all the points missed the raster.
    EXPECT_GT(blended, 40u);
    EXPECT_GT(none, 5u);
}

TEST(AlignBand, MatchesGdalwarpNearestOnAnotherGrid) {
    std::string why;
    auto fixture = make_utm_fixture(why);
    ASSERT_TRUE(fixture) << why;
    // A longitude/latitude grid that reaches past the source on every side.
    const std::string warped = fixture->dir.at("warped.tif");
    // An error threshold of 0 makes gdalwarp transform each pixel exactly instead of interpolating
    // between a few, which could pick another source cell near an edge. The extent and size give
    // cells of 0.005 degrees: 0.22 / 44 across and 0.15 / 30 down.
    auto warp = tests::run_gdal(
        "gdalwarp", {"-q",  "-r",         "near",  "-et",   "0",       "-t_srs",     "EPSG:4326",
                     "-te", "14.70",      "48.80", "14.92", "48.95",   "-ts",        "44",
                     "30",  "-dstnodata", "-9999", "-ot",   "Float32", fixture->tif, warped});
    ASSERT_TRUE(warp) << warp.error();
    const std::string bytes = tests::TempDir::read(warped);
    auto target = data::raster::open(
        warped, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(target) << target.error();
    ASSERT_EQ(target->width, 44u);

    auto aligned = align_band(fixture->grid, 0, *target);
    ASSERT_TRUE(aligned) << aligned.error();
    ASSERT_EQ(aligned->size(), target->bands[0].samples.size());
    const data::GeoTransform& t = target->georef;
    const data::GeoTransform& s = fixture->grid.georef;
    std::size_t compared = 0, outside = 0;
    for (std::uint32_t r = 0; r < target->height; ++r) {
        for (std::uint32_t c = 0; c < target->width; ++c) {
            // Skip centres that fall within a millionth of a cell of a source
            // cell's edge, where the two programs' rounding may differ.
            const auto ll =
                target->transform.to_lonlat(t.x0 + (c + 0.5) * t.dx, t.y0 + (r + 0.5) * t.dy);
            ASSERT_TRUE(ll);
            // This repeats the alignment's path by hand, from target centre to longitude/latitude
            // to source coordinates, only to find how close the point lies to a cell edge.
            const auto p = fixture->grid.transform.from_lonlat(ll->x, ll->y);
            ASSERT_TRUE(p);
            const double u = (p->x - s.x0) / s.dx, v = (p->y - s.y0) / s.dy;
            const double du = u - std::floor(u), dv = v - std::floor(v);
            // The smaller of the fraction and its complement is the distance to the nearest edge.
            // For u = 3.9999995 that is 0.0000005, so the cell is skipped.
            if (std::min(du, 1 - du) < 1e-6 || std::min(dv, 1 - dv) < 1e-6) continue;
            const std::size_t i = c + static_cast<std::size_t>(r) * target->width;
            const float peer = target->bands[0].samples[i];
            // -9999 marks both cells outside the source and those that land on its no-data cell.
            // Alignment uses its own marker for both, so the two values cannot be compared
            // directly.
            if (peer == -9999.0f) {
                EXPECT_EQ((*aligned)[i], ANALYSIS_NODATA) << c << "," << r;
                ++outside;
            } else {
                // Nearest-neighbour copying does no arithmetic on the samples, so exact equality
                // is the right test.
                EXPECT_EQ((*aligned)[i], peer) << c << "," << r;
                ++compared;
            }
        }
    }
    // The target has 1320 cells. These minimums make sure that both outcomes were really exercised
    // and that the edge rule did not skip nearly everything.
    EXPECT_GT(compared, 300u);
    EXPECT_GT(outside, 100u);
}

}  // namespace
}  // namespace orvella::analysis::rasterops
