#pragma once
// ASCII DXF drawings as the format registry sees them.
#include "data/read/format.hpp"

namespace orvella::data::dxf {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::dxf
