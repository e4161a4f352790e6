#pragma once
// The space-filling curve through a quintant's lattice of pentagons: a
// position along it (the cell's digits, two bits a level) to the cell's
// lattice triple and flavour, and back. The curve is the grid's L-system
// (seven motifs and their mirror images, four children each); its tables are
// compiled once from the grammar.
#include <cstdint>
#include <optional>

#include "analysis/a5/dodecahedron.hpp"
#include "analysis/a5/tiling.hpp"

namespace orvella::analysis::a5::detail {

struct LatticeCell {
    Triple triple;
    int flavour = 0;
};

// The cell at position `s` (below 4^level) of a quintant's curve at a
// lattice level (0..29), none when the position is off the curve.
std::optional<LatticeCell> curve_cell(std::uint64_t s, int level, Orientation orientation);
// The position of a lattice triple along the curve; none when the triple is
// no cell of the level.
std::optional<std::uint64_t> curve_position(const Triple& t, int level, Orientation orientation);

// The lattice triple nearest a point given in lattice (i, j) coordinates,
// kept inside the quintant of a level.
Triple round_to_triple(double i, double j, int level);
// A triple's pentagon flavour at a level whose last row is `max_row`.
int triple_flavour(const Triple& t, std::int64_t max_row);
// Whether a triple is a cell of the quintant whose last row is `max_row`.
bool triple_in_bounds(const Triple& t, std::int64_t max_row);

}  // namespace orvella::analysis::a5::detail
