#pragma once
// Private to render/layout: the pieces of scale bars and north arrows that
// are worked out before anything is drawn (the bar's round length and
// geometry, its labels and which of them fit), and the two shape helpers
// both draw with.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "map/layout/layout_elements.hpp"
#include "map/style/color.hpp"
#include "render/layout/page.hpp"
#include "render/pixmap.hpp"
#include "render/text/scale_bar.hpp"

namespace orvella::render::layout {

// A point in picture pixels.
struct PixelPoint {
    double x = 0.0;
    double y = 0.0;
};

// A scale bar laid out in its element rectangle: the unit, the round length
// in that unit, the segments and the bar's place.
struct ScaleBarGeometry {
    double metres_per_unit = 1.0;
    std::string unit;     // "km", "m", "mi" or "ft"
    double length = 0.0;  // in units
    std::size_t segments = 1;
    double xs = 0.0;  // left end
    double lp = 0.0;  // length in pixels
    double sp = 0.0;  // segment length in pixels
    double th = 0.0;  // thickness
    double yt = 0.0;  // top
    double yb = 0.0;  // bottom
};
// The layout of a bar whose frame shows `mpp` ground metres per 96-dpi pixel
// at its centre, at page scale r; none when no usable length comes of it.
std::optional<ScaleBarGeometry> scale_bar_geometry(const map::ElementKind::ScaleBar& bar,
                                                   const PixelRect& rect, double r, double mpp);

// One label of a scale bar: its text, the x it is centred on, its width at
// the label size and whether it is drawn (labels that would crowd their
// neighbours are left out; the first and the last never are).
struct ScaleBarLabel {
    std::string text;
    double x = 0.0;
    double width = 0.0;
    bool drawn = false;
};
// Every division's label, from the left end; all are vertically centred on
// `scale_bar_label_y`.
std::vector<ScaleBarLabel> scale_bar_labels(const ScaleBarGeometry& bar, double r,
                                            bool decimal_comma);
double scale_bar_label_y(const ScaleBarGeometry& bar, double r);
// The labels' pixel size: 8 pt at page scale r.
double scale_bar_label_size(double r);

// The three points turned by θ (cos, sin) about (cx, cy), the closed
// triangle filled with `fill` and outlined with `outline` at `width`.
void draw_arrow_part(Pixmap& target, const PixelPoint& a, const PixelPoint& b, const PixelPoint& c,
                     double cx, double cy, double cos_t, double sin_t, map::Color fill,
                     map::Color outline, double width);
// The open polyline through the points, stroked at `width`.
void stroke_polyline(map::Color color, Pixmap& target, std::span<const PixelPoint> points,
                     double width);

}  // namespace orvella::render::layout
