#pragma once
// The A5 grid's small vector kit and its sphere: longitude and latitude to
// spherical angles through the authalic latitude, spherical angles to unit
// vectors and back. The arithmetic follows the reference library operation
// for operation (the same sums in the same order), so that cells on a shared
// edge are decided the same way.
#include <cmath>

namespace orvella::analysis::a5::detail {

struct Vec2 {
    double x = 0.0;
    double y = 0.0;
};

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// A rotation quaternion (x, y, z, w).
struct Quat {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;
};

// Spherical angles: theta the azimuth, phi the polar angle from the north
// pole, both in radians.
struct Spherical {
    double theta = 0.0;
    double phi = 0.0;
};

// Polar coordinates on a face: rho the distance from the face centre, gamma
// the angle.
struct Polar {
    double rho = 0.0;
    double gamma = 0.0;
};

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPiOver5 = 2 * kPi / 5;
inline constexpr double kPiOver5 = kPi / 5;
inline constexpr double kPiOver10 = kPi / 10;

// The golden ratio and the dodecahedron's proportions (unit inradius).
double golden_ratio();
double interhedral_angle();
double distance_to_edge();    // from a face centre to an edge midpoint, gnomonic
double distance_to_vertex();  // from a face centre to a corner, gnomonic

// The Euclidean length of two or three numbers computed the way the
// reference's runtime computes it (scaled by the largest magnitude, summed with
// compensation), so lengths agree to the last bit.
double hypot2(double a, double b);
double hypot3(double a, double b, double c);

// Rounding to the nearest integer with halves going up.
inline double round_half_up(double v) {
    const double f = std::floor(v);
    return v - f >= 0.5 ? f + 1.0 : f;
}

inline Vec2 add(Vec2 a, Vec2 b) {
    return {a.x + b.x, a.y + b.y};
}
inline Vec2 scaled(Vec2 a, double s) {
    return {a.x * s, a.y * s};
}
inline Vec2 lerp(Vec2 a, Vec2 b, double t) {
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}
inline double dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 scaled(const Vec3& a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
// a + b * s
inline Vec3 scale_add(const Vec3& a, const Vec3& b, double s) {
    return {a.x + b.x * s, a.y + b.y * s, a.z + b.z * s};
}
inline Vec3 normalized(const Vec3& a) {
    double len = a.x * a.x + a.y * a.y + a.z * a.z;
    if (len > 0) len = 1 / std::sqrt(len);
    return {a.x * len, a.y * len, a.z * len};
}
inline double length(const Vec3& a) {
    return hypot3(a.x, a.y, a.z);
}
inline double distance(const Vec3& a, const Vec3& b) {
    return hypot3(b.x - a.x, b.y - a.y, b.z - a.z);
}
inline double triple_product(const Vec3& a, const Vec3& b, const Vec3& c) {
    return a.x * (b.y * c.z - b.z * c.y) + a.y * (b.z * c.x - b.x * c.z) +
           a.z * (b.x * c.y - b.y * c.x);
}

// A 2x2 matrix stored by columns: (m0 m2; m1 m3).
struct Mat2 {
    double m0 = 1.0, m1 = 0.0, m2 = 0.0, m3 = 1.0;
};
inline Mat2 rotation(double rad) {
    const double s = std::sin(rad);
    const double c = std::cos(rad);
    return {c, s, -s, c};
}
inline Vec2 apply(const Mat2& m, Vec2 v) {
    return {m.m0 * v.x + m.m2 * v.y, m.m1 * v.x + m.m3 * v.y};
}

// A rotation of a vector by a unit quaternion.
inline Vec3 rotate(const Vec3& v, const Quat& q) {
    double uvx = q.y * v.z - q.z * v.y, uvy = q.z * v.x - q.x * v.z, uvz = q.x * v.y - q.y * v.x;
    double uuvx = q.y * uvz - q.z * uvy, uuvy = q.z * uvx - q.x * uvz, uuvz = q.x * uvy - q.y * uvx;
    const double w2 = q.w * 2;
    uvx *= w2;
    uvy *= w2;
    uvz *= w2;
    uuvx *= 2;
    uuvy *= 2;
    uuvz *= 2;
    return {v.x + uvx + uuvx, v.y + uvy + uuvy, v.z + uvz + uuvz};
}

// The area of a spherical triangle of unit vectors (signed by winding).
inline double spherical_triangle_area(const Vec3& a, const Vec3& b, const Vec3& c) {
    const double norm = 1 + (a.x * b.x + a.y * b.y + a.z * b.z) +
                        (b.x * c.x + b.y * c.y + b.z * c.z) + (c.x * a.x + c.y * a.y + c.z * a.z);
    return 2 * std::atan2(triple_product(a, b, c), norm);
}

inline Polar to_polar(Vec2 p) {
    return {hypot2(p.x, p.y), std::atan2(p.y, p.x)};
}

inline Spherical to_spherical(const Vec3& v) {
    const double rxy = std::sqrt(v.x * v.x + v.y * v.y);
    return {std::atan2(v.y, v.x), std::atan2(rxy, v.z)};
}
inline Vec3 to_cartesian(Spherical s) {
    const double sin_phi = std::sin(s.phi);
    return {sin_phi * std::cos(s.theta), sin_phi * std::sin(s.theta), std::cos(s.phi)};
}

// Longitude wrapped into [-180, 180).
inline double normalize_longitude(double lon) {
    return std::fmod(std::fmod(lon + 180, 360) + 360, 360) - 180;
}

// Degrees (longitude, latitude) to the grid's spherical angles: the azimuth
// turned by the grid's longitude offset, the latitude made authalic.
Spherical from_lonlat(double lon, double lat);
// And back; the longitude wrapped into [-180, 180).
Vec2 to_lonlat(Spherical s);

}  // namespace orvella::analysis::a5::detail
