#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tiles/source/tile_source.hpp"

namespace orvella::tiles {
namespace generated_styles_test_h4 {

using nlohmann::json;

const base::JsonValue kSource(json{{"type", "vector"}, {"tiles", json::array({"t/{z}/{x}/{y}"})}});

std::vector<std::string> ids_of(const json& style) {
    std::vector<std::string> out;
    for (const auto& l : style.at("layers")) out.push_back(l.value("id", ""));
    return out;
}

TEST(GeneratedStyles, BuiltinStyleHasItsThirtyTwoLayers) {
    const auto style = tile_source::builtin_style();
    ASSERT_TRUE(style);
    const json& s = style->get();
    EXPECT_EQ(s.at("version"), 8);
    EXPECT_EQ(s.at("name"), "Orvella vector tiles");
    EXPECT_EQ(s.at("sources"), json::parse(R"({"vector": {"type": "vector", "tiles": []}})"));
    const auto ids = ids_of(s);
    ASSERT_EQ(ids.size(), 32u);
    EXPECT_EQ(ids.front(), "background");
    EXPECT_EQ(ids[9], "water");
    EXPECT_EQ(ids.back(), "place-labels");
    EXPECT_FALSE(s.at("layers")[0].contains("source"));
    for (std::size_t i = 1; i < 32; ++i)
        EXPECT_EQ(s.at("layers")[i].at("source"), "vector") << ids[i];
    // A few cells of the table, read back as written.
    EXPECT_EQ(s.at("layers")[16].at("minzoom"), 13);
    EXPECT_EQ(s.at("layers")[20].at("paint").at("line-dasharray"), json::parse("[3, 2]"));
    EXPECT_EQ(s.at("layers")[26].at("filter"),
              json::parse(R"(["<=", ["to-number", ["get", "admin_level"]], 4])"));
    EXPECT_EQ(s.at("layers")[28].at("layout").at("text-font"), json::parse(R"(["Italic"])"));
    // The stored document reads as a style.
    const auto parsed = MapStyle::from_json(*style);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->layers.size(), 32u);
    EXPECT_EQ(parsed->layers[0].kind, StyleLayerKind::Background);
}

TEST(GeneratedStyles, PaletteColoursFollowTheAddressHash) {
    const std::vector<std::string> names{"roads", "water"};
    const json s = tile_source::palette_style("t", kSource, names).get();
    EXPECT_EQ(s.at("version"), 8);
    EXPECT_EQ(s.at("sources").at("vector"), kSource.get());
    EXPECT_EQ(ids_of(s), (std::vector<std::string>{"roads-fill", "roads-line", "roads-point",
                                                   "water-fill", "water-line", "water-point"}));
    const auto& layers = s.at("layers");
    EXPECT_EQ(layers[0].at("paint").at("fill-color"), "#d6616b");
    EXPECT_EQ(layers[0].at("paint").at("fill-opacity"), 0.35);
    EXPECT_EQ(layers[0].at("filter"), json::parse(R"(["==", "$type", "Polygon"])"));
    EXPECT_EQ(layers[1].at("paint").at("line-color"), "#d6616b");
    EXPECT_EQ(layers[1].at("filter"), json::parse(R"(["in", "$type", "LineString", "Polygon"])"));
    EXPECT_EQ(layers[2].at("type"), "circle");
    EXPECT_EQ(layers[2].at("paint"), json::parse(R"({"circle-color": "#d6616b", "circle-radius": 3,
                                                     "circle-stroke-color": "#ffffff", "circle-stroke-width": 1})"));
    EXPECT_EQ(layers[3].at("paint").at("fill-color"), "#8c6d31");
    for (const auto& l : layers) {
        EXPECT_EQ(l.at("source"), "vector");
        EXPECT_TRUE(l.at("source-layer") == "roads" || l.at("source-layer") == "water");
    }
    // The empty address hashes to 0: the first name takes the first colour.
    EXPECT_EQ(tile_source::palette_style("", kSource, names)
                  .get()
                  .at("layers")[0]
                  .at("paint")
                  .at("fill-color"),
              "#e6550d");
}

TEST(GeneratedStyles, PaletteStopsAtSixtyFourNames) {
    std::vector<std::string> names;
    for (int i = 0; i < 70; ++i) names.push_back("n" + std::to_string(i));
    const json s = tile_source::palette_style("t", kSource, names).get();
    ASSERT_EQ(s.at("layers").size(), 192u);
    EXPECT_EQ(s.at("layers").back().at("id"), "n63-point");
    EXPECT_TRUE(tile_source::palette_style("t", kSource, {}).get().at("layers").empty());
}

TEST(GeneratedStyles, StyleFromLayers) {
    const auto s = tile_source::style_from_layers(
        R"([{"id": "a", "type": "line", "source-layer": "roads", "source": "x"}, 7])", kSource);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get().at("layers"),
              json::parse(R"([{"id": "a", "type": "line", "source-layer": "roads",
                                                      "source": "vector"}, 7])"));
    EXPECT_EQ(s->get().at("sources"), (json{{"vector", kSource.get()}}));
    for (const char* bad : {"", "{}", "\"x\"", "not json", "[1,"}) {
        EXPECT_FALSE(tile_source::style_from_layers(bad, kSource)) << bad;
    }
    json many = json::array();
    for (int i = 0; i < 300; ++i) many.push_back(json{{"id", std::to_string(i)}});
    const auto capped = tile_source::style_from_layers(many.dump(), kSource);
    ASSERT_TRUE(capped);
    ASSERT_EQ(capped->get().at("layers").size(), 256u);
    EXPECT_EQ(capped->get().at("layers").back().at("id"), "255");
}

tile_source::ArchiveDescription vector_archive(std::vector<std::string> ids) {
    tile_source::ArchiveDescription d;
    d.templ = "mbtiles:{z}/{x}/{y}@/m/a.mbtiles";
    d.attribution = "Archive";
    d.vector_layer_ids = std::move(ids);
    d.is_vector = true;
    d.min_zoom = 2;
    d.max_zoom = 14;
    return d;
}

TEST(GeneratedStyles, ArchiveStyleChoosesBuiltinPaletteOrOwnLayers) {
    TileSourceSpec layer;
    layer.url = "/m/a.mbtiles";
    layer.kind = SourceKind::MbTiles;
    const json source = {{"type", "vector"},
                         {"tiles", json::array({"mbtiles:{z}/{x}/{y}@/m/a.mbtiles"})},
                         {"minzoom", 2},
                         {"maxzoom", 14},
                         {"attribution", "Archive"}};

    auto s = tile_source::archive_style(layer, vector_archive({"water", "roads", "landuse"}));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get().at("layers").size(), 32u);
    EXPECT_EQ(s->get().at("sources").at("vector"), source);

    s = tile_source::archive_style(layer, vector_archive({"water", "roads", "pois"}));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get().at("layers").size(), 9u);
    EXPECT_EQ(s->get().at("layers")[6].at("id"), "pois-fill");

    s = tile_source::archive_style(layer, vector_archive({}));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->get().at("layers").empty());

    layer.layers = {"mine"};
    s = tile_source::archive_style(layer, vector_archive({"water", "roads", "landuse"}));
    ASSERT_TRUE(s);
    EXPECT_EQ(ids_of(s->get()), (std::vector<std::string>{"mine-fill", "mine-line", "mine-point"}));

    layer.style_layers = R"([{"id": "own", "type": "fill"}])";
    layer.attribution = "Layer";
    s = tile_source::archive_style(layer, vector_archive({"water", "roads", "landuse"}));
    ASSERT_TRUE(s);
    EXPECT_EQ(ids_of(s->get()), std::vector<std::string>{"own"});
    EXPECT_EQ(s->get().at("sources").at("vector").at("attribution"), "Layer");
}

TEST(GeneratedStyles, ArchiveRasterStyle) {
    TileSourceSpec layer;
    layer.url = "https://h/f.tif";
    layer.tile_size = 512;
    tile_source::ArchiveDescription d;
    d.templ = "cog:{z}/{x}/{y}@https://h/f.tif";
    d.attribution = "Archive";
    d.min_zoom = 0;
    d.max_zoom = 12;
    auto s = tile_source::archive_style(layer, d);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get(), json::parse(R"({"version": 8, "sources": {"raster": {"type": "raster",
        "tiles": ["cog:{z}/{x}/{y}@https://h/f.tif"], "tileSize": 512, "minzoom": 0, "maxzoom": 12,
        "attribution": "Archive"}}, "layers": [{"id": "raster", "type": "raster", "source": "raster"}]})"));
    layer.attribution = "Mine";
    s = tile_source::archive_style(layer, d);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get().at("sources").at("raster").at("attribution"), "Mine");
}

}  // namespace generated_styles_test_h4
}  // namespace orvella::tiles
