#pragma once
// The cell size an interpolation grid gets when the user gives none.
#include <cstddef>

#include "geom/geometry.hpp"

namespace orvella::analysis {

// A cell size in the extent's units that keeps the estimated work of the
// grid (cells times the work per cell for n samples and k neighbours) within
// a fixed budget: it starts at the larger side / 250 and grows by a tenth at
// a time, at most 200 times. A side whose minimum exceeds its maximum, or that
// is not finite, counts as 0.
double default_pixel_size(const geom::Extent& extent, std::size_t samples, std::size_t neighbours);

// The same for inverse distance weighting over every one of `samples`: it
// starts at the larger side / 300 and keeps cells times samples within
// 400,000,000, the most work the interpolation grid takes on.
double idw_cell_size(const geom::Extent& extent, std::size_t samples);

}  // namespace orvella::analysis
