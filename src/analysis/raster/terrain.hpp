#pragma once
// Slope, aspect and hillshade of an elevation band, cell by cell from the
// surface gradient (Horn's weighted 3 x 3 differences). On a
// longitude/latitude raster the cell sizes are taken in metres at the
// raster's middle latitude (`RasterGrid::cell_size_m`), so that slopes come
// out right for geographic elevation models. Results are one 32-bit float per
// cell, row-major, `ANALYSIS_NODATA` where a cell has no value: a cell whose
// own sample is not valid, or whose result is not finite.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/raster/bands.hpp"
#include "base/result.hpp"
#include "data/raster.hpp"

namespace orvella::analysis::rasterops {

// (dz/dx, dz/dy) at cell (column, row) of `samples` (a band of `raster`),
// every elevation multiplied by `z` first: dz/dx grows towards higher
// columns, dz/dy towards lower row numbers. Neighbours beyond the grid's
// edge repeat the edge cell and a neighbour without a valid sample counts the
// centre's; none when the centre is not valid or lies outside the grid.
std::optional<std::pair<double, double>> gradient(const data::RasterGrid& raster,
                                                  std::span<const float> samples,
                                                  std::int64_t column, std::int64_t row, double z);

// The slope in degrees, 0 (flat) to 90. "{name} has no band {band + 1}".
base::Result<std::vector<float>> slope(const data::RasterGrid& raster, std::size_t band, double z,
                                       const RowOptions& options = {});

// The downhill direction in degrees clockwise from the top of the grid
// (north on a north-up raster), in [0, 360); -1 where the surface is flat
// (both differences below 1e-12). "{name} has no band {band + 1}".
base::Result<std::vector<float>> aspect(const data::RasterGrid& raster, std::size_t band,
                                        const RowOptions& options = {});

// The light falling on the surface from a sun at `azimuth` degrees
// (clockwise from the top of the grid) and `altitude` degrees above the
// horizon, as whole numbers 0 (unlit) to 255 (facing the sun).
// "{name} has no band {band + 1}".
base::Result<std::vector<float>> hillshade(const data::RasterGrid& raster, std::size_t band,
                                           double azimuth, double altitude, double z,
                                           const RowOptions& options = {});

}  // namespace orvella::analysis::rasterops
