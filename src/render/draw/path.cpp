// Paths into cairo. cairo's coordinates are 24.8 fixed point (about ±8
// million pixels) and one bad value (a NaN width, a negative dash) leaves a
// context in a sticky error state that silently drops everything after it, so
// every number is checked here: coordinates are held within ±kCoordLimit,
// widths, dashes, opacities and clip rectangles are validated, and a context
// or surface that cairo refuses draws nothing.
#include "render/draw/path.hpp"

#include <algorithm>
#include <cmath>

#include "render/cairo_surface.hpp"

namespace orvella::render {

namespace {

// Far beyond any picture (sides stop at 32,767) and well inside cairo's range.
constexpr float kCoordLimit = 4'000'000.0f;
constexpr float kMaxStrokeWidth = 1'000'000.0f;

float held(float v) { return std::clamp(v, -kCoordLimit, kCoordLimit); }

cairo_operator_t cairo_op(BlendOp op) {
    switch (op) {
        case BlendOp::SourceOver: return CAIRO_OPERATOR_OVER;
        case BlendOp::Multiply: return CAIRO_OPERATOR_MULTIPLY;
        case BlendOp::Screen: return CAIRO_OPERATOR_SCREEN;
        case BlendOp::Overlay: return CAIRO_OPERATOR_OVERLAY;
        case BlendOp::Darken: return CAIRO_OPERATOR_DARKEN;
        case BlendOp::Lighten: return CAIRO_OPERATOR_LIGHTEN;
        case BlendOp::Difference: return CAIRO_OPERATOR_DIFFERENCE;
    }
    return CAIRO_OPERATOR_OVER;
}

void add_path(cairo_t* cr, const PathBuilder& path) {
    const auto verbs = path.verbs();
    const auto points = path.points();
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
            case PathBuilder::Verb::Close: cairo_close_path(cr); break;
        }
    }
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
        cairo_set_fill_rule(cr, clip->rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_clip(cr);
    }
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

// Draws through a fresh context on the picture; nothing when cairo refuses or
// the clip lets nothing through.
template <class Draw>
void with_context(Pixmap& target, bool antialias, BlendOp blend, const ClipRegion* clip, Draw&& draw) {
    detail::CairoSurface surface(target);
    if (!surface.s) return;
    detail::CairoContext ctx(surface.s);
    if (!ctx.cr) return;
    cairo_set_antialias(ctx.cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    if (!apply_clip(ctx.cr, clip)) return;
    cairo_set_operator(ctx.cr, cairo_op(blend));
    draw(ctx.cr);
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

void PathBuilder::append(const PathBuilder& other) {
    std::size_t p = 0;
    for (const auto verb : other.verbs_) {
        switch (verb) {
            case Verb::Move: move_to(other.points_[p].x, other.points_[p].y), ++p; break;
            case Verb::Line: line_to(other.points_[p].x, other.points_[p].y), ++p; break;
            case Verb::Close: close(); break;
        }
    }
}

void fill_path(Pixmap& target, const PathBuilder& path, const Paint& paint, FillRule rule, const ClipRegion* clip) {
    if (path.empty() || paint.color.a == 0) return;
    with_context(target, paint.antialias, paint.blend, clip, [&](cairo_t* cr) {
        detail::set_source_color(cr, paint.color);
        cairo_set_fill_rule(cr, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        add_path(cr, path);
        cairo_fill(cr);
    });
}

void stroke_path(Pixmap& target, const PathBuilder& path, const Paint& paint, const Stroke& stroke,
                 const ClipRegion* clip) {
    if (path.empty() || paint.color.a == 0) return;
    if (!std::isfinite(stroke.width) || !(stroke.width > 0)) return;
    const double width = std::min(stroke.width, kMaxStrokeWidth);
    const double miter = std::isfinite(stroke.miter_limit) ? std::max(stroke.miter_limit, 1.0f) : 4.0;
    // A dash cairo would refuse (negative, not finite, all zero) strokes solid.
    std::vector<double> dashes;
    bool dash_ok = !stroke.dash.empty();
    double total = 0;
    for (float d : stroke.dash) {
        if (!std::isfinite(d) || d < 0) dash_ok = false;
        total += d;
        dashes.push_back(d);
    }
    if (!(total > 0) || !std::isfinite(total)) dash_ok = false;
    with_context(target, paint.antialias, paint.blend, clip, [&](cairo_t* cr) {
        detail::set_source_color(cr, paint.color);
        cairo_set_line_width(cr, width);
        cairo_set_miter_limit(cr, miter);
        switch (stroke.cap) {
            case LineCap::Butt: cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT); break;
            case LineCap::Round: cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND); break;
            case LineCap::Square: cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE); break;
        }
        switch (stroke.join) {
            case LineJoin::Miter: cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER); break;
            case LineJoin::Round: cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND); break;
            case LineJoin::Bevel: cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL); break;
        }
        if (dash_ok) {
            const double phase = std::isfinite(stroke.dash_phase) ? stroke.dash_phase : 0.0;
            cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), phase);
        }
        add_path(cr, path);
        cairo_stroke(cr);
    });
}

void composite(Pixmap& target, const Pixmap& source, int x, int y, float opacity, BlendOp blend,
               const ClipRegion* clip) {
    if (&source == &target) return;  // a picture cannot be its own source
    if (!(opacity > 0)) return;      // also NaN
    const double alpha = std::min(static_cast<double>(opacity), 1.0);
    detail::CairoSurface src(source);
    if (!src.s) return;
    with_context(target, true, blend, clip, [&](cairo_t* cr) {
        cairo_set_source_surface(cr, src.s, x, y);
        cairo_rectangle(cr, x, y, source.width(), source.height());
        cairo_clip(cr);
        cairo_paint_with_alpha(cr, alpha);
    });
}

}  // namespace orvella::render
