#pragma once
// The formats read only through outside programs, as the format registry
// sees them: rasters and vectors that GDAL reads, JPEG 2000 among the
// rasters, and DuckDB database files.
#include "data/read/format.hpp"

namespace orvella::data::gdal {

extern const FormatDescriptor kJpeg2000Format;
extern const FormatDescriptor kRasterFormat;
extern const FormatDescriptor kVectorFormat;

}  // namespace orvella::data::gdal

namespace orvella::data::duckdb {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::duckdb
