#pragma once
// A point inside a planar polygon together with the length of the
// horizontal stretch of the polygon's inside it lies on, so that the parts of
// a multipolygon can be compared by how wide they are where the point sits.
#include <optional>

#include "analysis/planar/shapes.hpp"

namespace orvella::analysis {

struct InteriorPoint {
    planar::Point point;
    double stretch = 0.0;  // the width of the inside interval through the point
};

// The rule: a horizontal line half-way between the two vertex heights that
// lie nearest about the middle of the outer ring's height range (one at or
// below the middle, one above it), so the line passes through no vertex of
// any ring. Every edge of every ring (holes included, an unclosed ring closed)
// is cut with the line; the sorted crossings pair up into inside intervals
// by the even-odd rule, holes therefore cut out. The answer is the middle of
// the widest interval (the first of equal ones, west to east) and its width.
// None for a polygon with no height (every outer vertex at one y), with no
// interval of positive width, or whose outer ring has a vertex that is not
// finite; a hole with such a vertex is left out of the cut.
std::optional<InteriorPoint> interior_point(const planar::Polygon& polygon);

}  // namespace orvella::analysis
