#pragma once
// Which layers of a map take part in a drawing step at a scale: the layers
// to clip while drawing (by a mask layer or by the swipe) and the layers a
// legend lists. All walk the map's layer list in its stored order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "map/style/renderer.hpp"

namespace orvella::map {
struct Map;
struct Layer;
}  // namespace orvella::map

namespace orvella::render {

// Whether a layer shows at scale denominator `s`: visible, within its own
// scale limits (inclusive) and, when it is in a group, the group visible and
// within the group's limits. A scale that is not a number fails every limit
// that is set.
bool layer_in_scale(const map::Map& map, const map::Layer& layer, double s);

// One layer to clip while it is drawn.
struct LayerClip {
    std::optional<std::string> mask;  // the masking polygon layer's name
    std::uint32_t layer = 0;          // the clipped layer's id
    std::optional<double> swipe;      // 0 … 1 across the view; only for the swipe layer
    bool operator==(const LayerClip&) const = default;
};

// The layers in scale that are the swipe layer or have a mask, in map order.
std::vector<LayerClip> clip_layers(const map::Map& map, double scale);

namespace layout {

// A legend's rows for one layer.
struct LegendEntry {
    std::uint32_t layer = 0;
    std::vector<map::LegendRow> rows;
    bool operator==(const LegendEntry&) const = default;
};

// Positions (into the map's layer list, ascending) of the layers in scale
// that are neither graphics nor raster layers.
std::vector<std::uint64_t> legend_layer_positions(const map::Map& map, double scale);
// The rows of those layers that show something at the scale, in map order.
std::vector<LegendEntry> legend_entries(const map::Map& map, double scale);

}  // namespace layout

}  // namespace orvella::render
