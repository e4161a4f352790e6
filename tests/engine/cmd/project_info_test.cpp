// info.project run through the session: the project summary, the layer
// descriptions and the extent text they share.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "data/geojson/geojson.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/describe.hpp"
#include "engine/session.hpp"

namespace orvella::engine {
namespace project_info_tests {

using nlohmann::json;

std::vector<CommandSpec> pi_catalog() {
    return {CommandSpec{"info.project", "Project Info", "Help", "", "{}", checks::always,
                        cmd::project_info, false}};
}

json pi_run(Session& s, const json& params = json::object()) {
    auto r = s.run("info.project", params);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : json();
}

data::Dataset pi_read(const std::string& text, const std::string& name) {
    auto r = data::geojson::read(text, name);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? std::move(r->dataset) : data::Dataset();
}

// Two polygons with a text and a whole-number field.
data::Dataset pi_countries() {
    return pi_read(R"({"type":"FeatureCollection","features":[
        {"type":"Feature","properties":{"name":"A","pop":5},
         "geometry":{"type":"Polygon","coordinates":[[[0,0],[10,0],[10,5],[0,5],[0,0]]]}},
        {"type":"Feature","properties":{"name":"B","pop":7},
         "geometry":{"type":"Polygon","coordinates":[[[-20.123456789,-3],[-15,-3],[-15,1],[-20.123456789,-3]]]}}]})",
                   "Countries");
}

data::Dataset pi_points(const std::string& name) {
    return pi_read(R"({"type":"FeatureCollection","features":[
        {"type":"Feature","properties":{"name":"x","size":1.5},"geometry":{"type":"Point","coordinates":[1,2]}}]})",
                   name);
}

const json* pi_layer(const json& info, const std::string& name) {
    for (const auto& l : info["layers"]) {
        if (l["name"] == name) return &l;
    }
    return nullptr;
}

map::Layer& pi_layer_mut(Session& s, std::uint32_t id) {
    return *s.map_mut().first.find_layer(id);
}

std::vector<std::string> pi_names(const json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["name"].get<std::string>());
    return out;
}

TEST(ProjectInfo, SummaryOfTheActiveMapAndItsView) {
    Session s(Project::create("Atlas"), pi_catalog());
    const auto countries = s.add_layer(pi_countries());
    s.project.maps.push_back(map::Map::create("Second"));
    s.map_mut().first.camera = map::Camera{{1000000.0, 500000.0}, 2000.0, 30.0, 10.0};
    s.map_mut().first.basemap = map::Basemap::Midnight;

    const json info = pi_run(s);
    EXPECT_EQ(info.size(), 18u);
    EXPECT_EQ(info["name"], "Atlas");
    EXPECT_TRUE(info["path"].is_null());
    EXPECT_EQ(info["unsaved"], false);
    EXPECT_EQ(info["maps"], json::array({"Map", "Second"}));
    EXPECT_EQ(info["activeMap"], "Map");
    EXPECT_EQ(info["basemap"], "midnight");
    EXPECT_EQ(info["projection"], "mercator");
    ASSERT_TRUE(info["scale"].is_number_integer());
    EXPECT_EQ(info["scale"].get<std::int64_t>(), std::llround(s.map_scale()));
    const geom::Coord c = s.map().center_lon_lat();
    EXPECT_DOUBLE_EQ(info["center"]["lon"].get<double>(), c.x);
    EXPECT_DOUBLE_EQ(info["center"]["lat"].get<double>(), c.y);
    EXPECT_NEAR(c.x, 1000000.0 / map::kMercatorRadius * 180.0 / std::numbers::pi, 1e-9);
    EXPECT_EQ(info["extent"], extent_to_json(s.view_extent_lonlat()));
    EXPECT_EQ(info["bearing"], 30.0);
    EXPECT_EQ(info["pitch"], 10.0);
    EXPECT_EQ(info["activeLayer"], (json{{"id", countries}, {"name", "Countries"}}));

    s.project_state.path = "/tmp/atlas.ovra";
    s.project_state.unsaved = true;
    const json later = pi_run(s);
    EXPECT_EQ(later["path"], "/tmp/atlas.ovra");
    EXPECT_EQ(later["unsaved"], true);
}

TEST(ProjectInfo, ActiveLayerOnlyWhenItBelongsToTheActiveMap) {
    Session s(Project::create("P"), pi_catalog());
    s.add_layer(pi_countries());
    s.project.maps.push_back(map::Map::create("Other"));
    s.project.active_map = 1;
    // The session still names the first map's layer.
    ASSERT_TRUE(s.selection.active_layer);
    const json info = pi_run(s);
    EXPECT_TRUE(info["activeLayer"].is_null());
    EXPECT_EQ(info["activeMap"], "Other");
    EXPECT_TRUE(info["layers"].empty());
}

TEST(ProjectInfo, NameFilterChoosesLayersAndTablesOnly) {
    Session s(Project::create("P"), pi_catalog());
    const auto countries = s.add_layer(pi_countries());
    s.add_layer(pi_points("Lakes"));
    auto& m = s.map_mut().first;
    map::LayerGroup g;
    g.name = "Water";
    g.children = {countries};
    m.add_group(g);
    map::TileLayer t;
    t.name = "Streets";
    m.tiles.push_back(t);
    s.project.tables.push_back(
        StandaloneTable{1, data::Dataset("Country codes", geom::GeometryType::None, {})});
    s.project.tables.push_back(
        StandaloneTable{2, data::Dataset("Rainfall", geom::GeometryType::None, {})});

    struct Case {
        json filter;
        std::vector<std::string> layers;
        std::vector<std::string> tables;
    };
    const std::vector<std::string> all_layers = pi_names(pi_run(s)["layers"]);
    ASSERT_EQ(all_layers.size(), 2u);
    const std::vector<Case> cases = {
        {"  COUNT  ", {"Countries"}, {"Country codes"}},
        {"lakes", {"Lakes"}, {}},
        {"", all_layers, {"Country codes", "Rainfall"}},
        {" \t ", all_layers, {"Country codes", "Rainfall"}},
        {42, all_layers, {"Country codes", "Rainfall"}},
        {"nothing like it", {}, {}},
    };
    for (const auto& c : cases) {
        const json info = pi_run(s, {{"nameFilter", c.filter}});
        EXPECT_EQ(pi_names(info["layers"]), c.layers) << c.filter.dump();
        EXPECT_EQ(pi_names(info["tables"]), c.tables) << c.filter.dump();
        EXPECT_EQ(info["groups"].size(), 1u) << c.filter.dump();
        EXPECT_EQ(info["tileLayers"].size(), 1u) << c.filter.dump();
    }
}

TEST(ProjectInfo, IncludeFieldsFalseDropsEveryFieldList) {
    Session s(Project::create("P"), pi_catalog());
    s.add_layer(pi_countries());
    s.project.tables.push_back(
        StandaloneTable{1, data::Dataset("Codes", geom::GeometryType::None,
                                         {data::Field{"code", data::FieldType::Text, {}},
                                          data::Field{"ok", data::FieldType::Boolean, {}}})});

    const json kept = pi_run(s);
    EXPECT_EQ((*pi_layer(kept, "Countries"))["fields"], json::array({"name (Text)", "pop (Long)"}));
    EXPECT_EQ(kept["tables"][0]["fields"], json::array({"code (Text)", "ok (Boolean)"}));
    EXPECT_EQ(kept["tables"][0]["rows"], 0);

    for (const json& off : {json(false), json("no")}) {
        const json info = pi_run(s, {{"includeFields", off}});
        EXPECT_FALSE((*pi_layer(info, "Countries")).contains("fields")) << off.dump();
        EXPECT_FALSE(info["tables"][0].contains("fields")) << off.dump();
        EXPECT_TRUE((*pi_layer(info, "Countries")).contains("features")) << off.dump();
    }
}

TEST(ProjectInfo, FeatureLayerDescription) {
    Session s(Project::create("P"), pi_catalog());
    const auto id = s.add_layer(pi_countries());
    auto& layer = pi_layer_mut(s, id);
    layer.selection = {1};
    layer.visible = false;
    map::Renderer::Graduated graduated;
    graduated.field = "pop";
    layer.renderer = map::Renderer(graduated);

    const json d = *pi_layer(pi_run(s), "Countries");
    EXPECT_EQ(d["id"], id);
    EXPECT_EQ(d["type"], "Polygon");
    EXPECT_EQ(d["visible"], false);
    EXPECT_EQ(d["renderer"], "Graduated Colors");
    EXPECT_EQ(d["features"], 2);
    EXPECT_EQ(d["selected"], 1);
    EXPECT_TRUE(d["group"].is_null());
    EXPECT_TRUE(d["source"].is_null());
    EXPECT_EQ(d["extent"], json::array({-20.123457, -3.0, 10.0, 5.0}));
    EXPECT_FALSE(d.contains("size"));
    EXPECT_FALSE(d.contains("missing"));
}

TEST(ProjectInfo, LabelAndLabelClasses) {
    Session s(Project::create("P"), pi_catalog());
    const auto id = s.add_layer(pi_countries());

    struct Case {
        const char* what;
        void (*change)(map::Labeling&);
        json label;
        std::optional<std::vector<std::string>> classes;  // names, main last
    };
    const std::vector<Case> cases = {
        {"never configured", [](map::Labeling&) {}, json(), std::nullopt},
        {"blank where is still the default", [](map::Labeling& l) { l.default_class.where = "  "; },
         json(), std::nullopt},
        {"switched on", [](map::Labeling& l) { l.enabled = true; }, "name", std::nullopt},
        {"on without a field",
         [](map::Labeling& l) {
             l.enabled = true;
             l.default_class.field.clear();
         },
         json(), std::nullopt},
        {"main class renamed", [](map::Labeling& l) { l.default_class.name = "Big"; }, json(),
         std::vector<std::string>{"Big"}},
        {"main class hidden", [](map::Labeling& l) { l.default_class.visible = false; }, json(),
         std::vector<std::string>{"Default"}},
        {"main class filtered", [](map::Labeling& l) { l.default_class.where = "pop > 5"; }, json(),
         std::vector<std::string>{"Default"}},
        {"one further class",
         [](map::Labeling& l) {
             map::LabelClass c;
             c.name = "Small";
             c.field = "pop";
             c.visible = false;
             c.where = "pop < 6";
             l.classes.push_back(c);
         },
         json(), std::vector<std::string>{"Small", "Default"}},
    };
    for (const auto& c : cases) {
        auto& labels = pi_layer_mut(s, id).labels;
        labels = map::Labeling::default_for(pi_layer_mut(s, id).dataset);
        c.change(labels);
        const json d = *pi_layer(pi_run(s), "Countries");
        EXPECT_EQ(d["label"], c.label) << c.what;
        if (!c.classes) {
            EXPECT_TRUE(d["labelClasses"].is_null()) << c.what;
        } else {
            EXPECT_EQ(pi_names(d["labelClasses"]), *c.classes) << c.what;
        }
    }
    // The further class is described in full.
    const json one = (*pi_layer(pi_run(s), "Countries"))["labelClasses"][0];
    EXPECT_EQ(
        one, (json{{"name", "Small"}, {"field", "pop"}, {"visible", false}, {"where", "pop < 6"}}));
}

TEST(ProjectInfo, AtMostSixtyFiveLabelClassesMainLast) {
    Session s(Project::create("P"), pi_catalog());
    const auto id = s.add_layer(pi_countries());
    auto& labels = pi_layer_mut(s, id).labels;
    // More classes than a labelling keeps after repair, as a caller may hold.
    for (int i = 0; i < 70; ++i) {
        map::LabelClass c;
        c.name = "C" + std::to_string(i);
        labels.classes.push_back(c);
    }
    const json list = (*pi_layer(pi_run(s), "Countries"))["labelClasses"];
    ASSERT_EQ(list.size(), 65u);
    EXPECT_EQ(list[0]["name"], "C0");
    EXPECT_EQ(list[63]["name"], "C63");
    EXPECT_EQ(list[64]["name"], "Default");
    EXPECT_TRUE(list[64]["where"].is_null());
}

TEST(ProjectInfo, DefinitionQueryAsWrittenOrNull) {
    Session s(Project::create("P"), pi_catalog());
    const auto id = s.add_layer(pi_countries());
    const std::vector<std::pair<std::optional<std::string>, json>> cases = {
        {std::nullopt, json()},
        {"", json()},
        {"   ", json()},
        {" pop > 5 ", " pop > 5 "},
    };
    for (const auto& [query, expected] : cases) {
        pi_layer_mut(s, id).definition_query = query;
        EXPECT_EQ((*pi_layer(pi_run(s), "Countries"))["definitionQuery"], expected)
            << query.value_or("(none)");
    }
}

TEST(ProjectInfo, EmptyLayerHasNoExtent) {
    Session s(Project::create("P"), pi_catalog());
    s.add_layer(data::Dataset("Empty", geom::GeometryType::Point, {}));
    const json d = *pi_layer(pi_run(s), "Empty");
    EXPECT_TRUE(d["extent"].is_null());
    EXPECT_EQ(d["features"], 0);
    EXPECT_EQ(d["type"], "Point");
}

TEST(ProjectInfo, RasterLayers) {
    Session s(Project::create("P"), pi_catalog());
    auto& m = s.map_mut().first;
    map::Layer missing;
    missing.id = m.take_next_layer_id();
    missing.name = "Lost";
    missing.raster = map::RasterLayer{};
    missing.raster->file_name = "lost.tif";
    m.layers.push_back(missing);

    map::Layer loaded;
    loaded.id = m.take_next_layer_id();
    loaded.name = "Relief";
    loaded.raster = map::RasterLayer{};
    loaded.raster->path = "/data/relief.tif";
    loaded.raster->style.renderer = map::RasterRenderer(map::RasterRenderer::ShadedRelief{});
    auto grid = std::make_shared<data::RasterGrid>();
    grid->width = 4;
    grid->height = 2;
    grid->bands.resize(3);
    grid->georef = data::GeoTransform{10.0, 50.0, 0.5, -0.25};
    loaded.raster->raster = grid;
    m.layers.push_back(loaded);

    const json info = pi_run(s);
    const json lost = *pi_layer(info, "Lost");
    EXPECT_EQ(lost["type"], "Raster");
    EXPECT_EQ(lost["renderer"], "Stretch");
    EXPECT_TRUE(lost["size"].is_null());
    EXPECT_EQ(lost["missing"], true);
    EXPECT_EQ(lost["source"], "lost.tif");
    EXPECT_TRUE(lost["extent"].is_null());
    for (const char* absent :
         {"features", "selected", "definitionQuery", "label", "labelClasses", "fields"}) {
        EXPECT_FALSE(lost.contains(absent)) << absent;
    }

    const json relief = *pi_layer(info, "Relief");
    EXPECT_EQ(relief["renderer"], "Shaded Relief");
    EXPECT_EQ(relief["size"], json::array({4, 2, 3}));
    EXPECT_EQ(relief["missing"], false);
    EXPECT_EQ(relief["source"], "/data/relief.tif");
    EXPECT_EQ(relief["extent"], json::array({10.0, 49.5, 12.0, 50.0}));
}

TEST(ProjectInfo, SecretsNeverShown) {
    Session s(Project::create("P"), pi_catalog());
    auto ds = pi_points("Web");
    ds.source = " https://bob:hunter2@example.com/places.geojson?token=abc123&page=2 ";
    s.add_layer(std::move(ds));
    auto db = pi_points("Db");
    db.source = "postgresql://ann:s3cret@db.example.com:5432/gis";
    s.add_layer(std::move(db));
    map::TileLayer t;
    t.name = "Keyed";
    t.url = "https://tiles.example.com/{z}/{x}/{y}.png?api_key=k3y&style=dark";
    s.map_mut().first.tiles.push_back(t);

    const json info = pi_run(s);
    const std::string text = info.dump();
    for (const char* secret : {"hunter2", "abc123", "s3cret", "k3y"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    const std::string web = (*pi_layer(info, "Web"))["source"].get<std::string>();
    EXPECT_EQ(web.rfind("https://example.com/places.geojson", 0), 0u) << web;
    EXPECT_NE(web.find("page=2"), std::string::npos) << web;
    EXPECT_NE((*pi_layer(info, "Db"))["source"].get<std::string>().find("db.example.com"),
              std::string::npos);
    EXPECT_NE(info["tileLayers"][0]["url"].get<std::string>().find("style=dark"),
              std::string::npos);
}

TEST(ProjectInfo, GroupsTilesAndLayouts) {
    Session s(Project::create("P"), pi_catalog());
    const auto a = s.add_layer(pi_points("A"));
    const auto b = s.add_layer(pi_points("B"));
    auto& m = s.map_mut().first;
    map::LayerGroup g;
    g.name = "Both";
    g.visible = false;
    g.transparency = 0.25f;
    g.min_scale = 500000.0;
    g.children = {a, b};
    const auto gid = m.add_group(g);
    map::TileLayer t;
    t.name = "Shade";
    t.id = "shade";
    t.kind = map::TileKind::Mbtiles;
    t.url = "/tiles/shade.mbtiles";
    t.opacity = std::numeric_limits<float>::quiet_NaN();
    t.blend = map::BlendMode::Multiply;
    t.overlay = true;
    t.attribution = "Me";
    t.min_zoom = 2;
    t.max_zoom = 12;
    m.tiles.push_back(map::TileLayer{});
    m.tiles.push_back(t);
    Layout layout;
    layout.name = "Poster";
    layout.elements.resize(3);
    layout.elements[0].id = 1;
    layout.elements[0].kind = map::ElementKind::Picture{};
    layout.elements[1].id = 7;
    layout.elements[1].name = "Main";
    layout.elements[1].kind = map::ElementKind::MapFrame{.map = "Map", .scale = 250000.4};
    layout.elements[2].id = 8;
    layout.elements[2].kind = map::ElementKind::Legend{.frame = 7};
    s.project.layouts.push_back(layout);

    const json info = pi_run(s);
    EXPECT_EQ(info["groups"], json::array({json{{"id", gid},
                                                {"name", "Both"},
                                                {"visible", false},
                                                {"transparency", 0.25},
                                                {"minScale", 500000.0},
                                                {"maxScale", nullptr},
                                                {"layers", {a, b}}}}));
    EXPECT_EQ((*pi_layer(info, "A"))["group"], "Both");
    EXPECT_EQ(info["tileLayers"][1], (json{{"index", 1},
                                           {"name", "Shade"},
                                           {"id", "shade"},
                                           {"kind", "mbtiles"},
                                           {"url", "/tiles/shade.mbtiles"},
                                           {"visible", true},
                                           {"opacity", nullptr},
                                           {"blend", "multiply"},
                                           {"overlay", true},
                                           {"attribution", "Me"},
                                           {"minZoom", 2},
                                           {"maxZoom", 12}}));
    EXPECT_EQ(info["tileLayers"][0]["index"], 0);
    EXPECT_EQ(info["tileLayers"][0]["opacity"], 1.0);
    EXPECT_EQ(
        info["layouts"],
        json::array({json{
            {"name", "Poster"},
            {"mapFrame", {json{{"id", 7}, {"map", "Map"}, {"name", "Main"}, {"scale", 250000}}}},
        }}));
}

TEST(ProjectInfo, ViewOffTheEarthHasNoExtent) {
    Session s(Project::create("P"), pi_catalog());
    s.map_mut().first.camera.res = std::numeric_limits<double>::infinity();
    const json info = pi_run(s);
    EXPECT_TRUE(info["extent"].is_null());
    EXPECT_TRUE(info["scale"].is_null());
}

TEST(ExtentToJson, Cases) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        geom::Extent e;
        json expected;
    };
    const std::vector<Case> cases = {
        {geom::Extent{}, json()},
        {geom::Extent{1, 2, 0, 3}, json()},
        {geom::Extent{0, 2, 1, 1}, json()},
        {geom::Extent{nan, 0, 1, 1}, json()},
        {geom::Extent{5, 5, 5, 5}, json::array({5.0, 5.0, 5.0, 5.0})},
        {geom::Extent{1.23456789, -1.23456789, 2.0000004, 179.9999996},
         json::array({1.234568, -1.234568, 2.0, 180.0})},
        {geom::Extent{-inf, 0, inf, 1}, json::array({nullptr, 0.0, nullptr, 1.0})},
        // Too large to scale, yet finite: kept, never turned into null.
        {geom::Extent{-1e300, 0, 1e300, 1}, json::array({-1e300, 0.0, 1e300, 1.0})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extent_to_json(c.e), c.expected) << c.expected.dump();
    }
}

}  // namespace project_info_tests
}  // namespace orvella::engine
