// The picture is a vector of cairo ARGB32 words, drawn through the short-lived
// surfaces of render/cairo_surface.hpp.
//
// cairo keeps an error in a context once anything goes wrong (a singular or
// NaN matrix, for instance), and its coordinates are 24.8 fixed point, so
// every value is checked, and shapes are clamped near the picture, before
// cairo sees them.
#include "render/pixmap.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/cairo_surface.hpp"

namespace orvella::render {

namespace {

constexpr std::uint32_t kMaxSide = 32767;

std::uint8_t premul_channel(std::uint8_t c, std::uint8_t a) {
    // c × a / 255, rounded half away from zero (both are non-negative).
    return static_cast<std::uint8_t>((std::uint32_t{c} * a * 2 + 255) / 510);
}

std::uint32_t pack(PremulPixel p) {
    return (std::uint32_t{p.a} << 24) | (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) |
           std::uint32_t{p.b};
}

using Surface = detail::CairoSurface;
using Context = detail::CairoContext;

void set_source(cairo_t* cr, map::Color c) {
    detail::set_source_color(cr, c);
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
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h) &&
           std::isfinite(x + w) && std::isfinite(y + h) && w >= 0 && h >= 0;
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

void Pixmap::stroke_rect(double x, double y, double w, double h, map::Color color,
                         const StrokeStyle& stroke, bool antialias) {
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

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data,
               std::size_t length) {
    put_be32(out, static_cast<std::uint32_t>(length));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (length) out.insert(out.end(), data, data + length);
    put_be32(out, static_cast<std::uint32_t>(
                      crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// One premultiplied channel back to straight alpha, rounded half away from zero.
std::uint8_t unpremul_channel(std::uint32_t c, std::uint32_t a) {
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 * 2 + a) / (2 * a)));
}

}  // namespace

// Always colour type 6 (RGBA), also for an opaque picture, and written row by
// row so that a large frame is never held twice uncompressed.
std::vector<std::uint8_t> Pixmap::encode_png() const {
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t header[13] = {};
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>(width_ >> (24 - 8 * i));
        header[4 + i] = static_cast<std::uint8_t>(height_ >> (24 - 8 * i));
    }
    header[8] = 8;  // bits per channel
    header[9] = 6;  // RGBA
    put_chunk(out, "IHDR", header, sizeof header);

    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return {};
    std::vector<std::uint8_t> compressed;
    std::vector<std::uint8_t> row(std::size_t{width_} * 4 + 1);
    std::uint8_t buffer[65536];
    const auto pump = [&](int flush) {
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            const int status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR) return false;
            compressed.insert(compressed.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
        return true;
    };
    bool ok = true;
    for (std::uint32_t y = 0; y < height_ && ok; ++y) {
        row[0] = 0;  // no filter
        const std::uint32_t* words = words_.data() + std::size_t{y} * width_;
        for (std::uint32_t x = 0; x < width_; ++x) {
            const std::uint32_t w = words[x];
            const std::uint32_t a = w >> 24;
            std::uint8_t* px = &row[1 + std::size_t{x} * 4];
            if (a == 0) {
                px[0] = px[1] = px[2] = px[3] = 0;
                continue;
            }
            px[0] = unpremul_channel((w >> 16) & 0xFF, a);
            px[1] = unpremul_channel((w >> 8) & 0xFF, a);
            px[2] = unpremul_channel(w & 0xFF, a);
            px[3] = static_cast<std::uint8_t>(a);
        }
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        ok = pump(Z_NO_FLUSH);
    }
    if (ok) ok = pump(Z_FINISH);
    deflateEnd(&z);
    if (!ok) return {};
    put_chunk(out, "IDAT", compressed.data(), compressed.size());
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

// Premultiplied channels over white: c + (255 - a) each.
std::vector<std::uint8_t> Pixmap::rgb_over_white() const {
    std::vector<std::uint8_t> out(words_.size() * 3);
    std::uint8_t* at = out.data();
    for (const std::uint32_t w : words_) {
        const std::uint32_t clear = 255 - (w >> 24);
        *at++ = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((w >> 16) & 0xFF) + clear));
        *at++ = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((w >> 8) & 0xFF) + clear));
        *at++ = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (w & 0xFF) + clear));
    }
    return out;
}

namespace {
thread_local bool t_render_antialias = true;
}  // namespace

bool render_antialias() {
    return t_render_antialias;
}
void set_render_antialias(bool on) {
    t_render_antialias = on;
}

}  // namespace orvella::render
