#pragma once
// How far an A5 cell's descendants reach: the cells of finer resolutions are
// not nested inside their parents, so a cover prunes and keeps cells by a
// box that holds the cell and every one of its descendants.
#include <cstddef>
#include <optional>
#include <vector>

#include "analysis/a5/a5.hpp"
#include "base/result.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis::a5 {

// A longitude/latitude box that holds the outline of the cell and of every
// descendant, in longitudes continuous with the cell's own outline (so it
// may reach past ±180; 720° wide when it takes in every longitude); none
// for the world cell or a value that is no cell.
std::optional<geom::Extent> cell_reach(CellId id);

// Most cells a cover visits before it gives up.
inline constexpr std::size_t kCoverVisitBudget = 2000000;

// polygon_cells with its own budget of cells to visit.
base::Result<std::vector<CellId>> polygon_cells_within(
    const std::vector<std::vector<geom::Coord>>& rings, int resolution, Containment containment,
    std::size_t budget);

}  // namespace orvella::analysis::a5
