#pragma once
// The legend of a map frame: which layers and classes it lists (only what
// the frame's map shows at the frame's scale unless it lists every class),
// the entries drawn from them, the symbol patches, and a legend's natural
// size for placing it before anything is drawn.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "geom/geometry.hpp"
#include "map/style/renderer.hpp"
#include "render/pixmap.hpp"
#include "render/view/layer_lists.hpp"

namespace orvella::map {
struct Map;
struct Layer;
}  // namespace orvella::map

namespace orvella::render::legend {

// The rows one layer lists: `Renderer::legend_rows` of what it shows.
using LayerLegend = layout::LegendEntry;

// A layer whose source could not be walked; its `last_error` is set too.
struct UnreadableLayer {
    std::uint32_t layer = 0;
    std::string name;
    std::string error;  // the read error's text
};

// The layers (in map order) the map shows at scale denominator `scale`,
// each with the rows of the classes its shown features use. Layers read
// from a source that walks itself in chunks are walked for the features
// meeting `view_lonlat` (longitude/latitude; the frame's view), 8 MiB of
// features at a time; every other layer is judged on the features it holds.
// The map's view budget must already be shared for that view. A walk that
// fails ends the whole selection with the layer and its error.
base::Outcome<std::vector<LayerLegend>, UnreadableLayer> visible_classes(
    map::Map& map, double scale, const geom::Extent& view_lonlat);

// What one walk of a layer's source gathers, chunk by chunk: whether any
// feature shows, and for Unique Values one feature per class met (and one
// for the catch-all) in `met`, whose rows are the classes shown.
struct ClassCollector {
    // A copy of the layer without source or caches, holding one chunk at a time.
    map::Layer* copy = nullptr;
    double scale = 0.0;
    // The renderer's field in the layer's fields (Unique Values only).
    std::optional<std::size_t> field;
    // One flag per class, the last for the catch-all (Unique Values only).
    std::vector<std::uint8_t> seen;
    std::size_t seen_count = 0;
    // Each class's value text with its first class (Unique Values only).
    std::unordered_map<std::string_view, std::size_t> classes;
    bool any_shown = false;
    data::Dataset met;
};
// The collector for `layer` (the copy made from it by the caller).
ClassCollector class_collector(const map::Layer& layer, map::Layer& copy, double scale);
// One chunk into the collector; the chunk is released. Never stops the walk.
std::optional<std::string> collect_chunk(ClassCollector& state, std::vector<data::Feature>&& chunk);

// One entry of a legend, in drawing order.
struct LegendEntry {
    enum class Kind : std::uint8_t { LayerSymbol = 0, Heading = 1, ClassRow = 2 };
    Kind kind = Kind::LayerSymbol;
    // LayerSymbol: the layer's name; Heading: the name; ClassRow: the row's label.
    std::string text;
    // LayerSymbol: the layer's default symbol; ClassRow: the row's symbol.
    map::Symbol symbol;
    geom::GeometryType geometry = geom::GeometryType::None;
};

// The entries of a legend: with `visible` the classes the frame shows,
// without it every class of every listed layer.
std::vector<LegendEntry> entries(const map::Map& map, const std::vector<LayerLegend>* visible,
                                 std::span<const std::string> exclude, bool hide_other);

// The symbol patch of an entry in the box (x, y, w, h) at page scale r.
void draw_patch(Pixmap& picture, float x, float y, float w, float h, geom::GeometryType geometry,
                const map::Symbol& symbol, double r);

// A legend's size in millimetres without title or margins; nothing when the
// classes shown can't be worked out (an unreadable source).
struct NaturalSize {
    double width_mm = 0.0;
    double height_mm = 0.0;
};
std::optional<NaturalSize> natural_size(map::Map& map, double scale,
                                        const geom::Extent& view_lonlat, bool all_classes,
                                        bool hide_other, std::span<const std::string> exclude);

}  // namespace orvella::render::legend
