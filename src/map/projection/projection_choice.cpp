// The projection a map stores and how a typed choice becomes one; the names of
// the colour-vision modes and terrain encodings.
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "map/projection/projection.hpp"

namespace orvella::map {

namespace text = base::text;
using base::fail;
using base::Result;

// The pointer leads into this object's own variant, so it holds only until the object is destroyed
// or given another value.
const std::string* MapProjection::custom_spec() const {
    if (const auto* c = std::get_if<Custom>(&value)) return &c->spec;
    return nullptr;
}

std::string MapProjection::id() const {
    if (is_web_mercator()) return "mercator";
    if (is_globe()) return "globe";
    // The two checks above leave only Custom, so the pointer is never null here; a further
    // alternative in the variant would need its own branch first.
    return *custom_spec();
}

std::string MapProjection::title() const {
    if (is_web_mercator()) return "Web Mercator";
    if (is_globe()) return "Globe";
    const std::string& spec = *custom_spec();
    auto d = projection::describe(spec);
    return d ? std::move(d->title) : spec;
}

namespace projection {

Result<MapProjection> apply_choice(std::string_view choice) {
    const std::string_view t = text::trim(choice);

    // Dropping spaces, hyphens and underscores makes "Web Mercator", "web-mercator" and
    // "WEB_MERCATOR" one key, "webmercator". The key serves the fixed names alone; specs are read
    // from the trimmed text, where a minus sign can matter.
    std::string key;
    for (char c : t) {
        if (c == ' ' || c == '-' || c == '_') continue;
        key.push_back(text::ascii_lower(c));
    }
    for (std::string_view k : {"2d", "map", "mercator", "webmercator", "epsg:900913"}) {
        if (key == k) return MapProjection::web_mercator();
    }
    for (std::string_view k : {"3d", "globe", "scene", "globalscene"}) {
        if (key == k) return MapProjection::globe();
    }

    // A failed description is not returned yet: the build below reports its own error first, and
    // the code path at the end tests this result again.
    auto desc = describe(t);
    if (desc && (desc->title == "ESRI:102100" || desc->title == "ESRI:102113" ||
                 desc->title == "EPSG:3857")) {
        return MapProjection::web_mercator();
    }

    // Only choices that really build are stored.
    if (auto built = Projection::from_spec(t); !built) return fail(std::move(built.error()));

    // Local views are kept as typed, apart from the trim. They name no preset, so without this
    // branch they would reach the code path and be stored under their title.
    if (t.starts_with("local:")) return MapProjection::custom(std::string(t));

    auto parsed = parse_spec(t);
    if (!parsed) return fail(std::move(parsed.error()));
    // The Result says whether the text was well formed, the optional inside it whether it named a
    // preset.
    if (*parsed) {
        const ParsedSpec& ps = **parsed;
        if (ps.overrides.empty()) return MapProjection::custom(std::string(ps.preset->id));
        // The parsed overrides are already in list order without preset defaults, so equivalent
        // choices store the same text and compare equal.
        return MapProjection::custom(with_overrides(ps.preset->id, ps.overrides));
    }
    // A code: the description's title is its one canonical form.
    if (!desc) return fail(std::move(desc.error()));
    return MapProjection::custom(std::move(desc->title));
}

}  // namespace projection

namespace {

constexpr std::pair<std::string_view, ColorVisionMode> kColorVisionNames[] = {
    {"normal", ColorVisionMode::Normal},
    {"protanopia", ColorVisionMode::Protanopia},
    {"deuteranopia", ColorVisionMode::Deuteranopia},
    {"tritanopia", ColorVisionMode::Tritanopia},
    {"achromatopsia", ColorVisionMode::Achromatopsia},
};

}  // namespace

std::optional<ColorVisionMode> parse_color_vision_mode(std::string_view s) {
    std::string_view t = text::trim(s);
    for (const auto& [name, mode] : kColorVisionNames) {
        if (text::eq_ignore_ascii_case(t, name)) return mode;
    }
    return std::nullopt;
}

std::string_view color_vision_mode_name(ColorVisionMode m) {
    for (const auto& [name, mode] : kColorVisionNames) {
        if (mode == m) return name;
    }
    // Reached only by a value outside the enumerators, such as one cast from a stored number.
    return "normal";
}

std::optional<TerrainEncoding> parse_terrain_encoding(std::string_view s) {
    // Only case and outer blanks are evened out here, so both "terrainrgb" and "terrain-rgb" have
    // to be listed.
    const std::string t = text::ascii_lowercase(text::trim(s));
    if (t == "terrarium") return TerrainEncoding::Terrarium;
    if (t == "mapbox" || t == "maptiler" || t == "terrainrgb" || t == "terrain-rgb")
        return TerrainEncoding::Mapbox;
    return std::nullopt;
}

}  // namespace orvella::map
