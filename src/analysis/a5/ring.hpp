#pragma once
// A5 cell outlines as drawable rings in longitude/latitude: what the cover
// and the cell tools draw and test.
#include <optional>

#include "analysis/a5/a5.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis {

// A cell boundary made a drawable ring: longitudes made continuous, a ring
// round a pole closed along the pole's latitude; none below 4 vertices.
std::optional<geom::Ring> a5_boundary_ring(geom::Ring boundary);
// The grid's boundary of a cell as such a ring; none when it has none.
std::optional<geom::Ring> a5_cell_ring(a5::CellId id);

}  // namespace orvella::analysis
