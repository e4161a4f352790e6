#pragma once
// MBTiles archives as the format registry sees them.
#include "data/read/format.hpp"

namespace orvella::data::mbtiles {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::mbtiles
