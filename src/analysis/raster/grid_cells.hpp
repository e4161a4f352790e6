#pragma once
// What the interpolation grids share: how many cells cover a span and the
// grid over an extent, how a computed value is stored in a 32-bit float band,
// and the raster the bands make.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/raster/pixels.hpp"
#include "base/order.hpp"
#include "base/result.hpp"
#include "data/raster.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis {

// Cells along a span: max(ceil(span / cell), 1), held to the 64-bit range (a
// NaN quotient gives 1).
inline std::uint64_t cells_along(double span, double cell) {
    return std::max<std::uint64_t>(base::saturating_cast<std::uint64_t>(std::ceil(span / cell)), 1);
}

// The columns and rows of `cell`-sized cells over an extent, and their count.
struct GridShape {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    std::uint64_t cells = 0;
    // "C × R", for the messages that name the grid.
    std::string size_text() const;
};

// The grid over the extent, refused when the cell size is not positive, the
// extent is empty, or it has more than `most_cells` cells.
base::Result<GridShape> grid_shape(const geom::Extent& extent, double cell,
                                   std::uint64_t most_cells);

// The value as a 32-bit float sample, or the no-data marker when it is not
// finite there.
inline float stored_sample(double value) {
    const float f = base::f64_to_f32(value);
    return std::isfinite(f) ? f : ANALYSIS_NODATA;
}

// A longitude/latitude raster of 32-bit float bands (each `columns` x `rows`
// samples, row 0 the northern one) over square cells of `cell` degrees, its
// north-west corner at (west, north), no-data ANALYSIS_NODATA; the raster's
// own refusal otherwise.
base::Result<data::RasterGrid> lonlat_float_grid(std::string name, std::uint32_t columns,
                                                 std::uint32_t rows,
                                                 std::vector<std::vector<float>> bands, double west,
                                                 double north, double cell);

}  // namespace orvella::analysis
