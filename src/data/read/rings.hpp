#pragma once
// Rings given as a flat list, with nothing telling outer rings from holes,
// grouped into polygons by containment (even-odd): a ring inside an odd number
// of larger rings is a hole of the nearest enclosing polygon; any other ring
// starts a polygon.
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::data {

// Above this many rings no nesting is done: every ring is a polygon of its
// own (placing a ring tests it against every ring placed before it).
inline constexpr std::size_t kMaxNestedRings = 5000;

// The rings closed (empty ones, and those under 4 points once closed,
// dropped), then placed largest first. Polygons come in the order they were
// started (decreasing outer area), each outer ring first and its holes by
// decreasing area. None when no ring survives.
std::optional<geom::MultiPolygon> nest_rings_into_polygons(
    std::vector<std::vector<geom::Coord>> rings);

// One multipolygon from rings flagged outer (true) or inner. The first ring
// always starts a polygon; a later outer ring starts another, an inner ring
// becomes a hole of the polygon started last.
geom::Geometry group_rings_into_polygons(
    std::vector<std::pair<std::vector<geom::Coord>, bool>> rings);

// Whether a ring runs clockwise (or has no area), as `ring_orientations`
// flags it.
bool ring_runs_clockwise(std::span<const geom::Coord> ring);

}  // namespace orvella::data
