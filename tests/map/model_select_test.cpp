/*
 * Checks three jobs of the map model: projecting a layer's features once and reusing the result,
 * selecting features inside a box, and gathering address strings. The first two build on
 * `points()`, whose rows carry known positions and `n` values, so expected hits can be worked out
 * by hand. Cache tests change the layer's key and revision between calls and compare the returned
 * pointers. Selection tests alter a fresh two-layer map per case, and the address test fills the
 * kinds of source in mixed order to pin the output order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map/map.hpp"
#include "map/source_testing.hpp"

namespace {

using namespace orvella;
using map::Layer;
using map::Map;

// Points at longitudes 0, 10, 20, 30 on the equator, with n = 0..3.
Layer points(std::uint32_t id) {
    data::Dataset ds("p" + std::to_string(id), geom::GeometryType::Point,
                     {data::Field{"n", data::FieldType::Integer, {}}});
    for (int i = 0; i < 4; ++i)
        ds.push_feature(geom::Geometry::point(10.0 * i, 0.0), {data::Value::integer(i)});
    // The fifth row has no geometry. It must keep its slot, so that index 4 in the projected lists
    // still refers to dataset row 4.
    ds.push_feature(std::nullopt, {data::Value::integer(9)});
    return Layer::from_dataset(id, std::move(ds));
}

TEST(ProjectionCache, BuiltOnceAndRebuiltOnChange) {
    Layer l = points(1);
    const auto a = l.projected_geometries(nullptr, "mercator");
    ASSERT_EQ(a->size(), 5u);
    EXPECT_FALSE((*a)[4].has_value());
    // Extents run parallel to the geometries by index, so a row without geometry holds an empty
    // extent instead of being dropped.
    EXPECT_TRUE(l.projected_extents->at(4).is_empty());
    const auto x10 = map::mercator_forward(10, 0);
    EXPECT_NEAR(std::get<geom::Point>((*a)[1]->value).c.x, x10->x, 1e-6);
    EXPECT_EQ(l.projected_vertices, 0u);  // points carry no line work
    EXPECT_EQ(l.projected_rev, 0);
    EXPECT_EQ(l.projected_key, "mercator");
    // Same revision and key: the same list.
    EXPECT_EQ(l.projected_geometries(nullptr, "mercator"), a);
    // Another key or a new geometry revision: a new list; holders keep the old.
    const auto b = l.projected_geometries(nullptr, "other");
    EXPECT_NE(b, a);
    // The key stays "other" here, so the revision alone must cause the rebuild.
    l.geometry_rev = 3;
    const auto c = l.projected_geometries(nullptr, "other");
    EXPECT_NE(c, b);
    EXPECT_EQ(l.projected_rev, 3);
    EXPECT_EQ(a->size(), 5u);
    // After a reset `projected` still points to a list, now an empty one, and revision -1 differs
    // from the revisions built above. Lists handed out earlier stay intact because their holders
    // share ownership.
    l.reset_caches();
    EXPECT_TRUE(l.projected->empty());
    EXPECT_EQ(l.projected_rev, -1);
    EXPECT_TRUE(l.projected_key.empty());
    EXPECT_EQ(c->size(), 5u);
}

TEST(ProjectionCache, CountsLineVertices) {
    data::Dataset ds("l", geom::GeometryType::Polyline, {});
    geom::MultiLineString ml;
    ml.lines = {{{0, 0}, {1, 1}, {2, 0}}};
    ds.push_feature(geom::Geometry(ml), {});
    Layer l = Layer::from_dataset(1, std::move(ds));
    // The result is ignored: the call is made for its side effect of filling `projected_vertices`.
    l.projected_geometries(nullptr, "mercator");
    EXPECT_EQ(l.projected_vertices, 3u);
}

TEST(SelectInExtent, Table) {
    // The box is in projected map units, not degrees. It covers longitudes 5 to 25, so the points
    // at 10 and 20 (rows 1 and 2) lie inside, while those at 0 and 30 lie outside.
    const auto lo = map::mercator_forward(5, -1);
    const auto hi = map::mercator_forward(25, 1);
    const geom::Extent box{lo->x, lo->y, hi->x, hi->y};
    struct Case {
        const char* what;
        void (*setup)(Map&);
        // Pairs of layer id and zero-based row numbers, in layer order. A layer without hits has
        // no pair at all, rather than a pair with an empty list.
        std::vector<std::pair<std::uint32_t, std::vector<std::uint64_t>>> want;
    };
    const Case cases[] = {
        {"both layers hit", [](Map&) {}, {{1, {1, 2}}, {2, {1, 2}}}},
        {"definition query applies",
         [](Map& m) { m.layers[0].definition_query = "n > 1"; },
         {{1, {2}}, {2, {1, 2}}}},
        {"hidden layer skipped", [](Map& m) { m.layers[0].visible = false; }, {{2, {1, 2}}}},
        {"unselectable layer skipped",
         [](Map& m) { m.layers[1].selectable = false; },
         {{1, {1, 2}}}},
        {"out of scale range", [](Map& m) { m.layers[0].min_scale = 1000; }, {{2, {1, 2}}}},
        {"group out of scale range",
         [](Map& m) {
             map::LayerGroup g;
             g.id = 7;
             g.children = {2};
             // The scale passed below is 50000, and a `max_scale` of 1e9 hides the group because
             // 50000 is the smaller number. `min_scale` works the other way: 1000 hides a layer at
             // 50000. The group's limit reaches layer 2 through `children`.
             g.max_scale = 1e9;
             m.groups.push_back(g);
         },
         {{1, {1, 2}}}},
        {"layer without hits left out",
         [](Map& m) { m.layers[1].definition_query = "n = 0"; },
         {{1, {1, 2}}}},
    };
    for (const auto& c : cases) {
        Map m("m");
        m.layers.push_back(points(1));
        m.layers.push_back(points(2));
        c.setup(m);
        EXPECT_EQ(m.select_in_extent(box, 50000), c.want) << c.what;
    }
}

TEST(CollectAddresses, InDocumentOrder) {
    Map m("m");
    map::ServiceGroup sg;
    sg.url = "https://svc";
    sg.children = {map::ServiceChild{1, "c", "https://svc/1"}};
    m.service_groups.push_back(sg);
    // Terrain is set before the tiles but expected after them: the order follows the kind of
    // source, not the order of assignment.
    m.view.terrain = map::Terrain{map::Terrain::Tiles{"https://dem/{z}", {}}, 1.0};
    map::TileLayer archive;
    archive.url = "tiles/base.pmtiles";
    m.tiles.push_back(archive);
    map::TileLayer dated;
    dated.url = "https://t/now";
    dated.time_url = "https://t/{YYYY}";
    dated.time_urls = {{1.0, "https://t/1"}, {2.0, "https://t/2"}};
    m.tiles.push_back(dated);
    Layer a = points(1);
    a.dataset.source = "a.geojson";
    // Layer b carries each kind of origin at once to pin their relative order. Its
    // `dataset.source` is left unset and adds no entry, and neither does the "roads" name inside
    // the GDAL origin.
    Layer b = points(2);
    b.source = source_at("b.gpkg");
    b.source->gdal = map::GdalOrigin{"b.kml", "roads", {}, {}};
    b.source->duckdb = map::DuckdbOrigin{};
    b.source->duckdb->database = "b.duckdb";
    b.source->postgis = map::PostgisOrigin{};
    b.source->postgis->database = "postgres://u:pw@pg/db";
    b.source->mysql = map::MysqlOrigin{};
    b.source->mysql->database = "mysql://u:pw@my/db";
    b.source->sqlserver = map::SqlServerOrigin{};
    b.source->sqlserver->database = "Server=ms;Password=pw";
    b.raster = map::RasterLayer{};
    b.raster->path = "b.tif";
    // The layers are copied into the map, so the rewrites below must be looked for in `m.layers`,
    // not in `a`.
    m.layers = {a, b};
    std::vector<std::string> got;
    for (std::string* s : m.collect_addresses()) got.push_back(*s);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "https://svc", "https://svc/1", "tiles/base.pmtiles", "https://t/now",
                       "https://t/{YYYY}", "https://t/1", "https://t/2", "https://dem/{z}",
                       "a.geojson", "b.gpkg", "b.kml", "b.duckdb", "postgres://u:pw@pg/db",
                       "mysql://u:pw@my/db", "Server=ms;Password=pw", "b.tif"}));
    // The texts are the map's own: rewriting them changes the map.
    *m.collect_addresses()[2] = "../tiles/base.pmtiles";
    EXPECT_EQ(m.tiles[0].url, "../tiles/base.pmtiles");
    *m.collect_addresses()[8] = "../a.geojson";
    // Index 8 is still a.geojson on this fresh call, since replacing a text in place neither adds
    // nor moves entries.
    EXPECT_EQ(m.layers[0].dataset.source, "../a.geojson");
}

}  // namespace
