#pragma once
// The circles of the Tissot's indicatrix tool: geodesic circles of one
// radius on the reference sphere, drawn on a longitude/latitude grid so that
// the map's projection shows how it distorts them.
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::analysis {

// Vertices in one circle: one every 5 degrees of azimuth.
inline constexpr int kTissotCircleVertices = 72;

// The 72 vertices of the circle of `radius_metres` about (lon, lat) in
// degrees on the sphere of radius 6371008.8 m: vertex k at azimuth 360 - 5k
// degrees, north first and then turning west. The centre's latitude is held
// within -90 ... 90; longitudes are not wrapped. The ring is not closed.
std::vector<geom::Coord> tissot_circle(double lon, double lat, double radius_metres);

}  // namespace orvella::analysis
