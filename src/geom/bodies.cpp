/*
 * Looks up planetary bodies in a fixed table and measures distance, centroid and interpolated
 * position on a sphere from longitude and latitude in degrees. The distance functions work at the
 * fixed reference radius, whatever the body; a caller converts the result afterwards with the
 * scaling functions, which take their factor from the body's mean radius. Centroid and
 * interpolation go through 3D unit vectors and back, so the 180° meridian needs no special case
 * until a longitude is rebuilt. The only shared state is constant.
 */
#include "geom/bodies.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/text.hpp"

namespace orvella::geom {
namespace {

constexpr std::array<PlanetaryBody, 12> kBodies{{
    {"earth", "Earth", 6378137.0, 298.257223563},
    {"moon", "Moon", 1737400.0, 0.0},
    {"mars", "Mars", 3396190.0, 169.894447},
    {"callisto", "Callisto", 2410300.0, 0.0},
    {"charon", "Charon", 606000.0, 0.0},
    {"europa", "Europa", 1560800.0, 0.0},
    {"ganymede", "Ganymede", 2631200.0, 0.0},
    {"io", "Io", 1821600.0, 0.0},
    {"mercury", "Mercury", 2439400.0, 0.0},
    {"pluto", "Pluto", 1188300.0, 0.0},
    {"titan", "Titan", 2574730.0, 0.0},
    {"venus", "Venus", 6051800.0, 0.0},
}};

// A match on Earth returns the table's entry but a failed lookup returns this one, so tell bodies
// apart by id, not by address.
constexpr PlanetaryBody kEarth{"earth", "Earth", 6378137.0, 298.257223563};

// Longer texts cannot name any body; they are refused before the search.
constexpr std::size_t kMaxLookupBytes = 15;

struct UnitVector {
    double x, y, z;
};

UnitVector unit_vector(double lon, double lat) {
    double lam = lon * kDegToRad;
    double phi = lat * kDegToRad;
    return {std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam), std::sin(phi)};
}

void append_fixed4(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    // The largest double has 309 integer digits; with the point and four decimals it still fits.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    if (r.ec == std::errc()) out.append(buf, r.ptr);
}

}  // namespace

double PlanetaryBody::semi_minor_axis() const {
    // The test also keeps a sphere's 0 out of the division. Mars: 3396190 * (1 - 1/169.894447) is
    // about 3376200 m.
    if (inverse_flattening > 0.0) return semi_major_axis * (1.0 - 1.0 / inverse_flattening);
    return semi_major_axis;
}

double PlanetaryBody::mean_radius() const {
    return (2.0 * semi_major_axis + semi_minor_axis()) / 3.0;
}

double PlanetaryBody::linear_scale() const {
    return mean_radius() / kSphereRadius;
}

std::span<const PlanetaryBody> planetary_bodies() {
    return kBodies;
}

const PlanetaryBody& earth_body() {
    return kEarth;
}

const PlanetaryBody& find_body(std::string_view text) {
    std::string_view t = base::text::trim(text);
    // Measured after trimming, so padding does not count towards the limit.
    if (t.size() > kMaxLookupBytes) return kEarth;
    for (const PlanetaryBody& b : kBodies) {
        if (base::text::eq_ignore_ascii_case(t, b.id) ||
            base::text::eq_ignore_ascii_case(t, b.name))
            return b;
    }
    return kEarth;
}

double Ellipsoid::scale_sphere_distance(const PlanetaryBody& body, double distance) {
    // Earth's own ratio is about 0.9999999955, not exactly 1, so multiplying would alter its
    // values slightly.
    if (body.id == "earth") return distance;
    return distance * body.linear_scale();
}

double Ellipsoid::scale_sphere_area(const PlanetaryBody& body, double area) {
    if (body.id == "earth") return area;
    double s = body.linear_scale();
    return area * (s * s);
}

double haversine_distance(double lon1, double lat1, double lon2, double lat2) {
    double phi1 = lat1 * kDegToRad;
    double phi2 = lat2 * kDegToRad;
    double dlam = (lon2 - lon1) * kDegToRad;
    double sp = std::sin((phi2 - phi1) * 0.5);
    double sl = std::sin(dlam * 0.5);
    // The root of h is the sine of half the central angle, hence the diameter below. From (0, 0)
    // to (90, 0) h is 0.5, the half angle 45° and the result about 10007557 m. The squared sine
    // repeats every 360° of longitude difference, so no wrapping is needed.
    double h = sp * sp + std::cos(phi1) * std::cos(phi2) * (sl * sl);
    // Rounding can push the root just above 1, outside asin's domain.
    return kSphereDiameter * std::asin(std::min(std::sqrt(h), 1.0));
}

double path_length(std::span<const Coord> points) {
    double total = 0.0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        total += haversine_distance(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
    }
    return total;
}

std::optional<Coord> spherical_centroid(std::span<const Coord> points) {
    double X = 0.0, Y = 0.0, Z = 0.0;
    for (const Coord& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        UnitVector u = unit_vector(p.x, p.y);
        X += u.x;
        Y += u.y;
        Z += u.z;
    }
    double hxy = std::hypot(X, Y);
    if (!(std::hypot(hxy, Z) > 1e-12)) return std::nullopt;
    // Only the sum's direction matters, so it is not divided by the count. Equator points at 179
    // and -179 give 180, where averaging degrees would give 0.
    return Coord{std::atan2(Y, X) * kRadToDeg, std::atan2(Z, hxy) * kRadToDeg};
}

Coord great_circle_point(double lon1, double lat1, double lon2, double lat2, double t) {
    UnitVector e1 = unit_vector(lon1, lat1);
    UnitVector e2 = unit_vector(lon2, lat2);
    double c = std::clamp(e1.x * e2.x + e1.y * e2.y + e1.z * e2.z, -1.0, 1.0);
    double d = std::acos(c);
    double sd = std::sin(d);
    // Coincident or antipodal points span no single great circle.
    if (d < 1e-12 || std::fabs(sd) < 1e-12) {
        return Coord{lon1 + (lon2 - lon1) * t, lat1 + (lat2 - lat1) * t};
    }
    double A = std::sin((1.0 - t) * d) / sd;
    double B = std::sin(t * d) / sd;
    double px = A * e1.x + B * e2.x;
    double py = A * e1.y + B * e2.y;
    double pz = A * e1.z + B * e2.z;
    double hxy = std::hypot(px, py);
    // Negated so that a NaN length, as from a non-finite end, also returns the first point.
    if (!(std::hypot(hxy, pz) > 1e-12)) return Coord{lon1, lat1};
    double lon = std::atan2(py, px) * kRadToDeg;
    double lat = std::atan2(pz, hxy) * kRadToDeg;
    // Continue from the first point's longitude so a path across 180 stays
    // continuous.
    double w = std::fmod(lon - lon1 + 180.0, 360.0);
    // fmod keeps the dividend's sign. Going from 170 to -170 at t = 1, -160 becomes 200, then w =
    // 20 and the longitude is 190.
    if (w < 0.0) w += 360.0;
    w -= 180.0;
    if (!std::isfinite(w)) w = 0.0;
    return Coord{lon1 + w, lat};
}

std::string lonlat_text(double lon, double lat) {
    std::string out;
    append_fixed4(out, std::fabs(lon));
    out += "\u00B0 ";
    out += lon < 0.0 ? 'W' : 'E';
    out += "  ";
    append_fixed4(out, std::fabs(lat));
    out += "\u00B0 ";
    out += lat < 0.0 ? 'S' : 'N';
    return out;
}

}  // namespace orvella::geom
