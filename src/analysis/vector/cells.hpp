#pragma once
// The steps the cell tools share on their way in and out: which outlines an A5
// cell cover can take, the polygons of one A5 cell's outline pieces, and the
// grid of circle centres of the Tissot indicatrix layer. None of them fails:
// what cannot be used is left out.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::analysis {

// Whether an A5 cover can take a polygon with this outer ring, in
// longitude/latitude: at least three coordinates besides a closing repeat
// (its last coordinate exactly equal to its first), every one finite with
// |x| <= 360 and |y| <= 90.
bool a5_usable_outline(const geom::Ring& ring);

// One single-ring polygon per outline piece present with more than three
// coordinates, in order (a cell cut at the antimeridian arrives as two
// pieces). An empty answer means the cell has no outline.
std::vector<geom::Polygon> a5_cell_pieces(std::span<const std::optional<geom::Ring>> pieces);

// The latitudes of the rows of circle centres for the indices lo to hi
// (inclusive; none when lo > hi): index i stands for i * spacing degrees,
// rounded to nine decimals (halves away from zero), and a row is kept only
// when |latitude| + radius < 89.5, the radius in degrees.
std::vector<double> tissot_rows(std::int64_t lo, std::int64_t hi, double spacing, double radius);

// The circle centres, row by row and west to east: for each row latitude the
// longitudes of the indices lo to hi, rounded as the rows are.
std::vector<geom::Coord> tissot_centres(std::span<const double> rows, std::int64_t lo,
                                        std::int64_t hi, double spacing);

}  // namespace orvella::analysis
