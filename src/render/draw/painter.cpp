// The painting half of the feature painter: plain and stacked line strokes,
// polygon fills and outlines, cached point markers and the selection
// highlight.
#include "render/draw/painter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <variant>

#include "base/order.hpp"
#include "base/saturate.hpp"
#include "map/style/renderer.hpp"
#include "render/draw/multipart.hpp"

namespace orvella::render {

namespace {

// Widths of line strokes never go below this (device pixels), so hairlines
// stay visible.
constexpr float kMinLineWidth = 0.5f;
// Dashes that would cut one path into more pieces than this are drawn solid.
constexpr double kMaxDashes = 100'000;
// Sprites of a larger radius are not kept, nor more entries than this.
constexpr std::int64_t kMaxSpriteRadius = 24;
// Entries without a pixmap count too. Nothing is evicted: once the cache is full, markers with a
// new key are drawn directly.
constexpr std::size_t kMaxSprites = 1024;
// Extra room of a highlighted marker's halo beyond its own extent (view px).
constexpr float kHaloRoom = 4;
// How much wider a selected line's highlight band is than its stroke (view px).
constexpr float kHighlightExtraWidth = 3;
// In view pixels; fill_polygons multiplies it by the pixel ratio.
constexpr float kHighlightOutlineWidth = 2;
// Out of 255, so about 16 percent: the polygon's own drawing stays visible through the tint.
constexpr std::uint8_t kHighlightFillAlpha = 40;

// The larger of a value and a floor, a NaN value giving the floor.
float at_least(float v, float floor) {
    return v > floor ? v : floor;
}

Paint solid(map::Color c) {
    return Paint{c, render_antialias()};
}

// A value outside the named cases falls back to round, as it does in join_of.
LineCap cap_of(map::LineCap c) {
    switch (c) {
        case map::LineCap::Butt:
            return LineCap::Butt;
        case map::LineCap::Square:
            return LineCap::Square;
        default:
            return LineCap::Round;
    }
}

LineJoin join_of(map::LineJoin j) {
    switch (j) {
        case map::LineJoin::Miter:
            return LineJoin::Miter;
        case map::LineJoin::Bevel:
            return LineJoin::Bevel;
        default:
            return LineJoin::Round;
    }
}

// Length of every segment of a path, closing segments included.
double path_length(const PathBuilder& path) {
    const auto verbs = path.verbs();
    const auto pts = path.points();
    // Summed in double, with the coordinates widened before subtracting, so long paths of many
    // short segments lose little precision.
    double total = 0;
    std::size_t pi = 0;
    PathPoint start{}, cur{};
    for (const auto verb : verbs) {
        switch (verb) {
            case PathBuilder::Verb::Move:
                start = cur = pts[pi++];
                break;
            case PathBuilder::Verb::Line: {
                const PathPoint p = pts[pi++];
                total += std::hypot(double{p.x} - cur.x, double{p.y} - cur.y);
                cur = p;
                break;
            }
            case PathBuilder::Verb::Close:
                total += std::hypot(double{start.x} - cur.x, double{start.y} - cur.y);
                // Closing returns the current point to the start of the sub-path, so a line that
                // follows without a new move is measured from there.
                cur = start;
                break;
        }
    }
    return total;
}

// Counts moves, since each one begins a sub-path. The dash code compares this with the number of
// recorded phases.
std::size_t subpath_count(const PathBuilder& path) {
    const auto verbs = path.verbs();
    return static_cast<std::size_t>(
        std::count(verbs.begin(), verbs.end(), PathBuilder::Verb::Move));
}

// Each sub-path (from one move to the next) as a path of its own.
std::vector<PathBuilder> split_subpaths(const PathBuilder& path) {
    std::vector<PathBuilder> out;
    const auto pts = path.points();
    std::size_t pi = 0;
    for (const auto verb : path.verbs()) {
        if (verb == PathBuilder::Verb::Move) out.emplace_back();
        // A path whose first verb is not a move still gets a builder, so that back() below is
        // valid.
        if (out.empty()) out.emplace_back();
        PathBuilder& cur = out.back();
        switch (verb) {
            case PathBuilder::Verb::Move:
                cur.move_to(pts[pi].x, pts[pi].y);
                ++pi;
                break;
            case PathBuilder::Verb::Line:
                cur.line_to(pts[pi].x, pts[pi].y);
                ++pi;
                break;
            case PathBuilder::Verb::Close:
                cur.close();
                break;
        }
    }
    return out;
}

// The parallel line of every figure of a path; none when nothing is left.
std::optional<PathBuilder> offset_path(const PathBuilder& path, float distance) {
    PathBuilder out;
    std::vector<PathPoint> run;
    // Offsets the points gathered so far as one polyline and starts over. It runs at every move,
    // which ends the previous figure, and once more after the loop for the last one.
    const auto flush = [&] {
        push_offset_polyline(out, run, distance);
        run.clear();
    };
    const auto pts = path.points();
    std::size_t pi = 0;
    for (const auto verb : path.verbs()) {
        if (verb == PathBuilder::Verb::Move) {
            flush();
            run.push_back(pts[pi++]);
        } else if (verb == PathBuilder::Verb::Line) {
            run.push_back(pts[pi++]);
        }
    }
    flush();
    // An empty result is reported as none, so the caller can remember it and skip the stroke.
    if (out.empty()) return std::nullopt;
    return out;
}

// Where a point lands on the quarter-pixel grid along one axis: the whole
// pixel and the quarter step 0..3.
struct Quarter {
    std::int64_t whole = 0;
    std::uint8_t step = 0;
};
// Rounds to the nearest quarter and carries into the next pixel when that reaches 4. 12.9 gives
// 0.9 * 4 = 3.6, rounded to 4, hence pixel 13 with step 0. Flooring keeps the step non-negative
// left of the origin: -0.3 becomes pixel -1 with step 3, which is -0.25.
Quarter quarter_of(float f) {
    const float i = std::floor(f);
    const float q = std::round((f - i) * 4);
    std::int64_t whole = base::saturating_cast<std::int64_t>(i);
    if (q >= 4) whole = base::sat_add_i64(whole, 1);
    const auto step = static_cast<std::uint8_t>(std::clamp(q, 0.0f, 255.0f));
    return Quarter{whole, static_cast<std::uint8_t>(step % 4)};
}

}  // namespace

// Everything that changes a sprite's pixels within one painter. The pixel ratio is left out
// because each cache belongs to a single painter and is replaced whenever a ratio is assigned from
// another one; a cache shared between ratios would return sprites of the wrong size.
struct MarkerSpriteKey {
    std::uint32_t fill = 0, stroke = 0;
    // Floats are stored as their bits so that equality and hash agree: a NaN size matches itself,
    // while 0 and -0 are separate keys.
    std::uint32_t stroke_width_bits = 0, size_bits = 0;
    std::uint8_t shape = 0, step_x = 0, step_y = 0;
    bool operator==(const MarkerSpriteKey&) const = default;
};

struct MarkerSpriteKeyHash {
    std::size_t operator()(const MarkerSpriteKey& k) const {
        std::uint64_t h = 0xcbf29ce484222325ull;
        const auto mix = [&](std::uint64_t v) {
            h ^= v;
            h *= 0x100000001b3ull;
            // Multiplication carries differences only towards the high bits; this shift brings
            // them back down to the low ones.
            h ^= h >> 29;
        };
        mix(k.fill);
        mix(k.stroke);
        mix(k.stroke_width_bits);
        mix(k.size_bits);
        // The three bytes take separate bit ranges, so different combinations never give the same
        // mixed value.
        mix(std::uint64_t{k.shape} | (std::uint64_t{k.step_x} << 8) |
            (std::uint64_t{k.step_y} << 16));
        return static_cast<std::size_t>(h);
    }
};

// An entry with no pixmap records a failed creation, so it is not attempted again for every marker
// with that key.
class MarkerSpriteCache {
  public:
    // None where the sprite pixmap could not be made.
    std::unordered_map<MarkerSpriteKey, std::optional<Pixmap>, MarkerSpriteKeyHash> sprites;
};

// The view is kept as a pointer and must outlive the painter and all copies of it. The pixel ratio
// is read once here, so a later change in the view does not reach ratio_.
FeaturePainter::FeaturePainter(const RenderView& view, std::optional<map::GlobeView> globe)
    : view_(&view),
      globe_(std::move(globe)),
      ratio_(static_cast<float>(view.pixel_ratio)),
      sprites_(std::make_shared<MarkerSpriteCache>()),
      paths_(std::make_shared<PathBuilderCache>()) {}

FeaturePainter::~FeaturePainter() = default;

// Settings are copied but both caches start empty. Sprites drawn at one ratio must not serve a
// copy whose ratio is then changed, and path buffers are not shared between painters.
FeaturePainter::FeaturePainter(const FeaturePainter& o)
    : padded_extent(o.padded_extent),
      wireframe(o.wireframe),
      view_(o.view_),
      globe_(o.globe_),
      ratio_(o.ratio_),
      sprites_(std::make_shared<MarkerSpriteCache>()),
      paths_(std::make_shared<PathBuilderCache>()) {}

// As with copying, the caches are replaced rather than taken over, because the sprites held so far
// were drawn at the old ratio. The check for self-assignment keeps them when nothing changes.
FeaturePainter& FeaturePainter::operator=(const FeaturePainter& o) {
    if (this == &o) return *this;
    padded_extent = o.padded_extent;
    wireframe = o.wireframe;
    view_ = o.view_;
    globe_ = o.globe_;
    ratio_ = o.ratio_;
    sprites_ = std::make_shared<MarkerSpriteCache>();
    paths_ = std::make_shared<PathBuilderCache>();
    return *this;
}

FeaturePainter FeaturePainter::with_pixel_ratio(float ratio) const {
    // Setting the ratio afterwards is sound only because the copy begins with an empty sprite
    // cache.
    FeaturePainter copy(*this);
    copy.ratio_ = ratio;
    return copy;
}

std::size_t FeaturePainter::sprite_count() const {
    return sprites_->sprites.size();
}

// ---- lines and polygons ----

void FeaturePainter::stroke_lines(Pixmap& target, std::span<const geom::Line> parts,
                                  const Paint& paint, float width) const {
    // The width stays in view pixels here; fill_stroke_path applies the pixel ratio and then the
    // minimum width.
    ShapeStyle style;
    style.line = paint;
    style.pen.width = width;
    style.pen.miter_limit = 4;
    style.pen.cap = LineCap::Round;
    style.pen.join = LineJoin::Round;
    style.min_width = kMinLineWidth;
    draw_multipart_path(*paths_, *this, target, parts, style, FillRule::NonZero);
}

void FeaturePainter::draw_line_strokes_for(Pixmap& target, std::span<const geom::Line> parts,
                                           const map::Symbol& symbol,
                                           std::span<const map::LineStroke> strokes) const {
    // The buffers go back to the cache when this leaves scope, after the strokes are drawn, so the
    // path reference stays valid throughout.
    KeptPath kept(*paths_);
    PathBuilder& path = kept.path();
    // Filled alongside the path, so that dashes can later be started at the right place on each
    // clipped piece.
    SubpathPhases phases;
    for (const geom::Line& part : parts) append_path(path, part, false, phases);
    if (path.empty()) return;
    draw_line_strokes(target, path, symbol, strokes, phases);
}

void FeaturePainter::draw_line_strokes(Pixmap& target, const PathBuilder& path,
                                       const map::Symbol& symbol,
                                       std::span<const map::LineStroke> strokes,
                                       const SubpathPhases& phases) const {
    if (path.empty()) return;
    // Offset paths of this call, by the exact offset.
    std::vector<std::pair<float, std::optional<PathBuilder>>> offsets;
    // Strokes are painted in list order, later ones on top. Each takes its width and colour from
    // the symbol unless it sets its own.
    for (const map::LineStroke& ls : strokes) {
        const float w = ls.width.value_or(symbol.stroke_width);
        const map::Color color = ls.color.value_or(symbol.stroke);
        // Written as a negation so that a NaN width is skipped as well.
        if (!(w > 0) || color.a == 0) continue;

        const PathBuilder* shape = &path;
        if (ls.offset != 0) {
            auto hit = std::find_if(offsets.begin(), offsets.end(),
                                    [&](const auto& e) { return e.first == ls.offset; });
            if (hit == offsets.end()) {
                // The key is the offset in view pixels while the path is built at the scaled
                // distance; the ratio is constant during the call, so equal keys mean equal paths.
                // A result of none is remembered too.
                offsets.emplace_back(ls.offset, offset_path(path, ls.offset * ratio_));
                hit = std::prev(offsets.end());
            }
            if (!hit->second) continue;
            // Points into the vector, which may move its elements when it grows. That is harmless
            // as the pointer is used only in this pass of the loop, after any insertion.
            shape = &*hit->second;
        }

        Stroke s;
        s.width = at_least(w * ratio_, kMinLineWidth);
        s.miter_limit = 4;
        s.cap = cap_of(ls.cap);
        s.join = join_of(ls.join);

        bool dashed = false;
        double period = 0;
        if (ls.dash && ls.dash->count > 0) {
            const auto values = ls.dash->values();
            // An odd pattern is repeated once so that dashes and gaps alternate over a whole
            // period: 4, 2, 1 becomes 4, 2, 1, 4, 2, 1 with period 14. Without this the phase
            // would be reduced by half the true period.
            const std::size_t n = values.size() % 2 == 0 ? values.size() : values.size() * 2;
            std::vector<float> dash;
            dash.reserve(n);
            for (std::size_t i = 0; i < n; ++i) dash.push_back(values[i % values.size()] * ratio_);
            for (const float d : dash) period += d;
            const bool refused =
                std::any_of(dash.begin(), dash.end(), [](float d) { return !(d >= 0); });
            const double length = path_length(*shape);
            // Dashes need non-negative entries, a period of at least one device pixel and a
            // bounded piece count, n / 2 per period. With two entries and period 1.5, a length of
            // 100,000 gives about 66,667 dashes and is accepted, while 200,000 gives about 133,333
            // and is drawn solid. A NaN length or period fails the comparisons and is drawn solid
            // too.
            if (!refused && period >= 1 &&
                static_cast<double>(n) / 2 * (length / period) <= kMaxDashes) {
                s.dash = std::move(dash);
                dashed = true;
            }
        }

        const Paint paint = solid(color);
        // Phases pair with sub-paths by index. If the counts differ, for instance on an offset
        // path, no phase can be matched to its piece, so the whole path is stroked from phase 0.
        if (dashed && !phases.phases.empty() && subpath_count(*shape) == phases.phases.size()) {
            // Each piece starts its dashes where the line itself is at its
            // first point, so the pattern runs on across clipped pieces.
            const auto pieces = split_subpaths(*shape);
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                // Reduced in double before narrowing, which keeps the phase exact far along a
                // line. fmod keeps the sign of its first argument, so a negative phase is moved up
                // by one period: -3 with period 10 becomes 7.
                double phase = std::fmod(static_cast<double>(phases.phases[i]), period);
                if (phase < 0) phase += std::abs(period);
                s.dash_phase = std::isfinite(phase) ? static_cast<float>(phase) : 0.0f;
                stroke_path(target, pieces[i], paint, s);
            }
        } else {
            s.dash_phase = 0;
            stroke_path(target, *shape, paint, s);
        }
    }
}

void FeaturePainter::fill_polygons(Pixmap& target, std::span<const geom::Polygon> polygons,
                                   std::optional<Paint> fill,
                                   std::optional<std::pair<Paint, float>> outline) const {
    // The number of rings, not of polygons, decides whether the shape can go through as one path.
    std::size_t rings = 0;
    for (const geom::Polygon& polygon : polygons) rings += polygon.size();
    // Even-odd: a ring inside another is a hole whatever its direction.
    if (rings <= kPieceSubpaths) {
        ShapeStyle style;
        style.fill = fill;
        if (outline) {
            style.line = outline->first;
            // A width that is zero, negative or NaN becomes 0, which draws no outline. The style
            // sets no minimum width, unlike line strokes.
            style.pen.width = outline->second > 0 ? outline->second : 0;
            style.pen.miter_limit = 4;
            style.pen.cap = LineCap::Butt;
            style.pen.join = LineJoin::Round;
        }
        draw_multipart_path(*paths_, *this, target, polygons, style, FillRule::EvenOdd);
        return;
    }
    // Collects the rings of all groups, so that the outline can be stroked once at the end.
    KeptPath kept(*paths_);
    PathBuilder& path = kept.path();
    {
        // More rings than cairo takes in one piece: filled in groups of
        // whole polygons (a polygon's holes need its outline), which draws
        // the same as one fill wherever the polygons do not overlap.
        // A polygon of more rings than a piece is a group of its own, its
        // rings wound for the non-zero rule.
        PathBuilder group;
        std::size_t in_group = 0;
        const auto fill_group = [&](bool one_large_polygon) {
            if (fill && !group.empty()) {
                if (one_large_polygon)
                    fill_path(target, polygon_for_nonzero(group), *fill, FillRule::NonZero);
                else
                    fill_path(target, group, *fill, FillRule::EvenOdd);
            }
            // Appended even when there is no fill, because the outline still needs these rings.
            path.append(group);
            group.clear();
            in_group = 0;
        };
        for (const geom::Polygon& polygon : polygons) {
            // Closes the current group before a polygon that would take it over the limit, so no
            // polygon is split. If the limit were 100, a group of 90 rings would be filled before
            // a polygon of 20 is added. It also ensures that a polygon above the limit starts with
            // an empty group.
            if (in_group > 0 && in_group + polygon.size() > kPieceSubpaths) fill_group(false);
            for (const geom::Ring& ring : polygon) push_path(group, ring, true);
            in_group += polygon.size();
            if (polygon.size() > kPieceSubpaths) fill_group(true);
        }
        // Fills whatever is left after the last polygon; with an empty group this does nothing.
        fill_group(false);
    }
    if (path.empty()) return;
    // Stroked after all groups are filled, so no later fill can cover an earlier outline.
    if (outline && outline->second > 0) {
        Stroke s;
        s.width = outline->second * ratio_;
        s.miter_limit = 4;
        s.cap = LineCap::Butt;
        s.join = LineJoin::Round;
        stroke_path(target, path, outline->first, s);
    }
}

// ---- markers ----

void FeaturePainter::draw_marker_cached(Pixmap& target, double x, double y,
                                        const map::Symbol& symbol) {
    // The position is rounded to a quarter pixel, so markers with the same look share at most 16
    // sprites, and drawing a repeated one is only a pixel blend.
    const auto [fx, fy] = to_screen(x, y);
    if (!std::isfinite(fx) || !std::isfinite(fy)) return;
    const Quarter qx = quarter_of(fx);
    const Quarter qy = quarter_of(fy);
    // The farthest reach along an axis is the star's tip at 1.2 times half the size, hence 0.6 of
    // the size. Counting the full stroke width, of which only half lies outside, leaves some room.
    const float extent =
        (at_least(symbol.stroke_width, 0) + at_least(symbol.size, 1) * 0.6f) * ratio_;
    // The 3 extra pixels more than cover the shift of up to 0.75 within the sprite. Size 9 with
    // stroke 1 at ratio 2 gives an extent of 12.8, a radius of 16 and a sprite 33 pixels wide.
    const std::int64_t radius =
        base::sat_add_i64(base::saturating_cast<std::int64_t>(std::ceil(extent)), 3);
    const double r = static_cast<double>(radius);
    // Markers wholly outside the target are dropped before they can take up a cache entry.
    // Comparing in double avoids integer overflow for saturated positions.
    if (static_cast<double>(qx.whole) < -r || static_cast<double>(qy.whole) < -r ||
        static_cast<double>(qx.whole) > target.width() + r ||
        static_cast<double>(qy.whole) > target.height() + r) {
        return;
    }

    const MarkerSpriteKey key{symbol.fill.packed(),
                              symbol.stroke.packed(),
                              std::bit_cast<std::uint32_t>(symbol.stroke_width),
                              std::bit_cast<std::uint32_t>(symbol.size),
                              static_cast<std::uint8_t>(symbol.marker),
                              qx.step,
                              qy.step};
    auto& cache = sprites_->sprites;
    auto it = cache.find(key);
    if (it == cache.end()) {
        // Large markers, or new ones once the cache is full, are drawn directly at their exact
        // position instead of the rounded one. At ratio 1 and stroke 1, size 33 gives radius 24
        // and is cached, while size 36 gives 26 and is not.
        if (radius > kMaxSpriteRadius || cache.size() >= kMaxSprites) {
            draw_marker(target, fx, fy, symbol, std::nullopt, ratio_);
            return;
        }
        // The odd side gives the sprite a middle pixel at index radius, which stands for the whole
        // pixel of the position. The radius is at most 24 here, so the conversion cannot overflow.
        const auto side = static_cast<std::uint32_t>(2 * radius + 1);
        std::optional<Pixmap> sprite = Pixmap::create(side, side);
        if (sprite)
            draw_marker_sprite(*sprite, static_cast<std::uint32_t>(radius), qx.step, qy.step,
                               symbol, ratio_);
        // Inserted even when no pixmap was made; the test below tells the two cases apart.
        it = cache.emplace(key, std::move(sprite)).first;
    }
    if (it->second) {
        // Subtracting the radius puts the sprite's middle pixel on the marker's whole pixel; the
        // quarter step is already drawn into the sprite.
        blend_pixmap(target, *it->second, qx.whole - radius, qy.whole - radius);
    } else {
        // No sprite could be made for this key: the marker is still drawn.
        draw_marker(target, fx, fy, symbol, std::nullopt, ratio_);
    }
}

void FeaturePainter::draw_marker_highlighted(Pixmap& target, double x, double y,
                                             const map::Symbol& symbol) const {
    const auto [fx, fy] = to_screen(x, y);
    if (!std::isfinite(fx) || !std::isfinite(fy)) return;
    // The same reach as for cached markers plus kHaloRoom, which exceeds the 1.75 view pixels the
    // halo stroke adds outside the outline.
    const float e =
        (at_least(symbol.stroke_width, 0) + at_least(symbol.size, 1) * 0.6f + kHaloRoom) * ratio_;
    if (fx < -e || fy < -e || fx > static_cast<float>(target.width()) + e ||
        fy > static_cast<float>(target.height()) + e) {
        return;
    }
    // Drawn directly and not through the sprite cache, whose key has no halo and would confuse the
    // two looks.
    draw_marker(target, fx, fy, symbol, kHighlightColor, ratio_);
}

// ---- selection ----

void FeaturePainter::draw_selected(Pixmap& target, const geom::Geometry& geometry,
                                   const map::Symbol& symbol,
                                   std::span<const map::LineStroke> strokes) {
    if (const auto* p = std::get_if<geom::Point>(&geometry.value)) {
        draw_marker_highlighted(target, p->c.x, p->c.y, symbol);
    } else if (const auto* mp = std::get_if<geom::MultiPoint>(&geometry.value)) {
        for (const geom::Coord& c : mp->points) draw_marker_highlighted(target, c.x, c.y, symbol);
    } else if (const auto* ml = std::get_if<geom::MultiLineString>(&geometry.value)) {
        if (!strokes.empty()) {
            // A cyan band under every stroke that is drawn at all.
            std::vector<map::LineStroke> bands;
            for (const map::LineStroke& ls : strokes) {
                const float w = ls.width.value_or(symbol.stroke_width);
                const map::Color color = ls.color.value_or(symbol.stroke);
                // The same test that draw_line_strokes applies. Without it a stroke of width 0
                // would get a visible band 3 pixels wide with nothing on top.
                if (!(w > 0) || color.a == 0) continue;
                // Copying the stroke keeps its offset, dashes, cap and join, so the band follows
                // the shape of the stroke it belongs to.
                map::LineStroke band = ls;
                band.width = w + kHighlightExtraWidth;
                band.color = kHighlightColor;
                bands.push_back(band);
            }
            // All bands are drawn before any stroke; interleaving them would let the band of a
            // later stroke cover an earlier one.
            draw_line_strokes_for(target, ml->lines, symbol, bands);
            draw_line_strokes_for(target, ml->lines, symbol, strokes);
        } else {
            // With no stroke list the symbol's own width is used: a 2 pixel line gets a 5 pixel
            // band, 1.5 showing on either side.
            stroke_lines(target, ml->lines, solid(kHighlightColor),
                         symbol.stroke_width + kHighlightExtraWidth);
            stroke_lines(target, ml->lines, solid(symbol.stroke), symbol.stroke_width);
        }
    } else if (const auto* mpoly = std::get_if<geom::MultiPolygon>(&geometry.value)) {
        // Only the fill gets the reduced alpha; the outline below keeps the highlight colour as it
        // is. The polygon's own symbol is not drawn here, so the tint lies over whatever the
        // target already holds.
        map::Color tint = kHighlightColor;
        tint.a = kHighlightFillAlpha;
        fill_polygons(target, mpoly->polygons, solid(tint),
                      std::pair<Paint, float>{solid(kHighlightColor), kHighlightOutlineWidth});
    }
}

}  // namespace orvella::render
