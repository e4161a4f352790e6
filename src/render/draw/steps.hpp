#pragma once
// Small per-element steps the drawing passes share, so that every pass that
// uses one gets the same answer: the screen piece of a line that carries its
// label, the label classes that apply to a dataset, the ids of the layers a
// set of scales shows, group opacities, and the texts and positions of
// numeric tick labels.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/dataset.hpp"
#include "data/raster.hpp"
#include "geom/geometry.hpp"
#include "map/style/labels.hpp"
#include "render/draw/clip_line.hpp"

namespace orvella::map {
struct Map;
}

namespace orvella::render {

// Sum of the segment lengths in 32-bit arithmetic (from −0).
float polyline_length(std::span<const ScreenPoint> line);

// Of the piece kept so far and the next one: the next unless it is shorter
// (lengths by the total order, so equal lengths keep the later piece).
ScreenPolyline longer_polyline(ScreenPolyline kept, ScreenPolyline next);

// The label piece of a line's visible pieces: the longest, the later of equal
// ones; nothing without pieces.
std::optional<ScreenPolyline> label_piece(std::vector<ScreenPolyline> pieces);

// Folds the parts of a multi-line into the longest visible screen piece,
// starting from `best`. `view_extent` is the flat view's extent (map units),
// absent on a globe: a flat part is looked at only when the extent is valid and
// overlaps the part's box of finite points (touching counts).
ScreenPolyline longest_visible_piece(std::span<const geom::Line> parts, ScreenPolyline best,
                                     const std::optional<geom::Extent>& view_extent,
                                     const ViewTransform& to_view, float width, float height);

// The ids of the visible layers that at least one of the scale denominators
// shows (the layer's own limits and its group's), with, for such a layer with
// a mask, the polygon layer of the mask's name (ASCII case ignored).
std::set<std::uint32_t> layers_in_groups(const map::Map& map, std::span<const double> scales);

// For every child of a group whose transparency is above 0: its opacity
// factor clamp(1 − transparency / 100, 0, 1).
std::map<std::uint32_t, float> group_opacity(const map::Map& map);

namespace labels {

struct ClassUse {
    bool applies = false;
    std::size_t field = 0;  // the field count when the field is not found
    bool operator==(const ClassUse&) const = default;
};
// Per class: whether it labels at the scale denominator and viewing distance,
// and the index of its field among the dataset's (ASCII case ignored, first match).
std::vector<ClassUse> applicable_classes(std::span<const map::LabelClass> classes,
                                         std::span<const data::Field> fields, double scale,
                                         double distance);

}  // namespace labels

namespace raster {

// The statistics of bands first..last (inclusive) of samples interleaved
// `bands` to a pixel: band i holds the values at i, i + bands, i + 2·bands, ….
// Nothing for no bands or a band index beyond them.
std::vector<data::BandStats> band_statistics(std::span<const float> interleaved, std::size_t bands,
                                             std::size_t first, std::size_t last);

}  // namespace raster

namespace layout {

// Each value with its text: round(v × 10^d) / 10^d (halves away from zero,
// negative zero written as zero) with exactly d decimals; d is clamped to 0..6.
std::vector<std::pair<double, std::string>> format_ticks(std::span<const double> values,
                                                         int decimals);
// Each tick at (v − minimum) / range along the bar; 0.5 for every tick when the
// range is not above 0.
std::vector<std::pair<float, std::string>> tick_positions(
    std::span<const std::pair<double, std::string>> ticks, double minimum, double range);
// The decimal marks of every tick text swapped when `on`.
void decimal_comma_ticks(std::vector<std::pair<float, std::string>>& ticks, bool on);

}  // namespace layout

}  // namespace orvella::render
