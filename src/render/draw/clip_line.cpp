/*
 * Cuts a projected line into pieces in one pass over its points. Two neighbouring placeable points
 * form a segment, whose visible share is a parameter range that starts as 0..1 and is narrowed by
 * the width, then by the height. The collector joins segments meeting at exactly the same point
 * and hands over a piece once the line leaves, misses the rectangle or reaches an unplaceable
 * point.
 */
#include "render/draw/clip_line.hpp"

#include <cmath>

namespace orvella::render {

namespace {

// Narrows [enter, exit] by where the segment meets the two lines v = 0 and
// v = limit along one axis; false when the segment is parallel to that axis
// and outside the band.
bool clip_axis(float v0, float dv, float limit, float& enter, float& exit) {
    if (dv == 0.0f) return v0 >= 0.0f && limit - v0 >= 0.0f;
    // From v0 = -50 with dv = 200 and limit = 100, ta is 0.25 and tb 0.75; a negative dv meets the
    // far line first, so they swap roles.
    const float ta = -v0 / dv;
    const float tb = (limit - v0) / dv;
    const float lo = dv > 0.0f ? ta : tb;
    const float hi = dv > 0.0f ? tb : ta;
    // A NaN bound (an infinite size against an infinite offset) narrows nothing.
    if (!std::isnan(lo)) enter = std::max(enter, lo);
    if (!std::isnan(hi)) exit = std::min(exit, hi);
    return true;
}

class PieceCollector {
  public:
    explicit PieceCollector(std::vector<ScreenPolyline>& out) : out_(out) {}
    void close() {
        if (current_.size() >= 2) out_.push_back(std::move(current_));
        // Needed after the move too, since a moved-from vector has no guaranteed content.
        current_.clear();
    }
    bool continues_at(const ScreenPoint& p) const {
        return !current_.empty() && current_.back() == p;
    }
    void push(const ScreenPoint& p) { current_.push_back(p); }

  private:
    std::vector<ScreenPolyline>& out_;
    ScreenPolyline current_;
};

}  // namespace

std::vector<ScreenPolyline> clip_projected_line(std::span<const geom::Coord> points,
                                                const ViewTransform& to_view, float width,
                                                float height) {
    std::vector<ScreenPolyline> out;
    PieceCollector piece(out);
    ScreenPoint prev;
    bool prev_valid = false;
    for (const geom::Coord& c : points) {
        const auto screen = to_view ? to_view(c.x, c.y) : std::nullopt;
        ScreenPoint p;
        bool valid = false;
        if (screen) {
            p = ScreenPoint{static_cast<float>((*screen)[0]), static_cast<float>((*screen)[1])};
            valid = std::isfinite(p.x) && std::isfinite(p.y);
        }
        if (!valid) {
            piece.close();
            prev_valid = false;
            continue;
        }
        if (!prev_valid) {
            piece.close();
            prev = p;
            prev_valid = true;
            continue;
        }
        const float dx = p.x - prev.x;
        const float dy = p.y - prev.y;
        float enter = 0.0f, exit = 1.0f;
        const bool inside = clip_axis(prev.x, dx, width, enter, exit) &&
                            clip_axis(prev.y, dy, height, enter, exit) && enter <= exit;
        if (!inside) {
            piece.close();
            prev = p;
            continue;
        }
        // An uncut end keeps the point itself: continues_at compares exactly, so a recomputed,
        // rounded point could split the line at a vertex.
        const ScreenPoint start =
            enter > 0.0f ? ScreenPoint{prev.x + dx * enter, prev.y + dy * enter} : prev;
        const ScreenPoint end =
            exit < 1.0f ? ScreenPoint{prev.x + dx * exit, prev.y + dy * exit} : p;
        if (piece.continues_at(start)) {
            piece.push(end);
        } else {
            piece.close();
            piece.push(start);
            piece.push(end);
        }
        // Without this, a line that turns back and re-enters at the very point it left would be
        // joined across the gap.
        if (exit < 1.0f) piece.close();
        prev = p;
    }
    piece.close();
    return out;
}

}  // namespace orvella::render
