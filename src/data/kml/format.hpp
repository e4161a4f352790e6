#pragma once
// KML and KMZ as the format registry sees them.
#include "data/read/format.hpp"

namespace orvella::data::kml {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::kml
