/*
 * Checks the style documents made for tile sources that bring no style of their own, mostly by
 * comparing JSON member by member. A style comes from the fixed built-in table, from a palette
 * with three layers per source layer name, or from a caller's own JSON list of layers. The archive
 * tests then cover how one of these is chosen and how the archive's description becomes the
 * style's source. Palette colours depend on the tile address, so their tests also check the hash,
 * against Python where it is installed.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "memory_cap.hpp"
#include "tiles/source/tile_source.hpp"

namespace orvella::tiles {
namespace generated_styles_test_h4 {

using nlohmann::json;

// Stands for whatever source the caller has. The generators should place it under the name
// "vector" unchanged, so tests compare against kSource.get() itself.
const base::JsonValue kSource(json{{"type", "vector"}, {"tiles", json::array({"t/{z}/{x}/{y}"})}});

// A layer object without an id gives an empty string, which keeps positions aligned with the
// layers. Each layer must be an object, since value() throws on other JSON types; a list holding a
// bare number cannot go through here.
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
    // The built-in source has no tile addresses yet. archive_style puts the archive's own source
    // in its place, as the archive test below checks.
    EXPECT_EQ(s.at("sources"), json::parse(R"({"vector": {"type": "vector", "tiles": []}})"));
    const auto ids = ids_of(s);
    ASSERT_EQ(ids.size(), 32u);
    EXPECT_EQ(ids.front(), "background");
    EXPECT_EQ(ids[9], "water");
    EXPECT_EQ(ids.back(), "place-labels");
    // A background layer paints the whole map and reads no tiles, so it must not name a source.
    // That is why the loop below starts at 1.
    EXPECT_FALSE(s.at("layers")[0].contains("source"));
    for (std::size_t i = 1; i < 32; ++i)
        EXPECT_EQ(s.at("layers")[i].at("source"), "vector") << ids[i];
    // A few cells of the table, read back as written.
    EXPECT_EQ(s.at("layers")[16].at("minzoom"), 13);
    // These indexes are positions in the table of the next test: 16 is building, 20 rail, 26
    // boundary and 28 water-name. Inserting a layer shifts them and the rows there alike.
    EXPECT_EQ(s.at("layers")[20].at("paint").at("line-dasharray"), json::parse("[3, 2]"));
    // to-number lets the filter accept admin_level whether the tiles store it as text or as a
    // number. Levels above 4 are left out.
    EXPECT_EQ(s.at("layers")[26].at("filter"),
              json::parse(R"(["<=", ["to-number", ["get", "admin_level"]], 4])"));
    EXPECT_EQ(s.at("layers")[28].at("layout").at("text-font"), json::parse(R"(["Italic"])"));
    // The stored document reads as a style.
    const auto parsed = MapStyle::from_json(*style);
    // The JSON checks alone would pass for a document that the application's own style reader
    // rejects, so it is also parsed into a MapStyle.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->layers.size(), 32u);
    EXPECT_EQ(parsed->layers[0].kind, StyleLayerKind::Background);
}

// Every one of the 32 layers, in order: its id, type, source layer, minimum
// zoom, whether it filters, and the paint and layout properties it sets.
TEST(GeneratedStyles, BuiltinStyleLayersOneByOne) {
    // One expected layer. Filters are recorded only as present or absent, and property values are
    // not covered, so a changed colour passes here.
    struct Row {
        const char* id;
        const char* type;
        const char* source_layer;  // "" for none
        int minzoom;               // 0 for none
        bool filter;
        // The json type keeps object members sorted by key, so the names come out alphabetically
        // whatever order the style was written in.
        const char* paint;   // property names, space-separated, in name order
        const char* layout;  // likewise
    };
    // Row order is part of the check: style layers are drawn in list order, later ones over
    // earlier ones, which is why the four symbol layers with the labels stand last.
    const Row rows[] = {
        {"background", "background", "", 0, false, "background-color", ""},
        {"earth", "fill", "earth", 0, false, "fill-color", ""},
        {"wood", "fill", "landcover", 0, true, "fill-color fill-opacity", ""},
        {"grass", "fill", "landcover", 0, true, "fill-color fill-opacity", ""},
        {"ice", "fill", "landcover", 0, true, "fill-color", ""},
        {"land-shortbread", "fill", "land", 0, true, "fill-color fill-opacity", ""},
        {"landuse-park", "fill", "park", 0, false, "fill-color fill-opacity", ""},
        {"landuse", "fill", "landuse", 0, false, "fill-color fill-opacity", ""},
        {"sites", "fill", "sites", 0, false, "fill-color fill-opacity", ""},
        {"water", "fill", "water", 0, true, "fill-color", ""},
        {"ocean", "fill", "ocean", 0, false, "fill-color", ""},
        {"water-polygons", "fill", "water_polygons", 0, false, "fill-color", ""},
        {"waterway", "line", "waterway", 0, false, "line-color line-width", ""},
        {"water-lines", "line", "water_lines", 0, false, "line-color line-width", ""},
        {"water-protomaps-lines", "line", "water", 0, true, "line-color line-width", ""},
        {"aeroway", "fill", "aeroway", 0, true, "fill-color", ""},
        {"building", "fill", "building", 13, false, "fill-color fill-outline-color", ""},
        {"buildings", "fill", "buildings", 13, false, "fill-color fill-outline-color", ""},
        {"roads-minor", "line", "transportation", 12, true, "line-color line-width",
         "line-cap line-join"},
        {"roads-major", "line", "transportation", 0, true, "line-color line-width",
         "line-cap line-join"},
        {"rail", "line", "transportation", 11, true, "line-color line-dasharray line-width", ""},
        {"protomaps-roads-minor", "line", "roads", 12, true, "line-color line-width",
         "line-cap line-join"},
        {"protomaps-roads-major", "line", "roads", 0, true, "line-color line-width",
         "line-cap line-join"},
        {"protomaps-rail", "line", "roads", 11, true, "line-color line-dasharray line-width", ""},
        {"streets-minor", "line", "streets", 12, true, "line-color line-width",
         "line-cap line-join"},
        {"streets-major", "line", "streets", 0, true, "line-color line-width",
         "line-cap line-join"},
        {"boundary", "line", "boundary", 0, true, "line-color line-dasharray line-width", ""},
        {"boundaries", "line", "boundaries", 0, true, "line-color line-dasharray line-width", ""},
        {"water-name", "symbol", "water_name", 0, false,
         "text-color text-halo-color text-halo-width", "text-field text-font text-size"},
        {"place", "symbol", "place", 0, true, "text-color text-halo-color text-halo-width",
         "symbol-sort-key text-field text-font text-size text-transform"},
        {"places", "symbol", "places", 0, true, "text-color text-halo-color text-halo-width",
         "symbol-sort-key text-field text-font text-size"},
        {"place-labels", "symbol", "place_labels", 0, false,
         "text-color text-halo-color text-halo-width", "symbol-sort-key text-field text-size"},
    };
    const auto style = tile_source::builtin_style();
    ASSERT_TRUE(style);
    const json& layers = style->get().at("layers");
    // The size must match before the loop, because indexing a const json array past its end is
    // undefined rather than an error.
    ASSERT_EQ(layers.size(), std::size(rows));
    // Joins a member's property names with single spaces, for example "line-color line-width". A
    // layer without the member gives an empty string, the same as a row that lists nothing.
    const auto names = [](const json& l, const char* member) {
        std::string out;
        if (!l.contains(member)) return out;
        for (const auto& [k, v] : l.at(member).items()) out += (out.empty() ? "" : " ") + k;
        return out;
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const json& l = layers[i];
        // The message carries the row index because the id is what is being tested here; the
        // checks after it can name the layer by id.
        EXPECT_EQ(l.value("id", ""), r.id) << i;
        EXPECT_EQ(l.value("type", ""), r.type) << r.id;
        EXPECT_EQ(l.value("source-layer", ""), r.source_layer) << r.id;
        EXPECT_EQ(l.value("minzoom", 0), r.minzoom) << r.id;
        EXPECT_EQ(l.contains("filter"), r.filter) << r.id;
        EXPECT_EQ(names(l, "paint"), r.paint) << r.id;
        EXPECT_EQ(names(l, "layout"), r.layout) << r.id;
    }
}

// The address hash modulo 8 picks the colour of the first name, and each later name takes the next
// one. "t" is the single byte 116, and 116 % 8 = 4, so roads gets colour 4 and water colour 5. A
// name's fill, line and point layers share its colour.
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
    // The line layer also accepts polygons, so areas get an outline over their translucent fill.
    // Points are left to the circle layer.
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

// The hash runs over the address's bytes: an address with multi-byte
// characters takes the colour that the same hash, worked out by Python over
// the UTF-8 bytes, names (hashing characters or UTF-16 units would not).
TEST(GeneratedStyles, PaletteHashOfMultiByteAddresses) {
    // The shell looks python3 up, so a machine without it skips the test instead of failing it.
    if (!tests::run_program("/bin/sh", {"-c", "command -v python3"}).exited)
        GTEST_SKIP() << "python3 is not installed";
    const std::vector<std::string> names{"a", "b", "c"};
    // The colours in order: the empty address hashes to 0.
    const json zero =
        tile_source::palette_style("", kSource, std::vector<std::string>(8, "n")).get();
    std::vector<std::string> palette;
    for (int i = 0; i < 8; ++i)
        palette.push_back(zero.at("layers")[3 * i].at("paint").at("fill-color"));
    for (const std::string address :
         {"https://tiles.example/\xC3\xA9/{z}/{x}/{y}.pbf", "pmtiles:///data/Z\xC3\xBCrich.pmtiles",
          "https://\xE5\x9C\xB0\xE5\x9B\xB3.example/{z}/{x}/{y}",
          "https://x/\xF0\x9F\x97\xBA/{z}/{x}/{y}"}) {
        // The argument after the command text becomes $0, so the shell hands the address on
        // without interpreting its characters. os.fsencode gives back the original bytes, and %
        // 2**64 copies the wrap-around of an unsigned 64-bit integer, which Python's unbounded
        // integers lack.
        const auto python = tests::run_program(
            "/bin/sh", {"-c",
                        "python3 -c 'import os, sys\nh = 0\nfor b in os.fsencode(sys.argv[1]): h = "
                        "(h * 31 + b) % 2**64\nprint(h % 8)' \"$0\"",
                        address});
        ASSERT_TRUE(python.exited) << python.output;
        const int first = std::stoi(python.output);
        const json s = tile_source::palette_style(address, kSource, names).get();
        // Colours wrap after the eighth: if the hash gives 7, the names a, b and c take colours 7,
        // 0 and 1.
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(s.at("layers")[3 * i].at("paint").at("fill-color"), palette[(first + i) % 8])
                << address << " " << names[i];
    }
}

// Only the first 64 names are used: 64 * 3 = 192 layers, the last being n63-point, and n64 to n69
// are dropped. An empty name list is no error and still gives a style, with an empty layer list.
TEST(GeneratedStyles, PaletteStopsAtSixtyFourNames) {
    std::vector<std::string> names;
    for (int i = 0; i < 70; ++i) names.push_back("n" + std::to_string(i));
    const json s = tile_source::palette_style("t", kSource, names).get();
    ASSERT_EQ(s.at("layers").size(), 192u);
    EXPECT_EQ(s.at("layers").back().at("id"), "n63-point");
    EXPECT_TRUE(tile_source::palette_style("t", kSource, {}).get().at("layers").empty());
}

TEST(GeneratedStyles, StyleFromLayers) {
    // The caller's "source": "x" is overwritten, because the finished style has a single source
    // and it is called "vector". An entry that is not an object, like 7, is passed along untouched
    // rather than failing the list.
    const auto s = tile_source::style_from_layers(
        R"([{"id": "a", "type": "line", "source-layer": "roads", "source": "x"}, 7])", kSource);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get().at("layers"),
              json::parse(R"([{"id": "a", "type": "line", "source-layer": "roads",
                                                      "source": "vector"}, 7])"));
    EXPECT_EQ(s->get().at("sources"), (json{{"vector", kSource.get()}}));
    // Text that is not JSON is refused, and so is valid JSON whose top level is not an array, such
    // as {} or "x".
    for (const char* bad : {"", "{}", "\"x\"", "not json", "[1,"}) {
        EXPECT_FALSE(tile_source::style_from_layers(bad, kSource)) << bad;
    }
    // The list is cut at 256 entries from the end: of the ids 0 to 299 the last one kept is 255.
    // Too many layers is not a failure.
    json many = json::array();
    for (int i = 0; i < 300; ++i) many.push_back(json{{"id", std::to_string(i)}});
    const auto capped = tile_source::style_from_layers(many.dump(), kSource);
    ASSERT_TRUE(capped);
    ASSERT_EQ(capped->get().at("layers").size(), 256u);
    EXPECT_EQ(capped->get().at("layers").back().at("id"), "255");
}

// A vector archive that differs between cases only in its layer ids. The zoom limits 2 and 14
// should come back in the style's source.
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
    // The same spec is reused and gains settings from case to case, so the order matters: each new
    // setting has to win over those already there.
    TileSourceSpec layer;
    layer.url = "/m/a.mbtiles";
    layer.kind = SourceKind::MbTiles;
    const json source = {{"type", "vector"},
                         {"tiles", json::array({"mbtiles:{z}/{x}/{y}@/m/a.mbtiles"})},
                         {"minzoom", 2},
                         {"maxzoom", 14},
                         {"attribution", "Archive"}};

    // water, roads and landuse are all source layers of the built-in table, so that table is used,
    // with the archive's template, zooms and attribution as its source.
    auto s = tile_source::archive_style(layer, vector_archive({"water", "roads", "landuse"}));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get().at("layers").size(), 32u);
    EXPECT_EQ(s->get().at("sources").at("vector"), source);

    // With landuse replaced by pois, which the built-in table does not draw, the palette takes
    // over: 3 names * 3 layers = 9, and pois starts at index 6.
    s = tile_source::archive_style(layer, vector_archive({"water", "roads", "pois"}));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get().at("layers").size(), 9u);
    EXPECT_EQ(s->get().at("layers")[6].at("id"), "pois-fill");

    s = tile_source::archive_style(layer, vector_archive({}));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->get().at("layers").empty());

    // Names chosen in the spec replace the archive's own and lead to the palette, even though
    // these ids gave the built-in style above.
    layer.layers = {"mine"};
    s = tile_source::archive_style(layer, vector_archive({"water", "roads", "landuse"}));
    ASSERT_TRUE(s);
    EXPECT_EQ(ids_of(s->get()), (std::vector<std::string>{"mine-fill", "mine-line", "mine-point"}));

    // `layers` still holds "mine" here, so this shows that explicit style layers outrank both the
    // chosen names and the built-in table. The spec's attribution likewise replaces the archive's.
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
    // is_vector is left at its default, and the expected style is a raster one: one source and one
    // layer, both called "raster".
    tile_source::ArchiveDescription d;
    d.templ = "cog:{z}/{x}/{y}@https://h/f.tif";
    d.attribution = "Archive";
    d.min_zoom = 0;
    d.max_zoom = 12;
    auto s = tile_source::archive_style(layer, d);
    ASSERT_TRUE(s);
    // The tile size comes from the spec, the template and zooms from the archive. A minimum zoom
    // of 0 is written out, not omitted, and the archive's attribution is used while the spec has
    // none.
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
