#pragma once
// PMTiles archives as the format registry sees them; the tile readers open
// them.
#include "data/read/format.hpp"

namespace orvella::data::pmtiles {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::pmtiles
