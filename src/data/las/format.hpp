#pragma once
// LAS and LAZ point clouds as the format registry sees them.
#include "data/read/format.hpp"

namespace orvella::data::las {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::las
