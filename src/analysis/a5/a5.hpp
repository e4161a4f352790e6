#pragma once
// The A5 grid: a discrete global grid of pentagonal cells of equal area at 31
// resolutions, laid on the twelve faces of a dodecahedron. A cell is a 64-bit
// id; the ids follow a space-filling curve, so a cell's descendants form one
// run of ids.
//
// The grid's definition (the dodecahedron's orientation, the equal-area and
// authalic projections, the pentagon tiling, the curve and the layout of the
// id bits) is A5's (a5geo.org, Apache License 2.0); this is our own
// implementation of it, checked cell by cell against the reference library.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis::a5 {

using CellId = std::uint64_t;

inline constexpr int kMaxResolution = 30;
// The id that stands for the whole world, above the twelve resolution-0 cells.
inline constexpr CellId kWorldCell = 0;

// The number of cells at a resolution: 12 at 0, 60 * 4^(r-1) from 1 to 30; 0
// outside 0..30.
std::uint64_t cell_count(int resolution);

// The twelve resolution-0 cells, in ascending id order.
const std::vector<CellId>& res0_cells();

// Whether a value is a cell id (the world cell included); a compaction marker
// and any other value is not.
bool is_cell(CellId id);
// Whether a value is the marker a compacted cover may end with; it names no
// cell.
bool is_compaction_marker(CellId value);

// A cell's resolution: -1 for the world cell, none for a value that is no
// cell.
std::optional<int> resolution(CellId id);

// All descendants of a cell at `child_resolution` (its own resolution gives
// the cell itself), in ascending id order; an error text for a value that is
// no cell, a coarser resolution, or more than 2^26 children. At resolution 30
// a quintant without room for it gives each resolution-29 cell four times
// in its place, as the reference library does.
base::Result<std::vector<CellId>> children(CellId id, int child_resolution);

// The cell of a resolution that holds a point given in degrees (longitude,
// latitude); none for a non-finite point or a resolution outside 0..30. The
// ids have no room for resolution 30 in the last 18 of the 60 quintants:
// there resolution 30 gives the resolution-29 cell.
std::optional<CellId> cell_of(double lon, double lat, int resolution);

// A cell's centre in degrees; none for the world cell or a value that is no
// cell.
std::optional<geom::Coord> cell_centre(CellId id);

// A cell's outline in degrees as the reference draws it by default: a closed
// ring (the last vertex repeats the first), each edge divided into segments
// by the cell's resolution. None for the world cell or a value that is no
// cell.
std::optional<std::vector<geom::Coord>> cell_boundary(CellId id);

// The id's lower-case hexadecimal digits, without prefix or leading zeros.
std::string to_hex(CellId id);
// The value of such a text (upper case and a leading "0x" accepted); none
// when it is not 1 to 16 hexadecimal digits.
std::optional<CellId> from_hex(std::string_view text);

// How a cover chooses its cells.
enum class Containment : std::uint8_t {
    Overlapping,  // every cell that has any point in common with the polygon
    Centre,       // only cells whose centre lies inside it
};

// The cells of a resolution that cover one polygon (rings in degrees, the
// first the outer ring, the others holes; open or closed), sorted ascending,
// possibly compact: a coarser cell stands for all its descendants. An error
// text when the polygon can't be covered.
base::Result<std::vector<CellId>> polygon_cells(const std::vector<std::vector<geom::Coord>>& rings,
                                                int resolution, Containment containment);

}  // namespace orvella::analysis::a5
