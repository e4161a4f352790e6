#pragma once
// The Wavefront OBJ text of one feature layer: points as small boxes, lines as
// polylines at a height, polygons as prisms with walls, roof and floor.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::obj {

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

// The OBJ text of the features of `dataset` whose `mask` entry is set (an
// object named after `layer_name`, white space made "_"), on the plane of
// `extent`. Each feature stands `height` (or its `height_field` number) times
// `z_scale` tall. Fails when the text passes `max_bytes` (checked after each
// feature part) or nothing was written.
base::Result<std::string> write_layer(const Dataset& dataset, std::span<const std::uint8_t> mask,
                                      std::string_view layer_name, const geom::Extent& extent,
                                      std::optional<std::size_t> height_field, double height,
                                      double z_scale, std::size_t max_bytes = kMaxTextBytes);

}  // namespace orvella::data::obj
