// Layout shapes through cairo: the path replayed into a short-lived context
// over the picture's words, coordinates held inside cairo's fixed-point range.
#include "render/layout/shape_path.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "render/cairo_surface.hpp"

namespace orvella::render::layout {

namespace {

// Far beyond any picture (sides stop at 32,767) and well inside cairo's range.
constexpr double kCoordLimit = 4'000'000.0;
// Upper limit that stroke_shape puts on line widths, as kCoordLimit does for coordinates.
constexpr double kMaxStrokeWidth = 1'000'000.0;
// The control distance of a cubic quarter circle of radius 1.
constexpr double kQuarter = 0.5522847498307936;

// Clamping does not remove NaN, so callers test drawable() before replaying a path.
double held(double v) {
    return std::clamp(v, -kCoordLimit, kCoordLimit);
}

// Walks verbs and coordinates in step: Move and Line take two numbers, Cubic six and Close none,
// so Move, Line, Cubic, Close uses ten. A new verb must advance i by exactly what its method
// stores, or every later point is read from the wrong place.
void replay(cairo_t* cr, const ShapePath& path) {
    const auto& c = path.coords();
    std::size_t i = 0;
    for (ShapePath::Verb verb : path.verbs()) {
        switch (verb) {
            case ShapePath::Verb::Move:
                cairo_move_to(cr, held(c[i]), held(c[i + 1]));
                i += 2;
                break;
            case ShapePath::Verb::Line:
                cairo_line_to(cr, held(c[i]), held(c[i + 1]));
                i += 2;
                break;
            case ShapePath::Verb::Cubic:
                cairo_curve_to(cr, held(c[i]), held(c[i + 1]), held(c[i + 2]), held(c[i + 3]),
                               held(c[i + 4]), held(c[i + 5]));
                i += 6;
                break;
            case ShapePath::Verb::Close:
                cairo_close_path(cr);
                break;
        }
    }
}

}  // namespace

void ShapePath::move_to(double x, double y) {
    verbs_.push_back(Verb::Move);
    coords_.insert(coords_.end(), {x, y});
}

void ShapePath::line_to(double x, double y) {
    verbs_.push_back(Verb::Line);
    coords_.insert(coords_.end(), {x, y});
}

void ShapePath::cubic_to(double x1, double y1, double x2, double y2, double x, double y) {
    verbs_.push_back(Verb::Cubic);
    coords_.insert(coords_.end(), {x1, y1, x2, y2, x, y});
}

// Adds no coordinates. A close on an empty path or directly after another close is ignored.
void ShapePath::close() {
    if (!verbs_.empty() && verbs_.back() != Verb::Close) verbs_.push_back(Verb::Close);
}

// Guards replay: the path must begin with a Move, and a single non-finite coordinate rejects all
// of it. An empty path is not drawable.
bool ShapePath::drawable() const {
    if (verbs_.empty() || verbs_.front() != Verb::Move) return false;
    return std::all_of(coords_.begin(), coords_.end(), [](double v) { return std::isfinite(v); });
}

// Maps every stored pair alike, whatever its verb. That is enough for cubics too, because
// transforming the control points of a Bézier curve transforms the curve.
ShapePath ShapePath::transformed(const Affine& t) const {
    ShapePath out;
    out.verbs_ = verbs_;
    out.coords_.reserve(coords_.size());
    for (std::size_t i = 0; i + 1 < coords_.size(); i += 2) {
        const double x = coords_[i];
        const double y = coords_[i + 1];
        out.coords_.push_back(t.xx * x + t.xy * y + t.x0);
        out.coords_.push_back(t.yx * x + t.yy * y + t.y0);
    }
    return out;
}

// Takes the sizes as given; non-finite values are caught later by drawable().
ShapePath ShapePath::rectangle(double x, double y, double w, double h) {
    ShapePath p;
    p.move_to(x, y);
    p.line_to(x + w, y);
    p.line_to(x + w, y + h);
    p.line_to(x, y + h);
    p.close();
    return p;
}

// Four cubic quarters from the rightmost point through the bottom, left and top. The control
// points lie along the tangents at kQuarter of each radius: a width of 20 gives rx 10 and kx about
// 5.52. An empty or non-finite box yields nothing.
std::optional<ShapePath> ShapePath::ellipse(double x, double y, double w, double h) {
    if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h)) ||
        !(w > 0) || !(h > 0))
        return std::nullopt;
    const double rx = w / 2, ry = h / 2;
    const double cx = x + rx, cy = y + ry;
    const double kx = kQuarter * rx, ky = kQuarter * ry;
    ShapePath p;
    p.move_to(cx + rx, cy);
    p.cubic_to(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    p.cubic_to(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    p.cubic_to(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    p.cubic_to(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    p.close();
    return p;
}

// Draws nothing for a fully transparent colour, an undrawable path, or when no surface or context
// can be had; the caller is not told.
void fill_shape(Pixmap& target, const ShapePath& path, map::Color color, bool antialias) {
    if (color.a == 0 || !path.drawable()) return;
    detail::CairoSurface surface(target);
    if (!surface.s) return;
    detail::CairoContext ctx(surface.s);
    if (!ctx.cr) return;
    cairo_set_antialias(ctx.cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    // With the winding rule, overlapping parts that run the same way stay filled instead of
    // leaving holes.
    cairo_set_fill_rule(ctx.cr, CAIRO_FILL_RULE_WINDING);
    detail::set_source_color(ctx.cr, color);
    replay(ctx.cr, path);
    cairo_fill(ctx.cr);
}

void stroke_shape(Pixmap& target, const ShapePath& path, map::Color color, double width,
                  bool antialias) {
    if (color.a == 0 || !path.drawable() || !std::isfinite(width) || !(width > 0)) return;
    detail::CairoSurface surface(target);
    if (!surface.s) return;
    detail::CairoContext ctx(surface.s);
    if (!ctx.cr) return;
    cairo_set_antialias(ctx.cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(ctx.cr, std::min(width, kMaxStrokeWidth));
    cairo_set_line_join(ctx.cr, CAIRO_LINE_JOIN_MITER);
    // At a limit of 4, corners sharper than about 29° are bevelled, which keeps narrow arrow tips
    // from growing long spikes.
    cairo_set_miter_limit(ctx.cr, 4.0);
    // Butt caps end an open line exactly at its end points, so scale bar ticks keep their computed
    // length.
    cairo_set_line_cap(ctx.cr, CAIRO_LINE_CAP_BUTT);
    detail::set_source_color(ctx.cr, color);
    replay(ctx.cr, path);
    cairo_stroke(ctx.cr);
}

// Clears what lies outside the path in two steps: the path is filled into a separate coverage
// mask, which is then applied to the picture. On false the mask has not been applied, so the
// picture still has its content outside the path.
bool keep_inside(Pixmap& target, const ShapePath& path) {
    if (!path.drawable()) return false;
    const int w = static_cast<int>(target.width());
    const int h = static_cast<int>(target.height());
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    // Cairo reports a failed creation through the surface's status, not a null pointer, and the
    // surface is still released.
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(mask);
        return false;
    }
    bool done = false;
    {
        // This context lives in its own scope, so it is gone before the mask is used as a source
        // and destroyed.
        detail::CairoContext mctx(mask);
        if (mctx.cr) {
            cairo_set_antialias(mctx.cr, CAIRO_ANTIALIAS_DEFAULT);
            cairo_set_fill_rule(mctx.cr, CAIRO_FILL_RULE_WINDING);
            cairo_set_source_rgba(mctx.cr, 0, 0, 0, 1);
            replay(mctx.cr, path);
            cairo_fill(mctx.cr);
            // Cairo keeps the first error in the context, so one check covers all the calls above.
            // Applying a mask that failed to fill could erase the picture.
            done = cairo_status(mctx.cr) == CAIRO_STATUS_SUCCESS;
        }
    }
    if (done) {
        detail::CairoSurface surface(target);
        if (surface.s) {
            detail::CairoContext ctx(surface.s);
            if (ctx.cr) {
                // DEST_IN keeps each pixel scaled by the mask's coverage.
                cairo_set_operator(ctx.cr, CAIRO_OPERATOR_DEST_IN);
                // Pixels without coverage become transparent, and those at half coverage keep half
                // their value, which gives a smooth edge.
                cairo_mask_surface(ctx.cr, mask, 0, 0);
            } else {
                done = false;
            }
        } else {
            done = false;
        }
    }
    cairo_surface_destroy(mask);
    return done;
}

}  // namespace orvella::render::layout
