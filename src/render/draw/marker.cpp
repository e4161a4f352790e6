// Point markers and the integer pixel blending that puts small images and
// soft dots onto a frame.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/saturate.hpp"
#include "map/style/renderer.hpp"
#include "render/draw/batch.hpp"
#include "render/draw/painter.hpp"

namespace orvella::render {

namespace {

// Draws vector point markers and blends small pictures and soft dots onto a pixmap with integer
// arithmetic. A marker's outline is built once as a path, then stroked for the halo, filled and
// stroked again, so each layer covers the one below. The two blend entry points hand their work to
// a batch when one is recording for the target, and otherwise run the row routines at once over
// the full height. Those routines take a row range and touch no target row outside it, so separate
// ranges can be blended independently. Pixel words hold alpha in the top byte and colour channels
// already multiplied by it.
constexpr double kPi = std::numbers::pi;
// Circles and squares whose box side reaches this are not drawn: the box
// cannot be formed in 32-bit floats.
constexpr double kMaxBoxSide = 3.4e38;
// Circles are drawn as polygons whose sagitta stays below this (device px).
constexpr double kCircleTolerance = 0.05;

// The larger of a value and a floor, a NaN value giving the floor.
float at_least(float v, float floor) {
    return v > floor ? v : floor;
}

bool finite(double v) {
    return std::isfinite(v);
}

// The marker outline around (x, y); false when it cannot be built.
bool marker_path(PathBuilder& path, double x, double y, double g, map::MarkerShape shape) {
    // Corners are computed in double and narrowed to float only at the end, so a corner that
    // overflows on narrowing can still be detected before anything is added to the path.
    std::vector<std::array<double, 2>> pts;
    switch (shape) {
        case map::MarkerShape::Circle: {
            const double side = 2 * g;
            if (!finite(x - g) || !finite(y - g) || !finite(x + g) || !finite(y + g) ||
                !(side < kMaxBoxSide)) {
                return false;
            }
            // Enough corners that the polygon departs from the circle by less
            // than the tolerance; the count is bounded for huge markers.
            const double c = 1 - kCircleTolerance / std::max(g, kCircleTolerance);
            // A chord spanning the angle 2·acos(c) has a sagitta equal to the tolerance, which
            // gives pi / acos(c) corners. For g = 10, c is 0.995, the quotient about 31.4 and the
            // count 32.
            double n = std::ceil(kPi / std::acos(std::clamp(c, -1.0, 1.0)));
            n = base::clamp_finite(n, 8.0, 8.0, 1024.0);
            const int count = static_cast<int>(n);
            for (int i = 0; i < count; ++i) {
                const double a = 2 * kPi * i / count;
                pts.push_back({x + g * std::cos(a), y + g * std::sin(a)});
            }
            break;
        }
        case map::MarkerShape::Square: {
            const double h = 0.9 * g;
            if (!finite(x - h) || !finite(y - h) || !finite(x + h) || !finite(y + h) ||
                !(2 * h < kMaxBoxSide)) {
                return false;
            }
            pts = {{x - h, y - h}, {x + h, y - h}, {x + h, y + h}, {x - h, y + h}};
            break;
        }
        case map::MarkerShape::Triangle:
            pts = {{x, y - 1.1 * g}, {x + g, y + 0.75 * g}, {x - g, y + 0.75 * g}};
            break;
        case map::MarkerShape::Diamond:
            pts = {{x, y - 1.15 * g}, {x + 0.9 * g, y}, {x, y + 1.15 * g}, {x - 0.9 * g, y}};
            break;
        case map::MarkerShape::Star:
            for (int i = 0; i < 10; ++i) {
                // Ten corners alternate between the outer and inner radius, 36 degrees apart.
                // Starting at -pi/2 puts the first tip straight up, since y grows downwards.
                const double a = i * kPi / 5 - kPi / 2;
                const double r = (i % 2 == 0 ? 1.2 : 0.5) * g;
                pts.push_back({x + r * std::cos(a), y + r * std::sin(a)});
            }
            break;
        default:
            return false;
    }
    // The triangle, diamond and star have no range check of their own, so a NaN or infinite centre
    // is caught here. Nothing has been added to the path yet when this fails.
    for (const auto& p : pts) {
        if (!std::isfinite(static_cast<float>(p[0])) || !std::isfinite(static_cast<float>(p[1])))
            return false;
    }
    path.move_to(static_cast<float>(pts[0][0]), static_cast<float>(pts[0][1]));
    for (std::size_t i = 1; i < pts.size(); ++i)
        path.line_to(static_cast<float>(pts[i][0]), static_cast<float>(pts[i][1]));
    path.close();
    return true;
}

Stroke marker_stroke(float width) {
    Stroke s;
    s.width = width;
    s.miter_limit = 4;
    s.cap = LineCap::Butt;
    s.join = LineJoin::Round;
    return s;
}

// Channel c (shift 0, 8, 16, 24) of a pixel word.
inline std::uint32_t chan(std::uint32_t w, int shift) {
    return (w >> shift) & 0xFFu;
}

}  // namespace

void draw_marker(Pixmap& target, float x, float y, const map::Symbol& symbol,
                 std::optional<map::Color> halo, float ratio) {
    // Half the symbol size in device pixels. A size below 1 or NaN counts as 1, so a marker with
    // such a size is still drawn.
    const double g = static_cast<double>(at_least(symbol.size, 1)) * ratio * 0.5;
    PathBuilder path;
    if (!marker_path(path, x, y, g, symbol.marker)) return;
    const bool aa = render_antialias();
    // The halo goes first because its stroke is centred on the outline: the fill then covers its
    // inner half, leaving 1.75 view pixels showing outside an opaque marker.
    if (halo) stroke_path(target, path, Paint{*halo, aa}, marker_stroke(3.5f * ratio));
    fill_path(target, path, Paint{symbol.fill, aa}, FillRule::NonZero);
    if (symbol.stroke_width > 0 && symbol.stroke.a != 0) {
        stroke_path(target, path, Paint{symbol.stroke, aa},
                    marker_stroke(symbol.stroke_width * ratio));
    }
}

void draw_marker_sprite(Pixmap& sprite, std::uint32_t radius, int qx, int qy,
                        const map::Symbol& symbol, float ratio) {
    // The marker's centre sits at the radius plus quarter-pixel steps: radius 8 and qx = 3 give
    // 8.75. The caller places the sprite at whole pixels and must subtract the same radius.
    const float r = static_cast<float>(radius);
    draw_marker(sprite, r + static_cast<float>(qx) * 0.25f, r + static_cast<float>(qy) * 0.25f,
                symbol, std::nullopt, ratio);
}

void blend_pixmap(Pixmap& target, const Pixmap& source, std::int64_t x, std::int64_t y) {
    if (auto* batch = DrawBatch::recording(target)) {
        batch->add_blit(target, source, x, y);
        return;
    }
    detail::blend_pixmap_rows(target, source, x, y, 0, target.height());
}

void blend_dot(Pixmap& target, float x, float y, map::Color color, float opacity) {
    if (auto* batch = DrawBatch::recording(target)) {
        batch->add_dot(target, x, y, color, opacity);
        return;
    }
    detail::blend_dot_rows(target, x, y, color, opacity, 0, target.height());
}

void detail::blend_pixmap_rows(Pixmap& target, const Pixmap& source, std::int64_t x, std::int64_t y,
                               std::uint32_t row0, std::uint32_t row1) {
    const std::int64_t tw = target.width(), th = target.height();
    const std::int64_t sw = source.width(), sh = source.height();
    // Offsets are clamped far enough out that the sums below cannot overflow
    // and still miss the target.
    x = std::clamp<std::int64_t>(x, -(std::int64_t{1} << 40), std::int64_t{1} << 40);
    y = std::clamp<std::int64_t>(y, -(std::int64_t{1} << 40), std::int64_t{1} << 40);
    // Everything from here on works on the overlap of source, target and row range. An offset may
    // be negative; the source is then read from col - x and row - y onwards, never before its
    // start.
    const std::int64_t x0 = std::max<std::int64_t>(x, 0), x1 = std::min(tw, x + sw);
    const std::int64_t y0 = std::max<std::int64_t>({y, 0, row0}),
                       y1 = std::min({th, y + sh, std::int64_t{row1}});
    if (x0 >= x1 || y0 >= y1) return;
    std::uint32_t* dst = target.words();
    const std::uint32_t* src = source.words();
    for (std::int64_t row = y0; row < y1; ++row) {
        std::uint32_t* d = dst + row * tw;
        const std::uint32_t* s = src + (row - y) * sw;
        for (std::int64_t col = x0; col < x1; ++col) {
            const std::uint32_t sp = s[col - x];
            const std::uint32_t t = sp >> 24;
            // Opaque source pixels replace the target and fully transparent ones leave it alone,
            // so only partial alpha pays for the per-channel arithmetic.
            if (t == 255) {
                d[col] = sp;
            } else if (t != 0) {
                const std::uint32_t dp = d[col];
                std::uint32_t out = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    // The source channel is added unscaled because it already carries its alpha;
                    // only the target is weakened, with 127 added for rounding. With target 200,
                    // source 64 and t = 128 this is (200 * 127 + 127) / 255 + 64 = 164.
                    const std::uint32_t v =
                        (chan(dp, shift) * (255 - t) + 127) / 255 + chan(sp, shift);
                    // The cap keeps a sum above 255 from carrying into the neighbouring channel of
                    // the word.
                    out |= std::min<std::uint32_t>(v, 255) << shift;
                }
                d[col] = out;
            }
        }
    }
}

void detail::blend_dot_rows(Pixmap& target, float x, float y, map::Color color, float opacity,
                            std::uint32_t row0, std::uint32_t row1) {
    // The negated comparison also turns away a NaN opacity.
    if (!std::isfinite(x) || !std::isfinite(y) || color.a == 0 || !(opacity > 0)) return;
    // Pixel centres lie at half coordinates, so the dot is shared between the four nearest centres
    // by bilinear weights. For x = 10.75, fx is 10.25: column 10 gets 0.75 of the dot and column
    // 11 gets 0.25.
    const float fx = x - 0.5f, fy = y - 0.5f;
    const float fx0 = std::floor(fx), fy0 = std::floor(fy);
    const float tx = fx - fx0, ty = fy - fy0;
    const double w = target.width(), h = target.height();
    // Positions are held in double because adding 1 to a large float can leave it unchanged, which
    // would put two spots on the same pixel.
    const struct {
        double px, py;
        float weight;
    } spots[4] = {
        {fx0, fy0, (1 - tx) * (1 - ty)},
        {static_cast<double>(fx0) + 1, fy0, tx * (1 - ty)},
        {fx0, static_cast<double>(fy0) + 1, (1 - tx) * ty},
        {static_cast<double>(fx0) + 1, static_cast<double>(fy0) + 1, tx * ty},
    };
    std::uint32_t* words = target.words();
    for (const auto& s : spots) {
        // The bounds must be tested before the conversion to an index below, since a negative
        // value has no valid unsigned conversion.
        if (s.px < 0 || s.py < 0 || s.px >= w || s.py >= h || s.py < row0 || s.py >= row1) continue;
        // Opacity above 1 can strengthen a weak spot, but the share never exceeds the colour's own
        // alpha. A weight of 0.5 at opacity 1 and alpha 200 gives 100.
        const float share = std::min(s.weight * opacity, 1.0f) * static_cast<float>(color.a);
        const std::uint32_t f =
            static_cast<std::uint32_t>(std::clamp(std::round(share), 0.0f, 65535.0f));
        if (f == 0) continue;
        // A weight can reach at most 1, so f stays within a byte.
        const std::uint32_t keep = 255 - std::min<std::uint32_t>(f, 255);
        std::uint32_t& px =
            words[static_cast<std::size_t>(s.py) * target.width() + static_cast<std::size_t>(s.px)];
        const std::uint32_t old = px;
        // The colour is not premultiplied, so multiplying it by f here does that as part of the
        // blend. Red 255 with f = 100 over an empty pixel gives 100, matching the alpha stored
        // below.
        const std::uint32_t r = (color.r * f + chan(old, 16) * keep + 127) / 255;
        const std::uint32_t g = (color.g * f + chan(old, 8) * keep + 127) / 255;
        const std::uint32_t b = (color.b * f + chan(old, 0) * keep + 127) / 255;
        const std::uint32_t a =
            std::min<std::uint32_t>(f + (chan(old, 24) * keep + 127) / 255, 255);
        px = (a << 24) | (std::min<std::uint32_t>(r, 255) << 16) |
             (std::min<std::uint32_t>(g, 255) << 8) | std::min<std::uint32_t>(b, 255);
    }
}

}  // namespace orvella::render
