#pragma once
// TopoJSON as the format registry sees it.
#include "data/read/format.hpp"

namespace orvella::data::topojson {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::topojson
