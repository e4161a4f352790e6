// The colour bar element: the colour key of one raster layer of a frame's map
// as a bar of colour cells with ticks and labels beside it. Labels that would
// crowd their neighbour or leave the element are dropped, never clipped.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/layout/scale_bar_internal.hpp"
#include "render/layout/ticks.hpp"
#include "render/pixmap.hpp"
#include "render/text/draw.hpp"
#include "render/text/layout.hpp"
#include "render/text/measure.hpp"

namespace orvella::render::layout {

namespace {

constexpr map::Color kInk = map::Color::rgb(0x22, 0x22, 0x22);
constexpr double kTitlePoints = 9.0;
constexpr double kLabelPoints = 8.0;
// Sizes in layout pixels (times the page scale r).
constexpr double kTitleCentre = 7.182;
// Taken off the top of the element only when there is a title; the bar and its labels share what
// is left below.
constexpr double kTitleBlock = 16.758;
constexpr double kHalfLabel = 5.32;
// Depth set aside beside a horizontal bar. It exceeds twice kHalfLabel (10.64), so a label's
// collision box fits in it with a little to spare.
constexpr double kLabelHeight = 12.768;
constexpr double kTickLength = 2.5;
constexpr double kLabelGap = 1.5;
constexpr double kOutline = 0.6;
// Each cell reaches this many pixels into the next so no seam shows.
constexpr double kSeamOverlap = 0.6;

struct Label {
    // The start is the top of a vertical bar or the left of a horizontal one, whichever end the
    // colours begin at.
    double along = 0.0;  // pixels from the bar's start
    std::string text;
    double width = 0.0;
};

struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;
    // Touching edges count as inside. A NaN edge fails its comparison, so such a box is never
    // inside.
    bool inside(const Box& o) const {
        return left >= o.left && right <= o.right && top >= o.top && bottom <= o.bottom;
    }
};

}  // namespace

// Turns the layer's colour key into cells and labels. Label widths are measured first because the
// bar's thickness or end margins depend on them; cells and outline follow, then the labels that
// survive sorting, spacing and the bounds test. Every exit returns true, so a missing key or a
// tiny element never fails the page.
bool draw_colorbar_element(DrawContext& context, const map::Element& element,
                           const PixelRect& rect) {
    const auto* bar = element.kind.get_if<map::ElementKind::Colorbar>();
    if (!bar) return true;
    const double r = context.scale.r;
    const double x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return true;

    const FrameView* view = context.frame(bar->frame);
    const map::Map* map = view ? context.map_of(*view) : nullptr;
    const map::Layer* layer = map ? map->colorbar_layer(bar->layer) : nullptr;
    const std::optional<map::ColorKey> key =
        layer && layer->raster ? layer->raster->color_key() : std::nullopt;
    if (!key) {
        draw_placeholder(context.page, rect, "Colorbar", r);
        return true;
    }

    double top = y0;
    if (!bar->title.empty()) {
        text::draw_layout_text(context.page, bar->title, static_cast<float>(x0),
                               static_cast<float>(y0 + kTitleCentre * r),
                               static_cast<float>(kTitlePoints * kPixelsPerPoint * r), kInk, true,
                               false, false);
        top = y0 + kTitleBlock * r;
    }

    const std::vector<map::Color> colors = colorbar_colors(*key);
    const double ew = x1 - x0;
    // Written as negated comparisons so that NaN also stops here. A title is already on the page
    // by now and stays.
    if (colors.empty() || !(ew >= 2) || !(y1 - top >= 2)) return true;

    // Labels are measured at the size they are drawn at.
    const auto label_pt = static_cast<float>(kLabelPoints * r);
    const double hl = kHalfLabel * r;
    std::vector<std::pair<float, std::string>> ticks =
        colorbar_labels(*key, bar->ticks, context.layout.decimal_comma);
    // Runs in step with `ticks` by index, so neither may be reordered before the labels are built.
    std::vector<double> widths;
    widths.reserve(ticks.size());
    for (const auto& tick : ticks) widths.push_back(text_width_at_size(tick.second, label_pt, 0));

    const bool vertical = bar->orientation == map::Orientation::Vertical;
    const bool start_side = bar->tick_side == map::TickSide::Start;
    const double tick_len = kTickLength * r;
    const double gap = kLabelGap * r;
    double bar_left = 0, bar_top = 0, bar_w = 0, bar_h = 0, length = 0;
    if (vertical) {
        double lw = 0.0;
        for (const double w : widths) lw = std::max(lw, w);  // NaN never wins
        // The floor of 2 * r keeps the upper bound from dropping below the lower one, which
        // std::clamp requires. With ew = 100 and r = 1, labels 30 wide would leave 66, capped to
        // 45; labels 70 wide leave 26.
        const double room = std::max(0.45 * ew, 2 * r);
        bar_w = std::min(ew, std::clamp(ew - lw - tick_len - gap, 2 * r, room));
        const double avail = y1 - top;
        // Half a label is kept free at both ends so the end labels stay in the element; on a short
        // bar the margin gives way, at most a quarter each.
        const double p = std::min(0.25 * avail, hl);
        bar_top = top + p;
        length = std::max(avail - 2 * p, 1.0);
        bar_h = length;
        bar_left = start_side ? x0 + ew - bar_w : x0;
    } else {
        const double avail = y1 - top;
        const double thick = avail - kLabelHeight * r - tick_len - gap;
        // With r = 1, a height of 40 leaves a bar of 23.232. A height of 18 would leave 1.232,
        // under 3, so the bar takes all 18; labels below it then fall outside the element and are
        // dropped.
        bar_h = thick >= 3 * r ? thick : avail;
        bar_top = start_side ? y1 - bar_h : top;
        // Horizontal labels are centred on their ticks, so half of the wider end label may
        // overhang the bar.
        const double ends = widths.empty() ? 0.0 : std::max(widths.front(), widths.back());
        const double p = std::min(ends / 2, 0.25 * ew);
        bar_left = x0 + p;
        length = std::max(ew - 2 * p, 1.0);
        bar_w = length;
    }
    // A vertical bar starts its colours at the bottom, a horizontal one at
    // the left; `reverse` turns either round.
    const bool from_far_end = vertical != bar->reverse;

    const bool aa = render_antialias();
    const std::size_t k = colors.size();
    for (std::size_t i = 0; i < k; ++i) {
        double lo = static_cast<double>(i) / static_cast<double>(k) * length;
        double hi = static_cast<double>(i + 1) / static_cast<double>(k) * length;
        // Mirrored cells overlap towards smaller coordinates, where the next colour is painted
        // over them. With 4 colours on 100 pixels, cell 0 covers 74.4 to 100 instead of 0 to 25.6.
        if (from_far_end) {
            const double near = length - hi;
            hi = length - lo;
            lo = near - kSeamOverlap;
        } else {
            hi += kSeamOverlap;
        }
        // The last cell has no neighbour, so its overlap is cut at the bar's end.
        lo = std::max(lo, 0.0);
        hi = std::min(hi, length);
        if (!(hi > lo)) continue;
        if (vertical) {
            context.page.fill_rect(bar_left, bar_top + lo, bar_w, hi - lo, colors[i], aa);
        } else {
            context.page.fill_rect(bar_left + lo, bar_top, hi - lo, bar_h, colors[i], aa);
        }
    }
    context.page.stroke_rect(bar_left, bar_top, bar_w, bar_h, kInk, StrokeStyle{kOutline * r, 4.0},
                             aa);

    std::vector<Label> labels;
    labels.reserve(ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        // Ticks outside the key's range are pinned to the bar's ends; NaN passes through the
        // clamp, hence the test after it.
        double t = std::clamp(static_cast<double>(ticks[i].first), 0.0, 1.0);
        if (std::isnan(t)) continue;
        if (from_far_end) t = 1.0 - t;
        labels.push_back(Label{t * length, std::move(ticks[i].second), widths[i]});
    }
    // The spacing test below looks only at the previous kept label, so positions must ascend, and
    // mirroring may have reversed them. On equal positions the earlier tick wins.
    std::stable_sort(labels.begin(), labels.end(),
                     [](const Label& a, const Label& b) { return a.along < b.along; });

    const Box room{x0 - 1, y0 - 1, x1 + 1, y1 + 1};
    const auto label_px = static_cast<float>(kLabelPoints * kPixelsPerPoint * r);
    double edge = -std::numeric_limits<double>::infinity();
    for (const Label& label : labels) {
        // Along the bar a vertical label takes its height, a horizontal one its width.
        const double half = vertical ? hl : label.width / 2;
        // For a vertical bar at r = 1, a label at 10 sets the edge to 15.32, so the next needs at
        // least 22.14; one at 20 is skipped and leaves the edge alone.
        if (label.along - half < edge + gap) continue;
        // Moved before the bounds test, so a label dropped there still holds its space against the
        // next one.
        edge = label.along + half;

        double xa = 0, ya = 0, xb = 0, yb = 0;  // the tick, bar side first
        Box box;
        double text_x = 0, text_y = 0;  // left edge (vertical) or centre (horizontal)
        if (vertical) {
            const double y = bar_top + label.along;
            ya = yb = y;
            if (start_side) {
                xa = bar_left;
                xb = bar_left - tick_len;
                text_x = xb - gap - label.width;
            } else {
                xa = bar_left + bar_w;
                xb = xa + tick_len;
                text_x = xb + gap;
            }
            text_y = y;
            box = Box{text_x, y - hl, text_x + label.width, y + hl};
        } else {
            const double x = bar_left + label.along;
            xa = xb = x;
            if (start_side) {
                ya = bar_top;
                yb = bar_top - tick_len;
                text_y = yb - gap - hl;
            } else {
                ya = bar_top + bar_h;
                yb = ya + tick_len;
                text_y = yb + gap + hl;
            }
            text_x = x;
            box = Box{x - label.width / 2, text_y - hl, x + label.width / 2, text_y + hl};
        }
        // Skips the tick together with its text; `room` allows one pixel of overhang on each side.
        if (!box.inside(room)) continue;
        const PixelPoint tick[] = {{xa, ya}, {xb, yb}};
        stroke_polyline(kInk, context.page, tick, kOutline * r);
        text::draw_layout_text(context.page, label.text, static_cast<float>(text_x),
                               static_cast<float>(text_y), label_px, kInk, false, !vertical, false);
    }
    return true;
}

}  // namespace orvella::render::layout
