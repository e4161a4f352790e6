#pragma once
// Planetary bodies a map can be drawn on, and spherical measures on
// longitude/latitude in degrees (x = longitude, y = latitude). Distances are
// metres on the reference sphere of radius 6371008.8 m unless rescaled.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "geom/geometry.hpp"

namespace orvella::geom {

inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kSphereRadius = 6371008.8;
inline constexpr double kSphereDiameter = 12742017.6;

struct PlanetaryBody {
    std::string_view id;            // lower-case identifier stored in projects and parameters
    std::string_view name;          // display name
    double semi_major_axis = 0;     // equatorial radius a, metres
    double inverse_flattening = 0;  // rf; 0 for a sphere

    // b = a (1 - 1/rf) when rf > 0, else a.
    double semi_minor_axis() const;
    // (2a + b) / 3
    double mean_radius() const;
    // The body's size relative to the reference sphere.
    double linear_scale() const;
};

// The twelve bodies in listing and search order: Earth, Moon, Mars, then the
// others alphabetically.
std::span<const PlanetaryBody> planetary_bodies();
// The record every failed lookup answers (equal to the Earth entry).
const PlanetaryBody& earth_body();

// By id or display name, ASCII letter case ignored, white space around the
// text ignored; Earth when nothing matches.
const PlanetaryBody& find_body(std::string_view text);

struct Ellipsoid {
    // Earth's measures come back unchanged; other bodies scale by their size
    // relative to the reference sphere (areas by its square).
    static double scale_sphere_distance(const PlanetaryBody& body, double distance);
    static double scale_sphere_area(const PlanetaryBody& body, double area);
};

double haversine_distance(double lon1, double lat1, double lon2, double lat2);
// Sum of the great-circle legs in order; no closing leg. Zero below two points.
double path_length(std::span<const Coord> points);
// Mean of the unit vectors of the finite points; none when they cancel out or
// there is no usable point.
std::optional<Coord> spherical_centroid(std::span<const Coord> points);
// The point at fraction t (not clamped) along the great circle; the longitude
// continues from the first point and may leave -180..180.
Coord great_circle_point(double lon1, double lat1, double lon2, double lat2, double t);
// "3.7038° W  40.4168° N"
std::string lonlat_text(double lon, double lat);

}  // namespace orvella::geom
