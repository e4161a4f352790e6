// The cell under a point in several rasters, and bands made from samples.
#include "data/raster_steps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace orvella::data {
namespace raster_steps_test_h5 {

// The georeference starts at the corner of cell (0, 0), and the sign of dy sets whether rows run
// south (negative) or north (positive).
RasterGrid rs_grid(double x0, double y0, double dx, double dy, std::uint32_t w, std::uint32_t h,
                   Crs crs) {
    RasterGrid g;
    g.width = w;
    g.height = h;
    g.georef = GeoTransform{x0, y0, dx, dy};
    g.crs = crs;
    return g;
}

// The point is given in degrees and has to be taken into each raster's own system before the
// division by cell size. The result keeps one entry per raster, in order, even where the point
// misses.
TEST(MosaicCellsAt, CellPerRaster) {
    using Cell = std::optional<std::pair<std::int64_t, std::int64_t>>;
    const std::vector<RasterGrid> rasters = {
        rs_grid(10, 50, 0.5, -0.5, 4, 4, Crs::lonlat()),
        rs_grid(0, 0, 100000, 100000, 20, 20, Crs::web_mercator()),
    };
    struct Case {
        geom::Coord point;
        Cell first;
    };
    // Cells are (column, row): for (11.9, 48.1), 1.9 / 0.5 = 3.8 and -1.9 / -0.5 = 3.8, so both
    // round down to 3.
    const std::vector<Case> cases = {
        {{10, 50}, std::pair{0, 0}},      // the first cell's corner
        {{11.9, 48.1}, std::pair{3, 3}},  // inside the last cell
        {{12, 49}, std::nullopt},         // the far edge: column = width
        {{9.99, 49}, std::nullopt},      {{std::nan(""), 49}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto cells = mosaic::cells_at(rasters, c.point);
        ASSERT_EQ(cells.size(), 2u);
        EXPECT_EQ(cells[0], c.first) << c.point.x << "," << c.point.y;
    }
    // One degree east of Greenwich on the equator is 111,319 m: column 1.
    const auto merc = mosaic::cells_at(rasters, {1, 0.5});
    // Rows run north here, and half a degree of latitude is roughly 55,700 m, less than one
    // 100,000 m cell, hence row 0.
    EXPECT_EQ(merc[1], (Cell{std::pair{1, 0}}));
}

TEST(RasterMakeBands, NamesContinueTheRunningCount) {
    std::vector<RasterBand> bands;
    std::uint32_t count = 0;
    // Bands are appended and the count is advanced in place, so a later call numbers on from it.
    raster::make_bands({{1, 2, 3}, {4, -9999, 6}}, count, -9999.0, bands);
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(bands[0].name, "Band 1");
    EXPECT_EQ(bands[1].name, "Band 2");
    EXPECT_EQ(bands[1].samples, (std::vector<float>{4, -9999, 6}));
    EXPECT_EQ(bands[1].stats.count, 2u) << "the no-data sample is left out";
    // Had -9999 been counted, it would be the minimum; it still stays among the samples.
    EXPECT_EQ(bands[1].stats.min, 4.0);
    raster::make_bands({{7}}, count, std::nullopt, bands);
    EXPECT_EQ(bands.back().name, "Band 3");
    EXPECT_EQ(bands.back().stats.count, 1u);
}

}  // namespace raster_steps_test_h5
}  // namespace orvella::data
