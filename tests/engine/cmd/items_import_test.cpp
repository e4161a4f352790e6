// Maps imported from map files and projects, layers added from layer files,
// projects started from templates and layers made from layer templates; run
// through the session.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/project/document.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace items_import_test {

using nlohmann::json;
namespace eng = orvella::engine;
namespace omap = orvella::map;
namespace odata = orvella::data;
using orvella::geom::GeometryType;

// One point feature with one text value, so a layer that went through a file can be checked for
// having kept its data by a feature count of 1.
odata::Dataset import_dataset(const std::string& name) {
    odata::Dataset ds(name, GeometryType::Point,
                      {odata::Field{"name", odata::FieldType::Text, {}}});
    ds.push_feature(orvella::geom::Geometry::point(1, 2), {odata::Value::text("a")});
    return ds;
}

std::string import_project_text(const eng::Project& p) {
    std::string out;
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and can't be used in a
    // function that returns a string.
    EXPECT_TRUE(p.serialize(out));
    return out;
}

// A project of maps with these names, each with one layer named after it.
eng::Project import_project_of(const std::vector<std::string>& names) {
    eng::Project p = eng::Project::create("Source");
    // A new project comes with a map of its own. It is dropped so that the project holds the named
    // maps and nothing else, which the tests of counts and names rely on.
    p.maps.clear();
    for (const auto& n : names) {
        omap::Map m = omap::Map::create(n);
        // The id is taken from the map's own counter before the layer is built, because
        // from_dataset needs it. Since each map here is new and gets one layer, ids of different
        // maps may be equal.
        const std::uint32_t id = m.take_next_layer_id();
        m.add_layer(omap::Layer::from_dataset(id, import_dataset(n + " layer")));
        p.maps.push_back(std::move(m));
    }
    return p;
}

// Names in the order the project holds them, so a comparison checks the order of the maps as well
// as their names.
std::vector<std::string> import_map_names(const eng::Session& s) {
    std::vector<std::string> out;
    for (const auto& m : s.project.maps) out.push_back(m.name);
    return out;
}

// An imported map gets a free name, goes to the end of the list and becomes active together with
// its layer. Each import is one undo step.
TEST(ItemsImport, MapFileNamesTheMapFreelyAndActivatesIt) {
    eng::Session s(eng::Project::create("P"));
    // Set up so that two names are taken: "roads" equals "Roads" when case is ignored, and "Roads
    // (2)" is the next candidate. The first free name is therefore "Roads (3)".
    s.project.maps[0].name = "roads";
    s.project.maps.push_back(omap::Map::create("Roads (2)"));
    const std::string map_text =
        eng::document::write_map_text(import_project_of({"Roads"}).maps[0]);

    auto r = s.run("map.import", json{{"text", map_text}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"maps", json::array({"Roads (3)"})}}));
    EXPECT_EQ(import_map_names(s), (std::vector<std::string>{"roads", "Roads (2)", "Roads (3)"}));
    // Index 2 is the third and last map, the one just imported.
    EXPECT_EQ(s.project.active_map, 2u);
    ASSERT_TRUE(s.selection.active_layer.has_value());
    // The selection must point into the new map: the id is looked up in the active map and has to
    // give the imported layer. The assertion above guards the dereference.
    EXPECT_EQ(s.map().find_layer(*s.selection.active_layer)->name, "Roads layer");
    // The number always follows the map's own name.
    r = s.run("map.import", json{{"text", map_text}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"maps", json::array({"Roads (4)"})}}));
    // Two undos for two imports. They take away "Roads (4)" and then "Roads (3)", and leave the
    // maps that were there before the first import.
    ASSERT_TRUE(s.undo());
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(import_map_names(s), (std::vector<std::string>{"roads", "Roads (2)"}));
}

// More maps than the limit is no error: the rest are left out without a refusal, and the reply
// names those that were taken.
TEST(ItemsImport, ProjectGivesItsFirstHundredMaps) {
    std::vector<std::string> names;
    // Makes M0 to M149. The first hundred end at M99, so M100 to M149 must not arrive.
    for (int i = 0; i < 150; ++i) names.push_back("M" + std::to_string(i));
    const std::string text = import_project_text(import_project_of(names));
    eng::Session s(eng::Project::create("P"));
    auto r = s.run("map.import", json{{"text", text}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ((*r)["maps"].size(), 100u);
    EXPECT_EQ((*r)["maps"][0], "M0");
    EXPECT_EQ((*r)["maps"][99], "M99");
    // One map of the new project plus 100 imported ones give 101, and the active index 100 is the
    // last of them.
    EXPECT_EQ(s.project.maps.size(), 101u);
    EXPECT_EQ(s.project.active_map, 100u);
    // The source project is called "Source". An import takes its maps but not its name.
    EXPECT_EQ(s.project.name, "P");
}

// Names are settled one after another, each against the project's maps and those already imported
// in the same run.
TEST(ItemsImport, MapsInOneImportAvoidEachOther) {
    const std::string text = import_project_text(import_project_of({"Map", "map", "Other"}));
    eng::Session s(eng::Project::create("P"));
    auto r = s.run("map.import", json{{"text", text}});
    ASSERT_TRUE(r) << r.error();
    // "Map" meets the project's own map and becomes "Map (2)". "map" equals it without case, finds
    // 2 taken too and becomes "map (3)" in its own spelling. "Other" is free and stays.
    EXPECT_EQ(*r, (json{{"maps", json::array({"Map (2)", "map (3)", "Other"})}}));
    // Four maps now, and index 3 is the last one imported.
    EXPECT_EQ(s.project.active_map, 3u);
}

TEST(ItemsImport, MapImportRefusals) {
    eng::Session s(eng::Project::create("P"));
    // Valid JSON of the wrong shape, an object whose name has the wrong type and text that isn't
    // JSON must all end in the same message, which names the kinds of file the command accepts.
    for (const char* bad : {"[]", "{\"name\": 3}", "not json"}) {
        auto r = s.run("map.import", json{{"text", bad}});
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().find("not an Orvella map file, project or package"), std::string::npos)
            << r.error();
    }
    auto r = s.run("map.import", json::object());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("path or text is required"), std::string::npos) << r.error();
    // The map the project started with must be the only one left after the refusals.
    EXPECT_EQ(s.project.maps.size(), 1u);
}

// Both import commands take a path in place of the text and read the file themselves. The contents
// come from the same writers that the text tests use.
TEST(ItemsImport, ItemFilesAreReadFromPaths) {
    const orvella::tests::TempDir dir;
    const std::string map_path =
        dir.put("roads.ovramap",
                eng::document::write_map_text(import_project_of({"Roads"}).maps[0]))
            .string();
    const std::string layer_path =
        dir.put("wells.ovralyr", eng::document::write_layer_text(
                                     omap::Layer::from_dataset(3, import_dataset("Wells"))))
            .string();

    eng::Session s(eng::Project::create("P"));
    auto r = s.run("map.import", json{{"path", map_path}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"maps", json::array({"Roads"})}}));
    r = s.run("layer.addLayerFile", json{{"path", layer_path}});
    ASSERT_TRUE(r) << r.error();
    // The reply gives the id of the new layer, which is looked up in the active map to check the
    // name from the file.
    EXPECT_EQ(s.map().find_layer((*r)["layer"].get<std::uint32_t>())->name, "Wells");
    const std::string missing = (dir.dir / "gone.ovralyr").string();
    r = s.run("layer.addLayerFile", json{{"path", missing}});
    ASSERT_FALSE(r);
    // A file that can't be read is reported with its path in front. What follows the colon is left
    // open by this test.
    EXPECT_NE(r.error().find(missing + ": "), std::string::npos) << r.error();
}

// The same file can be added again and again: each run makes a separate layer with a new id and a
// free name, and makes that layer active.
TEST(ItemsImport, LayerFileAddsANumberedLayer) {
    eng::Session s(eng::Project::create("P"));
    omap::Layer layer = omap::Layer::from_dataset(7, import_dataset("Wells"));
    // Set to a value other than the 0 a new layer starts with, so the check below shows that the
    // look comes from the file.
    layer.transparency = 25.f;
    const std::string text = eng::document::write_layer_text(layer);
    std::vector<std::uint32_t> ids;
    // The loop runs the same text three times. "Wells" is free at first, then the numbers 2 and 3
    // follow.
    for (const char* expected : {"Wells", "Wells (2)", "Wells (3)"}) {
        auto r = s.run("layer.addLayerFile", json{{"text", text}});
        ASSERT_TRUE(r) << r.error();
        const std::uint32_t id = (*r)["layer"].get<std::uint32_t>();
        ids.push_back(id);
        const omap::Layer* added = s.map().find_layer(id);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->name, expected);
        // An exact comparison of floats works here because 25 has an exact binary form.
        EXPECT_EQ(added->transparency, 25.f);
        EXPECT_EQ(added->dataset.feature_count(), 1u);
        EXPECT_EQ(s.selection.active_layer, id);
    }
    // The file holds id 7 each time, yet the layers must get different ids; otherwise find_layer
    // could not tell them apart.
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    auto r = s.run("layer.addLayerFile", json{{"text", "{\"name\": 1}"}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("not an Orvella layer file: "), std::string::npos) << r.error();
    // Three layers from the loop and none from the refused text.
    EXPECT_EQ(s.map().layers.size(), 3u);
}

// The template gives the maps, but the project's name comes from the parameter and the file path
// is cleared, so that the new project isn't tied to the file of the old one.
TEST(ItemsImport, TemplateStartsANewUnsavedProject) {
    eng::Project tpl = import_project_of({"Base"});
    // Differs from the expected names below, so a project that took its name from the template
    // would fail the test.
    tpl.name = "Template name";
    const std::string text = import_project_text(tpl);
    const std::string long_name(300, 'x');
    struct Case {
        json name;
        std::string expected;
    };
    // A name that is absent, blank or not a string falls back to "Untitled". Others are trimmed
    // and cut at 200 characters, so 300 letters leave 200.
    const Case cases[] = {
        {json(), "Untitled"},
        {json("   "), "Untitled"},
        {json(7), "Untitled"},
        {json("  Survey "), "Survey"},
        {json(long_name), std::string(200, 'x')},
    };
    for (const auto& c : cases) {
        eng::Session s(eng::Project::create("Old"));
        // Gives the old project a path, so the check that it is gone afterwards means something.
        // Nothing in the test writes to it.
        s.project_state.path = "/tmp/old.ovra";
        json params{{"text", text}};
        // A null in the table stands for a call without the name key, not for a key with the value
        // null.
        if (!c.name.is_null()) params["name"] = c.name;
        auto r = s.run("project.fromTemplate", params);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(s.project.name, c.expected);
        EXPECT_FALSE(s.project_state.path.has_value());
        EXPECT_EQ(import_map_names(s), (std::vector<std::string>{"Base"}));
        ASSERT_TRUE(s.selection.active_layer.has_value());
    }
}

// A template that can't be read must leave the open project as it was, with its name and its path.
TEST(ItemsImport, FailedTemplateKeepsTheProject) {
    eng::Project newer = import_project_of({"Base"});
    // Format 2 is above what the reader accepts. The text is otherwise a complete project, so the
    // format number is what gets it refused.
    newer.format = 2;
    const std::string newer_text = import_project_text(newer);
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"[1]", "not an Orvella template: "},
        {newer_text, "this project was saved by a newer Orvella (format 2)"},
    };
    for (const auto& c : cases) {
        eng::Session s(eng::Project::create("Old"));
        s.project_state.path = "/tmp/old.ovra";
        auto r = s.run("project.fromTemplate", json{{"text", c.text}});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        // Here npos is the wanted result: the error for a template must not speak of an "Orvella
        // project", the wording meant for another kind of file.
        EXPECT_EQ(r.error().find("Orvella project"), std::string::npos) << r.error();
        EXPECT_EQ(s.project.name, "Old");
        // The path must survive the failure too, or the old project would lose the link to its
        // file.
        EXPECT_EQ(s.project_state.path, "/tmp/old.ovra");
    }
}

// Pins the id, default name, geometry and fields of seven templates. Changing one of them in the
// engine needs the same change in this table.
TEST(ItemsImport, LayerTemplatesMakeEmptyLayers) {
    struct Case {
        std::string id;
        std::string name;
        GeometryType geometry;
        // Names and types in the order the layer must hold them, since the check goes by position.
        std::vector<std::pair<std::string, odata::FieldType>> fields;
    };
    using FT = odata::FieldType;
    const Case cases[] = {
        {"points", "Points", GeometryType::Point, {{"name", FT::Text}, {"notes", FT::Text}}},
        {"lines", "Lines", GeometryType::Polyline, {{"name", FT::Text}, {"notes", FT::Text}}},
        {"polygons", "Polygons", GeometryType::Polygon, {{"name", FT::Text}, {"notes", FT::Text}}},
        {"places",
         "Places",
         GeometryType::Point,
         {{"name", FT::Text},
          {"category", FT::Text},
          {"address", FT::Text},
          {"rating", FT::Double}}},
        {"routes",
         "Routes",
         GeometryType::Polyline,
         {{"name", FT::Text}, {"surface", FT::Text}, {"length_km", FT::Double}}},
        {"areas",
         "Areas",
         GeometryType::Polygon,
         {{"name", FT::Text}, {"land_use", FT::Text}, {"area_km2", FT::Double}}},
        {"observations",
         "Observations",
         GeometryType::Point,
         {{"observer", FT::Text},
          {"date", FT::Text},
          {"species", FT::Text},
          {"count", FT::Integer}}},
    };
    for (const auto& c : cases) {
        eng::Session s(eng::Project::create("P"));
        // A blank name counts as none, so the layer takes the template's own name.
        auto r = s.run("layer.template", json{{"template", c.id}, {"name", "   "}});
        ASSERT_TRUE(r) << c.id << ": " << r.error();
        const std::uint32_t id = (*r)["layer"].get<std::uint32_t>();
        const omap::Layer* layer = s.map().find_layer(id);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->name, c.name);
        EXPECT_EQ(layer->dataset.geometry_type, c.geometry);
        EXPECT_EQ(layer->dataset.feature_count(), 0u);
        // Stops the test when the number of fields differs, because the loop below uses the same
        // index in both lists.
        ASSERT_EQ(layer->dataset.fields.size(), c.fields.size()) << c.id;
        for (std::size_t i = 0; i < c.fields.size(); ++i) {
            EXPECT_EQ(layer->dataset.fields[i].name, c.fields[i].first);
            EXPECT_EQ(layer->dataset.fields[i].ty, c.fields[i].second);
            EXPECT_FALSE(layer->dataset.fields[i].alias.has_value());
        }
        // The label field is "name" for the observations template as well, although its list of
        // fields has no such entry.
        EXPECT_EQ(layer->labels.default_class.field, "name") << c.id;
        EXPECT_EQ(s.selection.active_layer, id);
    }
}

TEST(ItemsImport, LayerTemplateNamesAndRefusals) {
    eng::Session s(eng::Project::create("P"));
    // Leaves the project without a map. The command then has to make one called "Map" to hold the
    // layer.
    s.project.maps.clear();
    auto r = s.run("layer.template", json{{"template", "routes"}, {"name", " Trails "}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(s.project.maps.size(), 1u);
    EXPECT_EQ(s.project.maps[0].name, "Map");
    // "trails" equals the existing "Trails" without case, so it gets a number and keeps its own
    // spelling.
    r = s.run("layer.template", json{{"template", "routes"}, {"name", "trails"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(s.map().find_layer((*r)["layer"].get<std::uint32_t>())->name, "trails (2)");

    struct Case {
        json params;
        std::string error;
    };
    // Template ids must match exactly: a capital letter or a leading space makes them unknown, and
    // the error quotes them as sent. A value that isn't a string is treated like an absent one.
    const Case cases[] = {
        {json{{"template", "Points"}}, "unknown layer template 'Points'"},
        {json{{"template", " points"}}, "unknown layer template ' points'"},
        {json{{"template", 1}}, "template is required"},
        {json::object(), "template is required"},
    };
    for (const auto& c : cases) {
        auto e = s.run("layer.template", c.params);
        ASSERT_FALSE(e) << c.params.dump();
        EXPECT_NE(e.error().find(c.error), std::string::npos) << e.error();
    }
    // Still the two layers made above the table, so the refused calls added none.
    EXPECT_EQ(s.map().layers.size(), 2u);
}

}  // namespace items_import_test
