/*
 * Picks the layers that take part in drawing at a scale by one shared test, layer_in_scale, and
 * narrows them for two uses. Clipping keeps the swipe layer and masked layers. The two legend
 * functions share in_legend, but legend_entries also drops a layer whose legend_at gives no rows,
 * so its list can be shorter than the positions list and the two must not be paired by index.
 */
#include "render/view/layer_lists.hpp"

#include <algorithm>
#include <cmath>

#include "map/map.hpp"

namespace orvella::render {

bool layer_in_scale(const map::Map& map, const map::Layer& layer, double s) {
    if (!layer.visible) return false;
    if (!map::scale_range_contains(layer.min_scale, layer.max_scale, s)) return false;
    const map::LayerGroup* group = map.group_containing(layer.id);
    return !group ||
           (group->visible && map::scale_range_contains(group->min_scale, group->max_scale, s));
}

namespace {

// Into 0 … 1; a position that is not a number takes the left edge rather
// than reaching the drawing as NaN.
double clamp_swipe(double position) {
    // std::max and std::min would hand a NaN first argument straight back, so it is caught before
    // them; 1.4 becomes 1.0 and -0.2 becomes 0.0.
    if (std::isnan(position)) return 0.0;
    return std::min(std::max(position, 0.0), 1.0);
}

}  // namespace

std::vector<LayerClip> clip_layers(const map::Map& map, double scale) {
    std::vector<LayerClip> out;
    for (const map::Layer& layer : map.layers) {
        if (!layer_in_scale(map, layer, scale)) continue;
        // The swipe test comes first, so a layer both swiped and masked gives a single entry
        // carrying both.
        if (map.swipe && map.swipe->layer == layer.id) {
            out.push_back(LayerClip{layer.mask, layer.id, clamp_swipe(map.swipe->position)});
        } else if (layer.mask) {
            out.push_back(LayerClip{layer.mask, layer.id, std::nullopt});
        }
    }
    return out;
}

namespace layout {

namespace {

bool in_legend(const map::Map& map, const map::Layer& layer, double scale) {
    return layer_in_scale(map, layer, scale) && !layer.graphics && !layer.raster;
}

}  // namespace

std::vector<std::uint64_t> legend_layer_positions(const map::Map& map, double scale) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < map.layers.size(); ++i) {
        if (in_legend(map, map.layers[i], scale)) out.push_back(i);
    }
    return out;
}

std::vector<LegendEntry> legend_entries(const map::Map& map, double scale) {
    std::vector<LegendEntry> out;
    for (const map::Layer& layer : map.layers) {
        if (!in_legend(map, layer, scale)) continue;
        if (auto rows = layer.legend_at(scale))
            out.push_back(LegendEntry{layer.id, std::move(*rows)});
    }
    return out;
}

}  // namespace layout

}  // namespace orvella::render
