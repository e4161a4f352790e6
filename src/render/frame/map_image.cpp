// The entry of every map picture: which layers matter at the view's scales,
// late opening of shapefiles, the drawing route (flat, rotated through a
// larger unrotated frame, globe, pitched), and the settled picture that waits
// for web tiles within fixed limits.
#include <chrono>
#include <cmath>
#include <set>
#include <thread>
#include <utility>
#include <variant>

#include "base/text.hpp"
#include "data/provider.hpp"
#include "map/map.hpp"
#include "render/draw/frame_ops.hpp"
#include "render/frame/frame.hpp"
#include "render/frame/frame_internal.hpp"
#include "render/frame/settle.hpp"
#include "render/view/layer_lists.hpp"
#include "render/view/layer_tests.hpp"
#include "tiles/fetch/cache.hpp"

namespace orvella::render {

namespace frame_detail {

RenderView normalise_view(const RenderView& view) {
    RenderView out = view;
    double b = view.bearing;
    if (!std::isfinite(b)) {
        b = 0;
    } else {
        b = std::fmod(b, 360.0);
        if (b < 0) b += 360.0;
        if (b > 180.0) b -= 360.0;
    }
    out.bearing = b;
    out.pitch = std::isfinite(view.pitch) && view.pitch >= 1e-6 ? std::min(view.pitch, 85.0) : 0.0;
    return out;
}

RenderView expanded_view(const RenderView& view) {
    const double radians = view.bearing * 0.017453292519943295;
    const double c = std::fabs(std::cos(radians)), s = std::fabs(std::sin(radians));
    RenderView out = view;
    out.width = std::ceil(view.width * c + view.height * s) + 2;
    out.height = std::ceil(view.width * s + view.height * c) + 2;
    out.bearing = 0;
    return out;
}

}  // namespace frame_detail

namespace {

using namespace frame_detail;

// Whether a layer shows at one of the scales (layer and group tests together
// at the same scale).
bool in_any_scale(const map::Map& map, const map::Layer& layer, std::span<const double> scales) {
    for (const double s : scales)
        if (layer_in_scale(map, layer, s)) return true;
    return false;
}

std::set<std::uint32_t> layers_that_matter(const map::Map& map, std::span<const double> scales) {
    std::set<std::uint32_t> ids;
    for (const map::Layer& layer : map.layers) {
        if (!in_any_scale(map, layer, scales)) continue;
        ids.insert(layer.id);
        if (!layer.mask) continue;
        for (const map::Layer& m : map.layers) {
            if (base::text::eq_ignore_ascii_case(m.name, *layer.mask) &&
                m.dataset.geometry_type == geom::GeometryType::Polygon) {
                ids.insert(m.id);
                break;
            }
        }
    }
    return ids;
}

// The layers that matter at the scales a view shows: the centre's, and on a
// pitched flat map each band's.
std::set<std::uint32_t> layers_in_view(const map::Map& map, const RenderView& view) {
    const bool pitched = view.pitch != 0;
    std::vector<double> scales{scale_at(map, view.center_x, view.center_y, view.res)};
    if (pitched && !map.projection.is_globe()) {
        const map::Camera camera{
            {view.center_x, view.center_y}, view.res, view.bearing, view.pitch};
        for (const map::ViewBand& band : camera.pitched_bands(view.width, view.height))
            scales.push_back(scale_at(map, band.center[0], band.center[1], band.res));
    }
    return layers_that_matter(map, scales);
}

bool rotated_route(const map::Map& map, const RenderView& view) {
    return !map.projection.is_globe() && view.pitch == 0 && view.bearing != 0;
}

// Opens the shapefiles the view needs that are still closed; false when one
// cannot be opened (its message kept on the source).
bool open_late_shapefiles(map::Map& map, const std::set<std::uint32_t>& ids) {
    for (map::Layer& layer : map.layers) {
        if (!ids.contains(layer.id) || !layer.source || layer.source->handle) continue;
        if (!is_unopened_shapefile(*layer.source)) continue;
        if (auto opened = map::Layer::open_source(*layer.source); !opened) {
            layer.source->last_error = opened.error();
            return false;
        }
        if (layer.dataset.fields.empty() && layer.source->handle)
            layer.dataset.fields = layer.source->handle->info().fields;
    }
    return true;
}

// The rotated route: a larger unrotated frame turned by the bearing about
// its centre.
std::optional<MapImage> rotated_image(const map::Map& map, const RenderView& view, bool settled,
                                      FrameCache& cache) {
    const RenderView expanded = expanded_view(view);
    auto frame =
        render_frame(map, expanded, settled, FrameMode{FrameMode::Reprojected{view}}, cache);
    if (!frame) return std::nullopt;

    const auto side = [](double v) {
        const double r = std::round(v);
        return static_cast<std::uint32_t>(std::isnan(r) ? 1.0 : std::clamp(r, 1.0, kMaxFrameSide));
    };
    const std::uint32_t out_w = side(view.width * view.pixel_ratio);
    const std::uint32_t out_h = side(view.height * view.pixel_ratio);
    auto out = Pixmap::create(out_w, out_h);
    if (!out) return std::nullopt;

    const double ew = frame->pixmap.width(), eh = frame->pixmap.height();
    const double k =
        (out_w / std::max(view.width, 1e-9)) / std::max(ew / std::max(expanded.width, 1e-9), 1e-9);
    const double radians = view.bearing * 0.017453292519943295;
    const auto a = static_cast<float>(std::cos(radians) * k);
    const auto b = static_cast<float>(std::sin(radians) * k);
    // Turned the way the view turns the map (a point east of the centre rises
    // at bearing 90), the expanded frame's centre on the output's centre.
    const double tx = out_w / 2.0 - (ew / 2.0 * a + eh / 2.0 * b);
    const double ty = out_h / 2.0 - (eh / 2.0 * a - ew / 2.0 * b);
    out->draw_pixmap(frame->pixmap, Affine{a, -b, b, a, tx, ty}, 1.0, true);

    const auto ratio = static_cast<float>(view.pixel_ratio);
    for (const TextItem& item : frame->placed)
        if (item.icon_kind != TextItem::IconKind::None) draw_item_picture(*out, item, ratio);

    frame->pixmap = std::move(*out);
    return frame;
}

}  // namespace

FrameCache::FrameCache() : state_(std::make_unique<State>()) {}
FrameCache::~FrameCache() = default;
FrameCache::FrameCache(FrameCache&&) noexcept = default;
FrameCache& FrameCache::operator=(FrameCache&&) noexcept = default;

map::Layer& FrameCache::State::working_layer(const map::Layer& layer) {
    auto [it, added] = layers.try_emplace(layer.id, layer);
    if (!added) {
        map::Layer copy = layer;
        copy.adopt_caches(it->second);
        it->second = std::move(copy);
    }
    return it->second;
}

bool prepare_map_image(map::Map& map, const RenderView& caller_view, bool settled,
                       FrameCache& cache) {
    keep_drawn(map, cache);
    const RenderView view = normalise_view(caller_view);
    if (!open_late_shapefiles(map, layers_in_view(map, view))) return false;
    const RenderView drawn = rotated_route(map, view) ? expanded_view(view) : view;
    prepare_frame(map, drawn, settled, false, cache);
    return true;
}

void keep_drawn(map::Map& map, FrameCache& cache) {
    FrameCache::State& state = cache.state();
    for (auto& [id, reason] : state.failures) {
        map::Layer* layer = map.find_layer(id);
        if (layer && layer->source) layer->source->last_error = std::move(reason);
    }
    state.failures.clear();
    if (state.placements && map.label_display.locked && !map.stored_label_placements)
        map.stored_label_placements = std::move(state.placements);
    state.placements.reset();
    // The map's layers hold the caches from here on; the copies would only
    // keep features alive that a read replaces.
    for (const auto& [id, drawn] : state.layers)
        if (map::Layer* layer = map.find_layer(id)) layer->adopt_caches(drawn);
    state.layers.clear();
}

std::optional<MapImage> map_image(const map::Map& map, const RenderView& caller_view, bool settled,
                                  FrameCache& cache) {
    const RenderView view = normalise_view(caller_view);
    // The shapefiles the view needs are opened before drawing.
    const std::set<std::uint32_t> matter = layers_in_view(map, view);
    for (const map::Layer& layer : map.layers)
        if (matter.contains(layer.id) && layer.source && !layer.source->handle &&
            is_unopened_shapefile(*layer.source))
            return std::nullopt;

    // Pitched flat maps are drawn by the perspective terrain view once it is
    // part of the build; until then the flat frame draws them through the
    // pitched camera, as the globe and the unturned map are drawn.
    if (!rotated_route(map, view)) return render_frame(map, view, settled, FrameMode{}, cache);
    return rotated_image(map, view, settled, cache);
}

std::optional<MapImage> map_settled(const map::Map& map, const RenderView& view, FrameCache& cache,
                                    const BeforeFrame& before) {
    SettleClock clock;
    return settle(
        [&]() -> std::optional<MapImage> {
            if (!before()) return std::nullopt;
            return map_image(map, view, true, cache);
        },
        [] { return tiles::cache::pending(); }, clock);
}

std::optional<RenderedFrame> render_frame(map::Map& map, const RenderView& view, bool view_mode,
                                          const FrameMode& mode) {
    FrameCache cache;
    prepare_frame(map, view, view_mode, std::holds_alternative<FrameMode::Drape>(mode.value),
                  cache);
    auto frame = render_frame(std::as_const(map), view, view_mode, mode, cache);
    keep_drawn(map, cache);
    return frame;
}

std::optional<MapImage> map_image(map::Map& map, const RenderView& view, bool settled) {
    FrameCache cache;
    std::optional<MapImage> image;
    if (prepare_map_image(map, view, settled, cache))
        image = map_image(std::as_const(map), view, settled, cache);
    keep_drawn(map, cache);
    return image;
}

std::optional<MapImage> map_settled(map::Map& map, const RenderView& view) {
    FrameCache cache;
    auto image = map_settled(std::as_const(map), view, cache,
                             [&] { return prepare_map_image(map, view, true, cache); });
    keep_drawn(map, cache);
    return image;
}

}  // namespace orvella::render
