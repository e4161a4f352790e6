#pragma once
// Private to render/layout: the pieces of a map frame's longitude/latitude
// grid, open to the tests. Everything is in pixels of the frame image.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geom/geometry.hpp"
#include "map/camera.hpp"
#include "map/layout/layout_elements.hpp"
#include "render/layout/shape_path.hpp"
#include "render/pixmap.hpp"

namespace orvella::map {
struct Map;
}  // namespace orvella::map

namespace orvella::render::layout {

enum class GridEdge : std::uint8_t { Top = 0, Bottom = 1, Left = 2, Right = 3 };

// A coordinate label met while a grid line is drawn: where the line leaves
// the image, along that edge (x on the top and bottom, y on the sides).
struct GridLabel {
    std::string text;
    float position = 0;
    GridEdge edge = GridEdge::Top;
    bool meridian = false;
};

// What every line of one frame's grid shares.
struct GridFrame {
    const map::Map& map;
    map::Camera camera;
    double view_width = 0;  // the frame's view, 96-dpi pixels
    double view_height = 0;
    double rf = 1;     // image pixels per view pixel
    double width = 0;  // the image, pixels
    double height = 0;
    double tick = 0;      // tick length in image pixels; 0: none
    double interval = 1;  // degrees between lines
    bool decimal_comma = false;
};

// Degrees between grid lines for a frame spanning `span` degrees: a positive
// `step` (at least 0.001), else the first round interval giving at most 8
// lines across the span, else 60.
double grid_interval(double span, double step);

// The text with the primes ′ and ″ written as ' and ", for a face that
// lacks them.
std::string ascii_primes(std::string_view text);

// The label of a grid line as drawn: its coordinate text (a meridian past
// the antimeridian named as the longitude it shows), with plain primes when
// the label face can't show it, separators swapped for a decimal comma.
std::string drawn_grid_label(const map::Grid& grid, double value, bool meridian, double interval,
                             bool decimal_comma);

// One meridian (`meridian`) or parallel at `value` degrees through its
// longitude/latitude points: its visible runs (unless the grid has ticks
// only) and its edge ticks go to `path`, its edge labels to `labels`.
void grid_line(double value, bool meridian, std::span<const geom::Coord> lonlat,
               const GridFrame& frame, const map::Grid& grid, ShapePath& path,
               std::vector<GridLabel>& labels);

// The labels that get drawn, in drawing order: the ones on their own edges
// first (meridians on top and bottom, parallels on the sides), none near a
// corner, none overlapping one taken before it on its edge.
std::vector<GridLabel> placed_grid_labels(std::vector<GridLabel> labels, double width,
                                          double height, double rf, map::Orientation orientation);

// A label of size `s` pixels turned a quarter turn to read upwards,
// centred on (x, y).
void draw_vertical_label(Pixmap& image, std::string_view text, double x, double y, double s);

}  // namespace orvella::render::layout
