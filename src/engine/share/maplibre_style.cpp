// One layer's symbology in the MapLibre style language: colours that follow
// the renderer, sizes and widths in the style's pixels, the layer's scale
// range as zoom limits and the default label class as a symbol layer.
#include "engine/share/maplibre_style.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <string>
#include <variant>

#include "base/numtext.hpp"
#include "engine/describe.hpp"
#include "engine/share/share.hpp"
#include "geom/web_mercator.hpp"
#include "map/layer.hpp"
#include "map/style/labels.hpp"
#include "map/style/renderer.hpp"

namespace orvella::engine {

using nlohmann::json;

namespace web_style {

json get_field(std::string_view field) {
    return json::array({"get", field});
}

json renderer_color(const map::Renderer& renderer,
                    const std::function<map::Color(const map::Symbol&)>& pick) {
    auto text = [&](const map::Symbol& s) { return pick(s).to_hex(); };
    if (const auto* single = std::get_if<map::Renderer::Single>(&renderer.kind))
        return text(single->symbol);
    if (const auto* prop = std::get_if<map::Renderer::Proportional>(&renderer.kind))
        return text(prop->base);
    if (const auto* unique = std::get_if<map::Renderer::Unique>(&renderer.kind)) {
        // A match expression holds the input, then values and colours in pairs, then the colour
        // for the rest. The class values are texts, so the field is turned into text first;
        // otherwise a number 5 would not meet the label "5".
        json out = json::array({"match", json::array({"to-string", get_field(unique->field)})});
        std::set<std::string_view> seen;
        for (const auto& c : unique->classes) {
            // MapLibre refuses a match with a repeated label, so for classes A, B, A the third is
            // dropped and the first A keeps its colour.
            if (!seen.insert(c.value).second) continue;
            out.push_back(c.value);
            out.push_back(text(c.symbol));
        }
        if (seen.empty()) return text(unique->other);
        out.push_back(text(unique->other));
        return out;
    }
    const auto& grad = std::get<map::Renderer::Graduated>(renderer.kind);
    const std::string base = grad.symbols.empty() ? std::string("#888888") : text(grad.symbols[0]);
    json out = json::array({"step", json::array({"to-number", get_field(grad.field)}), base});
    // The first symbol colours the values below the first break and symbols[i + 1] those from
    // breaks[i] up. So n symbols use at most n - 1 breaks, and surplus symbols or breaks are
    // ignored.
    const std::size_t classes = grad.symbols.empty() ? 0 : grad.symbols.size() - 1;
    const std::size_t used = std::min(classes, grad.breaks.size());
    double last = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < used; ++i) {
        const double b = grad.breaks[i];
        // The stops of a step must rise strictly. A break that is not finite or does not rise is
        // dropped together with its symbol: breaks 10, 10, 20 over symbols s0 to s3 give s0, 10,
        // s1, 20, s3.
        if (!std::isfinite(b) || !(b > last)) continue;
        out.push_back(b);
        out.push_back(text(grad.symbols[i + 1]));
        last = b;
    }
    // Three elements mean that no stop was added, and a step without stops is not valid, so the
    // plain colour is returned.
    if (out.size() == 3) return base;
    return out;
}

}  // namespace web_style

namespace maplibre {

namespace {

// A single-precision value as the double that prints with the float's own
// shortest digits (0.7f is written 0.7); null when it is not finite.
json f32_json(float v) {
    if (!std::isfinite(v)) return nullptr;
    // Widening 0.7f directly would print as 0.699999988079071; going through its digits gives the
    // double nearest to 0.7 instead.
    const std::string digits = base::plain_number_f32(v);
    double widened = 0.0;
    std::from_chars(digits.data(), digits.data() + digits.size(), widened);
    return widened;
}

// The symbol the renderer's widths and sizes come from; none for graduated
// colours without classes.
const map::Symbol* representative(const map::Renderer& renderer) {
    return std::visit(
        [](const auto& r) -> const map::Symbol* {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, map::Renderer::Single>) {
                return &r.symbol;
            } else if constexpr (std::is_same_v<R, map::Renderer::Unique>) {
                // The symbol for the remaining values speaks for the whole renderer, so widths and
                // sizes set on single classes don't reach the style.
                return &r.other;
            } else if constexpr (std::is_same_v<R, map::Renderer::Graduated>) {
                return r.symbols.empty() ? nullptr : &r.symbols[0];
            } else {
                return &r.base;
            }
        },
        renderer.kind);
}

json circle_radius(const map::Renderer& renderer) {
    if (const auto* prop = std::get_if<map::Renderer::Proportional>(&renderer.kind)) {
        // Sizes are diameters, hence the halves. With min 0, max 100 and sizes 4 and 20, the value
        // 50 gets radius 6. Interpolation stops must rise strictly, so equal or reversed limits
        // can't go this way.
        if (std::isfinite(prop->min) && std::isfinite(prop->max) && prop->max > prop->min) {
            return json::array({"interpolate", json::array({"linear"}),
                                json::array({"to-number", web_style::get_field(prop->field)}),
                                prop->min, f32_json(prop->min_size / 2.f), prop->max,
                                f32_json(prop->max_size / 2.f)});
        }
        // Half the mean of the two sizes: 4 and 20 give a fixed radius of 6.
        return f32_json((prop->min_size + prop->max_size) / 4.f);
    }
    const map::Symbol* symbol = representative(renderer);
    return symbol ? f32_json(symbol->size / 2.f) : json(4.0);
}

// The zoom at which one style pixel covers what one map unit of `scale`
// covers at the data's mean latitude (cosine `c`).
float zoom_of(double scale, double c) {
    // For scale 1,000,000 and c = 1 the quotient is about 279.5 and the zoom about 8.13. Doubling
    // the scale or halving c lowers the zoom by one.
    const double z = std::log2(40075016.68557849 / (scale * 0.00028 / c * 512.0));
    // std::clamp hands a NaN through unchanged, so it is caught first; infinities are brought into
    // range by the clamp.
    if (std::isnan(z)) return 0.f;
    return static_cast<float>(std::clamp(z, 0.0, 24.0));
}

bool qualifies(const std::optional<double>& scale) {
    return scale && std::isfinite(*scale) && *scale > 0.0;
}

json style_layer(const std::string& id, std::string_view type, const std::string& source,
                 json paint) {
    json out = json::object();
    out["id"] = id;
    out["type"] = type;
    out["source"] = source;
    out["paint"] = std::move(paint);
    return out;
}

}  // namespace

json layer_style(const map::Layer& layer) {
    // This one text names the source, begins each layer's id and names the data file. The layers
    // find their source through it, so these uses must stay the same.
    const std::string stem = sharing::file_stem(layer.name);
    const map::Renderer& renderer = layer.renderer;
    auto fill = [&] {
        return web_style::renderer_color(renderer, [](const map::Symbol& s) { return s.fill; });
    };
    auto stroke = [&] {
        return web_style::renderer_color(renderer, [](const map::Symbol& s) { return s.stroke; });
    };
    const map::Symbol* rep = representative(renderer);
    const float width = rep ? rep->stroke_width : 1.f;
    // Transparency is a percentage: 30 gives opacity 0.7, and values past 100 count as 100.
    const double t = std::clamp(static_cast<double>(layer.transparency), 0.0, 100.0);
    const json opacity = number_or_null(1.0 - t / 100.0);

    json layers = json::array();
    switch (layer.dataset.geometry_type) {
        case geom::GeometryType::Polygon:
            layers.push_back(style_layer(stem + "-fill", "fill", stem,
                                         {{"fill-color", fill()}, {"fill-opacity", opacity}}));
            // Later layers are drawn over earlier ones, so the outline goes in after the fill.
            layers.push_back(
                style_layer(stem + "-outline", "line", stem,
                            {{"line-color", stroke()}, {"line-width", f32_json(width)}}));
            break;
        case geom::GeometryType::Polyline:
            // A line takes its colour from the symbol's fill, not its stroke, and is at least one
            // pixel wide.
            layers.push_back(style_layer(stem + "-line", "line", stem,
                                         {{"line-color", fill()},
                                          {"line-width", f32_json(std::max(width, 1.f))},
                                          {"line-opacity", opacity}}));
            break;
        case geom::GeometryType::Point:
        case geom::GeometryType::None:
            layers.push_back(style_layer(stem + "-circle", "circle", stem,
                                         {{"circle-color", fill()},
                                          {"circle-radius", circle_radius(renderer)},
                                          {"circle-stroke-color", stroke()},
                                          {"circle-stroke-width", f32_json(width)},
                                          {"circle-opacity", opacity}}));
            break;
    }
    const map::LabelClass& label = layer.labels.default_class;
    if (layer.labels.enabled && label.visible && !label.field.empty()) {
        json symbol = style_layer(stem + "-labels", "symbol", stem,
                                  {{"text-color", label.color.to_hex()},
                                   {"text-halo-color", "#ffffff"},
                                   {"text-halo-width", label.halo ? 1.5 : 0.0}});
        symbol["layout"] = {
            {"text-field", json::array({"to-string", web_style::get_field(label.field)})},
            {"text-size", f32_json(label.size)}};
        layers.push_back(std::move(symbol));
    }

    double c = 1.0;
    const geom::Extent extent = layer.data_extent();
    if (!extent.is_empty()) {
        const double lat = std::clamp((extent.min_y + extent.max_y) / 2.0,
                                      -geom::kWebMercatorMaxLat, geom::kWebMercatorMaxLat);
        // An extent from latitude 50 to 70 has its middle at 60 and cosine 0.5, which puts its
        // zoom limits one lower than at the equator. The floor keeps the division in zoom_of away
        // from zero.
        c = std::max(std::cos(lat * std::numbers::pi / 180.0), 0.000001);
    }
    // A null marks a limit that is not set; the loop below then leaves the key out instead of
    // writing null.
    const json minzoom =
        qualifies(layer.min_scale) ? f32_json(zoom_of(*layer.min_scale, c)) : json();
    const json maxzoom =
        qualifies(layer.max_scale) ? f32_json(zoom_of(*layer.max_scale, c)) : json();
    // This runs after the label layer was added, so labels share the zoom limits of their
    // features.
    for (json& l : layers) {
        if (!minzoom.is_null()) l["minzoom"] = minzoom;
        if (!maxzoom.is_null()) l["maxzoom"] = maxzoom;
    }

    json source = json::object();
    source["type"] = "geojson";
    source["data"] = stem + ".geojson";
    json doc = json::object();
    doc["version"] = 8;
    doc["name"] = layer.name;
    doc["sources"] = json::object();
    doc["sources"][stem] = std::move(source);
    doc["layers"] = std::move(layers);
    return doc;
}

}  // namespace maplibre

}  // namespace orvella::engine
