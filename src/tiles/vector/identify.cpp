/*
 * Finds the styled vector features at a map position and returns them as hits, working from the
 * last style layer to the first. For each layer that can be hit, it gets the source tiles around
 * the position, picks the matching tile layer, filters its features and tests their geometry.
 * Reach starts in screen pixels and is converted to tile units before the test. Tile lists are
 * kept per source for the length of one call, and a set of already reported features prevents
 * repeats when the same tile content turns up more than once.
 */
#include "tiles/vector/identify.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "tiles/fetch/cache.hpp"
#include "tiles/vector/draw_routines.hpp"
#include "tiles/vector/source_tiles.hpp"
#include "tiles/vector/style.hpp"

namespace orvella::tiles {

namespace {

constexpr double kWorldWidth = 40075016.68557849;
constexpr float kMaxTolerance = 50.0f;
// Symbols have no drawn size to read here: a fixed reach around their anchor.
constexpr float kSymbolReach = 6.0f;

// The hit radius in pixels of a feature under a layer, or nothing when the
// layer would not draw it.
std::optional<float> hit_radius(const StyleLayer& layer, const VectorTileFeature& feature,
                                const EvalContext& context, float tolerance) {
    const TileGeometryType type = feature.geometry_type;
    switch (layer.kind) {
        case StyleLayerKind::Fill:
        case StyleLayerKind::FillExtrusion:
            // The fill painter draws a colour it cannot read in opaque black,
            // so every polygon it is given can be found, whatever its colour.
            if (type != TileGeometryType::Polygon) return std::nullopt;
            return tolerance;
        case StyleLayerKind::Line: {
            if (type != TileGeometryType::LineString && type != TileGeometryType::Polygon)
                return std::nullopt;
            // A missing width counts as 1 pixel. Half the width lies on each side of the line, so
            // width 4 with tolerance 3 reaches 5 pixels from the centre line.
            const float width = layer.paint_number("line-width", context).value_or(1.0f);  // finite
            if (!(width > 0)) return std::nullopt;
            return width / 2 + tolerance;
        }
        case StyleLayerKind::Symbol:
            if (type != TileGeometryType::Point) return std::nullopt;
            // A symbol layer with neither an icon nor text for this feature has nothing to find.
            if (!layer.has_layout("icon-image") && !layer.text_field(context)) return std::nullopt;
            return kSymbolReach + tolerance;
        case StyleLayerKind::Circle: {
            if (type != TileGeometryType::Point) return std::nullopt;
            const float radius =
                layer.paint_number("circle-radius", context).value_or(5.0f);  // finite
            if (!(radius > 0)) return std::nullopt;
            return radius + tolerance;
        }
        default:
            return std::nullopt;
    }
}

// Even-odd inside test over every ring of a polygon feature.
bool inside_rings(const VectorTileFeature& feature, float x, float y) {
    // Each edge crossed to the right of the point flips the result, so holes need no special case.
    // With an outer square from 0 to 10 and a hole from 3 to 7, the point (5, 5) crosses x = 7 and
    // x = 10 and ends outside, while (1, 5) crosses three edges and ends inside.
    bool inside = false;
    for (std::size_t p = 0; p < feature.part_count(); ++p) {
        const auto ring = feature.part(p);
        const std::size_t n = ring.size();
        // For an empty ring n - 1 wraps around, but the loop body does not run, so j is not used.
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            const TilePoint& a = ring[i];
            const TilePoint& b = ring[j];
            // One end must be above y and the other not. A vertex shared by two edges is therefore
            // not counted twice when the outline passes through it, and horizontal edges are
            // skipped, which keeps the divisor b.y - a.y from being zero.
            if ((a.y > y) != (b.y > y)) {
                const double cross_x = a.x + (static_cast<double>(y) - a.y) *
                                                 (static_cast<double>(b.x) - a.x) / (b.y - a.y);
                if (x < cross_x) inside = !inside;
            }
        }
    }
    return inside;
}

bool near_any_part(const VectorTileFeature& feature, float x, float y, float radius, bool closed) {
    for (std::size_t p = 0; p < feature.part_count(); ++p) {
        if (point_near_line(x, y, radius, feature.part(p), closed)) return true;
    }
    return false;
}

bool feature_hit(const StyleLayer& layer, const VectorTileFeature& feature, float x, float y,
                 float radius) {
    switch (feature.geometry_type) {
        case TileGeometryType::Point: {
            const double r2 = static_cast<double>(radius) * radius;
            // All points of a multi-point feature are tried directly, and a point exactly at the
            // radius counts.
            return std::any_of(feature.points.begin(), feature.points.end(),
                               [&](const TilePoint& p) {
                                   const double dx = static_cast<double>(p.x) - x,
                                                dy = static_cast<double>(p.y) - y;
                                   return dx * dx + dy * dy <= r2;
                               });
        }
        case TileGeometryType::LineString:
            return near_any_part(feature, x, y, radius, false);
        case TileGeometryType::Polygon:
            // A line layer draws only the outline of a polygon, so its interior is no hit there.
            // The outline test that follows also lets a point just outside a filled polygon match
            // within the tolerance, and it includes the closing segment.
            if (layer.kind != StyleLayerKind::Line && inside_rings(feature, x, y)) return true;
            return near_any_part(feature, x, y, radius, true);
        default:
            return false;
    }
}

}  // namespace

std::vector<StyleHit> identify_style_features(const TileSourceSpec& address, double x, double y,
                                              double resolution, float tolerance,
                                              std::size_t max_hits) {
    std::vector<StyleHit> hits;
    if (max_hits == 0) return hits;
    // The style used below is a reference reached through the pointer held in this variable, so it
    // must stay in scope for the whole call.
    const Resolution resolved = resolve_tile_source(address);
    const auto* shared = std::get_if<SharedSource>(&resolved);
    if (!shared || !*shared) return hits;
    const MapStyle& style = (*shared)->style;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(resolution) || !(resolution > 0))
        return hits;

    // NaN tolerance reaches nothing beyond the features themselves.
    const float t = std::isnan(tolerance) ? 0.0f : std::clamp(tolerance, 0.0f, kMaxTolerance);
    const double reach = static_cast<double>(t) * resolution;
    const MercatorBox query{x - reach, y - reach, x + reach, y + reach};
    // This one zoom drives the tile lookup, the layer zoom ranges and the evaluation of style
    // values, so they agree with each other.
    const float zoom = style_view_zoom(resolution, 1.0f);
    const PaintView view{query.west, query.north, resolution, 1.0f};

    // The tiles of each source, found once per call; nothing for a source
    // that is missing or not a vector source.
    std::vector<std::pair<std::string, std::optional<std::vector<SourceTile>>>> tiles_by_source;
    // The return type is spelled out because a deduced one would copy the tile list on each call.
    const auto tiles_of =
        [&](const std::string& name) -> const std::optional<std::vector<SourceTile>>& {
        for (const auto& [n, tiles] : tiles_by_source)
            if (n == name) return tiles;
        std::optional<std::vector<SourceTile>> found;
        for (const auto& [id, source] : style.sources) {
            if (id != name) continue;
            if (source.kind == StyleSourceKind::Vector) {
                bool pending = false;
                found = source_tiles_for_view(source, query, std::nullopt, view, zoom, pending);
            }
            break;
        }
        // An empty result is stored too, so a missing or non-vector source is searched for only
        // once.
        tiles_by_source.emplace_back(name, std::move(found));
        return tiles_by_source.back().second;
    };

    // (style layer, tile content, tile layer, feature) already reported.
    std::set<std::tuple<std::size_t, const void*, std::size_t, std::size_t>> seen;
    // Symbol placement is decided before any feature is at hand, so it is evaluated from the zoom
    // alone.
    const EvalContext zoom_context = EvalContext::zoom_only(zoom);

    // The decrement inside the condition lets an unsigned index run from size - 1 down to 0
    // without wrapping in the body.
    for (std::size_t li = style.layers.size(); li-- > 0 && hits.size() < max_hits;) {
        const StyleLayer& layer = style.layers[li];
        // Inside this switch, continue moves on to the next style layer while break only leaves
        // the switch.
        switch (layer.kind) {
            case StyleLayerKind::Raster:
            case StyleLayerKind::Background:
            case StyleLayerKind::Other:
                continue;
            case StyleLayerKind::Line:
                if (layer.has_paint("line-pattern")) continue;
                break;
            case StyleLayerKind::Symbol:
                if (layer.symbol_placement(zoom_context) != SymbolPlacement::Point) continue;
                break;
            default:
                break;
        }
        // The range is half open: with limits 5 and 10, zoom 5 passes and zoom 10 does not. The
        // negated comparisons also reject not-a-number limits.
        if (!layer.visible || !(layer.min_zoom <= zoom) || !(zoom < layer.max_zoom)) continue;
        if (!layer.source || !layer.source_layer) continue;
        // This reference points into a vector that a later tiles_of call may grow, so it must not
        // be kept beyond this layer's turn. Asking only now avoids a tile lookup for layers
        // already ruled out.
        const auto& tiles = tiles_of(*layer.source);
        if (!tiles) continue;

        for (std::size_t ti = tiles->size(); ti-- > 0;) {
            const SourceTile& tile = (*tiles)[ti];
            // The closed test lets a position exactly on a tile edge reach the tiles on both sides
            // of it.
            if (!tile.clip_area.touches_or_overlaps(query)) continue;
            const std::shared_ptr<const VectorTile> decoded = vector_tile::layers_of(tile.tile);
            if (!decoded) continue;
            const auto tile_layer = std::find_if(
                decoded->begin(), decoded->end(),
                [&](const VectorTileLayer& l) { return l.name == *layer.source_layer; });
            if (tile_layer == decoded->end()) continue;
            // The exponent follows the same cap of 30 that tile_box uses for its geometry.
            const double side = kWorldWidth / std::ldexp(1.0, std::min<int>(tile.zoom, 30));
            const double scale =
                std::max<double>(tile_layer->extent, 1) / side;  // tile units per metre
            const auto px = static_cast<float>((x - tile.tile_area.west) * scale);
            // Tile rows grow southwards while metres grow northwards, so y is measured down from
            // the tile's north edge.
            const auto py = static_cast<float>((tile.tile_area.north - y) * scale);
            const auto layer_index = static_cast<std::size_t>(tile_layer - decoded->begin());

            for (std::size_t fi = 0; fi < tile_layer->features.size(); ++fi) {
                const VectorTileFeature& feature = tile_layer->features[fi];
                const EvalContext context = EvalContext::of(feature, zoom);
                if (!layer.filter_matches(context)) continue;
                const std::optional<float> radius = hit_radius(layer, feature, context, t);
                if (!radius) continue;
                // Pixels times metres per pixel times units per metre gives tile units. For a tile
                // 512 pixels wide on screen with extent 4096, one pixel is 8 units, so a radius of
                // 3 becomes 24.
                const auto units = static_cast<float>(*radius * scale * resolution);
                if (!feature_hit(layer, feature, px, py, units)) continue;
                // The layer index is part of the key, so one feature drawn by two style layers is
                // reported once for each.
                if (!seen.emplace(li, decoded.get(), layer_index, fi).second) continue;
                hits.push_back(StyleHit{layer.id, tile_layer->name, feature.properties,
                                        feature.geometry_type});
                if (hits.size() >= max_hits) return hits;
            }
        }
    }
    return hits;
}

}  // namespace orvella::tiles
