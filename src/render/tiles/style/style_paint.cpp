// The layer walk of style painting: which layers a call draws, the tiles of
// their sources (listed once per call), the boxes that cull features before
// any property is evaluated (cached per decoded tile for the life of the
// tile), and the hand-over to the fill, line, circle, raster and symbol
// painters.
#include "render/tiles/style/style_paint.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/saturate.hpp"
#include "render/draw/path.hpp"
#include "render/tiles/style/tile_pictures.hpp"
#include "tiles/source/tile_url.hpp"
#include "tiles/vector/sprite.hpp"
#include "tiles/vector/vector_tile.hpp"

namespace orvella::render {

namespace {

// Draws the layers of a map style into a pixmap in style order and gathers symbols in a collector.
// paint_style_layers selects layers by mode, visibility and zoom, then sends vector layers to
// paint_features, which places each tile in pixels, drops features whose box misses the picture
// and calls the painter for the layer's kind. CallState carries tile lists, sprite sheet and
// patterns from one layer to the next within a call. Feature boxes outlive the call in a cache
// that threads share under one mutex. A sheet still being fetched sets the collector's pending
// flag, and the walk goes on without it.
constexpr std::size_t kBoxCachePurgeAbove = 1024;

// The process-wide boxes: keyed by the content's address and the source-layer
// name. The weak reference decides whether an entry still belongs to the
// content at that address: a freed tile can never be upgraded, so a new tile
// that reuses the address misses and replaces the entry.
struct BoxEntry {
    std::weak_ptr<const tiles::VectorTile> content;
    SharedBoxes boxes;
};
using BoxKey = std::pair<const tiles::VectorTile*, std::string>;

// The mutex guards the map only. The box lists are const once built and held by shared pointer, so
// a painter reads them after the lock is released.
struct BoxCache {
    std::mutex mu;
    std::map<BoxKey, BoxEntry, std::less<>> entries;
};

BoxCache& box_cache() {
    // Immortal: painting threads may still run while statics are destroyed.
    static auto* cache = new BoxCache;
    return *cache;
}

std::vector<FeatureBox> compute_boxes(const tiles::VectorTile& tile,
                                      std::string_view source_layer) {
    std::vector<FeatureBox> boxes;
    for (const auto& layer : tile) {
        if (layer.name != source_layer) continue;
        boxes.reserve(layer.features.size());
        for (const auto& feature : layer.features) {
            FeatureBox box;
            for (const auto& p : feature.points) {
                // x and y are tested apart, so a point with NaN in one coordinate still widens the
                // box along the other.
                if (!std::isnan(p.x))
                    box.min_x = std::min(box.min_x, p.x), box.max_x = std::max(box.max_x, p.x);
                if (!std::isnan(p.y))
                    box.min_y = std::min(box.min_y, p.y), box.max_y = std::max(box.max_y, p.y);
            }
            boxes.push_back(box);
        }
        // Only the first layer of that name counts, the same one paint_features picks, so box i
        // belongs to feature i.
        break;
    }
    return boxes;
}

// Rounds a metre quotient to a whole pixel: narrowed to 32 bits, halves away
// from zero.
float whole_pixel(double quotient) {
    // Narrowing comes first and can decide the result: 2.49999999 becomes 2.5f and so rounds to 3,
    // where rounding the double would give 2.
    return std::round(static_cast<float>(quotient));
}

// The style's sprite sheet, fetched at most once per call and shared by every
// layer that needs it.
class CallSheet {
  public:
    // Returns null when the style has no sprite or the fetch gave no sheet. asked_ is set before
    // the fetch, so a pending or failed answer is not retried in this call and later layers get
    // null too. The pointer stays valid while this CallSheet lives, as sheet_ holds the sheet.
    const tiles::SpriteSheet* get(const tiles::MapStyle& style, float pixel_ratio, bool& pending) {
        if (!asked_) {
            asked_ = true;
            if (style.sprite) {
                const auto got =
                    tiles::fetch_sprite_for_density(*style.sprite, pixel_ratio >= 1.5f);
                if (const auto* ready = std::get_if<tiles::SpriteReady>(&got)) {
                    sheet_ = ready->sheet;
                } else if (std::holds_alternative<tiles::SpritePending>(got)) {
                    pending = true;
                }
            }
        }
        return sheet_.get();
    }

  private:
    bool asked_ = false;
    tiles::SharedSheet sheet_;
};

// The margin (pixels) beyond the picture within which a layer's features
// may still reach into it.
float layer_margin(const tiles::StyleLayer& layer, const tiles::EvalContext& zoom_only,
                   float pixel_ratio) {
    using tiles::StyleLayerKind;
    if (layer.kind == StyleLayerKind::Fill || layer.kind == StyleLayerKind::FillExtrusion)
        return 2.0f;
    // stroke_reach works in style units, so the ratio turns it into pixels: a reach of 20 at ratio
    // 2 gives a margin of 40. The fixed 2 for fills is in pixels already.
    const auto reach = stroke_reach(layer, zoom_only);
    return reach ? *reach * pixel_ratio : 0.0f;
}

using TileList = std::vector<tiles::SourceTile>;

struct CallState {
    std::map<std::string, TileList, std::less<>> tiles_by_source;
    CallSheet sheet;
    PatternPixmaps patterns;
};

// The tiles of a layer's source, listed once per call; null when the style
// has no such source.
const TileList* layer_tiles(CallState& state, const tiles::StyleLayer& layer,
                            const tiles::MapStyle& style, const tiles::MercatorBox& area,
                            const tiles::PaintView& view, float zoom, bool& pending) {
    const std::string& id = *layer.source;
    // A hit leaves pending alone; the flag was already raised, if need be, when the list was first
    // made.
    if (auto it = state.tiles_by_source.find(id); it != state.tiles_by_source.end())
        return &it->second;
    const tiles::StyleSource* source = style_source(style, id);
    if (!source) return nullptr;
    auto listed = tiles::source_tiles_for_view(*source, area, std::nullopt, view, zoom, pending);
    // Map nodes do not move, so pointers handed out for earlier sources survive this insertion.
    return &state.tiles_by_source.emplace(id, std::move(listed)).first->second;
}

void paint_features(Pixmap& pixmap, CallState& state, const tiles::StyleLayer& layer,
                    const TileList& list, const tiles::PaintView& view, float zoom,
                    const tiles::SpriteSheet* sheet) {
    const auto zoom_only = tiles::EvalContext::zoom_only(zoom);
    const float width = static_cast<float>(pixmap.width());
    const float height = static_cast<float>(pixmap.height());
    if (!layer.source_layer) return;
    std::optional<float> margin;
    for (const auto& tile : list) {
        const auto decoded = tiles::vector_tile::layers_of(tile.tile);
        if (!decoded) continue;
        const tiles::VectorTileLayer* tile_layer = nullptr;
        for (const auto& l : *decoded) {
            if (l.name == *layer.source_layer) {
                tile_layer = &l;
                break;
            }
        }
        if (!tile_layer) continue;

        // The rectangle comes from clip_area, while scale and origin below come from tile_area.
        // Clip boxes that share an edge round it to the same pixel, so neighbours neither overlap
        // nor leave a gap. Pixel y grows downwards, hence origin_y minus north.
        const auto& clip = tile.clip_area;
        const float left = whole_pixel((clip.west - view.origin_x) / view.resolution);
        const float top = whole_pixel((view.origin_y - clip.north) / view.resolution);
        const float right = whole_pixel((clip.east - view.origin_x) / view.resolution);
        const float bottom = whole_pixel((view.origin_y - clip.south) / view.resolution);
        if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) ||
            !std::isfinite(bottom))
            continue;
        if (!(left <= right) || !(top <= bottom)) continue;
        // Two finite edges can still be too far apart for a float: -3e38 and 3e38 differ by
        // infinity.
        if (!(right - left < std::numeric_limits<float>::max()) ||
            !(bottom - top < std::numeric_limits<float>::max()))
            continue;

        // The margin depends on the zoom only: the same for every tile.
        if (!margin) margin = layer_margin(layer, zoom_only, view.pixel_ratio);
        // The visible part is the tile rectangle cut to the picture grown by the margin. With a
        // 512 pixel wide picture and a margin of 20, a tile from 500 to 800 keeps 500 to 532, and
        // one starting at 540 is skipped.
        const float m = *margin;
        const float cl = std::max(left, -m), ct = std::max(top, -m);
        const float cr = std::min(right, width + m), cb = std::min(bottom, height + m);
        if (!(cr > cl) || !(cb > ct)) continue;

        // Pixels per tile unit: a tile 512 pixels wide with an extent of 4096 gives 0.125. An
        // extent of 0 counts as 1 to avoid dividing by zero.
        const auto s = static_cast<float>(tile_side_at(tile.zoom) / view.resolution /
                                          std::max<double>(tile_layer->extent, 1));
        const PaintPoint o{
            static_cast<float>((tile.tile_area.west - view.origin_x) / view.resolution),
            static_cast<float>((view.origin_y - tile.tile_area.north) / view.resolution)};
        // Takes the visible rectangle back into tile units, so the cached boxes can be compared
        // without transforming any point. With an origin at -100 and a scale of 0.125, pixel 0
        // becomes 800.
        const float rl = (cl - o.x) / s, rt = (ct - o.y) / s, rr = (cr - o.x) / s,
                    rb = (cb - o.y) / s;

        // This shared pointer must outlive the loop below: another thread may clear or replace the
        // cache entry meanwhile, and the reference alone would not keep the boxes alive.
        const SharedBoxes shared_boxes = feature_boxes(decoded, *layer.source_layer);
        const std::vector<FeatureBox>& boxes = *shared_boxes;

        TilePaint paint;
        paint.tile_rect = {left, top, right, bottom};
        paint.width = pixmap.width();
        paint.height = pixmap.height();
        paint.scale = s;
        paint.origin = o;
        paint.pixel_ratio = view.pixel_ratio;
        // The pixel position of Mercator (0, 0). It depends on the view alone, so it is the same
        // for every tile of the picture.
        paint.world_origin = PaintPoint{static_cast<float>(-view.origin_x / view.resolution),
                                        static_cast<float>(view.origin_y / view.resolution)};
        paint.sheet = sheet;
        paint.patterns = &state.patterns;

        const auto& features = tile_layer->features;
        for (std::size_t i = 0; i < features.size(); ++i) {
            // A feature without a box is not culled. The comparisons are strict, so a box that
            // just touches the visible edge is kept.
            if (i < boxes.size()) {
                const FeatureBox& b = boxes[i];
                if (b.min_x > rr || rl > b.max_x || b.min_y > rb || rt > b.max_y) continue;
            }
            const auto& feature = features[i];
            const auto context = tiles::EvalContext::of(feature, zoom);
            if (!layer.filter_matches(context)) continue;
            using G = tiles::TileGeometryType;
            switch (layer.kind) {
                case tiles::StyleLayerKind::Fill:
                case tiles::StyleLayerKind::FillExtrusion:
                    if (feature.geometry_type == G::Polygon)
                        paint_fill_feature(pixmap, layer, feature, context, paint);
                    break;
                case tiles::StyleLayerKind::Line:
                    // Line layers accept polygons as well as lines; fills take polygons only and
                    // circles take points only.
                    if (feature.geometry_type == G::LineString ||
                        feature.geometry_type == G::Polygon) {
                        paint_line_feature(pixmap, layer, feature, context, paint);
                    }
                    break;
                case tiles::StyleLayerKind::Circle:
                    if (feature.geometry_type == G::Point)
                        paint_circle_feature(pixmap, layer, feature, context, paint);
                    break;
                default:
                    break;
            }
        }
    }
}

void fill_whole(Pixmap& pixmap, std::uint32_t width, std::uint32_t height, map::Color color) {
    PathBuilder rect;
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    rect.move_to(0, 0);
    rect.line_to(w, 0);
    rect.line_to(w, h);
    rect.line_to(0, h);
    rect.close();
    fill_path(pixmap, rect, Paint{color}, FillRule::NonZero);
}

}  // namespace

double tile_side_at(std::uint8_t zoom) {
    // The world side halves with each zoom level, so zoom 3 gives an eighth of it. Levels above 30
    // count as 30.
    return std::ldexp(tiles::kWorldSide, -static_cast<int>(std::min<std::uint8_t>(zoom, 30)));
}

const tiles::StyleSource* style_source(const tiles::MapStyle& style, std::string_view id) {
    for (const auto& [name, source] : style.sources)
        if (name == id) return &source;
    return nullptr;
}

std::optional<float> stroke_reach(const tiles::StyleLayer& layer,
                                  const tiles::EvalContext& zoom_only) {
    double reach = 0;
    if (layer.kind == tiles::StyleLayerKind::Line) {
        const float w = std::max(layer.paint_number("line-width", zoom_only).value_or(1.0f), 0.0f);
        const double f = layer.line_join(zoom_only) == tiles::LineJoin::Miter ? 2.0 : 0.75;
        reach = static_cast<double>(w) * f;
    } else if (layer.kind == tiles::StyleLayerKind::Circle) {
        const float r =
            std::max(layer.paint_number("circle-radius", zoom_only).value_or(5.0f), 0.0f);
        const float sw =
            std::max(layer.paint_number("circle-stroke-width", zoom_only).value_or(0.0f), 0.0f);
        reach = static_cast<double>(r) + sw;
    } else {
        return std::nullopt;
    }
    return static_cast<float>(base::clamp_finite(reach, 16.0, 16.0, 512.0));
}

std::vector<PaintPoint> tile_to_pixels(std::span<const tiles::TilePoint> part,
                                       const TilePaint& tile) {
    std::vector<PaintPoint> out;
    out.reserve(part.size());
    for (const auto& p : part) {
        // The forward form of the mapping that paint_features inverts for culling: origin 40,
        // scale 0.125 and x 800 give 140. Order and number of points are kept.
        out.push_back(
            PaintPoint{tile.origin.x + tile.scale * p.x, tile.origin.y + tile.scale * p.y});
    }
    return out;
}

float style_zoom(double resolution, float pixel_ratio) {
    return tiles::style_view_zoom(resolution, pixel_ratio);
}

// Opacity scales alpha only; r, g and b pass through unmultiplied. Alpha 128 at opacity 0.5 gives
// 64. A product that is not finite yields full transparency, because rounding it to a byte would
// have no meaning.
map::Color paint_color(tiles::StyleColor color, float opacity) {
    const float alpha = (static_cast<float>(color.a) / 255.0f) * clamp_unit(opacity);
    if (!std::isfinite(alpha)) return map::Color{0, 0, 0, 0};
    const float a = std::clamp(alpha, 0.0f, 1.0f);
    return map::Color{color.r, color.g, color.b,
                      static_cast<std::uint8_t>(std::lround(a * 255.0f))};
}

SharedBoxes feature_boxes(const std::shared_ptr<const tiles::VectorTile>& tile,
                          std::string_view source_layer) {
    if (!tile) return std::make_shared<const std::vector<FeatureBox>>();
    BoxCache& cache = box_cache();
    BoxKey key{tile.get(), std::string(source_layer)};
    {
        std::lock_guard lock(cache.mu);
        auto it = cache.entries.find(key);
        // tile is not null here, so an expired entry, whose lock() gives null, can't compare
        // equal.
        if (it != cache.entries.end() && it->second.content.lock() == tile) return it->second.boxes;
    }
    // Computed without the lock: two calls missing at once both compute, and
    // the later insertion wins.
    SharedBoxes boxes =
        std::make_shared<const std::vector<FeatureBox>>(compute_boxes(*tile, source_layer));
    std::lock_guard lock(cache.mu);
    // Only entries whose tile is gone are dropped, so the map may stay above the threshold while
    // many tiles are alive.
    if (cache.entries.size() > kBoxCachePurgeAbove) {
        std::erase_if(cache.entries,
                      [](const auto& entry) { return entry.second.content.expired(); });
    }
    // Assigning matters when a stale entry sits under the same address; a plain insert would leave
    // it there. The entry holds the tile weakly, so caching boxes doesn't keep the tile in memory.
    cache.entries.insert_or_assign(std::move(key), BoxEntry{tile, boxes});
    return boxes;
}

void clear_feature_box_cache() {
    BoxCache& cache = box_cache();
    std::lock_guard lock(cache.mu);
    cache.entries.clear();
}

// Counts entries whose tile has already been freed, until a purge or clear removes them.
std::size_t feature_box_cache_size() {
    BoxCache& cache = box_cache();
    std::lock_guard lock(cache.mu);
    return cache.entries.size();
}

// With a null pixmap nothing is drawn, but symbols are still collected if the mode allows them,
// and the sources of the selected layers are still listed, which can set pending.
void paint_style_layers(Pixmap* pixmap, std::uint32_t width, std::uint32_t height,
                        const tiles::MercatorBox& area, const tiles::MapStyle& style,
                        const tiles::PaintView& view, PaintMode mode,
                        tiles::SymbolCollector& collector) {
    using tiles::StyleLayerKind;
    const float z = style_zoom(view.resolution, view.pixel_ratio);
    const auto zoom_only = tiles::EvalContext::zoom_only(z);
    CallState state;

    for (std::size_t i = 0; i < style.layers.size(); ++i) {
        const tiles::StyleLayer& layer = style.layers[i];
        const bool symbol = layer.kind == StyleLayerKind::Symbol;
        if (mode == PaintMode::AllButSymbols && symbol) continue;
        if (mode == PaintMode::SymbolsOnly && !symbol) continue;
        if (!layer.visible) continue;
        // The range is half open: a layer from 5 to 7 shows at 5 and 6.99 but not at 7, where a
        // layer starting at 7 takes over.
        if (!(layer.min_zoom <= z && z < layer.max_zoom)) continue;

        if (layer.kind == StyleLayerKind::Background) {
            if (!pixmap) continue;
            const auto colour =
                layer.paint_color("background-color", zoom_only).value_or(tiles::StyleColor{});
            const float opacity =
                clamp_unit(layer.paint_number("background-opacity", zoom_only).value_or(1.0f));
            fill_whole(*pixmap, width, height, paint_color(colour, opacity));
            continue;
        }

        if (!layer.source) continue;
        const TileList* list = layer_tiles(state, layer, style, area, view, z, collector.pending);
        if (!list) continue;

        switch (layer.kind) {
            case StyleLayerKind::Symbol: {
                const tiles::SpriteSheet* sheet = nullptr;
                if (layer.has_layout("icon-image") && style.sprite) {
                    sheet = state.sheet.get(style, view.pixel_ratio, collector.pending);
                }
                // Spaces the layers a million apart: layer 2 starts at 2000000 and layer 3 at
                // 3000000. All tiles of a layer get the same base.
                const double key_base = static_cast<double>(i) * 1000000.0;
                for (const auto& tile : *list) {
                    tiles::collect_symbols(collector, tile, layer, view, z, key_base, sheet, width,
                                           height);
                }
                break;
            }
            case StyleLayerKind::Raster: {
                if (!pixmap) break;
                const float opacity =
                    clamp_unit(layer.paint_number("raster-opacity", zoom_only).value_or(1.0f));
                for (const auto& tile : *list) composite_tile_picture(*pixmap, tile, view, opacity);
                break;
            }
            case StyleLayerKind::Fill:
            case StyleLayerKind::Line:
            case StyleLayerKind::Circle:
            case StyleLayerKind::FillExtrusion: {
                if (!pixmap) break;
                if (layer.has_paint("line-pattern")) break;
                const tiles::SpriteSheet* sheet = nullptr;
                if (layer.has_paint("fill-pattern") || layer.has_paint("fill-extrusion-pattern")) {
                    sheet = state.sheet.get(style, view.pixel_ratio, collector.pending);
                    // A pattern layer is left out entirely without its sheet, whereas symbols are
                    // collected even when the sheet is null.
                    if (!sheet) break;
                }
                paint_features(*pixmap, state, layer, *list, view, z, sheet);
                break;
            }
            default:
                break;
        }
    }

    // Trimmed once after the walk, so candidates of all layers and tiles compete together, along
    // with any the collector already held on entry.
    if (collector.candidates.size() > tiles::kKeptSymbols) {
        tiles::keep_greatest_symbols(collector.candidates, tiles::kKeptSymbols);
    }
}

}  // namespace orvella::render
