// The picture is a vector of cairo ARGB32 words; every drawing call wraps the
// words in a short-lived cairo image surface, draws, flushes and drops the
// surface, so direct pixel writes between calls never go stale in cairo.
//
// cairo keeps an error in a context once anything goes wrong (a singular or
// NaN matrix, for instance), and its coordinates are 24.8 fixed point, so
// every value is checked, and shapes are clamped near the picture, before
// cairo sees them.
#include "render/pixmap.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvella::render {

namespace {

constexpr std::uint32_t kMaxSide = 32767;

std::uint8_t premul_channel(std::uint8_t c, std::uint8_t a) {
    // c × a / 255, rounded half away from zero (both are non-negative).
    return static_cast<std::uint8_t>((std::uint32_t{c} * a * 2 + 255) / 510);
}

std::uint32_t pack(PremulPixel p) {
    return (std::uint32_t{p.a} << 24) | (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | std::uint32_t{p.b};
}

// A cairo surface over the words of a picture; cairo only reads a source, so
// a const picture may be wrapped for reading.
struct Surface {
    cairo_surface_t* s = nullptr;
    explicit Surface(const Pixmap& pm) {
        auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(pm.words()));
        s = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, static_cast<int>(pm.width()),
                                                static_cast<int>(pm.height()),
                                                static_cast<int>(pm.width()) * 4);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            s = nullptr;
        }
    }
    ~Surface() {
        if (s) {
            cairo_surface_flush(s);
            cairo_surface_finish(s);
            cairo_surface_destroy(s);
        }
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
};

struct Context {
    cairo_t* cr = nullptr;
    explicit Context(cairo_surface_t* s) : cr(cairo_create(s)) {
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            cairo_destroy(cr);
            cr = nullptr;
        }
    }
    ~Context() {
        if (cr) cairo_destroy(cr);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

void set_source(cairo_t* cr, map::Color c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// Draws in one colour, source-over, through a fresh context on the picture.
template <class Draw>
void paint(Pixmap& pm, map::Color color, bool antialias, Draw&& draw) {
    Surface surface(pm);
    if (!surface.s) return;
    Context ctx(surface.s);
    if (!ctx.cr) return;
    cairo_set_antialias(ctx.cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(ctx.cr, CAIRO_OPERATOR_OVER);
    set_source(ctx.cr, color);
    draw(ctx.cr);
}

bool finite_rect(double x, double y, double w, double h) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h) && std::isfinite(x + w) &&
           std::isfinite(y + h) && w >= 0 && h >= 0;
}

// The part of [a, b] that matters for a picture side of `side` pixels with a
// margin: edges far outside become edges just outside, which draws the same
// pixels and keeps cairo's fixed-point coordinates small.
void clamp_span(double& a, double& b, double side, double margin) {
    const double lo = -margin;
    const double hi = side + margin;
    a = std::clamp(a, lo, hi);
    b = std::clamp(b, lo, hi);
}

}  // namespace

Affine Affine::rotate(double radians) {
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    return Affine{c, s, -s, c, 0, 0};
}

Affine Affine::then(const Affine& first, const Affine& second) {
    // second(first(p)): the matrix product second × first.
    return Affine{second.xx * first.xx + second.xy * first.yx,
                  second.yx * first.xx + second.yy * first.yx,
                  second.xx * first.xy + second.xy * first.yy,
                  second.yx * first.xy + second.yy * first.yy,
                  second.xx * first.x0 + second.xy * first.y0 + second.x0,
                  second.yx * first.x0 + second.yy * first.y0 + second.y0};
}

std::optional<Pixmap> Pixmap::create(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    return Pixmap(width, height);
}

PremulPixel Pixmap::pixel(std::uint32_t x, std::uint32_t y) const {
    if (x >= width_ || y >= height_) return {};
    const std::uint32_t w = words_[std::size_t{y} * width_ + x];
    return PremulPixel{static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8),
                       static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 24)};
}

void Pixmap::set_pixel(std::uint32_t x, std::uint32_t y, PremulPixel p) {
    if (x >= width_ || y >= height_) return;
    words_[std::size_t{y} * width_ + x] = pack(p);
}

void Pixmap::fill(map::Color color) {
    const PremulPixel p{premul_channel(color.r, color.a), premul_channel(color.g, color.a),
                        premul_channel(color.b, color.a), color.a};
    std::fill(words_.begin(), words_.end(), pack(p));
}

void Pixmap::fill_rect(double x, double y, double w, double h, map::Color color, bool antialias) {
    if (!finite_rect(x, y, w, h) || color.a == 0) return;
    double x1 = x + w, y1 = y + h;
    clamp_span(x, x1, width_, 2);
    clamp_span(y, y1, height_, 2);
    if (x1 <= x || y1 <= y) return;
    paint(*this, color, antialias, [&](cairo_t* cr) {
        cairo_rectangle(cr, x, y, x1 - x, y1 - y);
        cairo_fill(cr);
    });
}

void Pixmap::stroke_rect(double x, double y, double w, double h, map::Color color, const StrokeStyle& stroke,
                         bool antialias) {
    if (!finite_rect(x, y, w, h) || color.a == 0) return;
    if (!std::isfinite(stroke.width) || stroke.width <= 0) return;
    if (!std::isfinite(stroke.miter_limit) || stroke.miter_limit < 1) return;
    // A side far outside the picture is moved to just beyond the reach of the
    // stroke: its pen then still covers nothing inside.
    const double reach = std::min(stroke.width * stroke.miter_limit, 1e6) + 2;
    double x1 = x + w, y1 = y + h;
    clamp_span(x, x1, width_, reach);
    clamp_span(y, y1, height_, reach);
    paint(*this, color, antialias, [&](cairo_t* cr) {
        cairo_set_line_width(cr, stroke.width);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(cr, stroke.miter_limit);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_rectangle(cr, x, y, x1 - x, y1 - y);
        cairo_stroke(cr);
    });
}

void Pixmap::draw_pixmap(const Pixmap& src, const Affine& t, double opacity, bool bilinear) {
    if (&src == this) return;  // a picture cannot be its own source
    if (!(opacity > 0)) return;
    opacity = std::min(opacity, 1.0);
    for (double v : {t.xx, t.yx, t.xy, t.yy, t.x0, t.y0}) {
        if (!std::isfinite(v)) return;
    }
    const double det = t.xx * t.yy - t.xy * t.yx;
    if (!std::isfinite(det) || det == 0) return;
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.xx, t.yx, t.xy, t.yy, t.x0, t.y0);
    cairo_matrix_t inv = m;
    if (cairo_matrix_invert(&inv) != CAIRO_STATUS_SUCCESS) return;
    for (double v : {inv.xx, inv.yx, inv.xy, inv.yy, inv.x0, inv.y0}) {
        if (!std::isfinite(v)) return;
    }
    // Where the source lands: nothing to do when it misses the picture.
    double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
    const double sw = src.width(), sh = src.height();
    for (auto [px, py] : {std::pair{0.0, 0.0}, {sw, 0.0}, {0.0, sh}, {sw, sh}}) {
        const double dx = t.xx * px + t.xy * py + t.x0;
        const double dy = t.yx * px + t.yy * py + t.y0;
        lo_x = std::min(lo_x, dx), hi_x = std::max(hi_x, dx);
        lo_y = std::min(lo_y, dy), hi_y = std::max(hi_y, dy);
    }
    if (!(hi_x > -1 && lo_x < width_ + 1.0 && hi_y > -1 && lo_y < height_ + 1.0)) return;

    Surface target(*this);
    Surface source(src);
    if (!target.s || !source.s) return;
    Context ctx(target.s);
    if (!ctx.cr) return;
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source.s);
    if (cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(pattern);
        return;
    }
    // The pattern matrix maps picture coordinates to source coordinates.
    cairo_pattern_set_matrix(pattern, &inv);
    cairo_pattern_set_filter(pattern, bilinear ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
    cairo_set_operator(ctx.cr, CAIRO_OPERATOR_OVER);
    // Only the area the source can reach is painted.
    const double cx0 = std::clamp(std::floor(lo_x) - 1, 0.0, static_cast<double>(width_));
    const double cy0 = std::clamp(std::floor(lo_y) - 1, 0.0, static_cast<double>(height_));
    const double cx1 = std::clamp(std::ceil(hi_x) + 1, 0.0, static_cast<double>(width_));
    const double cy1 = std::clamp(std::ceil(hi_y) + 1, 0.0, static_cast<double>(height_));
    cairo_rectangle(ctx.cr, cx0, cy0, cx1 - cx0, cy1 - cy0);
    cairo_clip(ctx.cr);
    cairo_set_source(ctx.cr, pattern);
    cairo_paint_with_alpha(ctx.cr, opacity);
    cairo_pattern_destroy(pattern);
}

namespace {

cairo_status_t append_png_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::vector<std::uint8_t> Pixmap::encode_png() const {
    std::vector<std::uint8_t> out;
    Surface surface(*this);
    if (!surface.s) return out;
    if (cairo_surface_write_to_png_stream(surface.s, append_png_bytes, &out) != CAIRO_STATUS_SUCCESS) out.clear();
    return out;
}

namespace {
thread_local bool t_render_antialias = true;
}  // namespace

bool render_antialias() { return t_render_antialias; }
void set_render_antialias(bool on) { t_render_antialias = on; }

}  // namespace orvella::render
