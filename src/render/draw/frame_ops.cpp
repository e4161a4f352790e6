/*
 * Separate steps of composing a frame, sharing no state: placing a label's icon, swapping the
 * canvas for a fresh layer, fading a colour, writing the attribution line and turning a path label
 * round. Item positions and sizes are in logical units, and ratio converts them to target pixels.
 */
#include "render/draw/frame_ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "render/text/measure.hpp"

namespace orvella::render {

namespace {

constexpr std::uint32_t kMaxCopyWidth = 536870911;
constexpr float kHalfTurn = 3.1415927f;

}  // namespace

void draw_item_picture(Pixmap& target, const TextItem& item, float ratio) {
    if (item.icon_kind == TextItem::IconKind::None || !item.icon_image) return;
    const Pixmap& picture = *item.icon_image;
    const auto pw = static_cast<float>(picture.width());
    const auto ph = static_cast<float>(picture.height());
    // A picture 64 pixels wide shown at icon_width 16 with ratio 2 is scaled by 0.5.
    const float sx = ratio * item.icon_width / pw;
    const float sy = ratio * item.icon_height / ph;
    const float ax = item.icon_x * ratio;
    const float ay = item.icon_y * ratio;
    // This also catches a picture of zero width or height, whose division above gives infinity or
    // NaN.
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(ax) || !std::isfinite(ay))
        return;
    const float a = item.icon_kind == TextItem::IconKind::Rotated && std::isfinite(item.icon_angle)
                        ? item.icon_angle
                        : 0.0f;
    const double c = std::cos(static_cast<double>(a));
    const double s = std::sin(static_cast<double>(a));
    // Centre the picture on the origin, scale, turn clockwise on the y-down
    // picture like a rotated text (x' = c·x − s·y, y' = s·x + c·y), then
    // move to the anchor.
    const double hx = -0.5 * pw, hy = -0.5 * ph;
    Affine t;
    t.xx = c * sx;
    t.xy = -s * sy;
    t.yx = s * sx;
    t.yy = c * sy;
    // The offset puts the picture's centre on the anchor: unturned, 64 pixels wide, at scale 0.5
    // and ax = 100, x0 is 100 - 16 = 84.
    t.x0 = t.xx * hx + t.xy * hy + ax;
    t.y0 = t.yx * hx + t.yy * hy + ay;
    target.draw_pixmap(picture, t, 1.0, true);
}

// On success with isolate set, the old canvas is on top of the stack, canvas is a new one of equal
// size, and the flag is cleared so that the next call adds no second layer. The new pixmap is
// created before anything moves, so a false return leaves all three arguments as they were.
bool begin_isolated_layer(Pixmap& canvas, std::vector<Pixmap>& stack, bool& isolate) {
    if (!isolate) return true;
    if (canvas.width() > kMaxCopyWidth) return false;
    std::optional<Pixmap> fresh = Pixmap::create(canvas.width(), canvas.height());
    if (!fresh) return false;
    stack.push_back(std::move(canvas));
    canvas = std::move(*fresh);
    isolate = false;
    return true;
}

// An alpha of 255 with factor 0.5 gives 127.5 and so 128. Clamping comes before the cast because
// converting an out-of-range float to an 8-bit integer is undefined.
Paint with_alpha_scaled(map::Color color, float factor) {
    const float scaled = std::round(static_cast<float>(color.a) * factor);  // halves away from zero
    // A NaN factor gives alpha 0: nothing is drawn rather than something arbitrary.
    const float alpha = std::isnan(scaled) ? 0.0f : std::clamp(scaled, 0.0f, 255.0f);
    Paint paint;
    paint.color = map::Color::rgba(color.r, color.g, color.b, static_cast<std::uint8_t>(alpha));
    paint.antialias = render_antialias();
    paint.blend = BlendOp::SourceOver;
    return paint;
}

void draw_attribution(Pixmap& target, std::span<const std::string> texts, float ratio) {
    if (texts.empty()) return;
    // A ratio that is not a positive number has no logical size to place the line in.
    if (!(ratio > 0.0f) || !std::isfinite(ratio)) return;
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += " | ";
        joined += texts[i];
    }
    const float tw = text::width_cached(joined, 9.0f, 0);
    const float w = static_cast<float>(target.width()) / ratio;
    const float h = static_cast<float>(target.height()) / ratio;
    TextItem item;
    item.text = std::move(joined);
    item.size = 9.0f;
    item.color = map::Color::from_rgb24(0x333333);
    item.halo = true;
    item.halo_color = map::Color::rgb(255, 255, 255);
    item.halo_width = 2.0f;
    item.alignment = LineAlignment::Center;
    item.anchor = 0.0f;
    // x is the line's centre: with w = 800 and tw = 100 it is 746, which ends the text 4 units
    // from the right edge. Capping tw at w keeps the centre of an overlong line near the middle.
    item.x = w - std::min(tw, w) / 2.0f - 4.0f;
    item.y = h - 8.1f;
    text::draw(target, item, ratio);
}

namespace text {

// Reverses the reading direction along the curve. Each glyph's centre is mirrored within the total
// advance, then placed from the nearest original glyph by sliding along that one's angle. With
// advances 10 and 20 the centres are 5 and 20; the first mirrors to 25 and lands 5 beyond the
// second's old place.
void flip_glyphs(std::span<TextRun> glyphs, std::span<const float> advances) {
    const std::size_t n = std::min(glyphs.size(), advances.size());
    if (n == 0) return;
    std::vector<float> centres(n);
    float total = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        centres[i] = total + advances[i] / 2.0f;
        total += advances[i];
    }
    // Placement reads the original positions, which the loop below overwrites as it goes.
    const std::vector<TextRun> frame(glyphs.begin(),
                                     glyphs.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t k = 0; k < n; ++k) {
        const float g = total - centres[k];
        std::size_t j = 0;
        float best = std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < n; ++i) {
            const float dist = std::fabs(centres[i] - g);
            if (dist < best) {
                best = dist;
                j = i;
            }
        }
        const float o = g - centres[j];
        const TextRun& base = frame[j];
        glyphs[k].dx = base.dx + std::cos(base.angle) * o;
        glyphs[k].dy = base.dy + std::sin(base.angle) * o;
        glyphs[k].angle = base.angle + kHalfTurn;
    }
}

// Measures one advance per run, in run order, so that the two spans match in length and no run
// stays unturned.
void flip_path_label(TextItem& item) {
    std::vector<float> advances;
    advances.reserve(item.runs.size());
    for (const TextRun& run : item.runs)
        advances.push_back(TextItem::line_width(item, run.text, 1.0f));
    flip_glyphs(item.runs, advances);
}

}  // namespace text

}  // namespace orvella::render
