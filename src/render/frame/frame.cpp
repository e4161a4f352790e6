// One frame of a map: set-up, backdrop, world outline, graticule, web tiles,
// the layers, the globe rim, labels, label icons and effects, packed into a
// `RenderedFrame`.
#include "render/frame/frame.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include "geom/bodies.hpp"
#include "map/map.hpp"
#include "map/projection/globe.hpp"
#include "map/projection/projection.hpp"
#include "map/world_outline.hpp"
#include "render/draw/frame_ops.hpp"
#include "render/frame/frame_internal.hpp"
#include "render/tiles/web_tiles.hpp"
#include "render/view/graticule.hpp"

namespace orvella::render {

namespace frame_detail {

// Sides are logical pixels times the pixel ratio: a width of 801 at ratio 1.5 gives 1201.5 and so
// 1202 device pixels.
std::optional<std::array<std::uint32_t, 2>> device_size(const RenderView& view) {
    const double w = std::round(view.width * view.pixel_ratio);
    const double h = std::round(view.pixel_ratio * view.height);
    // This test has to come before `side`: std::clamp hands NaN through unchanged, and casting
    // that to an integer is undefined.
    if (std::isnan(w) || std::isnan(h)) return std::nullopt;
    // Clamping while the value is still a double keeps the cast in range: a zero or negative side
    // becomes 1, an infinite one kMaxFrameSide.
    const auto side = [](double v) {
        return static_cast<std::uint32_t>(std::clamp(v, 1.0, kMaxFrameSide));
    };
    return std::array<std::uint32_t, 2>{side(w), side(h)};
}

// `res` is map units per logical pixel. The factor at this point turns it into ground length, and
// dividing by the pixel's own size gives the n of 1:n.
double scale_at(const map::Map& map, double x, double y, double res) {
    return map.ground_scale_at(x, y) * res / map::kPixelSize;
}

// Equal land and sea colours tell `render_frame` to skip the world outline. That happens for Blank
// and for a body other than the earth, and both leave `outline` empty, so no border line is lost.
BasemapColors basemap_colors(map::Basemap style, bool earth) {
    using C = map::Color;
    BasemapColors c;
    switch (style) {
        case map::Basemap::Paper:
            c = {C::rgb(221, 228, 234), C::rgb(246, 245, 241), C::rgb(201, 201, 196),
                 C::rgba(154, 168, 180, 60)};
            break;
        case map::Basemap::Midnight:
            c = {C::rgb(26, 31, 38), C::rgb(46, 51, 58), C::rgb(71, 77, 85),
                 C::rgba(128, 144, 160, 40)};
            break;
        case map::Basemap::Ocean:
            c = {C::rgb(156, 198, 224), C::rgb(233, 228, 212), C::rgb(184, 176, 152),
                 C::rgba(255, 255, 255, 90)};
            break;
        case map::Basemap::Atlas:
            c = {C::rgb(181, 213, 230), C::rgb(220, 232, 200), C::rgb(168, 180, 144),
                 C::rgba(96, 128, 144, 50)};
            break;
        case map::Basemap::Blank:
            c = {C::rgb(255, 255, 255), C::rgb(255, 255, 255), std::nullopt, std::nullopt};
            break;
    }
    if (!earth) {
        // The weights 3, 6 and 1 add up to 10, so the grey cannot pass 255. Paper's land (246,
        // 245, 241) gives 2449 / 10 = 244 by integer division. The graticule keeps the colour of
        // its style.
        const auto g = static_cast<std::uint8_t>(
            (3 * unsigned{c.land.r} + 6 * unsigned{c.land.g} + c.land.b) / 10);
        c.land = C::rgb(g, g, g);
        c.sea = c.land;
        c.outline.reset();
    }
    return c;
}

// The graticule's step by how coarse the view is: above `above_res` map units
// per logical pixel the lines are `step` degrees apart. A view coarser than
// 8000 units a pixel shows a continent or more, where 30° lines suffice.
struct GraticuleStep {
    double above_res;
    double step;
};
// The thresholds must fall from coarse to fine, since `graticule_step` takes the first one
// exceeded.
constexpr GraticuleStep kGraticuleSteps[] = {{8000, 30}, {2000, 15}, {400, 5}};
constexpr double kFinestGraticuleStep = 1;

// The comparison is strict: 2500 gives 15 degrees, exactly 8000 also gives 15, and exactly 400
// falls through to the finest step.
double graticule_step(double res) {
    for (const GraticuleStep& s : kGraticuleSteps)
        if (res > s.above_res) return s.step;
    return kFinestGraticuleStep;
}

// Needs a positive step, which `graticule_step` delivers. A step of 30 yields 13 meridians, with
// -180 and 180 both included, and 5 parallels from -60 to 60.
std::vector<geom::Line> graticule_lines(double step, bool globe) {
    std::vector<geom::Line> lines;
    // Web Mercator sends the poles to infinity, so meridians on a flat map stop at 85 degrees
    // while those of a globe run from pole to pole.
    const double lat_end = globe ? 90.0 : 85.0;
    // Counting steps keeps the last meridian exactly at 180.
    const auto meridians = static_cast<int>(std::floor(360.0 / step + 1e-9));
    for (int k = 0; k <= meridians; ++k)
        lines.push_back(graticule::meridian(-180.0 + k * step, -lat_end, lat_end));
    // Starts one step above the south pole and ends before the north pole, because a parallel at a
    // pole is a single point.
    for (int k = 1;; ++k) {
        const double lat = -90.0 + k * step;
        if (!(lat < 90.0)) break;
        lines.push_back(graticule::parallel(lat));
    }
    return lines;
}

bool effects_wanted(const map::ViewEffects& e, std::uint8_t preset) {
    return e.vignette || e.edges || e.tilt_shift || e.grain || e.sun_time.has_value() ||
           e.weather != map::Weather::None || e.brightness != 0 || e.contrast != 0 ||
           e.saturation != 0 || e.sepia != 0 || preset != 0;
}

}  // namespace frame_detail

namespace {

using namespace frame_detail;

// Anti-aliasing belongs to the frame; whatever happens, the thread gets it
// back switched on.
struct AntialiasScope {
    explicit AntialiasScope(bool on) { set_render_antialias(on); }
    ~AntialiasScope() { set_render_antialias(true); }
    // A copy's destructor would switch the flag back on while the original scope is still running.
    AntialiasScope(const AntialiasScope&) = delete;
    AntialiasScope& operator=(const AntialiasScope&) = delete;
};

// Grows the box on both sides by a fraction of its width and height: 0.05 turns 0..1000 into
// -50..1050.
geom::Extent enlarged(const geom::Extent& e, double fraction) {
    if (e.is_empty()) return e;
    const double dx = (e.max_x - e.min_x) * fraction;
    const double dy = (e.max_y - e.min_y) * fraction;
    geom::Extent out = e;
    // Never shrunk: a non-finite or negative margin leaves the side alone.
    if (dx > 0) out.min_x -= dx, out.max_x += dx;
    if (dy > 0) out.min_y -= dy, out.max_y += dy;
    return out;
}

// Boxes that share just an edge count as overlapping; an empty box overlaps nothing.
bool overlaps(const geom::Extent& a, const geom::Extent& b) {
    return !a.is_empty() && !b.is_empty() && a.min_x <= b.max_x && b.min_x <= a.max_x &&
           a.min_y <= b.max_y && b.min_y <= a.max_y;
}

std::int64_t now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before the epoch gives 0 rather than a negative time.
    return s > 0 ? static_cast<std::int64_t>(s) : 0;
}

}  // namespace

void prepare_frame(map::Map& map, const RenderView& view, bool view_mode, bool drape,
                   FrameCache& cache) {
    // Has to come first: the previous frame left its placements and projection caches in `cache`,
    // and they must be on the map before `render_frame` reads it as const.
    keep_drawn(map, cache);
    FrameCache::State& state = cache.state();
    // Cleared ahead of the early return, so neither an undrawable view nor a drape inherits the
    // flag of the frame before.
    state.views_changed = false;
    // A view that cannot be drawn asks for no reads.
    if (!device_size(view)) return;
    if (!drape) {
        const double scale = scale_at(map, view.center_x, view.center_y, view.res);
        state.views_changed =
            map.refresh_layer_views(view_lonlat_bounds(map, view), scale, view_mode);
    }
    // Runs after `keep_drawn`, so placements just taken over from the last frame are dropped too
    // once the labels are unlocked.
    if (!map.label_display.locked) map.stored_label_placements.reset();
}

// The stages draw into one pixmap, so their order is the stacking order: sea, land, graticule, web
// tiles, layers, label icons. Labels that won a place are handed back as items, with just their
// icons drawn here. `prepare_frame` must have run for the same view, as the layer reads and
// `views_changed` come from it. Results meant for the map wait in `cache`.
std::optional<RenderedFrame> render_frame(const map::Map& map, const RenderView& view,
                                          bool view_mode, const FrameMode& mode,
                                          FrameCache& cache) {
    // Both pointers are null in a plain frame; the label stages below test them to choose their
    // route.
    const auto* drape = std::get_if<FrameMode::Drape>(&mode.value);
    const auto* reprojected = std::get_if<FrameMode::Reprojected>(&mode.value);

    // ---- set-up ----
    const auto size = device_size(view);
    if (!size) return std::nullopt;
    auto pixmap = Pixmap::create((*size)[0], (*size)[1]);
    if (!pixmap) return std::nullopt;

    const double scale = scale_at(map, view.center_x, view.center_y, view.res);
    // A drape is a texture seen through another camera, so the viewer's scale comes from that
    // camera while `scale` stays that of the texture.
    const double viewer_scale =
        drape ? scale_at(map, drape->camera.center_x, drape->camera.center_y, drape->camera.res)
              : scale;

    const geom::Extent view_lonlat = view_lonlat_bounds(map, view);
    const bool views_changed = !drape && cache.state().views_changed;

    const map::Camera camera{{view.center_x, view.center_y}, view.res, view.bearing, view.pitch};
    std::optional<map::GlobeView> globe;
    if (map.projection.is_globe()) globe = map::GlobeView::make(camera, view.width, view.height);
    // A null projection stands for Web Mercator in the branches below. The shared pointer is held
    // until the end of the frame because the tile drawing and the layer pass receive it as a raw
    // pointer.
    const map::SharedProjection projection = map::projection::cached(map.projection);
    const std::string projection_key = map.projection.id();

    // No switch in the model turns anti-aliasing off yet.
    AntialiasScope antialias(true);
    const bool aa = render_antialias();

    const geom::Extent visible = camera.visible_extent(view.width, view.height);
    // The margin of 5% a side keeps shapes that end just outside the view, whose strokes can still
    // reach into it.
    const geom::Extent padded = enlarged(visible, 0.05);

    FeaturePainter painter(view, globe);
    // The extent is in flat map units and says nothing about a globe, where visibility is asked of
    // the globe view instead.
    if (!globe) painter.padded_extent = padded;
    painter.wireframe = map.view.wireframe;

    // ---- backdrop ----
    const geom::PlanetaryBody& body = geom::find_body(map.body);
    const bool earth = body.id == "earth";
    const BasemapColors colors = basemap_colors(map.basemap, earth);
    // The globe's backdrop belongs to the globe drawing, not built yet: a
    // globe frame keeps its transparent surround.
    if (!globe) pixmap->fill(colors.sea);

    // ---- world outline ----
    if (colors.land != colors.sea) {
        // `held` keeps the projected list alive while `outline` points into it; the other two
        // branches borrow a list they do not own.
        std::shared_ptr<const std::vector<geom::Geometry>> held;
        const std::vector<geom::Geometry>* outline = nullptr;
        if (globe) {
            outline = &map::world_outline::lonlat();
        } else if (!projection) {
            outline = &map::world_outline::mercator();
        } else {
            held = world_outline::projected(projection.get(), projection_key);
            outline = held.get();
        }
        std::vector<geom::Polygon> land;
        for (const geom::Geometry& g : *outline) {
            const auto* polygons = std::get_if<geom::MultiPolygon>(&g.value);
            if (!polygons) continue;
            const geom::Extent e = g.extent();
            // Outline boxes are in degrees on a globe and in map units on a flat map, so each case
            // needs its own visibility test.
            if (globe) {
                if (e.is_empty() || !globe->box_visible(e.min_x, e.min_y, e.max_x, e.max_y))
                    continue;
            } else if (!overlaps(e, padded)) {
                continue;
            }
            land.insert(land.end(), polygons->polygons.begin(), polygons->polygons.end());
        }
        if (!land.empty()) {
            std::optional<std::pair<Paint, float>> edge;
            if (colors.outline) edge = std::pair{Paint{*colors.outline, aa}, 0.6f};
            painter.fill_polygons(*pixmap, land, Paint{colors.land, aa}, edge);
        }
    }

    // ---- graticule ----
    if (map.graticule && colors.graticule) {
        std::vector<geom::Line> lines =
            graticule_lines(graticule_step(view.res), globe.has_value());
        // A globe keeps its lines in degrees, like its outline above; a flat map needs them in map
        // units.
        if (!globe) {
            if (!projection) {
                graticule::to_web_mercator(lines);
            } else {
                // Without the split, a line that crosses the projection's seam would be joined by
                // a stroke right across the map.
                const geom::Geometry split = map::Projection::split_at_seam(
                    projection.get(), geom::Geometry(geom::MultiLineString{lines}));
                if (const auto* m = std::get_if<geom::MultiLineString>(&split.value)) {
                    lines = m->lines;
                } else {
                    // The unsplit lines are still in degrees and would land in the wrong place, so
                    // they are dropped rather than stroked.
                    lines.clear();
                }
            }
        }
        if (!lines.empty())
            painter.stroke_lines(*pixmap, lines, Paint{*colors.graticule, aa}, 0.6f);
    }

    // ---- stored placements ----
    const bool locked = map.label_display.locked;
    std::set<LabelPayload> stored;
    // Three cases follow. Locked with placements: layer labels are limited to the stored set.
    // Locked without: this frame places freely and leaves its result to be stored. Unlocked:
    // labels are placed anew.
    const bool stored_in_use = locked && map.stored_label_placements.has_value();
    if (stored_in_use) {
        // The order feature, layer, class must match the one written to `keep` further down.
        for (const auto& p : *map.stored_label_placements)
            stored.insert(LabelPayload{p[0], p[1], p[2]});
    }

    // ---- web tile layers ----
    // This frame keeps no separate frame parts: tile layers are drawn
    // straight into the frame pixmap.
    FramePartSink tile_sink;
    // Drawn before the layers, so tiles lie beneath them. The labels found in the tiles are held
    // back in `tiles` until the layers have put forward theirs.
    WebTilesOutcome tiles = draw_web_tile_layer(map, *pixmap, view, globe ? &*globe : nullptr,
                                                projection.get(), true, tile_sink);

    // ---- map context ----
    MapContext context;
    context.map_name = map.name;
    context.projection_title = map.projection.title();
    context.scale = scale;
    for (const map::Layer& l : map.layers)
        if (!l.graphics) ++context.layer_count;
    // Uses the map's own camera, not `view`, so the centre stays the same when the frame is a
    // drape or an enlarged helper view. If it cannot be unprojected, the default value remains.
    if (auto c = map.unproject(map.camera.center[0], map.camera.center[1]))
        context.center_lonlat = *c;
    context.now_seconds = now_seconds();

    // ---- layers ----
    PassInputs pass;
    pass.budget.left = mode.vertex_budget;
    pass.held_chunk_budget = mode.held_chunk_budget;
    pass.map = &map;
    pass.cache = &cache.state();
    pass.view = &view;
    pass.view_mode = view_mode;
    pass.drape = drape != nullptr;
    pass.frame = &*pixmap;
    pass.painter = &painter;
    pass.scale = scale;
    pass.viewer_scale = viewer_scale;
    pass.projection = projection.get();
    pass.projection_key = projection_key;
    pass.globe = globe ? &*globe : nullptr;
    pass.cull_extent = padded;
    pass.view_lonlat = view_lonlat;
    pass.map_context = &context;
    pass.stored_placements = stored_in_use ? &stored : nullptr;
    pass.labels_paused = map.label_display.paused;
    if (!draw_layers(pass)) return std::nullopt;

    // (The globe's rim over the layers belongs to the globe drawing too.)

    // ---- labels ----
    if (!stored_in_use) {
        // Tile labels carry no check against the stored set, which is applied as layer labels are
        // collected, so they are left out altogether while stored placements are in use.
        std::vector<TileLabel> tile_labels;
        tile_labels.reserve(tiles.labels.size());
        for (TileLabelCandidate& c : tiles.labels)
            tile_labels.push_back(TileLabel{std::move(c.item), c.priority});
        append_tile_labels(pass.candidates, tile_labels);
    }
    // The pixmap is moved only now that nothing draws through `pass.frame` any more; later drawing
    // must go to `out.pixmap`.
    RenderedFrame out{std::move(*pixmap), {}, {}, {}, {}, false, false};
    if (drape) {
        // Takes the labels when the caller gave no list, so the hand-over runs the same way and
        // they are then discarded.
        std::vector<LabelCandidate> sink;
        hand_over_labels(pass.candidates, pass.obstacles, view, drape->camera,
                         drape->labels ? *drape->labels : sink);
    } else {
        float width = static_cast<float>(view.width), height = static_cast<float>(view.height);
        // Reprojecting must precede placing: collisions and the frame's edges count in the parent
        // view, whose size therefore replaces this one's.
        if (reprojected) {
            reproject_labels(pass.candidates, pass.obstacles, view, reprojected->parent);
            width = static_cast<float>(reprojected->parent.width);
            height = static_cast<float>(reprojected->parent.height);
        }
        PlacedLabels placed =
            place_labels(std::move(pass.candidates), pass.obstacles, width, height, stored_in_use);
        // The map is const here, so the first frame after locking leaves its winners in the cache,
        // and `keep_drawn` puts them on the map for the frames after it.
        if (locked && !map.stored_label_placements) {
            std::vector<std::array<std::int64_t, 3>> keep;
            keep.reserve(placed.payloads.size());
            for (const LabelPayload& p : placed.payloads)
                keep.push_back({p.feature, p.layer, p.class_index});
            cache.state().placements = std::move(keep);
        }
        out.placed = std::move(placed.placed);
        if (map.label_display.show_unplaced) out.unplaced = std::move(placed.unplaced);
    }

    // ---- label icons ----
    if (!drape && !reprojected) {
        // Icons are drawn just for a plain frame: reprojected labels have coordinates of the
        // parent view, which do not fit this pixmap, and a drape has placed none.
        const auto ratio = static_cast<float>(view.pixel_ratio);
        for (const TextItem& item : out.placed)
            if (item.icon_kind != TextItem::IconKind::None)
                draw_item_picture(out.pixmap, item, ratio);
    }

    // ---- effects ----
    // The post-processing that `effects_wanted` calls for (with the map's
    // colour preset, which the model does not keep yet, or none in view mode)
    // is not built yet: the frame is handed on as drawn.

    out.attributions = std::move(tiles.attributions);
    out.notes = std::move(tiles.messages);
    // The note is added after the tile messages have been moved in, since that assignment replaces
    // the whole list.
    if (pass.budget.passed) out.notes.emplace_back(kBudgetNote);
    out.budget_passed = pass.budget.passed;
    out.tiles_pending = tiles.loading;
    out.views_changed = views_changed;
    return out;
}

}  // namespace orvella::render
