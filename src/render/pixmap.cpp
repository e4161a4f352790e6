// The picture is a vector of cairo ARGB32 words, drawn through the short-lived
// surfaces of render/cairo_surface.hpp.
//
// cairo keeps an error in a context once anything goes wrong (a singular or
// NaN matrix, for instance), and its coordinates are 24.8 fixed point, so
// every value is checked, and shapes are clamped near the picture, before
// cairo sees them.
#include "render/pixmap.hpp"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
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

void Pixmap::draw_pixmap(const Pixmap& src, const Affine& t, double opacity, bool bilinear,
                         Edge edge) {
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
    cairo_pattern_set_extend(pattern, edge == Edge::Pad ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    cairo_set_operator(ctx.cr, CAIRO_OPERATOR_OVER);
    // Only the area the source can reach is painted.
    const double cx0 = std::clamp(std::floor(lo_x) - 1, 0.0, static_cast<double>(width_));
    const double cy0 = std::clamp(std::floor(lo_y) - 1, 0.0, static_cast<double>(height_));
    const double cx1 = std::clamp(std::ceil(hi_x) + 1, 0.0, static_cast<double>(width_));
    const double cy1 = std::clamp(std::ceil(hi_y) + 1, 0.0, static_cast<double>(height_));
    cairo_rectangle(ctx.cr, cx0, cy0, cx1 - cx0, cy1 - cy0);
    cairo_clip(ctx.cr);
    if (edge == Edge::Pad) {
        // Padding would fill the whole clip: only the source's own box is drawn.
        cairo_save(ctx.cr);
        cairo_transform(ctx.cr, &m);
        cairo_rectangle(ctx.cr, 0, 0, sw, sh);
        cairo_restore(ctx.cr);
        cairo_clip(ctx.cr);
    }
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

// Straight-alpha channels by alpha and premultiplied channel: c × 255 / a,
// rounded half away from zero, at most 255 (row 0 is all zeros).
struct Unpremultiply {
    std::uint8_t table[256][256];
    Unpremultiply() : table{} {
        for (std::uint32_t a = 1; a < 256; ++a)
            for (std::uint32_t c = 0; c < 256; ++c)
                table[a][c] = static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(255, (c * 255 * 2 + a) / (2 * a)));
    }
};

const Unpremultiply& unpremultiply() {
    static const Unpremultiply table;
    return table;
}

// One picture row as a PNG scan line: the filter byte (none) and the
// straight-alpha R, G, B, A bytes.
void scan_line(const std::uint32_t* words, std::uint32_t width, std::uint8_t* line,
               const Unpremultiply& un) {
    line[0] = 0;
    std::uint8_t* px = line + 1;
    for (std::uint32_t x = 0; x < width; ++x, px += 4) {
        const std::uint32_t w = words[x];
        const std::uint32_t a = w >> 24;
        const std::uint8_t r = static_cast<std::uint8_t>(w >> 16);
        const std::uint8_t g = static_cast<std::uint8_t>(w >> 8);
        const std::uint8_t b = static_cast<std::uint8_t>(w);
        if (a == 255) {
            px[0] = r, px[1] = g, px[2] = b, px[3] = 255;
        } else {
            const std::uint8_t* t = un.table[a];
            px[0] = t[r], px[1] = t[g], px[2] = t[b], px[3] = static_cast<std::uint8_t>(a);
        }
    }
}

// Fast enough for a frame per command, and on maps (large flat areas and
// repeated lines) within a few per cent of the default level's size.
constexpr int kDeflateLevel = 4;
// A smaller match table than zlib's default: a quarter less memory for each
// thread, the same size of file within a fraction of a per cent.
constexpr int kMemLevel = 7;
// The window deflate matches within, and so the history each strip is primed
// with from the rows before it.
constexpr std::size_t kWindow = 32768;
// Strips are at least this much scan-line data: smaller ones would lose
// more to their restarts than their threads gain.
constexpr std::size_t kMinStripBytes = std::size_t{256} << 10;

// One horizontal strip of the picture deflated on its own: a raw deflate
// stream ending on a byte boundary (a sync flush), or the final block for
// the last strip, so that the strips in order make one stream.
struct Strip {
    std::uint32_t first_row = 0, rows = 0;
    std::vector<std::uint8_t> deflated;
    std::uint32_t adler = 1;  // of the strip's scan lines
    std::uint32_t crc = 0;    // of `deflated`
    bool ok = false;
};

class Deflater {
  public:
    Deflater() {
        ok_ = deflateInit2(&z_, kDeflateLevel, Z_DEFLATED, -15, kMemLevel, Z_DEFAULT_STRATEGY) ==
              Z_OK;
    }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    bool ok() const { return ok_; }
    bool reset() { return deflateReset(&z_) == Z_OK; }
    bool prime(const std::uint8_t* history, std::size_t size) {
        return deflateSetDictionary(&z_, history, static_cast<uInt>(size)) == Z_OK;
    }
    // Deflates `size` bytes onto `out` with the flush mode given.
    bool feed(const std::uint8_t* data, std::size_t size, int flush,
              std::vector<std::uint8_t>& out) {
        z_.next_in = const_cast<std::uint8_t*>(data);
        z_.avail_in = static_cast<uInt>(size);
        do {
            if (out.size() == out.capacity())
                out.reserve(std::max<std::size_t>(out.size() * 2, 16384));
            const std::size_t used = out.size();
            out.resize(out.capacity());
            z_.next_out = out.data() + used;
            z_.avail_out = static_cast<uInt>(out.size() - used);
            const int status = deflate(&z_, flush);
            out.resize(out.size() - z_.avail_out);
            if (status == Z_STREAM_ERROR) return false;
            if (status == Z_STREAM_END) return true;
        } while (z_.avail_out == 0 || z_.avail_in != 0);
        return true;
    }

  private:
    z_stream z_{};
    bool ok_ = false;
};

// What one thread deflates with, set up by the calling thread before the
// helpers start, so that their memory comes from where the frame's earlier
// work left room rather than from a fresh heap of each helper.
struct Slot {
    Deflater z;
    std::vector<std::uint8_t> line, history;
    // The history is only wanted where a strip follows another.
    Slot(std::size_t line_bytes, bool with_history)
        : line(line_bytes),
          history(with_history ? ((kWindow + line_bytes - 1) / line_bytes) * line_bytes : 0) {}
};

// Deflates one strip; `last` ends the stream.
void deflate_strip(const std::uint32_t* words, std::uint32_t width, Strip& strip, bool last,
                   Slot& slot) {
    const Unpremultiply& un = unpremultiply();
    const std::size_t line_bytes = slot.line.size();
    Deflater& z = slot.z;
    if (!z.ok() || !z.reset()) return;
    if (strip.first_row > 0) {
        // The end of the rows before, so matches reach back as they would in
        // one unbroken stream.
        const std::uint32_t back = static_cast<std::uint32_t>(
            std::min<std::size_t>(strip.first_row, slot.history.size() / line_bytes));
        std::uint8_t* history = slot.history.data();
        for (std::uint32_t i = 0; i < back; ++i)
            scan_line(words + std::size_t{strip.first_row - back + i} * width, width,
                      history + std::size_t{i} * line_bytes, un);
        const std::size_t held = std::size_t{back} * line_bytes;
        const std::size_t keep = std::min(held, kWindow);
        if (keep > 0 && !z.prime(history + held - keep, keep)) return;
    }
    std::uint8_t* line = slot.line.data();
    uLong adler = adler32(0, nullptr, 0);
    for (std::uint32_t i = 0; i < strip.rows; ++i) {
        scan_line(words + std::size_t{strip.first_row + i} * width, width, line, un);
        adler = adler32(adler, line, static_cast<uInt>(line_bytes));
        const int flush = i + 1 < strip.rows ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        if (!z.feed(line, line_bytes, flush, strip.deflated)) return;
    }
    strip.adler = static_cast<std::uint32_t>(adler);
    strip.crc = static_cast<std::uint32_t>(
        crc32(0, strip.deflated.data(), static_cast<uInt>(strip.deflated.size())));
    strip.ok = true;
}

// The threads a picture is deflated on: the processors this process may run
// on, at most four (each thread holds a deflate state and a stack, and past
// four a frame gains little).
std::size_t encoder_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int usable = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<std::size_t>(std::clamp(usable, 1, 4));
}

// The strips of a picture: two per thread (so that uneven strips even out),
// none below the minimum size.
std::vector<Strip> plan_strips(std::uint32_t width, std::uint32_t height) {
    if (height == 0) return {};
    const std::size_t line_bytes = std::size_t{width} * 4 + 1;
    const std::size_t workers = encoder_threads();
    const std::size_t by_size = std::max<std::size_t>(1, line_bytes * height / kMinStripBytes);
    // One thread deflates the picture in one piece.
    const std::size_t count =
        workers == 1 ? 1 : std::clamp<std::size_t>(std::min(workers * 2, by_size), 1, height);
    std::vector<Strip> strips(count);
    std::uint32_t row = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto rows = static_cast<std::uint32_t>((std::size_t{height} * (i + 1)) / count - row);
        strips[i].first_row = row;
        strips[i].rows = rows;
        row += rows;
    }
    return strips;
}

}  // namespace

// Always colour type 6 (RGBA), also for an opaque picture. Horizontal strips
// are deflated in parallel, each from the picture's own words, so the frame
// is never held twice uncompressed; the pieces join into one zlib stream.
std::vector<std::uint8_t> Pixmap::encode_png() const {
    return encode_png_strips(0);
}

std::vector<std::uint8_t> Pixmap::encode_png_strips(std::uint32_t strip_rows) const {
    std::vector<Strip> strips;
    if (strip_rows == 0) {
        strips = plan_strips(width_, height_);
    } else {
        for (std::uint32_t row = 0; row < height_; row += strip_rows) {
            Strip s;
            s.first_row = row;
            s.rows = std::min(strip_rows, height_ - row);
            strips.push_back(std::move(s));
        }
    }
    if (strips.empty()) return {};  // a picture without rows
    const std::size_t line_bytes = std::size_t{width_} * 4 + 1;
    std::vector<std::unique_ptr<Slot>> slots;
    try {
        const std::size_t threads = std::min(strips.size(), encoder_threads());
        for (std::size_t k = 0; k < threads; ++k)
            slots.push_back(std::make_unique<Slot>(line_bytes, strips.size() > 1));
    } catch (...) {
        if (slots.empty()) return {};
    }
    std::atomic<bool> failed{false};
    std::atomic<std::size_t> next{0};
    // Each thread takes the next strip not yet taken. A failure (memory,
    // say) of one strip fails the picture.
    const auto work = [&](Slot& slot) noexcept {
        for (std::size_t i = next.fetch_add(1); i < strips.size(); i = next.fetch_add(1)) {
            try {
                deflate_strip(words_.data(), width_, strips[i], i + 1 == strips.size(), slot);
            } catch (...) {
                strips[i].ok = false;
            }
            if (!strips[i].ok) failed.store(true, std::memory_order_relaxed);
        }
    };
    // The calling thread works beside its helpers; a helper that cannot be
    // started leaves its share to the others.
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < slots.size(); ++k) {
        try {
            helpers.emplace_back(work, std::ref(*slots[k]));
        } catch (...) {
            break;
        }
    }
    work(*slots[0]);
    for (std::thread& t : helpers) t.join();
    if (failed.load()) return {};

    std::size_t deflated = 0;
    for (const Strip& s : strips) deflated += s.deflated.size();
    const std::size_t idat_length = 2 + deflated + 4;
    if (idat_length > 0x7FFFFFFF) return {};

    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.reserve(8 + 25 + 12 + idat_length + 12);
    std::uint8_t header[13] = {};
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>(width_ >> (24 - 8 * i));
        header[4 + i] = static_cast<std::uint8_t>(height_ >> (24 - 8 * i));
    }
    header[8] = 8;  // bits per channel
    header[9] = 6;  // RGBA
    put_chunk(out, "IHDR", header, sizeof header);

    // IDAT: the zlib header, the strips, the Adler-32 of every scan line.
    put_be32(out, static_cast<std::uint32_t>(idat_length));
    const std::size_t type_at = out.size();
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    const std::uint8_t cmf = 0x78;  // deflate, 32 KiB window
    std::uint8_t flg = 1 << 6;      // the "fast" level class
    flg = static_cast<std::uint8_t>(flg + 31 - (cmf * 256 + flg) % 31);
    out.push_back(cmf);
    out.push_back(flg);
    uLong crc = crc32(0, out.data() + type_at, static_cast<uInt>(out.size() - type_at));
    uLong adler = adler32(0, nullptr, 0);
    for (Strip& s : strips) {
        out.insert(out.end(), s.deflated.begin(), s.deflated.end());
        crc = crc32_combine(crc, s.crc, static_cast<z_off_t>(s.deflated.size()));
        adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(line_bytes * s.rows));
        std::vector<std::uint8_t>().swap(s.deflated);
    }
    const std::size_t tail_at = out.size();
    put_be32(out, static_cast<std::uint32_t>(adler));
    crc = crc32(crc, out.data() + tail_at, 4);
    put_be32(out, static_cast<std::uint32_t>(crc));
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
