#pragma once
// A style document in the MapLibre style language, read leniently and within
// fixed counts: its opening view, name, sources, layers, sprite and glyphs.
// Members of JSON objects are visited in byte order of their names (the JSON
// reader's order), which decides what survives the caps. Layers keep their
// filter, paint and layout members as JSON until the expression reader turns
// them into style expressions.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_value.hpp"
#include "base/result.hpp"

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

enum class StyleLayerKind : std::uint8_t { Background, Fill, Line, Symbol, Raster, Circle, FillExtrusion, Other };

struct StyleLayer {
    std::string id;
    std::optional<std::string> source;
    std::optional<std::string> source_layer;
    StyleLayerKind kind = StyleLayerKind::Other;
    float min_zoom = 0.0f;
    float max_zoom = 24.0f;
    bool visible = true;
    // The members as written (null when absent); at most 256 members each.
    base::JsonValue filter;
    base::JsonValue paint;
    base::JsonValue layout;

    static std::optional<StyleLayer> from_json(const base::JsonValue& item);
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
