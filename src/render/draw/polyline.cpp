// Polylines into path figures: thinning of dense lines and the parallel
// (offset) lines of stacked line symbols.
#include <cmath>
#include <vector>

#include "base/order.hpp"
#include "render/draw/painter.hpp"

namespace orvella::render {

namespace {

// Points closer than this (|dx| + |dy|, device pixels) to the last point taken
// add nothing visible and are left out, except a line's final point.
constexpr float kThinning = 0.35f;
// Offset lines ignore points this close (Euclidean) to the previous one: the
// segment between them has no usable direction.
constexpr float kOffsetMinStep = 0.001f;
// Below this |na + nb|² the mitre point runs away (turns sharper than about
// 151 degrees) and the corner is bevelled instead.
constexpr float kMitreLimitSquared = 0.25f;

}  // namespace

void push_polyline(PathBuilder& path, std::span<const std::array<double, 2>> points, bool close) {
    bool started = false;
    float last_x = 0, last_y = 0;
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        const float x = base::f64_to_f32(points[i][0]);
        const float y = base::f64_to_f32(points[i][1]);
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        if (!started) {
            path.move_to(x, y);
            started = true;
        } else {
            const bool final_point = i + 1 == n;
            if (!final_point && std::abs(x - last_x) + std::abs(y - last_y) < kThinning) continue;
            path.line_to(x, y);
        }
        last_x = x;
        last_y = y;
    }
    // Only the figure this call began is closed: an empty list must not close
    // a figure some earlier call left open.
    if (close && started && path.last_verb() != PathBuilder::Verb::Close) path.close();
}

void push_offset_polyline(PathBuilder& path, std::span<const PathPoint> points, float distance) {
    std::vector<PathPoint> pts;
    pts.reserve(points.size());
    for (const PathPoint& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        if (!pts.empty()) {
            const PathPoint& q = pts.back();
            if (std::hypot(p.x - q.x, p.y - q.y) <= kOffsetMinStep) continue;
        }
        pts.push_back(p);
    }
    if (pts.size() < 2) return;

    // Unit left normal (on a y-down screen: to the right of travel) of a segment.
    const auto normal = [&](std::size_t i) {
        const float dx = pts[i + 1].x - pts[i].x;
        const float dy = pts[i + 1].y - pts[i].y;
        const float len = std::hypot(dx, dy);
        return PathPoint{-dy / len, dx / len};
    };

    const float d = distance;
    PathPoint n0 = normal(0);
    path.move_to(pts[0].x + d * n0.x, pts[0].y + d * n0.y);
    for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
        const PathPoint u = n0;
        const PathPoint w = normal(i);
        const PathPoint m{u.x + w.x, u.y + w.y};
        const float m2 = m.x * m.x + m.y * m.y;
        const PathPoint& p = pts[i];
        if (m2 >= kMitreLimitSquared) {
            const float k = 2 * d / m2;
            path.line_to(p.x + m.x * k, p.y + m.y * k);
        } else {
            path.line_to(p.x + d * u.x, p.y + d * u.y);
            path.line_to(p.x + d * w.x, p.y + d * w.y);
        }
        n0 = w;
    }
    const PathPoint& last = pts.back();
    path.line_to(last.x + d * n0.x, last.y + d * n0.y);
}

}  // namespace orvella::render
