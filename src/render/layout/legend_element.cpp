// The legend element: its title, then one row per entry (layer symbols,
// headings and class rows with their patches), top to bottom until the
// element's rectangle is full. Nothing is clipped to its width.
#include <vector>

#include "map/map.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/layout/legend.hpp"
#include "render/text/draw.hpp"
#include "render/text/layout.hpp"

namespace orvella::render::layout {

namespace {

const map::Color kLegendText = map::Color::rgb(0x22, 0x22, 0x22);

// The product is worked out in double and narrowed to float once, at the end, so text sizes follow
// the page scale `r` just as the row positions do.
float font_px(double points, double r) {
    return static_cast<float>(points * kPixelsPerPoint * r);
}

}  // namespace

// Returns true even when the frame or its map can't be found: the legend stays blank and the page
// goes on. A false would make draw_page give up the whole page.
bool draw_legend_element(DrawContext& context, const map::Element& element, const PixelRect& rect) {
    const auto* legend = element.kind.get_if<map::ElementKind::Legend>();
    if (!legend) return true;
    const FrameView* view = context.frame(legend->frame);
    if (!view) return true;
    const map::Map* map = context.map_of(*view);
    if (!map) return true;

    // Without a pre-pass result for the frame nothing is known to show.
    static const std::vector<legend::LayerLegend> kNothing;
    const std::vector<legend::LayerLegend>* visible = nullptr;
    if (!legend->all_classes) {
        visible = context.classes_of(legend->frame);
        // `legend::entries` takes a null pointer as a request for every class, so a missing result
        // has to become an empty list here. Left null, it would list classes the frame may not
        // show.
        if (!visible) visible = &kNothing;
    }

    const double r = context.scale.r;
    const auto rf = static_cast<float>(r);
    const float x0 = rect.x0;
    float y = rect.y0;
    // The title is placed at 7.5 units below the top edge and the rows begin at 19.5. Without a
    // title the rows begin at the top edge itself.
    if (!legend->title.empty()) {
        text::draw_layout_text(context.page, legend->title, x0, rect.y0 + 7.5f * rf,
                               font_px(12.0, r), kLegendText, true, false, false);
        y = rect.y0 + 19.5f * rf;
    }

    const std::vector<legend::LegendEntry> list =
        legend::entries(*map, visible, legend->exclude, legend->hide_other);
    const float row = 15.0f * rf;
    for (const legend::LegendEntry& entry : list) {
        // The small allowance keeps float rounding from dropping a last row that fits exactly.
        // With `rf` 1, no title and a rectangle 45 high, rows start at 0, 15 and 30; the next
        // would end at 60, past 45.015, and the loop stops. All rows are equally high, so no later
        // one could fit.
        if (y + row > rect.y1 + 0.015f * rf) break;
        const float middle = y + 7.5f * rf;
        switch (entry.kind) {
            case legend::LegendEntry::Kind::LayerSymbol:
                legend::draw_patch(context.page, x0, y, 16.0f * rf, row, entry.geometry,
                                   entry.symbol, r);
                text::draw_layout_text(context.page, entry.text, x0 + 22.0f * rf, middle,
                                       font_px(9.0, r), kLegendText, false, false, false);
                break;
            case legend::LegendEntry::Kind::Heading:
                text::draw_layout_text(context.page, entry.text, x0, middle, font_px(9.0, r),
                                       kLegendText, true, false, false);
                break;
            case legend::LegendEntry::Kind::ClassRow:
                // Class rows sit 6 units further right than layer symbols: the patch spans 6 to 22
                // and the text starts at 28, keeping the same gap of 6 between patch and text.
                legend::draw_patch(context.page, x0 + 6.0f * rf, y, 16.0f * rf, row, entry.geometry,
                                   entry.symbol, r);
                text::draw_layout_text(context.page, entry.text, x0 + 28.0f * rf, middle,
                                       font_px(8.5, r), kLegendText, false, false, false);
                break;
        }
        y += row;
    }
    return true;
}

}  // namespace orvella::render::layout
