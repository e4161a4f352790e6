/*
 * Builds a ready-made world map project from GeoJSON texts. Each text is parsed into a dataset and
 * added to the project's active map as a layer, and the ids handed back are then used to find and
 * style the layers. Styling comes after loading because two of the styles compute their symbols
 * from the layer's own attribute values. Bookmarks and the opening camera are set last and don't
 * depend on the layers.
 */
#include "engine/project/sample.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "base/embedded.hpp"
#include "data/io/facades.hpp"
#include "map/map.hpp"
#include "map/style/renderer.hpp"
#include "map/world_outline.hpp"

namespace orvella::engine::embedded {
// Each name comes with a matching _size, which the text functions below hand to bytes_text.
ORVELLA_EMBEDDED(kAtlasLakes)
ORVELLA_EMBEDDED(kAtlasRivers)
ORVELLA_EMBEDDED(kAtlasCities)
}  // namespace orvella::engine::embedded

namespace orvella::engine::sample {

namespace {

// The view points at the bytes themselves without copying them, and its length comes from size, so
// no closing zero is needed.
std::string_view bytes_text(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

map::Symbol symbol(map::Color fill, map::Color stroke, float width, float size = 0.f) {
    return map::Symbol{.fill = fill, .stroke = stroke, .stroke_width = width, .size = size};
}

map::Camera camera_at(double x, double y, double res) {
    map::Camera c;
    c.center = {x, y};
    c.res = res;
    c.bearing = 0.0;
    c.pitch = 0.0;
    return c;
}

// The views the atlas offers; the metres are spherical Web Mercator of round
// degrees, kept as written so every build lands on the same pixels.
std::vector<map::Bookmark> atlas_bookmarks() {
    struct Row {
        const char* name;
        double x, y, res;
    };
    // The World row, for example, is 10 degrees east and 15 degrees north: 10 times 111319.49
    // metres gives the x of 1113194.9.
    static constexpr Row kRows[] = {
        {"World", 1113194.9079327357, 1689200.1396078924, 26000.0},
        {"Europe", 1335833.8895192828, 6446275.841017158, 5200.0},
        {"Africa", 2115070.325072198, 222684.20850554455, 8500.0},
        {"Americas", -8905559.263461886, 1345708.4084091093, 15000.0},
        {"East Asia", 13135699.913606282, 3763310.6271446524, 6500.0},
    };
    std::vector<map::Bookmark> out;
    out.reserve(std::size(kRows));
    for (const auto& r : kRows)
        out.push_back(map::Bookmark{r.name, camera_at(r.x, r.y, r.res), {}});
    return out;
}

// Reads one layer's text and adds it to the map; nothing when it can't be read.
std::optional<std::uint32_t> add_text_layer(map::Map& m, std::string_view text, std::string name) {
    auto read = data::io::read_geojson_text(text, std::move(name));
    if (!read) return std::nullopt;
    // The id is taken only once the text has been read, so a layer that fails uses up no id.
    const std::uint32_t id = m.take_next_layer_id();
    m.add_layer(map::Layer::from_dataset(id, std::move(read->dataset)));
    return id;
}

// The base symbol only feeds the class builder. When the builder gives nothing, the layer keeps
// the renderer it already had, while the labels are set either way.
void style_countries(map::Layer& layer) {
    const map::Symbol base =
        symbol(map::Color::from_rgb24(0xC8C8C8), map::Color::from_rgb24(0x7D8C96), 0.6f);
    auto graduated = map::symbology::graduated_classes_for_field(
        layer.dataset, {}, "pop_est", 5, map::Classification::NaturalBreaks,
        map::RampName(map::Preset::Lagoon), base);
    if (graduated) {
        layer.renderer = std::move(*graduated);
        // Repeats the outline of the base symbol on the finished renderer, so the two must be
        // changed together.
        layer.renderer.set_outline(map::Color::from_rgb24(0x7D8C96), 0.6f);
    }
    layer.labels.enabled = true;
    layer.labels.default_class.field = "name";
    layer.labels.default_class.size = 8.5f;
    layer.labels.default_class.color = map::Color::from_rgb24(0x333A44);
}

void style_lakes(map::Layer& layer) {
    layer.renderer = map::Renderer(map::Renderer::Single{
        symbol(map::Color::from_rgb24(0x9CC6E0), map::Color::from_rgb24(0x6EA4C8), 0.5f)});
}

// Fill and stroke share one blue, and the size stays at its default of 0.
void style_rivers(map::Layer& layer) {
    const map::Color blue = map::Color::from_rgb24(0x4F8FC6);
    layer.renderer = map::Renderer(map::Renderer::Single{symbol(blue, blue, 1.2f)});
}

// The fill's alpha of 0xDC is 220 of 255, about 86 percent, so crowded city symbols show through
// one another. As with the countries, a failed builder leaves the layer's renderer alone.
void style_cities(map::Layer& layer) {
    const map::Symbol base = symbol(map::Color::rgba(0xE0, 0x6A, 0x3B, 0xDC),
                                    map::Color::from_rgb24(0xFFFFFF), 0.8f, 6.f);
    auto proportional =
        map::symbology::proportional_symbols_of_field(layer.dataset, {}, "pop_max", base);
    if (proportional) {
        layer.renderer = std::move(*proportional);
        // The size range exists only in the proportional kind, so the kind is checked before it is
        // changed.
        if (auto* p = std::get_if<map::Renderer::Proportional>(&layer.renderer.kind)) {
            // Smaller than the builder's range: the atlas has many cities.
            p->min_size = 3.5f;
            p->max_size = 18.f;
        }
    }
    // Ready to switch on; off at first so the map opens uncluttered.
    layer.labels.default_class.field = "name";
    layer.labels.default_class.size = 8.f;
    layer.labels.default_class.color = map::Color::from_rgb24(0x5A2A14);
    layer.labels.default_class.bold = true;
}

}  // namespace

std::string_view countries_text(map::Worldview view) {
    return map::world_outline::text(view);
}

std::string_view lakes_text() {
    return bytes_text(embedded::kAtlasLakes, embedded::kAtlasLakes_size);
}

std::string_view rivers_text() {
    return bytes_text(embedded::kAtlasRivers, embedded::kAtlasRivers_size);
}

std::string_view cities_text() {
    return bytes_text(embedded::kAtlasCities, embedded::kAtlasCities_size);
}

Project world_atlas(map::Worldview view) {
    Project p = Project::create("World Atlas");
    // This reference points into the project's own list of maps, so no map may be added to the
    // list while it is in use.
    map::Map& m = p.maps[p.active_map];
    m.name = "World";
    m.basemap = map::Basemap::Ocean;

    const auto countries = add_text_layer(m, countries_text(view), "Countries");
    const auto lakes = add_text_layer(m, lakes_text(), "Lakes");
    const auto rivers = add_text_layer(m, rivers_text(), "Rivers");
    const auto cities = add_text_layer(m, cities_text(), "Cities");

    // By id: the drawing order puts the layers in an order of its own.
    const auto style = [&](std::optional<std::uint32_t> id, void (*fn)(map::Layer&)) {
        // A layer whose text could not be read has no id and is skipped, and the others are still
        // styled.
        if (!id) return;
        if (auto* layer = m.find_layer(*id)) fn(*layer);
    };
    style(countries, style_countries);
    style(lakes, style_lakes);
    style(rivers, style_rivers);
    style(cities, style_cities);

    m.bookmarks = atlas_bookmarks();
    // Same longitude and resolution as the World bookmark, but centred at 18 degrees north instead
    // of 15, so choosing that bookmark shifts the opening view slightly south.
    m.camera = camera_at(1113194.9079327357, 2037548.5447506013, 26000.0);
    return p;
}

}  // namespace orvella::engine::sample
