#pragma once
// LandXML as the format registry sees it.
#include "data/read/format.hpp"

namespace orvella::data::landxml {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::landxml
