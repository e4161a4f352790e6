// The scale bar in the lower left corner of a map picture.
#include "render/text/scale_bar.hpp"

#include <cmath>

#include "base/numtext.hpp"
#include "render/text/draw.hpp"

namespace orvella::render {

namespace {

// The bar aims at the ground length of this many logical pixels, rounded
// down to 1, 2 or 5 times a power of ten.
constexpr double kTargetPixels = 120.0;

constexpr map::Color kPanel = map::Color::rgba(255, 255, 255, 210);
constexpr map::Color kDark = map::Color::rgb(40, 40, 40);
constexpr map::Color kLight = map::Color::rgb(250, 250, 250);
constexpr map::Color kLabel = map::Color::rgb(30, 30, 30);

}  // namespace

// The leading digit picks the factor: for v = 340, floor(log10 v) is 2, so p is 100, f is 3.4 and
// the result is 200.
double round_down_nice(double v) {
    if (!std::isfinite(v) || !(v > 0)) return 0.0;
    const double p = std::pow(10.0, std::floor(std::log10(v)));
    const double f = v / p;
    const double out = p * (f >= 5 ? 5.0 : f >= 2 ? 2.0 : 1.0);
    // For the tiniest doubles p can underflow to 0; f is then infinite and out is 0, which callers
    // take as no length.
    return std::isfinite(out) && out > 0 ? out : 0.0;
}

double scale_bar_length(double metres_per_pixel) {
    return round_down_nice(kTargetPixels * metres_per_pixel);
}

std::string scale_bar_label(double length_m) {
    return base::distance_label(length_m);
}

void draw_scale_bar(Pixmap& target, float pixel_ratio, double metres_per_pixel) {
    const double length = scale_bar_length(metres_per_pixel);
    if (!(length > 0)) return;
    const float r = pixel_ratio;
    // At 10 metres per pixel the target is 1200 m, the length 1000 m and t 100. A zero scale
    // cannot reach this division, since its length would be 0 too.
    const auto t = static_cast<float>(length / metres_per_pixel);  // logical pixels
    const float w = r * t;
    const float v = 16.0f * r;
    const float u = static_cast<float>(target.height()) - 22.0f * r;

    // The panel starts 6 logical pixels left of the bar and 18 above it, which leaves room for the
    // label, and ends 10 above the bottom edge.
    target.fill_rect(v - 6.0f * r, u - 18.0f * r, 12.0f * r + w, 30.0f * r, kPanel, true);
    const float quarter = w / 4.0f;
    const float starts[4] = {v, v + w / 4.0f, v + w / 2.0f, v + 3.0f * w / 4.0f};
    for (int i = 0; i < 4; ++i) {
        target.fill_rect(starts[i], u, quarter, 5.0f * r, i % 2 == 0 ? kDark : kLight, true);
    }

    TextItem label;
    label.text = scale_bar_label(length);
    // The label is placed in logical pixels, so the device offsets are divided by r again;
    // text::draw gets r separately.
    label.x = v / r + t / 2.0f;
    label.y = u / r - 8.0f;
    label.size = 8.0f;
    label.color = kLabel;
    label.anchor = 0;
    label.letter_spacing = 0;
    label.alignment = LineAlignment::Left;
    label.box_pad = {2.0f, 2.0f, 0.0f, 0.0f};
    text::draw(target, label, r);
}

}  // namespace orvella::render
