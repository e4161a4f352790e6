#pragma once
// The heights edited features take from the map's elevation mode: none, a
// constant, or a sample of a raster layer of the map under each feature.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "map/editing.hpp"
#include "map/map.hpp"

namespace orvella::map {

// For each feature index of the layer `layer` (an id among the layers of
// `active`, the project's active map), in order: the index and its elevation.
// The elevation is absent when the layer, the feature or its geometry is
// missing, for the None mode, and, for a Surface, when the feature has no
// label point, no layer of `active` bears the surface's name (ASCII case
// ignored) or it holds no raster, the point does not convert into the
// raster's system or falls outside its cells, or the first band's sample
// there is not finite or equals the no-data value (as 32-bit floats).
std::vector<std::pair<std::size_t, std::optional<double>>> elevation_values_at(
    const ElevationMode& mode, const Map& active, std::uint32_t layer,
    std::span<const std::size_t> indices);

}  // namespace orvella::map
