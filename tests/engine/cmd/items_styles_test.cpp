// Style items and the project's colour ramps: made, read from files, applied,
// deleted; run through the session.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/items.hpp"
#include "engine/project/doc_catalogue.hpp"
#include "engine/project/document.hpp"
#include "engine/session.hpp"
#include "map/style/ramp_file.hpp"

namespace items_styles_test {

using nlohmann::json;
namespace eng = orvella::engine;
namespace omap = orvella::map;
namespace odata = orvella::data;
using orvella::geom::GeometryType;

// Fields are all of type Text, as these tests care about field names and not about values. No
// features are added.
odata::Dataset styles_dataset(const std::string& name, GeometryType g,
                              std::vector<std::string> fields) {
    std::vector<odata::Field> list;
    for (auto& f : fields) list.push_back(odata::Field{f, odata::FieldType::Text, {}});
    return odata::Dataset(name, g, std::move(list));
}

// A project with a line layer and a polygon layer. The order of the members matters: s must come
// first because the starting values of roads and parks call it, and Parks is added last, which
// makes it the active layer.
struct StylesFixture {
    eng::Session s{eng::Project::create("P")};
    std::uint32_t roads =
        s.add_layer(styles_dataset("Roads", GeometryType::Polyline, {"name", "kind"}));
    std::uint32_t parks = s.add_layer(styles_dataset("Parks", GeometryType::Polygon, {"title"}));

    // Looks the layer up anew on each call and dereferences the result, so the id must belong to
    // the active map. The tests call it again after adding a layer and don't keep a reference
    // across that.
    omap::Layer& layer(std::uint32_t id) { return *s.map_mut().first.find_layer(id); }
    // Roads with a look of its own: the transparency given, labels on, by "kind".
    omap::Layer& styled_roads(float transparency) {
        // Returns the layer itself, so a caller can go on changing it, as the apply test does with
        // the label size.
        omap::Layer& l = layer(roads);
        l.transparency = transparency;
        l.labels.enabled = true;
        l.labels.default_class.field = "kind";
        return l;
    }
    std::string error_of(std::string_view cmd, const json& params) {
        auto r = s.run(cmd, params);
        return r ? std::string("<ok>") : r.error();
    }
    // In stored order, which shows where a replaced style ends up.
    std::vector<std::string> style_names() const {
        std::vector<std::string> out;
        for (const auto& st : s.project.styles) out.push_back(st.name);
        return out;
    }
};

// Sets name and geometry and leaves the rest of the look at its defaults.
eng::StyleItem styles_item(const std::string& name, GeometryType g) {
    eng::StyleItem item;
    item.name = name;
    item.geometry = g;
    return item;
}

// Calls add_item directly, without a session, to pin the rules for names: trimmed, "Style" when
// blank, cut at 200 characters, and unique without regard to case.
TEST(ItemsStyles, AddItemCleansTheNameAndReplacesByCase) {
    eng::Project p = eng::Project::create("P");
    eng::styles::add_item(p, styles_item("  Roads ", GeometryType::Polyline));
    eng::styles::add_item(p, styles_item("Parks", GeometryType::Polygon));
    eng::styles::add_item(p, styles_item(" \t ", GeometryType::Point));
    // Replaces "Roads" by removing it and adding the new style at the end. That is why Parks moves
    // to the front and four calls leave three styles.
    eng::styles::add_item(p, styles_item("ROADS", GeometryType::Point));
    ASSERT_EQ(p.styles.size(), 3u);
    EXPECT_EQ(p.styles[0].name, "Parks");
    EXPECT_EQ(p.styles[1].name, "Style");
    EXPECT_EQ(p.styles[2].name, "ROADS");
    EXPECT_EQ(p.styles[2].geometry, GeometryType::Point);
    // Cut by characters, not bytes.
    std::string long_name;
    // Each "é" takes two bytes in UTF-8, so the name has 250 characters in 500 bytes. Cut at 200
    // characters it has 400 bytes, while a cut at 200 bytes would keep half as many.
    for (int i = 0; i < 250; ++i) long_name += "é";
    eng::styles::add_item(p, styles_item(long_name, GeometryType::Point));
    EXPECT_EQ(p.styles.back().name.size(), 400u);
}

// A style takes renderer, labels, transparency and geometry type from the layer and keeps no tie
// to it.
TEST(ItemsStyles, NewCopiesTheLayerLook) {
    StylesFixture f;
    const omap::Layer& roads = f.styled_roads(35.f);
    // Copied before the command runs, so the style is compared with the look the layer had at that
    // moment.
    const omap::Renderer renderer = roads.renderer;
    const omap::Labeling labels = roads.labels;

    auto r = f.s.run("style.new", json{{"layer", "Roads"}, {"name", " Main roads "}});
    ASSERT_TRUE(r) << r.error();
    // The reply gives the name after trimming, and the layer was found by its name.
    EXPECT_EQ(*r, (json{{"style", "Main roads"}}));
    ASSERT_EQ(f.s.project.styles.size(), 1u);
    const eng::StyleItem& st = f.s.project.styles[0];
    EXPECT_EQ(st.geometry, GeometryType::Polyline);
    EXPECT_EQ(st.renderer, renderer);
    EXPECT_EQ(st.labels, labels);
    EXPECT_EQ(st.transparency, 35.f);
    // A copy: changing the layer later leaves the style alone.
    f.layer(f.roads).transparency = 80.f;
    EXPECT_EQ(f.s.project.styles[0].transparency, 35.f);
}

// Covers which layer and which name style.new picks when they are left out or blank, and what
// happens when the name is taken.
TEST(ItemsStyles, NewNamesAndReplacement) {
    StylesFixture f;
    // The active layer (Parks, added last) and its own name for a blank name.
    auto r = f.s.run("style.new", json{{"name", "   "}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"style", "Parks"}}));
    // The layer may be given by id as well as by name.
    ASSERT_TRUE(f.s.run("style.new", json{{"layer", f.roads}, {"name", "Look"}}));
    ASSERT_TRUE(f.s.run("style.new", json{{"layer", f.parks}, {"name", "other"}}));
    ASSERT_TRUE(f.s.run("style.new", json{{"layer", f.parks}, {"name", "LOOK"}}));
    // "LOOK" takes the place of "Look" but goes to the end, behind "other". Its geometry below
    // shows that the whole style was replaced and not just renamed.
    EXPECT_EQ(f.style_names(), (std::vector<std::string>{"Parks", "other", "LOOK"}));
    EXPECT_EQ(f.s.project.styles.back().geometry, GeometryType::Polygon);

    const std::string long_name(250, 'n');
    r = f.s.run("style.new", json{{"name", long_name}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"style", long_name}}));
    // The reply above repeats all 250 letters, but the stored name is cut to 200. For long names
    // the two differ.
    EXPECT_EQ(f.s.project.styles.back().name, std::string(200, 'n'));

    EXPECT_NE(f.error_of("style.new", json{{"layer", "Nope"}}).find("no layer named 'Nope'"),
              std::string::npos);
    // A session without layers has no active one to fall back on, so the command must ask for a
    // selection.
    eng::Session empty(eng::Project::create("P"));
    auto refused = empty.run("style.new", json::object());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("select a layer in the Layers pane first"), std::string::npos);
}

// Reading a style file has a limit of 1000 styles, and what lies beyond it is left out without an
// error.
TEST(ItemsStyles, AddReadsAStyleFile) {
    StylesFixture f;
    std::vector<eng::StyleItem> items;
    // Makes s0 to s1199. The first thousand end at s999, which must be the last one stored.
    for (int i = 0; i < 1200; ++i)
        items.push_back(styles_item("s" + std::to_string(i), GeometryType::Point));
    auto r = f.s.run("style.add", json{{"text", eng::doc::write_style_file(items)}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"added", 1000}}));
    ASSERT_EQ(f.s.project.styles.size(), 1000u);
    EXPECT_EQ(f.s.project.styles.back().name, "s999");

    // A later style of the file replaces an earlier one of its name.
    eng::Session s2(eng::Project::create("P"));
    const std::vector<eng::StyleItem> twice = {styles_item("A", GeometryType::Point),
                                               styles_item("a", GeometryType::Polygon)};
    r = s2.run("style.add", json{{"text", eng::doc::write_style_file(twice)}});
    ASSERT_TRUE(r) << r.error();
    // The reply counts the styles taken from the file, not those that remain: "a" replaced "A", so
    // two were added and one is left, with the geometry of the later one.
    EXPECT_EQ(*r, (json{{"added", 2}}));
    ASSERT_EQ(s2.project.styles.size(), 1u);
    EXPECT_EQ(s2.project.styles[0].geometry, GeometryType::Polygon);

    // An object in place of a list, a list whose entry has a name of the wrong type, and text that
    // isn't JSON. They must fail alike and leave the one stored style alone.
    for (const char* bad : {"{}", "[{\"name\": 1}]", "nope"}) {
        auto e = s2.run("style.add", json{{"text", bad}});
        ASSERT_FALSE(e) << bad;
        EXPECT_NE(e.error().find("not an Orvella style file: "), std::string::npos) << e.error();
    }
    EXPECT_EQ(s2.project.styles.size(), 1u);
    EXPECT_NE(f.error_of("style.add", json::object()).find("path or text is required"),
              std::string::npos);
}

// One command accepts three kinds of file and finds out from the text which it has. The same
// source session is written in all three forms.
TEST(ItemsStyles, ImportTakesFeatureLayersOfLayerMapAndProjectFiles) {
    StylesFixture source;
    // A mark on Roads, so that the test can tell a style taken from the layer from one with
    // default values.
    source.layer(source.roads).transparency = 12.f;
    // A layer without geometry, present in the map and the project text. The expected names leave
    // it out.
    source.s.add_layer(styles_dataset("Sites", GeometryType::None, {"id"}));
    const std::string layer_text = eng::document::write_layer_text(source.layer(source.roads));
    const std::string map_text = eng::document::write_map_text(source.s.map());
    std::string project_text;
    ASSERT_TRUE(source.s.project.serialize(project_text));

    struct Case {
        std::string text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {layer_text, {"Roads"}},
        // The table layer gives no style.
        {map_text, {"Parks", "Roads"}},
        {project_text, {"Parks", "Roads"}},
    };
    for (const auto& c : cases) {
        eng::Session s(eng::Project::create("Q"));
        auto r = s.run("style.import", json{{"text", c.text}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, (json{{"imported", c.names.size()}}));
        std::vector<std::string> names;
        for (const auto& st : s.project.styles) names.push_back(st.name);
        // Sorted because this test leaves the order of the imported styles open.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
        const auto roads =
            std::find_if(s.project.styles.begin(), s.project.styles.end(),
                         [](const eng::StyleItem& st) { return st.name == "Roads"; });
        // Must stop the test when the style is missing, since the lines below dereference the
        // iterator.
        ASSERT_NE(roads, s.project.styles.end());
        EXPECT_EQ(roads->geometry, GeometryType::Polyline);
        EXPECT_EQ(roads->transparency, 12.f);
    }
}

// A readable project with nothing to take a style from is an error of its own, apart from a text
// that isn't one of the accepted files.
TEST(ItemsStyles, ImportRefusals) {
    // A project whose only layers are a table and a raster.
    eng::Session source(eng::Project::create("R"));
    source.add_layer(styles_dataset("Sites", GeometryType::None, {"id"}));
    // Built on a polygon dataset on purpose: its geometry type alone would let it pass as a
    // feature layer, so the refusal shows that the import also looks at the raster part.
    omap::Layer raster =
        omap::Layer::from_dataset(90, styles_dataset("Image", GeometryType::Polygon, {}));
    raster.raster = omap::RasterLayer{};
    raster.raster->path = "/nowhere/image.tif";
    source.map_mut().first.add_layer(std::move(raster));
    std::string text;
    ASSERT_TRUE(source.project.serialize(text));

    eng::Session s(eng::Project::create("Q"));
    auto r = s.run("style.import", json{{"text", text}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("no feature layers to take styles from"), std::string::npos)
        << r.error();
    r = s.run("style.import", json{{"text", "[1, 2]"}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("not an Orvella layer file, map file or project"), std::string::npos)
        << r.error();
    // Neither refusal may leave a style behind.
    EXPECT_TRUE(s.project.styles.empty());
}

// Applying replaces the look of the layer in one undoable step. The style is found without regard
// to case, and the geometry types must agree.
TEST(ItemsStyles, ApplyGivesTheLookToALayerOfTheSameKind) {
    StylesFixture f;
    // Changes the label size on top of the fixture's look, to show that label settings other than
    // the field are carried over as well.
    f.styled_roads(40.f).labels.default_class.size = 18.f;
    ASSERT_TRUE(f.s.run("style.new", json{{"layer", f.roads}, {"name", "Wide"}}));
    const eng::StyleItem style = f.s.project.styles[0];
    // The field differs from the style's "kind" in case alone, which must still count as the same
    // field.
    const std::uint32_t lanes =
        f.s.add_layer(styles_dataset("Lanes", GeometryType::Polyline, {"KIND"}));

    auto r = f.s.run("style.apply", json{{"layer", lanes}, {"name", "wide"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    const omap::Layer& after = f.layer(lanes);
    EXPECT_EQ(after.renderer, style.renderer);
    EXPECT_EQ(after.transparency, 40.f);
    EXPECT_TRUE(after.labels.enabled);
    // Found in the data with its case ignored: the style's field stays.
    EXPECT_EQ(after.labels.default_class.field, "kind");
    EXPECT_EQ(after.labels.default_class.size, 18.f);
    ASSERT_TRUE(f.s.undo());
    // Back to the 0 that the layer started with.
    EXPECT_EQ(f.layer(lanes).transparency, 0.f);
}

// The other side of the field rule: when the layer's data lacks the field the style labels by, the
// layer keeps its own label field and takes the rest.
TEST(ItemsStyles, ApplyKeepsTheLabelFieldTheDataLacks) {
    StylesFixture f;
    omap::Layer& roads = f.layer(f.roads);
    roads.labels.default_class.field = "kind";
    roads.labels.default_class.size = 22.f;
    ASSERT_TRUE(f.s.run("style.new", json{{"layer", f.roads}, {"name", "Wide"}}));
    // Has "label" but no "kind". After applying, the field must still be "label", while the size
    // becomes 22 from the style.
    const std::uint32_t paths =
        f.s.add_layer(styles_dataset("Paths", GeometryType::Polyline, {"label"}));
    f.layer(paths).labels.default_class.field = "label";

    ASSERT_TRUE(f.s.run("style.apply", json{{"layer", "Paths"}, {"name", "Wide"}}));
    EXPECT_EQ(f.layer(paths).labels.default_class.field, "label");
    EXPECT_EQ(f.layer(paths).labels.default_class.size, 22.f);
}

TEST(ItemsStyles, ApplyRefusesAnotherKindAndUnknownNames) {
    StylesFixture f;
    ASSERT_TRUE(f.s.run("style.new", json{{"layer", f.parks}, {"name", "Green"}}));
    f.layer(f.roads).transparency = 5.f;
    // A full copy, so the renderer can be compared after the refused call.
    const omap::Layer before = f.layer(f.roads);
    // The message quotes the style name as typed, "GREEN", and not as stored, "Green". The name
    // was found without regard to case, and the refusal is about the geometry.
    EXPECT_NE(f.error_of("style.apply", json{{"layer", f.roads}, {"name", "GREEN"}})
                  .find("GREEN is a Polygon style; Roads is a Polyline layer"),
              std::string::npos);
    EXPECT_EQ(f.layer(f.roads).renderer, before.renderer);
    EXPECT_EQ(f.layer(f.roads).transparency, 5.f);
    EXPECT_NE(f.error_of("style.apply", json{{"layer", f.roads}}).find("name is required"),
              std::string::npos);
    // Applying does not trim the name, although style.new does, so a leading space makes the style
    // unknown.
    EXPECT_NE(f.error_of("style.apply", json{{"layer", f.roads}, {"name", " Green"}})
                  .find("no style ' Green'"),
              std::string::npos);
}

// The map's stored label placements survive when the layer's label classes have the same names in
// the same order before and after. Otherwise they are dropped.
TEST(ItemsStyles, ApplyClearsKeptPlacementsOnlyWhenClassesDiffer) {
    // Replaces the classes of a layer with new ones that differ from a default class by name
    // alone.
    const auto with_classes = [](omap::Layer& l, std::vector<std::string> names) {
        l.labels.classes.clear();
        for (auto& n : names) {
            omap::LabelClass c;
            c.name = n;
            l.labels.classes.push_back(c);
        }
    };
    struct Case {
        std::vector<std::string> style_classes;
        std::vector<std::string> layer_classes;
        bool kept;
    };
    // The same list, or none on both sides, keeps the placements. Another order, another number of
    // classes or a name that differs in case clears them.
    const Case cases[] = {
        {{"Big", "Small"}, {"Big", "Small"}, true},
        {{}, {}, true},
        {{"Big", "Small"}, {"Small", "Big"}, false},
        {{"Big"}, {"Big", "Small"}, false},
        {{"Big"}, {"big"}, false},
    };
    for (const auto& c : cases) {
        StylesFixture f;
        with_classes(f.layer(f.roads), c.style_classes);
        ASSERT_TRUE(f.s.run("style.new", json{{"layer", f.roads}, {"name", "S"}}));
        const std::uint32_t other =
            f.s.add_layer(styles_dataset("Other", GeometryType::Polyline, {"name"}));
        with_classes(f.layer(other), c.layer_classes);
        // Written straight into the map after the style and both layers are in place, so applying
        // the style is the one step left that can clear it.
        f.s.map_mut().first.stored_label_placements =
            std::vector<std::array<std::int64_t, 3>>{{1, 2, 0}};
        ASSERT_TRUE(f.s.run("style.apply", json{{"layer", other}, {"name", "S"}}));
        EXPECT_EQ(f.s.map().stored_label_placements.has_value(), c.kept) << c.layer_classes.size();
        // The layer takes over the style's classes in each case, whether or not the placements
        // were kept.
        EXPECT_EQ(f.layer(other).labels.classes.size(), c.style_classes.size());
    }
}

// The name may differ in case but must otherwise match, so a trailing space is enough for a
// refusal. This differs from ramp.remove, which trims.
TEST(ItemsStyles, RemoveIgnoresCaseOnly) {
    StylesFixture f;
    ASSERT_TRUE(f.s.run("style.new", json{{"layer", f.parks}, {"name", "Green"}}));
    EXPECT_NE(f.error_of("style.remove", json{{"name", "Green "}}).find("no style 'Green '"),
              std::string::npos);
    EXPECT_NE(f.error_of("style.remove", json::object()).find("name is required"),
              std::string::npos);
    auto r = f.s.run("style.remove", json{{"name", "gREEN"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(f.s.project.styles.empty());
}

// A ramp file of the system's own form holding ramps of these names.
std::string ramps_file(const std::vector<std::string>& names) {
    // Starts as an array and not as a null value, so an empty list of names would still give "[]".
    json list = json::array();
    for (const auto& n : names)
        list.push_back(json{{"name", n}, {"stops", json::array({"#000000", "#FFFFFF"})}});
    return list.dump();
}

// For putting ramps into a project without the command. Dereferences the result of create at once,
// so the kind and the two stops must stay valid input.
omap::Ramp ramps_ramp(const std::string& name) {
    return *omap::Ramp::create(
        name, omap::RampKind::Sequential,
        {{std::nullopt, omap::Color::rgb(1, 2, 3)}, {std::nullopt, omap::Color::rgb(4, 5, 6)}});
}

std::vector<std::string> ramps_names(const eng::Session& s) {
    std::vector<std::string> out;
    for (const auto& r : s.project.ramps) out.push_back(r.name());
    return out;
}

// Ramps follow the same rule as styles: a new one removes the one whose name matches without case
// and goes to the end.
TEST(ItemsRamps, AddReadsTheFileAndReplacesByCase) {
    eng::Session s(eng::Project::create("P"));
    s.project.ramps.push_back(ramps_ramp("Sea"));
    s.project.ramps.push_back(ramps_ramp("Land"));
    auto r = s.run("ramp.add", json{{"text", ramps_file({"SEA", "Fire", "fire"})}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"added", json::array({"SEA", "Fire", "fire"})}}));
    // "SEA" removes "Sea" and goes behind "Land". "Fire" follows and is then replaced by "fire"
    // from the same file. The reply above still lists all three names that were read.
    EXPECT_EQ(ramps_names(s), (std::vector<std::string>{"Land", "SEA", "fire"}));
    // One undo takes back the whole file and brings "Sea" back to its old place.
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(ramps_names(s), (std::vector<std::string>{"Sea", "Land"}));
}

// Covers the optional parameters of ramp.add: how the format is chosen or guessed, how a kind
// given by the caller overrides the one read, and how a name is given to a ramp.
TEST(ItemsRamps, FormatKindAndNameParameters) {
    const std::string qgis = R"(<!DOCTYPE qgis_style><qgis_style version="2"><colorramps>
<colorramp type="preset" name="Picks"><prop k="preset_color_0" v="#112233"/><prop k="preset_color_1" v="#445566"/></colorramp>
</colorramps></qgis_style>)";
    const std::string own = ramps_file({"Mine"});
    struct Case {
        json params;
        std::string error;  // empty: added
        std::string name;
        // The kind expected where a case doesn't give one, such as the text of heights. It is not
        // read in the refused cases.
        omap::RampKind kind = omap::RampKind::Sequential;
    };
    // Format and kind are trimmed and compared without case, so " QML " and " Diverging" work. An
    // empty format is not the same as none: it is refused as unknown, and the error quotes the
    // value.
    const Case cases[] = {
        // A QGIS preset ramp reads as qualitative.
        {json{{"text", qgis}, {"format", " QML "}}, "", "Picks", omap::RampKind::Qualitative},
        {json{{"text", qgis}, {"format", ""}}, "unknown colour ramp format ''", ""},
        {json{{"text", qgis}, {"format", "png"}}, "unknown colour ramp format 'png'", ""},
        {json{{"text", own}, {"kind", " Diverging"}}, "", "Mine", omap::RampKind::Diverging},
        {json{{"text", own}, {"kind", "rainbow"}}, "unknown ramp kind 'rainbow'", ""},
        {json{{"text", own}, {"format", "JSON"}, {"kind", "qualitative"}}, "", "Mine",
         omap::RampKind::Qualitative},
        // The file name tells the format.
        {json{{"text", "0 0 0 0\n100 255 255 255\n"}, {"file", "heights.txt"}, {"name", "Heights"}},
         "", "Heights"},
        {json{{"text", own}, {"format", "cpt"}}, "?", ""},
    };
    for (const auto& c : cases) {
        // A new session for each case, so that the count of one ramp and the check for none hold
        // without cleaning up.
        eng::Session s(eng::Project::create("P"));
        auto r = s.run("ramp.add", c.params);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.params.dump() << ": " << r.error();
            ASSERT_EQ(s.project.ramps.size(), 1u) << c.params.dump();
            EXPECT_EQ(s.project.ramps[0].name(), c.name);
            EXPECT_EQ(s.project.ramps[0].kind(), c.kind) << c.params.dump();
        } else {
            ASSERT_FALSE(r) << c.params.dump();
            // A "?" in the table means that the text must be refused with whatever message the
            // reader gives.
            if (c.error != "?") EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
            EXPECT_TRUE(s.project.ramps.empty());
        }
    }
}

TEST(ItemsRamps, BuiltInNamesAreRefused) {
    eng::Session s(eng::Project::create("P"));
    // The good ramp comes first in the file, yet the project must stay empty: names are checked
    // for the file as a whole, so one built-in name refuses all of it.
    auto r = s.run("ramp.add", json{{"text", ramps_file({"Mine", "viridis"})}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("'viridis' is the name of a built-in colour scheme; rename the ramp"),
              std::string::npos)
        << r.error();
    EXPECT_TRUE(s.project.ramps.empty());
}

// The limit applies to the number of ramps after the file was merged, not to the number of ramps
// in the file.
TEST(ItemsRamps, AProjectHoldsAtMostAThousand) {
    eng::Session s(eng::Project::create("P"));
    // One place is left. The ramps are pushed directly, which avoids a long run of commands.
    for (int i = 0; i < 999; ++i) s.project.ramps.push_back(ramps_ramp("r" + std::to_string(i)));
    // Two new names would make 1001, so the whole file is refused and not even "new1" gets the
    // free place.
    auto r = s.run("ramp.add", json{{"text", ramps_file({"new1", "new2"})}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("a project holds at most 1000 colour ramps; delete some first"),
              std::string::npos)
        << r.error();
    EXPECT_EQ(s.project.ramps.size(), 999u);
    // Replacements do not count, nor does a name the file repeats.
    r = s.run("ramp.add", json{{"text", ramps_file({"R5", "new1", "NEW1"})}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(s.project.ramps.size(), 1000u);
    // A full project still accepts a ramp that replaces another, here "r7".
    r = s.run("ramp.add", json{{"text", ramps_file({"r7"})}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(s.project.ramps.size(), 1000u);
}

TEST(ItemsRamps, RemoveTrimsAndIgnoresCase) {
    eng::Session s(eng::Project::create("P"));
    s.project.ramps.push_back(ramps_ramp("Sea"));
    s.project.ramps.push_back(ramps_ramp("Land"));
    // The spaces around the name and its case are both ignored, so this finds "Sea".
    auto r = s.run("ramp.remove", json{{"name", "  sEA "}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(ramps_names(s), (std::vector<std::string>{"Land"}));
    r = s.run("ramp.remove", json{{"name", " Sky"}});
    ASSERT_FALSE(r);
    // The name is trimmed for the search, but the error quotes it as it was sent, with the leading
    // space.
    EXPECT_NE(r.error().find("no colour ramp ' Sky'"), std::string::npos) << r.error();
    // A number is treated like an absent name and is not turned into text.
    r = s.run("ramp.remove", json{{"name", 3}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("name is required"), std::string::npos) << r.error();
}

}  // namespace items_styles_test
