#pragma once
// A style document in the MapLibre style language, read leniently and within
// fixed counts: its opening view, name, sources, layers, sprite and glyphs.
// Members of JSON objects are visited in byte order of their names (the JSON
// reader's order), which decides what survives the caps. A layer's filter,
// paint and layout members are read into style expressions once, and the
// painters read them through the layer's property readers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_value.hpp"
#include "base/result.hpp"
#include "base/string_hash.hpp"
#include "tiles/vector/style_expression.hpp"

namespace orvella::tiles {

struct StyleView {
    std::optional<std::pair<double, double>> center;  // longitude, latitude
    std::optional<double> zoom;
    std::optional<double> bearing;
    std::optional<double> pitch;
    bool empty() const { return !center && !zoom && !bearing && !pitch; }
    bool operator==(const StyleView&) const = default;

    static StyleView from_json(const base::JsonValue& root);
};

enum class StyleSourceKind : std::uint8_t { Vector, Raster, Other };

struct StyleSource {
    StyleSourceKind kind = StyleSourceKind::Other;
    std::uint8_t min_zoom = 0;
    std::uint8_t max_zoom = 22;
    std::uint32_t tile_size = 512;  // raster only
    std::optional<std::string> url;
    std::vector<std::string> tiles;  // at most 64
    std::string attribution;
    bool operator==(const StyleSource&) const = default;

    static StyleSource from_json(const base::JsonValue& value);
    // Fills the source from a TileJSON document; never fails.
    void apply_tilejson(const base::JsonValue& tilejson);
};

enum class StyleLayerKind : std::uint8_t {
    Background,
    Fill,
    Line,
    Symbol,
    Raster,
    Circle,
    FillExtrusion,
    Other
};

enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Bevel, Round, Miter };
enum class SymbolPlacement : std::uint8_t { Point, Line, LineCenter };
enum class TextTransform : std::uint8_t { None, Uppercase, Lowercase };

// A layer's "paint" or "layout" members by name (at most 256).
using StylePropertyMap = base::StringMap<StyleExpression>;

struct StyleLayer {
    std::string id;
    std::optional<std::string> source;
    std::optional<std::string> source_layer;
    StyleLayerKind kind = StyleLayerKind::Other;
    float min_zoom = 0.0f;
    float max_zoom = 24.0f;
    bool visible = true;
    std::optional<StyleExpression> filter;
    StylePropertyMap paint;
    StylePropertyMap layout;

    static std::optional<StyleLayer> from_json(const base::JsonValue& item);

    // ---- property readers: a missing property, a value of the wrong type or
    // out of range gives the reader's default or nothing, never an error ----

    // The evaluated value; nothing when the map has no such property.
    std::optional<StyleValue> paint_value(std::string_view name, const EvalContext& context) const;
    std::optional<StyleValue> layout_value(std::string_view name, const EvalContext& context) const;
    bool has_paint(std::string_view name) const;
    bool has_layout(std::string_view name) const;
    // A Number finite as a 64-bit and as a 32-bit float.
    std::optional<float> paint_number(std::string_view name, const EvalContext& context) const;
    std::optional<float> layout_number(std::string_view name, const EvalContext& context) const;
    // A Color, or colour text.
    std::optional<StyleColor> paint_color(std::string_view name, const EvalContext& context) const;

    // True without a filter; else only for a Bool true.
    bool filter_matches(const EvalContext& context) const;
    // "fill-extrusion-color" for a FillExtrusion layer, else "fill-color".
    std::optional<StyleColor> fill_color(const EvalContext& context) const;
    // "text-field" as trimmed text, case-mapped by "text-transform".
    std::optional<std::string> text_field(const EvalContext& context) const;
    TextTransform text_transform(const EvalContext& context) const;
    std::optional<float> symbol_sort_key(const EvalContext& context) const;
    SymbolPlacement symbol_placement(const EvalContext& context) const;
    // At most 64 finite, non-negative lengths with a positive sum.
    std::optional<std::vector<float>> line_dasharray(const EvalContext& context) const;
    LineCap line_cap(const EvalContext& context) const;
    LineJoin line_join(const EvalContext& context) const;
    // The String items of "text-font"; "Open Sans Regular", "Arial Unicode MS
    // Regular" when missing, not an array or empty.
    std::vector<std::string> text_font(const EvalContext& context) const;
    // At least 0; 16 when missing or unusable.
    float text_size(const EvalContext& context) const;
};

struct MapStyle {
    StyleView view;
    std::string name;
    std::vector<std::pair<std::string, StyleSource>> sources;  // at most 256, by id
    std::vector<StyleLayer> layers;                            // at most 10,000 items read
    std::optional<std::string> glyphs;
    std::optional<std::string> sprite;

    // "style is not a JSON object", "style has no layers array".
    static base::Result<MapStyle> from_json(const base::JsonValue& document);
};

}  // namespace orvella::tiles
