#pragma once
// Orientation of three points and whether two segments meet, the predicates
// the selection outline stands on. The fast test answers from one rounded
// evaluation when its error bound allows, the exact one otherwise.
#include "geom/geometry.hpp"

namespace orvella::analysis::selection {

// The sign (-1, 0 or 1) of the cross product (p - t) x (q - t), positive when
// p, q, t run anticlockwise (y up), computed exactly: every difference and
// product is kept as a sum of doubles without rounding, or, when a product
// would leave the normal range of doubles, in wide integers. Exact for all
// finite inputs.
int orientation_exact(geom::Coord p, geom::Coord q, geom::Coord t);

// The same sign from the rounded cross product when its magnitude exceeds
// 3.3306690621773724e-16 times the magnitude of the sum of its two products
// (the rounding cannot have changed the sign) and neither product fell below
// the normal range, otherwise from orientation_exact.
int orientation(geom::Coord p, geom::Coord q, geom::Coord t);

// Whether the closed segments a-b and c-d have a point in common: crossing,
// touching at an end or overlapping along a line. A segment whose ends are
// equal is the one point.
bool segments_meet(geom::Coord a, geom::Coord b, geom::Coord c, geom::Coord d);

}  // namespace orvella::analysis::selection
