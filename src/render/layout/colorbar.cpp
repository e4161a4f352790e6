#include "render/layout/draw_internal.hpp"

namespace orvella::render::layout {

bool draw_colorbar_element(DrawContext&, const map::Element&, const PixelRect&) {
    return true;
}

}  // namespace orvella::render::layout
