// Loading a layer read in place, redefining a layer's coordinate system, the
// open attribute table, standalone tables and field lists, run through the
// session.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/cmd/layer_internal.hpp"
#include "engine/session.hpp"
#include "map/source_testing.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;

// A layer read in place from a scripted source of `n` points whose
// description claims `claimed` features (n when absent).
std::uint32_t lt_streamed(Session& s, std::size_t n,
                          std::optional<std::uint64_t> claimed = std::nullopt) {
    data::SourceInfo info;
    info.name = "stream";
    info.geometry_type = geom::GeometryType::Point;
    // The claimed count and the scripted points are set apart, so a test can claim 2000001
    // features while the provider holds three. With no claim the two agree.
    info.feature_count = claimed.value_or(n);
    map::SourceLayer source;
    source.path = "stream.fgb";
    // info is moved into the provider here, so its fields have to be filled in before this line.
    source.handle = std::make_shared<MapScriptedProvider>(map_first_points(n), std::move(info));
    auto [m, index] = s.map_mut();
    (void)index;
    const auto id = m.take_next_layer_id();
    map::Layer l = map::Layer::from_source(std::move(source), id);
    // A loaded view of two features, one of them selected.
    l.dataset.set_features(map_point_features(2));
    // Index 0 refers to the two-feature view set above, not to the source's rows, so it loses its
    // meaning once the full set is loaded.
    l.selection = {0};
    m.layers.push_back(std::move(l));
    // Commands run without a "layer" parameter act on the active layer, which is how the limit
    // test below reaches this one.
    s.selection.active_layer = id;
    return id;
}

// Adds an in-memory layer with one point per coordinate, each carrying the value 1 in field "v",
// and makes it active. An empty list gives a layer without features. Every layer made here is
// called "pts", so tests with several of them tell them apart by the returned id.
std::uint32_t lt_points(Session& s, std::vector<geom::Coord> at) {
    data::Dataset ds("pts", geom::GeometryType::Point,
                     {data::Field{"v", data::FieldType::Integer, {}}});
    for (const auto& c : at)
        ds.push_feature(geom::Geometry::point(c.x, c.y), {data::Value::integer(1)});
    auto [m, index] = s.map_mut();
    (void)index;
    const auto id = m.take_next_layer_id();
    // The dataset is given no coordinate system; the projection test counts on that when undo has
    // to bring back an empty crs.
    m.layers.push_back(map::Layer::from_dataset(id, std::move(ds)));
    s.selection.active_layer = id;
    return id;
}

// Returns the coordinate by value, so it stays usable after a later command changes the layer. The
// feature must exist and hold a point: at() and std::get throw otherwise.
geom::Coord lt_point(const map::Layer& l, std::size_t i) {
    return std::get<geom::Point>(l.dataset.features().at(i).geometry->value).c;
}

TEST(LayerTables, LoadAllMakesAStreamedLayerAnInMemoryOne) {
    Session s(Project::create("P"));
    const auto id = lt_streamed(s, 10);
    // Kept from before the load, to check both the single step up and the return to the old
    // revision on undo.
    const std::uint64_t rev = s.map().find_layer(id)->geometry_rev;
    // check_editing gives back a refusal text, or nullopt when editing is allowed, so a true
    // result here means the layer is refused.
    ASSERT_TRUE(s.check_editing("edit.delete", true, "Delete", id));
    // The layer named is the one the availability check reads, not the
    // active in-memory layer.
    lt_points(s, {{1, 2}});

    auto r = s.run("layer.loadAll", json{{"layer", "stream"}});
    ASSERT_TRUE(r) << r.error();
    // Ten is the number of points in the source; the two features of the loaded view are replaced,
    // not added to.
    EXPECT_EQ(*r, (json{{"layer", id}, {"features", 10}}));
    const map::Layer* l = s.map().find_layer(id);
    EXPECT_FALSE(l->is_read_in_place());
    EXPECT_FALSE(l->dataset.features_from_source);
    EXPECT_EQ(l->dataset.feature_count(), 10u);
    EXPECT_EQ(l->dataset.name, "stream");
    EXPECT_TRUE(l->selection.empty());
    EXPECT_EQ(l->geometry_rev, rev + 1);
    // Editing no longer refuses it, and there is nothing left to load.
    EXPECT_EQ(s.check_editing("edit.delete", true, "Delete", id), std::nullopt);
    // The layer is named by id this time, where the first run used its name; both forms are
    // accepted.
    auto again = s.run("layer.loadAll", json{{"layer", id}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Load All Features: this layer's features are already in memory");

    // The undo step gives the layer read in place back.
    ASSERT_TRUE(s.undo());
    // The layer is looked up again because undo may have replaced the object the earlier pointer
    // referred to.
    l = s.map().find_layer(id);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->is_read_in_place());
    EXPECT_EQ(l->geometry_rev, rev);
}

TEST(LayerTables, LoadAllRefusesMoreThanTheWholeReadLimit) {
    Session s(Project::create("P"));
    // One feature over the limit of 2000000. Three points are scripted, so the refusal has to come
    // from the count the source claims, not from reading it.
    const auto id = lt_streamed(s, 3, 2000001);
    const auto steps = s.history.undo_stack.size();
    auto r = s.run("layer.loadAll", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the layer has 2000001 features, more than the 2000000 read at once");
    const map::Layer* l = s.map().find_layer(id);
    EXPECT_TRUE(l->is_read_in_place());
    // The refused load leaves the two-feature view as it was, and the undo stack below gains no
    // step.
    EXPECT_EQ(l->dataset.feature_count(), 2u);
    EXPECT_EQ(s.history.undo_stack.size(), steps);
}

TEST(LayerTables, DefineProjectionReadsTheNumbersInTheNewSystem) {
    Session s(Project::create("P"));
    // Long Island feet, once taken for longitude/latitude.
    const auto id = lt_points(s, {{984000.0, 200000.0}, {1000000.0, 210000.0}});
    const std::uint64_t rev = s.map().find_layer(id)->geometry_rev;

    auto missing = s.run("layer.defineProjection", json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "crs is required");
    // A code that can't be parsed is refused before the coordinates are touched, so x is still
    // 984000 afterwards.
    EXPECT_FALSE(s.run("layer.defineProjection", json{{"crs", "EPSG:nonsense"}}));
    EXPECT_EQ(lt_point(*s.map().find_layer(id), 0).x, 984000.0);

    auto r = s.run("layer.defineProjection", json{{"crs", "EPSG:2263"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"crs", "EPSG:2263"}, {"layer", id}}));
    const map::Layer* l = s.map().find_layer(id);
    const geom::Coord c = lt_point(*l, 0);
    // The stored point is turned into longitude and latitude: 984000, 200000 in EPSG:2263 feet
    // becomes about -73.99, 40.70. The dataset's crs still records EPSG:2263, the system of the
    // file's own numbers.
    EXPECT_NEAR(c.x, -73.99, 0.05);
    EXPECT_NEAR(c.y, 40.70, 0.05);
    EXPECT_EQ(l->dataset.crs, *data::Crs::parse("EPSG:2263"));
    EXPECT_EQ(l->geometry_rev, rev + 1);

    // Defining it again starts from the file's numbers, not from the last result.
    ASSERT_TRUE(s.run("layer.defineProjection", json{{"crs", "EPSG:2263"}}));
    // Had the second run taken -73.99 as feet, the point would land far away. The tolerance leaves
    // room for rounding on the way back to feet and out again.
    EXPECT_NEAR(lt_point(*s.map().find_layer(id), 0).x, c.x, 1e-7);

    // One undo for each of the two successful runs leads back to the raw feet and to no crs at
    // all.
    ASSERT_TRUE(s.undo());
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(lt_point(*s.map().find_layer(id), 0).x, 984000.0);
    EXPECT_EQ(s.map().find_layer(id)->dataset.crs, std::nullopt);

    // The flag is set by hand in place of a lossy import. With it set, the same code that was
    // accepted above is refused.
    s.map_mut().first.find_layer(id)->dataset.crs_incomplete = true;
    auto lost = s.run("layer.defineProjection", json{{"crs", "EPSG:2263"}});
    ASSERT_FALSE(lost);
    EXPECT_EQ(
        lost.error(),
        "geometry was lost during import; import the original file again with a crs override");
}

TEST(LayerTables, DefineProjectionNeedsAnInMemoryVectorLayer) {
    // The streamed layer and the raster are refused in the same words, so both checks share this
    // text.
    const std::string refusal =
        "Define Projection needs a vector layer loaded into memory; import a Shapefile with a crs "
        "override for a "
        "streamed layer";
    Session s(Project::create("P"));
    const auto streamed = lt_streamed(s, 4);
    auto r = s.run("layer.defineProjection", json{{"layer", streamed}, {"crs", "EPSG:3857"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), refusal);
    EXPECT_TRUE(s.map().find_layer(streamed)->is_read_in_place());

    // Rasters are turned away by the availability check; the handler
    // refuses them too.
    const auto raster = lt_points(s, {});
    // An empty point layer becomes a raster layer for this test by being given a raster.
    s.map_mut().first.find_layer(raster)->raster = map::RasterLayer{};
    // The handler is called directly, because going through run would stop at the availability
    // check and leave the handler's own refusal untested.
    auto direct = cmd::define_projection(s, json{{"layer", raster}, {"crs", "EPSG:3857"}});
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), refusal);
}

TEST(LayerTables, OpenAndCloseTheAttributeTable) {
    Session s(Project::create("P"));
    const auto a = lt_points(s, {{1, 2}});
    const auto b = lt_points(s, {{3, 4}});
    // Closing when no table is open is not an error; it succeeds with a null result.
    auto closed = s.run("table.close", json::object());
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->is_null());
    ASSERT_TRUE(s.run("table.open", json::object()));
    // Without a layer the command takes the active one, which is b because it was added last.
    EXPECT_EQ(s.selection.table_view_layer, b);
    ASSERT_TRUE(s.run("table.open", json{{"layer", a}}));
    EXPECT_EQ(s.selection.table_view_layer, a);
    auto bad = s.run("table.open", json{{"layer", "nothing"}});
    ASSERT_FALSE(bad);
    // A failed open keeps the table that was already showing.
    EXPECT_EQ(s.selection.table_view_layer, a);
    ASSERT_TRUE(s.run("table.close", json::object()));
    EXPECT_EQ(s.selection.table_view_layer, std::nullopt);
    // Which table is open is view state, so neither opening nor closing it adds an undo step.
    EXPECT_TRUE(s.history.undo_stack.empty());
}

TEST(LayerTables, RemoveTable) {
    Session s(Project::create("P"));
    // The ids differ from the positions 0, 1 and 2, so a command that mistook one for the other
    // would fail here.
    for (std::uint32_t id : {4u, 7u, 9u}) {
        s.project.tables.push_back(StandaloneTable{
            id, data::Dataset("t" + std::to_string(id), geom::GeometryType::None, {})});
    }
    s.project.next_table_id = 10;
    // Reads the session's list afresh on each call, so the same helper serves before and after
    // each removal.
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& t : s.project.tables) out.push_back(t.name());
        return out;
    };

    struct Refusal {
        json params;
        std::string error;
    };
    const std::string at_error =
        "\"at\" is no longer read: give the table's id as \"table\" (info.project lists the ids)";
    // A non-null "at" is refused whatever its type, even beside a valid "table". The message for
    // an unknown table depends on the type given: text is looked up as a name, a number as an id.
    const std::vector<Refusal> refusals = {
        {{{"at", 0}, {"table", "t4"}}, at_error},
        {{{"at", "1"}}, at_error},
        {json::object(), "give the table's name or id (\"table\")"},
        {{{"table", "t5"}}, "no standalone table named 't5'"},
        {{{"table", 5}}, "no standalone table with id 5"},
    };
    for (const auto& c : refusals) {
        auto r = s.run("table.remove", c.params);
        ASSERT_FALSE(r) << c.params.dump();
        EXPECT_EQ(r.error(), c.error) << c.params.dump();
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"t4", "t7", "t9"}));

    // A null "at" counts as absent, and the name matches without regard to letter case.
    ASSERT_TRUE(s.run("table.remove", json{{"at", nullptr}, {"table", "T7"}}));
    EXPECT_EQ(names(), (std::vector<std::string>{"t4", "t9"}));
    ASSERT_TRUE(s.run("table.remove", json{{"table", 4}}));
    EXPECT_EQ(names(), std::vector<std::string>{"t9"});
    // Removing a table does not hand its id back: the next new table still gets 10.
    EXPECT_EQ(s.project.next_table_id, 10u);
    // A single undo brings back t4 alone, in its old place ahead of t9; t7 stays removed.
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(names(), (std::vector<std::string>{"t4", "t9"}));
}

TEST(LayerTables, FieldsListTypesAndAliases) {
    Session s(Project::create("P"));
    const auto id = lt_points(s, {{1, 2}});
    auto r = s.run("layer.fields", json::object());
    ASSERT_TRUE(r) << r.error();
    // An Integer field is reported as "Long", and a field without an alias gives null rather than
    // an empty string.
    EXPECT_EQ(*r, json::parse(R"([{"name": "v", "type": "Long", "alias": null}])"));

    // The field list alone is swapped; the layer's one feature keeps its single value.
    s.map_mut().first.find_layer(id)->dataset.fields = {
        data::Field{"d", data::FieldType::Double, "Depth"},
        data::Field{"t", data::FieldType::Text, {}},
        data::Field{"b", data::FieldType::Boolean, "Open?"},
    };
    r = s.run("layer.fields", json{{"layer", id}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json::parse(R"([{"name": "d", "type": "Double", "alias": "Depth"},
                                  {"name": "t", "type": "Text", "alias": null},
                                  {"name": "b", "type": "Boolean", "alias": "Open?"}])"));
    EXPECT_TRUE(s.history.undo_stack.empty());
}

}  // namespace
}  // namespace orvella::engine
