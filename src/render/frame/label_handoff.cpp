// Labels between the layer pass and placement: tile labels join the
// candidates below the layers' own, a reprojected frame moves its labels into
// the rotated or pitched view the user sees, and a draped frame hands them to
// the perspective view instead of placing them.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "render/frame/frame_internal.hpp"

namespace orvella::render::frame_detail {

namespace {

constexpr double kPi = std::numbers::pi;
// Tile labels always rank below the labels of the map's own layers.
constexpr double kTileLabelDrop = 10'000'000'000'000.0;

using Point = std::array<double, 2>;

// A point of the frame view into a target camera, kept finite (depth held at
// the near limit).
Point carry(const CameraModel& from, const CameraModel& to, double x, double y) {
    const auto m = from.screen_to_map(x, y);
    return to.map_to_screen_clamped(m[0], m[1]);
}

// The direction of a short step from p along an angle, carried into the target.
std::optional<double> carried_angle(const CameraModel& from, const CameraModel& to, double x,
                                    double y, double angle) {
    const Point a = carry(from, to, x, y);
    const Point b = carry(from, to, x + 4.0 * std::cos(angle), y + 4.0 * std::sin(angle));
    const double r = std::atan2(b[1] - a[1], b[0] - a[0]);
    if (!std::isfinite(r)) return std::nullopt;
    return r;
}

// Where a straight rotated text turns: the middle of its block.
Point text_centre(const TextItem& item) {
    return {item.x - static_cast<double>(item.anchor) * TextItem::max_line_width(item), item.y};
}

bool straight_rotated(const TextItem& item) {
    return item.runs.empty() && item.rotation.has_value();
}

void reproject_item(TextItem& item, const CameraModel& from, const CameraModel& to) {
    const double ax = item.x, ay = item.y;
    const Point anchor = carry(from, to, ax, ay);
    if (straight_rotated(item)) {
        const Point c = text_centre(item);
        if (auto a = carried_angle(from, to, c[0], c[1], *item.rotation))
            item.rotation = fold_upright(*a);
    }
    if (!item.runs.empty()) {
        double cos_sum = 0;
        for (TextRun& run : item.runs) {
            const double px = ax + run.dx, py = ay + run.dy;
            const Point p = carry(from, to, px, py);
            if (auto a = carried_angle(from, to, px, py, run.angle))
                run.angle = static_cast<float>(*a);
            run.dx = static_cast<float>(p[0] - anchor[0]);
            run.dy = static_cast<float>(p[1] - anchor[1]);
            cos_sum += std::cos(run.angle);
        }
        if (cos_sum < 0) std::reverse(item.runs.begin(), item.runs.end());
    }
    if (item.icon_kind != TextItem::IconKind::None) {
        const double ix = item.icon_x, iy = item.icon_y;
        const Point icon = carry(from, to, ix, iy);
        if (item.icon_kind == TextItem::IconKind::Rotated)
            if (auto a = carried_angle(from, to, ix, iy, item.icon_angle))
                item.icon_angle = item.icon_upright ? fold_upright(*a) : static_cast<float>(*a);
        item.icon_x = static_cast<float>(icon[0]);
        item.icon_y = static_cast<float>(icon[1]);
    }
    item.x = static_cast<float>(anchor[0]);
    item.y = static_cast<float>(anchor[1]);
}

// The camera for a hand-over: what it sees and how angles carry into it.
struct HandOver {
    CameraModel from;
    CameraModel to;
    double horizon = 0;

    std::optional<Point> seen(double x, double y) const {
        const auto m = from.screen_to_map(x, y);
        const auto f = to.map_to_screen(m[0], m[1]);
        if (!f) return std::nullopt;
        if (to.pitched()) {
            const double d = to.focal();
            if (!(f->depth > 0.05 * d) || !(d / f->depth >= 0.3)) return std::nullopt;
        }
        if (!(f->y > horizon)) return std::nullopt;
        return Point{f->x, f->y};
    }
    // An angle carried into the camera, folded upright when asked; kept
    // when none comes.
    float angle(double x, double y, float a, bool upright = true) const {
        const DirectionContext ctx{from, to, static_cast<float>(horizon)};
        const auto r = view_direction_angle(ctx, static_cast<float>(x), static_cast<float>(y), a);
        if (!r) return a;
        if (!std::isfinite(*r)) return 0.0f;
        return upright ? fold_upright(*r) : static_cast<float>(*r);
    }
};

// Moves a label into the camera; false when the camera does not see it.
bool hand_over_item(TextItem& item, const HandOver& h) {
    const double ax = item.x, ay = item.y;
    const auto anchor = h.seen(ax, ay);
    if (!anchor) return false;
    if (straight_rotated(item)) {
        const Point c = text_centre(item);
        item.rotation = h.angle(c[0], c[1], *item.rotation);
    }
    if (item.icon_kind != TextItem::IconKind::None) {
        const auto icon = h.seen(item.icon_x, item.icon_y);
        if (!icon) return false;
        if (item.icon_kind == TextItem::IconKind::Rotated)
            item.icon_angle = h.angle(item.icon_x, item.icon_y, item.icon_angle, item.icon_upright);
        item.icon_x = static_cast<float>((*icon)[0]);
        item.icon_y = static_cast<float>((*icon)[1]);
    }
    for (TextRun& run : item.runs) {
        const double px = ax + run.dx, py = ay + run.dy;
        const Point p = carry(h.from, h.to, px, py);
        if (auto a = carried_angle(h.from, h.to, px, py, run.angle))
            run.angle = static_cast<float>(*a);
        run.dx = static_cast<float>(p[0] - (*anchor)[0]);
        run.dy = static_cast<float>(p[1] - (*anchor)[1]);
    }
    item.x = static_cast<float>((*anchor)[0]);
    item.y = static_cast<float>((*anchor)[1]);
    return true;
}

}  // namespace

void append_tile_labels(std::vector<LabelCandidate>& candidates, std::span<const TileLabel> tiles) {
    for (std::size_t i = 0; i < tiles.size(); ++i)
        candidates.push_back(LabelCandidate{tiles[i].item, tiles[i].priority - kTileLabelDrop,
                                            LabelPayload{static_cast<std::int64_t>(i), -1, 0}});
}

float fold_upright(double angle) {
    double a = std::fmod(angle + kPi, 2 * kPi);
    if (a < 0) a += 2 * kPi;
    a -= kPi;
    if (a > kPi / 2 + 0.0001) a -= kPi;
    if (a <= -kPi / 2 + 0.0001) a += kPi;
    return static_cast<float>(a);
}

void reproject_labels(std::vector<LabelCandidate>& candidates, std::vector<TextItem>& obstacles,
                      const RenderView& frame_view, const RenderView& parent) {
    const CameraModel from = CameraModel::of(frame_view), to = CameraModel::of(parent);
    for (LabelCandidate& c : candidates) reproject_item(c.item, from, to);
    for (TextItem& t : obstacles) reproject_item(t, from, to);
}

void hand_over_labels(std::vector<LabelCandidate>& candidates, std::vector<TextItem>& obstacles,
                      const RenderView& frame_view, const RenderView& camera,
                      std::vector<LabelCandidate>& out) {
    HandOver h{CameraModel::of(frame_view), CameraModel::of(camera), 0};
    if (h.to.pitched()) {
        const double p = std::min(camera.pitch, 85.0) * kPi / 180.0;
        h.horizon = std::max(
            0.0, camera.height / 2 - (15.0 / 16.0) * h.to.focal() * std::cos(p) / std::sin(p));
    }
    // Obstacles keep their place against every label: the largest priority,
    // and a payload no layer label carries.
    for (TextItem& t : obstacles)
        if (hand_over_item(t, h))
            out.push_back(LabelCandidate{std::move(t), std::numeric_limits<double>::max(),
                                         LabelPayload{-1, -1, -1}});
    for (LabelCandidate& c : candidates)
        if (hand_over_item(c.item, h)) out.push_back(std::move(c));
    candidates.clear();
    obstacles.clear();
}

}  // namespace orvella::render::frame_detail
