// Glyph coverage and the pixel blend that every text ends in.
#include "render/text/rasterize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "render/text/draw.hpp"

namespace orvella::render::text {

namespace raster {

namespace {

// Into [0, right]; a value that is not a number becomes 0.
float clamp_x(float v, float right) {
    return v > right ? right : (v > 0.0f ? v : 0.0f);
}

Point lerp(float t, Point a, Point b) {
    return Point{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

float distance(Point a, Point b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

// A quadratic curve whose control point strays further than this (squared,
// in pixels) from the chord is cut into several lines; more pieces for
// stronger bends.
constexpr float kQuadFlatDeviationSq = 0.333f;
constexpr float kQuadTolerance = 3.0f;
// Pieces per quadratic at most: only absurdly large glyphs get near it.
constexpr std::size_t kMaxQuadPieces = 4096;
// A cubic is halved until its control polygon is within this flatness.
constexpr float kCubicFlatness = 0.35f;
constexpr int kMaxCubicDepth = 16;

void flatten_cubic_rec(Point p0, Point p1, Point p2, Point p3, int depth, std::vector<Point>& out) {
    const float longlen = distance(p0, p1) + distance(p1, p2) + distance(p2, p3);
    const float shortlen = distance(p0, p3);
    const float flatness_sq = longlen * longlen - shortlen * shortlen;
    if (depth < kMaxCubicDepth && flatness_sq > kCubicFlatness * kCubicFlatness) {
        const Point p01 = lerp(0.5f, p0, p1);
        const Point p12 = lerp(0.5f, p1, p2);
        const Point p23 = lerp(0.5f, p2, p3);
        const Point pa = lerp(0.5f, p01, p12);
        const Point pb = lerp(0.5f, p12, p23);
        const Point mid = lerp(0.5f, pa, pb);
        flatten_cubic_rec(p0, p01, pa, mid, depth + 1, out);
        flatten_cubic_rec(mid, pb, p23, p3, depth + 1, out);
    } else {
        out.push_back(p3);
    }
}

}  // namespace

void flatten_quad(Point p0, Point p1, Point p2, std::vector<Point>& out) {
    const float devx = p0.x - 2.0f * p1.x + p2.x;
    const float devy = p0.y - 2.0f * p1.y + p2.y;
    const float devsq = devx * devx + devy * devy;
    if (!(devsq >= kQuadFlatDeviationSq)) {
        out.push_back(p2);
        return;
    }
    const float pieces = std::floor(std::sqrt(std::sqrt(kQuadTolerance * devsq)));
    const std::size_t n =
        1 + static_cast<std::size_t>(std::min(pieces, static_cast<float>(kMaxQuadPieces - 1)));
    const float step = 1.0f / static_cast<float>(n);
    float t = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        t += step;
        out.push_back(lerp(t, lerp(t, p0, p1), lerp(t, p1, p2)));
    }
    out.push_back(p2);
}

void flatten_cubic(Point p0, Point p1, Point p2, Point p3, std::vector<Point>& out) {
    flatten_cubic_rec(p0, p1, p2, p3, 0, out);
}

Accumulator::Accumulator(std::uint32_t width, std::uint32_t rows)
    : width_(width), rows_(rows), cells_(std::size_t{width} * rows + width + 2, 0.0f) {}

void Accumulator::quad(Point p0, Point p1, Point p2) {
    std::vector<Point> pts;
    flatten_quad(p0, p1, p2, pts);
    Point from = p0;
    for (Point p : pts) line(from, p), from = p;
}

void Accumulator::cubic(Point p0, Point p1, Point p2, Point p3) {
    std::vector<Point> pts;
    flatten_cubic(p0, p1, p2, p3, pts);
    Point from = p0;
    for (Point p : pts) line(from, p), from = p;
}

void Accumulator::line(Point p0, Point p1) {
    if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) ||
        !std::isfinite(p1.y))
        return;
    if (width_ == 0 || rows_ == 0) return;
    // The cutting is done in double precision, where no difference of two
    // floats overflows; a line already inside the window passes unchanged.
    double ax = p0.x, ay = p0.y, bx = p1.x, by = p1.y;
    // Rows above and below the window take nothing from a line: keep only
    // the part within a row of it.
    const double lo_y = -1, hi_y = static_cast<double>(rows_) + 1;
    if ((ay < lo_y && by < lo_y) || (ay > hi_y && by > hi_y)) return;
    if (ay < lo_y || ay > hi_y || by < lo_y || by > hi_y) {
        const double dy = by - ay;
        double t0 = (lo_y - ay) / dy, t1 = (hi_y - ay) / dy;
        if (t0 > t1) std::swap(t0, t1);
        t0 = std::max(t0, 0.0), t1 = std::min(t1, 1.0);
        const double dx = bx - ax;
        const double nax = ax + t0 * dx, nay = ay + t0 * dy;
        const double nbx = ax + t1 * dx, nby = ay + t1 * dy;
        ax = nax, ay = nay, bx = nbx, by = nby;
    }
    // Cut where the line crosses the left and right edges; the pieces
    // outside are moved onto the edge they lie beyond.
    const double right = static_cast<double>(width_);
    double ts[4] = {0, 0, 0, 1};
    int n = 1;
    const double lo_x = std::min(ax, bx), hi_x = std::max(ax, bx);
    if (lo_x < 0 && hi_x > 0) ts[n++] = (0 - ax) / (bx - ax);
    if (lo_x < right && hi_x > right) ts[n++] = (right - ax) / (bx - ax);
    if (n == 3 && ts[1] > ts[2]) std::swap(ts[1], ts[2]);
    ts[n++] = 1;
    auto at = [&](int i) {
        if (i == 0)
            return Point{static_cast<float>(std::clamp(ax, 0.0, right)), static_cast<float>(ay)};
        if (i == n - 1)
            return Point{static_cast<float>(std::clamp(bx, 0.0, right)), static_cast<float>(by)};
        const double t = ts[i];
        return Point{static_cast<float>(std::clamp(ax + t * (bx - ax), 0.0, right)),
                     static_cast<float>(ay + t * (by - ay))};
    };
    for (int i = 0; i + 1 < n; ++i) line_inside(at(i), at(i + 1));
}

void Accumulator::line_inside(Point p0, Point p1) {
    if (std::fabs(p0.y - p1.y) <= std::numeric_limits<float>::epsilon()) return;
    float dir = 1.0f;
    if (p0.y > p1.y) {
        std::swap(p0, p1);
        dir = -1.0f;
    }
    const float dxdy = (p1.x - p0.x) / (p1.y - p0.y);
    float x = p0.x;
    if (p0.y < 0.0f) x = clamp_x(x - p0.y * dxdy, static_cast<float>(width_));
    const float right = static_cast<float>(width_);
    const std::int64_t y_begin = p0.y > 0 ? static_cast<std::int64_t>(p0.y) : 0;
    const float y_end_f = std::min(std::ceil(p1.y), static_cast<float>(rows_));
    const std::int64_t y_end = static_cast<std::int64_t>(y_end_f);
    float* a = cells_.data();
    for (std::int64_t y = y_begin; y < y_end; ++y) {
        const std::size_t linestart = static_cast<std::size_t>(y) * width_;
        const float dy =
            std::min(static_cast<float>(y + 1), p1.y) - std::max(static_cast<float>(y), p0.y);
        // Rounding may take the walk a hair past an edge.
        const float xnext = clamp_x(x + dxdy * dy, right);
        const float d = dy * dir;
        const float x0 = std::min(x, xnext), x1 = std::max(x, xnext);
        const float x0floor = std::floor(x0);
        const std::size_t x0i = static_cast<std::size_t>(x0floor);
        const float x1ceil = std::ceil(x1);
        const std::size_t x1i = static_cast<std::size_t>(x1ceil);
        if (x1i <= x0i + 1) {
            const float xmf = 0.5f * (x + xnext) - x0floor;
            a[linestart + x0i] += d - d * xmf;
            a[linestart + x0i + 1] += d * xmf;
        } else {
            const float s = 1.0f / (x1 - x0);
            const float x0f = x0 - x0floor;
            const float a0 = 0.5f * s * (1.0f - x0f) * (1.0f - x0f);
            const float x1f = x1 - x1ceil + 1.0f;
            const float am = 0.5f * s * x1f * x1f;
            a[linestart + x0i] += d * a0;
            if (x1i == x0i + 2) {
                a[linestart + x0i + 1] += d * (1.0f - a0 - am);
            } else {
                const float a1 = s * (1.5f - x0f);
                a[linestart + x0i + 1] += d * (a1 - a0);
                for (std::size_t xi = x0i + 2; xi + 1 < x1i; ++xi) a[linestart + xi] += d * s;
                const float a2 = a1 + static_cast<float>(x1i - x0i - 3) * s;
                a[linestart + x1i - 1] += d * (1.0f - a2 - am);
            }
            a[linestart + x1i] += d * am;
        }
        x = xnext;
    }
}

}  // namespace raster

namespace {

// The coverage buffer is filled in bands of rows so that a huge glyph never
// needs a huge buffer; an ordinary glyph fits in one band.
constexpr std::size_t kBandCells = std::size_t{1} << 20;

// A float to a pixel index, saturating (NaN gives 0).
std::int64_t sat_index(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

}  // namespace

void rasterize_glyph(Pixmap& target, const OutlinedGlyph& glyph, map::Color color,
                     std::optional<float> slant_baseline) {
    if (!glyph.outline || color.a == 0) return;
    if (slant_baseline && !std::isfinite(*slant_baseline)) return;
    const std::int64_t raster_w =
        std::max<std::int64_t>(std::int64_t{glyph.max_x} - glyph.min_x, 0);
    const std::int64_t raster_h =
        std::max<std::int64_t>(std::int64_t{glyph.max_y} - glyph.min_y, 0);
    if (raster_w == 0 || raster_h == 0) return;

    // The outline as lines in raster cells: each outline point (px, py) at
    // (px·hf + (x − min x), (y − min y) − py·vf).
    const float ox = glyph.x - static_cast<float>(glyph.min_x);
    const float oy = glyph.y - static_cast<float>(glyph.min_y);
    auto map_point = [&](float px, float py) {
        return raster::Point{px * glyph.hf + ox, oy - py * glyph.vf};
    };
    std::vector<raster::Point> path;  // pairs of line ends
    {
        std::vector<raster::Point> flat;
        raster::Point start{}, pen{};
        bool open = false;
        auto line_to = [&](raster::Point p) {
            path.push_back(pen);
            path.push_back(p);
            pen = p;
        };
        auto close = [&] {
            if (open && (pen.x != start.x || pen.y != start.y)) line_to(start);
            open = false;
        };
        for (const OutlineSegment& seg : glyph.outline->segments) {
            switch (seg.kind) {
                case OutlineSegment::Kind::MoveTo:
                    close();
                    start = pen = map_point(seg.x0, seg.y0);
                    open = true;
                    break;
                case OutlineSegment::Kind::LineTo:
                    line_to(map_point(seg.x0, seg.y0));
                    open = true;
                    break;
                case OutlineSegment::Kind::QuadTo:
                    flat.clear();
                    raster::flatten_quad(pen, map_point(seg.x0, seg.y0), map_point(seg.x1, seg.y1),
                                         flat);
                    for (raster::Point p : flat) line_to(p);
                    open = true;
                    break;
                case OutlineSegment::Kind::CubicTo:
                    flat.clear();
                    raster::flatten_cubic(pen, map_point(seg.x0, seg.y0), map_point(seg.x1, seg.y1),
                                          map_point(seg.x2, seg.y2), flat);
                    for (raster::Point p : flat) line_to(p);
                    open = true;
                    break;
                case OutlineSegment::Kind::Close:
                    close();
                    break;
            }
        }
        close();
    }
    // An outline with a point that is not a number has no shape to fill.
    for (const raster::Point& p : path) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    }

    // Only the raster cells that can reach the pixmap are computed.
    const std::int64_t tw = target.width(), th = target.height();
    const std::int64_t row_lo = std::clamp<std::int64_t>(-std::int64_t{glyph.min_y}, 0, raster_h);
    const std::int64_t row_hi = std::clamp<std::int64_t>(th - glyph.min_y, 0, raster_h);
    if (row_hi <= row_lo) return;
    std::int64_t col_lo = -std::int64_t{glyph.min_x};
    std::int64_t col_hi = tw - glyph.min_x;
    if (slant_baseline) {
        // A slanted cell moves by (baseline − row − 0.5) × shear and touches
        // two columns.
        const float b = *slant_baseline;
        const float s_top = (b - static_cast<float>(glyph.min_y + row_lo) - 0.5f) * kItalicShear;
        const float s_bottom =
            (b - static_cast<float>(glyph.min_y + row_hi - 1) - 0.5f) * kItalicShear;
        // Shifts beyond a billion columns miss any picture just as well.
        const float limit = 1e9f;
        const std::int64_t s_max =
            sat_index(std::clamp(std::ceil(std::max(s_top, s_bottom)), -limit, limit));
        const std::int64_t s_min =
            sat_index(std::clamp(std::floor(std::min(s_top, s_bottom)), -limit, limit));
        col_lo = col_lo - s_max - 2;
        col_hi = col_hi - s_min + 1;
    }
    col_lo = std::clamp<std::int64_t>(col_lo, 0, raster_w);
    col_hi = std::clamp<std::int64_t>(col_hi, 0, raster_w);
    if (col_hi <= col_lo) return;

    const auto win_w = static_cast<std::uint32_t>(col_hi - col_lo);
    const std::int64_t band_rows =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(kBandCells / win_w));
    const float shift_x = static_cast<float>(col_lo);
    for (std::int64_t band = row_lo; band < row_hi; band += band_rows) {
        const auto rows = static_cast<std::uint32_t>(std::min(band_rows, row_hi - band));
        raster::Accumulator acc(win_w, rows);
        const float shift_y = static_cast<float>(band);
        for (std::size_t i = 0; i + 1 < path.size(); i += 2) {
            const raster::Point a = path[i], b = path[i + 1];
            if (shift_x == 0 && shift_y == 0) {
                acc.line(a, b);
            } else {
                acc.line({a.x - shift_x, a.y - shift_y}, {b.x - shift_x, b.y - shift_y});
            }
        }
        const std::int64_t col0 = glyph.min_x + col_lo;
        const std::int64_t row0 = glyph.min_y + band;
        acc.for_each_cell([&](std::uint32_t c_in, std::uint32_t r_in, float coverage) {
            if (coverage <= 0) return;
            const std::int64_t col = col0 + c_in;
            const std::int64_t row = row0 + r_in;
            if (!slant_baseline) {
                blend_pixel(target, col, row, color, coverage);
                return;
            }
            const float xs = static_cast<float>(col) +
                             (*slant_baseline - static_cast<float>(row) - 0.5f) * kItalicShear;
            const float cf = std::floor(xs);
            const float f = xs - cf;
            const std::int64_t c = sat_index(cf);
            blend_pixel(target, c, row, color, coverage * (1.0f - f));
            if (c < std::numeric_limits<std::int64_t>::max())
                blend_pixel(target, c + 1, row, color, coverage * f);
        });
    }
}

namespace {

// Rounds a non-negative channel value half away from zero and clamps it to
// 255. In double precision v + 0.5 is exact for every float below 2^24, and
// truncation is the floor of a non-negative number, so this equals rounding
// the float itself.
inline std::uint32_t round_channel(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint32_t>(static_cast<double>(v) + 0.5);
}

}  // namespace

void blend_pixel(Pixmap& target, std::int64_t column, std::int64_t row, map::Color color,
                 float coverage) {
    if (!(coverage > 0)) return;  // also a coverage that is not a number
    if (column < 0 || row < 0 || column >= std::int64_t{target.width()} ||
        row >= std::int64_t{target.height()}) {
        return;
    }
    // The pixmap's words are A<<24 | R<<16 | G<<8 | B, premultiplied.
    std::uint32_t& word = target.words()[static_cast<std::size_t>(row) * target.width() +
                                         static_cast<std::size_t>(column)];
    const std::uint32_t dst = word;
    const float e = std::min(coverage, 1.0f) * static_cast<float>(color.a) / 255.0f;
    const float keep = 1.0f - e;
    auto mix = [&](std::uint32_t dst_channel, std::uint8_t src) {
        return round_channel(static_cast<float>(dst_channel) * keep + static_cast<float>(src) * e);
    };
    const std::uint32_t a = round_channel(static_cast<float>(dst >> 24) * keep + 255.0f * e);
    const std::uint32_t r = std::min(mix((dst >> 16) & 0xFF, color.r), a);
    const std::uint32_t g = std::min(mix((dst >> 8) & 0xFF, color.g), a);
    const std::uint32_t b = std::min(mix(dst & 0xFF, color.b), a);
    word = (a << 24) | (r << 16) | (g << 8) | b;
}

}  // namespace orvella::render::text
