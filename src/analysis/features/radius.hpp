#pragma once
// Ground distances around a longitude/latitude point, measured in spherical
// Web Mercator with the local scale correction instead of geodesics: moving a
// point by a distance in a direction, and the features of a layer within a
// radius of a point, nearest first. Good for the short radii of a selection
// around a clicked point; no wrapping across the antimeridian is attempted.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis {

// Farthest a point is moved, in metres.
inline constexpr double kMaxOffsetMetres = 5000000.0;

// Web Mercator metres per ground metre at a latitude in degrees:
// 1 / cos(latitude), the cosine held at 0.01 or more near the poles.
double mercator_scale(double lat);

// The point `distance` metres from (lon, lat) in the direction `angle`
// (radians from east towards north: 0 east, pi/2 north), in degrees; none
// unless the angle is finite, 0 < distance <= kMaxOffsetMetres, the start
// and the result both lie within |longitude| <= 180 and the square world's
// latitudes, all finite.
std::optional<geom::Coord> offset_point(double lon, double lat, double distance, double angle);

// One feature within the radius: its index and its ground distance in metres.
struct RadiusHit {
    std::uint64_t index = 0;
    double distance = 0.0;
    bool operator==(const RadiusHit&) const = default;
};

// The features at `indices` whose geometry lies within `radius` metres of
// (lon, lat), nearest first, equal distances in the order given; a feature
// the centre lies on or inside is at distance 0. Indices beyond the features
// and features without geometry are passed over; a feature whose extent lies
// farther than the radius is left out before it is projected.
std::vector<RadiusHit> features_within_radius(const data::Dataset& dataset,
                                              std::span<const std::uint64_t> indices, double lon,
                                              double lat, double radius);

}  // namespace orvella::analysis
