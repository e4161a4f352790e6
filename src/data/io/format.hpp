#pragma once
// Zipped file sets as the format registry sees them: an archive of the files
// of other formats (shapefile sets, delimited text, GeoJSON, KML, ...). It
// lives here, at the top of data, because it reads its members with every
// other format.
#include "data/read/format.hpp"

namespace orvella::data::io {

extern const FormatDescriptor kZippedSetFormat;

}  // namespace orvella::data::io
