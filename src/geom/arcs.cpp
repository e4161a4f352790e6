#include "geom/arcs.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvella::geom {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

void append_distinct(Coord c, std::vector<Coord>& out) {
    if (out.empty() || out.back() != c) out.push_back(c);
}

// The number of equal steps for an arc turning through `sweep` radians: the
// nearest whole number of 4-degree steps, made odd by rounding up, and never
// fewer than 7, so a short arc still shows its bend.
long long step_count(double sweep) {
    constexpr double kStep = kArcStepDegrees * std::numbers::pi / 180.0;
    const double wanted = std::floor(std::abs(sweep) / kStep + 0.5);
    // A sweep is at most two turns, so the count stays small.
    long long n = static_cast<long long>(std::min(wanted, 1e6));
    if (n % 2 == 0) ++n;
    return std::max(n, 7LL);
}

// The centre of the circle through the three positions, worked out relative
// to `a` to keep the digits that matter, with twice the signed area of the
// triangle a, b, c (positive when a → b → c turns left); none when they lie
// on one line.
struct Centre {
    Coord at;
    double turn = 0.0;
};
std::optional<Centre> centre_of(Coord a, Coord b, Coord c) {
    const double bx = b.x - a.x, by = b.y - a.y;
    const double qx = c.x - a.x, qy = c.y - a.y;
    const double det = 2.0 * (bx * qy - by * qx);
    const double scale = std::max({std::abs(bx), std::abs(by), std::abs(qx), std::abs(qy)});
    if (!(std::abs(det) > 1e-12 * scale * scale)) return std::nullopt;
    const double b2 = bx * bx + by * by, q2 = qx * qx + qy * qy;
    return Centre{Coord{a.x + (qy * b2 - by * q2) / det, a.y + (bx * q2 - qx * b2) / det}, det};
}

}  // namespace

void linearise_arc(Coord a, Coord b, Coord c, std::vector<Coord>& out) {
    append_distinct(a, out);
    double cx = 0.0, cy = 0.0, sweep = 0.0;
    if (a == c) {
        if (a == b) return;
        // The whole circle: `b` lies across from `a`.
        cx = (a.x + b.x) / 2.0;
        cy = (a.y + b.y) / 2.0;
        sweep = kTwoPi;
    } else {
        const std::optional<Centre> centre = centre_of(a, b, c);
        if (!centre) {
            // On one line: no circle, the three positions as they are.
            append_distinct(b, out);
            append_distinct(c, out);
            return;
        }
        cx = centre->at.x;
        cy = centre->at.y;
        const double t0 = std::atan2(a.y - cy, a.x - cx);
        double t1 = std::atan2(b.y - cy, b.x - cx);
        double t2 = std::atan2(c.y - cy, c.x - cx);
        // Anticlockwise when the turn a → b → c is to the left.
        if (centre->turn > 0) {
            while (t1 < t0) t1 += kTwoPi;
            while (t2 < t1) t2 += kTwoPi;
        } else {
            while (t1 > t0) t1 -= kTwoPi;
            while (t2 > t1) t2 -= kTwoPi;
        }
        sweep = t2 - t0;
    }
    const double radius = std::hypot(a.x - cx, a.y - cy);
    const double start = std::atan2(a.y - cy, a.x - cx);
    if (!std::isfinite(radius) || !std::isfinite(start) || !std::isfinite(sweep)) {
        // Positions so far apart that the circle cannot be worked out.
        append_distinct(b, out);
        append_distinct(c, out);
        return;
    }
    const long long n = step_count(sweep);
    const double step = sweep / static_cast<double>(n);
    const std::size_t mark = out.size();
    for (long long i = 1; i < n; ++i) {
        const double t = start + step * static_cast<double>(i);
        const Coord p{cx + radius * std::cos(t), cy + radius * std::sin(t)};
        if (!is_finite(p)) {
            // A circle reaching past the largest numbers: the positions as they are.
            out.resize(mark);
            append_distinct(b, out);
            break;
        }
        out.push_back(p);
    }
    out.push_back(c);
}

bool linearise_circle(Coord a, Coord b, Coord c, std::vector<Coord>& out) {
    const std::optional<Centre> centre = centre_of(a, b, c);
    if (!centre || a == b || b == c || a == c) return false;
    const std::size_t start = out.size();
    linearise_arc(a, Coord{2.0 * centre->at.x - a.x, 2.0 * centre->at.y - a.y}, a, out);
    // Turned the way a → b → c turns: a clockwise circle is the anticlockwise
    // one read backwards, from `a` round to `a` again.
    if (centre->turn < 0) {
        // When `out` already ended at `a`, the circle begins one earlier.
        const std::size_t from = start > 0 && out[start - 1] == a ? start - 1 : start;
        std::reverse(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
    }
    return true;
}

bool linearise_arc_chain(std::span<const Coord> points, std::vector<Coord>& out) {
    if (points.size() < 3 || points.size() % 2 == 0) return false;
    for (std::size_t i = 0; i + 2 < points.size(); i += 2)
        linearise_arc(points[i], points[i + 1], points[i + 2], out);
    return true;
}

}  // namespace orvella::geom
