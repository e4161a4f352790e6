/*
 * Cuts a polygon with holes into triangles that index its input vertices. The input is checked and
 * copied into one point array, the outer ring is turned counter-clockwise and the holes clockwise,
 * and each hole is then spliced into the working ring through a bridge, rightmost hole first. The
 * resulting single ring is clipped ear by ear. Bridging and clipping share one work counter, so
 * the budget covers the whole call, and all bridges must be made before clipping begins.
 */
#include "geom/triangulate.hpp"

#include <algorithm>
#include <cmath>

namespace orvella::geom {
namespace {

// Twice the signed area of a, b, c: positive for a left turn, negative for a right turn, zero when
// they lie on one line. (0,0), (1,0), (0,1) gives 1.
double orient(Coord a, Coord b, Coord c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

using Index = std::uint64_t;

// Holds a reference to the points, so the vector must outlive this object and stay unchanged.
// Rings are lists of indices into it.
class Triangulator {
  public:
    Triangulator(const std::vector<Coord>& pts, std::uint64_t budget)
        : pts_(pts), budget_(budget) {}

    // Twice the enclosed area, positive for counter-clockwise rings: the unit square gives 2.
    // Callers use only the sign.
    double signed_area_sum(const std::vector<Index>& ring) const {
        double sum = 0.0;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            Coord p = pts_[ring[i]];
            Coord q = pts_[ring[(i + 1) % ring.size()]];
            sum += p.x * q.y - p.y * q.x;
        }
        return sum;
    }

    // Joins holes[which] to the working polygon; false when no bridge exists
    // or the budget runs out.
    bool bridge(std::vector<Index>& poly, const std::vector<std::vector<Index>>& holes,
                std::size_t which) {
        const std::vector<Index>& hole = holes[which];
        // b becomes the rightmost vertex of the hole, the last one among equals.
        std::size_t b = 0;
        for (std::size_t i = 1; i < hole.size(); ++i) {
            if (pts_[hole[i]].x >= pts_[hole[b]].x) b = i;
        }
        Coord h = pts_[hole[b]];

        std::optional<std::size_t> best;
        double best_d2 = 0.0;
        for (std::size_t p = 0; p < poly.size(); ++p) {
            Coord q = pts_[poly[p]];
            double dx = q.x - h.x;
            double dy = q.y - h.y;
            double d2 = dx * dx + dy * dy;
            // Candidates that aren't strictly nearer are skipped before the costly crossing tests,
            // so the earliest of equally near vertices wins.
            if (best && !(d2 < best_d2)) continue;
            bool visible = !ring_crossed(poly, h, q);
            // Holes before `which` are already part of poly and were tested with it; this hole and
            // the later ones still stand alone.
            for (std::size_t k = which; visible && k < holes.size(); ++k) {
                visible = !ring_crossed(holes[k], h, q);
            }
            // Tested once per candidate, so the work can pass the budget by the edges of one
            // candidate before the call gives up. poly is still untouched then.
            if (work_ > budget_) return false;
            if (visible) {
                best = p;
                best_d2 = d2;
            }
        }
        if (!best) return false;

        // The new ring runs to the bridge vertex, once round the hole back to its own start, and
        // on from the bridge vertex again. Both ends of the bridge thus appear twice: a ring of 4
        // and a hole of 4 give 10 entries.
        std::vector<Index> joined;
        joined.reserve(poly.size() + hole.size() + 2);
        joined.insert(joined.end(), poly.begin(), poly.begin() + std::ptrdiff_t(*best) + 1);
        for (std::size_t i = 0; i <= hole.size(); ++i)
            joined.push_back(hole[(b + i) % hole.size()]);
        joined.insert(joined.end(), poly.begin() + std::ptrdiff_t(*best), poly.end());
        poly = std::move(joined);
        return true;
    }

    // Clips ears off the working polygon into out; false when the budget runs out.
    bool clip(std::vector<Index>& poly, std::vector<Triangle>& out) {
        std::size_t start = 0;
        std::vector<Index> reflex;
        while (poly.size() > 3) {
            const std::size_t m = poly.size();
            reflex.clear();
            // Rebuilt each round because a removal changes the turns at both neighbours. Only
            // vertices without a left turn are tested as obstacles to an ear.
            for (std::size_t i = 0; i < m; ++i) {
                if (turn_at(poly, i) <= 0.0) reflex.push_back(poly[i]);
            }

            std::optional<std::size_t> ear;
            for (std::size_t step = 0; step < m; ++step) {
                std::size_t i = (start + step) % m;
                if (!(turn_at(poly, i) > 0.0)) continue;
                // The full cost of the ear test is charged before it runs, even if the test stops
                // early.
                work_ += reflex.size() + 1;
                if (work_ > budget_) return false;
                if (is_ear(poly, i, reflex)) {
                    ear = i;
                    break;
                }
            }

            if (ear) {
                std::size_t i = *ear;
                // Previous, current, next: counter-clockwise, because the turn here was found
                // positive. This must come before the erase, which shifts the positions.
                out.push_back({poly[(i + m - 1) % m], poly[i], poly[(i + 1) % m]});
                poly.erase(poly.begin() + std::ptrdiff_t(i));
                // The search resumes at the previous neighbour, whose turn has just changed.
                start = i == 0 ? 0 : i - 1;
                continue;
            }

            // No proper ear: drop a vertex that makes no turn and try again.
            bool removed = false;
            // The vertex goes without a triangle, so its index may be missing from the output. One
            // is removed per round, as the neighbours' turns must be measured anew; the ring
            // shrinks each time, so the loop ends.
            for (std::size_t i = 0; i < m; ++i) {
                if (std::fabs(turn_at(poly, i)) < 1e-12) {
                    poly.erase(poly.begin() + std::ptrdiff_t(i));
                    removed = true;
                    break;
                }
            }
            if (removed) continue;

            // Nothing left to try: close the rest as a fan.
            for (std::size_t l = 1; l + 1 < m; ++l) out.push_back({poly[0], poly[l], poly[l + 1]});
            return true;
        }
        if (poly.size() == 3) out.push_back({poly[0], poly[1], poly[2]});
        return true;
    }

  private:
    double turn_at(const std::vector<Index>& poly, std::size_t i) const {
        std::size_t m = poly.size();
        return orient(pts_[poly[(i + m - 1) % m]], pts_[poly[i]], pts_[poly[(i + 1) % m]]);
    }

    // Corners must run counter-clockwise. A vertex on an edge of the triangle blocks the ear just
    // like one inside.
    bool is_ear(const std::vector<Index>& poly, std::size_t i,
                const std::vector<Index>& reflex) const {
        std::size_t m = poly.size();
        Coord a = pts_[poly[(i + m - 1) % m]];
        Coord b = pts_[poly[i]];
        Coord c = pts_[poly[(i + 1) % m]];
        for (Index r : reflex) {
            Coord v = pts_[r];
            // Copies of the corners (bridge seams) do not block the ear.
            if (v == a || v == b || v == c) continue;
            if (orient(a, b, v) >= 0.0 && orient(b, c, v) >= 0.0 && orient(c, a, v) >= 0.0)
                return false;
        }
        return true;
    }

    // Whether segment h-q properly crosses an edge of the closed ring; counts
    // the edges examined.
    bool ring_crossed(const std::vector<Index>& ring, Coord h, Coord q) {
        std::size_t n = ring.size();
        for (std::size_t i = 0; i < n; ++i) {
            ++work_;
            Coord v = pts_[ring[i]];
            Coord w = pts_[ring[(i + 1) % n]];
            // Each segment must have its ends strictly on opposite sides of the other. Touching
            // gives a product of zero, so the edges that meet at h or q don't block the bridge.
            if (orient(v, w, h) * orient(v, w, q) < 0.0 && orient(h, q, v) * orient(h, q, w) < 0.0)
                return true;
        }
        return false;
    }

    const std::vector<Coord>& pts_;
    std::uint64_t budget_;
    // Never reset: it adds up over every bridge and clip call on this object.
    std::uint64_t work_ = 0;
};

}  // namespace

std::optional<std::vector<Triangle>> triangulate(const std::vector<Coord>& outer,
                                                 const std::vector<std::vector<Coord>>& holes,
                                                 std::uint64_t work_budget) {
    if (outer.size() < 3) return std::nullopt;
    std::size_t total = outer.size();
    for (const auto& h : holes) {
        // Added one ring at a time so no sum of sizes can wrap around.
        if (h.size() > kTriangulateMaxVertices) return std::nullopt;
        total += h.size();
        if (total > kTriangulateMaxVertices) return std::nullopt;
    }
    // Needed for a polygon without holes, where the loop above doesn't run.
    if (total > kTriangulateMaxVertices) return std::nullopt;
    // A NaN would fail every comparison on turns, so neither the ear test nor the straight-line
    // test could be relied on.
    for (Coord c : outer) {
        if (!is_finite(c)) return std::nullopt;
    }
    for (const auto& h : holes) {
        for (Coord c : h) {
            if (!is_finite(c)) return std::nullopt;
        }
    }

    std::vector<Coord> pts;
    pts.reserve(total);
    pts.insert(pts.end(), outer.begin(), outer.end());
    for (const auto& h : holes) pts.insert(pts.end(), h.begin(), h.end());

    Triangulator tri(pts, work_budget);

    std::vector<Index> poly(outer.size());
    for (std::size_t i = 0; i < poly.size(); ++i) poly[i] = i;
    // Clipping takes a positive turn as convex, which holds only for a counter-clockwise ring.
    if (tri.signed_area_sum(poly) < 0.0) std::reverse(poly.begin(), poly.end());

    std::vector<std::vector<Index>> kept;
    std::vector<double> max_x;
    Index next = outer.size();
    for (const auto& h : holes) {
        Index first = next;
        // Advanced before short holes are skipped, so indices keep matching the input: after an
        // outer ring of 4 and a hole of 2, the next hole starts at 6.
        next += h.size();
        if (h.size() < 3) continue;
        std::vector<Index> ring(h.size());
        double mx = h[0].x;
        for (std::size_t i = 0; i < h.size(); ++i) {
            ring[i] = first + i;
            mx = std::max(mx, h[i].x);
        }
        // Holes run against the outer ring, so the interior stays on the left all along the joined
        // ring.
        if (tri.signed_area_sum(ring) > 0.0) std::reverse(ring.begin(), ring.end());
        kept.push_back(std::move(ring));
        max_x.push_back(mx);
    }

    // Rightmost holes first, given order among equals.
    std::vector<std::size_t> order(kept.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t l, std::size_t r) { return max_x[l] > max_x[r]; });
    std::vector<std::vector<Index>> sorted;
    sorted.reserve(kept.size());
    for (std::size_t i : order) sorted.push_back(std::move(kept[i]));

    for (std::size_t k = 0; k < sorted.size(); ++k) {
        if (!tri.bridge(poly, sorted, k)) return std::nullopt;
    }

    std::vector<Triangle> out;
    // Enough without regrowth: a ring of n entries gives at most n - 2 triangles.
    out.reserve(poly.size());
    if (!tri.clip(poly, out)) return std::nullopt;
    return out;
}

}  // namespace orvella::geom
