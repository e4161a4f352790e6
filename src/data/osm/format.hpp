#pragma once
// OpenStreetMap PBF extracts as the format registry sees them.
#include "data/read/format.hpp"

namespace orvella::data::osm {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::osm
