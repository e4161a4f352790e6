#pragma once
// GeoJSON as the format registry sees it.
#include "data/read/format.hpp"

namespace orvella::data::geojson {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::geojson
