#pragma once
// The visible stretches of one line on the target picture: every map point is
// put through the view transform and the segments between placeable points
// are clipped to the closed rectangle 0..width × 0..height. Points that the
// transform cannot place (far side of the globe, behind a tilted camera) cut
// the line. All clipping arithmetic is 32-bit.
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "geom/geometry.hpp"
#include "render/text/line_labels.hpp"

namespace orvella::render {

// Map point → screen pixels, or nothing when the point cannot be shown.
using ViewTransform = std::function<std::optional<std::array<double, 2>>(double x, double y)>;
using ScreenPolyline = std::vector<ScreenPoint>;

// The visible pieces in line order, each of at least two points.
std::vector<ScreenPolyline> clip_projected_line(std::span<const geom::Coord> points,
                                                const ViewTransform& to_view, float width,
                                                float height);

}  // namespace orvella::render
