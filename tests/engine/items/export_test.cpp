#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/zip/zip.hpp"
#include "engine/items.hpp"
#include "engine/items/bookmarks.hpp"
#include "engine/project.hpp"
#include "engine/project/document.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;
namespace zip = data::zip;

// Leading bytes of files a raster layer opens.
constexpr std::string_view kExportPng = "\x89PNG\r\n\x1a\n....IHDR";

std::string export_read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<zip::ZipMember> export_entries(const std::string& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    auto r = zip::read_members(std::span<const std::uint8_t>(data, bytes.size()), zip::kMaxBudget,
                               [](std::string_view) { return true; });
    EXPECT_TRUE(r) << r.error();
    return r.value_or(std::vector<zip::ZipMember>{});
}

std::vector<std::string> export_names(const std::vector<zip::ZipMember>& members) {
    std::vector<std::string> out;
    for (const auto& m : members) out.push_back(m.name);
    return out;
}

std::string export_text(const zip::ZipMember& m) {
    return {m.bytes.begin(), m.bytes.end()};
}

GpRecord export_record(std::string tool, bool ok, std::vector<std::string> outputs) {
    GpRecord r;
    r.tool = std::move(tool);
    r.ok = ok;
    r.outputs = std::move(outputs);
    return r;
}

map::Layer export_line_layer(std::uint32_t id, std::string name) {
    data::Dataset ds(name, geom::GeometryType::Polyline, {});
    // A line with a 3 m wiggle every 100 m along the equator.
    geom::Line line;
    for (int i = 0; i <= 20; ++i) line.push_back({i * 0.0009, (i % 2) * 0.00003});
    ds.push_feature(geom::Geometry(geom::MultiLineString{{line}}), {});
    ds.source = "https://user:pw@data.example/roads.geojson?token=abc&x=1#frag";
    map::Layer layer = map::Layer::from_dataset(id, std::move(ds));
    layer.name = std::move(name);
    return layer;
}

map::Layer export_raster_layer(std::uint32_t id, std::string name,
                               std::optional<std::string> path) {
    map::Layer layer =
        map::Layer::from_dataset(id, data::Dataset(name, geom::GeometryType::None, {}));
    layer.name = std::move(name);
    layer.raster = map::RasterLayer{};
    layer.raster->path = std::move(path);
    return layer;
}

struct ExportFixture : ::testing::Test {
    tests::TempDir dir;
    Session s{Project::create("Atlas")};

    void SetUp() override {
        auto& m = s.project.maps.at(0);
        m.layers.push_back(export_line_layer(1, "Roads"));
        m.next_layer_id = 10;
        map::TileLayer tiles;
        tiles.name = "Streets";
        tiles.url = "https://me:secret@tiles.example/{z}/{x}/{y}.png?api_key=K123&style=1";
        m.tiles.push_back(tiles);
        s.selection.active_layer = 1;
    }

    std::string path(const std::string& name) const { return (dir.dir / name).string(); }

    CommandResult save(std::string_view id, json params) { return s.run(id, params); }

    // Saves and gives the file's content.
    std::string saved(std::string_view id, json params, const std::string& name) {
        params["path"] = path(name);
        auto r = save(id, params);
        EXPECT_TRUE(r) << id << ": " << r.error();
        return export_read(dir.dir / name);
    }
};

TEST_F(ExportFixture, PathIsCheckedFirstAndWrittenAsGiven) {
    // No path: refused before the item is built (the project has no styles).
    EXPECT_EQ(items::export_to_path(s, "styles", json::object()).error(), "path is required");
    EXPECT_EQ(items::export_to_path(s, "map", json{{"path", 7}}).error(), "path is required");
    EXPECT_EQ(items::export_to_path(s, "map", json::array()).error(), "path is required");

    auto r = items::export_to_path(s, "map", json{{"path", path("plain")}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(dir.names(), std::vector<std::string>{"plain"});
    EXPECT_EQ((*r)["path"], path("plain"));
    EXPECT_EQ((*r)["bytes"], std::filesystem::file_size(dir.dir / "plain"));

    // A folder that does not exist: the system's reason, and nothing left.
    const std::string nowhere = path("missing/x.ovramap");
    EXPECT_EQ(items::export_to_path(s, "map", json{{"path", nowhere}}).error(),
              nowhere + ": No such file or directory");
    // A failed build leaves an existing file as it was.
    const auto kept = dir.put("kept.ovrastyle", "old");
    EXPECT_FALSE(items::export_to_path(s, "styles", json{{"path", kept.string()}}));
    EXPECT_EQ(export_read(kept), "old");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"kept.ovrastyle", "plain"}));
}

TEST_F(ExportFixture, MapFileReadsBackWithoutSecrets) {
    s.project.maps.push_back(map::Map::create("Second"));
    const std::string text = saved("map.save", json{{"map", "sECOND"}}, "second.ovramap");
    auto back = document::read_map_text(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->name, "Second");

    const std::string active = saved("map.save", json::object(), "map.ovramap");
    auto map = document::read_map_text(active);
    ASSERT_TRUE(map) << map.error();
    ASSERT_EQ(map->tiles.size(), 1u);
    EXPECT_EQ(map->tiles[0].url.find("secret"), std::string::npos) << map->tiles[0].url;
    EXPECT_EQ(map->tiles[0].url.find("K123"), std::string::npos) << map->tiles[0].url;
    ASSERT_EQ(map->layers.size(), 1u);
    EXPECT_EQ(map->layers[0].dataset.source.value_or("").find("pw"), std::string::npos);
    EXPECT_EQ(map->layers[0].dataset.feature_count(), 1u);
    // The live project keeps its addresses.
    EXPECT_NE(s.project.maps[0].tiles[0].url.find("secret"), std::string::npos);
    EXPECT_NE(s.project.maps[0].layers[0].dataset.source->find("token=abc"), std::string::npos);

    auto none = save("map.save", json{{"path", path("none.ovramap")}, {"map", "Third"}});
    EXPECT_EQ(none.error(), "no map 'Third'");
    EXPECT_FALSE(std::filesystem::exists(dir.dir / "none.ovramap"));
}

TEST_F(ExportFixture, LayerFileCarriesItsData) {
    const std::string text = saved("layer.save", json{{"layer", "roads"}}, "roads.ovralyr");
    auto layer = document::read_layer_text(text);
    ASSERT_TRUE(layer) << layer.error();
    EXPECT_EQ(layer->name, "Roads");
    EXPECT_EQ(layer->dataset.feature_count(), 1u);
    EXPECT_EQ(layer->dataset.source.value_or("").find("token"), std::string::npos);
    EXPECT_NE(s.project.maps[0].layers[0].dataset.source->find("token"), std::string::npos);
    // An id that is no layer of the active map.
    s.selection.active_layer = 99;
    EXPECT_FALSE(items::export_item(s, "layer", json::object()));
}

TEST_F(ExportFixture, EmptyListsHaveTheirMessages) {
    struct Case {
        const char* kind;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"styles", "the project has no styles; make one with New Style"},
        {"ramps", "the project has no custom colour ramps; add some with Add Color Ramp File"},
        {"gpPackage", "no geoprocessing has been run yet"},
        {"task", "the project has no tasks"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(items::export_to_path(s, c.kind, json{{"path", path("x")}}).error(), c.error)
            << c.kind;
    }
    EXPECT_TRUE(dir.names().empty());
}

TEST_F(ExportFixture, RasterEmbeddingTakesFromOneBudgetInOrder) {
    const std::string a = dir.put("a.png", std::string(kExportPng) + std::string(80, 'a')).string();
    const std::string b = dir.put("b.png", std::string(kExportPng) + std::string(80, 'b')).string();
    const std::string c = dir.put("c.png", std::string(kExportPng)).string();
    map::Map m = map::Map::create("Rasters");
    m.layers.push_back(export_raster_layer(1, "A", a));
    m.layers.push_back(export_raster_layer(2, "B", b));
    m.layers.push_back(export_raster_layer(3, "Missing", path("gone.png")));
    m.layers.push_back(export_raster_layer(4, "C", c));
    m.layers.push_back(export_line_layer(5, "Lines"));
    const std::uint64_t size_a = std::filesystem::file_size(a);
    const std::uint64_t size_c = std::filesystem::file_size(c);
    std::uint64_t budget = size_a + size_c + 10;
    std::vector<std::string> embedded;
    const map::Map copy = items::map_for_package(m, budget, &embedded);

    EXPECT_EQ(embedded, (std::vector<std::string>{a, c}));
    EXPECT_EQ(budget, 10u);
    ASSERT_TRUE(copy.layers[0].raster->embedded);
    EXPECT_EQ(copy.layers[0].raster->embedded->size(), size_a);
    EXPECT_EQ(copy.layers[0].raster->file_name, "a.png");
    EXPECT_FALSE(copy.layers[0].raster->path);
    EXPECT_EQ(copy.layers[1].raster->path, b);  // did not fit what was left
    EXPECT_FALSE(copy.layers[1].raster->embedded);
    EXPECT_EQ(copy.layers[2].raster->path, path("gone.png"));
    EXPECT_FALSE(copy.layers[3].raster->path);
    // The source map is untouched.
    EXPECT_EQ(m.layers[0].raster->path, a);
    EXPECT_FALSE(m.layers[0].raster->embedded);

    // A raster already embedded is left alone and takes nothing.
    map::Layer twice = copy.layers[0];
    std::uint64_t left = 1000;
    EXPECT_FALSE(items::embed_raster_file(twice, left));
    EXPECT_EQ(left, 1000u);
}

TEST_F(ExportFixture, OnlyFilesThatOpenAsRastersAreEmbedded) {
    struct Case {
        const char* what;
        std::string content;
        bool embedded;
    };
    const std::vector<Case> cases = {
        {"TIFF little-endian", std::string("II*\0", 4) + "rest", true},
        {"TIFF big-endian", std::string("MM\0*", 4) + "rest", true},
        {"BigTIFF", std::string("II+\0", 4) + "rest", true},
        {"PNG", std::string(kExportPng), true},
        {"JPEG", "\xFF\xD8\xFF\xE0rest", true},
        {"GIF", "GIF89a....", true},
        {"WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), true},
        {"RIFF that is no WebP", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), false},
        {"BMP", "BM....", true},
        {"GeoPDF", "%PDF-1.7", true},
        {"ASCII grid after white space", " \r\n\tNCOLS 4\nnrows 4\n", true},
        {"private key", "-----BEGIN OPENSSH PRIVATE KEY-----\n", false},
        {"shell history", "ls -la\ncat secrets.txt\n", false},
        {"empty file", "", false},
        {"TIFF cut short", "II*", false},
    };
    for (const auto& c : cases) {
        const std::string file = dir.put("f.bin", c.content).string();
        map::Layer layer = export_raster_layer(1, "R", file);
        std::uint64_t budget = 1000;
        const auto result = items::embed_raster_file(layer, budget);
        EXPECT_EQ(result.has_value(), c.embedded) << c.what;
        EXPECT_EQ(layer.raster->path.has_value(), !c.embedded) << c.what;
        EXPECT_EQ(budget, c.embedded ? 1000 - c.content.size() : 1000u) << c.what;
    }
    // A device or folder is never read, whatever it holds.
    for (const std::string& special : {std::string("/dev/zero"), dir.dir.string()}) {
        map::Layer layer = export_raster_layer(1, "R", special);
        std::uint64_t budget = 1000;
        EXPECT_FALSE(items::embed_raster_file(layer, budget)) << special;
    }
}

TEST_F(ExportFixture, PackagesLogTheFilesTheyCarry) {
    const std::string png = dir.put("shade.png", std::string(kExportPng)).string();
    const std::string secret = dir.put("id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n").string();
    auto& m = s.project.maps[0];
    m.layers.push_back(export_raster_layer(2, "Shade", png));
    m.layers.push_back(export_raster_layer(3, "Sneaky", secret));
    const auto noted = s.log.count;
    const std::string bytes = saved("project.package", json::object(), "atlas.ovrapkg");
    EXPECT_EQ(s.entries_since(noted),
              (std::vector<LogEntry>{{"Embedded " + png + " in the package", MessageLevel::Info}}));

    const auto entries = export_entries(bytes);
    EXPECT_EQ(export_names(entries), (std::vector<std::string>{"Atlas.ovra", "README.txt"}));
    EXPECT_EQ(export_text(entries[1]),
              "Atlas \u2014 an Orvella project package.\nOpen it with Orvella (Project \u203A "
              "Open), or unzip it for "
              "Atlas.ovra.\n");
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    auto text = items::read_package(std::span<const std::uint8_t>(data, bytes.size()));
    ASSERT_TRUE(text) << text.error();
    auto project = Project::from_text(*text);
    ASSERT_TRUE(project) << project.error();
    const auto& layers = project->maps.at(0).layers;
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_TRUE(layers[1].raster->embedded);
    EXPECT_EQ(layers[2].raster->path, secret);  // referred to, never carried
    EXPECT_FALSE(layers[2].raster->embedded);
    EXPECT_EQ(project->maps[0].tiles.at(0).url.find("secret"), std::string::npos);
    // Nothing changed in the live project.
    EXPECT_EQ(s.project.maps[0].layers[1].raster->path, png);
    EXPECT_TRUE(s.history.undo_stack.empty());
}

TEST_F(ExportFixture, TemplateKeepsSettingsButNoDataOrSecrets) {
    auto& m = s.project.maps[0];
    m.layers[0].selection = {0};
    map::Layer embedded_only = export_raster_layer(2, "Embedded", std::nullopt);
    embedded_only.raster->embedded = std::make_shared<const std::vector<std::uint8_t>>(10, 1);
    m.layers.push_back(embedded_only);
    map::Layer with_path = export_raster_layer(3, "Linked", path("dem.tif"));
    with_path.raster->embedded = std::make_shared<const std::vector<std::uint8_t>>(10, 1);
    m.layers.push_back(with_path);
    s.project.gp_history.push_back(export_record("Buffer", true, {}));
    StandaloneTable table{
        1, data::Dataset("Sheet", geom::GeometryType::None, {{"a", data::FieldType::Text, {}}})};
    table.dataset.push_feature(std::nullopt, {data::Value::text("row")});
    s.project.tables.push_back(table);

    const std::string text =
        saved("project.saveTemplate", json{{"name", std::string(300, 'n')}}, "t.ovratemplate");
    auto t = Project::from_text(text);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->name, std::string(200, 'n'));
    EXPECT_TRUE(t->gp_history.empty());
    const auto& layers = t->maps.at(0).layers;
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].name, "Roads");
    EXPECT_EQ(layers[0].dataset.feature_count(), 0u);
    EXPECT_TRUE(layers[0].selection.empty());
    EXPECT_FALSE(layers[0].dataset.source);
    EXPECT_EQ(layers[1].name, "Linked");
    EXPECT_FALSE(layers[1].raster->embedded);
    EXPECT_EQ(t->tables.at(0).dataset.feature_count(), 0u);
    EXPECT_EQ(t->maps[0].tiles.at(0).url.find("secret"), std::string::npos)
        << t->maps[0].tiles[0].url;
    EXPECT_EQ(t->maps[0].tiles.at(0).url.find("K123"), std::string::npos)
        << t->maps[0].tiles[0].url;

    // The live project keeps its data.
    EXPECT_EQ(s.project.maps[0].layers[0].dataset.feature_count(), 1u);
    EXPECT_EQ(s.project.tables[0].dataset.feature_count(), 1u);

    const std::string blank = saved("project.newTemplate", json{{"name", "   "}}, "u.ovratemplate");
    EXPECT_EQ(Project::from_text(blank)->name, "Atlas");
}

TEST_F(ExportFixture, MapAndMobilePackages) {
    auto& m = s.project.maps[0];
    map::Layer hidden = export_line_layer(2, "Hidden");
    hidden.visible = false;
    m.layers.push_back(hidden);
    m.layers.push_back(export_line_layer(3, "Grouped"));
    map::LayerGroup group;
    group.name = "Off";
    group.visible = false;
    group.children = {3};
    m.add_group(group);
    const std::uint64_t rev = m.layers[0].geometry_rev;

    struct Case {
        const char* what;
        json params;
        std::vector<std::string> layers;
        std::size_t vertices;
        std::uint64_t rev_step;
        std::string phrase;
    };
    const std::vector<Case> cases = {
        {"map package", json::object(), {"Roads", "Hidden", "Grouped"}, 21, 0, "map package"},
        {"mobile, false",
         json{{"mobile", false}, {"tolerance", 5}},
         {"Roads", "Hidden", "Grouped"},
         21,
         0,
         "map package"},
        // The 3 m wiggle goes at the default 0.001 degrees (111 m).
        {"mobile, default tolerance",
         json{{"mobile", true}},
         {"Roads"},
         2,
         1,
         "mobile map package"},
        {"mobile as text",
         json{{"mobile", "yes"}, {"tolerance", 5}},
         {"Roads"},
         2,
         1,
         "mobile map package"},
        {"mobile, zero tolerance",
         json{{"mobile", true}, {"tolerance", 0}},
         {"Roads"},
         21,
         0,
         "mobile map package"},
        {"mobile, negative tolerance",
         json{{"mobile", true}, {"tolerance", -3}},
         {"Roads"},
         21,
         0,
         "mobile map package"},
        // A tolerance far below the wiggle keeps every vertex, yet counts as simplified.
        {"mobile, tiny tolerance",
         json{{"mobile", true}, {"tolerance", 0.000001}},
         {"Roads"},
         21,
         1,
         "mobile map package"},
    };
    for (const auto& c : cases) {
        const std::string bytes = saved("map.package", c.params, "m.ovrampk");
        const auto entries = export_entries(bytes);
        ASSERT_EQ(export_names(entries), (std::vector<std::string>{"Map.ovramap", "README.txt"}))
            << c.what;
        EXPECT_EQ(export_text(entries[1]), "Map \u2014 an Orvella " + c.phrase +
                                               ".\nAdd it to a project with Data \u203A Import.\n")
            << c.what;
        auto map = document::read_map_text(export_text(entries[0]));
        ASSERT_TRUE(map) << c.what << ": " << map.error();
        std::vector<std::string> names;
        for (const auto& l : map->layers) names.push_back(l.name);
        EXPECT_EQ(names, c.layers) << c.what;
        const auto& g = map->layers.at(0).dataset.features().at(0).geometry;
        EXPECT_EQ(g->vertex_count(), c.vertices) << c.what;
        EXPECT_EQ(map->layers[0].geometry_rev, rev + c.rev_step) << c.what;
    }
    // The live layer keeps every vertex.
    EXPECT_EQ(s.project.maps[0].layers[0].dataset.features()[0].geometry->vertex_count(), 21u);
}

TEST_F(ExportFixture, ResultsPackageNamesEachLayerOnce) {
    auto& m = s.project.maps[0];
    m.layers.push_back(export_line_layer(2, "roads"));
    m.layers.push_back(export_line_layer(3, "   "));
    m.layers.push_back(export_raster_layer(4, "Slope", path("slope.tif")));
    m.layers.push_back(export_line_layer(5, "a/b"));
    m.layers.push_back(export_line_layer(6, "a_b"));
    auto& h = s.project.gp_history;
    h.push_back(export_record("Buffer", true, {"Roads", "Gone"}));
    h.push_back(export_record("Clip", false, {"a/b"}));
    h.push_back(export_record("Clip", true, {"roads", "Roads", "Slope", "   "}));
    h.push_back(export_record("Merge", true, {"a_b", "a/b"}));

    const std::string bytes = saved("gp.package", json::object(), "r.ovragpk");
    const auto entries = export_entries(bytes);
    EXPECT_EQ(export_names(entries),
              (std::vector<std::string>{"history.json", "results/Roads.geojson",
                                        "results/roads_2.geojson", "results/project.geojson",
                                        "results/a_b.geojson", "results/a_b_2.geojson"}));
    const std::string history = export_text(entries[0]);
    EXPECT_TRUE(history.starts_with("[\n  {\n    \"")) << history.substr(0, 40);
    EXPECT_EQ(json::parse(history).size(), 4u);
    const json roads = json::parse(export_text(entries[1]));
    EXPECT_EQ(roads["type"], "FeatureCollection");
    EXPECT_EQ(roads["features"].size(), 1u);
    EXPECT_EQ(export_text(entries[1]).find('\n'), std::string::npos);
}

TEST_F(ExportFixture, BookmarksFile) {
    auto& m = s.project.maps[0];
    EXPECT_EQ(bookmarks::file_bytes(m).error(),
              "the map has no bookmarks; save one with New Bookmark");
    map::Bookmark nowhere{"Nowhere", {}, ""};
    nowhere.camera.center = {tests::kNaN, 0.0};
    m.bookmarks.push_back(nowhere);
    EXPECT_EQ(bookmarks::file_bytes(m).error(),
              "none of the map's bookmarks has a place on the earth");
    map::Bookmark origin{"Origin", {}, ""};
    origin.camera.center = {0.0, 0.0};
    origin.camera.res = 100.0;
    map::Bookmark tilted{"Tilted", {}, "a view"};
    tilted.camera.center = {0.0, 0.0};
    tilted.camera.res = 100.0;
    tilted.camera.pitch = 30.0;
    m.bookmarks.push_back(origin);
    m.bookmarks.push_back(tilted);
    auto file = items::export_item(s, "bookmarks", json::object());
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(std::string(file->bytes.begin(), file->bytes.end()),
              "{\n  \"bookmarks\": [\n    {\n      \"lat\": 0.0,\n      \"lon\": 0.0,\n      "
              "\"metresPerPixel\": 100.0,\n"
              "      \"name\": \"Origin\"\n    },\n    {\n      \"description\": \"a view\",\n     "
              " \"lat\": 0.0,\n"
              "      \"lon\": 0.0,\n      \"metresPerPixel\": 100.0,\n      \"name\": "
              "\"Tilted\",\n      \"pitch\": 30.0\n"
              "    }\n  ],\n  \"type\": \"orvellaBookmarks\"\n}");
}

TEST(ItemsFileStem, NamesBecomeFileNames) {
    struct Case {
        std::string name;
        std::string stem;
    };
    const std::vector<Case> cases = {
        {"", "project"},
        {"   ", "project"},
        {"///", "___"},
        {"My map: 2024/1", "My map_ 2024_1"},
        {" padded ", " padded "},
        {"caf\u00E9-\u5730\u56FE_\u0663", "caf\u00E9-\u5730\u56FE_\u0663"},
        {"tab\there", "tab_here"},
        {"\xFF\xFE", "__"},
        {"a.b", "a_b"},
    };
    for (const auto& c : cases) EXPECT_EQ(items::file_stem(c.name), c.stem) << c.name;
}

}  // namespace
}  // namespace orvella::engine
