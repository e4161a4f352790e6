/*
 * Thins geometry and estimates its memory from one shared walk over a point list, and separately
 * works out which layers groups hide and the order of tiles by distance. The walk decides which
 * points stay. It is run once to count them and once to copy them, so a thinned list reserves just
 * the room it needs. That matters because the byte estimates go by reserved room, and the budgeted
 * variant adds up the estimates of the copies it has just made. Nothing here keeps state between
 * calls, and inputs taken by reference are left unchanged.
 */
#include "map/projection/thinning.hpp"

#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

#include "base/order.hpp"
#include "map/layer.hpp"

namespace orvella::map {

using geom::Coord;
using geom::Geometry;

namespace {

// These are fixed figures, not sizeof, so they do not follow changes in the real types.
constexpr std::uint64_t kSlotBytes = 32;
constexpr std::uint64_t kListBytes = 24;
constexpr std::uint64_t kCoordBytes = 16;

// Calls keep(p) for every point the thinning rule keeps, in order.
template <class Keep>
void walk_kept(const std::vector<Coord>& pts, double t, Keep keep) {
    // Distance is measured from the last kept point, not the previous one, so small steps add up.
    // With tolerance 1 and x = 0, 0.6, 1.2, 1.5 on a level line, 0.6 is dropped, 1.2 is kept, and
    // 1.5 stays only because it is the last point.
    const std::size_t n = pts.size();
    bool prev_valid = false;
    Coord last{};
    for (std::size_t i = 0; i < n; ++i) {
        const Coord p = pts[i];
        // The first point is kept because prev_valid starts false. last is read only after a
        // finite point, by which time it has been set.
        const bool valid = geom::is_finite(p);
        // The comparison is strict, so a point exactly at the tolerance stays, and a tolerance
        // that is zero, negative or NaN drops nothing.
        const bool drop =
            prev_valid && valid && i + 1 < n && std::abs(p.x - last.x) + std::abs(p.y - last.y) < t;
        if (!drop) {
            keep(p);
            if (valid) last = p;
        }
        prev_valid = valid;
    }
}

// Uses the same walk as the copy, so the count cannot disagree with what thinned_copy later
// stores.
std::size_t kept_count(const std::vector<Coord>& pts, double t) {
    std::size_t n = 0;
    walk_kept(pts, t, [&](Coord) { ++n; });
    return n;
}

// Thinned copy whose reserved room is exactly what it holds, so that the
// estimate of a thinned geometry reflects the thinning.
std::vector<Coord> thinned_copy(const std::vector<Coord>& pts, double t, std::size_t count) {
    std::vector<Coord> out;
    out.reserve(count);
    walk_kept(pts, t, [&](Coord p) { out.push_back(p); });
    return out;
}

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t s = a + b;
    // Unsigned addition wraps on overflow, and a wrapped sum is smaller than either operand.
    return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
    // Dividing first finds the overflow without causing it. The test for zero guards the division.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// A scale s lies within [max_scale, min_scale] (each bound when set).
bool group_hides(const LayerGroup& g, double s) {
    if (!g.visible) return true;
    // Written as a negated comparison so that a NaN scale counts as outside. Scales are
    // denominators, so min_scale is the larger number: with 50000 and 1000, a scale of 60000 is
    // hidden and 1000 is shown.
    if (g.min_scale && !(s <= *g.min_scale)) return true;
    if (g.max_scale && !(s >= *g.max_scale)) return true;
    return false;
}

}  // namespace

std::vector<Coord> thin_coords(const std::vector<Coord>& pts, double tolerance) {
    return thinned_copy(pts, tolerance, kept_count(pts, tolerance));
}

Geometry thin(const Geometry& g, double tolerance) {
    return std::visit(
        [&](const auto& v) -> Geometry {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, geom::Point> || std::is_same_v<T, geom::MultiPoint>) {
                return Geometry(v);
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                geom::MultiLineString out;
                out.lines.reserve(v.lines.size());
                for (const geom::Line& l : v.lines) out.lines.push_back(thin_coords(l, tolerance));
                return Geometry(std::move(out));
            } else {
                // Every kind not named above lands here, so a new kind in the variant needs its
                // own branch unless it also holds polygons.
                geom::MultiPolygon out;
                out.polygons.reserve(v.polygons.size());
                for (const geom::Polygon& poly : v.polygons) {
                    geom::Polygon rings;
                    rings.reserve(poly.size());
                    for (const geom::Ring& r : poly) {
                        // Counting first lets a small ring be kept before anything is copied. A
                        // closed unit square at tolerance 5 would keep only its first and last
                        // points, so all 5 are copied.
                        const std::size_t n = kept_count(r, tolerance);
                        // Too few points left for a ring: keep it whole.
                        rings.push_back(n <= 3 ? r : thinned_copy(r, tolerance, n));
                    }
                    out.polygons.push_back(std::move(rings));
                }
                return Geometry(std::move(out));
            }
        },
        g.value);
}

std::uint64_t geometry_bytes(const Geometry& g) {
    return std::visit(
        [](const auto& v) -> std::uint64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, geom::Point>) {
                // A single point adds nothing of its own. In a list, its slot's 32 bytes stand for
                // it.
                return 0;
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                return mul_sat(kCoordBytes, v.points.capacity());
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                std::uint64_t total = mul_sat(kListBytes, v.lines.capacity());
                for (const geom::Line& l : v.lines)
                    total = add_sat(total, mul_sat(kCoordBytes, l.capacity()));
                return total;
            } else {
                std::uint64_t total = mul_sat(kListBytes, v.polygons.capacity());
                for (const geom::Polygon& p : v.polygons) {
                    total = add_sat(total, mul_sat(kListBytes, p.capacity()));
                    for (const geom::Ring& r : p)
                        total = add_sat(total, mul_sat(kCoordBytes, r.capacity()));
                }
                return total;
            }
        },
        g.value);
}

std::uint64_t geometries_bytes(const std::vector<std::optional<Geometry>>& list) {
    // Absent geometries and unused room count too: a list with room for 10 and nothing present
    // comes to 320 bytes.
    std::uint64_t total = mul_sat(kSlotBytes, list.capacity());
    for (const auto& g : list) {
        if (g) total = add_sat(total, geometry_bytes(*g));
    }
    return total;
}

std::optional<std::vector<std::optional<Geometry>>> thin_within_budget(
    const std::vector<std::optional<Geometry>>& list, double tolerance, std::uint64_t budget) {
    // Uses the size, not the capacity, because the output reserves only that many slots. A list
    // whose slots alone exceed the budget is turned down before any thinning.
    std::uint64_t total = mul_sat(kSlotBytes, list.size());
    if (total > budget) return std::nullopt;
    std::vector<std::optional<Geometry>> out;
    out.reserve(list.size());
    for (const auto& g : list) {
        if (!g) {
            out.emplace_back();
            continue;
        }
        Geometry t = thin(*g, tolerance);
        const std::uint64_t bytes = geometry_bytes(t);
        // Saturating here would let an overflowing total pass when the budget is the largest
        // 64-bit value, so overflow gives up instead.
        if (bytes > std::numeric_limits<std::uint64_t>::max() - total) return std::nullopt;
        total += bytes;
        // A total equal to the budget is accepted. The copies made so far are discarded when it is
        // exceeded.
        if (total > budget) return std::nullopt;
        out.emplace_back(std::move(t));
    }
    return out;
}

std::unordered_set<std::uint32_t> hidden_group_children(const std::vector<LayerGroup>& groups,
                                                        double scale,
                                                        std::unordered_set<std::uint32_t> ids) {
    for (const LayerGroup& g : groups) {
        if (group_hides(g, scale)) ids.insert(g.children.begin(), g.children.end());
    }
    return ids;
}

std::vector<std::size_t> nearest_first(double x, double y, std::span<const geom::Extent> boxes,
                                       std::vector<std::size_t> indices) {
    // Pairs each index with its distance, so a distance is computed once and not at every
    // comparison.
    struct Keyed {
        double key;
        std::size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(indices.size());
    for (std::size_t i : indices) {
        double key = std::numeric_limits<double>::max();
        if (i < boxes.size()) {
            const geom::Extent& b = boxes[i];
            key = std::hypot(x - (b.min_x + b.max_x) / 2.0, y - (b.min_y + b.max_y) / 2.0);
        }
        keyed.push_back({key, i});
    }
    // A plain < is not a valid ordering once a NaN is among the keys, hence the total order. The
    // sort must be stable for ties to keep the caller's order.
    base::stable_sort_by(
        keyed, [](const Keyed& a, const Keyed& b) { return base::total_less(a.key, b.key); });
    // keyed has one entry per index, so the result fits in the vector that was passed in.
    for (std::size_t i = 0; i < keyed.size(); ++i) indices[i] = keyed[i].index;
    return indices;
}

}  // namespace orvella::map
