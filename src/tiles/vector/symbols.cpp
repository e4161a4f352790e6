// Text and icon candidates of a symbol layer, one tile at a time: which
// features yield candidates and where (points, anchors along lines, the pole
// of inaccessibility of polygons), every property read with its default and
// range, and the bound on the candidates a pass keeps.
#include "tiles/vector/symbols.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <queue>
#include <string_view>

#include "base/text.hpp"
#include "tiles/vector/draw_routines.hpp"

namespace orvella::tiles {

namespace {

// The side of the square Web Mercator world in metres, 2π × 6378137. Divided by 2^zoom it gives
// the side of one tile.
constexpr double kWorldMetres = 40075016.68557849;
// In pixels at a pixel ratio of 1; collect_symbols multiplies it by the ratio.
constexpr float kMargin = 64.0f;
// Bounds the attempts on one line part, whatever its length and step.
constexpr std::size_t kLineTries = 4000;
constexpr std::size_t kMaxRings = 10000;
// Applies to each axis. The cell side is the shorter side of the box, so one axis has a single
// cell and the whole starting grid has at most 64.
constexpr std::size_t kMaxStartCells = 64;
// Bounds the refinement for one polygon; the best point found by then is used.
constexpr std::size_t kMaxCellsTaken = 1000;
constexpr std::size_t kMaxTextChars = 200;
constexpr float kDegToRad = 0.017453292f;
// Keeps all keys of one call within this distance of its key_base, however large the sort keys in
// the style are.
constexpr double kMaxSortKey = 100000;

struct SymbolAnchor {
    float x = 0;
    float y = 0;
    // In radians, and set only for anchors along a line; point and polygon anchors leave it empty.
    std::optional<float> angle;
};

// The half-open pixel rectangle [left, right) × [top, bottom).
struct PixelRect {
    float left = 0, top = 0, right = 0, bottom = 0;
    // An anchor exactly on an edge shared by two tiles belongs to only one of them. NaN
    // coordinates fail the comparisons and are held by none.
    bool holds(float x, float y) const { return left <= x && x < right && top <= y && y < bottom; }
};

// Tile units to device pixels.
struct TileTransform {
    // Pixels per tile unit; the offsets are the pixel position of the tile's origin.
    double scale = 1;
    double x_offset = 0;
    double y_offset = 0;
    TilePoint apply(TilePoint p) const {
        // The sum is formed in double and narrowed last, so that a large offset costs as little
        // precision as possible.
        return TilePoint{static_cast<float>(p.x * scale + x_offset),
                         static_cast<float>(p.y * scale + y_offset)};
    }
};

// The order of the arguments matters for NaN: min passes it on and max then returns lo, so the
// result is always within the range. std::clamp would return NaN.
float clamp_float(float v, float lo, float hi) {
    return std::max(lo, std::min(v, hi));
}

float layout_number_in(const StyleLayer& layer, std::string_view name, const EvalContext& context,
                       float fallback, float lo, float hi) {
    // The fallback goes through the clamp too, so it has to lie within the range to come out
    // unchanged.
    return clamp_float(layer.layout_number(name, context).value_or(fallback), lo, hi);
}

// A Number with a finite 64-bit value, taken as a 32-bit float (which may be
// infinite) before the clamp.
float layout_wide_number_in(const StyleLayer& layer, std::string_view name,
                            const EvalContext& context, float fallback, float lo, float hi) {
    const auto value = layer.layout_value(name, context);
    const double* n = value ? value->as_number() : nullptr;
    // Differs from layout_number_in for huge values: an "icon-size" of 1e39 becomes infinite here
    // and is clamped to the upper bound 8, where the other reader would take the fallback.
    const float v = (n && std::isfinite(*n)) ? static_cast<float>(*n) : fallback;
    return clamp_float(v, lo, hi);
}

bool layout_true(const StyleLayer& layer, std::string_view name, const EvalContext& context) {
    const auto value = layer.layout_value(name, context);
    const bool* b = value ? value->as_bool() : nullptr;
    // Only the Boolean true counts; a missing property or another kind is false.
    return b && *b;
}

std::optional<std::string> layout_string(const StyleLayer& layer, std::string_view name,
                                         const EvalContext& context) {
    // Not const, so that the string can be moved out below.
    auto value = layer.layout_value(name, context);
    if (!value) return std::nullopt;
    if (auto* s = value->as_string()) return std::move(*s);
    return std::nullopt;
}

// An Array whose first two items are finite Numbers, each clamped to
// −1000..1000; (0, 0) otherwise.
std::array<float, 2> layout_pair(const StyleLayer& layer, std::string_view name,
                                 const EvalContext& context) {
    const auto value = layer.layout_value(name, context);
    const auto* items = value ? value->as_array() : nullptr;
    if (!items || items->size() < 2) return {0, 0};
    const double* a = (*items)[0].as_number();
    const double* b = (*items)[1].as_number();
    if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b)) return {0, 0};
    // Clamped while still a double, so the conversion to float can't overflow.
    return {static_cast<float>(std::clamp(*a, -1000.0, 1000.0)),
            static_cast<float>(std::clamp(*b, -1000.0, 1000.0))};
}

std::array<float, 2> anchor_of_word(std::string_view word) {
    // The shift points away from the named side, with y growing downwards: "top" moves by half a
    // height down, "left" by half a width to the right, and "top-left" by both. Unlisted words,
    // "center" among them, give no shift.
    static constexpr std::pair<std::string_view, std::array<float, 2>> kAnchors[] = {
        {"top", {0.0f, 0.5f}},          {"bottom", {0.0f, -0.5f}},
        {"left", {0.5f, 0.0f}},         {"right", {-0.5f, 0.0f}},
        {"top-left", {0.5f, 0.5f}},     {"top-right", {-0.5f, 0.5f}},
        {"bottom-left", {0.5f, -0.5f}}, {"bottom-right", {-0.5f, -0.5f}},
    };
    for (const auto& [w, a] : kAnchors) {
        if (w == word) return a;
    }
    return {0.0f, 0.0f};
}

float justify_of_word(std::string_view word, float anchor_x) {
    if (word == "right") return 0.5f;
    if (word == "left") return -0.5f;
    // Follows the anchor: "left" has an x shift of 0.5, which gives −0.5, the same as the word
    // "left" here. The anchor therefore has to be known first.
    if (word == "auto") return -anchor_x;
    return 0.0f;
}

bool any_name_contains(const std::vector<std::string>& names,
                       std::initializer_list<std::string_view> words) {
    // One matching name in the list is enough. The search is case-sensitive, which is why
    // "Semibold" has to be listed beside "Bold".
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return std::any_of(words.begin(), words.end(),
                           [&](std::string_view w) { return name.find(w) != name.npos; });
    });
}

// The share of the text size one character takes, by its look.
float char_width_factor(char32_t c) {
    // The narrow and wide letters are taken out first, since the A to Z range below would
    // otherwise give I, M and W the common capital width.
    switch (c) {
        case U' ':
        case U'\'':
        case U',':
        case U'-':
        case U'.':
        case U'I':
        case U'f':
        case U'i':
        case U'j':
        case U'l':
        case U't':
            return 0.3f;
        case U'M':
        case U'W':
        case U'm':
        case U'w':
            return 0.85f;
        default:
            break;
    }
    if (c >= U'A' && c <= U'Z') return 0.65f;
    // Has to come before the 0xC0 test, which these characters would pass as well. The CJK blocks
    // begin here, with glyphs about as wide as the text is high.
    if (c >= 0x2E80) return 1.0f;
    // Letters outside ASCII follow the same split between capitals and the rest, with the case
    // taken from ICU.
    if (c >= 0xC0) return u_isUUppercase(static_cast<UChar32>(c)) ? 0.65f : 0.55f;
    return 0.55f;
}

// The width of a text, estimated from per-character factors so that no font
// is touched while collecting.
float text_width_estimate(std::string_view text, float size, float letter_spacing, bool bold) {
    float sum = 0;
    float count = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto d = base::text::decode_one(text.substr(at));
        // A length of zero would leave the position where it is and the loop would never end.
        if (d.len == 0) break;
        at += d.len;
        sum += char_width_factor(d.cp);
        count += 1;
    }
    // For "ill" at size 10 the factors add up to 0.9, which makes 9 pixels, or 9.45 in bold.
    float width = size * sum;
    if (bold) width *= 1.05f;
    // Spacing is counted once per character, the last one included. Negative spacing can take the
    // result below zero, so collect_symbols raises it to at least 1.
    return width + size * letter_spacing * count;
}

// Everything a candidate of one feature shares, whatever its anchor.
struct FeatureSymbol {
    // Filled once per feature and copied for each anchor that is kept.
    SymbolCandidate candidate;
    // When set, the text does not take on the direction of the line.
    bool text_viewport = false;
    bool icon_keep_upright = false;
};

// Anchors along one line part.
void line_anchors(std::span<const TilePoint> part, const TileTransform& transform,
                  const PixelRect& tile_rect, SymbolPlacement placement, float label_length,
                  float spacing, float max_bend, std::vector<SymbolAnchor>& out) {
    std::vector<TilePoint> points;
    points.reserve(part.size());
    for (const TilePoint& p : part) {
        const TilePoint q = transform.apply(p);
        // Points that are not finite are left out, which joins their neighbours directly; a single
        // one would otherwise spoil every length after it.
        if (std::isfinite(q.x) && std::isfinite(q.y)) points.push_back(q);
    }
    if (points.size() < 2) return;
    // The distance along the line from its start to each point; line_label_anchor gets it together
    // with the points, so both have to stay the same length.
    std::vector<float> running(points.size(), 0.0f);
    float total = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        total += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
        running[i] = total;
    }
    // A line shorter than its label gets no anchor at all.
    if (!std::isfinite(total) || total < label_length) return;
    const float half = label_length / 2;
    // Tries to centre the label at this distance from the start of the line and tells whether an
    // anchor was added.
    auto try_at = [&](float distance) {
        const auto a = line_label_anchor(distance, half, total, points, running, max_bend);
        if (!a) return false;
        out.push_back(SymbolAnchor{a->x, a->y, a->angle});
        return true;
    };
    // This placement has a single candidate, the middle of the line, and no second try elsewhere.
    if (placement == SymbolPlacement::LineCenter) {
        try_at(total * 0.5f);
        return;
    }
    // Keeps a gap of a quarter of the spacing between long labels: with spacing 250, a label of
    // 240 steps by 302.5, while one of 100 keeps the 250.
    const float stretched = label_length + spacing * 0.25f;
    // NaN is sorted out first because max gives no reliable answer with it. The lower bound of 1
    // makes sure that the loop below advances.
    const float step =
        std::isnan(stretched) ? std::max(spacing, 1.0f) : std::max({spacing, stretched, 1.0f});
    // Tells a line that begins in this tile from one that comes in from outside.
    const bool starts_here = tile_rect.holds(points.front().x, points.front().y);
    // A line beginning here puts its first label just past half its length, so that it fits on the
    // line; one that enters from outside starts half a step in. A label of 100 on a step of 250 is
    // tried at 60, 310, 560 and so on.
    float start = starts_here ? 0.6f * label_length : step * 0.5f;
    // Brings the start below one step, so a long label does not skip positions near the beginning.
    start = std::fmod(start, step);
    bool any = false;
    std::size_t tries = 0;
    for (float d = start; d <= total && tries < kLineTries; d += step, ++tries) {
        // try_at stands first so that it runs each time; behind any it would be skipped after the
        // first success.
        any = try_at(d) || any;
    }
    // Gives a short or winding line one last chance at its middle. Only the tile where the line
    // begins does this, so pieces entering from outside add no extra labels.
    if (starts_here && !any) try_at(total * 0.5f);
}

// ---- pole of inaccessibility ----

struct Ring {
    std::vector<TilePoint> points;
};
struct Polygon {
    Ring outer;
    std::vector<Ring> holes;
};

// The shoelace sum. Its sign gives the winding direction, which polygon_anchors uses to tell outer
// rings from holes; an empty ring gives 0.
double signed_area(const std::vector<TilePoint>& ring) {
    double sum = 0;
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
        const TilePoint& a = ring[i];
        // The remainder leads from the last point back to the first, so the ring needs no repeated
        // closing point.
        const TilePoint& b = ring[(i + 1) % n];
        sum += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    return sum / 2;
}

double segment_distance_sq(double px, double py, TilePoint a, TilePoint b) {
    double x = a.x, y = a.y;
    double dx = static_cast<double>(b.x) - x, dy = static_cast<double>(b.y) - y;
    // A segment of no length skips the division and is measured as the single point a.
    if (dx != 0 || dy != 0) {
        // The position of the nearest point along the segment, 0 at a and 1 at b. From (5, 3) to
        // the segment (0, 0)–(10, 0) it is 0.5, and the squared distance is 9.
        const double t = ((px - x) * dx + (py - y) * dy) / (dx * dx + dy * dy);
        if (t > 1) {
            x = b.x;
            y = b.y;
        } else if (t > 0) {
            x += dx * t;
            y += dy * t;
        }
    }
    dx = px - x;
    dy = py - y;
    return dx * dx + dy * dy;
}

// Distance to the nearest edge of any ring: positive inside (even-odd over
// all rings), negative outside, −infinity when no edge gives a distance.
double polygon_distance(const Polygon& polygon, double px, double py) {
    bool inside = false;
    double best = std::numeric_limits<double>::infinity();
    auto ring_pass = [&](const Ring& ring) {
        const auto& pts = ring.points;
        const std::size_t n = pts.size();
        // j trails i by one and starts at the last point, so the closing edge is covered too.
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            const TilePoint a = pts[i];
            const TilePoint b = pts[j];
            // Flips for each edge that crosses the horizontal ray to the right of the point. The
            // first test also rules out level edges, so the division never has a zero divisor.
            if ((a.y > py) != (b.y > py) && px < (static_cast<double>(b.x) - a.x) * (py - a.y) /
                                                         (static_cast<double>(b.y) - a.y) +
                                                     a.x) {
                inside = !inside;
            }
            const double d = segment_distance_sq(px, py, a, b);
            // An edge with unusable coordinates adds no distance instead of spoiling the minimum.
            if (std::isfinite(d)) best = std::min(best, d);
        }
    };
    if (!polygon.outer.points.empty()) ring_pass(polygon.outer);
    for (const Ring& hole : polygon.holes) {
        if (!hole.points.empty()) ring_pass(hole);
    }
    if (!std::isfinite(best)) return -std::numeric_limits<double>::infinity();
    // Squared distances are enough for comparing, so a single root at the end will do.
    const double d = std::sqrt(best);
    return inside ? d : -d;
}

// A square with centre (x, y) and half its side in half. distance is measured at the centre; bound
// is the most that any point in the square could reach.
struct PoleCell {
    double x = 0, y = 0, half = 0, distance = 0, bound = 0;
};
struct CellOrder {
    // std::priority_queue keeps the greatest element on top, so the cell with the highest bound is
    // taken next.
    bool operator()(const PoleCell& a, const PoleCell& b) const { return a.bound < b.bound; }
};

PoleCell make_cell(const Polygon& polygon, double x, double y, double half) {
    const double d = polygon_distance(polygon, x, y);
    // The distance changes by no more than the way moved, and the farthest way within the square
    // is to a corner, half × √2. With half 0 the cell is a single point whose bound equals its
    // distance.
    return PoleCell{x, y, half, d, d + half * std::numbers::sqrt2};
}

// Starts inside out, so the first point sets all four sides. If no point is taken the width stays
// −infinity, which the callers' tests rely on.
struct Bounds {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();
    void take(TilePoint p) {
        min_x = std::min(min_x, double{p.x});
        min_y = std::min(min_y, double{p.y});
        max_x = std::max(max_x, double{p.x});
        max_y = std::max(max_y, double{p.y});
    }
};

// The point of the polygon farthest from its edges, or nothing.
std::optional<SymbolAnchor> pole_of_inaccessibility(const Polygon& polygon, float pixel_ratio) {
    Bounds box;
    for (const TilePoint& p : polygon.outer.points) {
        if (std::isfinite(p.x) && std::isfinite(p.y)) box.take(p);
    }
    const double width = box.max_x - box.min_x;
    const double height = box.max_y - box.min_y;
    // Also turns away a box that never took a point and flat shapes, which have no inside; the
    // divisions by the cell side below need it to be positive.
    if (!(width > 0 && std::isfinite(width) && height > 0 && std::isfinite(height)))
        return std::nullopt;
    const double cell = std::min(width, height);
    const double half = cell / 2;
    // How much better a cell must be able to get to be worth splitting: at least a pixel, or 1/200
    // of the longer side for large shapes. A box of 1000 × 400 at ratio 1 gives 5.
    const double precision = std::max(
        {std::max(static_cast<double>(pixel_ratio), 1.0), std::max(width, height) / 200, 0.001});

    std::priority_queue<PoleCell, std::vector<PoleCell>, CellOrder> queue;
    // The same box of 1000 × 400 has cells of 400, so 2.5 rounds up to three columns and one row;
    // the last cell reaches beyond the box.
    const std::size_t columns =
        std::min(static_cast<std::size_t>(std::ceil(width / cell)), kMaxStartCells);
    const std::size_t rows =
        std::min(static_cast<std::size_t>(std::ceil(height / cell)), kMaxStartCells);
    for (std::size_t i = 0; i < columns; ++i) {
        for (std::size_t j = 0; j < rows; ++j) {
            queue.push(make_cell(polygon, box.min_x + static_cast<double>(i) * cell + half,
                                 box.min_y + static_cast<double>(j) * cell + half, half));
        }
    }

    // The area centroid of the outer ring, or the box centre for a ring
    // without area.
    const double cx_box = box.min_x + width / 2;
    const double cy_box = box.min_y + height / 2;
    double cx = cx_box, cy = cy_box;
    {
        const auto& pts = polygon.outer.points;
        double area = 0, sx = 0, sy = 0;
        for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            const double ax = pts[i].x, ay = pts[i].y, bx = pts[j].x, by = pts[j].y;
            // The cross product of the edge's ends. Summed, it is twice the signed area, so the
            // factor 3 gives the six areas by which the centroid formula divides. The winding sign
            // cancels out.
            const double f = ax * by - bx * ay;
            sx += (ax + bx) * f;
            sy += (ay + by) * f;
            area += f * 3;
        }
        // Guards the division for rings whose area is practically zero, such as a figure eight
        // with equal halves.
        if (std::abs(area) > 1e-12) {
            cx = sx / area;
            cy = sy / area;
        }
    }
    // A good first guess makes the loop discard more cells early. The centroid of a bent shape can
    // lie outside it and have a negative distance, hence the comparison with the box centre.
    PoleCell best = make_cell(polygon, cx, cy, 0);
    const PoleCell box_cell = make_cell(polygon, cx_box, cy_box, 0);
    if (box_cell.distance > best.distance) best = box_cell;

    std::size_t taken = 0;
    while (!queue.empty()) {
        // Has to be a copy, since pop destroys the top element.
        const PoleCell c = queue.top();
        queue.pop();
        ++taken;
        if (c.distance > best.distance) best = c;
        // This cell can't improve on the best by more than the precision. The remaining ones have
        // no higher bound and the best never falls, so from here on the queue only drains.
        if (c.bound - best.distance <= precision) continue;
        if (taken > kMaxCellsTaken) break;
        // Four squares of half the size cover the cell exactly, each with a bound of its own.
        const double h = c.half / 2;
        queue.push(make_cell(polygon, c.x - h, c.y - h, h));
        queue.push(make_cell(polygon, c.x + h, c.y - h, h));
        queue.push(make_cell(polygon, c.x - h, c.y + h, h));
        queue.push(make_cell(polygon, c.x + h, c.y + h, h));
    }
    // Not positive means that no point inside was found, and a label outside its polygon is not
    // wanted.
    if (!(best.distance > 0)) return std::nullopt;
    return SymbolAnchor{static_cast<float>(best.x), static_cast<float>(best.y), std::nullopt};
}

void polygon_anchors(const VectorTileFeature& feature, const TileTransform& transform,
                     const PixelRect& cull, float pixel_ratio, std::vector<SymbolAnchor>& out) {
    std::vector<Polygon> polygons;
    int outer_sign = 0;
    const std::size_t rings = std::min(feature.part_count(), kMaxRings);
    for (std::size_t i = 0; i < rings; ++i) {
        Ring ring;
        for (const TilePoint& p : feature.part(i)) ring.points.push_back(transform.apply(p));
        // Measured after the transform, so rings that collapse to no area in pixels are skipped
        // too.
        const double area = signed_area(ring.points);
        if (!std::isfinite(area) || area == 0) continue;
        const int sign = area > 0 ? 1 : -1;
        // The first usable ring fixes which winding means outer, so either convention of winding
        // order works.
        if (outer_sign == 0) outer_sign = sign;
        if (sign == outer_sign) {
            polygons.push_back(Polygon{std::move(ring), {}});
        } else {
            // There is always a polygon here, because the first usable ring matches its own sign
            // and opens one. A hole belongs to the outer ring before it.
            polygons.back().holes.push_back(std::move(ring));
        }
    }
    for (const Polygon& polygon : polygons) {
        Bounds box;
        for (const TilePoint& p : polygon.outer.points) {
            // Only NaN is left out here. An infinite point widens the box, so that the test below
            // does not discard the polygon on its account.
            if (!std::isnan(p.x) && !std::isnan(p.y)) box.take(p);
        }
        // Sorts out polygons that can't have an anchor in view before the costly search. A box
        // that took no point fails here too.
        if (box.max_x < cull.left || box.min_x > cull.right || box.max_y < cull.top ||
            box.min_y > cull.bottom) {
            continue;
        }
        // At most one anchor per polygon. It may still lie outside this tile; the loop over the
        // anchors in collect_symbols decides that.
        if (auto a = pole_of_inaccessibility(polygon, pixel_ratio)) out.push_back(*a);
    }
}

// The bits of a double as an integer that orders like the total order of
// doubles (−NaN < −∞ < … < −0 < +0 < … < +∞ < +NaN).
std::int64_t total_order_key(double v) {
    auto bits = std::bit_cast<std::int64_t>(v);
    // For a negative number the shift yields 63 ones, which flip everything but the sign bit, so
    // that larger magnitudes order lower. For a positive one it yields 0 and the bits stay as they
    // are.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

float upright_angle(float angle) {
    if (!std::isfinite(angle)) return 0.0f;
    constexpr float kPi = std::numbers::pi_v<float>;
    // Reduces the angle to the range from −π up to π. fmod keeps the sign of its first argument,
    // so a negative remainder is raised by a full turn. An angle of 3 comes out unchanged and is
    // then turned to about −0.14.
    float a = std::fmod(angle + kPi, 2 * kPi);
    if (a < 0) a += 2 * kPi;
    a -= kPi;
    // The two bounds are deliberately not symmetric about ±π/2: a label
    // pointing straight down is turned, one pointing straight up is not.
    if (a > 1.5708964f) return a - kPi;
    if (a <= -1.5706964f) return a + kPi;
    return a;
}

void keep_greatest_symbols(std::vector<SymbolCandidate>& candidates, std::size_t keep) {
    // Besides saving work, this guarantees that the position used below lies before the end.
    if (candidates.size() <= keep) return;
    const auto greater = [](const SymbolCandidate& a, const SymbolCandidate& b) {
        // Comparing the integer keys gives a strict order even when a key is NaN, which
        // nth_element requires and a plain comparison of doubles would not provide.
        return total_order_key(a.key) > total_order_key(b.key);
    };
    // Only splits the greatest from the rest, which is cheaper than a sort. The survivors are in
    // no particular order, and which of several equal keys stay at the boundary is left open.
    std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep),
                     candidates.end(), greater);
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end());
}

// Appends to the collector, which may already hold candidates from other calls. For each feature
// the properties are read once into a shared candidate, the geometry gives the anchors, and every
// anchor in view gets a copy. The early returns leave the collector untouched.
void collect_symbols(SymbolCollector& collector, const SourceTile& tile, const StyleLayer& layer,
                     const PaintView& view, float zoom, double key_base, const SpriteSheet* sheet,
                     std::uint32_t width, std::uint32_t height) {
    const auto decoded = vector_tile::layers_of(tile.tile);
    if (!decoded || !layer.source_layer) return;
    const auto tile_layer =
        std::find_if(decoded->begin(), decoded->end(),
                     [&](const VectorTileLayer& l) { return l.name == *layer.source_layer; });
    if (tile_layer == decoded->end()) return;

    // Where the tile lies in device pixels, and the margin beyond the picture
    // within which candidates are still made.
    const double r = view.resolution;
    const double ox = view.origin_x;
    const double oy = view.origin_y;
    const MercatorBox& clip = tile.clip_area;
    // Tiles that share a clip edge compute the same rounded pixel for it, so their rectangles meet
    // without a gap or an overlap.
    auto rounded = [](double v) { return std::round(static_cast<float>(v)); };
    // North lies at the top, so y is measured downwards from the origin while x runs to the east.
    const PixelRect tile_rect{rounded((clip.west - ox) / r), rounded((oy - clip.north) / r),
                              rounded((clip.east - ox) / r), rounded((oy - clip.south) / r)};
    constexpr float kFloatMax = std::numeric_limits<float>::max();
    // Turns away edges that are not finite, for instance after a division by a resolution of zero,
    // as well as inverted rectangles and sizes beyond the float range.
    if (!std::isfinite(tile_rect.left) || !std::isfinite(tile_rect.top) ||
        !std::isfinite(tile_rect.right) || !std::isfinite(tile_rect.bottom) ||
        !(tile_rect.left <= tile_rect.right) || !(tile_rect.top <= tile_rect.bottom) ||
        !(tile_rect.right - tile_rect.left < kFloatMax) ||
        !(tile_rect.bottom - tile_rect.top < kFloatMax)) {
        return;
    }
    // Anchor positions are divided by this at the end, so it is kept away from zero.
    const float ratio = std::max(view.pixel_ratio, 0.1f);
    const float margin = kMargin * ratio;
    // The part of the tile that lies within the picture, widened by the margin on each side. A
    // ratio of 2 makes that 128 pixels.
    const PixelRect cull{std::max(tile_rect.left, -margin), std::max(tile_rect.top, -margin),
                         std::min(tile_rect.right, static_cast<float>(width) + margin),
                         std::min(tile_rect.bottom, static_cast<float>(height) + margin)};
    if (!(cull.left < cull.right) || !(cull.top < cull.bottom)) return;

    // An extent of 0 would divide by zero below.
    const double extent = tile_layer->extent == 0 ? 1.0 : static_cast<double>(tile_layer->extent);
    // The tile's side in metres, turned into pixels and then into pixels per unit. At zoom 0 with
    // a resolution of 156543.034 the tile is 256 pixels wide, and an extent of 4096 gives 0.0625.
    // Coordinates are relative to tile_area, while the rectangle above comes from clip_area.
    const TileTransform transform{
        (kWorldMetres / std::exp2(static_cast<double>(std::min<std::uint8_t>(tile.zoom, 30))) / r) /
            extent,
        (tile.tile_area.west - ox) / r, (oy - tile.tile_area.north) / r};
    // Runs from 1 up to just below 2 between whole zooms, so that the spacing along lines grows
    // with the tile's content: zoom 14.5 gives about 1.41.
    const float zoom_factor = std::exp2(zoom - std::floor(zoom));

    // Declared outside the loop and only cleared for each feature, so its memory is reused.
    std::vector<SymbolAnchor> anchors;
    for (const VectorTileFeature& feature : tile_layer->features) {
        const EvalContext context = EvalContext::of(feature, zoom);
        if (!layer.filter_matches(context)) continue;
        const SymbolPlacement placement = layer.symbol_placement(context);
        const bool along_lines =
            placement == SymbolPlacement::Line || placement == SymbolPlacement::LineCenter;

        FeatureSymbol symbol;
        SymbolCandidate& c = symbol.candidate;
        if (auto text = layer.text_field(context)) {  // already trimmed
            c.text = std::move(*text);
            base::text::keep_first_chars(c.text, kMaxTextChars);
        }

        // Without a sprite sheet there are no icons, but texts are still collected.
        if (sheet) {
            const auto image = layout_string(layer, "icon-image", context);
            if (image && !image->empty()) {
                if (auto found =
                        sprite::icon(*sheet, *image, layer.paint_color("icon-color", context))) {
                    const float size =
                        layout_wide_number_in(layer, "icon-size", context, 1.0f, 0.0f, 8.0f);
                    const float q = found->pixel_ratio;
                    // Stored in the candidate only if the size below is large enough, so an icon
                    // that is present always has a usable size.
                    SymbolIcon icon;
                    // The image size without the sheet's own pixel ratio, times "icon-size": 40
                    // pixels at ratio 2 and size 1.5 give 30.
                    icon.size = {static_cast<float>(found->image->width) / q * size,
                                 static_cast<float>(found->image->height) / q * size};
                    // Icons under half a pixel are dropped. NaN fails the comparison as well and
                    // goes the same way.
                    if (icon.size[0] >= 0.5f && icon.size[1] >= 0.5f) {
                        const auto offset = layout_pair(layer, "icon-offset", context);
                        // The offset grows with "icon-size", so it stays in proportion to the
                        // image.
                        icon.offset = {offset[0] * size, offset[1] * size};
                        const auto rotate = layer.layout_value("icon-rotate", context);
                        const double* degrees = rotate ? rotate->as_number() : nullptr;
                        // Reduced to 0 up to 360 with the next step: −90 becomes 270.
                        double turn =
                            (degrees && std::isfinite(*degrees)) ? std::fmod(*degrees, 360.0) : 0.0;
                        if (turn < 0) turn += 360.0;
                        // A missing alignment differs from "viewport" too, so icons along lines
                        // turn by default. An angle that is set tells the last loop to add the
                        // line's direction.
                        if (along_lines && layout_string(layer, "icon-rotation-alignment",
                                                         context) != "viewport") {
                            icon.angle = static_cast<float>(turn) * kDegToRad;
                        }
                        // Moved only after its width and height were read above.
                        icon.image = std::move(found->image);
                        c.icon = std::move(icon);
                    }
                }
            }
        }
        // A feature with neither icon nor text ends here, before the remaining properties are
        // evaluated.
        if (!c.icon && c.text.empty()) continue;

        c.text_size = clamp_float(layer.text_size(context), 1.0f, 96.0f);
        // A halo needs both a colour that is not fully transparent and a positive width; only the
        // colour is passed on.
        if (const auto halo = layer.paint_color("text-halo-color", context); halo && halo->a != 0) {
            const auto halo_width = layer.paint_number("text-halo-width", context);
            if (halo_width && *halo_width > 0) c.halo = *halo;
        }
        const auto fonts = layer.text_font(context);
        c.bold = any_name_contains(fonts, {"Bold", "Semibold", "Medium", "Black"});
        c.italic = any_name_contains(fonts, {"Italic", "Oblique"});
        const float sort_key = layer.symbol_sort_key(context).value_or(0.0f);
        // If the property is missing, the candidate keeps the anchor it was built with.
        if (const auto word = layout_string(layer, "text-anchor", context))
            c.anchor = anchor_of_word(*word);
        if (const auto word = layout_string(layer, "text-justify", context)) {
            // Has to follow the anchor, since "auto" is derived from its x shift.
            c.justify = justify_of_word(*word, c.anchor[0]);
        }
        c.text_padding = layout_number_in(layer, "text-padding", context, 2.0f, 0.0f, 100.0f);
        c.icon_padding = layout_number_in(layer, "icon-padding", context, 2.0f, 0.0f, 100.0f);
        c.text_optional = layout_true(layer, "text-optional", context);
        c.icon_optional = layout_true(layer, "icon-optional", context);
        c.text_allow_overlap = layout_true(layer, "text-allow-overlap", context);
        c.icon_allow_overlap = layout_true(layer, "icon-allow-overlap", context);
        c.text_ignore_placement = layout_true(layer, "text-ignore-placement", context);
        c.icon_ignore_placement = layout_true(layer, "icon-ignore-placement", context);
        c.text_color = layer.paint_color("text-color", context).value_or(StyleColor{0, 0, 0, 255});
        c.letter_spacing =
            layout_number_in(layer, "text-letter-spacing", context, 0.0f, -1.0f, 5.0f);
        // Anchor, width limit and offset of the text do not apply along a line, so the anchor read
        // above is overwritten.
        if (along_lines) {
            c.anchor = {0, 0};
            c.max_width = 0;
            c.text_offset = {0, 0};
        } else {
            c.max_width = layout_number_in(layer, "text-max-width", context, 10.0f, 0.0f, 1000.0f);
            c.text_offset = layout_pair(layer, "text-offset", context);
        }
        // The sort key is subtracted: a low one gives a high key and survives the trimming. With a
        // base of 1000000, a sort key of 5 gives 999995.
        c.key = key_base - std::clamp(static_cast<double>(sort_key), -kMaxSortKey, kMaxSortKey);
        symbol.text_viewport =
            layout_string(layer, "text-rotation-alignment", context) == "viewport";
        symbol.icon_keep_upright = layout_true(layer, "icon-keep-upright", context);

        anchors.clear();
        switch (feature.geometry_type) {
            case TileGeometryType::Point:
                // A point has no line to follow, so placement along lines gives it no anchor.
                if (!along_lines) {
                    for (const TilePoint& p : feature.points) {
                        const TilePoint q = transform.apply(p);
                        anchors.push_back(SymbolAnchor{q.x, q.y, std::nullopt});
                    }
                }
                break;
            case TileGeometryType::LineString:
            case TileGeometryType::Polygon:
                if (along_lines) {
                    // The room needed along the line is the wider of text and icon, at least 1, in
                    // device pixels: a text of 80 and an icon of 24 at ratio 2 need 160.
                    float length =
                        text_width_estimate(c.text, c.text_size, c.letter_spacing, c.bold);
                    if (c.icon && std::isfinite(c.icon->size[0]))
                        length = std::max(length, c.icon->size[0]);
                    length = std::max(length, 1.0f) * ratio;
                    // The default of 250 at zoom 14.5 and ratio 1 becomes about 354 pixels.
                    const float spacing = layout_wide_number_in(layer, "symbol-spacing", context,
                                                                250.0f, 1.0f, 10000.0f) *
                                          zoom_factor * ratio;
                    const float bend = layout_wide_number_in(layer, "text-max-angle", context,
                                                             45.0f, 0.0f, 360.0f) *
                                       kDegToRad;
                    // Polygons come here too when placed along lines; their rings are then
                    // labelled like lines.
                    for (std::size_t i = 0; i < feature.part_count(); ++i) {
                        line_anchors(feature.part(i), transform, tile_rect, placement, length,
                                     spacing, bend, anchors);
                    }
                } else if (feature.geometry_type == TileGeometryType::LineString) {
                    for (std::size_t i = 0; i < feature.part_count(); ++i) {
                        const auto part = feature.part(i);
                        if (part.empty()) continue;
                        // With point placement each line part is marked at its first point.
                        const TilePoint q = transform.apply(part.front());
                        anchors.push_back(SymbolAnchor{q.x, q.y, std::nullopt});
                    }
                } else {
                    polygon_anchors(feature, transform, cull, view.pixel_ratio, anchors);
                }
                break;
            case TileGeometryType::Unknown:
                break;
        }

        for (const SymbolAnchor& a : anchors) {
            // Neighbouring tiles share a buffer: only the tile whose
            // rectangle holds the anchor makes the candidate.
            if (!tile_rect.holds(a.x, a.y) || !cull.holds(a.x, a.y)) continue;
            // A copy, since the next anchor of the same feature needs the shared candidate again.
            SymbolCandidate out = symbol.candidate;
            // Back from device pixels to units that do not depend on the pixel ratio.
            out.position = {a.x / ratio, a.y / ratio};
            if (a.angle) {
                // With "viewport" alignment the text keeps the angle it was built with.
                if (!symbol.text_viewport) out.text_angle = upright_angle(*a.angle);
                if (out.icon && out.icon->angle) {
                    // The line's direction plus the icon's own turn. The sum is made upright only
                    // on request, and the flag goes along with the icon.
                    const float sum = *a.angle + *out.icon->angle;
                    out.icon->angle = symbol.icon_keep_upright ? upright_angle(sum) : sum;
                    out.icon->keep_upright = symbol.icon_keep_upright;
                }
            }
            collector.candidates.push_back(std::move(out));
            // Trimming waits until the list has grown to kSymbolTrimAt, so its cost is spread over
            // many additions. It weighs all candidates in the collector, not only those of this
            // tile, and the list may end up longer than kKeptSymbols.
            if (collector.candidates.size() >= kSymbolTrimAt)
                keep_greatest_symbols(collector.candidates, kKeptSymbols);
        }
    }
}

}  // namespace orvella::tiles
