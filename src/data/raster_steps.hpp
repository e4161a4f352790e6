#pragma once
// Per-raster steps of the imagery and data-cube commands: the cell under a
// point in each of several rasters, and band records made from sample lists.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "data/raster.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::mosaic {

// For each raster in order, the (column, row) of the cell holding the
// longitude/latitude point, or nothing when the point does not convert into
// the raster's system or falls outside its grid.
std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> cells_at(
    std::span<const RasterGrid> rasters, geom::Coord lonlat);

}  // namespace orvella::data::mosaic

namespace orvella::data::raster {

// One band per sample list, appended to `bands`: named "Band {k + 1}" with k
// the running count (raised by one per band), with statistics over the
// samples that are not the no-data value.
void make_bands(std::vector<std::vector<float>> sample_lists, std::uint32_t& band_count,
                std::optional<double> nodata, std::vector<RasterBand>& bands);

}  // namespace orvella::data::raster
