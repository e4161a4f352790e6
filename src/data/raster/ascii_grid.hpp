#pragma once
// The ESRI ASCII grid (.asc): a header of keywords and numbers, then the cell
// values as decimal text.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "data/raster.hpp"

namespace orvella::data {

// The grid of the text, named `name`, in `crs` (from a .prj beside the file)
// or, without one, longitude/latitude when its extent fits. Messages are
// "ASCII grid: ..." and those of `RasterGrid::make`.
base::Result<RasterGrid> read_ascii_grid(std::string_view text, std::string name,
                                         std::optional<Crs> crs);

}  // namespace orvella::data
