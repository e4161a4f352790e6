#include "analysis/raster/grid_cells.hpp"

#include <utility>

namespace orvella::analysis {

base::Result<data::RasterGrid> lonlat_float_grid(std::string name, std::uint32_t columns,
                                                 std::uint32_t rows,
                                                 std::vector<std::vector<float>> bands, double west,
                                                 double north, double cell) {
    data::GridParts parts;
    parts.name = std::move(name);
    parts.width = columns;
    parts.height = rows;
    parts.bands = std::move(bands);
    parts.georef = data::GeoTransform{west, north, cell, -cell};
    parts.crs = data::Crs::lonlat();
    parts.nodata = static_cast<double>(ANALYSIS_NODATA);
    parts.sample_type = "Float32";
    return data::RasterGrid::make(std::move(parts));
}

}  // namespace orvella::analysis
