// The session's layer-list operations: adding read data as layers or
// tables, the layer-list parameter, one-step moves and the legends that
// refer to layers by name.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/adding/adding.hpp"
#include "engine/session.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;

data::Dataset sl_lines(const std::string& name, int n = 2) {
    data::Dataset ds(name, geom::GeometryType::Polyline, {});
    for (int i = 0; i < n; ++i) {
        geom::Line line{{10.0 + i, 40.0}, {11.0 + i, 41.0}};
        ds.push_feature(geom::Geometry(geom::MultiLineString{{std::move(line)}}), {});
    }
    return ds;
}

data::Dataset sl_table(const std::string& name, int rows) {
    data::Dataset ds(name, geom::GeometryType::None, {data::Field{"a", data::FieldType::Text, {}}});
    for (int i = 0; i < rows; ++i) ds.push_feature(std::nullopt, {data::Value::text("x")});
    return ds;
}

std::vector<std::string> sl_names(const Session& s) {
    std::vector<std::string> out;
    for (const auto& l : s.map().layers) out.push_back(l.name);
    return out;
}

TEST(SessionLayers, AddLayerMakesNamesDistinctIgnoringCase) {
    Session s(Project::create("P"));
    s.add_layer(sl_lines("Roads"));
    s.add_layer(sl_lines("roads (2)"));
    const auto id = s.add_layer(sl_lines("roads"));
    EXPECT_EQ(s.map().find_layer(id)->name, "roads (3)");
    EXPECT_EQ(s.map().find_layer(id)->dataset.name, "roads (3)");
    EXPECT_EQ(s.selection.active_layer, id);
    // Always numbered from the starting name.
    EXPECT_EQ(s.map().find_layer(s.add_layer(sl_lines("roads (3)")))->name, "roads (3) (2)");
    EXPECT_EQ(s.map().find_layer(s.add_layer(sl_lines("Lakes")))->name, "Lakes");
}

TEST(SessionLayers, AddDatasetMakesTheMapAndZoomsToTheFirstLayerOnly) {
    Project p = Project::create("P");
    p.maps.clear();
    Session s(std::move(p));
    auto r = add_dataset(s, json{{"name", "  Parcels \n"}}, sl_lines("reader", 3),
                         {"note one", "note two"});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(s.project.maps.size(), 1u);
    EXPECT_EQ(s.map().name, "Map");
    const auto id = s.map().layers.at(0).id;
    EXPECT_EQ(*r, (json{{"features", 3}, {"layer", id}}));
    EXPECT_EQ(s.map().layers[0].name, "Parcels");
    ASSERT_EQ(s.log.entries.size(), 2u);
    EXPECT_EQ(s.log.entries[0], (LogEntry{"note one", MessageLevel::Info}));
    EXPECT_EQ(s.log.entries[1], (LogEntry{"note two", MessageLevel::Info}));
    const map::Camera first = s.map().camera;
    EXPECT_FALSE(first == map::Camera{});
    const geom::Coord centre = s.map().center_lon_lat();
    EXPECT_NEAR(centre.x, 11.5, 0.02);
    EXPECT_NEAR(centre.y, 40.5, 0.02);

    // A name of blanks keeps the reader's; the second layer leaves the view.
    auto second = add_dataset(s, json{{"name", " \t"}}, sl_lines("far", 1), {});
    ASSERT_TRUE(second);
    EXPECT_EQ(sl_names(s), (std::vector<std::string>{"far", "Parcels"}));
    EXPECT_EQ(s.map().camera, first);
    auto third = add_dataset(s, json{{"name", 7}}, sl_lines("kept", 1), {});
    ASSERT_TRUE(third);
    EXPECT_EQ(s.map().find_layer((*third)["layer"].get<std::uint32_t>())->name, "kept");
}

TEST(SessionLayers, AddDatasetWithoutGeometryMakesATableAndLogsItsNotes) {
    Session s(Project::create("P"));
    s.project.tables.push_back(StandaloneTable{1, sl_table("one", 0)});
    s.project.tables.push_back(StandaloneTable{2, sl_table("two", 0)});
    s.project.next_table_id = 1;
    const map::Camera camera = s.map().camera;

    auto r = add_dataset(s, json{{"name", " Addresses "}}, sl_table("reader", 4),
                         {"2 rows were malformed and skipped"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"id", 3}, {"table", "Addresses"}}));
    EXPECT_EQ(s.project.next_table_id, 4u);
    ASSERT_EQ(s.project.tables.size(), 3u);
    EXPECT_EQ(s.project.tables[2].id, 3u);
    EXPECT_EQ(s.project.tables[2].dataset.feature_count(), 4u);
    EXPECT_TRUE(s.map().layers.empty());
    EXPECT_EQ(s.map().camera, camera);
    // The reader's notes of a table are shown as a layer's are.
    ASSERT_EQ(s.log.entries.size(), 1u);
    EXPECT_EQ(s.log.entries[0],
              (LogEntry{"2 rows were malformed and skipped", MessageLevel::Info}));

    // Ids wrap past the largest one and are never 0.
    s.project.next_table_id = 0xFFFFFFFFu;
    s.project.tables.push_back(StandaloneTable{0xFFFFFFFFu, sl_table("last", 0)});
    auto wrapped = add_dataset(s, json::object(), sl_table("next", 0), {});
    ASSERT_TRUE(wrapped);
    EXPECT_EQ((*wrapped)["id"], 4);
    EXPECT_EQ(s.project.next_table_id, 5u);
}

TEST(SessionLayers, LayerListParam) {
    Session s(Project::create("P"));
    std::vector<std::uint32_t> ids;
    for (const char* n : {"Roads", "Rivers", "Lakes"}) ids.push_back(s.add_layer(sl_lines(n)));
    // Added lines go on top of other lines: Lakes, Rivers, Roads.
    ASSERT_EQ(sl_names(s), (std::vector<std::string>{"Lakes", "Rivers", "Roads"}));
    const auto roads = ids[0];

    struct Case {
        json params;
        std::optional<std::vector<std::uint32_t>> ids;
        std::string error;
    };
    json too_many = json::array();
    for (int i = 0; i < 10001; ++i) too_many.push_back("Roads");
    const std::vector<Case> cases = {
        {{{"layer", json::array({"Roads", roads, "roads"})}},
         std::vector<std::uint32_t>{roads},
         ""},
        {{{"layer", json::array({"Lakes", std::to_string(roads)})}},
         std::vector<std::uint32_t>{ids[2], roads},
         ""},
        {{{"layer", "rivers"}}, std::vector<std::uint32_t>{ids[1]}, ""},
        {{{"layer", json::array({"Roads", true})}}, std::nullopt, "each layer is a name or an id"},
        {{{"layer", json::array()}}, std::nullopt, "name at least one layer (\"layer\")"},
        {{{"layer", too_many}}, std::nullopt, "at most 10000 layers at a time"},
        {{{"layer", json::array({"Roads", "Canals"})}}, std::nullopt, "no layer named 'Canals'"},
        {{{"layer", 99}}, std::nullopt, "no layer with id 99"},
    };
    for (const auto& c : cases) {
        auto r = s.layer_list_param(c.params);
        if (c.ids) {
            ASSERT_TRUE(r) << c.params.dump() << ": " << r.error();
            EXPECT_EQ(*r, *c.ids) << c.params.dump();
        } else {
            ASSERT_FALSE(r) << c.params.dump().substr(0, 80);
            EXPECT_EQ(r.error(), c.error);
        }
    }

    // By default: the selection in effect in map order, while it was made
    // around the active layer.
    s.set_layer_selection({roads, ids[2]}, roads);
    auto selected = s.layer_list_param(json::object());
    ASSERT_TRUE(selected);
    EXPECT_EQ(*selected, (std::vector<std::uint32_t>{ids[2], roads}));
    // Adding a layer narrows the selection in effect to the new layer.
    const auto added = s.add_layer(sl_lines("Canals"));
    selected = s.layer_list_param(json::object());
    ASSERT_TRUE(selected);
    EXPECT_EQ(*selected, std::vector<std::uint32_t>{added});
    s.selection.active_layer.reset();
    s.selection.layers.clear();
    s.selection.anchor.reset();
    auto none = s.layer_list_param(json::object());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "select a layer in the Layers pane first");
}

TEST(SessionLayers, MoveLayerStep) {
    Session s(Project::create("P"));
    for (const char* n : {"C", "B", "A"}) s.add_layer(sl_lines(n));
    ASSERT_EQ(sl_names(s), (std::vector<std::string>{"A", "B", "C"}));
    ASSERT_TRUE(s.move_layer_step(json{{"layer", "A"}}, +1));
    EXPECT_EQ(sl_names(s), (std::vector<std::string>{"B", "A", "C"}));
    ASSERT_TRUE(s.move_layer_step(json{{"layer", "a"}}, -1));
    EXPECT_EQ(sl_names(s), (std::vector<std::string>{"A", "B", "C"}));
    for (const auto& [params, step] :
         {std::pair{json{{"layer", "A"}}, -1}, std::pair{json{{"layer", "C"}}, +1}}) {
        auto r = s.move_layer_step(params, step);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "the layer can't move further");
        EXPECT_EQ(sl_names(s), (std::vector<std::string>{"A", "B", "C"}));
    }
    auto unknown = s.move_layer_step(json{{"layer", "D"}}, +1);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "no layer named 'D'");
}

// A project whose layout has a frame of the active map and one of another
// map, each with a legend leaving out `exclude`.
map::Element sl_element(std::uint32_t id, map::ElementKind kind) {
    map::Element e;
    e.id = id;
    e.kind = std::move(kind);
    return e;
}

void sl_two_legends(Session& s, const std::vector<std::string>& exclude) {
    Layout layout;
    layout.name = "L";
    layout.elements.push_back(sl_element(1, map::ElementKind::MapFrame{.map = "MAP"}));
    layout.elements.push_back(sl_element(2, map::ElementKind::MapFrame{.map = "Other"}));
    layout.elements.push_back(
        sl_element(3, map::ElementKind::Legend{.frame = 1, .exclude = exclude}));
    layout.elements.push_back(
        sl_element(4, map::ElementKind::Legend{.frame = 2, .exclude = exclude}));
    layout.elements.push_back(sl_element(5, map::ElementKind::Picture{}));
    s.project.layouts.push_back(std::move(layout));
}

const std::vector<std::string>& sl_excluded(const Session& s, std::size_t element) {
    return std::get<map::ElementKind::Legend>(
               s.project.layouts.at(0).elements.at(element).kind.value)
        .exclude;
}

TEST(SessionLayers, RemovingMendsOnlyTheLegendsOfTheActiveMap) {
    Session s(Project::create("P"));
    ASSERT_EQ(s.map().name, "Map");
    const auto first = s.add_layer(sl_lines("Roads"));
    const auto second = s.add_layer(sl_lines("Rivers"));
    s.map_mut().first.find_layer(second)->name = "ROADS";  // two layers share the name
    const auto lakes = s.add_layer(sl_lines("Lakes"));
    sl_two_legends(s, {"roads", "Lakes", "RoAdS"});

    s.remove_layers({first, 12345});
    EXPECT_EQ(sl_names(s), (std::vector<std::string>{"Lakes", "ROADS"}));
    EXPECT_EQ(sl_excluded(s, 2), (std::vector<std::string>{"roads", "Lakes", "RoAdS"}));

    s.remove_layers({second});
    EXPECT_EQ(sl_excluded(s, 2), std::vector<std::string>{"Lakes"});
    EXPECT_EQ(sl_excluded(s, 3), (std::vector<std::string>{"roads", "Lakes", "RoAdS"}));
    s.remove_layers({lakes});
    EXPECT_TRUE(sl_excluded(s, 2).empty());
}

TEST(SessionLayers, RenamingMendsTheLegends) {
    struct Case {
        std::vector<std::string> layers;  // the first is renamed from Roads to Streets
        std::vector<std::string> exclude;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"Roads"}, {"roads", "Lakes"}, {"Streets", "Lakes"}},
        // Streets already names another layer: the old entry goes.
        {{"Roads", "Streets"}, {"roads", "Lakes"}, {"Lakes"}},
        // ... and an entry already naming it stays, once.
        {{"Roads", "Streets"}, {"streets", "ROADS"}, {"streets"}},
        {{"Roads"}, {"Streets", "roads", "x"}, {"Streets", "x"}},
        // Another layer still called Roads keeps the references valid.
        {{"Roads", "roads"}, {"roads"}, {"roads"}},
    };
    for (const auto& c : cases) {
        Session s(Project::create("P"));
        std::vector<std::uint32_t> ids;
        for (const auto& n : c.layers) ids.push_back(s.add_layer(sl_lines(n)));
        // Names exactly as the case gives them, clashes and all.
        for (std::size_t i = 0; i < ids.size(); ++i)
            s.map_mut().first.find_layer(ids[i])->name = c.layers[i];
        sl_two_legends(s, c.exclude);
        s.map_mut().first.find_layer(ids[0])->name = "Streets";
        s.update_layer_name_refs("Roads", "Streets");
        EXPECT_EQ(sl_excluded(s, 2), c.expected) << c.layers.size() << " " << c.exclude[0];
        EXPECT_EQ(sl_excluded(s, 3), c.exclude);
    }
}

}  // namespace
}  // namespace orvella::engine
