#pragma once
// Rasters written as GeoTIFF: the tiled, Deflate-compressed, cloud-optimised
// writer with a full pyramid of overviews (classic TIFF or BigTIFF), and a
// plain striped writer through the TIFF encoder.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "data/raster.hpp"

namespace orvella::data {

// What a cloud-optimised file write did: the levels' sizes (full resolution
// first), the file's size and whether it is a BigTIFF.
struct CogSummary {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> levels;
    std::uint64_t bytes = 0;
    bool big_tiff = false;
};

// Writes a cloud-optimised GeoTIFF under a temporary name beside `path` and
// renames it into place. `band` (0-based) is used only when one band is
// written. Messages begin "COG: "; input/output errors are the system's text.
base::Result<CogSummary> write_geotiff_export(const RasterGrid& raster, std::uint64_t band, const std::string& path);
// The same file's bytes.
base::Result<std::vector<std::uint8_t>> write_cog_bytes(const RasterGrid& raster, std::uint64_t band);
// A striped, Deflate-compressed GeoTIFF without overviews. Messages begin
// "GeoTIFF: ".
base::Result<std::vector<std::uint8_t>> export_geotiff(const RasterGrid& raster, std::uint64_t band);

}  // namespace orvella::data
