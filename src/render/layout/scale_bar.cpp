// Scale bars and north arrows: a round ground length of the frame they
// belong to, split into equal segments and labelled, and an arrow turned
// against the frame's bearing so that it points to the map's north.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/layout/scale_bar_internal.hpp"
#include "render/layout/shape_path.hpp"
#include "render/layout/tokens.hpp"
#include "render/pixmap.hpp"
#include "render/text/draw.hpp"
#include "render/text/layout.hpp"
#include "render/text/measure.hpp"

namespace orvella::render::layout {

namespace {

// Turns a ground resolution into a scale bar and a map bearing into a north arrow, and draws both
// on the page. For a bar, the geometry is settled first from the element rectangle, the page scale
// r and the metres per pixel; the labels are then derived from that geometry, and the drawing code
// reads both without changing them. An arrow is laid out pointing straight up, and each of its
// points is then turned about the element's centre. Sizes given as multiples of r grow with the
// output resolution.
constexpr map::Color kSbDark = map::Color::rgb(0x22, 0x22, 0x22);
constexpr map::Color kSbWhite = map::Color::rgb(0xFF, 0xFF, 0xFF);
constexpr std::uint64_t kSbMaxSegments = 10;
constexpr double kSbLabelPoints = 8.0;
// cos 45°, as the arrow's diagonal arms are laid out with it.
constexpr double kSbDiagonal = 0.70710677;

// metres is the ground length of one unit, so dividing metres by it gives units and multiplying
// converts back.
struct SbUnit {
    double metres;
    const char* label;
};

// round_metres matters only for Auto, where 1000 and above selects km and 999 stays in m. The
// fixed units ignore it.
SbUnit sb_unit(map::ScaleUnits units, double round_metres) {
    switch (units) {
        case map::ScaleUnits::Auto:
            return round_metres >= 1000 ? SbUnit{1000.0, "km"} : SbUnit{1.0, "m"};
        case map::ScaleUnits::Kilometers:
            return {1000.0, "km"};
        case map::ScaleUnits::Meters:
            return {1.0, "m"};
        case map::ScaleUnits::Miles:
            return {1609.344, "mi"};
        case map::ScaleUnits::Feet:
            return {0.3048, "ft"};
    }
    // Reached only by a value outside the enumerators; it falls back to metres.
    return {1.0, "m"};
}

}  // namespace

// Chooses the length in the bar's own unit, not in metres, so that miles and feet also come out as
// round numbers. The chosen length then goes back through metres to page pixels.
std::optional<ScaleBarGeometry> scale_bar_geometry(const map::ElementKind::ScaleBar& bar,
                                                   const PixelRect& rect, double r, double mpp) {
    // Both values are divided by further down, so zero, negative and non-finite ones end here with
    // no bar.
    if (!std::isfinite(mpp) || !(mpp > 0) || !std::isfinite(r) || !(r > 0)) return std::nullopt;
    const double ew = rect.width();
    const double eh = rect.height();
    ScaleBarGeometry out;
    // Held within 1..10, so sp below never divides by zero: 0 divisions become 1 and 14 become 10.
    out.segments = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(bar.divisions == 0 ? 1 : bar.divisions, 1, kSbMaxSegments));
    // The ground length 85 % of the element's width shows.
    const double g = mpp * ew / r * 0.85;
    // This rounded value only serves the choice between m and km. An unusable g becomes 0 here, so
    // that round_down_nice is not called with it, and is turned away once in_units is tested.
    const double m = std::isfinite(g) && g > 0 ? round_down_nice(g) : 0.0;
    const SbUnit unit = sb_unit(bar.units, m);
    out.metres_per_unit = unit.metres;
    out.unit = unit.label;
    const double in_units = g / unit.metres;
    if (!std::isfinite(in_units) || !(in_units > 0)) return std::nullopt;
    // Rounded afresh from the unrounded g, now in units. With mpp 10, a width of 400 pixels and r
    // 2, g is 10 * 400 / 2 * 0.85 = 1700 m, which is 1.7 when the unit is km.
    out.length = round_down_nice(in_units);
    if (!(out.length > 0)) return std::nullopt;
    // The left end sits two whole pixels in, whatever the resolution.
    out.xs = rect.x0 + 2.0;
    // Units to metres, metres to 96-dpi pixels, then to page pixels: 1 km at mpp 10 and r 2 is
    // 1000 / 10 * 2 = 200 pixels.
    out.lp = out.length * unit.metres / mpp * r;
    out.sp = out.lp / static_cast<double>(out.segments);
    // The bar is centred 62 % of the way down, which leaves more room above it for the labels.
    // With a height of 40 and r 1 the thickness is min(11.2, 6) = 6, so the bar runs from 21.8 to
    // 27.8 below the element's top.
    out.th = std::min(0.28 * eh, 6.0 * r);
    out.yt = rect.y0 + 0.62 * eh - out.th / 2;
    out.yb = out.yt + out.th;
    if (!std::isfinite(out.lp) || !std::isfinite(out.yt) || !std::isfinite(out.yb))
        return std::nullopt;
    return out;
}

double scale_bar_label_size(double r) {
    return kSbLabelPoints * kPixelsPerPoint * r;
}

// The centre line lies 0.7 of the label size above the bar. Half the size reaches down from it,
// leaving about 0.2 of the size as a gap.
double scale_bar_label_y(const ScaleBarGeometry& bar, double r) {
    return bar.yt - 0.7 * scale_bar_label_size(r);
}

// Works in two passes, because whether a label fits depends on the left edge of the last one,
// which is known only once all the texts are measured. Needs at least one segment, which
// scale_bar_geometry provides. A length of 5 in 4 segments gives 0, 1.25, 2.5, 3.75 and 5.
std::vector<ScaleBarLabel> scale_bar_labels(const ScaleBarGeometry& bar, double r,
                                            bool decimal_comma) {
    const std::size_t n = bar.segments;
    const double step = bar.length / static_cast<double>(n);
    // Points times r, without the kPixelsPerPoint factor that scale_bar_label_size applies for
    // drawing. The two must change together, or the fit test no longer matches the drawn text.
    const auto measure_pt = static_cast<float>(kSbLabelPoints * r);
    std::vector<ScaleBarLabel> labels;
    labels.reserve(n + 1);
    for (std::size_t j = 0; j <= n; ++j) {
        // The last one is the whole length, the unit after it.
        const double value = j == n ? bar.length : static_cast<double>(j) * step;
        std::string text = text::decimal_comma(format_by_step(value, step), decimal_comma);
        if (j == n) {
            text += ' ';
            text += bar.unit;
        }
        ScaleBarLabel label;
        label.x = bar.xs + static_cast<double>(j) * bar.sp;
        // Measured after the unit is appended, so the last label's width includes it, and before
        // the text is moved away on the next line.
        label.width = text::width_cached(text, measure_pt, 0);
        label.text = std::move(text);
        labels.push_back(std::move(label));
    }

    // Labels left to right, each kept clear of the one before and of the
    // last, which is always shown (as is the first).
    const double gap = 3.0 * r;
    // With gap 3, 20-wide labels at 0, 30 and 60 and a 40-wide last one at 90, last_left is 70.
    // The label at 30 ends at 40 and is kept; the one at 60 ends at 70, and 73 is past the limit,
    // so it is dropped.
    const double last_left = labels.back().x - labels.back().width / 2;
    double edge = gap - static_cast<double>(std::numeric_limits<float>::max());
    for (std::size_t j = 0; j <= n; ++j) {
        ScaleBarLabel& label = labels[j];
        const double left = label.x - label.width / 2;
        const double right = label.x + label.width / 2;
        const bool first = j == 0;
        const bool last = j == n;
        if (!last) {
            if (!first && left < edge) continue;
            if (!first && right + gap > last_left) continue;
        }
        label.drawn = true;
        // Advances only for drawn labels, so a dropped one leaves its room to the next.
        edge = right + gap;
    }
    return labels;
}

// As y grows downwards, a positive angle turns clockwise on the page: with cos 0 and sin 1, a
// point 10 above the centre lands 10 to its right.
void draw_arrow_part(Pixmap& target, const PixelPoint& a, const PixelPoint& b, const PixelPoint& c,
                     double cx, double cy, double cos_t, double sin_t, map::Color fill,
                     map::Color outline, double width) {
    const auto turn = [&](const PixelPoint& p) {
        const double dx = p.x - cx;
        const double dy = p.y - cy;
        return PixelPoint{cx + dx * cos_t - dy * sin_t, cy + dx * sin_t + dy * cos_t};
    };
    const PixelPoint pa = turn(a), pb = turn(b), pc = turn(c);
    ShapePath path;
    path.move_to(pa.x, pa.y);
    path.line_to(pb.x, pb.y);
    path.line_to(pc.x, pc.y);
    path.close();
    const bool antialias = render_antialias();
    // Filled before stroking, since the fill would otherwise cover the inner half of the outline.
    fill_shape(target, path, fill, antialias);
    stroke_shape(target, path, outline, width, antialias);
}

void stroke_polyline(map::Color color, Pixmap& target, std::span<const PixelPoint> points,
                     double width) {
    if (points.size() < 2) return;
    ShapePath path;
    path.move_to(points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i) path.line_to(points[i].x, points[i].y);
    stroke_shape(target, path, color, width, render_antialias());
}

// Returns true on every path, also when nothing is drawn because the kind differs, the frame or
// its map is not found, or no usable geometry results.
bool draw_scale_bar(DrawContext& context, const map::Element& element, const PixelRect& rect) {
    const auto* bar = element.kind.get_if<map::ElementKind::ScaleBar>();
    if (!bar) return true;
    const FrameView* view = context.frame(bar->frame);
    if (!view) return true;
    const map::Map* map = context.map_of(*view);
    if (!map) return true;
    const double r = context.scale.r;
    // The ground scale is taken at the frame's centre, so the bar's length holds there. A
    // resolution of 10 with a ground scale of 0.5 gives 5 metres per pixel.
    const double mpp = view->res * map->ground_scale_at(view->center_x, view->center_y);
    const std::optional<ScaleBarGeometry> geometry = scale_bar_geometry(*bar, rect, r, mpp);
    if (!geometry) return true;
    const ScaleBarGeometry& g = *geometry;
    const std::size_t n = g.segments;
    const bool antialias = render_antialias();

    switch (bar->style) {
        case map::ScaleBarStyle::Alternating:
            for (std::size_t j = 0; j < n; ++j) {
                context.page.fill_rect(g.xs + static_cast<double>(j) * g.sp, g.yt, g.sp, g.th,
                                       j % 2 == 0 ? kSbDark : kSbWhite, antialias);
            }
            // Drawn after the segments, so the frame stays whole and the white segments have an
            // edge.
            context.page.stroke_rect(g.xs, g.yt, g.lp, g.th, kSbDark, StrokeStyle{0.6 * r, 4.0},
                                     antialias);
            break;
        // One open line that starts and ends at the bottom edge, with even segments along the top
        // and odd ones along the bottom. After an odd count the closing point drops the line from
        // top to bottom; after an even count it repeats the last position.
        case map::ScaleBarStyle::Stepped: {
            std::vector<PixelPoint> points;
            points.reserve(2 * n + 2);
            points.push_back({g.xs, g.yb});
            for (std::size_t j = 0; j < n; ++j) {
                const double y = j % 2 == 0 ? g.yt : g.yb;
                points.push_back({g.xs + static_cast<double>(j) * g.sp, y});
                points.push_back({g.xs + static_cast<double>(j + 1) * g.sp, y});
            }
            points.push_back({g.xs + g.lp, g.yb});
            stroke_polyline(kSbDark, context.page, points, r);
            break;
        }
        case map::ScaleBarStyle::Line: {
            const PixelPoint base[2] = {{g.xs, g.yb}, {g.xs + g.lp, g.yb}};
            stroke_polyline(kSbDark, context.page, base, r);
            for (std::size_t j = 0; j <= n; ++j) {
                const double x = g.xs + static_cast<double>(j) * g.sp;
                // The end ticks take the full thickness and the inner ones 60 % of it, all rising
                // from the base line.
                const double h = j == 0 || j == n ? g.th : 0.6 * g.th;
                const PixelPoint tick[2] = {{x, g.yb}, {x, g.yb - h}};
                stroke_polyline(kSbDark, context.page, tick, 0.6 * r);
            }
            break;
        }
    }

    const auto size = static_cast<float>(scale_bar_label_size(r));
    const auto y = static_cast<float>(scale_bar_label_y(g, r));
    for (const ScaleBarLabel& label : scale_bar_labels(g, r, context.layout.decimal_comma)) {
        if (!label.drawn) continue;
        text::draw_layout_text(context.page, label.text, static_cast<float>(label.x), y, size,
                               kSbDark, false, true, false);
    }
    return true;
}

bool draw_north_arrow(DrawContext& context, const map::Element& element, const PixelRect& rect) {
    const auto* arrow = element.kind.get_if<map::ElementKind::NorthArrow>();
    if (!arrow) return true;
    const double r = context.scale.r;
    const FrameView* view = context.frame(arrow->frame);
    // Without a frame the arrow is still drawn, pointing straight up; a non-finite bearing has the
    // same effect through the initial cosine and sine.
    const double bearing = view ? view->bearing : 0.0;
    double cos_t = 1.0, sin_t = 0.0;
    if (std::isfinite(bearing)) {
        // Negated so that the arrow turns against the view: at a bearing of 90 the sine is -1 and
        // the tip points left.
        const double theta = -bearing * std::numbers::pi / 180.0;
        cos_t = std::cos(theta);
        sin_t = std::sin(theta);
    }

    const double x0 = rect.x0, y0 = rect.y0, y1 = rect.y1;
    const double ew = rect.width(), eh = rect.height();
    // Reserves a band at the top for the letter and starts the arrow 2 pixels below it. A height
    // of 80 at r 1 gives lt = min(20, 14) = 14 and ya = y0 + 16.
    const double lt = std::min(0.25 * eh, 14.0 * r);
    const double ya = y0 + lt + 2;
    const double cx = x0 + ew / 2;
    // The pivot is the centre of the whole element, letter band included, so the letter and the
    // arrow keep their relative places when turned.
    const double cy = y0 + eh / 2;
    const double width = 0.8 * r;
    const map::Color fill = arrow->fill;
    const map::Color outline = arrow->outline;
    Pixmap& page = context.page;
    // The filled half and the white half of one arm, both outlined.
    const auto pair = [&](PixelPoint a, PixelPoint b, PixelPoint c, PixelPoint d, PixelPoint e,
                          PixelPoint f) {
        draw_arrow_part(page, a, b, c, cx, cy, cos_t, sin_t, fill, outline, width);
        draw_arrow_part(page, d, e, f, cx, cy, cos_t, sin_t, kSbWhite, outline, width);
    };

    switch (arrow->style) {
        case map::NorthArrowStyle::Classic: {
            const double a = std::min(ew / 2, 0.32 * eh);
            // The notch where the two halves meet, 68 % of the way from the tip to the base line.
            const double yn = ya + 0.68 * (y1 - ya);
            // The dark half is outlined in its own colour.
            draw_arrow_part(page, {cx, ya}, {cx - a, y1}, {cx, yn}, cx, cy, cos_t, sin_t, fill,
                            fill, width);
            draw_arrow_part(page, {cx, ya}, {cx + a, y1}, {cx, yn}, cx, cy, cos_t, sin_t, kSbWhite,
                            outline, width);
            break;
        }
        case map::NorthArrowStyle::Triangle: {
            const double a = std::min(0.25 * eh, 0.4 * ew);
            draw_arrow_part(page, {cx, ya}, {cx + a, y1}, {cx - a, y1}, cx, cy, cos_t, sin_t, fill,
                            outline, width);
            break;
        }
        case map::NorthArrowStyle::Compass:
        case map::NorthArrowStyle::Star: {
            // The centre of the space below the letter, which differs from the pivot cy, so the
            // whole figure also shifts when it is turned.
            const double yc = (ya + y1) / 2;
            const double big = std::min(ew / 2, (y1 - ya) / 2);
            const double w = 0.2 * big;
            const PixelPoint c{cx, yc};
            if (arrow->style == map::NorthArrowStyle::Star) {
                // Diagonal arms reach 0.6 of the main ones: with big 30, d is about 12.7 and q
                // about 3.0. They are drawn first so that the main arms lie over them at the
                // centre.
                const double d = 0.6 * big * kSbDiagonal;
                const double q = 0.14 * big * kSbDiagonal;
                pair(c, {cx + d, yc - d}, {cx - q, yc - q}, c, {cx + d, yc - d}, {cx + q, yc + q});
                pair(c, {cx + d, yc + d}, {cx + q, yc - q}, c, {cx + d, yc + d}, {cx - q, yc + q});
                pair(c, {cx - d, yc + d}, {cx + q, yc + q}, c, {cx - d, yc + d}, {cx - q, yc - q});
                pair(c, {cx - d, yc - d}, {cx - q, yc + q}, c, {cx - d, yc - d}, {cx + q, yc - q});
            }
            // Each following arm is this one turned a further 90° clockwise, so the filled half
            // stays on the same side of its arm all the way round.
            pair(c, {cx, yc - big}, {cx - w, yc}, c, {cx, yc - big}, {cx + w, yc});
            pair(c, {cx + big, yc}, {cx, yc - w}, c, {cx + big, yc}, {cx, yc + w});
            pair(c, {cx, yc + big}, {cx + w, yc}, c, {cx, yc + big}, {cx - w, yc});
            pair(c, {cx - big, yc}, {cx, yc + w}, c, {cx - big, yc}, {cx, yc - w});
            break;
        }
    }

    // The letter moves round with the arrow but stays upright.
    const double lx = 0.0;
    // Offset of the letter's centre from the pivot, turned by the same angle as the arrow. With a
    // height of 80 and lt 14 it is 7 - 40 = -33, so at a bearing of 90 the letter sits 33 pixels
    // left of the centre.
    const double ly = y0 + lt / 2 - cy;
    const auto nx = static_cast<float>(cx + lx * cos_t - ly * sin_t);
    const auto ny = static_cast<float>(cy + lx * sin_t + ly * cos_t);
    text::draw_layout_text(page, "N", nx, ny, static_cast<float>(1.1 * lt), outline, true, true,
                           false);
    return true;
}

}  // namespace orvella::render::layout
