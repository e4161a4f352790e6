#pragma once
// File geodatabase folders as the format registry sees them.
#include "data/read/format.hpp"

namespace orvella::data::filegdb {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::filegdb
