#pragma once
// The steps after a polygon has been cut at a projection's wrap seam: each
// piece is moved by whole turns into the central window and held a small,
// latitude-dependent distance inside it (so that reprojection cannot throw a
// vertex lying on the seam to the far edge of the map), and pieces that the
// clamping flattened to no area are dropped.
#include <cstdint>
#include <vector>

#include "geom/geometry.hpp"
#include "map/projection/antimeridian.hpp"

namespace orvella::map::antimeridian {

// Every longitude x of every ring becomes clamp(x - 360k, w + d, w + 360 - d)
// with d = effective_margin(margin(latitude)); a longitude that is not a
// number stays so. Latitudes and the order of points do not change.
void clamp_ring_longitudes(std::vector<geom::Ring>& rings, double w, std::int64_t k,
                           SeamMargin margin);

// Whether a ring encloses area: half its shoelace sum (taken relative to its
// first point, closing edge included) is not zero; a sum that is not a number
// counts as area. An empty ring has none.
bool ring_has_area(const geom::Ring& ring);

// One polygon of that one ring per ring with area, in the rings' order.
std::vector<geom::Polygon> rings_to_polygons(std::vector<geom::Ring> rings);

}  // namespace orvella::map::antimeridian
