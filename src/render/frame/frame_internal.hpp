#pragma once
// The stages of one frame shared between the frame files: set-up rules,
// backdrop colours, the layer pass and the label hand-off. Kept apart from
// frame.hpp so the small rules stay testable one by one.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "geom/bodies.hpp"
#include "geom/geometry.hpp"
#include "map/map.hpp"
#include "render/draw/painter.hpp"
#include "render/draw/path.hpp"
#include "render/frame/frame.hpp"
#include "render/frame/vector_layer.hpp"
#include "render/labels/placement.hpp"

namespace orvella::render::frame_detail {

// ---- set-up ----

// The frame's device size: each side rounded (halves away from zero) and
// clamped to 1..kMaxFrameSide; nothing when a side is not a number.
std::optional<std::array<std::uint32_t, 2>> device_size(const RenderView& view);
// Scale denominator at a map point of the map for a resolution.
double scale_at(const map::Map& map, double x, double y, double res);

struct BasemapColors {
    map::Color sea;
    map::Color land;
    std::optional<map::Color> outline;
    std::optional<map::Color> graticule;  // none: no graticule for this style
};
// The colours of a basemap style on a body: another body turns land and sea
// into one grey and drops the outline.
BasemapColors basemap_colors(map::Basemap style, bool earth);

// The graticule step in degrees for a resolution.
double graticule_step(double res);
// Meridians then parallels in longitude/latitude.
std::vector<geom::Line> graticule_lines(double step, bool globe);

// Whether the view effects and post-processing run for a frame.
bool effects_wanted(const map::ViewEffects& effects, std::uint8_t colour_preset);

// ---- layer pass ----

// The opacity of a layer: its own transparency times its group's factor.
float layer_opacity(const map::Map& map, const map::Layer& layer);
BlendOp blend_op(map::BlendMode mode);
// Symbol factor of a reference scale at a frame scale (1 when none applies).
double symbol_factor(const std::optional<double>& reference_scale, double scale);
// floor(log2 t) clamped to -60..60 for t = res / max(ratio, 0.01) × 0.3;
// nothing when t is not finite and positive.
std::optional<int> detail_level(double res, double pixel_ratio);
// Ground size of a body relative to the earth's mean sphere.
double body_factor(const geom::PlanetaryBody& body);

// What the layer pass draws with; built once by `render_frame`.
struct PassInputs {
    const map::Map* map = nullptr;
    FrameCache::State* cache = nullptr;
    const RenderView* view = nullptr;
    bool view_mode = false;
    bool drape = false;
    Pixmap* frame = nullptr;
    FeaturePainter* painter = nullptr;
    double scale = 0;
    double viewer_scale = 0;
    const map::Projection* projection = nullptr;
    std::string projection_key;
    const map::GlobeView* globe = nullptr;
    geom::Extent cull_extent;
    geom::Extent view_lonlat;  // what streamed sources are asked for
    const MapContext* map_context = nullptr;
    const std::set<LabelPayload>* stored_placements = nullptr;
    bool labels_paused = false;
    std::uint64_t held_chunk_budget = kHeldChunkBudget;

    // Filled by the pass.
    FrameBudget budget;
    std::vector<LabelCandidate> candidates;
    std::vector<TextItem> obstacles;
};
// Draws every layer; an error ends the frame (the warning is already logged).
base::Result<void> draw_layers(PassInputs& in);

// ---- label hand-off ----

struct TileLabel {
    TextItem item;
    double priority = 0;
};
// Appends the tile labels as candidates below every layer label.
void append_tile_labels(std::vector<LabelCandidate>& candidates, std::span<const TileLabel> tiles);
// Folds an angle into [-π, π) and then upright.
float fold_upright(double angle);
// Moves every label from the frame view into the parent view.
void reproject_labels(std::vector<LabelCandidate>& candidates, std::vector<TextItem>& obstacles,
                      const RenderView& frame_view, const RenderView& parent);
// Hands the labels the camera sees to the caller's list, emptying both.
void hand_over_labels(std::vector<LabelCandidate>& candidates, std::vector<TextItem>& obstacles,
                      const RenderView& frame_view, const RenderView& camera,
                      std::vector<LabelCandidate>& out);

// ---- routes ----

// Bearing into (-180, 180] (NaN: 0), pitch 0 or 1e-6..85.
RenderView normalise_view(const RenderView& view);
// The unrotated view that covers a rotated one, with a margin of 2 pixels.
RenderView expanded_view(const RenderView& view);

}  // namespace orvella::render::frame_detail

namespace orvella::render {

struct FrameCache::State {
    // Working copies of the layers drawn with projection caches, by layer id.
    std::map<std::uint32_t, map::Layer> layers;
    // Set by `prepare_frame`: some layer read for the view is still under way.
    bool views_changed = false;
    // Left for `keep_drawn`.
    std::vector<std::pair<std::uint32_t, std::string>> failures;  // layer id, reason
    std::optional<std::vector<std::array<std::int64_t, 3>>> placements;

    // The layer to draw: a copy of the map's, holding the projection lists
    // an earlier frame built for the same features where they still fit.
    map::Layer& working_layer(const map::Layer& layer);
};

}  // namespace orvella::render
