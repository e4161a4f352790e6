/*
 * Turns parsed style JSON into the sources, layers, sprite address and opening view of a MapStyle.
 * MapStyle::from_json walks the document and hands each source and layer value to the helpers,
 * which look members up by pointer and read them in place. Unusable members fall back to a default
 * or to nothing, and the whole style fails just for a root that is not an object or a missing
 * layers array. Filters and properties become expressions here, so painting needs no JSON. A
 * TileJSON document can later be laid over a source that was already read.
 */
#include "tiles/vector/style.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace orvella::tiles {
namespace style_reading {

using nlohmann::json;

// The caps do not count alike: sources and tile strings count what is kept, while layer items and
// properties count what is visited, usable or not.
constexpr std::size_t kMaxSources = 256;
constexpr std::size_t kMaxTiles = 64;
constexpr std::size_t kMaxLayerItems = 10000;
constexpr std::size_t kMaxProperties = 256;

// The pointer leads into the object itself, so it holds only while the document lives unchanged.
// Null means no such member or not an object; a member whose value is JSON null still gives a
// pointer, so callers test the type themselves.
const json* member(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const json& object, const char* name) {
    const json* v = member(object, name);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// Takes the pointer from member() as it is, null included, so that lookups can be chained without
// a check in between.
std::optional<double> finite_number(const json* v) {
    if (!v || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// Source zoom levels: clamped to 0..30 and rounded half away from zero.
std::optional<std::uint8_t> source_zoom(const json* v) {
    const auto d = finite_number(v);
    if (!d) return std::nullopt;
    // Clamping before the cast keeps the number within eight bits: 14.5 gives 15, -3 gives 0 and
    // 99 gives 30.
    return static_cast<std::uint8_t>(std::round(std::clamp(*d, 0.0, 30.0)));
}

// The string items of a "tiles" array, at most 64; nothing when the value is
// not an array.
std::vector<std::string> tile_strings(const json* v) {
    std::vector<std::string> out;
    if (!v || !v->is_array()) return out;
    for (const auto& item : *v) {
        // Items that are not strings do not use up the cap, since it is compared with the strings
        // kept so far.
        if (out.size() >= kMaxTiles) break;
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

// Properties whose text names feature properties in braces ("{name}"): a
// value that is not an expression array is evaluated through a token template.
bool takes_tokens(std::string_view name) {
    return name == "text-field" || name == "icon-image";
}

// The first 256 members of an object, in name order, each read as a property
// value; an empty map for anything else.
StylePropertyMap property_map(const json* v) {
    StylePropertyMap out;
    if (!v || !v->is_object()) return out;
    std::size_t n = 0;
    // Past the cap, the members whose names sort last are the ones dropped.
    for (auto it = v->begin(); it != v->end() && n < kMaxProperties; ++it, ++n) {
        StyleExpression value = style::read_property_value(it.value());
        // The test looks at the raw JSON because the value has already become an expression:
        // "{name}" is wrapped, while an array such as ["get", "name"] is left to evaluate by
        // itself.
        if (takes_tokens(it.key()) && !it.value().is_array()) {
            StyleExpression wrapped;
            wrapped.node = TokenTemplateNode{StyleExpression::share(std::move(value))};
            value = std::move(wrapped);
        }
        out.insert_or_assign(it.key(), std::move(value));
    }
    return out;
}

// Whole sizes are held within 1..4096: 256 stays, 0 gives 1 and 8192 gives 4096. Missing, negative
// and fractional values give 512, and so does 256.0, which the reader stores as a float.
std::uint32_t raster_tile_size(const json* v) {
    if (v && v->is_number_unsigned()) {
        const std::uint64_t n = v->get<std::uint64_t>();
        if (n == 0) return 1;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 4096));
    }
    // The parser stores non-negative literals as unsigned, so this branch serves values held as
    // signed integers.
    if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) {
        const std::int64_t n = v->get<std::int64_t>();
        return n == 0 ? 1u : static_cast<std::uint32_t>(std::min<std::int64_t>(n, 4096));
    }
    // The JSON reader turns a whole number too big for 64 bits into a float;
    // a float never stands below 2^64 for such a literal, and written
    // fractions or exponents that large are not told apart from it.
    if (v && v->is_number_float()) {
        const double d = v->get<double>();
        if (std::isfinite(d) && d >= 18446744073709551616.0 && std::floor(d) == d) return 4096;
    }
    return 512;
}

// Accepts a plain address or an array of objects with "id" and "url". The first item whose id is
// "default" wins, else the first item of the array. If the chosen item has no url string the
// result is nothing; the other items are not tried.
std::optional<std::string> sprite_of(const json& root) {
    const json* v = member(root, "sprite");
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (!v->is_array() || v->empty()) return std::nullopt;
    const json* chosen = &v->front();
    for (const auto& item : *v) {
        const json* id = member(item, "id");
        if (id && id->is_string() && id->get<std::string>() == "default") {
            chosen = &item;
            break;
        }
    }
    return string_member(*chosen, "url");
}

float layer_zoom(const json* v, float fallback) {
    if (!v || !v->is_number()) return fallback;
    // Finiteness is tested after narrowing, so a double that turns infinite as a float gives the
    // fallback too.
    const float f = static_cast<float>(v->get<double>());
    return std::isfinite(f) ? f : fallback;
}

// An unknown or missing type gives Other, which keeps the layer in the list instead of dropping
// it.
StyleLayerKind layer_kind(const json& item) {
    const auto type = string_member(item, "type");
    if (!type) return StyleLayerKind::Other;
    static const std::pair<std::string_view, StyleLayerKind> kWords[] = {
        {"background", StyleLayerKind::Background},
        {"fill", StyleLayerKind::Fill},
        {"line", StyleLayerKind::Line},
        {"symbol", StyleLayerKind::Symbol},
        {"raster", StyleLayerKind::Raster},
        {"circle", StyleLayerKind::Circle},
        {"fill-extrusion", StyleLayerKind::FillExtrusion},
    };
    for (const auto& [word, kind] : kWords) {
        if (*type == word) return kind;
    }
    return StyleLayerKind::Other;
}

// The readers of a source and a layer over the document's own values, so
// that a style is read without copying each of them first.
StyleSource source_of(const json& value) {
    StyleSource source;
    if (!value.is_object()) return source;
    const auto type = string_member(value, "type");
    // Any other type returns the default source of kind Other, with its url and tiles unread;
    // apply_tilejson later leaves such a source alone.
    if (!type || (*type != "vector" && *type != "raster")) return source;
    source.kind = *type == "vector" ? StyleSourceKind::Vector : StyleSourceKind::Raster;
    source.tiles = tile_strings(member(value, "tiles"));
    source.url = string_member(value, "url");
    source.attribution = string_member(value, "attribution").value_or("");
    // A missing or unusable zoom leaves the field's default, 0 or 22.
    if (const auto z = source_zoom(member(value, "minzoom"))) source.min_zoom = *z;
    if (const auto z = source_zoom(member(value, "maxzoom"))) source.max_zoom = *z;
    if (source.kind == StyleSourceKind::Raster)
        source.tile_size = raster_tile_size(member(value, "tileSize"));
    return source;
}

std::optional<StyleLayer> layer_of(const json& item) {
    if (!item.is_object()) return std::nullopt;
    StyleLayer layer;
    layer.kind = layer_kind(item);
    layer.id = string_member(item, "id").value_or("");
    layer.source = string_member(item, "source");
    layer.source_layer = string_member(item, "source-layer");
    layer.min_zoom = layer_zoom(member(item, "minzoom"), 0.0f);
    layer.max_zoom = layer_zoom(member(item, "maxzoom"), 24.0f);
    // A null filter counts as no filter, so the layer then matches every feature.
    if (const json* f = member(item, "filter"); f && !f->is_null()) {
        // Both filter syntaxes end up as the same expression type, so evaluation need not know
        // which one the style used.
        layer.filter = style::is_expression_filter(*f, 0) ? style::parse_expression(*f, 0)
                                                          : style::convert_legacy_filter(*f, 0);
    }
    layer.paint = property_map(member(item, "paint"));
    layer.layout = property_map(member(item, "layout"));
    if (const json* layout = member(item, "layout"); layout && layout->is_object()) {
        const auto visibility = string_member(*layout, "visibility");
        // Just the string "none" hides a layer; any other value, an expression included, leaves it
        // visible.
        layer.visible = !(visibility && *visibility == "none");
    }
    return layer;
}

}  // namespace style_reading

StyleView StyleView::from_json(const base::JsonValue& root_value) {
    using namespace style_reading;
    const json& root = root_value.get();
    StyleView view;
    // The centre is taken whole or not at all: [190, 10] gives none, as longitudes are not
    // wrapped.
    if (const json* c = member(root, "center");
        c && c->is_array() && c->size() == 2 && (*c)[0].is_number() && (*c)[1].is_number()) {
        const double lon = (*c)[0].get<double>();
        const double lat = (*c)[1].get<double>();
        if (lon >= -180.0 && lon <= 180.0 && lat >= -90.0 && lat <= 90.0)
            view.center = std::pair{lon, lat};
    }
    // Out-of-range zooms are dropped here, not clamped as source zooms are. Bearing and pitch
    // below need just be finite.
    if (const auto z = finite_number(member(root, "zoom")); z && *z >= 0.0 && *z <= 30.0)
        view.zoom = *z;
    view.bearing = finite_number(member(root, "bearing"));
    view.pitch = finite_number(member(root, "pitch"));
    return view;
}

StyleSource StyleSource::from_json(const base::JsonValue& value) {
    return style_reading::source_of(value.get());
}

// Each usable member replaces the source's own value, and the rest stay as they were. An empty or
// unusable tiles list keeps the earlier one; url and tile_size are not touched.
void StyleSource::apply_tilejson(const base::JsonValue& tilejson_holder) {
    using namespace style_reading;
    if (kind == StyleSourceKind::Other) return;
    const json& doc = tilejson_holder.get();
    if (!doc.is_object()) return;
    if (auto t = tile_strings(member(doc, "tiles")); !t.empty()) tiles = std::move(t);
    if (const auto z = source_zoom(member(doc, "minzoom"))) min_zoom = *z;
    if (const auto z = source_zoom(member(doc, "maxzoom"))) max_zoom = *z;
    if (auto a = string_member(doc, "attribution")) attribution = std::move(*a);
}

std::optional<StyleLayer> StyleLayer::from_json(const base::JsonValue& item) {
    return style_reading::layer_of(item.get());
}

base::Result<MapStyle> MapStyle::from_json(const base::JsonValue& document_holder) {
    using namespace style_reading;
    const json& doc = document_holder.get();
    if (!doc.is_object()) return base::fail("style is not a JSON object");
    const json* layers = member(doc, "layers");
    if (!layers || !layers->is_array()) return base::fail("style has no layers array");

    MapStyle style;
    if (const json* sources = member(doc, "sources"); sources && sources->is_object()) {
        // Sources of unknown type are stored as well and take up places under the cap.
        for (auto it = sources->begin(); it != sources->end() && style.sources.size() < kMaxSources;
             ++it) {
            style.sources.emplace_back(it.key(), source_of(it.value()));
        }
    }
    style.sprite = sprite_of(doc);
    style.name = string_member(doc, "name").value_or("");
    style.glyphs = string_member(doc, "glyphs");
    std::size_t seen = 0;
    for (const auto& item : *layers) {
        // Counted before the type check, so items that are not objects use up the limit too. Array
        // order is kept in the result.
        if (seen++ >= kMaxLayerItems) break;
        if (!item.is_object()) continue;
        if (auto layer = layer_of(item)) style.layers.push_back(std::move(*layer));
    }
    style.view = StyleView::from_json(document_holder);
    return style;
}

}  // namespace orvella::tiles
