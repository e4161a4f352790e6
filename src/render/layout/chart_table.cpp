#include "render/layout/draw_internal.hpp"

namespace orvella::render::layout {

bool draw_table_element(DrawContext&, const map::Element&, const PixelRect&) {
    return true;
}

bool draw_chart_element(DrawContext&, const map::Element&, const PixelRect&) {
    return true;
}

}  // namespace orvella::render::layout
