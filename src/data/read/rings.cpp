/*
 * Builds polygons from loose rings in two ways. nest_rings_into_polygons works out the nesting
 * itself: it closes the rings, sorts them by area and places each one by counting the rings
 * already placed around it. group_rings_into_polygons trusts the order of the rings and a flag on
 * each, the kind of flag ring_runs_clockwise computes.
 */
#include "data/read/rings.hpp"

#include <cmath>
#include <utility>

#include "base/order.hpp"
#include "data/read/rules.hpp"

namespace orvella::data {

namespace {

using geom::Coord;
using geom::Ring;

geom::Extent ring_box(const Ring& ring) {
    geom::Extent box;
    for (const Coord& c : ring) {
        // A NaN is skipped on its own axis, so the point's other coordinate still widens the box.
        if (!std::isnan(c.x)) {
            if (c.x < box.min_x) box.min_x = c.x;
            if (c.x > box.max_x) box.max_x = c.x;
        }
        if (!std::isnan(c.y)) {
            if (c.y < box.min_y) box.min_y = c.y;
            if (c.y > box.max_y) box.max_y = c.y;
        }
    }
    return box;
}

struct PlacedRing {
    Ring ring;
    geom::Extent box;
};

// The box test is cheap and spares the walk over the edges for most far-off rings. StoredOnly
// relies on the ring being closed already.
bool contains(const PlacedRing& placed, Coord p) {
    return placed.box.contains(p.x, p.y) && placed.ring.size() > 1 &&
           geom::ring_contains_point(placed.ring, p.x, p.y, geom::RingEdges::StoredOnly);
}

}  // namespace

std::optional<geom::MultiPolygon> nest_rings_into_polygons(std::vector<std::vector<Coord>> rings) {
    rings = close_rings(std::move(rings));
    if (rings.empty()) return std::nullopt;
    geom::MultiPolygon out;
    if (rings.size() > kMaxNestedRings) {
        out.polygons.reserve(rings.size());
        for (Ring& ring : rings) out.polygons.push_back(geom::Polygon{std::move(ring)});
        return out;
    }

    std::vector<std::pair<double, Ring>> by_area;
    by_area.reserve(rings.size());
    // A closed ring repeats its first point, so its stored edges are all of them.
    for (Ring& ring : rings)
        by_area.emplace_back(
            std::abs(geom::ring_shoelace_sum(ring, geom::RingEdges::StoredOnly)) / 2.0,
            std::move(ring));
    // Largest first; rings of equal area (or NaN area) keep their order.
    base::stable_sort_by(by_area.begin(), by_area.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });

    // Each polygon as placed rings: the outer ring first, then its holes.
    std::vector<std::vector<PlacedRing>> polygons;
    for (auto& [area, ring] : by_area) {
        PlacedRing placed{std::move(ring), {}};
        placed.box = ring_box(placed.ring);
        // One vertex stands for the whole ring, which is enough as long as rings do not cross each
        // other.
        const Coord p = placed.ring.front();
        std::size_t enclosing = 0;
        for (const auto& polygon : polygons) {
            for (const PlacedRing& other : polygon) enclosing += contains(other, p) ? 1 : 0;
        }
        std::vector<PlacedRing>* home = nullptr;
        // Take four squares nested A, B, C, D from the outside in. B has 1 ring around it and
        // becomes a hole of A, C has 2 and starts a polygon, D has 3 and becomes a hole of C.
        if (enclosing % 2 == 1) {
            // Polygons were started in order of decreasing area, so going backwards meets the
            // smallest enclosing outer ring first: C before A for the square D.
            for (auto it = polygons.rbegin(); it != polygons.rend() && !home; ++it) {
                if (contains(it->front(), p)) home = &*it;
            }
        }
        if (home) {
            home->push_back(std::move(placed));
        } else {
            // Growing `polygons` may move its elements, so `home` must not be kept from one ring
            // to the next.
            polygons.emplace_back().push_back(std::move(placed));
        }
    }

    out.polygons.reserve(polygons.size());
    for (auto& polygon : polygons) {
        geom::Polygon rings_out;
        rings_out.reserve(polygon.size());
        for (PlacedRing& placed : polygon) rings_out.push_back(std::move(placed.ring));
        out.polygons.push_back(std::move(rings_out));
    }
    return out;
}

geom::Geometry group_rings_into_polygons(
    std::vector<std::pair<std::vector<geom::Coord>, bool>> rings) {
    geom::MultiPolygon mp;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        // Starting a polygon at index 0 whatever its flag guarantees that back() below has an
        // element.
        if (i == 0 || rings[i].second) {
            mp.polygons.emplace_back();
        }
        mp.polygons.back().push_back(std::move(rings[i].first));
    }
    return geom::Geometry(std::move(mp));
}

bool ring_runs_clockwise(std::span<const geom::Coord> ring) {
    if (ring.size() < 2) return true;
    // Adds up twice the signed area, positive for clockwise with y pointing up. The square (0,0),
    // (0,1), (1,1), (1,0), (0,0) gives 0 + 2 + 0 + 0 = 2. Just the stored edges count, so an open
    // ring must be closed first.
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i)
        sum += (ring[i].y + ring[i + 1].y) * (ring[i + 1].x - ring[i].x);
    return sum >= 0.0;  // NaN compares false
}

}  // namespace orvella::data
