#pragma once
// The Wavefront OBJ text of one feature layer: points as small boxes, lines as
// polylines at a height, polygons as prisms with walls, roof and floor, as
// share.export3d writes it.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "geom/geometry.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::engine::export3d {

// Longest text built before the export is refused.
inline constexpr std::size_t kMaxTextBytes = 536'870'912;

// The local plane in metres: spherical Web Mercator shifted to an origin at
// the layer extent's south-west corner and shrunk by the cosine of its middle
// latitude, so distances come out near true ground metres.
struct Plane {
    double x0 = 0.0;
    double y0 = 0.0;
    double k = 1.0;
};
Plane plane_for(const geom::Extent& lonlat);
// A longitude/latitude point as (east, north) metres on the plane.
geom::Coord to_local_metres(const Plane& plane, geom::Coord lonlat);
// A polygon's rings without their closing points, in plane metres.
std::vector<geom::Ring> open_rings(const geom::Polygon& rings, const Plane& plane);

// The OBJ text for the parameters "layer", "heightField", "height" and
// "zScale", or the error text. `max_bytes` is the size beyond which the text
// is refused (checked after each feature part).
base::Result<std::string> build(const Session& s, const nlohmann::json& params,
                                std::size_t max_bytes = kMaxTextBytes);

}  // namespace orvella::engine::export3d
