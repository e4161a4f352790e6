#include "render/layout/draw_internal.hpp"

namespace orvella::render::layout {

void draw_frame_grid(Pixmap&, const map::Map&, const FrameView&, double, const map::Grid&, bool) {}

}  // namespace orvella::render::layout
