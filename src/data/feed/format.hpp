#pragma once
// GeoRSS, Atom and RSS feeds as the format registry sees them.
#include "data/read/format.hpp"

namespace orvella::data::feed {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::feed
