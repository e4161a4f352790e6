#pragma once
// GeoPackage as the format registry sees it.
#include "data/read/format.hpp"

namespace orvella::data::gpkg {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::gpkg
