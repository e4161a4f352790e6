#pragma once
// GPX as the format registry sees it.
#include "data/read/format.hpp"

namespace orvella::data::gpx {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::gpx
