#include "analysis/selection/outline.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>
#include <variant>

#include "analysis/planar/geos.hpp"
#include "analysis/selection/orientation.hpp"
#include "base/order.hpp"

namespace orvella::analysis::selection {
namespace {

bool comes_after(geom::Coord p, geom::Coord q) {
    const auto by_x = base::total_cmp(p.x, q.x);
    if (by_x != 0) return by_x > 0;
    return base::total_cmp(p.y, q.y) > 0;
}

using Refused = OutlineError::Kind;

OutlineError refuse(Refused kind) {
    return OutlineError{kind};
}

// Calls visit(run) for every stretch of finite points between non-finite
// ones; visit answers true to stop, and then so does this.
template <class Visit>
bool any_run(std::span<const geom::Coord> points, Visit&& visit) {
    std::size_t i = 0;
    while (i < points.size()) {
        while (i < points.size() && !geom::is_finite(points[i])) ++i;
        const std::size_t start = i;
        while (i < points.size() && geom::is_finite(points[i])) ++i;
        if (i > start && visit(points.subspan(start, i - start))) return true;
    }
    return false;
}

// The points with repeats of the point before removed, the closing copy of
// the first left out, and every -0 made +0 so that equal points also order
// the same.
std::vector<geom::Coord> distinct_ring(std::span<const geom::Coord> points) {
    std::vector<geom::Coord> ring;
    ring.reserve(points.size());
    for (const geom::Coord p : points) {
        const geom::Coord c{p.x + 0.0, p.y + 0.0};
        if (ring.empty() || ring.back() != c) ring.push_back(c);
    }
    if (ring.size() >= 2 && ring.back() == ring.front()) ring.pop_back();
    return ring;
}

bool has_three_distinct(const std::vector<geom::Coord>& ring) {
    if (ring.empty()) return false;
    const geom::Coord first = ring.front();
    const auto second =
        std::find_if(ring.begin(), ring.end(), [&](geom::Coord c) { return c != first; });
    if (second == ring.end()) return false;
    const geom::Coord other = *second;
    return std::any_of(ring.begin(), ring.end(),
                       [&](geom::Coord c) { return c != first && c != other; });
}

// Counts the meetings of edges that are not neighbours along the closed
// ring (m edges, m >= 3), screened by their x ranges; each pair test and
// each crossing is counted before it is allowed.
std::optional<OutlineError> screen_crossings(const std::vector<geom::Coord>& closed) {
    const std::size_t m = closed.size() - 1;
    std::vector<double> low_x(m);
    std::vector<double> high_x(m);
    for (std::size_t i = 0; i < m; ++i) {
        low_x[i] = std::min(closed[i].x, closed[i + 1].x);
        high_x[i] = std::max(closed[i].x, closed[i + 1].x);
    }
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return low_x[a] < low_x[b]; });
    std::uint64_t tests = 0;
    std::uint64_t crossings = 0;
    for (std::size_t a = 0; a < m; ++a) {
        const std::size_t i = order[a];
        const double i_low_y = std::min(closed[i].y, closed[i + 1].y);
        const double i_high_y = std::max(closed[i].y, closed[i + 1].y);
        for (std::size_t b = a + 1; b < m && low_x[order[b]] <= high_x[i]; ++b) {
            const std::size_t j = order[b];
            const std::size_t lo = std::min(i, j);
            const std::size_t hi = std::max(i, j);
            if (hi - lo == 1 || (lo == 0 && hi == m - 1)) continue;
            if (++tests > kOutlineMostPairTests) return refuse(Refused::TooComplex);
            const double j_low_y = std::min(closed[j].y, closed[j + 1].y);
            const double j_high_y = std::max(closed[j].y, closed[j + 1].y);
            if (j_high_y < i_low_y || i_high_y < j_low_y) continue;
            if (!segments_meet(closed[i], closed[i + 1], closed[j], closed[j + 1])) continue;
            if (++crossings > kOutlineMostCrossings) return refuse(Refused::TooComplex);
        }
    }
    return std::nullopt;
}

bool segment_less(const Segment& a, const Segment& b) {
    if (a.x1 != b.x1) return a.x1 < b.x1;
    if (a.y1 != b.y1) return a.y1 < b.y1;
    if (a.x2 != b.x2) return a.x2 < b.x2;
    return a.y2 < b.y2;
}

Segment ordered_segment(geom::Coord p, geom::Coord q) {
    if (comes_after(p, q)) std::swap(p, q);
    return {p.x, p.y, q.x, q.y};
}

// The segments (ends ordered) sorted, each kept once when it occurs an odd
// number of times and dropped when an even number (a stroke drawn there and
// back leaves nothing).
std::vector<Segment> odd_segments(std::vector<Segment> all) {
    std::sort(all.begin(), all.end(), segment_less);
    std::vector<Segment> kept;
    for (std::size_t i = 0; i < all.size();) {
        std::size_t end = i + 1;
        while (end < all.size() && all[end] == all[i]) ++end;
        if ((end - i) % 2 == 1) kept.push_back(all[i]);
        i = end;
    }
    return kept;
}

std::vector<BandEdge> ring_edges(std::span<const geom::Coord> closed) {
    std::vector<BandEdge> out;
    if (closed.size() < 2) return out;
    out.reserve(closed.size() - 1);
    for (std::size_t i = 0; i + 1 < closed.size(); ++i) out.push_back({closed[i], closed[i + 1]});
    return out;
}

geom::Ring to_ring(const planar::Ring& ring) {
    return geom::Ring(ring.begin(), ring.end());
}

// The faces the noded lines enclose whose interior point `keep` accepts.
template <class Keep>
base::Outcome<std::vector<planar::Polygon>, OutlineError> kept_faces(const planar::Geometry& lines,
                                                                     Keep&& keep) {
    const auto failed = [] { return refuse(Refused::NotNormalized); };
    auto faces = planar::polygonize(lines);
    if (!faces) return failed();
    auto face_list = planar::polygons_of(*faces);
    if (!face_list) return failed();
    std::vector<planar::Polygon> kept;
    for (planar::Polygon& face : face_list->polygons) {
        auto made = planar::to_geos(face);
        if (!made) return failed();
        auto inner = planar::point_on_surface(*made);
        if (!inner) return failed();
        auto at = planar::points_of(*inner);
        if (!at) return failed();
        if (!at->points.empty() && keep(at->points.front())) kept.push_back(std::move(face));
    }
    return kept;
}

// Every side of every ring of the faces, each end ordered.
std::vector<Segment> face_sides(const std::vector<planar::Polygon>& faces) {
    std::vector<Segment> sides;
    const auto add = [&](const planar::Ring& ring) {
        for (std::size_t i = 1; i < ring.size(); ++i)
            sides.push_back(ordered_segment(ring[i - 1], ring[i]));
    };
    for (const planar::Polygon& face : faces) {
        add(face.outer);
        for (const planar::Ring& hole : face.holes) add(hole);
    }
    return sides;
}

// The area the even-odd rule fills inside one closed ring (local
// coordinates): the ring noded at its crossings, the faces it encloses, and
// of those the ones that lie inside the ring an odd number of times, joined.
base::Outcome<geom::MultiPolygon, OutlineError> even_odd_area_as_given(
    const std::vector<geom::Coord>& closed) {
    const auto failed = [] { return refuse(Refused::NotNormalized); };
    auto line = planar::line_to_geos(closed);
    if (!line) return failed();
    auto noded = planar::node(*line);
    if (!noded) return failed();
    const EdgeBands ring(ring_edges(closed));
    auto faces =
        kept_faces(*noded, [&](geom::Coord at) { return ring.locate(at) == RingSide::Inside; });
    if (!faces) return faces.error();
    if (faces->size() > 1) {
        // Faces of one polygonizing share whole sides with identical ends. A
        // side two filled faces share lies inside the area; the sides left
        // bound it, and polygonizing them alone gives the area's parts whole
        // (and the gaps between them, which lie in no filled face) without a
        // general union, which is slow on thousands of faces.
        std::vector<Segment> sides = face_sides(*faces);
        std::vector<BandEdge> filled_sides;
        filled_sides.reserve(sides.size());
        for (const Segment& side : sides)
            filled_sides.push_back({{side.x1, side.y1}, {side.x2, side.y2}});
        const EdgeBands filled(filled_sides);
        planar::Lines bounds;
        for (const Segment& side : odd_segments(std::move(sides)))
            bounds.lines.push_back({{side.x1, side.y1}, {side.x2, side.y2}});
        auto lines = planar::to_geos(bounds);
        if (!lines) return failed();
        // A part's interior point on a side (a shared one) is inside.
        faces = kept_faces(*lines,
                           [&](geom::Coord at) { return filled.locate(at) != RingSide::Outside; });
        if (!faces) return faces.error();
    }
    geom::MultiPolygon area;
    area.polygons.reserve(faces->size());
    for (const planar::Polygon& part : *faces) {
        geom::Polygon polygon;
        polygon.reserve(1 + part.holes.size());
        polygon.push_back(to_ring(part.outer));
        for (const planar::Ring& hole : part.holes) polygon.push_back(to_ring(hole));
        area.polygons.push_back(std::move(polygon));
    }
    return area;
}

// Outlines whose largest local coordinate lies within 2^-200 and 2^200 of
// unit size are noded as they are.
constexpr int kMostUnscaledExponent = 200;

// The same area for outlines of any size: one far below or far above unit
// size is brought near it by a power of two (which scales without rounding)
// for the noding and polygonizing, whose areas and orientations would
// otherwise underflow or overflow, and its area taken back.
base::Outcome<geom::MultiPolygon, OutlineError> even_odd_area(
    const std::vector<geom::Coord>& closed) {
    double largest = 0.0;
    for (const geom::Coord c : closed)
        largest = std::max({largest, std::fabs(c.x), std::fabs(c.y)});
    const int exponent = largest > 0.0 ? std::ilogb(largest) : 0;
    if (exponent >= -kMostUnscaledExponent && exponent <= kMostUnscaledExponent)
        return even_odd_area_as_given(closed);
    const auto scaled = [](geom::Coord c, int by) {
        return geom::Coord{std::ldexp(c.x, by), std::ldexp(c.y, by)};
    };
    std::vector<geom::Coord> near_unit(closed.size());
    for (std::size_t i = 0; i < closed.size(); ++i) near_unit[i] = scaled(closed[i], -exponent);
    auto area = even_odd_area_as_given(near_unit);
    if (!area) return area;
    for (geom::Polygon& polygon : area->polygons) {
        for (geom::Ring& ring : polygon) {
            for (geom::Coord& c : ring) c = scaled(c, exponent);
        }
    }
    return area;
}

// Whether the ray from (x, y) towards +x crosses the edge from a to b, in
// the very arithmetic of geom::ring_contains_point walking a ring with its
// closing edge, so that counting edge by edge gives its answers.
bool crosses_ray(geom::Coord a, geom::Coord b, double x, double y) {
    if ((y < a.y) == (y < b.y)) return false;
    return x < (y - b.y) * (a.x - b.x) / (a.y - b.y) + b.x;
}

// The stretches of three or more finite points of every ring of a feature,
// their edges filed by horizontal bands so that a point meets only the edges
// of its own heights, each band's rightmost reach first.
class FeatureRuns {
  public:
    explicit FeatureRuns(const geom::MultiPolygon& feature) {
        std::vector<Edge> edges;
        for (std::size_t k = 0; k < feature.polygons.size(); ++k) {
            const geom::Polygon& polygon = feature.polygons[k];
            for (std::size_t r = 0; r < polygon.size(); ++r) {
                any_run(polygon[r], [&](std::span<const geom::Coord> run) {
                    if (run.size() >= 3) add_run(run, k, r > 0, edges);
                    return false;
                });
            }
        }
        bands_ = HeightBands<Edge>(
            edges, [](const Edge& e) { return std::min(e.a.y, e.b.y); },
            [](const Edge& e) { return std::max(e.a.y, e.b.y); },
            [](const Edge& l, const Edge& r) { return l.reach > r.reach; });
    }

    // Whether p lies inside some polygon: in a stretch of its outer ring and
    // in none of its holes'.
    bool holds(geom::Coord p) {
        if (bands_.empty() || !(p.y >= bands_.min_y() && p.y < bands_.max_y())) return false;
        std::vector<std::uint32_t>& crossed = crossed_;
        crossed.clear();
        for (const Edge& e : bands_.band(bands_.band_of(p.y))) {
            if (!(p.x < e.reach)) break;
            if (crosses_ray(e.a, e.b, p.x, p.y)) crossed.push_back(e.run);
        }
        std::sort(crossed.begin(), crossed.end());
        // Runs are numbered polygon by polygon, so one polygon's runs come
        // together.
        std::size_t i = 0;
        while (i < crossed.size()) {
            const std::size_t polygon = polygon_of_[crossed[i]];
            bool in_outer = false;
            bool in_hole = false;
            while (i < crossed.size() && polygon_of_[crossed[i]] == polygon) {
                std::size_t end = i + 1;
                while (end < crossed.size() && crossed[end] == crossed[i]) ++end;
                if ((end - i) % 2 == 1) (in_hole_[crossed[i]] ? in_hole : in_outer) = true;
                i = end;
            }
            if (in_outer && !in_hole) return true;
        }
        return false;
    }

  private:
    struct Edge {
        geom::Coord a;
        geom::Coord b;
        // No point at or beyond this x is left of the edge in crosses_ray.
        double reach;
        std::uint32_t run;
    };

    void add_run(std::span<const geom::Coord> run, std::size_t polygon, bool hole,
                 std::vector<Edge>& edges) {
        const auto id = static_cast<std::uint32_t>(polygon_of_.size());
        polygon_of_.push_back(polygon);
        in_hole_.push_back(hole);
        for (std::size_t from = run.size() - 1, to = 0; to < run.size(); from = to++) {
            const geom::Coord a = run[from];
            const geom::Coord b = run[to];
            if (a.y == b.y) continue;
            // The rounded crossing lies within a few units of the last place
            // of the larger x, or, when its product underflows, within that
            // product's last place over the height; when the product could
            // overflow it may be anything.
            const double dx = std::fabs(a.x - b.x);
            const double dy = std::fabs(a.y - b.y);
            const double most = std::max(std::fabs(a.x), std::fabs(b.x));
            const double reach = dx * dy < 1e300
                                     ? std::max(a.x, b.x) + 4e-15 * most + 0x1p-1072 / dy + 1e-300
                                     : std::numeric_limits<double>::infinity();
            edges.push_back({a, b, reach, id});
        }
    }

    std::vector<std::size_t> polygon_of_;
    std::vector<bool> in_hole_;
    std::vector<std::uint32_t> crossed_;  // the runs a ray crosses, kept between calls
    HeightBands<Edge> bands_;
};

// Below this many point and vertex pairs the rings are walked point by point.
constexpr std::uint64_t kDirectRingWork = 1u << 14;

bool in_ring_directly(const geom::Ring& ring, geom::Coord p) {
    return any_run(ring, [&](std::span<const geom::Coord> run) {
        return run.size() >= 3 &&
               geom::ring_contains_point(run, p.x, p.y, geom::RingEdges::WithClosing);
    });
}

}  // namespace

bool any_point_in_polygons(const geom::MultiPolygon& feature, std::span<const geom::Coord> points) {
    if (points.empty()) return false;
    std::uint64_t vertices = 0;
    for (const geom::Polygon& polygon : feature.polygons) {
        for (const geom::Ring& ring : polygon) vertices += ring.size();
    }
    if (vertices <= kDirectRingWork / points.size()) {
        for (const geom::Coord at : points) {
            for (const geom::Polygon& polygon : feature.polygons) {
                if (polygon.empty() || !in_ring_directly(polygon.front(), at)) continue;
                const bool in_hole =
                    std::any_of(polygon.begin() + 1, polygon.end(),
                                [&](const geom::Ring& hole) { return in_ring_directly(hole, at); });
                if (!in_hole) return true;
            }
        }
        return false;
    }
    FeatureRuns runs(feature);
    return std::any_of(points.begin(), points.end(),
                       [&](geom::Coord at) { return runs.holds(at); });
}

std::vector<Segment> outline_segments(std::span<const geom::Coord> ring) {
    std::vector<Segment> out;
    if (ring.size() < 2) return out;
    out.reserve(ring.size() - 1);
    for (std::size_t i = 1; i < ring.size(); ++i) {
        out.push_back(ordered_segment(ring[i - 1], ring[i]));
    }
    return out;
}

std::string OutlineError::text() const {
    switch (kind) {
        case Kind::TooComplex:
            return "Selection outline is too complex; draw a simpler area.";
        case Kind::NonFinite:
            return "Selection outline contains a non-finite coordinate.";
        case Kind::TooFewPoints:
            return "Selection outline needs at least three distinct points.";
        case Kind::NotNormalized:
            return "Selection outline could not be normalized.";
        case Kind::NoFilledArea:
            return "Selection outline has no filled area.";
    }
    return "Selection outline could not be normalized.";
}

base::Outcome<SelectionOutline, OutlineError> select_by_outline(
    std::span<const geom::Coord> points) {
    if (points.size() > kOutlineMostPoints) return refuse(Refused::TooComplex);
    for (const geom::Coord p : points) {
        if (!geom::is_finite(p)) return refuse(Refused::NonFinite);
    }
    std::vector<geom::Coord> ring = distinct_ring(points);
    if (!has_three_distinct(ring)) return refuse(Refused::TooFewPoints);

    geom::Extent bounds;
    for (const geom::Coord p : ring) bounds.include(p);
    SelectionOutline outline;
    outline.origin_ = {bounds.max_x * 0.5 + bounds.min_x * 0.5,
                       bounds.max_y * 0.5 + bounds.min_y * 0.5};
    ring.push_back(ring.front());

    if (auto refused = screen_crossings(ring)) return *refused;

    std::vector<geom::Coord> local(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
        local[i] = outline.local(ring[i]);
        if (!geom::is_finite(local[i])) return refuse(Refused::NotNormalized);
    }

    outline.edges_ = odd_segments(outline_segments(ring));

    auto area = even_odd_area(local);
    if (!area) return area.error();
    if (area->polygons.empty()) return refuse(Refused::NoFilledArea);
    std::uint64_t vertices = 0;
    for (const geom::Polygon& polygon : area->polygons) {
        for (const geom::Ring& r : polygon) vertices += r.size();
    }
    if (vertices > kOutlineMostAreaVertices) return refuse(Refused::TooComplex);
    geom::Extent box;
    std::vector<BandEdge> area_edges;
    area_edges.reserve(static_cast<std::size_t>(vertices));
    for (const geom::Polygon& polygon : area->polygons) {
        for (const geom::Ring& r : polygon) {
            for (const geom::Coord c : r) {
                if (!geom::is_finite(c)) return refuse(Refused::NotNormalized);
                box.include(c);
            }
            const std::vector<BandEdge> edges = ring_edges(r);
            area_edges.insert(area_edges.end(), edges.begin(), edges.end());
        }
    }
    for (const geom::Coord c : local) box.include(c);
    outline.area_ = std::move(*area);
    outline.min_ = {box.min_x, box.min_y};
    outline.max_ = {box.max_x, box.max_y};
    outline.area_bands_ = EdgeBands(area_edges);
    // An edge that is also a stretch of the area's boundary can add nothing
    // to the area's own answers (boundaries included), so only the others are
    // filed: none at all for an outline that does not cross itself.
    std::vector<Segment> boundary;
    boundary.reserve(area_edges.size());
    for (const BandEdge& e : area_edges) boundary.push_back(ordered_segment(e.a, e.b));
    std::sort(boundary.begin(), boundary.end(), segment_less);
    std::vector<BandEdge> edge_list;
    for (const Segment& s : outline.edges_) {
        const geom::Coord a = outline.local({s.x1, s.y1});
        const geom::Coord b = outline.local({s.x2, s.y2});
        if (!std::binary_search(boundary.begin(), boundary.end(), ordered_segment(a, b),
                                segment_less))
            edge_list.push_back({a, b});
    }
    outline.edge_bands_ = EdgeBands(edge_list);
    return outline;
}

bool SelectionOutline::holds_local(geom::Coord local) const {
    return area_bands_.locate(local) != RingSide::Outside || edge_bands_.on_edge(local);
}

bool SelectionOutline::meets_local(geom::Coord a, geom::Coord b) const {
    if (!(geom::is_finite(a) && geom::is_finite(b))) return false;
    if (std::max(a.x, b.x) < min_.x || std::min(a.x, b.x) > max_.x || std::max(a.y, b.y) < min_.y ||
        std::min(a.y, b.y) > max_.y)
        return false;
    if (area_bands_.locate(a) != RingSide::Outside || area_bands_.meets(a, b)) return true;
    return edge_bands_.meets(a, b);
}

bool SelectionOutline::contains_point(double x, double y) const {
    const geom::Coord at{x, y};
    if (!geom::is_finite(at)) return false;
    const geom::Coord l = local(at);
    return in_box(l) && holds_local(l);
}

bool SelectionOutline::meets_segment(geom::Coord a, geom::Coord b) const {
    return meets_local(local(a), local(b));
}

bool SelectionOutline::meets_line(std::span<const geom::Coord> points, bool closed) const {
    return any_run(points, [&](std::span<const geom::Coord> run) {
        for (const geom::Coord p : run) {
            if (contains_point(p.x, p.y)) return true;
        }
        for (std::size_t i = 1; i < run.size(); ++i) {
            if (meets_segment(run[i - 1], run[i])) return true;
        }
        return closed && run.size() > 2 && meets_segment(run.back(), run.front());
    });
}

bool SelectionOutline::holds_outline(const geom::MultiPolygon& feature) const {
    std::vector<geom::Coord> points;
    points.reserve(area_.polygons.size());
    for (const geom::Polygon& part : area_.polygons) {
        if (part.empty() || part.front().empty()) continue;
        const geom::Coord first = part.front().front();
        points.push_back(
            {first.x / kOutlineLocalScale + origin_.x, first.y / kOutlineLocalScale + origin_.y});
    }
    return any_point_in_polygons(feature, points);
}

bool SelectionOutline::intersects(const geom::Geometry& geometry) const {
    const geom::Extent extent = geometry.extent();
    if (extent.is_empty()) return false;
    const geom::Coord lo = local({extent.min_x, extent.min_y});
    const geom::Coord hi = local({extent.max_x, extent.max_y});
    if (hi.x < min_.x || lo.x > max_.x || hi.y < min_.y || lo.y > max_.y) return false;
    return std::visit(
        [&](const auto& shape) {
            using T = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<T, geom::Point>) {
                return contains_point(shape.c.x, shape.c.y);
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                return std::any_of(shape.points.begin(), shape.points.end(),
                                   [&](geom::Coord p) { return contains_point(p.x, p.y); });
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                return std::any_of(shape.lines.begin(), shape.lines.end(),
                                   [&](const geom::Line& line) { return meets_line(line, false); });
            } else {
                for (const geom::Polygon& polygon : shape.polygons) {
                    for (const geom::Ring& ring : polygon) {
                        if (meets_line(ring, true)) return true;
                    }
                }
                return holds_outline(shape);
            }
        },
        geometry.value);
}

}  // namespace orvella::analysis::selection
