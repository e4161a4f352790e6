#include "render/layout/draw_internal.hpp"

namespace orvella::render::layout {

bool draw_north_arrow(DrawContext&, const map::Element&, const PixelRect&) {
    return true;
}

bool draw_scale_bar(DrawContext&, const map::Element&, const PixelRect&) {
    return true;
}

}  // namespace orvella::render::layout
