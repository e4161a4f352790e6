#pragma once
// The scale bar of a map picture: a translucent panel in the lower left
// corner, a bar of four alternating segments of a round ground length and its
// label in metres or kilometres.
#include <string>

#include "render/pixmap.hpp"

namespace orvella::render {

// `pixel_ratio` turns logical into device pixels; `metres_per_pixel` is the
// ground length of one logical pixel at the view centre. Draws nothing when
// no positive finite length comes of it.
void draw_scale_bar(Pixmap& target, float pixel_ratio, double metres_per_pixel);

// The round ground length the bar shows for a metres-per-pixel value (0 when
// none), and its label.
double scale_bar_length(double metres_per_pixel);
std::string scale_bar_label(double length_m);

}  // namespace orvella::render
