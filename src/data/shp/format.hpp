#pragma once
// Shapefile sets as the format registry sees them: the .shp that names a set,
// and the other files of a set, which are never opened on their own.
#include "data/read/format.hpp"

namespace orvella::data::shp {

extern const FormatDescriptor kFormat;
extern const FormatDescriptor kSetMemberFormat;

}  // namespace orvella::data::shp
