/*
 * Works out positions, patterns and orders for vector-tile drawing from the values passed in; each
 * call stands alone and keeps nothing. Line hit tests go segment by segment through near_segment,
 * while label anchors go through point_along, which needs the running lengths to match the points
 * one for one and never to decrease. Tile ordering measures each tile once against the view centre
 * and then sorts indexes, leaving the tile list itself untouched.
 */
#include "tiles/vector/draw_routines.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace orvella::tiles {

namespace {

constexpr std::size_t kMaxDashes = 32;
constexpr float kMinDash = 0.5f;
constexpr float kMinSegment = 1e-6f;

// max() that lets a number win over not-a-number.
float at_least(float v, float floor) {
    // The comparison is false for not-a-number, so the floor is returned; std::max(v, floor) would
    // pass the not-a-number on.
    return v >= floor ? v : floor;
}

bool near_segment(float px, float py, float r2, TilePoint a, TilePoint b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float dd = dx * dx + dy * dy;
    float t = 0;
    // t is the place of the nearest point between a and b, held to 0..1 so that the segment does
    // not reach past its ends. For (12, 3) and the segment (0, 0) to (10, 0) the raw value 1.2
    // becomes 1, giving a squared distance of 4 + 9 = 13. When both ends coincide t stays 0, which
    // avoids a division by zero and measures to that point.
    if (dd > 0) t = std::clamp(((px - a.x) * dx + (py - a.y) * dy) / dd, 0.0f, 1.0f);
    const float ex = px - (a.x + t * dx);
    const float ey = py - (a.y + t * dy);
    return r2 >= ex * ex + ey * ey;
}

// The point `s` along the line (see line_label_anchor). `running` never
// decreases, so the first length at or past `s` is found by halving.
TilePoint point_along(float s, std::span<const TilePoint> points, std::span<const float> running,
                      std::size_t n) {
    std::size_t k = static_cast<std::size_t>(
        std::lower_bound(running.begin(), running.begin() + n, s) - running.begin());
    // Keeps k - 1 valid when s is at or before the first length. When s is past the last length, k
    // equals n, both lengths read below are the last one and f stays 0, so the end of the line is
    // returned.
    k = std::max<std::size_t>(k, 1);
    const std::size_t last = n - 1;
    const std::size_t hi = std::min(k, last);
    const float r0 = running[k - 1];
    const float r1 = running[hi];
    float f = 0;
    if (r1 != r0) f = std::clamp((s - r0) / (r1 - r0), 0.0f, 1.0f);
    const TilePoint a = points[k - 1];
    const TilePoint b = points[hi];
    return TilePoint{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
}

// The distance of a tile's centre from the view centre, in metres.
double tile_distance(const PlacedTile& t, double cx, double cy) {
    // Uses the unwrapped column, so copies of one tile across the antimeridian get different
    // distances.
    const MercatorBox box = tile_box(t.column, t.tile.y, t.tile.z);
    return std::hypot((box.west + box.east) / 2 - cx, (box.north + box.south) / 2 - cy);
}

}  // namespace

std::vector<float> dash_pattern(std::vector<float> dashes, float width) {
    // The cap applies before the repetition, so 31 dashes still grow to 62. With width 2, {2, 1,
    // 3} is scaled to {4, 2, 6} and returned as {4, 2, 6, 4, 2, 6}, which lets dashes and gaps
    // pair up.
    if (dashes.size() > kMaxDashes) dashes.resize(kMaxDashes);
    const float scale = at_least(width, 1.0f);
    for (float& d : dashes) d = at_least(d * scale, kMinDash);
    if (dashes.size() % 2 == 1) {
        const std::size_t n = dashes.size();
        dashes.reserve(2 * n);
        for (std::size_t i = 0; i < n; ++i) dashes.push_back(dashes[i]);
    }
    return dashes;
}

bool point_near_line(float x, float y, float radius, std::span<const TilePoint> points,
                     bool closed) {
    const float r2 = radius * radius;
    // Written as i + 1 < size because size - 1 would wrap around for an empty line.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        if (near_segment(x, y, r2, points[i], points[i + 1])) return true;
    }
    if (closed && !points.empty() && near_segment(x, y, r2, points.back(), points.front()))
        return true;
    if (points.size() == 1) return near_segment(x, y, r2, points[0], points[0]);
    return false;
}

std::optional<LineAnchor> line_label_anchor(float distance, float half, float total,
                                            std::span<const TilePoint> points,
                                            std::span<const float> running, float max_turn) {
    const float start = distance - half;
    const float end = distance + half;
    if (start < 0 || end > total) return std::nullopt;
    const std::size_t n = std::min(points.size(), running.size());
    if (n == 0) return std::nullopt;
    float turning = 0;
    // Only the bends strictly inside the label count: a try costs the points
    // it covers, not the whole line.
    const auto first =
        std::upper_bound(running.begin(), running.begin() + n, start) - running.begin();
    // Starts at 1 or later and stops before the last point, since a bend needs a segment on both
    // sides. For points (0, 0), (10, 0), (10, 10) with distance 10 and half 4, the label spans 6
    // to 14, so the corner at 10 adds about 1.571 radians. If max_turn allows that, the chord from
    // (6, 0) to (10, 4) gives an angle of about 0.785.
    for (std::size_t i = std::max<std::size_t>(static_cast<std::size_t>(first), 1);
         i + 1 < n && running[i] < end; ++i) {
        const float ax = points[i].x - points[i - 1].x, ay = points[i].y - points[i - 1].y;
        const float bx = points[i + 1].x - points[i].x, by = points[i + 1].y - points[i].y;
        if (std::hypot(ax, ay) < kMinSegment || std::hypot(bx, by) < kMinSegment) continue;
        const float turn = std::atan2(ax * by - ay * bx, ax * bx + ay * by);
        if (std::isfinite(turn)) turning += std::fabs(turn);
    }
    if (turning > max_turn) return std::nullopt;
    const TilePoint from = point_along(start, points, running, n);
    const TilePoint to = point_along(end, points, running, n);
    const float angle = std::atan2(to.y - from.y, to.x - from.x);
    if (!std::isfinite(angle)) return std::nullopt;
    // The anchor is taken on the line itself, not at the middle of the chord, so on a bend it can
    // lie off the chord.
    const TilePoint at = point_along(distance, points, running, n);
    return LineAnchor{at.x, at.y, angle};
}

namespace tile_draw {
std::vector<std::vector<TilePoint>> transform_rings(
    const std::vector<std::vector<TilePoint>>& rings, const RingTransform& transform) {
    std::vector<std::vector<TilePoint>> out;
    out.reserve(rings.size());
    // Empty rings stay in the result, so ring and point indexes match the input.
    for (const auto& ring : rings) {
        auto& moved = out.emplace_back();
        moved.reserve(ring.size());
        for (const TilePoint p : ring) {
            moved.push_back(TilePoint{p.x * transform.scale + transform.x_offset,
                                      p.y * transform.scale + transform.y_offset});
        }
    }
    return out;
}
}  // namespace tile_draw

void sort_tiles_nearest_first(std::span<std::size_t> indexes, std::span<const PlacedTile> tiles,
                              double center_x, double center_y) {
    // Distances are computed once per tile here, so the sort's many comparisons only look them up.
    std::vector<double> distance(tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i)
        distance[i] = tile_distance(tiles[i], center_x, center_y);
    auto key = [&](std::size_t i) {
        return i < distance.size() ? distance[i] : std::numeric_limits<double>::max();
    };
    // Nearer first; a not-a-number distance after every number.
    std::stable_sort(indexes.begin(), indexes.end(), [&](std::size_t a, std::size_t b) {
        const double da = key(a), db = key(b);
        // A plain less-than on not-a-number would break the strict ordering that stable_sort
        // requires.
        if (std::isnan(da)) return false;
        if (std::isnan(db)) return true;
        return da < db;
    });
}

std::vector<std::size_t> tile_draw_order(std::span<const PlacedTile> tiles, double center_x,
                                         double center_y) {
    std::vector<std::size_t> order(tiles.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    sort_tiles_nearest_first(order, tiles, center_x, center_y);
    return order;
}

}  // namespace orvella::tiles
