// Curves drawn as vertex lists: circle and ellipse steps, bulged polyline
// segments, NURBS evaluation, and the object coordinate system of planar
// entities.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

#include "data/dxf/drawing.hpp"

namespace orvella::data::dxf {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kDegree = 0.017453292519943295;
constexpr std::size_t kMaxSegments = 72;
constexpr std::size_t kMinSegments = 2;
// Tested after a whole segment has been added, so a list can pass it by the points of one arc, at
// most 72.
constexpr std::size_t kMaxExpandedPoints = 1000000;
// Lists are reserved at most this far ahead of their data.
constexpr std::size_t kMaxReserve = 65536;

// Calls `f(i)` for every step of the inclusive range, in order; none when
// last < first. Written so that a range ending at the largest index stops.
template <class F>
void for_steps(std::size_t first, std::size_t last, F&& f) {
    if (last < first) return;
    for (std::size_t i = first;; ++i) {
        f(i);
        if (i == last) break;
    }
}

std::size_t step_count(std::size_t first, std::size_t last) {
    // The cap comes before the + 1, so the range from 0 to the largest index gives 65536 instead
    // of wrapping to 0. This sizes a reservation only; the vectors still grow past it.
    return last < first ? 0 : std::min(last - first, kMaxReserve - 1) + 1;
}

// The fraction i / n of a span as a + i (b - a) / n, the step and the count
// taken as floats, so the last step lands on b up to rounding.
double step_angle(double a0, double span, std::size_t i, std::size_t n) {
    return a0 + static_cast<double>(i) * span / static_cast<double>(n);
}

// Stored row by row with the translation last in each row. The conversions to world coordinates
// compare with it to skip needless work.
constexpr Affine3x4 kIdentity{1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0};

// The unit vector of a finite non-zero vector (scaled first when its squared
// length leaves the float range); none for a zero or non-finite one.
std::optional<Coord3> unit(Coord3 v) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return std::nullopt;
    double len2 = v.x * v.x + v.y * v.y + v.z * v.z;
    // Squaring can underflow or overflow although the vector itself is fine: (1e-200, 0, 0) has a
    // squared length of 0. Dividing by the largest component first brings the squared length
    // between 1 and 3, and only a true zero vector is refused.
    if (!(len2 > 0.0) || len2 < DBL_MIN || std::isinf(len2)) {
        const double scale = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
        if (!(scale > 0.0)) return std::nullopt;
        v = Coord3{v.x / scale, v.y / scale, v.z / scale};
        len2 = v.x * v.x + v.y * v.y + v.z * v.z;
    }
    const double len = std::sqrt(len2);
    return Coord3{v.x / len, v.y / len, v.z / len};
}

Coord3 cross(Coord3 a, Coord3 b) {
    return Coord3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

double reduce_angle(double v, double turn) {
    // fmod keeps the sign of v, so -30 with a turn of 360 stays -30 and needs one turn added to
    // become 330. A tiny negative remainder can round to the full turn on that addition, hence the
    // last test. NaN passes through both comparisons unchanged.
    double r = std::fmod(v, turn);
    if (r < 0.0) r += turn;
    if (r >= turn) r = 0.0;
    return r;
}

double sweep_between(double start, double end, double turn) {
    const double sweep = reduce_angle(end - start, turn);
    // Equal start and end angles mean a whole circle, not an empty arc. From 350 to 10 degrees the
    // difference -340 reduces to a sweep of 20.
    if (!std::isfinite(sweep) || !(sweep > 1e-12)) return turn;
    return sweep;
}

std::size_t arc_segments(double sweep) {
    const double n = std::fabs(sweep) / kTwoPi * static_cast<double>(kMaxSegments);
    // Both limits are tested before the cast, because converting NaN or a huge value to an integer
    // is undefined. A quarter turn gives 18 segments; 0.1 radians gives about 1.15 and is raised
    // to 2.
    if (!(n > static_cast<double>(kMinSegments))) return kMinSegments;  // NaN too
    if (n >= static_cast<double>(kMaxSegments)) return kMaxSegments;
    return static_cast<std::size_t>(std::ceil(n));
}

std::vector<Coord3> circle_points(double a0, double sweep, std::size_t n, double cx, double cy,
                                  double r, double z, std::size_t first, std::size_t last) {
    std::vector<Coord3> out;
    out.reserve(step_count(first, last));
    for_steps(first, last, [&](std::size_t i) {
        // Each angle comes from its index, not from the previous angle, so rounding doesn't build
        // up and a curve drawn in several step ranges gets the same points as one drawn at once.
        const double t = step_angle(a0, sweep, i, n);
        out.push_back(Coord3{cx + r * std::cos(t), cy + r * std::sin(t), z});
    });
    return out;
}

std::vector<Coord3> arc_points(double cx, double cy, double r, double a0, double sweep, double z) {
    const std::size_t n = arc_segments(sweep);
    // At least three points come back, since the segment count is never below 2; the bulge
    // expansion relies on this when it replaces the last point and skips the first.
    return circle_points(a0, sweep, n, cx, cy, r, z, 0, n);
}

std::vector<Coord3> arc_points_degrees(double a0, double a1, std::size_t n, Coord3 centre, Coord3 u,
                                       Coord3 v, double z, std::size_t first, std::size_t last) {
    std::vector<Coord3> out;
    out.reserve(step_count(first, last));
    const double span = a1 - a0;
    for_steps(first, last, [&](std::size_t i) {
        // Interpolated in degrees and converted last. The radii are carried by the lengths of u
        // and v; their z parts and the centre's are ignored in favour of the given elevation.
        const double t = step_angle(a0, span, i, n) * kDegree;
        const double c = std::cos(t);
        const double s = std::sin(t);
        out.push_back(Coord3{centre.x + c * u.x + s * v.x, centre.y + c * u.y + s * v.y, z});
    });
    return out;
}

std::vector<Coord3> ellipse_points(double a0, double a1, std::size_t n, Coord3 centre, Coord3 u,
                                   Coord3 v, std::size_t first, std::size_t last) {
    std::vector<Coord3> out;
    out.reserve(step_count(first, last));
    const double span = a1 - a0;
    for_steps(first, last, [&](std::size_t i) {
        const double t = step_angle(a0, span, i, n);
        const double c = std::cos(t);
        const double s = std::sin(t);
        out.push_back(Coord3{centre.x + c * u.x + s * v.x, centre.y + c * u.y + s * v.y,
                             centre.z + c * u.z + s * v.z});
    });
    return out;
}

std::vector<Coord3> expand_bulges(std::span<const BulgeVertex> vertices, bool closed) {
    std::vector<Coord3> out;
    if (vertices.empty()) return out;
    out.reserve(std::min(vertices.size() + 1, kMaxReserve));
    const BulgeVertex& v0 = vertices.front();
    out.push_back(Coord3{v0.x, v0.y, v0.z});
    // A closed run whose last vertex repeats the first (as GDAL writes rings)
    // is closed already: the closing segment would only repeat that vertex.
    const BulgeVertex& last = vertices.back();
    // The size test keeps a lone vertex from counting as its own repeat; closed, it is therefore
    // put out twice.
    const bool repeats_first =
        vertices.size() > 1 && last.x == v0.x && last.y == v0.y && last.z == v0.z;
    // A closed list of 3 distinct vertices has 3 segments, the last using the final vertex's
    // bulge. Open lists, and those already closed by a repeated vertex, have one fewer and ignore
    // that bulge.
    const std::size_t segments = closed && !repeats_first ? vertices.size() : vertices.size() - 1;
    for (std::size_t i = 0; i < segments; ++i) {
        const BulgeVertex& a = vertices[i];
        const BulgeVertex& b = vertices[i + 1 == vertices.size() ? 0 : i + 1];
        const Coord3 end{b.x, b.y, b.z};
        const double bulge = a.bulge;
        const double ab = std::fabs(bulge);
        // Drawn straight when the arc formulas would break down: a bulge near zero puts the centre
        // almost infinitely far away, and ends with the same x and y have a chord of length 0 to
        // divide by.
        if (!std::isfinite(bulge) || ab < 1e-9 || ab > 1e6 || (a.x == b.x && a.y == b.y)) {
            out.push_back(end);
        } else {
            const double dx = b.x - a.x;
            const double dy = b.y - a.y;
            const double c = std::hypot(dx, dy);
            const double theta = 4.0 * std::atan(bulge);
            // The bulge is the tangent of a quarter of the sweep, and h is the signed distance
            // from the chord's middle to the centre, positive to the left of the direction of
            // travel. From (0, 0) to (2, 0) with bulge 0.5, h is 0.75, the centre (1, 0.75) and
            // the radius 1.25. A negative bulge flips both h and the sweep.
            const double h = ((1.0 - bulge * bulge) * c / 2.0) / (2.0 * bulge);
            const double cx = (a.x + b.x) / 2.0 + h * (-dy / c);
            const double cy = (a.y + b.y) / 2.0 + h * (dx / c);
            const double r = c / std::fabs(2.0 * std::sin(theta / 2.0));
            const double a0 = std::atan2(a.y - cy, a.x - cx);
            std::vector<Coord3> arc = arc_points(cx, cy, r, a0, theta, a.z);
            // The computed end is off by rounding and has the start's elevation, so the exact
            // vertex replaces it. The arc's first point is then skipped because the previous
            // segment already put it out.
            arc.back() = end;
            out.insert(out.end(), arc.begin() + 1, arc.end());
        }
        if (out.size() > kMaxExpandedPoints) break;
    }
    return out;
}

void weighted_control_points_into(std::span<const Coord3> control, std::span<const double> weights,
                                  std::size_t first, std::size_t last, std::size_t shift,
                                  std::vector<std::array<double, 4>>& out) {
    out.clear();
    out.reserve(step_count(first, last));
    for_steps(first, last, [&](std::size_t i) {
        std::size_t j = 0;
        // A sum that wraps round would point back to the start of the list, so it is treated as
        // past the end.
        const bool wrapped = __builtin_add_overflow(i, shift, &j);
        const Coord3 p = !wrapped && j < control.size() ? control[j] : Coord3{};
        double w = 1.0;
        if (!wrapped && j < weights.size() && weights[j] > 0.0 && std::isfinite(weights[j]))
            w = weights[j];
        // Coordinates are multiplied by the weight so that plain linear blending of all four
        // numbers is right; dividing by the blended weight afterwards gives the point.
        out.push_back({p.x * w, p.y * w, p.z * w, w});
    });
}

std::optional<std::vector<Coord3>> nurbs_points(std::int64_t degree, std::span<const double> knots,
                                                std::span<const Coord3> control,
                                                std::span<const double> weights,
                                                std::size_t samples) {
    if (degree < 1 || degree > 10) return std::nullopt;
    const auto p = static_cast<std::size_t>(degree);
    const std::size_t nc = control.size();
    // A cubic with 4 control points needs exactly 8 knots. This count is also what keeps the knot
    // and control indexes below in range.
    if (p >= nc || knots.size() != p + nc + 1) return std::nullopt;
    for (std::size_t i = 0; i < knots.size(); ++i) {
        if (!std::isfinite(knots[i]) || (i > 0 && knots[i] < knots[i - 1])) return std::nullopt;
    }
    // The curve is defined from knots[p] to knots[nc] only; repeated knots are accepted, but this
    // interval must have some length.
    if (!(knots[p] < knots[nc])) return std::nullopt;

    const double k0 = knots[p];
    const double range = knots[nc] - k0;
    std::vector<Coord3> out;
    out.reserve(std::min(samples, kMaxReserve - 1) + 1);
    // The parameter never decreases from one sample to the next, so the
    // knot span search goes on from where the previous sample left it.
    std::size_t s = p;
    bool zero_weight = false;
    // One buffer of p + 1 homogeneous points serves every sample.
    std::vector<std::array<double, 4>> d;
    for_steps(0, samples, [&](std::size_t i) {
        // The stepping helper can't be left early, so the steps after a failure do nothing.
        if (zero_weight) return;
        // A single sample is the curve's start.
        const double t =
            samples == 0 ? k0 : static_cast<double>(i) * range / static_cast<double>(samples) + k0;
        while (s < nc - 1 && t >= knots[s + 1]) ++s;
        // Only control points s - p to s influence the span s, so they are copied afresh for each
        // sample; the blending below overwrites them.
        weighted_control_points_into(control, weights, 0, p, s - p, d);
        for (std::size_t r = 1; r <= p; ++r) {
            // Runs downwards because each entry needs its lower neighbour from the previous round;
            // going up would blend with values already replaced.
            for (std::size_t j = p; j >= r; --j) {
                const std::size_t q = s - p + j;
                const double lo = knots[q];
                const double hi = knots[q + p + 1 - r];
                // Repeated knots make an interval of no width; alpha 0 then takes the lower
                // neighbour instead of dividing 0 by 0. For degree 1 with knots 0 0 1 1, t = 0.25
                // gives a quarter of the second point and three quarters of the first.
                const double alpha = hi > lo ? (t - lo) / (hi - lo) : 0.0;
                for (std::size_t c = 0; c < 4; ++c)
                    d[j][c] = alpha * d[j][c] + (1.0 - alpha) * d[j - 1][c];
            }
        }
        const std::array<double, 4>& h = d[p];
        // One point that can't be divided out drops the whole curve, rather than returning it with
        // a gap.
        if (h[3] == 0.0) {
            zero_weight = true;
            return;
        }
        out.push_back(Coord3{h[0] / h[3], h[1] / h[3], h[2] / h[3]});
    });
    if (zero_weight) return std::nullopt;
    return out;
}

Affine3x4 ocs_from_extrusion(Coord3 direction) {
    // A zero or non-finite direction is taken as +Z, which leads to the identity below.
    const Coord3 n = unit(direction).value_or(Coord3{0.0, 0.0, 1.0});
    if (std::fabs(n.x) < 1e-12 && std::fabs(n.y) < 1e-12 && std::fabs(n.z - 1.0) < 1e-12)
        return kIdentity;
    constexpr double kNearPole = 1.0 / 64.0;
    // The x axis is world Y cross N near the poles and world Z cross N elsewhere; near a pole the
    // second product shrinks towards zero and loses its direction. For N = (0, 0, -1) the x axis
    // is (-1, 0, 0) and the y axis (0, 1, 0), so x and z change sign.
    const Coord3 ax_raw = std::fabs(n.x) < kNearPole && std::fabs(n.y) < kNearPole
                              ? Coord3{n.z, 0.0, -n.x}
                              : Coord3{-n.y, n.x, 0.0};
    const Coord3 ax = unit(ax_raw).value_or(Coord3{0.0, 0.0, 1.0});
    const Coord3 ay = unit(cross(n, ax)).value_or(Coord3{0.0, 0.0, 1.0});
    return Affine3x4{ax.x, ay.x, n.x, 0.0, ax.y, ay.y, n.y, 0.0, ax.z, ay.z, n.z, 0.0};
}

void ocs_to_world(std::vector<Coord3>& points, Coord3 extrusion) {
    const Affine3x4 m = ocs_from_extrusion(extrusion);
    // Exact comparison is enough, since directions within 1e-12 of +Z return this very constant.
    // Such points keep their values untouched.
    if (m == kIdentity) return;
    points = transform_points_3d(points, m);
}

void ocs_to_world(std::vector<std::vector<Coord3>>& lists, Coord3 extrusion) {
    // The matrix is worked out once and shared by all the lists of the entity.
    const Affine3x4 m = ocs_from_extrusion(extrusion);
    if (m == kIdentity) return;
    transform_parts(lists, m);
}

}  // namespace orvella::data::dxf
