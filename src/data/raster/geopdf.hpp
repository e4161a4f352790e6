#pragma once
// A georeferenced PDF map page as a north-up RGBA raster: the page's
// geospatial viewport and control points give an affine fit, the page is
// rendered and the map frame resampled into the map's coordinate system.
#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "data/raster.hpp"

namespace orvella::data {

base::Result<RasterGrid> open_geopdf(std::span<const std::uint8_t> bytes, const std::string& name);

}  // namespace orvella::data
