// Circle features: a disc at every point with an optional ring, each point
// drawn only by the tile whose rectangle holds its centre, so that a point
// two tiles carry in their buffers is drawn once.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "render/draw/path.hpp"
#include "render/tiles/style/style_paint.hpp"

namespace orvella::render {

namespace {

constexpr float kMaxRadius = 256.0f;
constexpr float kMaxRingWidth = 64.0f;
// How far the polygon standing for a circle may depart from it, in pixels.
constexpr double kCircleTolerance = 0.05;

// The corners of a circle of this radius around (0, 0), enough of them to
// stay within the tolerance; none when the radius is not usable.
std::vector<PaintPoint> circle_corners(float radius) {
    if (!(radius > 0) || !std::isfinite(radius)) return {};
    const double r = radius;
    const double c = 1 - kCircleTolerance / std::max(r, kCircleTolerance);
    const double n =
        std::clamp(std::ceil(std::numbers::pi / std::acos(std::clamp(c, -1.0, 1.0))), 8.0, 1024.0);
    const int count = static_cast<int>(n);
    std::vector<PaintPoint> corners;
    corners.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double a = 2 * std::numbers::pi * i / count;
        corners.push_back(
            PaintPoint{static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a))});
    }
    return corners;
}

// The circle's corners moved to a centre, as a closed path; false when it
// cannot be built.
bool circle_path(PathBuilder& path, std::span<const PaintPoint> corners, float cx, float cy) {
    path.clear();
    if (!std::isfinite(cx) || !std::isfinite(cy) || corners.empty()) return false;
    path.move_to(cx + corners[0].x, cy + corners[0].y);
    for (std::size_t i = 1; i < corners.size(); ++i)
        path.line_to(cx + corners[i].x, cy + corners[i].y);
    path.close();
    return !path.empty();
}

}  // namespace

void paint_circle_feature(Pixmap& pixmap, const tiles::StyleLayer& layer,
                          const tiles::VectorTileFeature& feature,
                          const tiles::EvalContext& context, const TilePaint& tile) {
    const float r = std::max(layer.paint_number("circle-radius", context).value_or(5.0f), 0.0f) *
                    tile.pixel_ratio;
    if (!(r > 0) || !std::isfinite(r)) return;
    const float radius = std::min(r, kMaxRadius);
    const float opacity =
        std::clamp(layer.paint_number("circle-opacity", context).value_or(1.0f), 0.0f, 1.0f);

    const auto ring_colour = layer.paint_color("circle-stroke-color", context);
    float ring_width = 0;
    if (ring_colour) {
        ring_width =
            std::max(layer.paint_number("circle-stroke-width", context).value_or(0.0f), 0.0f) *
            tile.pixel_ratio;
    }
    const bool ring = ring_colour && ring_width > 0;

    const Paint disc{paint_color(
        layer.paint_color("circle-color", context).value_or(tiles::StyleColor{}), opacity)};
    Paint ring_paint;
    Stroke ring_stroke;
    if (ring) {
        ring_paint.color = paint_color(*ring_colour, opacity);
        ring_stroke.width = std::min(ring_width, kMaxRingWidth);
        ring_stroke.miter_limit = 4;
        ring_stroke.cap = LineCap::Butt;
        ring_stroke.join = LineJoin::Miter;
    }

    // The radius is the feature's: one polygon, moved to every point.
    const std::vector<PaintPoint> corners = circle_corners(radius);
    if (corners.empty()) return;
    PathBuilder path;
    const auto [l, t, rr, b] = tile.tile_rect;
    for (const auto& p : feature.points) {
        const float cx = tile.origin.x + tile.scale * p.x;
        const float cy = tile.origin.y + tile.scale * p.y;
        if (!(l <= cx && cx < rr && t <= cy && cy < b)) continue;
        if (!circle_path(path, corners, cx, cy)) continue;
        fill_path(pixmap, path, disc, FillRule::NonZero);
        if (ring) stroke_path(pixmap, path, ring_paint, ring_stroke);
    }
}

}  // namespace orvella::render
