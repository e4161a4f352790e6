/*
 * Turns a view's resolution into a tile zoom for a style source, then gathers the covering tiles
 * from the fetch cache. style_raster_tiles runs the whole path for a style made of raster layers:
 * it works out the view zoom, filters the layers and calls source_tiles_for_view, which picks its
 * zoom through source_tile_zoom. A tile that is still loading is not waited for; it raises the
 * caller's `pending` flag, and a later call can find it ready. The fetch cache is the only state
 * that outlives a call.
 */
#include "tiles/vector/source_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "tiles/fetch/cache.hpp"

namespace orvella::tiles {

namespace source_tiles_detail {

constexpr double kEquator = 40075016.68557849;
// A view at least this wide shows most of the world: its tile zoom is
// lowered until few enough tiles cover it.
constexpr double kWideView = 20037508.342789244;
constexpr std::int64_t kMostTiles = 400;

// NaN and infinite edges are refused, since the width test that follows it in
// source_tiles_for_view would mean nothing for them. A box of zero width or height still counts as
// valid.
bool valid_box(const MercatorBox& b) {
    return std::isfinite(b.west) && std::isfinite(b.south) && std::isfinite(b.east) &&
           std::isfinite(b.north) && b.west <= b.east && b.south <= b.north;
}

// The number of tiles of zoom z covering a box; the largest count when it
// cannot be worked out.
std::int64_t covering_count(const MercatorBox& box, std::uint8_t z) {
    const auto range = tile_url::tile_range(box, z);
    if (!range) return std::numeric_limits<std::int64_t>::max();
    // Rows grow southward, so a box that covers something has south >= north. Both ends are
    // inclusive: columns 3 to 5 and rows 2 to 3 make 3 * 2 = 6 tiles.
    if (range->east < range->west || range->south < range->north) return 0;
    std::int64_t columns = 0, rows = 0, count = 0;
    // An overflow reports the largest count, which the caller reads as too many tiles and answers
    // by lowering the zoom.
    if (__builtin_sub_overflow(range->east, range->west, &columns) ||
        __builtin_add_overflow(columns, 1, &columns) ||
        __builtin_sub_overflow(range->south, range->north, &rows) ||
        __builtin_add_overflow(rows, 1, &rows) || __builtin_mul_overflow(columns, rows, &count))
        return std::numeric_limits<std::int64_t>::max();
    return count;
}

// "raster-opacity" at the view's style zoom; opaque when missing or unusable.
double raster_opacity(const StyleLayer& layer, float zoom) {
    const auto v = layer.paint_number("raster-opacity", EvalContext::zoom_only(zoom));
    return v ? static_cast<double>(*v) : 1.0;
}

bool is_picture(const SharedAnswer& answer) {
    return answer && std::holds_alternative<PictureAnswer>(answer->value);
}

}  // namespace source_tiles_detail

using namespace source_tiles_detail;

float style_view_zoom(double resolution, float pixel_ratio) {
    // At pixel ratio 1, about 78271.5 metres per pixel gives zoom 0 and a quarter of that gives
    // zoom 2. A resolution of zero or below yields infinity or NaN here and falls back to zoom 0.
    const double z = std::log2(kEquator / (resolution * static_cast<double>(pixel_ratio) * 512.0));
    if (!std::isfinite(z)) return 0.0f;
    return static_cast<float>(std::clamp(z, 0.0, 24.0));
}

std::optional<std::uint8_t> source_tile_zoom(const StyleSource& source, const PaintView& view,
                                             float view_zoom) {
    std::uint8_t n = 0;
    switch (source.kind) {
        case StyleSourceKind::Vector: {
            // Vector tiles can be drawn at any scale, so the zoom is rounded down: a view at 5.7
            // uses tiles of zoom 5, or the source's max zoom if that is lower.
            const double f = std::floor(static_cast<double>(view_zoom));
            const double clamped = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 255.0);
            n = std::min(source.max_zoom, static_cast<std::uint8_t>(clamped));
            break;
        }
        case StyleSourceKind::Raster: {
            // Ground width of one tile drawn at its own pixel size. A tile size of 0 counts as 1,
            // which keeps the division below from failing on it.
            const double metres =
                static_cast<double>(std::max<std::uint32_t>(source.tile_size, 1)) *
                static_cast<double>(view.pixel_ratio) * view.resolution;
            const double z = std::log2(kEquator / metres);
            if (std::isfinite(z)) {
                // Pictures blur when enlarged, so the next zoom is taken from a fraction of about
                // 0.6: 3.5 stays at 3 and 3.7 becomes 4. A 256-pixel source comes out one zoom
                // deeper than the view zoom, which is based on 512 pixels.
                const double f = std::floor(z + 0.4);
                n = static_cast<std::uint8_t>(
                    std::clamp(f, 0.0, static_cast<double>(source.max_zoom)));
            }
            break;
        }
        case StyleSourceKind::Other:
            return std::nullopt;
    }
    if (n < source.min_zoom || source.tiles.empty()) return std::nullopt;
    // Not a number compares false, so a view zoom that is not a number keeps
    // the source.
    if (static_cast<double>(source.min_zoom) > static_cast<double>(view_zoom) + 0.5)
        return std::nullopt;
    return n;
}

std::vector<SourceTile> source_tiles_for_view(const StyleSource& source, const MercatorBox& extent,
                                              const std::optional<MercatorBox>& wider,
                                              const PaintView& view, float view_zoom,
                                              bool& pending) {
    const std::optional<std::uint8_t> chosen = source_tile_zoom(source, view, view_zoom);
    if (!chosen) return {};
    std::uint8_t n = *chosen;

    if (valid_box(extent) && extent.east - extent.west > kWideView) {
        // The zoom drops one step at a time and stops at the source's min zoom. A box around the
        // whole world needs about 1024 tiles at zoom 5 and 256 at zoom 4, so it settles at 4 if
        // the source allows it.
        n = std::min<std::uint8_t>(n, 30);
        while (n > source.min_zoom && covering_count(extent, n) > kMostTiles) --n;
    }

    std::vector<PlacedTile> cover;
    if (wider) cover = tile_url::tiles_covering(*wider, n);
    // The extent is the fallback both when no wider box is given and when the wider one yields no
    // tiles.
    if (cover.empty()) cover = tile_url::tiles_covering(extent, n);

    const AnswerKind kind =
        source.kind == StyleSourceKind::Vector ? AnswerKind::VectorTile : AnswerKind::Picture;
    const draw::FallbackContext context{source.min_zoom, source.max_zoom, source.tiles,
                                        source.kind == StyleSourceKind::Raster};
    std::vector<SourceTile> stand_ins;
    std::vector<SourceTile> kept;
    for (const PlacedTile& placed : cover) {
        const std::string address = draw::source_tile_address(source.tiles, placed.tile);
        if (address.empty()) continue;
        const MercatorBox square = tile_box(placed.column, placed.tile.y, placed.tile.z);
        SharedAnswer found;
        if (square.overlaps(extent)) {
            // Only tiles that touch the extent are requested, and so only they can raise
            // `pending`.
            const cache::Answer answer = cache::request(address, kind);
            if (const auto* ready = std::get_if<cache::Ready>(&answer)) {
                found = ready->answer;
            } else if (std::holds_alternative<cache::Loading>(answer)) {
                pending = true;
                draw::fallback_draws(context, stand_ins, placed);
                continue;
            } else {
                continue;
            }
        } else {
            found = cache::peek(address);
            if (!found) {
                draw::fallback_draws(context, stand_ins, placed);
                continue;
            }
        }
        if (found) kept.push_back(SourceTile{std::move(found), square, square, placed.tile.z});
    }
    stand_ins.insert(stand_ins.end(), std::make_move_iterator(kept.begin()),
                     std::make_move_iterator(kept.end()));
    return stand_ins;
}

std::optional<std::vector<BlendTile>> style_raster_tiles(const MapStyle& style, float opacity,
                                                         const PaintView& view,
                                                         const MercatorBox& extent,
                                                         const std::optional<MercatorBox>& wider,
                                                         bool& pending) {
    std::vector<BlendTile> out;
    // An empty list means there is nothing to draw, while nullopt sends the caller to the other
    // way of drawing. The negated tests also catch a NaN opacity.
    if (!(std::isfinite(view.resolution) && view.resolution > 0) || !(opacity > 0.0f)) return out;

    const float zoom = style_view_zoom(view.resolution, view.pixel_ratio);
    std::vector<const StyleLayer*> shown;
    for (const StyleLayer& layer : style.layers) {
        // The zoom range is half open: a layer with min 5 and max 7 is shown at 5.0 but not at
        // 7.0.
        if (!layer.visible || !(layer.min_zoom <= zoom && zoom < layer.max_zoom)) continue;
        if (layer.kind == StyleLayerKind::Other) continue;
        if (layer.kind != StyleLayerKind::Raster) return std::nullopt;
        shown.push_back(&layer);
    }
    // Two opaque layers at opacity 0.5 should show half the top one and half the background.
    // Blended one by one, a quarter of the lower layer would show through as well.
    if (opacity < 0.999f && shown.size() > 1) return std::nullopt;

    // Each source's tiles are listed once per call, however many layers
    // draw them.
    std::map<std::string, std::vector<SourceTile>> listed;
    for (const StyleLayer* layer : shown) {
        if (!layer->source) continue;
        const auto source = std::find_if(style.sources.begin(), style.sources.end(),
                                         [&](const auto& s) { return s.first == *layer->source; });
        if (source == style.sources.end()) continue;
        auto at = listed.find(source->first);
        if (at == listed.end())
            at = listed
                     .emplace(source->first, source_tiles_for_view(source->second, extent, wider,
                                                                   view, zoom, pending))
                     .first;
        // Clamped before the product, so a "raster-opacity" of 2 under an opacity of 0.5 gives 0.5
        // and not 1.
        const double own = std::clamp(raster_opacity(*layer, zoom), 0.0, 1.0);
        const auto layer_opacity =
            static_cast<float>(std::clamp(own * static_cast<double>(opacity), 0.0, 1.0));
        // A raster layer may name a vector source, whose answers are not pictures; those are
        // skipped here.
        for (const SourceTile& tile : at->second)
            if (is_picture(tile.tile)) out.push_back(BlendTile{tile, layer_opacity});
    }
    return out;
}

}  // namespace orvella::tiles
