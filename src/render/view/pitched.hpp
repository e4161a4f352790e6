#pragma once
// Ground offsets to pixels for a tilted view, and the spherical Web Mercator
// helpers of the drawing passes.
//
// Ground offsets are logical pixels from the view centre on the ground plane,
// x to the right and y downwards (towards the viewer when tilted). A point at
// height z has depth f − y·s − z·c and shows only when that exceeds 0.05 f;
// it lands at (W/2 + f·x / depth, H/2 + f·(y·c − z·s) / depth).
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "geom/geometry.hpp"
#include "render/view/view.hpp"

namespace orvella::map {
struct Camera;
}

namespace orvella::render {

class PitchedView {
  public:
    PitchedView(double width, double height, double pitch, float pixel_ratio);
    static PitchedView of(const RenderView& view);
    static PitchedView of(const map::Camera& camera, double width, double height,
                          float pixel_ratio);

    bool tilted() const { return tilted_; }
    double focal() const { return f_; }
    double sin_tilt() const { return s_; }
    double cos_tilt() const { return c_; }

    // Device pixels of ground offsets at height 0, one entry per offset;
    // nothing for an offset before the near limit, which also sets `behind`.
    std::vector<std::optional<std::array<float, 2>>> project_ground(
        std::span<const std::array<double, 2>> offsets, bool& behind) const;
    // The same for offsets that all stand at height `z` (ground pixels).
    std::vector<std::optional<std::array<float, 2>>> project_raised(
        std::span<const std::array<double, 2>> offsets, double z, bool& behind) const;
    // Projects offsets at height 0 in place into logical pixels, stopping at
    // the first one before the near limit or with a non-finite pixel: `behind`
    // is set and the list keeps only the points before it.
    void project_ground_prefix(std::vector<std::array<double, 2>>& points, bool& behind) const;

  private:
    std::optional<std::array<double, 2>> project(double x, double y, double z) const;

    double w_ = 0, h_ = 0;
    float k_ = 1;
    bool tilted_ = false;
    double s_ = 0, c_ = 1, f_ = 1.5;
};

// 64-bit points to 32-bit device pixels: each coordinate narrowed, then
// multiplied by the pixel ratio.
std::vector<std::array<float, 2>> scale_points_to_pixels(
    std::span<const std::array<double, 2>> points, float pixel_ratio);

namespace mercator {
// Web Mercator metres of a longitude/latitude, the longitude first moved to
// its copy nearest `reference` (whole turns, halves rounded away from zero);
// latitudes clamped to ±85.05112878. Always an answer (NaN in, NaN out).
std::array<double, 2> lon_lat_to_metres_near(double reference, double lon, double lat);
// Every point of the lines (x longitude, y latitude) to Web Mercator metres,
// in place, without wrapping longitudes.
void lines_from_lon_lat(std::vector<geom::Line>& lines);
}  // namespace mercator

}  // namespace orvella::render
