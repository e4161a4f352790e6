/*
 * Measures lengths and areas on a sphere straight from longitude/latitude degrees, without
 * projecting anything. The ring functions carry the geometry and the multi-part functions sum over
 * them, the perimeter by passing its running total through each ring in turn.
 */
#include "analysis/vector/geometry_calc.hpp"

#include <cmath>
#include <cstddef>

#include "geom/bodies.hpp"

namespace orvella::analysis::geometry_calc {
namespace {

// A longitude step in degrees taken the short way round; see ring_area.
double wrapped_step(double step) {
    // A step from 179 to -179 is -358: adding 180 gives -178, the remainder is lifted by 360 to
    // 182, and taking 180 off leaves 2. Both bounds are strict, so steps of exactly 180 or 360
    // keep their sign and size.
    if (std::abs(step) > 180.0 && std::abs(step) < 360.0) {
        double turned = std::fmod(step + 180.0, 360.0);
        if (turned < 0.0) turned += 360.0;
        step = turned - 180.0;
    }
    // A longitude that is not finite gives a step of 0, so with finite latitudes the edge adds
    // nothing.
    return std::isfinite(step) ? step : 0.0;
}

}  // namespace

double ring_length(double total, std::span<const geom::Coord> ring) {
    if (ring.size() < 2) return total;
    double length = geom::path_length(ring);
    const geom::Coord first = ring.front();
    const geom::Coord last = ring.back();
    if (first.x != last.x || first.y != last.y) {
        length += geom::haversine_distance(last.x, last.y, first.x, first.y);
    }
    return total + length;
}

double ring_area(std::span<const geom::Coord> ring) {
    const std::size_t n = ring.size();
    if (n < 3) return 0.0;
    // The sum over the edges of dlon * (2 + sin lat1 + sin lat2) is twice the
    // signed area on the unit sphere; a closed ring's last edge has no length.
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const geom::Coord a = ring[i];
        const geom::Coord b = ring[(i + 1) % n];
        sum += wrapped_step(b.x - a.x) * geom::kDegToRad *
               (2.0 + std::sin(a.y * geom::kDegToRad) + std::sin(b.y * geom::kDegToRad));
    }
    // The sign of the sum only tells the winding; dropping it lets polygons_area subtract a hole
    // whichever way its ring runs.
    return std::abs(sum) * geom::kSphereRadius * geom::kSphereRadius / 2.0;
}

double lines_length(const geom::MultiLineString& lines) {
    double total = 0.0;
    for (const geom::Line& line : lines.lines) total += geom::path_length(line);
    return total;
}

double polygons_area(const geom::MultiPolygon& polygons) {
    double total = 0.0;
    for (const geom::Polygon& polygon : polygons.polygons) {
        if (polygon.empty()) continue;
        double area = ring_area(polygon.front());
        for (std::size_t i = 1; i < polygon.size(); ++i) area -= ring_area(polygon[i]);
        total += area;
    }
    return total;
}

double polygons_perimeter(const geom::MultiPolygon& polygons) {
    double total = 0.0;
    for (const geom::Polygon& polygon : polygons.polygons) {
        for (const geom::Ring& ring : polygon) total = ring_length(total, ring);
    }
    return total;
}

}  // namespace orvella::analysis::geometry_calc
