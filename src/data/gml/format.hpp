#pragma once
// GML as the format registry sees it.
#include "data/read/format.hpp"

namespace orvella::data::gml {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::gml
