// The picture of the open map the model gets with every turn. Every name in
// it comes from the project or a data file, so each is put on one line: a
// name holding line breaks cannot add lines the model would read as ours.
#include "assistant/tools/summary.hpp"

#include <cstdio>
#include <limits>
#include <string_view>

#include "assistant/tools/args.hpp"
#include "base/text.hpp"
#include "data/dataset.hpp"
#include "engine/describe.hpp"
#include "engine/session.hpp"
#include "geom/geometry.hpp"
#include "map/map.hpp"

namespace orvella::assistant::tools {

namespace {

// Layers past the sixtieth get no line of their own, only a place in the count at the end of the
// list.
constexpr std::size_t kMaxLayers = 60;
constexpr std::size_t kMaxFields = 40;
constexpr std::size_t kLayerLineChars = 1500;
// For tiles the name is cut rather than the line, so the index and the hidden or opacity notes
// after it survive a long name.
constexpr std::size_t kTileNameChars = 200;
// Metres per pixel of a 0.28 mm screen pixel.
constexpr double kPixelMetres = 0.00028;

// A name as one line, whole: the limits cut the written line, not the name.
std::string one_line_name(std::string_view name) {
    return base::text::one_line(name, std::numeric_limits<std::size_t>::max());
}

// snprintf returns the length it wanted to write, which can exceed the buffer, so the count is
// clamped to the 63 characters really there. Values are rounded: 24999.6 with 0 decimals gives
// "25000".
void append_decimals(std::string& out, double value, int decimals) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    if (n > 0)
        out.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// Starts with its own line break, so the caller joins lines without separators. A hidden raster
// named Relief with id 7, no group, selection or fields becomes: - "Relief" (id 7, raster, hidden)
std::string layer_line(const map::Map& map, const map::Layer& layer) {
    std::string line = "\n- \"" + one_line_name(layer.name) + "\" (id " + std::to_string(layer.id);
    if (layer.is_raster()) {
        line += ", raster";
    } else {
        line += ", ";
        line += geom::layer_kind_name(layer.dataset.geometry_type);
        line += ", " + std::to_string(layer.dataset.feature_count()) + " features";
    }
    if (!layer.visible) line += ", hidden";
    // The group's state is written apart from the layer's own, because a layer whose own flag is
    // visible can still sit in a hidden group.
    if (const map::LayerGroup* group = map.group_containing(layer.id)) {
        line += ", in group \"" + one_line_name(group->name) + "\"";
        if (!group->visible) line += " (hidden)";
    }
    if (!layer.selection.empty())
        line += ", " + std::to_string(layer.selection.size()) + " selected";
    line += ")";
    const auto& fields = layer.dataset.fields;
    if (!fields.empty()) {
        line += " fields: ";
        const std::size_t shown = std::min(fields.size(), kMaxFields);
        for (std::size_t i = 0; i < shown; ++i) {
            if (i > 0) line += ", ";
            line += one_line_name(fields[i].name);
            line += ':';
            line += engine::field_type_label(fields[i].ty);
        }
    }
    // The fields come last, so an overlong line loses them before it loses the id, kind and state.
    return cut_text(line, kLayerLineChars);
}

// The index is the zero-based position in the map's tile list, the number the heading offers for
// map.setTiles.
std::string tile_line(const map::TileLayer& tile, std::size_t index) {
    std::string line = "\n- \"" + cut_text(one_line_name(tile.name), kTileNameChars) +
                       "\" (index " + std::to_string(index) + ", " +
                       std::string(map::tile_kind_name(tile.kind));
    if (tile.overlay) line += ", overlay";
    // Only one reason is given: a tile switched off is plainly hidden, even when it is also
    // outside the time window.
    if (!tile.visible) {
        line += ", hidden";
    } else if (tile.out_of_time) {
        line += ", hidden by the time slider (no date in its window)";
    }
    // Full opacity goes unmentioned; 0.5 is written as "0.50".
    if (tile.opacity < 1.0f) {
        line += ", opacity ";
        append_decimals(line, tile.opacity, 2);
    }
    line += ")";
    return line;
}

}  // namespace

std::string project_summary(const engine::Session& session) {
    // The active map, else the first, else an empty stand-in.
    const map::Map& map = session.map();
    const geom::Coord centre = map.center_lon_lat();
    const auto& camera = map.camera;
    // Resolution times the ground scale at the view's centre is taken as ground metres per pixel.
    // With a resolution of 2.8 and a ground scale of 1, 2.8 / 0.00028 gives 1:10000; a ground
    // scale of 0.5 gives 1:5000.
    const double scale =
        camera.res * map.ground_scale_at(camera.center[0], camera.center[1]) / kPixelMetres;

    std::string out = "Map \"" + one_line_name(map.name) + "\": basemap " +
                      std::string(map::basemap_name(map.basemap)) + ", projection " +
                      one_line_name(map.projection.id()) + ", centre ";
    append_decimals(out, centre.x, 4);
    out += ", ";
    append_decimals(out, centre.y, 4);
    out += " (lon, lat), scale 1:";
    append_decimals(out, scale, 0);
    out += ".";
    // The selected id is looked up in this map, and the sentence is dropped when no layer has it.
    if (const auto active = session.selection.active_layer) {
        if (const map::Layer* layer = map.find_layer(*active))
            out += " Selected in Layers: \"" + one_line_name(layer->name) + "\".";
    }

    out += map.layers.empty() ? "\nNo layers." : "\nLayers (top first):";
    const std::size_t shown = std::min(map.layers.size(), kMaxLayers);
    for (std::size_t i = 0; i < shown; ++i) out += layer_line(map, map.layers[i]);
    // The subtraction is unsigned and runs only when there are more layers than the limit, so it
    // cannot wrap. 75 layers give 60 lines and "15 more".
    if (map.layers.size() > kMaxLayers)
        out += "\n\u2026 and " + std::to_string(map.layers.size() - kMaxLayers) +
               " more (list_layers lists them all).";

    if (!map.tiles.empty()) {
        out += "\nWeb tile layers under them (top first, index for map.setTiles):";
        for (std::size_t i = 0; i < map.tiles.size(); ++i) out += tile_line(map.tiles[i], i);
    }
    return out;
}

}  // namespace orvella::assistant::tools
