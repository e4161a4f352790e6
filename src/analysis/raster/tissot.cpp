/*
 * Measures the local distortion of a projection by calling it at a point and at four neighbours a
 * small step away. The five results first pass the smoothness test, then their central differences
 * give the partial derivatives in longitude and latitude. Dividing these by the ellipsoid's own
 * radii at that latitude turns them into scales, from which the extreme scales and the angular
 * distortion follow. A failed step ends the calculation with none.
 */
#include "analysis/raster/tissot.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "geom/bodies.hpp"

namespace orvella::analysis {
namespace {

// Finite-difference step, degrees each way; the central differences divide
// by twice the step in radians.
constexpr double kStep = 1e-4;
constexpr double kSpan = 3.490658503988659e-6;
// WGS 84: semi-major axis, first eccentricity squared and a (1 - e²).
constexpr double kSemiMajor = 6378137.0;
constexpr double kEccentricity2 = 0.006694379990141317;
constexpr double kMeridianNumerator = 6335439.3272928195;
// Below this cosine of the latitude the point is a pole, where the parallel
// has no length to measure a scale along.
constexpr double kPolarCosine = 1e-9;

double length(geom::Coord c) {
    return std::hypot(c.x, c.y);
}

}  // namespace

// With both steps in one direction, lengths 3 and 2 pass (bend 1, limit 1.5), but 3 and 1 fail
// (bend 2).
bool is_locally_linear(geom::Coord p0, geom::Coord p1, geom::Coord p2) {
    const geom::Coord u{p1.x - p0.x, p1.y - p0.y};
    const geom::Coord v{p0.x - p2.x, p0.y - p2.y};
    const geom::Coord bend{u.x - v.x, u.y - v.y};
    return length(bend) <= std::max(length(u), length(v)) * 0.5 + 1e-9;
}

std::optional<Indicatrix> tissot_indicatrix(const LonLatProjection& project, double lon,
                                            double lat) {
    // `fmod` keeps the sign of its argument, so a negative remainder needs another turn: 190
    // becomes -170, -190 becomes 170, and 180 becomes -180.
    double wrapped = std::fmod(lon + 180.0, 360.0);
    if (wrapped < 0.0) wrapped += 360.0;
    const double lam = wrapped - 180.0;
    const double phi = lat;

    // The centre, then east, west, north and south of it.
    const std::array<geom::Coord, 5> probes = {geom::Coord{lam, phi},
                                               {lam + kStep, phi},
                                               {lam - kStep, phi},
                                               {lam, phi + kStep},
                                               {lam, phi - kStep}};
    std::array<geom::Coord, 5> at{};
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const auto projected = project(probes[i].x, probes[i].y);
        if (!projected) return std::nullopt;
        at[i] = {projected->first, projected->second};
    }
    const auto [p0, pe, pw, pn, ps] = at;
    if (!is_locally_linear(p0, pe, pw) || !is_locally_linear(p0, pn, ps)) return std::nullopt;

    const double phi_rad = phi * geom::kDegToRad;
    const double cos_phi = std::cos(phi_rad);
    // Negated so that a NaN cosine is refused too; the divisions by `cos_phi` below rely on this.
    if (!(cos_phi >= kPolarCosine)) return std::nullopt;

    const double x_lam = (pe.x - pw.x) / kSpan;
    const double y_lam = (pe.y - pw.y) / kSpan;
    const double x_phi = (pn.x - ps.x) / kSpan;
    const double y_phi = (pn.y - ps.y) / kSpan;

    const double sin_phi = std::sin(phi_rad);
    // Radii of curvature in metres: `n` across the meridian, `m` along it; `n * cos_phi` is the
    // parallel's radius.
    const double w = std::sqrt(1.0 - kEccentricity2 * sin_phi * sin_phi);
    const double n = kSemiMajor / w;
    const double m = kMeridianNumerator / (w * w * w);

    Indicatrix out;
    out.h = std::sqrt(x_phi * x_phi + y_phi * y_phi) / m;
    out.k = std::sqrt(x_lam * x_lam + y_lam * y_lam) / (n * cos_phi);
    const double s = std::fabs(x_lam * y_phi - y_lam * x_phi) / (n * m * cos_phi);
    out.area_scale = s;
    // Since h² + k² = a² + b² and s = ab, `p` is a + b and `q` is a - b. With h = k = 2 and s = 4,
    // p = 4 and q = 0, so a = b = 2.
    const double hk = out.h * out.h + out.k * out.k;
    const double p = std::sqrt(hk + 2.0 * s);
    // Where a equals b, rounding can push the difference just below zero, and the root would be
    // NaN.
    const double q = std::sqrt(std::max(hk - 2.0 * s, 0.0));
    out.a = (p + q) / 2.0;
    out.b = (p - q) / 2.0;
    const double r = std::clamp((out.a - out.b) / (out.a + out.b), 0.0, 1.0);
    out.max_angular_distortion = 2.0 * std::asin(r) * geom::kRadToDeg;

    for (const double figure :
         {out.h, out.k, out.a, out.b, out.area_scale, out.max_angular_distortion}) {
        if (!std::isfinite(figure)) return std::nullopt;
    }
    return out;
}

}  // namespace orvella::analysis
