#pragma once
// Arcs of circles as chains of straight segments, drawn the way GDAL draws
// them by default so that a curved geometry read here has the vertices other
// programs give it: the circle through three positions, the arc running from
// the first through the second to the last, cut into equal steps of about
// 4 degrees (an odd number of them, at least 7).
#include <optional>
#include <span>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::geom {

// The largest angle one step of a linearised arc turns through, in degrees.
inline constexpr double kArcStepDegrees = 4.0;

// Appends the arc from `a` through `b` to `c`: `a` itself only when `out` is
// empty or does not already end at it, then the inner positions and `c`.
// Three positions on one line give the three of them; `a` equal to `c` is the
// whole circle whose diameter runs from `a` to `b`, turned anticlockwise.
void linearise_arc(Coord a, Coord b, Coord c, std::vector<Coord>& out);

// Appends the whole circle through `a`, `b` and `c`, from `a` round to `a`
// in the sense a → b → c turns; false, with nothing appended, when the three
// lie on one line or two of them coincide.
bool linearise_circle(Coord a, Coord b, Coord c, std::vector<Coord>& out);

// A chain of arcs sharing their ends (positions 0-1-2, 2-3-4, ...) appended
// as by `linearise_arc`; false, with nothing appended, unless the count is
// odd and at least 3.
bool linearise_arc_chain(std::span<const Coord> points, std::vector<Coord>& out);

}  // namespace orvella::geom
