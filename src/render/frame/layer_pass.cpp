// The layers of a frame, bottom to top: which show at the frame's scale, in
// which order, with which opacity, blend and mask, straight into the frame or
// through a picture of their own.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "base/log.hpp"
#include "base/order.hpp"
#include "base/text.hpp"
#include "data/provider.hpp"
#include "map/projection/globe.hpp"
#include "render/frame/chunks.hpp"
#include "render/frame/frame_internal.hpp"
#include "render/labels/ordering.hpp"
#include "render/raster/draw_layer.hpp"
#include "render/view/layer_lists.hpp"
#include "render/view/layer_tests.hpp"

namespace orvella::render::frame_detail {

namespace {
float transparency_factor(float transparency) {
    return std::clamp(1.0f - transparency / 100.0f, 0.0f, 1.0f);
}
}  // namespace

float layer_opacity(const map::Map& map, const map::Layer& layer) {
    float o = transparency_factor(layer.transparency);
    std::optional<float> group;
    for (const map::LayerGroup& g : map.groups) {
        if (!(g.transparency > 0)) continue;
        if (std::find(g.children.begin(), g.children.end(), layer.id) != g.children.end())
            group = transparency_factor(g.transparency);
    }
    if (group) o *= *group;
    // A NaN transparency leaves nothing to draw rather than an undefined paint.
    return std::isnan(o) ? 0.0f : o;
}

BlendOp blend_op(map::BlendMode mode) {
    switch (mode) {
        case map::BlendMode::Normal:
            return BlendOp::SourceOver;
        case map::BlendMode::Multiply:
            return BlendOp::Multiply;
        case map::BlendMode::Screen:
            return BlendOp::Screen;
        case map::BlendMode::Overlay:
            return BlendOp::Overlay;
        case map::BlendMode::Darken:
            return BlendOp::Darken;
        case map::BlendMode::Lighten:
            return BlendOp::Lighten;
        case map::BlendMode::Difference:
            return BlendOp::Difference;
    }
    return BlendOp::SourceOver;
}

double symbol_factor(const std::optional<double>& reference_scale, double scale) {
    if (!reference_scale || !std::isfinite(scale) || !(scale > 0)) return 1.0;
    const double k = *reference_scale / scale;
    if (std::isnan(k)) return 1.0;
    return std::clamp(k, 0.01, 32.0);
}

std::optional<int> detail_level(double res, double pixel_ratio) {
    const double t = res / std::max(pixel_ratio, 0.01) * 0.3;
    if (!std::isfinite(t) || !(t > 0)) return std::nullopt;
    return static_cast<int>(std::clamp(std::floor(std::log2(t)), -60.0, 60.0));
}

double body_factor(const geom::PlanetaryBody& body) {
    if (body.id == "earth") return 1.0;
    const double a = body.semi_major_axis;
    const double f = body.inverse_flattening;
    const double b = f > 0 ? a * (1.0 - 1.0 / f) : a;
    return (b + 2.0 * a) / 3.0 / geom::kSphereRadius;
}

namespace {

// The clip of one masked or swiped layer. No path means the whole frame; an
// empty path hides the layer.
struct LayerMask {
    std::shared_ptr<const PathBuilder> path;
    std::optional<std::array<double, 4>> rect;
    bool hidden() const { return path && path->empty(); }
    ClipRegion clip() const {
        ClipRegion c;
        c.path = path.get();
        c.rule = FillRule::EvenOdd;
        c.rect = rect;
        return c;
    }
};

bool streams(const map::Layer& layer) {
    return layer.source && layer.source->chunked_provider() != nullptr;
}

bool same_name(std::string_view a, std::string_view b) {
    return base::text::eq_ignore_ascii_case(a, b);
}

// Every ring of every polygon of the mask layer, in device pixels.
base::Result<std::shared_ptr<const PathBuilder>> mask_path(PassInputs& in,
                                                           const map::Layer& mask_layer) {
    auto path = std::make_shared<PathBuilder>();
    if (streams(mask_layer)) {
        ChunkRingCollector rings{in.globe != nullptr, in.projection, in.painter, path.get()};
        const auto error = walk_view(mask_layer, data::FeatureQuery{in.view_lonlat, 0},
                                     [&](std::vector<data::Feature>&& chunk) {
                                         return collect_chunk_rings(rings, std::move(chunk));
                                     });
        if (error) return base::fail(error->to_text());
        return std::shared_ptr<const PathBuilder>(std::move(path));
    }
    const auto add = [&](const geom::Geometry& g) {
        const auto* mp = std::get_if<geom::MultiPolygon>(&g.value);
        if (!mp) return;
        for (const geom::Polygon& polygon : mp->polygons)
            for (const geom::Ring& ring : polygon) in.painter->push_path(*path, ring, true);
    };
    if (in.globe) {
        for (const data::Feature& f : mask_layer.dataset.features())
            if (f.geometry) add(*f.geometry);
    } else {
        const auto geometries = in.cache->working_layer(mask_layer)
                                    .projected_geometries(in.projection, in.projection_key);
        if (geometries)
            for (const auto& g : *geometries)
                if (g) add(*g);
    }
    return std::shared_ptr<const PathBuilder>(std::move(path));
}

base::Result<std::map<std::uint32_t, LayerMask>> build_masks(PassInputs& in) {
    const map::Map& map = *in.map;
    std::map<std::uint32_t, LayerMask> masks;
    std::map<std::size_t, std::shared_ptr<const PathBuilder>> paths;  // by mask layer index
    const double width = in.frame->width(), height = in.frame->height();
    for (const LayerClip& request : clip_layers(map, in.scale)) {
        LayerMask mask;
        if (request.mask) {
            std::optional<std::size_t> found;
            for (std::size_t i = 0; i < map.layers.size(); ++i) {
                const map::Layer& m = map.layers[i];
                if (same_name(m.name, *request.mask) &&
                    m.dataset.geometry_type == geom::GeometryType::Polygon) {
                    found = i;
                    break;
                }
            }
            if (found) {
                auto& p = paths[*found];
                if (!p) {
                    auto built = mask_path(in, map.layers[*found]);
                    if (!built) return base::fail(built.error());
                    p = std::move(*built);
                }
                mask.path = p;
            }
        }
        if (request.swipe) {
            const double x1 = *request.swipe * width;
            if (std::isfinite(x1) && x1 >= 0) mask.rect = std::array<double, 4>{0, 0, x1, height};
        }
        masks[request.layer] = std::move(mask);
    }
    return masks;
}

std::optional<Pixmap> layer_picture(const Pixmap& frame) {
    return Pixmap::create(frame.width(), frame.height());
}

// The highlights a streamed layer handed back, by key, smallest first.
void draw_deferred(Pixmap& frame, FeaturePainter& painter, std::vector<DeferredHighlight>& items) {
    sort_selected(items, [](const DeferredHighlight& d) {
        return d.key.value_or(std::numeric_limits<std::int64_t>::max());
    });
    for (const DeferredHighlight& d : items)
        painter.draw_selected(frame, d.geometry, d.symbol, d.strokes);
}

// A layer that fails ends the frame; a layer read from a source keeps the
// reason (through the cache) so it can show why it is not drawn.
base::Result<void> fail_layer(PassInputs& in, const map::Layer& layer, const std::string& error) {
    base::log::warn("cannot render layer '" + layer.name + "': " + error);
    if (layer.source) in.cache->failures.emplace_back(layer.id, error);
    return base::fail(error);
}

}  // namespace

base::Result<void> draw_layers(PassInputs& in) {
    const map::Map& map = *in.map;
    const RenderView& view = *in.view;
    auto built_masks = build_masks(in);
    if (!built_masks) return base::fail(built_masks.error());
    const std::map<std::uint32_t, LayerMask> masks = std::move(*built_masks);

    const geom::PlanetaryBody& body = geom::find_body(map.body);
    const double bodyf = body_factor(body);
    const std::optional<int> level = detail_level(view.res, view.pixel_ratio);
    const double tolerance = view.res / std::max(view.pixel_ratio, 0.01) * 0.3;
    const double viewing_distance =
        map.ground_scale_at(view.center_x, view.center_y) * view.res * view.height * 0.866;

    std::optional<std::array<double, 3>> clip;
    if (map.view.clip_distance) {
        if (const auto centre = map::mercator_inverse(view.center_x, view.center_y))
            clip = std::array<double, 3>{centre->x, centre->y, *map.view.clip_distance};
    }

    // Layers the perspective view draws itself as 3-D symbols.
    std::set<std::uint32_t> drape_set;
    if (in.drape) {
        for (const map::Layer& l : map.layers)
            if (can_snapshot_layer(map, l)) drape_set.insert(l.id);
    }

    const ViewProjection projection_context{in.globe, in.projection, in.projection_key};

    std::vector<std::int32_t> priorities;
    priorities.reserve(map.layers.size());
    for (const map::Layer& l : map.layers) priorities.push_back(l.priority);
    for (const std::size_t index : layer_draw_order(priorities)) {
        if (index >= map.layers.size()) continue;
        const map::Layer& layer = map.layers[index];
        if (!layer_in_scale(map, layer, in.scale)) continue;

        const float opacity = layer_opacity(map, layer);
        const auto mask_it = masks.find(layer.id);
        const LayerMask* mask = mask_it == masks.end() ? nullptr : &mask_it->second;
        if (mask && mask->hidden()) continue;  // a mask layer without polygons hides everything
        const ClipRegion clip_region = mask ? mask->clip() : ClipRegion{};
        const BlendOp blend = blend_op(layer.blend);
        const bool own_picture =
            opacity < 0.999f || mask != nullptr || blend != BlendOp::SourceOver;

        // ---- raster layers ----
        if (layer.raster) {
            const auto grid = layer.raster->raster;
            if (!grid) continue;
            const auto stats = layer.raster->display_stats();
            const std::span<const data::BandStats> stats_span =
                stats ? std::span<const data::BandStats>(*stats)
                      : std::span<const data::BandStats>();
            if (own_picture) {
                auto picture = layer_picture(*in.frame);
                if (!picture) return fail_layer(in, layer, "could not allocate the layer picture");
                raster::draw_layer(*picture, *grid, layer.raster->style, stats_span, view, 1.0f,
                                   in.view_mode, projection_context);
                composite(*in.frame, *picture, 0, 0, opacity, blend, mask ? &clip_region : nullptr);
            } else {
                raster::draw_layer(*in.frame, *grid, layer.raster->style, stats_span, view, opacity,
                                   in.view_mode, projection_context);
            }
            continue;
        }

        // ---- vector layers ----
        std::optional<Pixmap> picture;
        if (own_picture) {
            picture = layer_picture(*in.frame);
            if (!picture) return fail_layer(in, layer, "could not allocate the layer picture");
        }

        const double k = symbol_factor(layer.reference_scale, in.scale);
        std::optional<FeaturePainter> scaled;
        if (k != 1.0)
            scaled =
                in.painter->with_pixel_ratio(static_cast<float>(in.painter->pixel_ratio() * k));
        FeaturePainter& painter = scaled ? *scaled : *in.painter;

        // Dense check: a huge streamed line or polygon layer is drawn at the
        // frame's detail level rather than vertex by vertex. It counts the
        // features the frame draws: those of a loaded view where they lie,
        // else walked once with the drawing's own query, the chunks counted
        // kept for the drawing while they fit.
        const bool streamed = streams(layer);
        const data::FeatureQuery view_query{in.view_lonlat, 0};
        bool simplify = false;
        bool counted = false;
        HeldChunks held{in.held_chunk_budget, 0, true, {}};
        if (!in.globe && layer.dataset.geometry_type != geom::GeometryType::Point && streamed &&
            level) {
            ChunkVertexCounts counts{in.projection, *level, 0, 0, 0};
            if (view_loaded(layer, view_query)) {
                // Already in memory: the drawing takes them from the view.
                for (const data::Feature& f : layer.dataset.features())
                    if (meets_query(f, view_query)) count_feature_vertices(counts, f);
                held.whole = false;
            } else {
                const auto error =
                    walk_view(layer, view_query, [&](std::vector<data::Feature>&& chunk) {
                        return count_and_hold_chunk(counts, held, std::move(chunk));
                    });
                if (error) return fail_layer(in, layer, error->to_text());
            }
            counted = true;
            simplify = counts.line_and_ring > 200000 && static_cast<double>(counts.simplified) <=
                                                            0.75 * static_cast<double>(counts.all);
        }
        // Extruded streamed polygons go through the render ordering store,
        // which is not part of this build yet: they are drawn straight away.

        std::vector<DeferredHighlight> deferred;
        VectorDrawInputs vin;
        vin.scale = in.scale;
        vin.viewer_scale = in.viewer_scale;
        vin.clip = clip;
        vin.streams = streamed;
        vin.projection = in.projection;
        vin.projection_key = in.projection_key;
        vin.detail_tolerance = tolerance;
        vin.simplify = simplify;
        vin.skip = &drape_set;
        vin.frame = in.frame;
        vin.picture = picture ? &*picture : nullptr;
        vin.direct = !picture;
        vin.painter = &painter;
        vin.cull_extent = in.cull_extent;
        vin.opacity = opacity;
        vin.blend = blend;
        vin.mask = mask ? &clip_region : nullptr;
        vin.drape = in.drape;
        vin.view = &view;
        vin.body_factor = bodyf;
        vin.deferred = &deferred;
        vin.fixed_texts = &in.obstacles;
        vin.candidates = &in.candidates;
        vin.map_context = in.map_context;
        vin.stored_placements = in.stored_placements;
        vin.layer_count = map.layers.size();
        vin.layer_index = index;
        vin.viewing_distance = viewing_distance;
        vin.labels_paused = in.labels_paused;
        vin.view_mode = in.view_mode;
        vin.budget = &in.budget;

        if (streamed) {
            // A working copy holds one chunk at a time; the layer's selection
            // follows the features by id.
            std::set<std::uint64_t> selected_ids;
            std::unordered_map<std::int64_t, std::int64_t> selection_order;
            const auto& features = layer.dataset.features();
            for (std::size_t k = 0; k < layer.selection.size(); ++k) {
                const std::uint64_t pos = layer.selection[k];
                if (pos >= features.size()) continue;
                selected_ids.insert(features[pos].id);
                selection_order.emplace(static_cast<std::int64_t>(features[pos].id),
                                        static_cast<std::int64_t>(k));
            }
            vin.selection_order = &selection_order;
            map::Layer copy = layer;
            copy.source.reset();
            copy.reset_caches();
            copy.dataset.set_features({});
            copy.selection.clear();
            ChunkDrawState state{&copy, &selected_ids, &vin};
            std::optional<data::DataError> error;
            if (counted && held.whole) {
                // The chunks a second walk would hand over, in the same order.
                if (ChunkAnswer answer = draw_held_chunks(state, held))
                    error = data::DataError::message(std::move(*answer));
            } else {
                error = walk_view(layer, view_query, [&](std::vector<data::Feature>&& chunk) {
                    return draw_chunk_features(state, std::move(chunk));
                });
            }
            if (error) return fail_layer(in, layer, error->to_text());
            // Point bins of aggregated streamed layers are drawn by the bins
            // drawing, which is not part of this build yet.
        } else if (auto drawn = draw_vector_layer(in.cache->working_layer(layer), vin); !drawn) {
            return fail_layer(in, layer, drawn.error());
        }

        // The vector drawing puts an in-memory layer's picture onto the frame
        // itself; a streamed layer's picture is complete only now.
        if (picture && streamed)
            composite(*in.frame, *picture, 0, 0, opacity, blend, mask ? &clip_region : nullptr);
        if (!deferred.empty()) draw_deferred(*in.frame, painter, deferred);
    }
    return {};
}

}  // namespace orvella::render::frame_detail
