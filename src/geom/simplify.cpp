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

// Distance from p to the segment a-b (to a when the segment is a point),
// computed as GEOS computes it, so both keep the same vertices even where
// two distances differ only in their last bits. `length` is the square root
// of `len2`, the squared length of a-b, taken once per span.
double segment_distance(Coord p, Coord a, Coord b, double len2, double length) {
    if (a.x == b.x && a.y == b.y)
        return std::sqrt((p.x - a.x) * (p.x - a.x) + (p.y - a.y) * (p.y - a.y));
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double r = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
    if (r <= 0.0) return std::sqrt((p.x - a.x) * (p.x - a.x) + (p.y - a.y) * (p.y - a.y));
    if (r >= 1.0) return std::sqrt((p.x - b.x) * (p.x - b.x) + (p.y - b.y) * (p.y - b.y));
    const double s = ((a.y - p.y) * dx - (a.x - p.x) * dy) / len2;
    return std::fabs(s) * length;
}

// Which vertices Ramer-Douglas-Peucker keeps, one flag per vertex.
std::vector<char> rdp_kept(const std::vector<Coord>& line, double tolerance) {
    std::vector<char> keep(line.size(), 1);
    if (line.size() < 3 || !(tolerance > 0.0)) return keep;
    std::fill(keep.begin() + 1, keep.end() - 1, 0);
    // An explicit stack of spans: a long line must not recurse once per
    // vertex. Each split leaves two spans, so the stack stays short on
    // balanced splits and grows by one a vertex only on the worst line.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(64);
    spans.emplace_back(0, line.size() - 1);
    const Coord* pts = line.data();
    while (!spans.empty()) {
        const auto [first, last] = spans.back();
        spans.pop_back();
        if (last - first < 2) continue;
        const Coord a = pts[first];
        const Coord b = pts[last];
        const double len2 = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
        const double length = std::sqrt(len2);
        double farthest = -1.0;
        std::size_t at = first;
        for (std::size_t i = first + 1; i < last; ++i) {
            const double d = segment_distance(pts[i], a, b, len2, length);
            if (d > farthest) {
                farthest = d;
                at = i;
            }
        }
        if (farthest > tolerance) {
            keep[at] = 1;
            spans.emplace_back(first, at);
            spans.emplace_back(at, last);
        }
    }
    return keep;
}

std::vector<Coord> kept_of(const std::vector<Coord>& line, const std::vector<char>& keep) {
    std::vector<Coord> out;
    out.reserve(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), 1)));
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

}  // namespace

double mercator_tolerance(double metres, double latitude) {
    const double lat = std::clamp(latitude, -kToleranceLatLimit, kToleranceLatLimit);
    return metres / std::fmax(std::cos(lat * kDegToRad), kCosineFloor);
}

std::vector<Coord> simplify_rdp(const std::vector<Coord>& line, double tolerance) {
    return kept_of(line, rdp_kept(line, tolerance));
}

Geometry simplify_metres(const Geometry& geometry, double metres) {
    double lat = 0.0;
    if (const auto p = geometry.label_point(); p && std::isfinite(p->y)) lat = p->y;
    const double tolerance = mercator_tolerance(metres, lat);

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
