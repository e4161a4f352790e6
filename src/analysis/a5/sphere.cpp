/*
 * Converts between longitude/latitude in degrees and the grid's spherical angles in radians, and
 * supplies lengths and dodecahedron constants. Both directions share one series evaluator and
 * differ in the coefficient table and in the order of steps: the longitude offset is added going
 * in and subtracted coming out. The constants are computed on first call and then kept.
 */
#include "analysis/a5/sphere.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace orvella::analysis::a5::detail {

namespace {

// The series between geodetic and authalic latitude on the WGS 84 ellipsoid,
// summed with Clenshaw's recurrence (sixth order).
constexpr std::array<double, 6> kGeodeticToAuthalic = {
    -0.0022392098386786394, 2.1308606513250217e-6,  -2.559257686421274e-9,
    3.3701965267802837e-12, -4.667545312611249e-15, 6.67492870384816e-18};
constexpr std::array<double, 6> kAuthalicToGeodetic = {
    0.0022392089963541657, 2.8831978048607556e-6,  5.08622073997266e-9,
    1.02018123778161e-11,  2.1912872306767718e-14, 4.9284235482523806e-17};

// Adds to phi the sum of c[k] * sin(2(k + 1) * phi), working down from the highest term. Here x
// equals 2 * cos(2 * phi), and the last line multiplies by sin(2 * phi), so the equator maps to
// itself.
double clenshaw(double phi, const std::array<double, 6>& c) {
    const double sin_phi = std::sin(phi);
    const double cos_phi = std::cos(phi);
    const double x = 2 * (cos_phi - sin_phi) * (cos_phi + sin_phi);
    double u0 = x * c[5] + c[4];
    double u1 = x * u0 + c[3];
    u0 = x * u1 - u0 + c[2];
    u1 = x * u0 - u1 + c[1];
    u0 = x * u1 - u0 + c[0];
    return phi + 2 * sin_phi * cos_phi * u0;
}

// The azimuth of longitude 0 on the grid's sphere, in degrees.
constexpr double kLongitudeOffset = 93;

// Dividing by the largest magnitude keeps the squares from overflowing: 3e200 and 4e200 become
// 0.75 and 1, whose root 1.25 scales back to 5e200.
template <std::size_t N>
double compensated_hypot(const std::array<double, N>& values) {
    std::array<double, N> abs_values{};
    bool nan = false;
    double max = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if (std::isnan(values[i])) {
            // Only noted, because an infinity later in the values takes precedence over NaN.
            nan = true;
            continue;
        }
        abs_values[i] = std::fabs(values[i]);
        if (abs_values[i] > max) max = abs_values[i];
    }
    if (max == INFINITY) return INFINITY;
    if (nan) return NAN;
    // Returns before the division by max below.
    if (max == 0) return 0;
    double sum = 0;
    double compensation = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const double n = abs_values[i] / max;
        const double summand = n * n - compensation;
        const double preliminary = sum + summand;
        compensation = (preliminary - sum) - summand;
        sum = preliminary;
    }
    return std::sqrt(sum) * max;
}

}  // namespace

double golden_ratio() {
    static const double phi = (1 + std::sqrt(5.0)) / 2;
    return phi;
}
double interhedral_angle() {
    static const double angle = kPi - 2 * std::atan(golden_ratio());
    return angle;
}
double distance_to_edge() {
    static const double d = (std::sqrt(5.0) - 1) / 2;
    return d;
}
double distance_to_vertex() {
    static const double d = 3 - std::sqrt(5.0);
    return d;
}

double hypot2(double a, double b) {
    return compensated_hypot<2>({a, b});
}
double hypot3(double a, double b, double c) {
    return compensated_hypot<3>({a, b, c});
}

// Theta is not wrapped, so longitude 180 gives 273 degrees, in radians.
Spherical from_lonlat(double lon, double lat) {
    const double theta = (lon + kLongitudeOffset) * (kPi / 180);
    const double geodetic = lat * (kPi / 180);
    return {theta, kPi / 2 - clenshaw(geodetic, kGeodeticToAuthalic)};
}

// A theta of 280 degrees gives 187, which wraps to -173.
Vec2 to_lonlat(Spherical s) {
    const double lon = normalize_longitude(s.theta * (180 / kPi) - kLongitudeOffset);
    const double geodetic = clenshaw(kPi / 2 - s.phi, kAuthalicToGeodetic);
    return {lon, geodetic * (180 / kPi)};
}

}  // namespace orvella::analysis::a5::detail
