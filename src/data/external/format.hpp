#pragma once
// The formats read only through outside programs, as the format registry
// sees them: rasters and vectors that GDAL reads, JPEG 2000 among the
// rasters, and DuckDB database files.
#include <string_view>

#include "data/read/format.hpp"

namespace orvella::data::gdal {

extern const FormatDescriptor kJpeg2000Format;
extern const FormatDescriptor kRasterFormat;
extern const FormatDescriptor kVectorFormat;

// A raster file only GDAL reads, told by its name's extension (JPEG 2000 and
// the other GDAL raster formats), for the readers that cannot ask the registry.
bool reads_raster_name(std::string_view path);

}  // namespace orvella::data::gdal

namespace orvella::data::duckdb {

extern const FormatDescriptor kFormat;

// A DuckDB database file, told by its name's extension.
bool is_database_name(std::string_view path);

}  // namespace orvella::data::duckdb
