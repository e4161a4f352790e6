/*
 * Sizes an interpolation grid and wraps its finished bands as a raster. A caller such as idw_grid
 * takes the shape first, so an oversized grid is refused before any cell is allocated, then passes
 * the computed samples on for the raster to be made.
 */
#include "analysis/raster/grid_cells.hpp"

#include <cmath>
#include <utility>

#include "base/saturate.hpp"

namespace orvella::analysis {

std::string GridShape::size_text() const {
    return std::to_string(columns) + " × " + std::to_string(rows);
}

base::Result<GridShape> grid_shape(const geom::Extent& extent, double cell,
                                   std::uint64_t most_cells) {
    // Written as a negated test so that a NaN cell size fails too.
    if (!(std::isfinite(cell) && cell > 0.0)) return base::fail("the cell size must be positive");
    // NaN bounds fail here as well, while an extent of zero width or height passes and gets one
    // column or row.
    if (!(extent.min_x <= extent.max_x && extent.min_y <= extent.max_y))
        return base::fail("the area to interpolate over is empty");
    GridShape shape;
    // A partial cell counts as whole: a span of 10 with cells of 3 gives 4 columns, reaching 2
    // past max_x.
    shape.columns = cells_along(extent.max_x - extent.min_x, cell);
    shape.rows = cells_along(extent.max_y - extent.min_y, cell);
    // A wrapping product could slip under the limit: 2^32 columns by 2^32 rows would come out as
    // 0.
    shape.cells = base::sat_mul_u64(shape.columns, shape.rows);
    if (shape.cells > most_cells)
        return base::fail(shape.size_text() + " cells is too many; use a larger cell size");
    return shape;
}

base::Result<data::RasterGrid> lonlat_float_grid(std::string name, std::uint32_t columns,
                                                 std::uint32_t rows,
                                                 std::vector<std::vector<float>> bands, double west,
                                                 double north, double cell) {
    data::GridParts parts;
    parts.name = std::move(name);
    parts.width = columns;
    parts.height = rows;
    parts.bands = std::move(bands);
    // The y step is negative because row 0 is the northern one and y falls as rows increase.
    parts.georef = data::GeoTransform{west, north, cell, -cell};
    parts.crs = data::Crs::lonlat();
    parts.nodata = static_cast<double>(ANALYSIS_NODATA);
    parts.sample_type = "Float32";
    return data::RasterGrid::make(std::move(parts));
}

}  // namespace orvella::analysis
