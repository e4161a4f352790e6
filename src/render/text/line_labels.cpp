#include "render/text/line_labels.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvella::render {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * kPi;
constexpr float kHalfPi = kPi / 2.0f;
// The readable range of a label direction is (-pi/2 + eps, pi/2 + eps]: a
// chord straight down the screen stays, one straight up is turned round, so
// vertical labels read top to bottom.
constexpr float kReadableSlack = 0.0001f;
// Neighbouring clusters of a curved label may turn by at most this much.
constexpr float kMaxBend = 0.436f;
// A cluster narrower than this is still measured over this stretch of the
// line, so a zero-width mark gets the line's direction instead of atan2(0, 0).
constexpr float kMinClusterSpan = 0.5f;

// The remainder of x / 2pi moved into [0, 2pi).
float wrap_two_pi(float x) {
    float h = std::fmod(x, kTwoPi);
    if (h < 0.0f) h += kTwoPi;
    return h;
}

// The direction as a label would read it, turned by pi when it points left.
float readable_angle(float f) {
    if (!std::isfinite(f)) return 0.0f;
    float g = wrap_two_pi(f + kPi) - kPi;
    if (g > kHalfPi + kReadableSlack) {
        g -= kPi;
    } else if (g <= -(kHalfPi - kReadableSlack)) {
        g += kPi;
    }
    return g;
}

float chord_angle(const ScreenPoint& a, const ScreenPoint& b) {
    return std::atan2(b.y - a.y, b.x - a.x);
}

}  // namespace

std::optional<Polyline> Polyline::make(std::span<const ScreenPoint> points, bool reverse) {
    Polyline line;
    line.points.reserve(points.size());
    for (const ScreenPoint& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        if (!line.points.empty() && line.points.back() == p) continue;
        line.points.push_back(p);
    }
    if (line.points.size() < 2) return std::nullopt;
    if (reverse) std::reverse(line.points.begin(), line.points.end());
    line.cumulative.reserve(line.points.size());
    float sum = 0.0f;
    line.cumulative.push_back(sum);
    for (std::size_t i = 1; i < line.points.size(); ++i) {
        const ScreenPoint& a = line.points[i - 1];
        const ScreenPoint& b = line.points[i];
        sum += std::hypot(b.x - a.x, b.y - a.y);
        line.cumulative.push_back(sum);
    }
    const float len = line.length();
    if (!std::isfinite(len) || !(len > 0.0f)) return std::nullopt;
    return line;
}

ScreenPoint Polyline::point_at(float distance) const {
    if (points.empty()) return {};
    if (points.size() == 1) return points.front();
    const auto below =
        std::lower_bound(cumulative.begin(), cumulative.end(), distance) - cumulative.begin();
    const std::size_t i =
        std::clamp<std::size_t>(static_cast<std::size_t>(below), 1, points.size() - 1);
    const float c0 = cumulative[i - 1];
    const float c1 = cumulative[i];
    const float t = c0 < c1 ? (distance - c0) / (c1 - c0) : 0.0f;
    const ScreenPoint& a = points[i - 1];
    const ScreenPoint& b = points[i];
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

namespace line_labels {

std::optional<Polyline> readable_polyline(std::span<const ScreenPoint> points, float label_length,
                                          float overhang) {
    std::optional<Polyline> line = Polyline::make(points, false);
    if (!line) return std::nullopt;
    const float len = line->length();
    // fmax gives 0 for a NaN overhang: a meaningless allowance allows nothing.
    const float allowance = 2.0f * std::fmax(overhang, 0.0f);
    if (!(label_length > 0.0f) || !std::isfinite(label_length) ||
        !(label_length <= len + allowance)) {
        return std::nullopt;
    }
    const ScreenPoint p1 = line->point_at((len - label_length) / 2.0f);
    const ScreenPoint p2 = line->point_at((len + label_length) / 2.0f);
    const float f = chord_angle(p1, p2);
    const float g = readable_angle(f);
    if (std::fabs(g - f) > 1.0f) return Polyline::make(points, true);
    return line;
}

std::optional<std::pair<ScreenPoint, float>> straight_label(std::span<const ScreenPoint> points,
                                                            float label_length, float overhang) {
    const std::optional<Polyline> line = readable_polyline(points, label_length, overhang);
    if (!line) return std::nullopt;
    const float len = line->length();
    const ScreenPoint p1 = line->point_at((len - label_length) / 2.0f);
    const ScreenPoint p2 = line->point_at((len + label_length) / 2.0f);
    const float angle = chord_angle(p1, p2);
    if (!std::isfinite(angle)) return std::nullopt;
    const ScreenPoint centre{(p1.x + p2.x) / 2.0f, (p1.y + p2.y) / 2.0f};
    return std::pair{centre, angle};
}

std::optional<CurvedLabel> curved_label(std::span<const ScreenPoint> points,
                                        std::span<const float> advances, float overhang) {
    float total = -0.0f;
    for (float h : advances) total += h;
    const std::optional<Polyline> line = readable_polyline(points, total, overhang);
    if (!line) return std::nullopt;
    const float len = line->length();

    CurvedLabel label;
    label.anchor = line->point_at(len / 2.0f);
    label.placements.reserve(advances.size());
    float before = (len - total) / 2.0f;  // distance of the cluster's start along the line
    float previous_angle = 0.0f;
    for (std::size_t j = 0; j < advances.size(); ++j) {
        const float h = advances[j];
        const float centre = before + h / 2.0f;
        const float half = std::fmax(h, kMinClusterSpan) / 2.0f;
        const ScreenPoint q1 = line->point_at(centre - half);
        const ScreenPoint q2 = line->point_at(centre + half);
        const ScreenPoint m = line->point_at(centre);
        const float angle = chord_angle(q1, q2);
        if (!std::isfinite(angle)) return std::nullopt;
        if (j > 0) {
            const float bend = wrap_two_pi(angle - previous_angle + kPi) - kPi;
            if (std::fabs(bend) > kMaxBend) return std::nullopt;
        }
        label.placements.push_back({m.x - label.anchor.x, m.y - label.anchor.y, angle});
        previous_angle = angle;
        before += h;
    }
    return label;
}

}  // namespace line_labels

}  // namespace orvella::render
