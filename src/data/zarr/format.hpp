#pragma once
// Zarr stores as the format registry sees them: folders told by their
// metadata files.
#include <string_view>

#include "data/read/format.hpp"

namespace orvella::data::zarr {

extern const FormatDescriptor kFormat;

// A folder holding Zarr metadata (zarr.json, .zmetadata, .zarray or .zgroup).
bool is_store(std::string_view path);

}  // namespace orvella::data::zarr
