#include "geom/simplify.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "geom/bodies.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::geom {
namespace {

constexpr double kToleranceLatLimit = 85.0;
constexpr double kCosineFloor = 0.01;

// Distance from p to the segment a-b (to a when the segment is a point).
double segment_distance(Coord p, Coord a, Coord b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = 0.0;
    if (len2 > 0.0) t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Which vertices Ramer-Douglas-Peucker keeps, one flag per vertex.
std::vector<char> rdp_kept(const std::vector<Coord>& line, double tolerance) {
    std::vector<char> keep(line.size(), 1);
    if (line.size() < 3 || !(tolerance > 0.0)) return keep;
    std::fill(keep.begin() + 1, keep.end() - 1, 0);
    // An explicit stack of spans: a long line must not recurse once per vertex.
    std::vector<std::pair<std::size_t, std::size_t>> spans{{0, line.size() - 1}};
    while (!spans.empty()) {
        const auto [first, last] = spans.back();
        spans.pop_back();
        double farthest = 0.0;
        std::size_t at = first;
        for (std::size_t i = first + 1; i < last; ++i) {
            const double d = segment_distance(line[i], line[first], line[last]);
            if (d > farthest) {
                farthest = d;
                at = i;
            }
        }
        if (at != first && farthest > tolerance) {
            keep[at] = 1;
            spans.emplace_back(first, at);
            spans.emplace_back(at, last);
        }
    }
    return keep;
}

std::vector<Coord> kept_of(const std::vector<Coord>& line, const std::vector<char>& keep) {
    std::vector<Coord> out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (keep[i]) out.push_back(line[i]);
    }
    return out;
}

// The vertices are chosen on the Mercator plane but the kept ones are the
// original degrees: a round trip would move them (and cut a pole to 85°).
std::vector<Coord> simplify_in_plane(const std::vector<Coord>& lonlat, double tolerance) {
    std::vector<Coord> plane;
    plane.reserve(lonlat.size());
    for (Coord c : lonlat) plane.push_back(web_mercator_forward(c.x, c.y));
    return kept_of(lonlat, rdp_kept(plane, tolerance));
}

void close_ring(Ring& ring) {
    if (!ring.empty() && ring.front() != ring.back()) ring.push_back(ring.front());
}

}  // namespace

std::vector<Coord> simplify_rdp(const std::vector<Coord>& line, double tolerance) {
    return kept_of(line, rdp_kept(line, tolerance));
}

Geometry simplify_metres(const Geometry& geometry, double metres) {
    double lat = 0.0;
    if (const auto p = geometry.label_point(); p && std::isfinite(p->y)) lat = p->y;
    lat = std::clamp(lat, -kToleranceLatLimit, kToleranceLatLimit);
    const double tolerance = metres / std::max(std::cos(lat * kDegToRad), kCosineFloor);

    if (const auto* lines = std::get_if<MultiLineString>(&geometry.value)) {
        MultiLineString out;
        for (const Line& line : lines->lines) {
            if (line.size() < 2) continue;
            Line kept = simplify_in_plane(line, tolerance);
            if (kept.size() >= 2) out.lines.push_back(std::move(kept));
        }
        if (out.lines.empty()) return geometry;
        return Geometry(std::move(out));
    }
    if (const auto* polygons = std::get_if<MultiPolygon>(&geometry.value)) {
        MultiPolygon out;
        for (const Polygon& polygon : polygons->polygons) {
            if (polygon.empty()) continue;
            Polygon rings;
            rings.reserve(polygon.size());
            for (const Ring& ring : polygon) {
                Ring kept = simplify_in_plane(ring, tolerance);
                close_ring(kept);
                // A ring needs three corners and its closing point; one that
                // would collapse keeps its shape, closed like every other.
                if (kept.size() < 4) {
                    kept = ring;
                    close_ring(kept);
                }
                rings.push_back(std::move(kept));
            }
            out.polygons.push_back(std::move(rings));
        }
        if (out.polygons.empty()) return geometry;
        return Geometry(std::move(out));
    }
    return geometry;
}

}  // namespace orvella::geom
