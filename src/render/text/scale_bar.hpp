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

// p × (5 when v / p ≥ 5, else 2 when v / p ≥ 2, else 1) with p =
// 10^floor(log10 v): the round number at or below v; 0 when v is not finite
// or not positive.
double round_down_nice(double v);
// The round ground length the bar shows for a metres-per-pixel value (0 when
// none), and its label.
double scale_bar_length(double metres_per_pixel);
std::string scale_bar_label(double length_m);

}  // namespace orvella::render
