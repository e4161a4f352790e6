/*
 * Converts between degrees and metres on a plane touching the sphere at a chosen centre. The
 * constructor fixes the centre's longitude and the sine and cosine of its latitude, which both
 * directions then share, so a frame can be reused for many points without changing.
 */
#include "analysis/geodesic/azimuthal.hpp"

#include <algorithm>
#include <cmath>

#include "geom/bodies.hpp"

namespace orvella::analysis::geodesic {
namespace {

// Below this planar distance a point is the centre itself.
constexpr double kAtCentre = 1e-15;
// Below this cosine of its latitude the centre is a pole, where the general
// inverse loses the direction east.
constexpr double kPolarCentre = 1e-9;

}  // namespace

AeqdFrame::AeqdFrame(double centre_lon, double centre_lat, double reference_lon) {
    // For a centre at -170 and a reference of 170, fmod gives -160, the added turn makes it 200,
    // and the centre becomes 170 + 20 = 190.
    double turn = std::fmod(centre_lon - reference_lon + 180.0, 360.0);
    if (turn < 0.0) turn += 360.0;
    lon0_ = reference_lon + (turn - 180.0);
    // A reference that is not finite spoils the sum, so the centre's own longitude is used.
    if (!std::isfinite(lon0_)) lon0_ = centre_lon;
    const double phi0 = std::clamp(centre_lat, -90.0, 90.0) * geom::kDegToRad;
    sin_lat0_ = std::sin(phi0);
    cos_lat0_ = std::cos(phi0);
}

geom::Coord AeqdFrame::forward(double lon, double lat) const {
    const double phi = std::clamp(lat, -90.0, 90.0) * geom::kDegToRad;
    const double dlam = (lon - lon0_) * geom::kDegToRad;
    const double sin_phi = std::sin(phi);
    const double cos_phi = std::cos(phi);
    const double cos_dlam = std::cos(dlam);
    const double a = std::sin(dlam) * cos_phi;
    const double b = cos_lat0_ * sin_phi - sin_lat0_ * cos_phi * cos_dlam;
    const double r = std::hypot(a, b);
    if (r < kAtCentre) return {0.0, 0.0};
    const double c = std::atan2(r, sin_lat0_ * sin_phi + cos_lat0_ * cos_phi * cos_dlam);
    // Here r is the sine of the angle c from the centre, so this factor stretches it to the arc
    // length c times the radius. The early return above keeps r from being zero.
    const double k = c * geom::kSphereRadius / r;
    return {a * k, b * k};
}

geom::Coord AeqdFrame::inverse(double x, double y) const {
    const double r = std::hypot(x, y);
    const double c = r / geom::kSphereRadius;
    const double sin_c = std::sin(c);
    const double cos_c = std::cos(c);
    // At r = 0 the direction is arbitrary, since sin_c is zero as well.
    const double uy = r > 0.0 ? y / r : 1.0;
    // Rounding can carry the sum just past 1, where asin would give NaN.
    const double sin_phi = std::clamp(sin_lat0_ * cos_c + cos_lat0_ * sin_c * uy, -1.0, 1.0);
    const double phi = std::asin(sin_phi);
    double dlam = 0.0;
    if (cos_lat0_ < kPolarCentre) {
        // At the north pole forward gives y the sign of -cos(dlam), at the south pole that of
        // +cos(dlam), hence the two signs of y.
        dlam = sin_lat0_ > 0.0 ? std::atan2(x, -y) : std::atan2(x, y);
    } else {
        const double ux = r > 0.0 ? x / r : 0.0;
        dlam = std::atan2(cos_lat0_ * ux * sin_c, cos_c - sin_lat0_ * sin_phi);
    }
    return {lon0_ + dlam * geom::kRadToDeg, phi * geom::kRadToDeg};
}

}  // namespace orvella::analysis::geodesic
