/*
 * Finds the cell under one longitude/latitude point in several raster grids, and turns lists of
 * float samples into band records with statistics. The point is converted into each grid's own
 * system, so grids of differing systems can be asked together. The band count lives with the
 * caller, so band names run on across calls.
 */
#include "data/raster_steps.hpp"

#include <cmath>
#include <string>

#include "base/order.hpp"
#include "data/crs/crs.hpp"

namespace orvella::data::mosaic {

std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> cells_at(
    std::span<const RasterGrid> rasters, geom::Coord lonlat) {
    std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> out;
    out.reserve(rasters.size());
    for (const RasterGrid& grid : rasters) {
        // The empty slot goes in first, so a raster skipped below still keeps result i in line
        // with rasters[i].
        out.emplace_back();
        const auto transform = CrsTransform::make(grid.crs);
        if (!transform) continue;
        const auto p = transform->from_lonlat(lonlat.x, lonlat.y);
        if (!p) continue;
        // Floor rather than a bare cast keeps near misses out: -0.3 becomes -1 and fails the test,
        // where a cast would give cell 0.
        const double column = std::floor((p->x - grid.georef.x0) / grid.georef.dx);
        const double row = std::floor((p->y - grid.georef.y0) / grid.georef.dy);
        // Written so that a NaN fails every test.
        if (!(column >= 0.0 && row >= 0.0 && column < static_cast<double>(grid.width) &&
              row < static_cast<double>(grid.height))) {
            continue;
        }
        out.back() = std::pair{static_cast<std::int64_t>(column), static_cast<std::int64_t>(row)};
    }
    return out;
}

}  // namespace orvella::data::mosaic

namespace orvella::data::raster {

void make_bands(std::vector<std::vector<float>> sample_lists, std::uint32_t& band_count,
                std::optional<double> nodata, std::vector<RasterBand>& bands) {
    // The no-data value compared as the 32-bit float samples are held in.
    const std::optional<float> missing =
        nodata ? std::optional<float>(base::f64_to_f32(*nodata)) : std::nullopt;
    for (auto& samples : sample_lists) {
        RasterBand band;
        band.name = "Band " + std::to_string(static_cast<std::uint64_t>(band_count) + 1);
        if (missing) {
            std::vector<float> valid;
            valid.reserve(samples.size());
            for (float v : samples) {
                if (v != *missing) valid.push_back(v);
            }
            band.stats = sample_statistics(valid);
        } else {
            band.stats = sample_statistics(samples);
        }
        // Moved only once the statistics have read the samples; no-data values stay in the band
        // itself.
        band.samples = std::move(samples);
        bands.push_back(std::move(band));
        ++band_count;
    }
}

}  // namespace orvella::data::raster
