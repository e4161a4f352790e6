// Line features: clipped to the tile's rectangle widened by the stroke's
// reach (so a line two tiles carry meets itself at their edge), stroked in
// one path, or, with dashes, piece by piece with each piece's phase taken
// from its distance along the line so that the pattern runs on across cuts.
#include <algorithm>
#include <cmath>
#include <vector>

#include "render/draw/path.hpp"
#include "render/tiles/style/style_paint.hpp"
#include "tiles/vector/draw_routines.hpp"

namespace orvella::render {

namespace {

// How far apart, in pixels on each axis, two clipped ends may lie and still count as the same
// point of a running piece.
constexpr float kJoinTolerance = 0.001f;
constexpr float kMaxLineWidth = 512.0f;

// Liang–Barsky: the parameters t0 ≤ t1 of the part of a → b inside the
// rectangle, or false.
bool clip_segment(const PaintPoint& a, const PaintPoint& b, const PixelRect& rect, float& t0,
                  float& t1) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    // One entry per side: left, right, top, bottom. A negative p means the segment is heading in
    // across that side and can raise t0, a positive p that it is heading out and can lower t1.
    // From x = -10 to x = 30 in a rectangle from 0 to 20, t0 = 10 / 40 = 0.25 and t1 = 30 / 40 =
    // 0.75.
    const float ps[4] = {-dx, dx, -dy, dy};
    const float qs[4] = {a.x - rect[0], rect[2] - a.x, a.y - rect[1], rect[3] - a.y};
    t0 = 0.0f, t1 = 1.0f;
    for (int i = 0; i < 4; ++i) {
        const float p = ps[i], q = qs[i];
        // The segment runs parallel to this side, so it is either outside for its whole length or
        // not limited by it.
        if (p == 0) {
            if (q < 0) return false;
        } else {
            const float r = q / p;
            if (!std::isnan(r)) {
                if (p < 0) {
                    if (r > t0) t0 = r;
                } else if (r < t1) {
                    t1 = r;
                }
            }
        }
        if (t0 > t1) return false;
    }
    return true;
}

float distance(const PaintPoint& a, const PaintPoint& b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

}  // namespace

// Walks the line segment by segment, growing the current piece while consecutive clipped segments
// touch. Each piece records in `start` how far along the unclipped line it begins, which the dash
// phase is built on. Fewer than two points give no pieces.
std::vector<LinePiece> clip_polyline(std::span<const PaintPoint> points, const PixelRect& rect) {
    std::vector<LinePiece> pieces;
    if (points.size() < 2) return pieces;
    LinePiece current;
    float travelled = 0.0f;
    // Stores the running piece if it has a segment and resets it. The reset is also needed because
    // the piece has just been moved from.
    const auto finish = [&] {
        if (current.points.size() >= 2) pieces.push_back(std::move(current));
        current = LinePiece{};
    };
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const PaintPoint& a = points[i];
        const PaintPoint& b = points[i + 1];
        float t0 = 0, t1 = 1;
        if (!clip_segment(a, b, rect, t0, t1)) {
            finish();
        } else {
            const PaintPoint e{a.x + t0 * (b.x - a.x), a.y + t0 * (b.y - a.y)};
            const PaintPoint x{a.x + t1 * (b.x - a.x), a.y + t1 * (b.y - a.y)};
            // A segment that left the rectangle ended on its edge, so the next one's entry point
            // lies elsewhere and opens a new piece. Inside the rectangle both are the shared
            // vertex and the piece continues.
            const bool joins = !current.points.empty() &&
                               std::fabs(current.points.back().x - e.x) <= kJoinTolerance &&
                               std::fabs(current.points.back().y - e.y) <= kJoinTolerance;
            if (joins) {
                current.points.push_back(x);
            } else {
                finish();
                current.points = {e, x};
                // A segment from x = -10 that enters at x = 0 starts its piece 10 pixels further
                // along than its own first point.
                current.start = travelled + distance(a, e);
            }
        }
        // The full segment length is added, including hidden parts and segments that missed the
        // rectangle. A length that is not finite is left out, as it would spoil every later start.
        const float step = distance(a, b);
        if (std::isfinite(step)) travelled += step;
    }
    finish();
    return pieces;
}

namespace {

LineCap cap_of(tiles::LineCap cap) {
    switch (cap) {
        case tiles::LineCap::Round:
            return LineCap::Round;
        case tiles::LineCap::Square:
            return LineCap::Square;
        default:
            return LineCap::Butt;
    }
}

LineJoin join_of(tiles::LineJoin join) {
    switch (join) {
        case tiles::LineJoin::Round:
            return LineJoin::Round;
        case tiles::LineJoin::Bevel:
            return LineJoin::Bevel;
        default:
            return LineJoin::Miter;
    }
}

// Needs a piece with at least one point; clip_polyline returns only pieces with two or more.
void add_piece(PathBuilder& path, const LinePiece& piece) {
    path.move_to(piece.points[0].x, piece.points[0].y);
    for (std::size_t k = 1; k < piece.points.size(); ++k)
        path.line_to(piece.points[k].x, piece.points[k].y);
}

}  // namespace

void paint_line_feature(Pixmap& pixmap, const tiles::StyleLayer& layer,
                        const tiles::VectorTileFeature& feature, const tiles::EvalContext& context,
                        const TilePaint& tile) {
    const float w =
        std::max(layer.paint_number("line-width", context).value_or(1.0f), 0.0f) * tile.pixel_ratio;
    if (!(w > 0) || !std::isfinite(w)) return;
    const tiles::LineJoin join = layer.line_join(context);
    const float f = join == tiles::LineJoin::Miter ? 2.0f : 0.75f;
    const float m = std::min(w, kMaxLineWidth) * f + 2.0f;
    const auto [l, t, r, b] = tile.tile_rect;
    // The drawing area grown by the margin, but never past the tile's own rectangle, so cut ends
    // inside that rectangle fall where their caps and joins cannot be seen.
    const PixelRect reach{std::max(l, -m), std::max(t, -m),
                          std::min(r, static_cast<float>(tile.width) + m),
                          std::min(b, static_cast<float>(tile.height) + m)};

    const tiles::StyleColor colour =
        layer.paint_color("line-color", context).value_or(tiles::StyleColor{});
    const float opacity =
        std::clamp(layer.paint_number("line-opacity", context).value_or(1.0f), 0.0f, 1.0f);
    const Paint paint{paint_color(colour, opacity)};
    if (paint.color.a == 0) return;

    Stroke stroke;
    stroke.width = std::min(w, kMaxLineWidth);
    stroke.miter_limit = 4;
    stroke.cap = cap_of(layer.line_cap(context));
    stroke.join = join_of(join);

    const auto part_pixels = [&](std::size_t i) { return tile_to_pixels(feature.part(i), tile); };

    // Dash lengths follow the unclamped width: a 600-wide line drawn 512 wide
    // keeps the dashes of 600.
    const auto dashes = layer.line_dasharray(context);
    const std::vector<float> lengths =
        dashes ? tiles::dash_pattern(*dashes, w) : std::vector<float>{};
    // No dashes, or none that dash_pattern can use, means a solid line: the pieces of all parts
    // share one path and one stroke call, and their start distances are not needed.
    if (lengths.empty()) {
        PathBuilder path;
        for (std::size_t i = 0; i < feature.part_count(); ++i) {
            for (const LinePiece& piece : clip_polyline(part_pixels(i), reach))
                add_piece(path, piece);
        }
        if (!path.empty()) stroke_path(pixmap, path, paint, stroke);
        return;
    }

    float period = 0;
    for (float d : lengths) period += d;
    // fmod by zero would give NaN, so the period gets a small floor. The negated test catches a
    // NaN sum as well.
    if (!(period > 0.001f)) period = 0.001f;
    const PixelRect own{l, t, r, b};
    for (std::size_t i = 0; i < feature.part_count(); ++i) {
        // The pattern starts afresh where the line enters the tile and runs
        // on across the cuts the widened rectangle makes inside it.
        for (const LinePiece& entered : clip_polyline(part_pixels(i), own)) {
            // `piece.start` is measured from the point of entry, since the second cut walks only
            // the entered points. Each piece needs a stroke call of its own because its phase
            // differs.
            for (const LinePiece& piece : clip_polyline(entered.points, reach)) {
                PathBuilder path;
                add_piece(path, piece);
                Stroke dashed = stroke;
                dashed.dash = lengths;
                // A piece starting 23 pixels in, with a period of 10, begins 3 pixels into the
                // pattern.
                float phase = std::fmod(piece.start, period);
                if (phase < 0) phase += period;
                dashed.dash_phase = phase;
                stroke_path(pixmap, path, paint, dashed);
            }
        }
    }
}

}  // namespace orvella::render
