#pragma once
// Raster opening: the reader a raster file or its bytes go to, told by the
// lower-cased extension and, for ".tif", by the first bytes (a part file of
// kept byte ranges, or a GeoTIFF): GeoTIFF, pictures, ASCII grids and GeoPDF
// pages, with the statistics side file applied to files read from a path.
// Formats only GDAL reads are converted by the GDAL raster bridge into a
// cloud-optimised GeoTIFF, which is then read like any other.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/raster.hpp"

namespace orvella::data {

struct GdalConversion;

// A raster file read from a path (a folder or other non-regular file is
// refused with the path and " is not a regular file"); its side file's
// no-data value, descriptions and statistics are applied and `source_path`
// set.
base::Result<RasterGrid> open_raster_for_mosaic(const std::string& path);

namespace raster {

// The refusal of a text raster (an ASCII grid) whose bytes are not UTF-8:
// "not a text file".
DataError not_text_error();

// The raster name of a path: its file stem, or "raster".
std::string raster_name(std::string_view path);
// A raster from bytes held in memory; only the name of `path` matters.
base::Result<RasterGrid> open(std::string_view path, std::span<const std::uint8_t> bytes);
// A raster layer's saved source: a path with an optional subdataset and an
// optional coordinate-system text (both used only by the GDAL conversion;
// the built-in readers ignore them).
base::Result<RasterGrid> open_source(const std::string& path,
                                     const std::optional<std::string>& subdataset,
                                     const std::optional<std::string>& crs);
// The GeoTIFF the GDAL raster bridge made from the file at `path`: named
// after that file (and the converted subdataset's label), `source_path` the
// file; no side file is read.
base::Result<RasterGrid> open_converted(const std::string& path, const GdalConversion& conversion);

}  // namespace raster

}  // namespace orvella::data
