/*
 * Answers geometric questions on double coordinates, taking care that rounding does not decide the
 * sign of an orientation. A cheap determinant settles the clear cases, and close ones are expanded
 * into products whose exact sum gives the sign. The point-in-ring test asks for that sign edge by
 * edge, so its boundary and winding decisions rest on it. Segment crossing, area and distance use
 * ordinary floating-point arithmetic instead. The functions share no state and can be called in
 * any order.
 */
#include "analysis/topology/predicates.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace orvella::analysis::topology {
namespace {

// a + b as the rounded sum and its exact error (Knuth's two-sum).
void two_sum(double a, double b, double& sum, double& error) {
    // No ordering of a and b by size is required, but the operations must run exactly as written;
    // a compiler mode that reassociates them would reduce the error to zero. For a = 1e16 and b =
    // 1 the sum rounds to 1e16 and the error is 1.
    sum = a + b;
    const double b_part = sum - a;
    const double a_part = sum - b_part;
    error = (a - a_part) + (b - b_part);
}

// The sign of the exact sum of the terms: each term added into an expansion
// of non-overlapping parts growing in magnitude, whose largest non-zero part
// carries the sign of the whole.
template <std::size_t N>
int exact_sign(const std::array<double, N>& terms) {
    // For the terms 1e16, 1 and -1e16 the parts become {1e16}, then {1, 1e16}, then {1}, so the
    // sign is 1, where a plain running sum would give 0.
    std::array<double, N> parts{};
    std::size_t count = 0;
    for (const double term : terms) {
        double carry = term;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count; ++i) {
            double sum = 0.0;
            double error = 0.0;
            two_sum(carry, parts[i], sum, error);
            carry = sum;
            // Writing in place is sound because kept never exceeds i, so only slots already read
            // are overwritten. Dropping zeros keeps the last part non-zero, which the sign test at
            // the end depends on.
            if (error != 0.0) parts[kept++] = error;
        }
        if (carry != 0.0) parts[kept++] = carry;
        count = kept;
    }
    if (count == 0) return 0;
    return parts[count - 1] > 0.0 ? 1 : -1;
}

double cross(geom::Coord a, geom::Coord b) {
    return a.x * b.y - a.y * b.x;
}
geom::Coord minus(geom::Coord a, geom::Coord b) {
    return {a.x - b.x, a.y - b.y};
}

}  // namespace

int orientation(geom::Coord a, geom::Coord b, geom::Coord c) {
    if (!geom::is_finite(a) || !geom::is_finite(b) || !geom::is_finite(c)) return 0;
    const double left = (b.x - a.x) * (c.y - a.y);
    const double right = (b.y - a.y) * (c.x - a.x);
    const double det = left - right;
    // The rounding of the differences and products is at most this much.
    const double bound = 3.3306690738754716e-16 * (std::abs(left) + std::abs(right));
    // Beyond the bound, rounding cannot have flipped the sign, so most of the cost is avoided for
    // clear cases. A determinant that is not a number fails both tests and falls through.
    if (det > bound) return 1;
    if (-det > bound) return -1;
    // Expanded into products of the coordinates themselves, each product is
    // exactly its rounded value plus the error fma recovers.
    const std::array<std::array<double, 3>, 6> products{{
        {b.x, c.y, 1.0},
        {b.x, a.y, -1.0},
        {a.x, c.y, -1.0},
        {b.y, c.x, -1.0},
        {b.y, a.x, 1.0},
        {a.y, c.x, 1.0},
    }};
    // The product a.x * a.y appears in both halves of the determinant and cancels, which leaves
    // six products and, with their errors, twelve terms.
    std::array<double, 12> terms{};
    for (std::size_t i = 0; i < products.size(); ++i) {
        const double p = products[i][0] * products[i][1];
        // An overflowed product has no usable error term, so the sign of the rounded determinant
        // is used, or 0 if that is not a number.
        if (!std::isfinite(p)) return det > 0.0 ? 1 : (det < 0.0 ? -1 : 0);
        const double e = std::fma(products[i][0], products[i][1], -p);
        terms[2 * i] = products[i][2] * p;
        terms[2 * i + 1] = products[i][2] * e;
    }
    return exact_sign(terms);
}

RingSide ring_side(std::span<const geom::Coord> ring, geom::Coord point) {
    if (ring.size() < 3 || !geom::is_finite(point)) return RingSide::Outside;
    const std::size_t n = ring.size();
    // A closed ring repeats its first point, so its last stored point starts no edge. For an open
    // ring the modulo below supplies the closing edge.
    const std::size_t edges = ring.front() == ring.back() ? n - 1 : n;
    long winding = 0;
    for (std::size_t i = 0; i < edges; ++i) {
        const geom::Coord a = ring[i];
        const geom::Coord b = ring[(i + 1) % n];
        if (!geom::is_finite(a) || !geom::is_finite(b)) return RingSide::Outside;
        const int side = orientation(a, b, point);
        // Collinear only means on the endless line through a and b; the range tests confine it to
        // the edge itself.
        if (side == 0 && std::min(a.x, b.x) <= point.x && point.x <= std::max(a.x, b.x) &&
            std::min(a.y, b.y) <= point.y && point.y <= std::max(a.y, b.y))
            return RingSide::Boundary;
        // Each edge includes its lower end and excludes its upper one, so a vertex level with the
        // point is not counted twice and horizontal edges count nothing. For the anticlockwise
        // square from (0, 0) to (2, 2) and the point (1, 1), only the right edge counts, giving a
        // winding of 1.
        if (a.y <= point.y) {
            if (b.y > point.y && side > 0) ++winding;
        } else if (b.y <= point.y && side < 0) {
            --winding;
        }
    }
    return winding != 0 ? RingSide::Inside : RingSide::Outside;
}

double ring_signed_area(std::span<const geom::Coord> ring) {
    if (ring.size() < 3 || !(ring.front() == ring.back())) return 0.0;
    return geom::ring_shoelace_sum(ring, geom::RingEdges::StoredOnly) / 2.0;
}

std::optional<geom::Coord> segment_crossing(geom::Coord p1, geom::Coord p2, geom::Coord p3,
                                            geom::Coord p4) {
    const geom::Coord r = minus(p2, p1);
    const geom::Coord s = minus(p4, p3);
    const double d = cross(r, s);
    // Written as a negated comparison so that a cross product that is not a number is rejected
    // too.
    if (!(std::abs(d) >= 1e-12)) return std::nullopt;
    const geom::Coord q = minus(p3, p1);
    // Solves p1 + t * r = p3 + u * s. For (0, 0)-(2, 2) and (0, 2)-(2, 0), d is -8 and both cross
    // products are -4, so t and u are 0.5 and the crossing is (1, 1).
    const double t = cross(q, s) / d;
    const double u = cross(q, r) / d;
    constexpr double kLow = 1e-9;
    constexpr double kHigh = 0.999999999;
    if (!(kLow < t && t < kHigh && kLow < u && u < kHigh)) return std::nullopt;
    return geom::Coord{p1.x + t * r.x, p1.y + t * r.y};
}

double segment_distance_squared(geom::Coord e, geom::Coord a, geom::Coord b) {
    const geom::Coord ab = minus(b, a);
    const double length2 = ab.x * ab.x + ab.y * ab.y;
    double t = 0.0;
    if (length2 > 0.0) {
        t = ((e.x - a.x) * ab.x + (e.y - a.y) * ab.y) / length2;
        // Clamping moves a foot point beyond either end back to that end. For e = (5, 3) and the
        // segment (0, 0)-(4, 0), t is 1.25, becomes 1, and the result is 1 + 9 = 10.
        t = std::clamp(t, 0.0, 1.0);
    }
    const double dx = e.x - (a.x + t * ab.x);
    const double dy = e.y - (a.y + t * ab.y);
    return dx * dx + dy * dy;
}

}  // namespace orvella::analysis::topology
