// Paths into cairo. cairo's coordinates are 24.8 fixed point (about ±8
// million pixels) and one bad value (a NaN width, a negative dash) leaves a
// context in a sticky error state that silently drops everything after it, so
// every number is checked here: coordinates are held within ±kCoordLimit,
// widths, dashes, opacities and clip rectangles are validated, and a context
// or surface that cairo refuses draws nothing.
#include "render/draw/path.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "geom/repeats.hpp"
#include "render/cairo_surface.hpp"
#include "render/draw/batch.hpp"

namespace orvella::render {

namespace {

// Far beyond any picture (sides stop at 32,767) and well inside cairo's range.
constexpr float kCoordLimit = 4'000'000.0f;
constexpr float kMaxStrokeWidth = 1'000'000.0f;

float held(float v) {
    return std::clamp(v, -kCoordLimit, kCoordLimit);
}

cairo_operator_t cairo_op(BlendOp op) {
    switch (op) {
        case BlendOp::SourceOver:
            return CAIRO_OPERATOR_OVER;
        case BlendOp::Multiply:
            return CAIRO_OPERATOR_MULTIPLY;
        case BlendOp::Screen:
            return CAIRO_OPERATOR_SCREEN;
        case BlendOp::Overlay:
            return CAIRO_OPERATOR_OVERLAY;
        case BlendOp::Darken:
            return CAIRO_OPERATOR_DARKEN;
        case BlendOp::Lighten:
            return CAIRO_OPERATOR_LIGHTEN;
        case BlendOp::Difference:
            return CAIRO_OPERATOR_DIFFERENCE;
    }
    return CAIRO_OPERATOR_OVER;
}

void add_path(cairo_t* cr, std::span<const PathBuilder::Verb> verbs,
              std::span<const PathPoint> points) {
    std::size_t p = 0;
    for (const auto verb : verbs) {
        switch (verb) {
            case PathBuilder::Verb::Move:
                cairo_move_to(cr, held(points[p].x), held(points[p].y));
                ++p;
                break;
            case PathBuilder::Verb::Line:
                cairo_line_to(cr, held(points[p].x), held(points[p].y));
                ++p;
                break;
            case PathBuilder::Verb::Close:
                cairo_close_path(cr);
                break;
        }
    }
}

void add_path(cairo_t* cr, const PathBuilder& path) {
    add_path(cr, path.verbs(), path.points());
}

bool apply_clip(cairo_t* cr, const ClipRegion* clip) {
    if (!clip) return true;
    if (clip->rect) {
        auto [x0, y0, x1, y1] = *clip->rect;
        for (double v : {x0, y0, x1, y1}) {
            if (std::isnan(v)) return false;
        }
        x0 = std::clamp(x0, -1e6, 1e6), x1 = std::clamp(x1, -1e6, 1e6);
        y0 = std::clamp(y0, -1e6, 1e6), y1 = std::clamp(y1, -1e6, 1e6);
        if (!(x1 > x0 && y1 > y0)) return false;  // an empty clip lets nothing through
        cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        cairo_clip(cr);
    }
    if (clip->path) {
        if (clip->path->empty()) return false;
        add_path(cr, *clip->path);
        cairo_set_fill_rule(cr, clip->rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                : CAIRO_FILL_RULE_WINDING);
        cairo_clip(cr);
    }
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

}  // namespace

void PathBuilder::move_to(float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (!verbs_.empty() && verbs_.back() == Verb::Move) {
        points_.back() = PathPoint{x, y};
    } else {
        verbs_.push_back(Verb::Move);
        points_.push_back(PathPoint{x, y});
    }
    last_move_ = PathPoint{x, y};
}

void PathBuilder::line_to(float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (verbs_.empty()) {
        move_to(x, y);
        return;
    }
    if (verbs_.back() == Verb::Close) {
        verbs_.push_back(Verb::Move);
        points_.push_back(last_move_);
    }
    verbs_.push_back(Verb::Line);
    points_.push_back(PathPoint{x, y});
}

void PathBuilder::close() {
    if (verbs_.empty() || verbs_.back() == Verb::Close) return;
    verbs_.push_back(Verb::Close);
}

void PathBuilder::clear() {
    verbs_.clear();
    points_.clear();
    last_move_ = PathPoint{};
}

void PathBuilder::take_buffers(std::vector<Verb>&& verbs, std::vector<PathPoint>&& points) {
    verbs_ = std::move(verbs);
    points_ = std::move(points);
    clear();
}

void PathBuilder::give_buffers(std::vector<Verb>& verbs, std::vector<PathPoint>& points) {
    verbs = std::move(verbs_);
    points = std::move(points_);
    clear();
}

void PathBuilder::append(const PathBuilder& other) {
    std::size_t p = 0;
    for (const auto verb : other.verbs_) {
        switch (verb) {
            case Verb::Move:
                move_to(other.points_[p].x, other.points_[p].y), ++p;
                break;
            case Verb::Line:
                line_to(other.points_[p].x, other.points_[p].y), ++p;
                break;
            case Verb::Close:
                close();
                break;
        }
    }
}

namespace {

// False when the stroke draws nothing at all.
bool usable_stroke(const Stroke& stroke) {
    return std::isfinite(stroke.width) && stroke.width > 0;
}

void set_pen(cairo_t* cr, const Stroke& stroke) {
    const double width = std::min(stroke.width, kMaxStrokeWidth);
    const double miter =
        std::isfinite(stroke.miter_limit) ? std::max(stroke.miter_limit, 1.0f) : 4.0;
    cairo_set_line_width(cr, width);
    cairo_set_miter_limit(cr, miter);
    switch (stroke.cap) {
        case LineCap::Butt:
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            break;
        case LineCap::Round:
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            break;
        case LineCap::Square:
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
            break;
    }
    switch (stroke.join) {
        case LineJoin::Miter:
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
            break;
        case LineJoin::Round:
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            break;
        case LineJoin::Bevel:
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
            break;
    }
    // A dash cairo would refuse (negative, not finite, all zero) strokes solid.
    if (stroke.dash.empty()) return;
    std::vector<double> dashes;
    double total = 0;
    for (float d : stroke.dash) {
        if (!std::isfinite(d) || d < 0) return;
        total += d;
        dashes.push_back(d);
    }
    if (!(total > 0) || !std::isfinite(total)) return;
    const double phase = std::isfinite(stroke.dash_phase) ? stroke.dash_phase : 0.0;
    cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), phase);
}

// One sub-path: its verbs and points, from a move to the next move.
struct Subpath {
    std::size_t verb = 0, verb_end = 0, point = 0, point_end = 0;
};

std::vector<Subpath> subpaths_of(std::span<const PathBuilder::Verb> verbs) {
    std::vector<Subpath> out;
    std::size_t p = 0;
    for (std::size_t v = 0; v < verbs.size(); ++v) {
        if (verbs[v] == PathBuilder::Verb::Move || out.empty()) {
            if (!out.empty()) out.back().verb_end = v, out.back().point_end = p;
            out.push_back(Subpath{v, v, p, p});
        }
        if (verbs[v] != PathBuilder::Verb::Close) ++p;
    }
    if (!out.empty()) out.back().verb_end = verbs.size(), out.back().point_end = p;
    return out;
}

std::size_t count_moves(std::span<const PathBuilder::Verb> verbs) {
    return static_cast<std::size_t>(
        std::count(verbs.begin(), verbs.end(), PathBuilder::Verb::Move));
}

// What coincident sub-paths become: a stroke draws a repeat over itself, so
// one copy gives the same picture; an even-odd fill counts coverage by
// parity, so two copies cancel; a non-zero fill adds the copies' winding,
// which one copy would not give, so it keeps them all.
enum class Repeats : std::uint8_t { KeepOne, CancelPairs, KeepAll };

// The sub-paths left once coincident ones (the same verbs and the same
// points, bit for bit) are reduced, in their order. Hashed and sorted, so
// O(n log n) in the sub-paths plus one pass over their points.
std::vector<Subpath> reduced_subpaths(std::span<const PathBuilder::Verb> verbs,
                                      std::span<const PathPoint> points, Repeats repeats) {
    std::vector<Subpath> all = subpaths_of(verbs);
    if (repeats == Repeats::KeepAll || all.size() < 2) return all;
    // A point's bits, x above y.
    const auto bits = [&](std::size_t i) {
        return std::uint64_t{std::bit_cast<std::uint32_t>(points[i].x)} << 32 |
               std::bit_cast<std::uint32_t>(points[i].y);
    };
    const auto hash_of = [&](const Subpath& s) {
        std::uint64_t h = s.verb_end - s.verb;
        for (std::size_t v = s.verb; v < s.verb_end; ++v)
            h = geom::hash_mix(h, static_cast<std::uint64_t>(verbs[v]));
        for (std::size_t i = s.point; i < s.point_end; ++i) h = geom::hash_mix(h, bits(i));
        return h;
    };
    // A total order on the bits, so equal sub-paths sit side by side.
    const auto compare = [&](const Subpath& a, const Subpath& b) -> int {
        const std::size_t na = a.verb_end - a.verb, nb = b.verb_end - b.verb;
        if (na != nb) return na < nb ? -1 : 1;
        for (std::size_t i = 0; i < na; ++i)
            if (verbs[a.verb + i] != verbs[b.verb + i])
                return verbs[a.verb + i] < verbs[b.verb + i] ? -1 : 1;
        for (std::size_t i = 0; i < a.point_end - a.point; ++i) {
            const std::uint64_t u = bits(a.point + i), w = bits(b.point + i);
            if (u != w) return u < w ? -1 : 1;
        }
        return 0;
    };
    const std::vector<std::size_t> first = geom::first_equal(
        all.size(), [&](std::size_t i) { return hash_of(all[i]); },
        [&](std::size_t i, std::size_t j) { return compare(all[i], all[j]); });
    // The first of each set of equal sub-paths stands for the set: kept
    // once, or (cancelling pairs) only when the set is odd.
    std::vector<std::size_t> copies(all.size(), 0);
    for (std::size_t f : first) ++copies[f];
    std::vector<bool> keep(all.size(), false);
    for (std::size_t i = 0; i < all.size(); ++i)
        keep[i] = first[i] == i && (repeats == Repeats::KeepOne || copies[i] % 2 == 1);
    std::vector<Subpath> out;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (keep[i]) out.push_back(all[i]);
    return out;
}

void add_subpaths(cairo_t* cr, std::span<const PathBuilder::Verb> verbs,
                  std::span<const PathPoint> points, std::span<const Subpath> subpaths) {
    for (const Subpath& s : subpaths)
        add_path(cr, verbs.subspan(s.verb, s.verb_end - s.verb),
                 points.subspan(s.point, s.point_end - s.point));
}

Repeats repeats_of(bool stroke, FillRule rule) {
    if (stroke) return Repeats::KeepOne;
    return rule == FillRule::EvenOdd ? Repeats::CancelPairs : Repeats::KeepAll;
}

// One fill (no stroke) or stroke on a context, drawn and recorded alike: the
// paint's anti-aliasing first (the clip path takes it too), then the clip,
// the paint and the shape. A path of more than `kPieceSubpaths` sub-paths
// loses its coincident ones (unless `reduced` says that was done already),
// and a stroke is then drawn in pieces of at most that many.
void paint_shape(cairo_t* cr, const Paint& paint, const ClipRegion* clip, FillRule rule,
                 const Stroke* stroke, std::span<const PathBuilder::Verb> verbs,
                 std::span<const PathPoint> points, bool reduced = false) {
    cairo_set_antialias(cr, paint.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    if (!apply_clip(cr, clip)) return;
    cairo_set_operator(cr, cairo_op(paint.blend));
    detail::set_source_color(cr, paint.color);
    if (stroke)
        set_pen(cr, *stroke);
    else
        cairo_set_fill_rule(
            cr, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    if (count_moves(verbs) <= kPieceSubpaths) {
        add_path(cr, verbs, points);
        stroke ? cairo_stroke(cr) : cairo_fill(cr);
        return;
    }
    const std::vector<Subpath> kept =
        reduced ? subpaths_of(verbs)
                : reduced_subpaths(verbs, points, repeats_of(stroke != nullptr, rule));
    if (!stroke) {
        // A fill's rings are filled together: holes need their outlines.
        add_subpaths(cr, verbs, points, kept);
        cairo_fill(cr);
        return;
    }
    for (std::size_t i = 0; i < kept.size(); i += kPieceSubpaths) {
        add_subpaths(
            cr, verbs, points,
            std::span<const Subpath>(kept).subspan(i, std::min(kPieceSubpaths, kept.size() - i)));
        cairo_stroke(cr);
    }
}

// A fresh context on the picture; nothing when cairo refuses.
template <class Draw>
void on_picture(Pixmap& target, Draw&& draw) {
    detail::CairoSurface surface(target);
    if (!surface.s) return;
    detail::CairoContext ctx(surface.s);
    if (ctx.cr) draw(ctx.cr);
}

}  // namespace

PathBuilder polygon_for_nonzero(const PathBuilder& polygon) {
    const auto verbs = polygon.verbs();
    const auto points = polygon.points();
    PathBuilder out;
    for (const Subpath& sp : reduced_subpaths(verbs, points, Repeats::CancelPairs)) {
        const std::span<const PathPoint> ring = points.subspan(sp.point, sp.point_end - sp.point);
        if (ring.empty()) continue;
        // Twice the signed area, in double: a ring of many far points keeps its sign.
        double area = 0;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const PathPoint& a = ring[i];
            const PathPoint& b = ring[(i + 1) % ring.size()];
            area += double(a.x) * double(b.y) - double(b.x) * double(a.y);
        }
        // The outline (the first sub-path, when even-odd kept it) winds one
        // way, every hole the other.
        const bool outline = sp.verb == 0;
        const bool reverse = outline ? area < 0 : area > 0;
        const bool closed =
            sp.verb_end > sp.verb && verbs[sp.verb_end - 1] == PathBuilder::Verb::Close;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const PathPoint& q = reverse ? ring[ring.size() - 1 - i] : ring[i];
            if (i == 0)
                out.move_to(q.x, q.y);
            else
                out.line_to(q.x, q.y);
        }
        if (closed) out.close();
    }
    return out;
}

void fill_path(Pixmap& target, const PathBuilder& path, const Paint& paint, FillRule rule,
               const ClipRegion* clip) {
    if (path.empty() || paint.color.a == 0) return;
    if (auto* batch = DrawBatch::recording(target)) {
        batch->add_fill(target, path, paint, rule, clip);
        return;
    }
    on_picture(target, [&](cairo_t* cr) {
        paint_shape(cr, paint, clip, rule, nullptr, path.verbs(), path.points());
    });
}

void stroke_path(Pixmap& target, const PathBuilder& path, const Paint& paint, const Stroke& stroke,
                 const ClipRegion* clip) {
    if (path.empty() || paint.color.a == 0 || !usable_stroke(stroke)) return;
    if (auto* batch = DrawBatch::recording(target)) {
        batch->add_stroke(target, path, paint, stroke, clip);
        return;
    }
    on_picture(target, [&](cairo_t* cr) {
        paint_shape(cr, paint, clip, FillRule::NonZero, &stroke, path.verbs(), path.points());
    });
}

void composite(Pixmap& target, const Pixmap& source, int x, int y, float opacity, BlendOp blend,
               const ClipRegion* clip) {
    if (&source == &target) return;  // a picture cannot be its own source
    if (!(opacity > 0)) return;      // also NaN
    // Compositing reads and writes whole pictures: recorded drawing lands first.
    if (auto* batch = DrawBatch::recording(target)) batch->flush();
    if (auto* batch = DrawBatch::recording(source)) batch->flush();
    const double alpha = std::min(static_cast<double>(opacity), 1.0);
    detail::CairoSurface src(source);
    if (!src.s) return;
    on_picture(target, [&](cairo_t* cr) {
        if (!apply_clip(cr, clip)) return;
        cairo_set_operator(cr, cairo_op(blend));
        cairo_set_source_surface(cr, src.s, x, y);
        cairo_rectangle(cr, x, y, source.width(), source.height());
        cairo_clip(cr);
        cairo_paint_with_alpha(cr, alpha);
    });
}

// ---- batches ----

namespace {

thread_local DrawBatch* t_batch = nullptr;

// Strips are worth their start-up cost only with enough recorded work.
constexpr std::size_t kOpsPerExtraStrip = 256;
constexpr std::uint32_t kMinStripRows = 64;
constexpr unsigned kMaxStrips = 8;

}  // namespace

struct DrawBatch::Impl {
    enum class Kind : std::uint8_t { Fill, Stroke, Dot, Blit };
    // 40 bytes: a layer of a million markers records a million of these.
    struct Op {
        Kind kind = Kind::Fill;
        std::uint8_t target = 0;
        FillRule rule = FillRule::NonZero;
        bool reduced = false;  // coincident sub-paths already reduced
        Paint paint;
        // Fill, stroke: first verb, end of verbs, first point. Dot: the bits
        // of x, y and opacity. Blit: x, y (held within ±2^30) and the source.
        std::uint32_t a = 0, b = 0, c = 0;
        std::uint32_t stroke = 0;  // into `strokes`
        std::uint32_t clip = 0;    // 1 + index into `clips`, 0 for none
        // Rows the operation may touch, for skipping whole strips.
        float row_min = 0, row_max = 0;
    };

    std::vector<Pixmap*> targets;
    unsigned strips = 0;
    std::vector<Op> ops;
    std::vector<PathBuilder::Verb> verbs;
    std::vector<PathPoint> points;
    std::vector<Stroke> strokes;
    std::vector<ClipRegion> clips;
    std::vector<const Pixmap*> sources;

    void clear() {
        ops.clear(), verbs.clear(), points.clear(), strokes.clear(), clips.clear(), sources.clear();
    }

    std::uint8_t target_index(const Pixmap& t) const {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (targets[i] == &t) return static_cast<std::uint8_t>(i);
        }
        return 0;
    }

    std::uint32_t clip_index(const ClipRegion* clip) {
        if (!clip) return 0;
        // Layers record one mask for all their shapes: repeats share it.
        if (!clips.empty() && clips.back().path == clip->path && clips.back().rule == clip->rule &&
            clips.back().rect == clip->rect) {
            return static_cast<std::uint32_t>(clips.size());
        }
        clips.push_back(*clip);
        return static_cast<std::uint32_t>(clips.size());
    }

    void add_path_op(Op op, const PathBuilder& path, float reach) {
        op.a = static_cast<std::uint32_t>(verbs.size());
        op.c = static_cast<std::uint32_t>(points.size());
        if (count_moves(path.verbs()) > kPieceSubpaths) {
            // Reduced once here rather than by every strip of the replay.
            const auto kept = reduced_subpaths(path.verbs(), path.points(),
                                               repeats_of(op.kind == Kind::Stroke, op.rule));
            for (const Subpath& sp : kept) {
                verbs.insert(verbs.end(), path.verbs().begin() + sp.verb,
                             path.verbs().begin() + sp.verb_end);
                points.insert(points.end(), path.points().begin() + sp.point,
                              path.points().begin() + sp.point_end);
            }
            op.reduced = true;
        } else {
            verbs.insert(verbs.end(), path.verbs().begin(), path.verbs().end());
            points.insert(points.end(), path.points().begin(), path.points().end());
        }
        op.b = static_cast<std::uint32_t>(verbs.size());
        float lo = INFINITY, hi = -INFINITY;
        for (std::size_t i = op.c; i < points.size(); ++i) {
            lo = std::min(lo, points[i].y);
            hi = std::max(hi, points[i].y);
        }
        op.row_min = held(lo) - reach;
        op.row_max = held(hi) + reach;
        ops.push_back(op);
    }

    void replay(std::uint32_t row0, std::uint32_t row1) const;
    void run();
};

namespace {

// The storage of finished batches, kept for the next one on the thread so a
// frame's layers do not fault in fresh pages for every layer.
thread_local std::unique_ptr<DrawBatch::Impl> t_spare;

}  // namespace

DrawBatch::DrawBatch(std::span<Pixmap* const> targets, unsigned strips)
    : impl_(t_spare ? std::move(t_spare) : std::make_unique<Impl>()), previous_(t_batch) {
    impl_->clear();
    impl_->targets.assign(targets.begin(), targets.end());
    impl_->targets.erase(std::remove(impl_->targets.begin(), impl_->targets.end(), nullptr),
                         impl_->targets.end());
    impl_->targets.resize(std::min<std::size_t>(impl_->targets.size(), 255));
    impl_->strips = strips;
    t_batch = this;
}

DrawBatch::~DrawBatch() {
    // The batch must close even when the replay fails: an exception cannot
    // leave a destructor, and the drawing is lost either way.
    try {
        flush();
    } catch (...) {
    }
    t_batch = previous_;
    impl_->clear();
    impl_->targets.clear();
    // Keep the storage unless it grew huge for one exceptional layer.
    if (impl_->points.capacity() <= (std::size_t{1} << 24)) t_spare = std::move(impl_);
}

DrawBatch* DrawBatch::recording(const Pixmap& target) {
    for (DrawBatch* b = t_batch; b; b = b->previous_) {
        for (const Pixmap* t : b->impl_->targets) {
            if (t == &target) return b;
        }
    }
    return nullptr;
}

void DrawBatch::add_fill(Pixmap& target, const PathBuilder& path, const Paint& paint, FillRule rule,
                         const ClipRegion* clip) {
    Impl::Op op;
    op.kind = Impl::Kind::Fill;
    op.target = impl_->target_index(target);
    op.rule = rule;
    op.paint = paint;
    op.clip = impl_->clip_index(clip);
    impl_->add_path_op(op, path, 2.0f);
}

void DrawBatch::add_stroke(Pixmap& target, const PathBuilder& path, const Paint& paint,
                           const Stroke& stroke, const ClipRegion* clip) {
    Impl::Op op;
    op.kind = Impl::Kind::Stroke;
    op.target = impl_->target_index(target);
    op.paint = paint;
    // Consecutive shapes mostly share their pen.
    auto& strokes = impl_->strokes;
    const bool same = !strokes.empty() && strokes.back().width == stroke.width &&
                      strokes.back().miter_limit == stroke.miter_limit &&
                      strokes.back().cap == stroke.cap && strokes.back().join == stroke.join &&
                      strokes.back().dash == stroke.dash &&
                      strokes.back().dash_phase == stroke.dash_phase;
    if (!same) strokes.push_back(stroke);
    op.stroke = static_cast<std::uint32_t>(strokes.size() - 1);
    op.clip = impl_->clip_index(clip);
    // Half the pen, as far again as a mitre may reach, square caps included.
    const float width = std::min(stroke.width, kMaxStrokeWidth);
    const float miter =
        std::isfinite(stroke.miter_limit) ? std::max(stroke.miter_limit, 1.0f) : 4.0f;
    impl_->add_path_op(op, path, width * std::max(miter, 1.5f) + 2.0f);
}

void DrawBatch::add_dot(Pixmap& target, float x, float y, map::Color color, float opacity) {
    if (!std::isfinite(y)) return;  // draws nothing
    Impl::Op op;
    op.kind = Impl::Kind::Dot;
    op.target = impl_->target_index(target);
    op.paint.color = color;
    op.a = std::bit_cast<std::uint32_t>(x);
    op.b = std::bit_cast<std::uint32_t>(y);
    op.c = std::bit_cast<std::uint32_t>(opacity);
    op.row_min = y - 2, op.row_max = y + 2;
    impl_->ops.push_back(op);
}

void DrawBatch::add_blit(Pixmap& target, const Pixmap& source, std::int64_t x, std::int64_t y) {
    constexpr std::int64_t kFar = std::int64_t{1} << 30;  // beyond any picture either way
    Impl::Op op;
    op.kind = Impl::Kind::Blit;
    op.target = impl_->target_index(target);
    op.a = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp(x, -kFar, kFar)));
    op.b = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp(y, -kFar, kFar)));
    auto& sources = impl_->sources;
    if (sources.empty() || sources.back() != &source) sources.push_back(&source);
    op.c = static_cast<std::uint32_t>(sources.size() - 1);
    op.row_min = static_cast<float>(y) - 1;
    op.row_max = static_cast<float>(y) + static_cast<float>(source.height()) + 1;
    impl_->ops.push_back(op);
}

void DrawBatch::Impl::replay(std::uint32_t row0, std::uint32_t row1) const {
    // One surface and context per picture for the whole strip; every shape is
    // drawn between a save and a restore, clipped to the strip's rows.
    struct Canvas {
        std::unique_ptr<detail::CairoSurface> surface;
        std::unique_ptr<detail::CairoContext> ctx;
    };
    std::vector<Canvas> canvases(targets.size());
    auto context_of = [&](std::uint8_t t) -> cairo_t* {
        Canvas& c = canvases[t];
        if (!c.surface) {
            c.surface = std::make_unique<detail::CairoSurface>(*targets[t]);
            if (c.surface->s) c.ctx = std::make_unique<detail::CairoContext>(c.surface->s);
        }
        return c.ctx ? c.ctx->cr : nullptr;
    };
    const float lo = static_cast<float>(row0), hi = static_cast<float>(row1);
    for (const Op& op : ops) {
        if (!(op.row_max >= lo && op.row_min < hi)) continue;
        Pixmap& target = *targets[op.target];
        switch (op.kind) {
            case Kind::Dot:
                detail::blend_dot_rows(target, std::bit_cast<float>(op.a),
                                       std::bit_cast<float>(op.b), op.paint.color,
                                       std::bit_cast<float>(op.c), row0, row1);
                continue;
            case Kind::Blit:
                detail::blend_pixmap_rows(target, *sources[op.c], static_cast<std::int32_t>(op.a),
                                          static_cast<std::int32_t>(op.b), row0, row1);
                continue;
            case Kind::Fill:
            case Kind::Stroke:
                break;
        }
        cairo_t* cr = context_of(op.target);
        if (!cr) continue;
        cairo_save(cr);
        cairo_rectangle(cr, 0, row0, target.width(), static_cast<double>(row1) - row0);
        cairo_clip(cr);
        paint_shape(cr, op.paint, op.clip ? &clips[op.clip - 1] : nullptr, op.rule,
                    op.kind == Kind::Stroke ? &strokes[op.stroke] : nullptr,
                    std::span<const PathBuilder::Verb>(verbs.data() + op.a, op.b - op.a),
                    std::span<const PathPoint>(points.data() + op.c, points.size() - op.c),
                    op.reduced);
        cairo_restore(cr);
        // A context that went wrong would drop everything after it.
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            canvases[op.target].ctx =
                std::make_unique<detail::CairoContext>(canvases[op.target].surface->s);
        }
    }
    // Direct writes (dots, blits) and cairo's work land in the same words:
    // the surfaces are flushed when dropped here.
}

void DrawBatch::Impl::run() {
    std::uint32_t height = 0;
    for (const Pixmap* t : targets) height = std::max(height, t->height());
    if (height == 0) return;
    unsigned n = strips;
    if (n == 0) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // Long lines weigh by their points, small shapes by their count.
        const std::size_t by_work = 1 + (ops.size() + points.size() / 8) / kOpsPerExtraStrip;
        const std::uint32_t by_rows = std::max<std::uint32_t>(1, height / kMinStripRows);
        n = static_cast<unsigned>(std::min<std::size_t>({cores, kMaxStrips, by_work, by_rows}));
    }
    n = std::clamp<unsigned>(n, 1, height);
    auto strip_rows = [&](unsigned s) {
        return std::pair<std::uint32_t, std::uint32_t>{
            static_cast<std::uint32_t>(std::uint64_t{height} * s / n),
            static_cast<std::uint32_t>(std::uint64_t{height} * (s + 1) / n)};
    };
    if (n == 1) {
        replay(0, height);
        return;
    }
    std::vector<std::exception_ptr> errors(n);
    std::vector<std::thread> workers;
    std::vector<unsigned> on_caller;
    workers.reserve(n - 1);
    auto body = [&](unsigned s) {
        try {
            const auto [r0, r1] = strip_rows(s);
            replay(r0, r1);
        } catch (...) {
            errors[s] = std::current_exception();
        }
    };
    for (unsigned s = 1; s < n; ++s) {
        try {
            workers.emplace_back(body, s);
        } catch (...) {
            on_caller.push_back(s);  // no thread to be had: the caller draws this strip
        }
    }
    body(0);
    for (unsigned s : on_caller) body(s);
    for (auto& w : workers) w.join();
    for (auto& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

void DrawBatch::flush() {
    if (impl_->ops.empty()) return;
    // Recording stops while the replay draws, so the workers' own drawing
    // calls (none on this thread) and any nested drawing go straight through.
    DrawBatch* const open = t_batch;
    t_batch = previous_;
    struct Restore {
        DrawBatch* open;
        ~Restore() { t_batch = open; }
    } restore{open};
    Impl& impl = *impl_;
    try {
        impl.run();
    } catch (...) {
        impl.clear();
        throw;
    }
    impl.clear();
}

}  // namespace orvella::render
