// The style documents made for tile layers that bring none of their own: a
// raster style, the layer's own style layers, a palette style giving every
// vector layer its own colour, and the built-in vector style.
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/embedded.hpp"
#include "base/json.hpp"
#include "tiles/source/tile_source.hpp"

namespace orvella::tiles {
namespace embedded {
// Supplies the bytes and the matching _size constant that builtin_style turns into text.
ORVELLA_EMBEDDED(kBuiltinVectorStyle)
}  // namespace embedded

namespace tile_source {
namespace generated_detail {

using nlohmann::json;

// style_from_layers stops copying once this many are taken; the items after them are dropped
// without an error.
constexpr std::size_t kMaxStyleLayers = 256;
// Each name makes three style layers, so a palette style has at most 192 of them.
constexpr std::size_t kMaxPaletteNames = 64;

// Picked by (hash + i) % 8, so neighbouring names differ and the ninth name gets the first one's
// colour again. Eight divides 2^64, so a sum that wraps round keeps the sequence going.
constexpr std::array<std::string_view, 8> kPalette = {"#e6550d", "#3182bd", "#31a354", "#756bb1",
                                                      "#d6616b", "#8c6d31", "#17becf", "#bcbd22"};

// Layer names of the open vector tile schemas the built-in style draws.
constexpr std::array<std::string_view, 13> kKnownLayers = {
    "water",    "roads",    "place",     "earth",     "places",     "landuse",       "streets",
    "building", "boundary", "buildings", "landcover", "boundaries", "transportation"};

// The source is stored under the key "vector", and layers reach it by that name: both callers set
// "source" to "vector" in the layer objects they pass.
json style_with(json source, json layers) {
    json style = json::object();
    style["version"] = 8;
    style["sources"] = json::object({{"vector", std::move(source)}});
    style["layers"] = std::move(layers);
    return style;
}

// A polynomial hash that wraps modulo 2^64, which is well defined for unsigned numbers. "ab" gives
// 97 * 31 + 98 = 3105, and 3105 % 8 = 1 picks the second palette colour for the first name. The
// bytes are taken as unsigned char so that those above 127 add the same amount on platforms where
// char is signed.
std::uint64_t address_hash(std::string_view address) {
    std::uint64_t h = 0;
    for (const unsigned char b : address) h = h * 31 + b;
    return h;
}

}  // namespace generated_detail

// The attribution key is written when the optional holds a value, even an empty string; leave the
// optional unset to have no key at all.
base::JsonValue raster_style(std::vector<std::string> templates, std::uint32_t tile_size,
                             std::uint8_t min_zoom, std::uint8_t max_zoom,
                             std::optional<std::string_view> attribution) {
    using nlohmann::json;
    json raster = {{"type", "raster"},
                   {"tiles", std::move(templates)},
                   {"tileSize", tile_size},
                   {"minzoom", min_zoom},
                   {"maxzoom", max_zoom}};
    if (attribution) raster["attribution"] = std::string(*attribution);
    json style = json::object();
    style["version"] = 8;
    style["sources"] = json::object({{"raster", std::move(raster)}});
    style["layers"] =
        json::array({json{{"id", "raster"}, {"type", "raster"}, {"source", "raster"}}});
    return base::JsonValue(std::move(style));
}

// Parses the embedded text anew on each call, so the caller owns the result and may change it, as
// archive_style does with its source. Text that doesn't parse gives nullopt.
std::optional<base::JsonValue> builtin_style() {
    const std::string_view text(reinterpret_cast<const char*>(embedded::kBuiltinVectorStyle),
                                embedded::kBuiltinVectorStyle_size);
    auto parsed = base::json::parse(text);
    if (!parsed) return std::nullopt;
    return base::JsonValue(std::move(*parsed));
}

// Gives nullopt for empty text, text that isn't JSON and JSON that isn't an array, which
// archive_style takes as "no layers of its own" and goes on to the next choice. An empty array
// "[]" does count: it makes a style with no layers.
std::optional<base::JsonValue> style_from_layers(std::string_view style_layers,
                                                 const base::JsonValue& source) {
    using namespace generated_detail;
    if (style_layers.empty()) return std::nullopt;
    auto parsed = base::json::parse(style_layers);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    json layers = json::array();
    for (auto& item : *parsed) {
        if (layers.size() >= kMaxStyleLayers) break;
        // Overwrites whatever source the layer named, since "vector" is the one source in the
        // finished style. Items that aren't objects go through unchanged.
        if (item.is_object()) item["source"] = "vector";
        layers.push_back(std::move(item));
    }
    return base::JsonValue(style_with(source.get(), std::move(layers)));
}

base::JsonValue palette_style(std::string_view url, const base::JsonValue& source,
                              std::span<const std::string> names) {
    using namespace generated_detail;
    // The address sets where in the palette the colours begin, so the same address with the same
    // names in the same order is coloured alike each time.
    const std::uint64_t h = address_hash(url);
    json layers = json::array();
    const std::size_t count = std::min(names.size(), kMaxPaletteNames);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = names[i];
        const std::string colour(kPalette[(h + i) % kPalette.size()]);
        // Style layers are drawn in list order, so for one name the fill lies under the line and
        // the line under the points. The id suffixes keep the three ids of a name apart.
        layers.push_back({{"id", name + "-fill"},
                          {"type", "fill"},
                          {"source", "vector"},
                          {"source-layer", name},
                          {"filter", json::array({"==", "$type", "Polygon"})},
                          {"paint", {{"fill-color", colour}, {"fill-opacity", 0.35}}}});
        // Polygons are matched here too, which gives the faint fill a solid outline in the same
        // colour.
        layers.push_back({{"id", name + "-line"},
                          {"type", "line"},
                          {"source", "vector"},
                          {"source-layer", name},
                          {"filter", json::array({"in", "$type", "LineString", "Polygon"})},
                          {"paint", {{"line-color", colour}, {"line-width", 1}}}});
        layers.push_back({{"id", name + "-point"},
                          {"type", "circle"},
                          {"source", "vector"},
                          {"source-layer", name},
                          {"filter", json::array({"==", "$type", "Point"})},
                          {"paint",
                           {{"circle-color", colour},
                            {"circle-radius", 3},
                            {"circle-stroke-color", "#ffffff"},
                            {"circle-stroke-width", 1}}}});
    }
    return base::JsonValue(style_with(source.get(), std::move(layers)));
}

// The first choice that applies wins: raster tiles, the layer's own style, a palette of the layer
// names it lists, the built-in style when the archive looks like a known schema, and last a
// palette of the archive's own layer ids. The result is nullopt only when the built-in style is
// chosen and can't be parsed.
std::optional<base::JsonValue> archive_style(const TileSourceSpec& layer,
                                             const ArchiveDescription& description) {
    using namespace generated_detail;
    const std::string& attribution =
        layer.attribution.empty() ? description.attribution : layer.attribution;
    if (!description.is_vector)
        return raster_style({description.templ}, layer.tile_size, description.min_zoom,
                            description.max_zoom, attribution);
    const base::JsonValue source(json{{"type", "vector"},
                                      {"tiles", json::array({description.templ})},
                                      {"minzoom", description.min_zoom},
                                      {"maxzoom", description.max_zoom},
                                      {"attribution", attribution}});
    if (auto own = style_from_layers(layer.style_layers, source)) return own;
    if (!layer.layers.empty()) return palette_style(layer.url, source, layer.layers);
    std::size_t known = 0;
    for (const auto& id : description.vector_layer_ids) {
        if (std::find(kKnownLayers.begin(), kKnownLayers.end(), id) != kKnownLayers.end()) ++known;
    }
    // Needs three known ids: "water", "roads" and "trees" count 2 and get the palette, while
    // adding "places" makes 3 and picks the built-in style.
    if (known > 2) {
        auto builtin = builtin_style();
        if (!builtin) return std::nullopt;
        // Points the built-in style's "vector" source at this archive; its other content stays as
        // it was parsed.
        builtin->get()["sources"]["vector"] = source.get();
        return builtin;
    }
    return palette_style(layer.url, source, description.vector_layer_ids);
}

}  // namespace tile_source
}  // namespace orvella::tiles
