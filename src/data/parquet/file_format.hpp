#pragma once
// GeoParquet as the format registry sees it.
#include "data/read/format.hpp"

namespace orvella::data::parquet {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::parquet
