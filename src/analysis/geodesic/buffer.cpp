#include "analysis/geodesic/buffer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>
#include <variant>

#include "analysis/geodesic/azimuthal.hpp"
#include "analysis/geodesic/unproject.hpp"
#include "analysis/planar/geos.hpp"
#include "analysis/vector/planar.hpp"
#include "geom/bodies.hpp"

namespace orvella::analysis::geodesic {
namespace {

// A geometry whose every vertex lies within this of its centre is buffered
// in one frame; farther, its frames would stretch distances too much.
constexpr double kNearRadius = 150000.0;
// The farthest a stretch of a long line reaches from its first point.
constexpr double kStretchRadius = 300000.0;
// Densification: a line gets at most this many steps in all ...
constexpr double kLineSteps = 16000.0;
// ... none shorter than this many metres, and one segment at most this many.
constexpr double kShortestStep = 10000.0;
constexpr double kMostSegmentParts = 16000.0;
// The circle around a point: ceil(2 pi / 0.2), the arc step of round joins.
constexpr int kCircleVertices = 32;
// GEOS draws a quarter circle in this many segments: pi / 16, near 0.2 rad.
constexpr int kQuadrantSegments = 8;

// The same for every ring; a polygon left without rings is dropped, and its
// first remaining ring is its outer ring.
std::vector<geom::Polygon> cleaned_polygons(std::span<const geom::Polygon> polygons) {
    std::vector<geom::Polygon> out;
    out.reserve(polygons.size());
    for (const geom::Polygon& polygon : polygons) {
        geom::Polygon kept = finite_lines(polygon);
        if (!kept.empty()) out.push_back(std::move(kept));
    }
    return out;
}

struct Centred {
    geom::Coord centre;
    bool near = true;
};

// The centre of every point of the runs, and whether all of them lie within
// the near radius of it; none without a centre.
std::optional<Centred> centred(std::span<const std::vector<geom::Coord>> runs) {
    std::vector<geom::Coord> all;
    for (const auto& run : runs) all.insert(all.end(), run.begin(), run.end());
    const std::optional<geom::Coord> centre = spherical_centre(all);
    if (!centre) return std::nullopt;
    Centred out{*centre, true};
    for (const geom::Coord c : all) {
        if (geom::haversine_distance(centre->x, centre->y, c.x, c.y) > kNearRadius) {
            out.near = false;
            break;
        }
    }
    return out;
}

std::vector<geom::Coord> projected(const AeqdFrame& frame, std::span<const geom::Coord> coords) {
    std::vector<geom::Coord> out;
    out.reserve(coords.size() + 1);
    for (const geom::Coord c : coords) out.push_back(frame.forward(c.x, c.y));
    return out;
}

planar::Polygon as_planar(const geom::Polygon& polygon) {
    planar::Polygon out;
    if (polygon.empty()) return out;
    out.outer = polygon.front();
    out.holes.assign(polygon.begin() + 1, polygon.end());
    return out;
}

geom::Polygon as_lonlat(planar::Polygon polygon) {
    geom::Polygon out;
    out.reserve(1 + polygon.holes.size());
    out.push_back(std::move(polygon.outer));
    for (planar::Ring& hole : polygon.holes) out.push_back(std::move(hole));
    return out;
}

Polygons as_lonlat(planar::MultiPolygon polygons) {
    Polygons out;
    out.reserve(polygons.polygons.size());
    for (planar::Polygon& polygon : polygons.polygons) out.push_back(as_lonlat(std::move(polygon)));
    return out;
}

// The pole the planar ring goes round, in the order unproject_ring looks.
std::optional<double> pole_around(const AeqdFrame& frame, const planar::Ring& ring) {
    for (const double pole : {90.0, -90.0}) {
        if (pole_in_ring(frame, ring, pole)) return pole;
    }
    return std::nullopt;
}

// The polygon's rings brought back to degrees. An outer ring and a hole that
// both go round the same pole come back as two caps sharing the meridian and
// the pole's latitude, which no valid polygon can hold: the hole's cap is
// taken out of the outer one instead, leaving the band between them.
Polygons unprojected(const AeqdFrame& frame, const planar::Polygon& polygon) {
    geom::Polygon rings;
    rings.reserve(1 + polygon.holes.size());
    rings.push_back(unproject_ring(frame, polygon.outer));
    for (const planar::Ring& hole : polygon.holes) rings.push_back(unproject_ring(frame, hole));
    for (geom::Ring& ring : rings) geom::close_ring(ring);
    const std::optional<double> pole = pole_around(frame, polygon.outer);
    if (!pole) return {std::move(rings)};
    for (std::size_t i = 0; i < polygon.holes.size(); ++i) {
        if (pole_around(frame, polygon.holes[i]) != pole) continue;
        planar::Polygon from;
        from.outer = rings[0];
        for (std::size_t j = 0; j < polygon.holes.size(); ++j) {
            if (j != i) from.holes.push_back(rings[j + 1]);
        }
        planar::Polygon cap;
        cap.outer = rings[i + 1];
        auto a = planar::to_geos(from);
        auto b = planar::to_geos(cap);
        if (!a || !b) break;
        auto left = planar::difference(*a, *b);
        if (!left) break;
        auto band = planar::polygons_of(*left);
        if (!band) break;
        return as_lonlat(std::move(*band));
    }
    return {std::move(rings)};
}

// The polygons GEOS answered, each ring brought back to degrees; nothing
// when GEOS answered nothing (the piece cannot be built).
Polygons unprojected(const AeqdFrame& frame, base::Result<planar::Geometry> made) {
    if (!made) return {};
    auto polygons = planar::polygons_of(*made);
    if (!polygons) return {};
    Polygons out;
    out.reserve(polygons->polygons.size());
    for (const planar::Polygon& polygon : polygons->polygons) {
        Polygons back = unprojected(frame, polygon);
        std::move(back.begin(), back.end(), std::back_inserter(out));
    }
    return out;
}

// Every point within `distance` of the lines together (round caps and
// joins) in the frame, back in degrees. A line of one point is buffered as
// a line from that point to itself, which GEOS draws as a circle.
Polygons buffered_lines(const AeqdFrame& frame, std::span<const geom::Line> lines,
                        double distance) {
    if (!(distance > 0.0)) return {};
    planar::Lines planar_lines;
    planar_lines.lines.reserve(lines.size());
    for (const geom::Line& line : lines) {
        planar_lines.lines.push_back(projected(frame, line));
        if (planar_lines.lines.back().size() == 1)
            planar_lines.lines.back().push_back(planar_lines.lines.back().front());
    }
    auto made = planar::to_geos(planar_lines);
    if (!made) return {};
    return unprojected(frame, planar::buffer(*made, distance, kQuadrantSegments));
}

Polygons lines_buffer(std::span<const geom::Line> given, double distance) {
    const std::vector<geom::Line> lines = finite_lines(given);
    const std::optional<Centred> at = centred(lines);
    if (!at) return {};
    if (!at->near) {
        const std::vector<Polygons> pieces = buffer_far_lines(lines, distance);
        return union_pieces(pieces);
    }
    const AeqdFrame frame(at->centre.x, at->centre.y, lines.front().front().x);
    return buffered_lines(frame, lines, distance);
}

// The polygons offset by the signed distance in one frame (round joins).
// Overlapping polygons, or one whose rings cross, are merged into valid
// polygons first: GEOS offsets only valid polygons reliably.
Polygons offset_near(std::span<const geom::Polygon> polygons, const AeqdFrame& frame,
                     double distance) {
    std::vector<planar::Polygon> planar_polygons;
    planar_polygons.reserve(polygons.size());
    for (const geom::Polygon& polygon : polygons) {
        planar::Polygon made;
        made.outer = projected(frame, polygon.front());
        geom::close_ring(made.outer);
        geom::orient_ring(made.outer, true);
        // An outline GEOS cannot take as a ring bounds no area to offset.
        if (!ring_bounds_area(made.outer)) continue;
        for (std::size_t i = 1; i < polygon.size(); ++i) {
            planar::Ring hole = projected(frame, polygon[i]);
            geom::close_ring(hole);
            geom::orient_ring(hole, false);
            if (ring_bounds_area(hole)) made.holes.push_back(std::move(hole));
        }
        planar_polygons.push_back(std::move(made));
    }
    if (planar_polygons.empty()) return {};
    auto made = planar::to_geos(planar::MultiPolygon{planar_polygons});
    const bool valid = made && [&] {
        const auto answer = planar::is_valid(*made);
        return answer && *answer;
    }();
    if (!valid) made = planar::to_geos(union_polygons(planar_polygons));
    if (!made) return {};
    return unprojected(frame, planar::buffer(*made, distance, kQuadrantSegments));
}

// An edge of a stored ring that bounds nothing on the ground: one running
// along the +180 or the -180 meridian, where the ring was cut to fit the
// longitudes, or one joining two corners at a pole, which are one place.
bool seam_edge(geom::Coord a, geom::Coord b) {
    return (a.x == b.x && std::fabs(a.x) == 180.0) || (a.y == b.y && std::fabs(a.y) == 90.0);
}

bool has_seam_edge(std::span<const geom::Coord> ring) {
    if (ring.size() < 2) return false;
    for (std::size_t i = 1; i < ring.size(); ++i) {
        if (seam_edge(ring[i - 1], ring[i])) return true;
    }
    return seam_edge(ring.back(), ring.front());
}

// The ring's boundary on the ground as lines: the closed ring when it has no
// seam edge, else the runs of edges between its seam edges (a run of no edge
// dropped).
std::vector<geom::Line> boundary_runs(std::span<const geom::Coord> given) {
    geom::Line ring(given.begin(), given.end());
    geom::close_ring(ring);
    const std::size_t edges = ring.size() < 2 ? 0 : ring.size() - 1;
    std::size_t first = edges;
    for (std::size_t j = 0; j < edges; ++j) {
        if (seam_edge(ring[j], ring[j + 1])) {
            first = j;
            break;
        }
    }
    if (first == edges) return {std::move(ring)};
    std::vector<geom::Line> runs;
    geom::Line run{ring[first + 1]};
    for (std::size_t k = 1; k <= edges; ++k) {
        const std::size_t j = (first + k) % edges;
        if (seam_edge(ring[j], ring[j + 1])) {
            if (run.size() >= 2) runs.push_back(std::move(run));
            run = geom::Line{ring[j + 1]};
        } else {
            run.push_back(ring[j + 1]);
        }
    }
    return runs;
}

// The band polygons with a copy a whole turn over of each one running past
// the +-180 meridian, so that a band drawn past one side of it also cuts the
// polygon stored on the other side.
std::vector<planar::Polygon> band_across_meridian(const Polygons& band) {
    std::vector<planar::Polygon> out;
    out.reserve(band.size());
    const auto shifted = [](const geom::Polygon& polygon, double turn) {
        planar::Polygon copy = as_planar(polygon);
        for (geom::Coord& c : copy.outer) c.x += turn;
        for (planar::Ring& hole : copy.holes) {
            for (geom::Coord& c : hole) c.x += turn;
        }
        return copy;
    };
    for (const geom::Polygon& polygon : band) {
        out.push_back(as_planar(polygon));
        if (polygon.empty()) continue;
        double west = 0.0;
        double east = 0.0;
        for (const geom::Coord c : polygon.front()) {
            west = std::min(west, c.x);
            east = std::max(east, c.x);
        }
        if (east > 180.0) out.push_back(shifted(polygon, -360.0));
        if (west < -180.0) out.push_back(shifted(polygon, 360.0));
    }
    return out;
}

// A polygon set far from one centre: the polygons themselves (densified in
// degrees) with a band of |distance| along every ring added, or taken away
// for a negative distance, the whole in degrees. The band follows only the
// rings' edges on the ground: none runs along a seam edge.
Polygons offset_far(std::span<const geom::Polygon> polygons, double distance) {
    std::vector<planar::Polygon> subject;
    std::vector<geom::Line> rings;
    subject.reserve(polygons.size());
    for (const geom::Polygon& polygon : polygons) {
        planar::Polygon dense;
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            for (geom::Line& run : boundary_runs(polygon[i])) rings.push_back(std::move(run));
            planar::Ring ring = densify_geodesic(polygon[i]);
            geom::close_ring(ring);
            geom::orient_ring(ring, i == 0);
            if (i == 0) {
                dense.outer = std::move(ring);
            } else {
                dense.holes.push_back(std::move(ring));
            }
        }
        subject.push_back(std::move(dense));
    }
    const std::vector<Polygons> pieces = buffer_far_lines(rings, std::fabs(distance));
    const Polygons band = union_pieces(pieces);
    if (!(distance < 0.0)) {
        for (const geom::Polygon& polygon : band) subject.push_back(as_planar(polygon));
        return as_lonlat(union_polygons(subject));
    }
    planar::MultiPolygon kept = union_polygons(subject);
    // No band means GEOS built no stretch of it: the polygon cannot be shown
    // shrunk, and must not come out at its full size either.
    if (band.empty() || kept.polygons.empty()) return {};
    const std::vector<planar::Polygon> band_polygons = band_across_meridian(band);
    auto from = planar::to_geos(kept);
    auto taken = planar::to_geos(union_polygons(band_polygons));
    if (!from || !taken) return {};
    auto left = planar::difference(*from, *taken);
    // Without the difference there is no sound answer: a shrunk polygon
    // must never come out larger than it is.
    if (!left) return {};
    auto out = planar::polygons_of(*left);
    if (!out) return {};
    return as_lonlat(std::move(*out));
}

Polygons polygons_buffer(std::span<const geom::Polygon> given, double distance) {
    const std::vector<geom::Polygon> polygons = cleaned_polygons(given);
    std::vector<geom::Ring> all_rings;
    for (const geom::Polygon& polygon : polygons)
        all_rings.insert(all_rings.end(), polygon.begin(), polygon.end());
    const std::optional<Centred> at = centred(all_rings);
    if (!at) return {};
    // One frame about a pole would take a seam edge for a real one (its
    // corners at the pole are one point), so such polygons go the far way.
    const bool seam = std::any_of(all_rings.begin(), all_rings.end(),
                                  [](const geom::Ring& ring) { return has_seam_edge(ring); });
    if (!at->near || seam) return offset_far(polygons, distance);
    const AeqdFrame frame(at->centre.x, at->centre.y, polygons.front().front().front().x);
    return offset_near(polygons, frame, distance);
}

}  // namespace

std::optional<geom::Coord> spherical_centre(std::span<const geom::Coord> points) {
    return geom::spherical_centroid(points);
}

Polygons geodesic_point_buffer(double lon, double lat, double distance) {
    if (!std::isfinite(lon) || !std::isfinite(lat) || !(distance > 0.0)) return {};
    const AeqdFrame frame(lon, lat, lon);
    std::vector<geom::Coord> circle;
    circle.reserve(kCircleVertices + 1);
    for (int j = 0; j < kCircleVertices; ++j) {
        const double angle = std::numbers::pi + 2.0 * std::numbers::pi * j / kCircleVertices;
        circle.push_back({distance * std::cos(angle), distance * std::sin(angle)});
    }
    circle.push_back(circle.front());
    geom::Ring ring = unproject_ring(frame, circle);
    geom::close_ring(ring);
    return {geom::Polygon{std::move(ring)}};
}

std::vector<geom::Coord> densify_geodesic(std::span<const geom::Coord> points) {
    if (points.size() <= 1) return {points.begin(), points.end()};
    const double total = geom::path_length(points);
    const double step =
        std::isnan(total) ? kShortestStep : std::max(total / kLineSteps, kShortestStep);
    std::vector<geom::Coord> out;
    out.push_back(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) {
        const geom::Coord p = points[i - 1];
        const geom::Coord q = points[i];
        const double length = geom::haversine_distance(p.x, p.y, q.x, q.y);
        if (!std::isnan(length)) {
            const double parts = std::clamp(std::ceil(length / step), 1.0, kMostSegmentParts);
            const auto k = static_cast<int>(parts);
            for (int j = 1; j < k; ++j)
                out.push_back(geom::great_circle_point(p.x, p.y, q.x, q.y, double(j) / k));
        }
        out.push_back(q);
    }
    return out;
}

std::vector<Polygons> buffer_far_lines(std::span<const geom::Line> lines, double distance) {
    std::vector<Polygons> pieces;
    for (const geom::Line& line : lines) {
        const std::vector<geom::Coord> dense = densify_geodesic(line);
        const std::size_t m = dense.size();
        std::size_t s = 0;
        while (s < m) {
            std::size_t e = m - 1;
            bool more = false;
            if (s + 2 >= m) {
                e = s + 1;
            } else {
                for (std::size_t k = s + 2; k < m; ++k) {
                    const double reach =
                        geom::haversine_distance(dense[s].x, dense[s].y, dense[k].x, dense[k].y);
                    if (!(reach <= kStretchRadius)) {
                        e = k - 1;
                        more = true;
                        break;
                    }
                }
            }
            const std::span<const geom::Coord> stretch(dense.data() + s,
                                                       std::min(e, m - 1) - s + 1);
            if (const std::optional<geom::Coord> centre = spherical_centre(stretch)) {
                const AeqdFrame frame(centre->x, centre->y, dense[s].x);
                const geom::Line one(stretch.begin(), stretch.end());
                pieces.push_back(buffered_lines(frame, std::span(&one, 1), distance));
            }
            if (!more) break;
            s = e;
        }
    }
    return pieces;
}

Polygons union_pieces(std::span<const Polygons> pieces) {
    if (pieces.size() == 1) return pieces.front();
    std::vector<planar::Polygon> all;
    for (const Polygons& piece : pieces) {
        for (const geom::Polygon& polygon : piece) all.push_back(as_planar(polygon));
    }
    if (all.empty()) return {};
    return as_lonlat(union_polygons(all));
}

std::optional<geom::Geometry> geodesic_buffer(const geom::Geometry& geometry, double distance) {
    if (!std::isfinite(distance)) return std::nullopt;
    Polygons polygons = std::visit(
        [&](const auto& value) -> Polygons {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, geom::Point>) {
                return geodesic_point_buffer(value.c.x, value.c.y, distance);
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                std::vector<Polygons> pieces;
                pieces.reserve(value.points.size());
                for (const geom::Coord c : value.points)
                    pieces.push_back(geodesic_point_buffer(c.x, c.y, distance));
                return union_pieces(pieces);
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                return lines_buffer(value.lines, distance);
            } else {
                return polygons_buffer(value.polygons, distance);
            }
        },
        geometry.value);
    if (polygons.empty()) return std::nullopt;
    return geom::Geometry(geom::MultiPolygon{std::move(polygons)});
}

}  // namespace orvella::analysis::geodesic
