#pragma once
// A cell on its face's plane: its pentagon (the whole face at resolution 0)
// and its centre, in the face coordinates `project` and `unproject` use.
#include <optional>

#include "analysis/a5/serial.hpp"
#include "analysis/a5/tiling.hpp"

namespace orvella::analysis::a5::detail {

// None for the world cell or parts off the curve.
std::optional<SmallPolygon> cell_shape(const CellParts& parts);
std::optional<Vec2> cell_face_centre(const CellParts& parts);

}  // namespace orvella::analysis::a5::detail
