#include "analysis/geodesic/azimuthal.hpp"

#include <algorithm>
#include <cmath>

#include "geom/bodies.hpp"

namespace orvella::analysis::geodesic {
namespace {

// Below this distance on the unit sphere a point is the centre itself.
constexpr double kAtCentre = 1e-15;

geom::Coord project(geom::Coord p, const ProjectionCentre& centre) {
    const double phi = std::clamp(p.y, -90.0, 90.0) * geom::kDegToRad;
    const double dlam = (p.x - centre.lon0) * geom::kDegToRad;
    const double sin_phi = std::sin(phi);
    const double cos_phi = std::cos(phi);
    const double cos_dlam = std::cos(dlam);
    const double x = cos_phi * std::sin(dlam);
    const double y = centre.cos_lat0 * sin_phi - centre.sin_lat0 * cos_phi * cos_dlam;
    const double h = std::hypot(x, y);
    if (h < kAtCentre) return {0.0, 0.0};
    const double c =
        std::atan2(h, centre.sin_lat0 * sin_phi + centre.cos_lat0 * cos_phi * cos_dlam);
    const double k = c * geom::kSphereRadius / h;
    return {x * k, y * k};
}

}  // namespace

ProjectionCentre centre_at(double lon, double lat) {
    const double phi0 = lat * geom::kDegToRad;
    return {lon, std::sin(phi0), std::cos(phi0)};
}

std::vector<geom::Coord> azimuthal_points(std::span<const geom::Coord> ring,
                                          const ProjectionCentre& centre) {
    std::vector<geom::Coord> out;
    out.reserve(ring.size());
    for (geom::Coord p : ring) out.push_back(project(p, centre));
    return out;
}

std::vector<std::vector<geom::Coord>> azimuthal_rings(
    std::span<const std::vector<geom::Coord>> rings, const ProjectionCentre& centre) {
    std::vector<std::vector<geom::Coord>> out;
    out.reserve(rings.size());
    for (const std::vector<geom::Coord>& ring : rings)
        out.push_back(azimuthal_points(ring, centre));
    return out;
}

}  // namespace orvella::analysis::geodesic
