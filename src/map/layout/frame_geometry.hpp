#pragma once
// The small geometry of layout elements: a map frame's camera from its
// centre, scale, bearing and pitch, the frame that fits an area, and the
// three conversions of line elements. A frame shape's outline and a grid
// label's text are members of `FrameShape` and `Grid`. None keeps state.
#include <array>
#include <optional>
#include <utility>

#include "geom/geometry.hpp"
#include "map/camera.hpp"
#include "map/layout/layout.hpp"

namespace orvella::map {
struct Map;
}  // namespace orvella::map

namespace orvella::map::layout {

// One 96-dpi layout pixel, in metres: frame scales are counted in these.
inline constexpr double kLayoutPixelM = 0.0254 / 96.0;

// The camera that draws a frame: the centre projected into map units (the
// map camera's own centre when it can't be projected), the scale turned into
// map units per 96-dpi pixel at that centre, bearing wrapped into
// (-180, 180], pitch 0 or up to 85, all within the map camera's limits.
Camera frame_camera(const Map& map, double lon, double lat, double scale, double bearing,
                    double pitch);

// A frame's bearing and pitch as the map camera holds them: the bearing
// wrapped into (-180, 180] (0 when not finite), the pitch 0 when below 1e-6
// or not finite, else at most 85.
std::pair<double, double> view_angles(double bearing, double pitch);

// The centre (longitude, latitude) and scale denominator at which the box
// [west, south, east, north] (degrees) fits a frame of width x height mm
// with a 10 % margin; none for an inverted box, a frame without area or a
// box the projection can't place.
struct FrameFit {
    geom::Coord center{};
    double scale = 0.0;
};
std::optional<FrameFit> fit_frame(const Map& map, const std::array<double, 4>& box, double width_mm,
                                  double height_mm);

// A line's angle in degrees counter-clockwise from pointing right on the
// page, towards its head (a Start head turns it round).
double line_angle(const LineBox& box);
// Its length in mm.
double line_length(const LineBox& box);
// The box of a line given by its centre (mm), length (mm) and angle
// (degrees), the head turned to point the way the angle points.
LineBox line_from_polar(double center_x, double center_y, double length, double angle,
                        ArrowHead head);

}  // namespace orvella::map::layout
