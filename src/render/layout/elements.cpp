// The layout elements that need no map: text with tokens, a picture fitted
// into its box, rectangles (optionally rounded), ellipses and straight lines
// with arrowheads. Text and outlines may reach beyond the element's box; only
// the picture is fitted into it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/layout/shape_path.hpp"
#include "render/layout/ticks.hpp"
#include "render/picture/picture.hpp"
#include "render/pixmap.hpp"
#include "render/text/draw.hpp"
#include "render/text/layout.hpp"

namespace orvella::render::layout {

namespace {

// Sizes outside this range are clamped, not refused: text set at 0.5 points is drawn at 2 and text
// set at 1000 at 400.
constexpr double kMinTextPoints = 2.0;
constexpr double kMaxTextPoints = 400.0;
// The control distance of a cubic quarter circle, per unit of radius.
constexpr double kRoundCorner = 0.5522848;
// Far beyond any page's widths; keeps products of outside numbers finite.
constexpr double kMaxWidth = 1'000'000.0;

// Widths read from outside: not finite or negative reads as none.
double held_width(double width) {
    // Infinity counts as no width and isn't cut to the limit: -3 gives 0, 2'000'000 gives
    // 1'000'000, infinity gives 0. The finite test comes first because std::clamp would hand a NaN
    // straight back.
    return std::isfinite(width) ? std::clamp(width, 0.0, kMaxWidth) : 0.0;
}

// Elements are placed from finite millimetres; a box that is not finite
// has no place on the page.
bool finite_rect(const PixelRect& rect) {
    // Each draw function below asks this before doing arithmetic with the box, so one NaN corner
    // skips the element instead of spreading into its path.
    return std::isfinite(rect.x0) && std::isfinite(rect.y0) && std::isfinite(rect.x1) &&
           std::isfinite(rect.y1);
}

}  // namespace

// Gathers what the tokens of a text can say about a map. With no map frame in the layout, or no
// view for the first one, the result keeps its defaults.
FrameContext text_frame_context(const DrawContext& context) {
    FrameContext out;
    for (const map::Element& element : context.layout.elements) {
        if (!element.kind.get_if<map::ElementKind::MapFrame>()) continue;
        // Only the first map frame in list order names the map of tokens.
        if (const FrameView* view = context.frame(element.id)) {
            // The result points into context.maps, so it must not outlive that list. An index past
            // its end leaves the map unset, while centre and resolution are still taken from the
            // view.
            if (view->map < context.maps.size()) out.map = &context.maps[view->map];
            out.center_x = view->center_x;
            out.center_y = view->center_y;
            out.resolution = view->res;
        }
        // This stands outside the test for a view on purpose: a first frame without a view ends
        // the search too, and a second frame never stands in for it.
        break;
    }
    return out;
}

// Fills the tokens once for the whole text, then draws line by line from the top of the box. The
// result is true on every path, also when nothing is drawn.
bool draw_text_element(DrawContext& context, const map::Element& element, const PixelRect& rect) {
    const auto* text = element.kind.get_if<map::ElementKind::Text>();
    if (!text || !finite_rect(rect)) return true;
    const double r = context.scale.r;
    // std::clamp returns NaN for NaN, so that case is picked out first and gets the smallest size;
    // infinity clamps normally to 400.
    const double points = std::isnan(text->size)
                              ? kMinTextPoints
                              : std::clamp(text->size, kMinTextPoints, kMaxTextPoints);
    const auto fs = static_cast<float>(points * kPixelsPerPoint * r);
    const double spacing = text->letter_spacing * kPixelsPerPoint * r;
    // Negative spacing is allowed and draws the letters closer together; a product that isn't
    // finite falls back to none.
    const auto ls = static_cast<float>(
        std::isfinite(spacing) ? std::clamp(spacing, -kMaxWidth, kMaxWidth) : 0.0);
    // The points are already between 2 and 400, so it is the page scale that can make the size
    // zero, negative or not finite here.
    if (!std::isfinite(fs) || !(fs > 0)) return true;

    // The lines below are string views, so the filled text is held in a named string that lives
    // until the loop is done.
    const std::string filled =
        fill_text(text->text, context.layout, context.info, text_frame_context(context));
    const TextStyle style{text->bold, text->italic, text->font == map::FontFamily::Serif,
                          std::nullopt};
    const float ew = rect.width();
    const std::vector<std::string_view> lines = text_element_lines(filled);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        // The vertical centre of line k. At fs = 20 the centres lie 12, 37 and 62 pixels below the
        // top of the box.
        const float cy = rect.y0 + 0.6f * fs + 1.25f * fs * static_cast<float>(k);
        // A line may run over the bottom by up to one text size. In a box 30 high at fs = 20 the
        // limit is 50, so the line at 37 is drawn and the one at 62 ends the loop.
        if (cy > rect.y1 + fs) break;
        float pen = rect.x0;
        if (text->align != map::TextAlign::Left) {
            const auto [a, b] = text::ink_bounds(lines[k], fs, style, ls);
            // Alignment goes by the ink, not the pen: with ew = 100 and ink from 2 to 42, 60
            // pixels are free, and centring puts the pen at 28 so that the ink spans 30 to 70.
            // Text wider than the box makes this negative and overhangs, on both sides when
            // centred and on the left when right-aligned.
            const float free = ew - (b - a);
            pen =
                text->align == map::TextAlign::Center ? rect.x0 + free / 2 - a : rect.x0 + free - a;
        }
        text::draw_line_styled(context.page, lines[k], pen, cy, fs, text->color, style, ls);
    }
    return true;
}

bool draw_picture_element(DrawContext& context, const map::Element& element,
                          const PixelRect& rect) {
    const auto* picture = element.kind.get_if<map::ElementKind::Picture>();
    if (!picture || !finite_rect(rect)) return true;
    const std::optional<Pixmap> decoded = picture::decode_pixmap(picture->image);
    // A picture that can't be decoded still shows its place on the page and doesn't count as a
    // failure.
    if (!decoded) {
        draw_placeholder(context.page, rect, "Picture", context.scale.r);
        return true;
    }
    const double ew = rect.width();
    const double eh = rect.height();
    const double pw = decoded->width();
    const double ph = decoded->height();
    // The smaller ratio keeps the whole picture inside the box without distortion: 400 x 100 in a
    // box of 200 x 100 gets min(0.5, 1) = 0.5, is drawn 200 x 50 and starts 25 below the top.
    const double s = std::min(ew / pw, eh / ph);
    // A box without width or height gives a scale of 0 and a flipped box a negative one; neither
    // can hold a picture.
    if (!std::isfinite(s) || !(s > 0)) return true;
    const double left = rect.x0 + (ew - pw * s) / 2;
    const double top = rect.y0 + (eh - ph * s) / 2;
    context.page.draw_pixmap(*decoded, Affine{s, 0, 0, s, left, top}, 1.0, true, Pixmap::Edge::Pad);
    return true;
}

bool draw_rectangle_element(DrawContext& context, const map::Element& element,
                            const PixelRect& rect) {
    const auto* shape = element.kind.get_if<map::ElementKind::Rectangle>();
    if (!shape || !finite_rect(rect)) return true;
    const double r = context.scale.r;
    const double x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
    const double ew = x1 - x0, eh = y1 - y0;
    // A box without area has no outline to draw either.
    if (!(ew > 0 && eh > 0)) return true;
    // A NaN radius must be replaced before std::min, whose result with NaN depends on the order of
    // its arguments. A negative radius needs no such care, as it fails the test for rounding
    // below.
    const double radius = std::isnan(shape->radius) ? 0.0 : shape->radius * kPxPerMm * r;
    // Half the shorter side is the largest radius whose arcs don't overlap: a box of 100 x 40 with
    // a radius of 30 gets 20, and its short sides become half circles.
    const double rr = std::min({ew / 2, radius, eh / 2});
    ShapePath path;
    if (rr > 0) {
        // Each control point lies this far past the end of the straight side, towards the corner:
        // for a radius of 10 that is about 5.52, leaving 4.48 to the corner itself.
        const double k = kRoundCorner * rr;
        // The outline runs clockwise on the page from just right of the top left corner. Every
        // curve starts where the side before it ended, so the order of these calls matters.
        path.move_to(x0 + rr, y0);
        path.line_to(x1 - rr, y0);
        path.cubic_to(x1 - rr + k, y0, x1, y0 + rr - k, x1, y0 + rr);
        path.line_to(x1, y1 - rr);
        path.cubic_to(x1, y1 - rr + k, x1 - rr + k, y1, x1 - rr, y1);
        path.line_to(x0 + rr, y1);
        path.cubic_to(x0 + rr - k, y1, x0, y1 - rr + k, x0, y1 - rr);
        path.line_to(x0, y0 + rr);
        path.cubic_to(x0, y0 + rr - k, x0 + rr - k, y0, x0 + rr, y0);
        path.close();
    } else {
        path = ShapePath::rectangle(x0, y0, ew, eh);
    }
    // Read once, so that fill and outline are drawn with the same setting. The outline comes
    // second and covers the edge of the fill.
    const bool antialias = render_antialias();
    fill_shape(context.page, path, shape->fill, antialias);
    const double width = held_width(shape->width);
    if (width > 0) stroke_shape(context.page, path, shape->outline, width * r, antialias);
    return true;
}

bool draw_ellipse_element(DrawContext& context, const map::Element& element,
                          const PixelRect& rect) {
    const auto* shape = element.kind.get_if<map::ElementKind::Ellipse>();
    if (!shape || !finite_rect(rect)) return true;
    const std::optional<ShapePath> path =
        ShapePath::ellipse(rect.x0, rect.y0, rect.width(), rect.height());
    // When no ellipse can be made from the box, neither fill nor outline is drawn.
    if (!path) return true;
    const bool antialias = render_antialias();
    fill_shape(context.page, *path, shape->fill, antialias);
    const double width = held_width(shape->width);
    if (width > 0)
        stroke_shape(context.page, *path, shape->outline, width * context.scale.r, antialias);
    return true;
}

// Picks the two ends by direction, strokes a shaft shortened under its arrowheads, then fills the
// heads on top in the same colour.
bool draw_line_element(DrawContext& context, const map::Element& element, const PixelRect& rect) {
    const auto* line = element.kind.get_if<map::ElementKind::Line>();
    if (!line || !finite_rect(rect)) return true;
    const double r = context.scale.r;
    const double x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
    const double ew = x1 - x0, eh = y1 - y0;
    // The ends start out as the falling diagonal, from top left to bottom right; the other
    // directions move just the coordinates that differ.
    double sx = x0, sy = y0, ex = x1, ey = y1;
    switch (line->dir) {
        case map::LineDirection::Horizontal:
            sy = ey = y0 + eh / 2;
            break;
        case map::LineDirection::Vertical:
            sx = ex = x0 + ew / 2;
            break;
        case map::LineDirection::Falling:
            break;
        case map::LineDirection::Rising:
            // A rising line starts at the bottom left, so a start arrowhead sits there and an end
            // arrowhead at the top right.
            sy = y1;
            ey = y0;
            break;
    }
    const double width = held_width(line->width);
    // Unlike the outlines above, a line of width 0 is still drawn, half a pixel wide.
    const double sw = std::max(width * r, 0.5);
    const bool head_end = line->head == map::ArrowHead::End || line->head == map::ArrowHead::Both;
    const bool head_start =
        line->head == map::ArrowHead::Start || line->head == map::ArrowHead::Both;
    const int heads = (head_end ? 1 : 0) + (head_start ? 1 : 0);

    const double len = std::hypot(ex - sx, ey - sy);
    // A line of no length has no direction; pointing right avoids dividing by zero.
    const double ux = len > 0 ? (ex - sx) / len : 1.0;
    const double uy = len > 0 ? (ey - sy) / len : 0.0;
    // The length of one arrowhead, held so that the heads together take at most 40% of the line.
    // With r = 1 and a width of 2 it is 11, but two heads on a line of 20 get min(11, 0.4 * 20 /
    // 2) = 4 each.
    const double a =
        len > 0 && heads > 0 ? std::min(r * (width * 2.5 + 6), 0.4 * len / heads) : 0.0;

    const bool antialias = render_antialias();
    // The shaft stops short of the tip, where its blunt end would show beside the point, yet still
    // reaches 0.2 of the head's length into the head so that no gap opens between them.
    const double cut_start = head_start ? 0.8 * a : 0.0;
    const double cut_end = head_end ? 0.8 * a : 0.0;
    ShapePath stroke;
    stroke.move_to(sx + ux * cut_start, sy + uy * cut_start);
    stroke.line_to(ex - ux * cut_end, ey - uy * cut_end);
    stroke_shape(context.page, stroke, line->color, sw, antialias);

    // Half the width of the head's base. Being at least the full stroke width, it makes the base
    // at least twice as wide as the shaft, also when a short line has shrunk the head.
    const double hw = std::max(sw, 0.45 * a);
    // (dx, dy) has to be a unit vector pointing out of the line. The base centre lies a behind the
    // tip, and (-dy, dx) is the perpendicular that spreads the two base corners.
    const auto head = [&](double tx, double ty, double dx, double dy) {
        const double bx = tx - a * dx, by = ty - a * dy;
        ShapePath tri;
        tri.move_to(tx, ty);
        tri.line_to(bx - hw * dy, by + hw * dx);
        tri.line_to(bx + hw * dy, by - hw * dx);
        tri.close();
        fill_shape(context.page, tri, line->color, antialias);
    };
    // The head at the start looks away from the line, hence the reversed direction.
    if (head_start) head(sx, sy, -ux, -uy);
    if (head_end) head(ex, ey, ux, uy);
    return true;
}

}  // namespace orvella::render::layout
