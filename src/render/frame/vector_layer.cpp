/*
 * Draws one vector layer, whole or as one chunk of a stream, then adds its selection and hands
 * over its texts. draw_vector_layer builds a visibility mask and a list of geometries in drawing
 * coordinates; both are indexed by the feature's position in the dataset, and the drawing,
 * selection and text steps all rely on that shared index. Shapes go first, then the layer picture
 * is composited onto the frame, then highlights, then texts. Tiny lines and polygons take a
 * cheaper path as soft dots, and lines with stroke levels can be held back until the other
 * features are drawn.
 */
#include "render/frame/vector_layer.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "base/order.hpp"
#include "map/graphics.hpp"
#include "map/layer.hpp"
#include "map/projection/globe.hpp"
#include "map/projection/thinning.hpp"
#include "render/draw/batch.hpp"
#include "render/frame/label_candidates.hpp"
#include "render/labels/ordering.hpp"

namespace orvella::render {

namespace {

// Twice the mean earth radius (6,371,008.8 m).
constexpr double kEarthDiameter = 12'742'017.6;
// A feature at most this many pixels across (a float's step above 1) may be
// drawn as one soft dot.
constexpr float kDotLimit = 1.0000000596f;
constexpr double kDegree = std::numbers::pi / 180.0;

// Wireframe outlines go through this, so a symbol with a transparent stroke still shows its shape.
map::Color opaque(map::Color c) {
    c.a = 255;
    return c;
}

// A line whose strokes wait until every feature's lower levels are drawn.
struct DeferredStroke {
    // Lines and strokes are only pointed at, not owned: the storage behind both has to stay in
    // place until draw_stroke_levels has run. The symbol is held by value.
    const geom::MultiLineString* lines = nullptr;
    map::Symbol symbol;
    std::span<const map::LineStroke> strokes;
};

// The features' geometries in drawing coordinates, the per-feature extents
// in the same coordinates when known, and the thinned copies owned here.
struct DrawGeometries {
    // One entry per feature, null where it has no geometry. The entries point into the dataset,
    // into `held` or into `thinned`, so they are valid only while that owner lives.
    std::vector<const geom::Geometry*> list;
    std::shared_ptr<const std::vector<geom::Extent>> extents;
    std::shared_ptr<const map::GeometryList> held;
    std::vector<geom::Geometry> thinned;
};

// On the globe the dataset's own coordinates are drawn and `extents` stays unset; on a flat map
// the layer supplies projected geometries. If it supplies none, the list stays empty and the layer
// draws no shapes.
DrawGeometries drawing_geometries(map::Layer& layer, const VectorDrawInputs& in, bool globe) {
    DrawGeometries out;
    const auto& features = layer.dataset.features();
    if (globe) {
        out.list.reserve(features.size());
        for (const data::Feature& f : features)
            out.list.push_back(f.geometry ? &*f.geometry : nullptr);
    } else {
        // A streamed chunk takes the plain projected geometries, while an in-memory layer asks for
        // a set matched to the detail tolerance.
        out.held = in.streams ? layer.projected_geometries(in.projection, in.projection_key)
                              : layer.geometries_at_resolution(in.projection, in.projection_key,
                                                               in.detail_tolerance);
        out.extents = layer.projected_extents;
        if (out.held) {
            out.list.reserve(out.held->size());
            for (const auto& g : *out.held) out.list.push_back(g ? &*g : nullptr);
        }
    }
    // Thinning replaces the list's pointers but leaves `extents` as they were, so on a flat map
    // culling and the dot test still use the layer's extents.
    if (in.simplify) {
        const double t = in.detail_tolerance;
        double tolerance = t;
        // Rounds the tolerance down to a power of two, so nearby resolutions thin alike and never
        // more coarsely than asked: 3 becomes 2, and 0.3 becomes 0.25. Zero, negative and
        // non-finite values go to the thinning unchanged.
        if (std::isfinite(t) && t > 0.0) {
            const double level = std::clamp(std::floor(std::log2(t)), -60.0, 60.0);
            tolerance = std::ldexp(1.0, static_cast<int>(level));
        }
        // The full capacity is needed up front: the list keeps addresses of elements in `thinned`,
        // and a reallocation during the loop would leave the earlier ones dangling.
        out.thinned.reserve(out.list.size());
        for (const geom::Geometry*& g : out.list) {
            if (!g) continue;
            out.thinned.push_back(map::thin(*g, tolerance));
            g = &out.thinned.back();
        }
    }
    return out;
}

// Hides features farther than clip[2] metres from longitude clip[0], latitude clip[1]. It measures
// to the extent of the dataset's geometry, not to its outline, so a feature can stay visible when
// only its box is in reach. It only clears mask entries and never sets one.
void apply_clip_distance(std::vector<std::uint8_t>& mask, const data::Dataset& ds,
                         const std::array<double, 3>& clip) {
    const auto& features = ds.features();
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i]) continue;
        if (i >= features.size() || !features[i].geometry) {
            mask[i] = 0;
            continue;
        }
        const double d =
            distance_to_extent_metres(features[i].geometry->extent(), clip[0], clip[1]);
        // Written as a negated comparison so that a NaN distance, as an empty extent gives, hides
        // the feature too.
        if (!(d <= clip[2])) mask[i] = 0;
    }
}

// Looks only at strokes set per class; strokes set for the whole layer are tested by
// stroke_levels_in_use.
bool renderer_has_strokes(const map::Renderer& renderer) {
    if (const auto* u = std::get_if<map::Renderer::Unique>(&renderer.kind))
        return !u->class_strokes.empty() || !u->other_strokes.empty();
    if (const auto* g = std::get_if<map::Renderer::Graduated>(&renderer.kind))
        return !g->class_strokes.empty();
    return false;
}

// One sub-pixel feature as soft dots at the centre of its extent.
// Answers false when the feature is too large for it.
bool draw_as_dot(Pixmap& target, const FeaturePainter& painter, const RenderView& view,
                 const geom::Geometry& g, const geom::Extent& extent, const map::Symbol& symbol) {
    // Device pixels per map unit. With a pixel ratio of 2 and a resolution of 10 this is 0.2, so a
    // feature 4 units wide measures 0.8 pixels and passes, while one of 6 units measures 1.2 and
    // is refused.
    const double per_unit = view.pixel_ratio / std::max(view.res, 1e-12);
    const float w = static_cast<float>((extent.max_x - extent.min_x) * per_unit);
    const float h = static_cast<float>((extent.max_y - extent.min_y) * per_unit);
    if (!std::isfinite(w) || !std::isfinite(h) || !(w <= kDotLimit) || !(h <= kDotLimit))
        return false;

    const bool line = g.tag() == 2;
    const float ratio = painter.pixel_ratio();
    float s = 0.0f;
    map::Color stroke = symbol.stroke;
    std::optional<map::Color> fill;
    if (line) {
        // A line has no area of its own, so its width is kept at half a pixel or more; otherwise a
        // hairline would add almost nothing.
        s = std::max(symbol.stroke_width * ratio, 0.5f);
    } else if (painter.wireframe) {
        stroke = opaque(symbol.stroke);
        s = std::max(symbol.stroke_width, 1.0f) * ratio;
    } else {
        fill = symbol.fill;
        // A fully transparent outline counts as width 0, which leads to the fill-only branch
        // below.
        s = symbol.stroke.a != 0 ? std::max(symbol.stroke_width, 0.0f) * ratio : 0.0f;
    }
    // Stroke included, the shape must fit within two pixels each way. This is the last refusal:
    // nothing has been blended yet, so the caller can still draw the feature in full.
    if (!(s + w <= 2.0f) || !(s + h <= 2.0f)) return false;

    const std::array<float, 2> at =
        painter.to_screen((extent.min_x + extent.max_x) / 2.0, (extent.min_y + extent.max_y) / 2.0);
    if (s > 0.0f) {
        const float pi = std::numbers::pi_v<float>;
        // The ink area in square pixels. A line counts as its diagonal plus one stroke width,
        // times the width: 0.3 by 0.4 with stroke 0.5 gives 0.5 * (0.5 + 0.5) = 0.5. Other shapes
        // count as the box grown by the stroke, less its rounded corners.
        const float c = line ? s * (std::hypot(w, h) + s)
                             : (s + w) * (s + h) - (4.0f - pi) * (s / 2.0f) * (s / 2.0f);
        // The part of the box the outline leaves free goes to the fill, the rest to the stroke.
        // For a polygon of 1 by 1 with stroke 0.5, the whole is about 2.20, the fill gets 0.25 and
        // the stroke about 1.95.
        const float a = std::max(w - s, 0.0f) * std::max(h - s, 0.0f);
        if (fill) blend_dot(target, at[0], at[1], *fill, a);
        blend_dot(target, at[0], at[1], stroke, c - a);
    } else if (fill) {
        blend_dot(target, at[0], at[1], *fill, w * h);
    }
    return true;
}

// Draws with a single symbol; lines that carry their own strokes are handled by the caller before
// this point. Tags 0 to 3 are point, multipoint, lines and polygons, and std::get throws if tag
// and value disagree. Other tags draw nothing.
void draw_feature(Pixmap& target, FeaturePainter& painter, const geom::Geometry& g,
                  const map::Symbol& symbol) {
    switch (g.tag()) {
        case 0: {
            const geom::Coord c = std::get<geom::Point>(g.value).c;
            painter.draw_marker_cached(target, c.x, c.y, symbol);
            break;
        }
        case 1:
            for (const geom::Coord& c : std::get<geom::MultiPoint>(g.value).points)
                painter.draw_marker_cached(target, c.x, c.y, symbol);
            break;
        case 2: {
            const Paint paint{symbol.stroke, render_antialias(), BlendOp::SourceOver};
            painter.stroke_lines(target, std::get<geom::MultiLineString>(g.value).lines, paint,
                                 symbol.stroke_width);
            break;
        }
        case 3: {
            const auto& polygons = std::get<geom::MultiPolygon>(g.value).polygons;
            // Wireframe passes no fill and an opaque outline at least 1 wide, matching the colour
            // and minimum width draw_as_dot uses, so small and large polygons look alike.
            if (painter.wireframe) {
                const Paint outline{opaque(symbol.stroke), render_antialias(), BlendOp::SourceOver};
                painter.fill_polygons(target, polygons, std::nullopt,
                                      std::pair{outline, std::max(symbol.stroke_width, 1.0f)});
            } else {
                const Paint fill{symbol.fill, render_antialias(), BlendOp::SourceOver};
                const Paint outline{symbol.stroke, render_antialias(), BlendOp::SourceOver};
                painter.fill_polygons(target, polygons, fill,
                                      std::pair{outline, symbol.stroke_width});
            }
            break;
        }
        default:
            break;
    }
}

// Every held-back line's strokes, lowest level first across all features.
void draw_stroke_levels(Pixmap& target, const FeaturePainter& painter,
                        const std::vector<DeferredStroke>& items) {
    struct Pair {
        std::uint8_t level;
        std::size_t item;
    };
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < items.size(); ++i)
        for (std::size_t p = 0; p < items[i].strokes.size(); ++p)
            pairs.push_back({stroke_level(items[i].strokes[p], p), i});
    // Level decides first, then feature order. Two lines with strokes at levels 0 and 1 are drawn
    // as (0, first), (0, second), (1, first), (1, second), so at a crossing both casings lie under
    // both centre lines.
    base::stable_sort_by(pairs, [](const Pair& a, const Pair& b) {
        return a.level != b.level ? a.level < b.level : a.item < b.item;
    });
    // Several strokes of one line may share a level. One pair is enough, because the loop below
    // gathers all strokes of that level; a second would draw them twice and darken translucent
    // ones.
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const Pair& a, const Pair& b) {
                                return a.level == b.level && a.item == b.item;
                            }),
                pairs.end());
    std::vector<map::LineStroke> chosen;
    for (const Pair& pair : pairs) {
        const DeferredStroke& d = items[pair.item];
        chosen.clear();
        for (std::size_t p = 0; p < d.strokes.size(); ++p)
            if (stroke_level(d.strokes[p], p) == pair.level) chosen.push_back(d.strokes[p]);
        painter.draw_line_strokes_for(target, d.lines->lines, d.symbol, chosen);
    }
}

}  // namespace

// Clamps the point into the box and takes the haversine distance to the result, so a point inside
// gives 0. From 0, 0 to a box spanning longitudes 1 to 2 and latitudes -1 to 1, the clamped point
// is 1, 0 and the answer about 111 km. Empty boxes and NaN coordinates give NaN.
double distance_to_extent_metres(const geom::Extent& lonlat, double lon, double lat) {
    if (lonlat.is_empty() || std::isnan(lon) || std::isnan(lat)) return std::nan("");
    const double px = std::clamp(lon, lonlat.min_x, lonlat.max_x);
    const double py = std::clamp(lat, lonlat.min_y, lonlat.max_y);
    const double phi = py * kDegree, phi0 = lat * kDegree;
    const double dphi = (py - lat) * kDegree, dlambda = (px - lon) * kDegree;
    const double sp = std::sin(dphi / 2.0), sl = std::sin(dlambda / 2.0);
    const double hav = sp * sp + std::cos(phi) * std::cos(phi0) * sl * sl;
    // Rounding can lift the root slightly above 1 for nearly opposite points, where asin would
    // give NaN.
    return kEarthDiameter * std::asin(std::min(1.0, std::sqrt(hav)));
}

bool stroke_levels_in_use(const map::Layer& layer) {
    return layer.stroke_levels && !layer.graphics &&
           (!layer.line_strokes.empty() || renderer_has_strokes(layer.renderer));
}

std::uint8_t stroke_level(const map::LineStroke& stroke, std::size_t position) {
    if (stroke.level) return *stroke.level;
    // A stroke without a level takes its position in the list. The cap matters because position
    // 256 would otherwise wrap to level 0 and be drawn first.
    return static_cast<std::uint8_t>(std::min<std::size_t>(position, 255));
}

base::Result<void> draw_vector_layer(map::Layer& layer, VectorDrawInputs& in) {
    // Without a painter this counts as success, and selection and texts are skipped as well.
    if (!in.painter) return {};
    FeaturePainter& painter = *in.painter;
    const map::GlobeView* globe = painter.globe();
    const RenderView& view = in.view ? *in.view : painter.view();
    const data::Dataset& ds = layer.dataset;
    const std::size_t count = ds.feature_count();

    // 1. Which features show.
    std::vector<std::uint8_t> mask = layer.feature_visibility_mask(in.scale);
    // Features the mask does not cover are shown: an empty mask for three features becomes 1, 1,
    // 1.
    mask.resize(count, 1);
    if (in.clip) apply_clip_distance(mask, ds, *in.clip);

    // 2. What is drawn.
    DrawGeometries geometries = drawing_geometries(layer, in, globe != nullptr);
    const std::vector<const geom::Geometry*>& list = geometries.list;
    const std::span<const geom::Extent> extents =
        geometries.extents ? std::span<const geom::Extent>(*geometries.extents)
                           : std::span<const geom::Extent>();
    // The fallback dereferences the list entry, so call this only after checking that it is not
    // null.
    auto extent_of = [&](std::size_t i) {
        return i < extents.size() ? extents[i] : list[i]->extent();
    };

    // This can still be null when neither picture is given; the shapes are then skipped, but the
    // texts are still collected.
    Pixmap* target = in.direct || !in.picture ? in.frame : in.picture;
    // The layer's shapes are recorded and drawn over strips of the picture
    // on the machine's cores when the function returns (or when the layer
    // picture is composited onto the frame).
    Pixmap* const batched[] = {in.frame, in.picture};
    DrawBatch batch(batched);
    const bool skipped = in.skip && in.skip->contains(layer.id);
    const bool polygons = ds.geometry_type == geom::GeometryType::Polygon;

    // 3. Which way the layer is drawn.
    if (ds.geometry_type == geom::GeometryType::Point && layer.aggregation) {
        // Filled only while empty, from feature 0, so for a streamed layer the first chunk with
        // features settles the symbol.
        if (in.aggregation_symbol && !*in.aggregation_symbol && count > 0) {
            *in.aggregation_symbol = layer.graphics ? map::graphics::symbol_from_attributes(ds, 0)
                                                    : layer.renderer.feature_symbol(ds, 0);
        }
        // Counting the points into bins and drawing them belongs to the
        // aggregation drawing, not built yet: the layer draws nothing.
    } else if (polygons && layer.extrusion && !globe && in.drape) {
        // Extruded shapes come from the perspective view itself.
    } else if (skipped) {
        // Drawn by other means (draped over terrain).
    } else if (polygons && layer.extrusion && !globe) {
        // Extruded shapes belong to the extrusion drawing, not built yet: the
        // layer draws nothing.
    } else if (target) {
        // 4. Feature by feature.
        const bool levels = stroke_levels_in_use(layer);
        std::vector<DeferredStroke> deferred;
        const std::size_t n = std::min(list.size(), mask.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (!mask[i] || !list[i]) continue;
            const geom::Geometry& g = *list[i];
            const geom::Extent extent = extent_of(i);
            if (globe) {
                if (!globe->box_visible(extent.min_x, extent.min_y, extent.max_x, extent.max_y))
                    continue;
            } else if (!extent.touches_or_overlaps(in.cull_extent)) {
                continue;
            }
            // Pictures of graphics layers are drawn by the layout drawing, not
            // built yet: they are left out.
            if (layer.graphics && map::graphics::feature_kind(ds, i) == "picture") continue;
            // Ends the loop rather than skipping one feature, so later features are missing.
            // Strokes already held back are still drawn after it.
            if (in.budget && in.budget->passed) break;
            const map::Layer::FeatureStyle style = layer.feature_symbol(i);
            // Dots need the layer's known extents, which the globe path never has. Lines with
            // their own strokes are left out because a dot blends only the symbol's stroke.
            if ((g.tag() == 2 || g.tag() == 3) && !globe && !layer.graphics &&
                style.strokes.empty() && i < extents.size() && !extent.is_empty() &&
                draw_as_dot(*target, painter, view, g, extent, style.symbol)) {
                if (in.budget) in.budget->take(1);
                continue;
            }
            // The cost is the vertex count after any thinning, and it is charged before drawing; a
            // refusal leaves this feature out too.
            if (in.budget && !in.budget->take(g.vertex_count())) break;
            if (g.tag() == 2 && !style.strokes.empty()) {
                const auto* lines = &std::get<geom::MultiLineString>(g.value);
                if (levels) {
                    deferred.push_back({lines, style.symbol, style.strokes});
                } else {
                    painter.draw_line_strokes_for(*target, lines->lines, style.symbol,
                                                  style.strokes);
                }
                continue;
            }
            draw_feature(*target, painter, g, style.symbol);
        }
        // 5. Stroke levels.
        if (!deferred.empty()) draw_stroke_levels(*target, painter, deferred);
    }

    // 6. An in-memory layer is finished here; a streamed one by the layer
    // pass after its last chunk.
    if (!in.streams && !in.direct && in.picture && in.frame)
        composite(*in.frame, *in.picture, 0, 0, in.opacity, in.blend, in.mask);

    // 7. Selection.
    if (!skipped) {
        // Entries are positions in the list, not feature ids. A streamed chunk brings its own
        // positions, and those outside the list or mask are passed over.
        const std::vector<std::uint64_t>& selection =
            in.streams && in.chunk_selection ? *in.chunk_selection : layer.selection;
        const auto& features = ds.features();
        for (const std::uint64_t s : selection) {
            if (s >= list.size() || s >= mask.size()) continue;
            const std::size_t i = static_cast<std::size_t>(s);
            if (!list[i] || !mask[i]) continue;
            if (layer.graphics && map::graphics::feature_text(ds, i)) continue;
            const map::Layer::FeatureStyle style = layer.feature_symbol(i);
            // In-memory highlights go straight onto the frame after the composite, so the layer's
            // opacity and blend do not touch them. They are not tested against the cull extent or
            // the budget.
            if (!in.streams) {
                if (in.frame)
                    painter.draw_selected(*in.frame, *list[i], style.symbol, style.strokes);
            } else if (in.deferred) {
                DeferredHighlight h{*list[i],
                                    style.symbol,
                                    {style.strokes.begin(), style.strokes.end()},
                                    std::nullopt};
                // The key is looked up by feature id, since positions start again in each chunk.
                // It stays empty when the id is not in the order.
                if (in.selection_order && i < features.size()) {
                    const auto at =
                        in.selection_order->find(static_cast<std::int64_t>(features[i].id));
                    if (at != in.selection_order->end()) h.key = at->second;
                }
                in.deferred->push_back(std::move(h));
            }
        }
    }

    // 8. Texts.
    const LayerTextSource texts{list, extents, mask};
    // Runs even for skipped layers and after the budget has ended the drawing, so texts do not
    // depend on the shapes having been drawn.
    collect_graphics_texts(layer, texts, in);
    collect_label_candidates(layer, texts, in);
    // A streamed layer's list stays bounded between chunks.
    if (in.streams && !in.drape && in.candidates) (void)trim_label_candidates(*in.candidates);
    return {};
}

}  // namespace orvella::render
