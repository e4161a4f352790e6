#pragma once
// Delimited text as the format registry sees it.
#include "data/read/format.hpp"

namespace orvella::data::csv {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::csv
