#pragma once
// A layer's symbology as a MapLibre style document: its renderer as colour
// values and expressions, its symbol sizes, transparency and scale range,
// and the labels of its default label class.
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace orvella::map {
struct Color;
struct Layer;
class Renderer;
struct Symbol;
}  // namespace orvella::map

namespace orvella::engine::web_style {

// ["get", field].
nlohmann::json get_field(std::string_view field);
// The renderer's colour for one paint property: a colour text, or a "match"
// or "step" expression; `pick` takes the fill or the stroke of a symbol.
nlohmann::json renderer_color(const map::Renderer& renderer,
                              const std::function<map::Color(const map::Symbol&)>& pick);

}  // namespace orvella::engine::web_style

namespace orvella::engine::maplibre {

// The style document of one vector layer (a version 8 style whose one
// GeoJSON source is the layer's file stem followed by ".geojson").
nlohmann::json layer_style(const map::Layer& layer);

}  // namespace orvella::engine::maplibre
