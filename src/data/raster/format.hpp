#pragma once
// The rasters read natively (GeoTIFF, ASCII grids, pictures, GeoPDF) as the
// format registry sees them.
#include "data/read/format.hpp"

namespace orvella::data::raster {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::raster
