#pragma once
// The azimuthal equidistant projection on the reference sphere about a
// centre: distances and directions from the centre are true, which is what a
// buffer drawn around a place on the ground needs.
#include <span>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::analysis::geodesic {

// The centre longitude in degrees and the sine and cosine of its latitude,
// worked out once by the caller for all the points it projects.
struct ProjectionCentre {
    double lon0 = 0.0;
    double sin_lat0 = 0.0;
    double cos_lat0 = 1.0;
};
ProjectionCentre centre_at(double lon, double lat);

// The longitude/latitude points in metres on the plane about the centre, in
// order; latitudes are held within -90..90 and longitudes not wrapped.
std::vector<geom::Coord> azimuthal_points(std::span<const geom::Coord> ring,
                                          const ProjectionCentre& centre);
// Each ring projected the same way, in order.
std::vector<std::vector<geom::Coord>> azimuthal_rings(
    std::span<const std::vector<geom::Coord>> rings, const ProjectionCentre& centre);

}  // namespace orvella::analysis::geodesic
