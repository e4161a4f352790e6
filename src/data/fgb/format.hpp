#pragma once
// FlatGeobuf as the format registry sees it.
#include "data/read/format.hpp"

namespace orvella::data::fgb {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::fgb
