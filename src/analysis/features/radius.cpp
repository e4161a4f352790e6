/*
 * Moves a point by a ground distance and finds the features near a point, both on the Web Mercator
 * plane. That plane stretches lengths by about 1/cos(latitude), so ground metres are multiplied by
 * mercator_scale on the way in and plane distances divided by it on the way out. The scale is
 * taken once, at the start point or search centre, so results are closest to the truth near that
 * latitude.
 */
#include "analysis/features/radius.hpp"

#include <algorithm>
#include <cmath>

#include "geom/bodies.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::analysis {

namespace {

// Ground metres in one degree of latitude, for the quick extent test.
constexpr double kMetresPerDegree = 111320.0;

bool within_square_world(double lon, double lat) {
    return std::isfinite(lon) && std::isfinite(lat) && std::abs(lon) <= 180.0 &&
           std::abs(lat) <= geom::kWebMercatorMaxLat;
}

}  // namespace

double mercator_scale(double lat) {
    // At 60° the scale is 2. The floor of 0.01 caps it at 100 near the poles, where the cosine
    // reaches zero.
    return 1.0 / std::max(std::cos(lat * geom::kDegToRad), 0.01);
}

std::optional<geom::Coord> offset_point(double lon, double lat, double distance, double angle) {
    // The range test is negated as a whole so that a NaN distance is refused too.
    if (!std::isfinite(angle) || !(distance > 0.0 && distance <= kMaxOffsetMetres) ||
        !within_square_world(lon, lat))
        return std::nullopt;
    const double k = mercator_scale(lat);
    const geom::Coord start = geom::web_mercator_forward(lon, lat);
    const geom::Coord moved = geom::web_mercator_inverse(start.x + k * distance * std::cos(angle),
                                                         start.y + k * distance * std::sin(angle));
    // A move that ends outside the square world gives no point.
    if (!within_square_world(moved.x, moved.y)) return std::nullopt;
    return moved;
}

std::vector<RadiusHit> features_within_radius(const data::Dataset& dataset,
                                              std::span<const std::uint64_t> indices, double lon,
                                              double lat, double radius) {
    const geom::Coord centre = geom::web_mercator_forward(lon, lat);
    const double k = mercator_scale(lat);
    const double reach_lat = radius / kMetresPerDegree;
    // Degrees of longitude shorten towards the poles, so the reach widens: a radius of 111,320 m
    // at 60° spans 1 degree of latitude and 2 of longitude.
    const double reach_lon = k * reach_lat;
    const std::vector<data::Feature>& features = dataset.features();
    std::vector<RadiusHit> hits;
    for (const std::uint64_t index : indices) {
        // Indices past the end and features without geometry are skipped, not treated as errors.
        if (index >= features.size() || !features[index].geometry) continue;
        const geom::Geometry& geometry = *features[index].geometry;
        // Far features are told by their extent alone, before any projection.
        const geom::Extent e = geometry.extent();
        if (lon < e.min_x - reach_lon || lon > e.max_x + reach_lon || lat < e.min_y - reach_lat ||
            lat > e.max_y + reach_lat)
            continue;
        const geom::Geometry plane = geometry.to_web_mercator();
        const double distance = plane.is_near(centre.x, centre.y, 0.0)
                                    ? 0.0
                                    : plane.planar_distance(centre.x, centre.y) / k;
        if (distance <= radius) hits.push_back({index, distance});
    }
    // Being stable, the sort keeps features at equal distance in the order of the given indices.
    std::stable_sort(hits.begin(), hits.end(), [](const RadiusHit& a, const RadiusHit& b) {
        return a.distance < b.distance;
    });
    return hits;
}

}  // namespace orvella::analysis
