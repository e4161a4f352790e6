/*
 * Turns a vector style into shape records, with colours and sizes worked out at both ends of a
 * whole zoom level, instead of painting pixels. style_shape_plan first decides whether a view's
 * style can be expressed this way at all, and if so names the level, the single vector source and
 * the tiles, and collects the symbols. style_tile_shapes then goes through the style's layers for
 * one tile and lists the shapes of each in drawing order. It does not repeat the plan's checks, so
 * it relies on a style and level the plan has accepted. Both must skip the same layers for the
 * result to match the plan.
 */
#include "render/tiles/style/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "render/tiles/style/style_paint.hpp"
#include "tiles/vector/sprite.hpp"

namespace orvella::render {

namespace {

using tiles::EvalContext;
using tiles::StyleColor;
using tiles::StyleLayer;
using tiles::StyleLayerKind;
using tiles::TileGeometryType;

// Stands in when a layer gives no colour of its own.
constexpr StyleColor kBlack{0, 0, 0, 255};
// The longest dash list a layer may have, counted after an odd list has been doubled.
constexpr std::size_t kMaxShapeDashes = 4;
constexpr float kOutlineWidth = 0.75f;
// The same limits as the painting code uses, but there they apply after multiplying by the pixel
// ratio, while here they bound the style's own values.
constexpr float kMaxLineWidth = 512.0f;
constexpr float kMaxCircleRadius = 256.0f;
constexpr float kMaxCircleStroke = 64.0f;

// Whether a layer is shown anywhere within zoom level z.
bool shown_at_level(const StyleLayer& layer, std::uint8_t z) {
    // The level is treated as the span from z up to z + 1. A layer with a minimum zoom of 5.5 is
    // shown at level 5, one with a maximum zoom of 5 is not.
    const float level = z;
    return layer.visible && layer.min_zoom < level + 1.0f && level < layer.max_zoom;
}

// The last zoom a level covers: the greatest 32-bit float below the next
// level, so that a stop exactly at the next level does not count yet.
float level_end(std::uint8_t z) {
    // For level 14 this is about 14.999999. Evaluating at 15 itself would already pick up a step
    // placed at 15, and the records would blend towards a value that belongs to the next level.
    return std::nextafter(static_cast<float>(z) + 1.0f, 0.0f);
}

// A number property at least 0 and at most `top` (its default when absent).
float bounded(const StyleLayer& layer, std::string_view name, const EvalContext& context,
              float fallback, float top) {
    // A value that is not finite becomes 0, not the fallback. Callers drop a line or circle whose
    // size is 0 at both ends.
    const float v = layer.paint_number(name, context).value_or(fallback);
    if (!std::isfinite(v)) return 0.0f;
    return std::clamp(v, 0.0f, top);
}

float opacity_of(const StyleLayer& layer, std::string_view name, const EvalContext& context) {
    return clamp_unit(layer.paint_number(name, context).value_or(1.0f));
}

ShapeColor shape_color(StyleColor c, float opacity) {
    // Channels go from 0–255 to 0–1, and only alpha takes the opacity; the colours are not
    // multiplied by it. An alpha of 128 at opacity 0.5 gives about 0.25.
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, clamp_unit(c.a / 255.0f * opacity)};
}

// An odd dash list swaps dashes and gaps on every repeat, so it is written out twice to get a true
// period: 4, 2, 1 becomes 4, 2, 1, 4, 2, 1. That makes six entries, so a list of three is already
// too long for a shape, while a single entry becomes two and fits.
std::optional<std::vector<float>> dashes_doubled(const StyleLayer& layer,
                                                 const EvalContext& context) {
    auto dashes = layer.line_dasharray(context);
    if (dashes && dashes->size() % 2 == 1) {
        // The size is taken before the loop, because the list grows while it is being copied.
        const std::size_t n = dashes->size();
        for (std::size_t i = 0; i < n; ++i) dashes->push_back((*dashes)[i]);
    }
    return dashes;
}

// Whether a drawable layer can be handed over as shapes at level z.
bool layer_fits_shapes(const StyleLayer& layer, std::uint8_t z) {
    // Only the two ends of the level are compared, without any feature. The dash limit is tested
    // for layers of every kind, the remaining conditions for lines alone.
    const EvalContext start = EvalContext::zoom_only(z);
    const EvalContext end = EvalContext::zoom_only(level_end(z));
    const auto dash_start = dashes_doubled(layer, start);
    const auto dash_end = dashes_doubled(layer, end);
    for (const auto* d : {&dash_start, &dash_end}) {
        if (*d && (*d)->size() > kMaxShapeDashes) return false;
    }
    if (layer.kind == StyleLayerKind::Line) {
        // A stroke record holds two widths and two colours but just one dash list, cap and join,
        // so a line that changes any of these within the level cannot be expressed.
        if (dash_start != dash_end) return false;
        if (layer.line_cap(start) != layer.line_cap(end)) return false;
        if (layer.line_join(start) != layer.line_join(end)) return false;
    }
    return true;
}

// The records of one feature (or of every feature of a geometry type when
// the layer's values do not depend on the feature) at both ends of level z.
class RecordMaker {
  public:
    // Keeps references only, so everything passed in must outlive the maker. The sheet and the
    // mean colours are shared with the makers of other layers, and `pending` is the caller's flag.
    RecordMaker(const tiles::MapStyle& style, const StyleLayer& layer, std::uint8_t z,
                tiles::sprite::SheetOnce& sheet,
                std::map<std::string, std::optional<ShapeColor>, std::less<>>& means, bool& pending)
        : style_(style), layer_(layer), z_(z), sheet_(sheet), means_(means), pending_(pending) {}

    // Evaluates the layer for the feature at both ends of the level. The result is empty when the
    // feature's geometry does not suit the layer's kind, or when nothing would be visible; that is
    // a normal outcome.
    std::vector<ShapeStyle> make(const tiles::VectorTileFeature& feature) {
        const EvalContext start = context(feature, static_cast<float>(z_));
        const EvalContext end = context(feature, level_end(z_));
        std::vector<ShapeStyle> out;
        const TileGeometryType type = feature.geometry_type;
        switch (layer_.kind) {
            case StyleLayerKind::Fill:
            case StyleLayerKind::FillExtrusion:
                if (type == TileGeometryType::Polygon) fill(start, end, out);
                break;
            case StyleLayerKind::Line:
                // A line layer also draws the borders of polygons, as closed strokes.
                if (type == TileGeometryType::LineString || type == TileGeometryType::Polygon)
                    line(start, end, type == TileGeometryType::Polygon, out);
                break;
            case StyleLayerKind::Circle:
                if (type == TileGeometryType::Point) circle(start, end, out);
                break;
            default:
                break;
        }
        return out;
    }

  private:
    static EvalContext context(const tiles::VectorTileFeature& f, float zoom) {
        return EvalContext::of(f, zoom);
    }

    void fill(const EvalContext& start, const EvalContext& end, std::vector<ShapeStyle>& out) {
        const bool extrusion = layer_.kind == StyleLayerKind::FillExtrusion;
        const std::string_view opacity_name = extrusion ? "fill-extrusion-opacity" : "fill-opacity";
        const float o0 = opacity_of(layer_, opacity_name, start);
        const float o1 = opacity_of(layer_, opacity_name, end);
        FillShape shape;
        // A plain fill pattern wins over an extrusion pattern, in the same order as when painting.
        const std::string_view pattern_name = layer_.has_paint("fill-pattern") ? "fill-pattern"
                                              : layer_.has_paint("fill-extrusion-pattern")
                                                  ? "fill-extrusion-pattern"
                                                  : std::string_view{};
        if (!pattern_name.empty()) {
            // The pattern is looked up at the start of the level only, so both ends share one mean
            // colour and differ only in opacity.
            const std::optional<tiles::StyleValue> value = layer_.paint_value(pattern_name, start);
            const std::string* name = value ? value->as_string() : nullptr;
            if (!name || name->empty()) return;
            const std::optional<ShapeColor> mean = pattern_mean(*name);
            // No usable pattern means no record at all, not even the outline.
            if (!mean) return;
            // Copy the mean first, then replace alpha at each end: a mean alpha of 0.8 with
            // opacities 0.5 and 1 gives 0.4 and 0.8.
            shape.start = shape.end = *mean;
            shape.start[3] = clamp_unit((*mean)[3] * o0);
            shape.end[3] = clamp_unit((*mean)[3] * o1);
        } else {
            shape.start = shape_color(layer_.fill_color(start).value_or(kBlack), o0);
            shape.end = shape_color(layer_.fill_color(end).value_or(kBlack), o1);
        }
        // The fill must come before its outline, since the order of the records is kept when they
        // are added to the layer.
        out.emplace_back(shape);
        const auto outline0 = layer_.paint_color("fill-outline-color", start);
        const auto outline1 = layer_.paint_color("fill-outline-color", end);
        // An outline needs a colour at both ends; with one end missing there is nothing to blend
        // with and it is left out. It uses the opacity of the fill.
        if (outline0 && outline1) {
            StrokeShape outline;
            outline.start = shape_color(*outline0, o0);
            outline.end = shape_color(*outline1, o1);
            outline.start_width = outline.end_width = kOutlineWidth;
            outline.closed = true;
            out.emplace_back(std::move(outline));
        }
    }

    void line(const EvalContext& start, const EvalContext& end, bool closed,
              std::vector<ShapeStyle>& out) {
        StrokeShape shape;
        shape.start_width = bounded(layer_, "line-width", start, 1.0f, kMaxLineWidth);
        shape.end_width = bounded(layer_, "line-width", end, 1.0f, kMaxLineWidth);
        // Dropped only when the width is 0 at both ends. A line that grows from 0 to 3 within the
        // level is kept.
        if (shape.start_width == 0 && shape.end_width == 0) return;
        shape.start = shape_color(layer_.paint_color("line-color", start).value_or(kBlack),
                                  opacity_of(layer_, "line-opacity", start));
        shape.end = shape_color(layer_.paint_color("line-color", end).value_or(kBlack),
                                opacity_of(layer_, "line-opacity", end));
        // Cap, join and dashes are read at the start of the level only, which is enough because
        // layer_fits_shapes has rejected lines where they differ at the end.
        shape.cap = layer_.line_cap(start);
        shape.join = layer_.line_join(start);
        // The list is stored as the style gives it, not doubled: a single entry stays single here,
        // although it was counted as two when the layer was checked.
        shape.dashes = layer_.line_dasharray(start).value_or(std::vector<float>{});
        shape.closed = closed;
        out.emplace_back(std::move(shape));
    }

    void circle(const EvalContext& start, const EvalContext& end, std::vector<ShapeStyle>& out) {
        CircleShape shape;
        shape.start_radius = bounded(layer_, "circle-radius", start, 5.0f, kMaxCircleRadius);
        shape.end_radius = bounded(layer_, "circle-radius", end, 5.0f, kMaxCircleRadius);
        // As with lines, a circle that is invisible at one end only is still recorded.
        if (shape.start_radius == 0 && shape.end_radius == 0) return;
        const float o0 = opacity_of(layer_, "circle-opacity", start);
        const float o1 = opacity_of(layer_, "circle-opacity", end);
        shape.start = shape_color(layer_.paint_color("circle-color", start).value_or(kBlack), o0);
        shape.end = shape_color(layer_.paint_color("circle-color", end).value_or(kBlack), o1);
        const auto ring0 = layer_.paint_color("circle-stroke-color", start);
        const auto ring1 = layer_.paint_color("circle-stroke-color", end);
        // The ring takes the circle's opacity, as it does when painting. It needs a colour at both
        // ends and a width above 0 at one of them at least; otherwise the stroke stays unset and
        // only the disc is recorded.
        if (ring0 && ring1) {
            const float w0 = bounded(layer_, "circle-stroke-width", start, 0.0f, kMaxCircleStroke);
            const float w1 = bounded(layer_, "circle-stroke-width", end, 0.0f, kMaxCircleStroke);
            if (w0 != 0 || w1 != 0) {
                shape.stroke =
                    std::array<ShapeColor, 2>{shape_color(*ring0, o0), shape_color(*ring1, o1)};
                shape.stroke_start_width = w0;
                shape.stroke_end_width = w1;
            }
        }
        out.emplace_back(std::move(shape));
    }

    // The mean colour of a sprite pattern, once per name for the call.
    std::optional<ShapeColor> pattern_mean(const std::string& name) {
        // A failed lookup is stored as an empty entry, so a missing sheet or icon is tried once
        // per name and not again for every feature that uses it.
        if (auto it = means_.find(name); it != means_.end()) return it->second;
        std::optional<ShapeColor> mean;
        // The sheet is asked for only when a pattern first needs it, so a style without patterns
        // never gets here. The flag passed along ends up in the tile's result.
        if (const tiles::SpriteSheet* sheet = sheet_.get(style_, pending_)) {
            if (auto icon = tiles::sprite::icon(*sheet, name, std::nullopt); icon && icon->image)
                mean = tiles::sprite::mean_color(*icon->image);
        }
        means_.emplace(name, mean);
        return mean;
    }

    const tiles::MapStyle& style_;
    const StyleLayer& layer_;
    std::uint8_t z_;
    tiles::sprite::SheetOnce& sheet_;
    std::map<std::string, std::optional<ShapeColor>, std::less<>>& means_;
    bool& pending_;
};

// One expression that depends on the feature, in paint or layout, makes the whole layer count as
// varying. The filter is not looked at, since it is tested for each feature anyway.
bool layer_feature_constant(const StyleLayer& layer) {
    for (const auto* map : {&layer.paint, &layer.layout}) {
        for (const auto& [name, expression] : *map)
            if (!expression.is_feature_constant()) return false;
    }
    return true;
}

}  // namespace

std::optional<ShapePlan> style_shape_plan(const tiles::TileSourceSpec& address,
                                          const tiles::PaintView& view,
                                          const tiles::MercatorBox& extent,
                                          const std::optional<tiles::MercatorBox>& wider,
                                          const std::optional<SymbolsRequest>& symbols) {
    const tiles::Resolution resolved = tiles::resolve_tile_source(address);
    const auto* shared = std::get_if<tiles::SharedSource>(&resolved);
    // Anything but a resolved, non-null source gives no plan.
    if (!shared || !*shared) return std::nullopt;
    const tiles::MapStyle& style = (*shared)->style;
    // The negated comparisons reject zero and negative values; infinities and NaN are caught by
    // isfinite. The zoom below is derived from both numbers.
    if (!std::isfinite(view.resolution) || !(view.resolution > 0) ||
        !std::isfinite(view.pixel_ratio) || !(view.pixel_ratio > 0))
        return std::nullopt;
    const float zoom = tiles::style_view_zoom(view.resolution, view.pixel_ratio);
    // A zoom of 14.7 belongs to level 14. The clamp comes before the conversion because turning a
    // negative float into an unsigned byte is undefined.
    const auto z = static_cast<std::uint8_t>(std::clamp(std::floor(zoom), 0.0f, 30.0f));

    // Goes through the layers shown at this level. One that cannot be expressed as shapes ends the
    // plan for the whole style, so that a view is never drawn half one way and half the other.
    const std::string* source_name = nullptr;
    for (const StyleLayer& layer : style.layers) {
        if (!shown_at_level(layer, z)) continue;
        if (layer.kind == StyleLayerKind::Raster) return std::nullopt;
        // Layers that are not feature layers, such as the background, need no source and do not
        // decide whether a plan is possible.
        if (!is_feature_layer(layer.kind)) continue;
        // Lines with a pattern are passed over without refusing the style; style_tile_shapes
        // leaves them out in the same way.
        if (layer.kind == StyleLayerKind::Line && layer.has_paint("line-pattern")) continue;
        if (!layer_fits_shapes(layer, z)) return std::nullopt;
        if (!layer.source) return std::nullopt;
        const tiles::StyleSource* source = style_source(style, *layer.source);
        if (!source || source->kind != tiles::StyleSourceKind::Vector) return std::nullopt;
        // All feature layers must read the same source, as the plan carries one source name and
        // one list of tiles.
        if (source_name && *source_name != *layer.source) return std::nullopt;
        // Points into the style, which the resolved source keeps; it is not a copy.
        source_name = &*layer.source;
    }
    // With no feature layer at this level, for example a style of only a background, there are no
    // tiles to ask for.
    if (!source_name) return std::nullopt;

    ShapePlan plan;
    plan.source = *shared;
    plan.zoom = z;
    plan.source_name = *source_name;
    // The tiles are chosen with the fractional zoom, not with the level stored in the plan.
    plan.tiles = tiles::source_tiles_for_view(*style_source(style, *source_name), extent, wider,
                                              view, zoom, plan.pending);
    if (symbols) {
        const double w = symbols->width, h = symbols->height;
        // The origin is the view's top left corner and y grows upwards on the map, so the height
        // is subtracted. An origin of (1000, 5000) with 800 by 600 pixels at resolution 2 gives
        // the box 1000, 3800, 2600, 5000.
        const tiles::MercatorBox area{view.origin_x, view.origin_y - h * view.resolution,
                                      view.origin_x + w * view.resolution, view.origin_y};
        // No frame is passed, since this mode only gathers symbols into the plan.
        paint_style_layers(nullptr, symbols->width, symbols->height, area, style, view,
                           PaintMode::SymbolsOnly, plan.symbols);
        // Symbols still waiting for data make the whole plan pending, whatever the tiles reported.
        if (plan.symbols.pending) plan.pending = true;
    }
    return plan;
}

TileShapes style_tile_shapes(const tiles::MapStyle& style, std::string_view source_name,
                             const tiles::VectorTile& tile, std::uint8_t zoom) {
    TileShapes result;
    // Both live for the whole call, so a pattern used by several layers is resolved once.
    tiles::sprite::SheetOnce sheet;
    std::map<std::string, std::optional<ShapeColor>, std::less<>> means;
    // 4096 is the usual extent of a vector tile and serves when the tile has no layers. Only
    // background records use this value; the others take the extent of their own tile layer.
    const std::uint32_t first_extent = tile.empty() ? 4096 : tile.front().extent;

    for (std::size_t index = 0; index < style.layers.size(); ++index) {
        const StyleLayer& layer = style.layers[index];
        if (!shown_at_level(layer, zoom)) continue;
        LayerShapes shapes;
        // The index is the layer's place in the style's full list, so layers left out below leave
        // gaps in the numbering.
        shapes.layer_index = index;
        // The exact zoom range goes along because the level test is coarse: a layer starting at
        // 5.5 is included for level 5, and only these fields tell where in the level it begins.
        shapes.min_zoom = layer.min_zoom;
        shapes.max_zoom = layer.max_zoom;

        if (layer.kind == StyleLayerKind::Background) {
            const EvalContext start = EvalContext::zoom_only(zoom);
            const EvalContext end = EvalContext::zoom_only(level_end(zoom));
            BackgroundShape background;
            background.start =
                shape_color(layer.paint_color("background-color", start).value_or(kBlack),
                            opacity_of(layer, "background-opacity", start));
            background.end =
                shape_color(layer.paint_color("background-color", end).value_or(kBlack),
                            opacity_of(layer, "background-opacity", end));
            shapes.extent = first_extent;
            // A background belongs to no feature, hence the empty reference. It is added even for
            // a tile without any layers.
            shapes.shapes.push_back(LayerShape{std::nullopt, background});
            result.layers.push_back(std::move(shapes));
            continue;
        }
        if (!is_feature_layer(layer.kind)) continue;
        // A layer without a source differs from every name and is skipped here too.
        if (layer.source != source_name || layer.has_paint("line-pattern") || !layer.source_layer)
            continue;
        const auto tile_layer = std::find_if(
            tile.begin(), tile.end(),
            [&](const tiles::VectorTileLayer& l) { return l.name == *layer.source_layer; });
        if (tile_layer == tile.end()) continue;
        shapes.extent = tile_layer->extent;
        // The position within the tile, not within the style: together with the feature's index it
        // tells where the shape's geometry is to be found, as the records hold none.
        const auto layer_at = static_cast<std::uint32_t>(tile_layer - tile.begin());

        RecordMaker maker(style, layer, zoom, sheet, means, result.pending);
        // Values that cannot depend on the feature are worked out once per
        // geometry type and shared by every feature of that type.
        const bool constant = layer_feature_constant(layer);
        // One slot per geometry type, with the mask below keeping the index within the four. A
        // thousand polygons in a constant layer cost one evaluation instead of a thousand.
        std::array<std::optional<std::vector<ShapeStyle>>, 4> by_type;

        for (std::size_t fi = 0; fi < tile_layer->features.size(); ++fi) {
            const tiles::VectorTileFeature& feature = tile_layer->features[fi];
            // The filter is tested at the start of the level only, so a feature is in or out for
            // the whole level even if the filter depends on zoom.
            if (!layer.filter_matches(EvalContext::of(feature, zoom))) continue;
            std::vector<ShapeStyle> fresh;
            // Points at either the shared records or the fresh ones, so shared records are not
            // copied into a temporary for each feature.
            const std::vector<ShapeStyle>* records = &fresh;
            if (constant) {
                auto& slot = by_type[static_cast<std::size_t>(feature.geometry_type) & 3];
                // An empty result also fills the slot, so a geometry type the layer does not draw
                // is worked out just once.
                if (!slot) slot = maker.make(feature);
                records = &*slot;
            } else {
                fresh = maker.make(feature);
            }
            // Records follow feature order, so one feature's outline comes before the next
            // feature's fill and may be covered by it.
            for (const ShapeStyle& record : *records)
                shapes.shapes.push_back(LayerShape{
                    std::array<std::uint32_t, 2>{layer_at, static_cast<std::uint32_t>(fi)},
                    record});
        }
        // Layers that produced nothing are left out, so a reader must go by layer_index and not by
        // the position in this list.
        if (!shapes.shapes.empty()) result.layers.push_back(std::move(shapes));
    }
    return result;
}

}  // namespace orvella::render
