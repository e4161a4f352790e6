#pragma once
// One vector layer into a frame: which features show (definition query, time
// window, display filters, clip distance, view), each drawn with its symbol
// (or as sub-pixel dots), stacked line strokes by level, the selection
// highlight, and the layer's texts handed on as fixed texts and label
// candidates. Streamed layers come here once per chunk through a working copy.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "geom/geometry.hpp"
#include "map/style/renderer.hpp"
#include "render/draw/painter.hpp"
#include "render/frame/budget.hpp"
#include "render/labels/placement.hpp"
#include "render/pixmap.hpp"
#include "render/view/view.hpp"

namespace orvella::map {
struct Layer;
class Projection;
}  // namespace orvella::map

namespace orvella::render {

// A selected feature of a streamed layer whose highlight waits until the
// whole source is drawn; drawn by key, smallest first.
struct DeferredHighlight {
    geom::Geometry geometry;
    map::Symbol symbol;
    std::vector<map::LineStroke> strokes;
    std::optional<std::int64_t> key;  // place in the layer's selection
};

// What the placeholders of graphics texts are filled from.
struct MapContext {
    std::string map_name;
    std::string projection_title;
    double scale = 0;
    std::uint64_t layer_count = 0;  // layers that are not graphics layers
    std::optional<geom::Coord> center_lonlat;
    std::int64_t now_seconds = 0;
};

// The frame's inputs to one layer's drawing, built by the layer pass; the
// drawing reads them and appends to the lists.
struct VectorDrawInputs {
    double scale = 0;
    double viewer_scale = 0;
    // (longitude, latitude of the view centre, distance in metres).
    std::optional<std::array<double, 3>> clip;
    bool streams = false;
    const map::Projection* projection = nullptr;  // none: spherical Web Mercator
    std::string projection_key;
    double detail_tolerance = 0;  // map units
    bool simplify = false;
    const std::set<std::uint32_t>* skip = nullptr;

    Pixmap* frame = nullptr;
    Pixmap* picture = nullptr;  // the layer's own picture, when it has one
    bool direct = true;         // drawing straight into the frame
    FeaturePainter* painter = nullptr;
    geom::Extent cull_extent;  // flat maps: the visible extent enlarged by 5 %
    float opacity = 1;
    BlendOp blend = BlendOp::SourceOver;
    const ClipRegion* mask = nullptr;
    bool drape = false;  // the frame is a texture for a perspective view
    const RenderView* view = nullptr;
    double body_factor = 1;
    // The symbol the frame's aggregation bins are drawn with: set by the
    // first aggregated layer drawn in the frame.
    std::optional<map::Symbol>* aggregation_symbol = nullptr;
    // The frame's vertex budget; none draws without one.
    FrameBudget* budget = nullptr;

    // Streamed layers: each selected feature's id to its place in the selection.
    const std::unordered_map<std::int64_t, std::int64_t>* selection_order = nullptr;
    // Streamed layers: the chunk's selected positions.
    const std::vector<std::uint64_t>* chunk_selection = nullptr;
    std::vector<DeferredHighlight>* deferred = nullptr;

    // Texts and labels.
    std::vector<TextItem>* fixed_texts = nullptr;
    std::vector<LabelCandidate>* candidates = nullptr;
    const MapContext* map_context = nullptr;
    const std::set<LabelPayload>* stored_placements = nullptr;
    std::uint64_t layer_count = 0;
    std::uint64_t layer_index = 0;  // 0 = topmost
    double viewing_distance = 0;    // ground metres
    bool labels_paused = false;
    bool view_mode = false;
};

// Success or the error text of a failed drawing.
base::Result<void> draw_vector_layer(map::Layer& layer, VectorDrawInputs& in);

// Great-circle metres from (lon, lat) to the nearest point of a
// longitude/latitude box (0 inside it); NaN for an empty or unordered box.
double distance_to_extent_metres(const geom::Extent& lonlat, double lon, double lat);
// Whether a layer's line strokes are drawn level by level across all its
// features rather than feature by feature.
bool stroke_levels_in_use(const map::Layer& layer);
// The level a stroke is drawn at: its own, else its place in the list (at
// most 255).
std::uint8_t stroke_level(const map::LineStroke& stroke, std::size_t position);

}  // namespace orvella::render
