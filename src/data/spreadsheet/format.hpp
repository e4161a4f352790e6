#pragma once
// Workbooks (Excel and OpenDocument spreadsheets) as the format registry sees them.
#include "data/read/format.hpp"

namespace orvella::data::spreadsheet {

extern const FormatDescriptor kFormat;

}  // namespace orvella::data::spreadsheet
