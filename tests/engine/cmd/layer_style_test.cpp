// The drawing-style commands of the layer module, run through Session::run:
// layer.symbology, the class and quick symbol edits, and line strokes.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/style/renderer.hpp"

namespace {

using nlohmann::json;
namespace eng = orvella::engine;
namespace om = orvella::map;
namespace od = orvella::data;
using orvella::geom::Geometry;
using orvella::geom::GeometryType;

// A layer of `gt` with a Text field "kind" and a Double field "pop"; one
// feature per row. Line and polygon features carry no geometry: the commands
// here look at attributes only.
od::Dataset layer_style_data(GeometryType gt, const std::vector<std::pair<od::Value, double>>& rows,
                             std::string name = "L") {
    // The field order fixes the attribute positions used throughout the tests: index 0 is "kind"
    // and index 1 is "pop". A test that reaches into attrs directly, as Refusals does with
    // attrs[1], depends on it.
    od::Dataset ds(
        std::move(name), gt,
        {od::Field{"kind", od::FieldType::Text, {}}, od::Field{"pop", od::FieldType::Double, {}}});
    double x = 0.0;
    for (const auto& [kind, pop] : rows) {
        // Stays empty for anything but points, so push_feature gets a feature without a shape.
        std::optional<Geometry> g;
        // The same number serves as both coordinates, so the points lie on a diagonal: (0,0),
        // (1,1), (2,2) and so on, no two at the same place.
        if (gt == GeometryType::Point) g = Geometry::point(x, x);
        x += 1.0;
        // The values must follow the order of the field list above. "kind" takes whatever Value
        // the row holds, so a test can put a number or a null into the Text field, while "pop" is
        // a real number in every row made here.
        ds.push_feature(std::move(g), {kind, od::Value::real(pop)});
    }
    return ds;
}

// The shared sample: "a" appears twice, so four features give three unique classes, and "pop" runs
// from 1 to 20. Many expected numbers below come from these rows, so changing one breaks tests far
// from here, such as the proportional range of 1 to 20 or the two classes left by the query "pop <
// 6".
od::Dataset layer_style_abc(GeometryType gt, std::string name = "L") {
    return layer_style_data(gt,
                            {{od::Value::text("a"), 1.0},
                             {od::Value::text("b"), 5.0},
                             {od::Value::text("c"), 9.0},
                             {od::Value::text("a"), 20.0}},
                            std::move(name));
}

// Returns a reference into the session's live map, not a copy. A test that wants to compare the
// state before and after a command has to copy what it needs first.
const om::Layer& layer_style_layer(const eng::Session& s, std::uint32_t id) {
    const om::Layer* l = s.map().find_layer(id);
    EXPECT_NE(l, nullptr);
    return *l;
}

// std::get throws std::bad_variant_access when the layer has another renderer kind, so calling
// this also checks that the last command left a Unique renderer. The reference points into that
// renderer and must not be used once a command has replaced it.
const om::Renderer::Unique& layer_style_unique(const eng::Session& s, std::uint32_t id) {
    return std::get<om::Renderer::Unique>(layer_style_layer(s, id).renderer.kind);
}

// Works as layer_style_unique does, for Graduated: another renderer kind throws, and the reference
// lasts only as long as the renderer it points into.
const om::Renderer::Graduated& layer_style_graduated(const eng::Session& s, std::uint32_t id) {
    return std::get<om::Renderer::Graduated>(layer_style_layer(s, id).renderer.kind);
}

// Lets expected colours be written as text. Eight digits carry the alpha last, so "#10203080"
// means alpha 0x80.
om::Color layer_style_hex(std::string_view text) {
    return om::Color::parse_hex(text).value();
}

// Runs a command that must fail and checks that it left the renderer and the
// line strokes as they were.
void layer_style_refused(eng::Session& s, std::uint32_t id, std::string_view cmd, const json& p,
                         std::string_view message) {
    // Both of these are copies. References would follow the live layer, and the checks after the
    // run would compare it with itself.
    const om::Renderer before = layer_style_layer(s, id).renderer;
    const auto strokes = layer_style_layer(s, id).line_strokes;
    auto r = s.run(cmd, p);
    // ASSERT_FALSE returns from this helper only, so the calling test goes on with its next case.
    // The command and its parameters are printed because many callers loop over a table, where the
    // line number alone does not tell which case failed.
    ASSERT_FALSE(r) << cmd << " " << p.dump();
    EXPECT_EQ(r.error(), message) << cmd << " " << p.dump();
    EXPECT_EQ(layer_style_layer(s, id).renderer, before) << p.dump();
    EXPECT_EQ(layer_style_layer(s, id).line_strokes, strokes) << p.dump();
}

// ---- layer.symbology ----

TEST(LayerStyleSymbology, TypesAreReadIgnoringCaseAndUndoGivesTheOldRenderer) {
    eng::Session s(eng::Project::create("P"));
    const auto id = s.add_layer(layer_style_abc(GeometryType::Point));
    const om::Renderer first = layer_style_layer(s, id).renderer;

    // No "layer" is given, so the command works on the layer added last. The tests with several
    // layers rely on this too. The field is found although its case differs from the data's.
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "Unique"}, {"field", "KIND"}}));
    const auto& u = layer_style_unique(s, id);
    EXPECT_EQ(u.field, "kind");  // the data's spelling
    ASSERT_EQ(u.classes.size(), 3u);
    EXPECT_EQ(u.classes[0].value, "a");
    EXPECT_EQ(u.ramp, om::RampName(om::Preset::Harbour));
    // The base symbol of a point class: white outline of width 1, size 7.
    EXPECT_EQ(u.classes[0].symbol.stroke, om::Color::rgb(255, 255, 255));
    EXPECT_EQ(u.classes[0].symbol.size, 7.f);

    // A second name for the same kind. Without "field" the command takes the one the current
    // renderer uses.
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "UNIQUEVALUES"}}));  // the field is kept
    EXPECT_EQ(layer_style_unique(s, id).field, "kind");
    // The Unique renderer's field "kind" holds text and cannot be graduated, so the command
    // searches the data for a numeric field instead of keeping it.
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "graduatedColors"}}));
    EXPECT_EQ(layer_style_graduated(s, id).field, "pop");  // the first numeric field
    EXPECT_EQ(layer_style_graduated(s, id).ramp, om::RampName(om::Preset::Ember));
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "proportionalSymbols"}}));
    const auto& p = std::get<om::Renderer::Proportional>(layer_style_layer(s, id).renderer.kind);
    EXPECT_EQ(p.field, "pop");
    // The range comes from the sample's "pop" values 1, 5, 9 and 20.
    EXPECT_EQ(p.min, 1.0);
    EXPECT_EQ(p.max, 20.0);

    // No type: a single symbol made from what the layer shows.
    const om::Symbol base = p.base;
    // The base symbol was copied just before because this run replaces the renderer that p refers
    // into.
    auto r = s.run("layer.symbology", json::object());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(layer_style_layer(s, id).renderer, om::Renderer(om::Renderer::Single{base}));

    // One undo for each of the five layer.symbology runs above, including the one that only
    // repeated the Unique kind. The sixth undo fails, which shows that add_layer on the session
    // left no undo step of its own.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.undo());
    EXPECT_FALSE(s.undo());
    EXPECT_EQ(layer_style_layer(s, id).renderer, first);
}

TEST(LayerStyleSymbology, Refusals) {
    eng::Session s(eng::Project::create("P"));
    // Added first so that the point layer after it is the one commands use by default. Only the
    // case that names "Lines" reaches this layer.
    const auto line = s.add_layer(layer_style_abc(GeometryType::Polyline, "Lines"));
    const auto id = s.add_layer(layer_style_abc(GeometryType::Point));
    // One refused parameter set and the exact error text it must give.
    struct Case {
        json params;
        const char* message;
    };
    // The expected texts also fix how input is read. A type is lowercased but not trimmed, so "
    // unique" fails and "Bogus" is reported as 'bogus', while a ramp name is reported as given.
    // Breaks are checked even for a single symbol, which has no use for them. Twelve breaks make
    // thirteen classes, one over the limit. For proportional symbols the geometry check comes
    // before the field lookup, so the line layer is named as the problem and not the field 'nope'.
    const Case cases[] = {
        {{{"type", " unique"}}, "unknown symbology ' unique'"},
        {{{"type", "Bogus"}}, "unknown symbology 'bogus'"},
        {{{"type", "graduated"}, {"ramp", "Nope"}}, "unknown colour scheme 'Nope'"},
        {{{"type", "graduated"}, {"breaks", {1, "a"}}}, "breaks are numbers"},
        {{{"type", "graduated"}, {"breaks", "1,2"}}, "breaks are a list of numbers"},
        {{{"type", "graduated"}, {"breaks", {3}}, {"method", "quantile"}},
         "breaks go with the manual method, not Quantile"},
        {{{"type", "single"}, {"breaks", {3}}, {"method", "naturalBreaks"}},
         "breaks go with the manual method, not Natural Breaks (Jenks)"},
        {{{"type", "single"}, {"breaks", "x"}}, "breaks are a list of numbers"},
        {{{"type", "graduated"}, {"breaks", json::array()}},
         "manual breaks need at least one number"},
        {{{"type", "graduated"}, {"breaks", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}},
         "13 classes; Graduated Colors takes at most 12"},
        {{{"type", "graduated"}, {"field", "kind"}}, "'kind' is not a numeric field"},
        {{{"type", "unique"}, {"field", "nope"}}, "no field named 'nope'"},
        {{{"type", "proportional"}, {"field", "nope"}, {"layer", "Lines"}},
         "Proportional Symbols needs a point layer"},
        {{{"layer", "Gone"}}, "no layer named 'Gone'"},
    };
    for (const auto& c : cases) {
        // The const operator[] of nlohmann::json requires the key to exist, so contains has to be
        // asked first. The target only decides whose renderer is checked for being unchanged; the
        // command picks its layer from the parameters.
        const auto target = c.params.contains("layer") && c.params["layer"] == "Lines" ? line : id;
        layer_style_refused(s, target, "layer.symbology", c.params, c.message);
    }

    // A field without numbers.
    auto empty_pop = layer_style_data(GeometryType::Point, {{od::Value::text("a"), 0.0}}, "E");
    // The row helper takes a plain double and cannot express a null, so the value is replaced
    // afterwards. With the only feature's "pop" null, the numeric field exists but has nothing to
    // classify.
    empty_pop.features_mut()[0].attrs[1] = od::Value::null();
    const auto e = s.add_layer(std::move(empty_pop));
    layer_style_refused(s, e, "layer.symbology", json{{"type", "graduated"}},
                        "'pop' has no numeric values");

    // Data without fields, or without numeric fields.
    const auto bare = s.add_layer(od::Dataset("Bare", GeometryType::Point, {}));
    // Unique values can use a field of any type, graduated colours need a numeric one, so the same
    // empty field list gives two different messages.
    layer_style_refused(s, bare, "layer.symbology", json{{"type", "unique"}},
                        "no field is available for this symbology");
    layer_style_refused(s, bare, "layer.symbology", json{{"type", "graduated"}},
                        "no numeric field is available for this symbology");
    // A single text field is enough for unique values but not for the numeric kinds, which
    // separates "no numeric field" from "no field at all".
    od::Dataset texts("Texts", GeometryType::Point, {od::Field{"t", od::FieldType::Text, {}}});
    texts.push_feature(Geometry::point(0, 0), {od::Value::text("x")});
    const auto t = s.add_layer(std::move(texts));
    layer_style_refused(s, t, "layer.symbology", json{{"type", "proportional"}},
                        "no numeric field is available for this symbology");
    // From a Unique renderer whose field is not numeric the numeric search ends the same way.
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "unique"}}));
    layer_style_refused(s, t, "layer.symbology", json{{"type", "graduated"}},
                        "no numeric field is available for this symbology");
}

TEST(LayerStyleSymbology, ClassCountsMethodsAndBreaks) {
    eng::Session s(eng::Project::create("P"));
    std::vector<std::pair<od::Value, double>> rows;
    // "pop" takes the forty values 1 to 40, far more than the largest class count of 12, so the
    // counts expected below come from the limits on "classes" and not from a shortage of data.
    for (int i = 1; i <= 40; ++i) rows.push_back({od::Value::text("v"), double(i)});
    const auto id = s.add_layer(layer_style_data(GeometryType::Polygon, rows));
    // A "classes" value to send and the number of classes it must lead to; a null stands for
    // leaving the key out.
    struct Case {
        json classes;
        std::size_t expect;
    };
    // The count is held between 1 and 12: 0 becomes 1 and 20 becomes 12. A fraction is cut off, so
    // 2.9 gives 2, a number written as text is read, and without the key there are 5 classes.
    const Case cases[] = {{0, 1}, {20, 12}, {2.9, 2}, {"7", 7}, {json(), 5}};
    for (const auto& c : cases) {
        json p{{"type", "graduated"}, {"method", "equalInterval"}};
        if (!c.classes.is_null()) p["classes"] = c.classes;
        ASSERT_TRUE(s.run("layer.symbology", p)) << p.dump();
        // The breaks hold one upper bound per class, so their number equals the class count.
        EXPECT_EQ(layer_style_graduated(s, id).breaks.size(), c.expect) << p.dump();
        EXPECT_EQ(layer_style_graduated(s, id).method, om::Classification::EqualInterval);
    }
    // An unknown method is natural breaks; breaks without a method mean manual.
    ASSERT_TRUE(
        s.run("layer.symbology", json{{"type", "graduated"}, {"method", "bogus"}, {"classes", 3}}));
    EXPECT_EQ(layer_style_graduated(s, id).method, om::Classification::NaturalBreaks);
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "graduated"}, {"breaks", {25, 10}}}));
    EXPECT_EQ(layer_style_graduated(s, id).method, om::Classification::Manual);
    // The breaks 25 and 10 were given out of order. They are sorted, and the largest "pop", 40, is
    // added to close the last class, so two breaks give three classes.
    EXPECT_EQ(layer_style_graduated(s, id).breaks, (std::vector<double>{10, 25, 40}));

    // Manual without breaks keeps the breaks of the same field (exact text)...
    ASSERT_TRUE(s.run("layer.symbology",
                      json{{"type", "graduated"}, {"method", "manual"}, {"field", "pop"}}));
    EXPECT_EQ(layer_style_graduated(s, id).breaks, (std::vector<double>{10, 25, 40}));
    // ...and another spelling computes new classes, still called manual.
    ASSERT_TRUE(s.run("layer.symbology",
                      json{{"type", "graduated"}, {"method", "manual"}, {"field", "POP"}}));
    EXPECT_NE(layer_style_graduated(s, id).breaks, (std::vector<double>{10, 25, 40}));
    EXPECT_EQ(layer_style_graduated(s, id).method, om::Classification::Manual);
}

TEST(LayerStyleSymbology, RampsFollowTheRendererKind) {
    eng::Session s(eng::Project::create("P"));
    const auto id = s.add_layer(layer_style_abc(GeometryType::Point));
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "graduated"}, {"ramp", "viridis"}}));
    EXPECT_EQ(layer_style_graduated(s, id).ramp, om::RampName(om::Preset::Viridis));
    // Ramp names are trimmed and matched without regard to case, unlike type names, where a
    // leading blank is refused.
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "graduated"}, {"ramp", "  Viridis "}}));
    EXPECT_EQ(layer_style_graduated(s, id).ramp, om::RampName(om::Preset::Viridis));
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "graduated"}}));  // the ramp stays
    EXPECT_EQ(layer_style_graduated(s, id).ramp, om::RampName(om::Preset::Viridis));
    // Another kind does not take the ramp along.
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "unique"}}));
    EXPECT_EQ(layer_style_unique(s, id).ramp, om::RampName(om::Preset::Harbour));
    // Going back to graduated gives the default ramp of that kind. The Viridis chosen earlier was
    // lost with the graduated renderer that held it.
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "graduated"}}));
    EXPECT_EQ(layer_style_graduated(s, id).ramp, om::RampName(om::Preset::Ember));

    // A custom ramp the renderer holds can still be named once the project
    // no longer lists it.
    auto custom = om::Ramp::create(
        "Mine", om::RampKind::Sequential,
        {{std::nullopt, om::Color::rgb(0, 0, 0)}, {std::nullopt, om::Color::rgb(255, 0, 0)}});
    // The two-stop ramp from black to red has to be created before it is dereferenced below, so a
    // failure must stop the test here.
    ASSERT_TRUE(custom);
    s.project.ramps.push_back(*custom);
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "unique"}, {"ramp", "mine"}}));
    // From here the only holder of the ramp inside the session is the layer's Unique renderer, so
    // the next run can find it only there.
    s.project.ramps.clear();
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "unique"}, {"ramp", " MINE"}}));
    EXPECT_EQ(layer_style_unique(s, id).ramp, om::RampName(*custom));
    // The renderer is still Unique and the command asks for graduated. A ramp held by a renderer
    // of another kind is not searched, and the project no longer lists it, so the name is unknown.
    layer_style_refused(s, id, "layer.symbology", json{{"type", "graduated"}, {"ramp", "Mine"}},
                        "unknown colour scheme 'Mine'");
}

TEST(LayerStyleSymbology, RebuildingKeepsAlphaEditsAndLabels) {
    eng::Session s(eng::Project::create("P"));
    const auto id = s.add_layer(layer_style_abc(GeometryType::Polygon));
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "unique"}, {"field", "kind"}}));
    // Half transparent classes, one edited colour and one label.
    ASSERT_TRUE(s.run("layer.classStyle", json{{"value", "a"}, {"color", "#10203080"}}));
    ASSERT_TRUE(s.run("layer.classStyle", json{{"value", "b"}, {"label", "Bee"}}));
    {
        // Changes the class in the map directly, since the aim is an alpha that no style command
        // has set. The block ends the life of m and i before the next command runs.
        auto [m, i] = s.map_mut();
        (void)i;
        std::get<om::Renderer::Unique>(m.find_layer(id)->renderer.kind).classes[2].symbol.fill.a =
            60;
    }
    // A copy, because the rebuild on the next line replaces the classes. "after" can be a
    // reference since it is fetched once the command is done.
    const auto before = layer_style_unique(s, id);
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "unique"}, {"field", "kind"}}));
    const auto& after = layer_style_unique(s, id);
    ASSERT_EQ(after.classes.size(), 3u);
    // The rebuild computes the classes anew from the data but carries over what belongs to each
    // one: the edited colour with its alpha 0x80 for "a", the alpha of 60 for "c" and the label
    // for "b".
    EXPECT_EQ(after.classes[0].symbol.fill, layer_style_hex("#10203080"));
    EXPECT_EQ(after.classes[2].symbol.fill.a, 60);
    EXPECT_EQ(after.classes[2].symbol.fill, before.classes[2].symbol.fill);
    EXPECT_EQ(after.class_labels.at("b"), "Bee");
}

TEST(LayerStyleSymbology, DefinitionQueryDecidesTheFeatures) {
    eng::Session s(eng::Project::create("P"));
    const auto id = s.add_layer(layer_style_abc(GeometryType::Point));
    {
        auto [m, i] = s.map_mut();
        (void)i;
        // The largest "pop" in the sample is 20, so this lets no feature through. The layer has
        // features but none to classify, which is refused for each kind that builds its renderer
        // from the data.
        m.find_layer(id)->definition_query = "pop > 100";
    }
    for (const char* type : {"unique", "graduated", "proportional"}) {
        layer_style_refused(s, id, "layer.symbology", json{{"type", type}},
                            "no feature passes the definition query");
    }
    {
        auto [m, i] = s.map_mut();
        (void)i;
        // Lets through "a" with 1 and "b" with 5. The features with 9 and 20 are dropped, and "a"
        // keeps its class through its first row.
        m.find_layer(id)->definition_query = "pop < 6";
    }
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "unique"}, {"field", "kind"}}));
    EXPECT_EQ(layer_style_unique(s, id).classes.size(), 2u);  // "c" does not pass

    // A layer without features passes.
    const auto empty = s.add_layer(
        od::Dataset("Empty", GeometryType::Point, {od::Field{"kind", od::FieldType::Text, {}}}));
    // Runs on the layer "Empty", which was added last. Having no features at all is accepted and
    // gives no classes, in contrast to a query that rejects every existing feature.
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "unique"}}));
    EXPECT_TRUE(layer_style_unique(s, empty).classes.empty());
}

TEST(LayerStyleSymbology, FeaturesWithoutAValueFallInTheNullClass) {
    eng::Session s(eng::Project::create("P"));
    // A feature whose value list stops before the field has no value there;
    // an empty text is a value of its own.
    auto missing = layer_style_data(GeometryType::Point,
                                    {{od::Value::text("a"), 1.0}, {od::Value::text(""), 3.0}});
    // Added through features_mut with an empty value list, to make a feature that has no entry for
    // "kind" at all. It takes index 2 in the list.
    missing.features_mut().push_back(od::Feature{3, Geometry::point(5, 5), {}});
    auto with_null = missing;
    // Only this second data set gets an explicit null, at index 3. The copy was taken after the
    // short feature was added, so indexes 0 to 2 are the same in both layers.
    with_null.push_feature(Geometry::point(6, 6), {od::Value::null(), od::Value::real(4.0)});
    with_null.name = "N";
    const auto a = s.add_layer(std::move(missing));
    const auto b = s.add_layer(std::move(with_null));
    // The layers are named by their numeric id here; "layer" accepts that as well as a name.
    for (const auto id : {a, b}) {
        ASSERT_TRUE(
            s.run("layer.symbology", json{{"layer", id}, {"type", "unique"}, {"field", "kind"}}));
        const auto& l = layer_style_layer(s, id);
        const auto& u = layer_style_unique(s, id);
        std::vector<std::string> values;
        for (const auto& c : u.classes) values.push_back(c.value);
        // The classes are ordered by their text: the empty one comes first, and "<" sorts before
        // "a".
        EXPECT_EQ(values, (std::vector<std::string>{"", "<Null>", "a"})) << id;
        // class_of takes the position in the feature list. Feature 1 has the empty text and falls
        // in class 0, apart from the null class.
        EXPECT_EQ(l.renderer.class_of(l.dataset, 1), om::ClassMatch::of(0)) << id;
        // Feature 2 has no value list entry for the field and is put in class 1, "<Null>".
        EXPECT_EQ(l.renderer.class_of(l.dataset, 2), om::ClassMatch::of(1)) << id;
        if (id == b) {
            // The explicit null shares that class with the missing value, so the two ways of
            // having no value are not told apart.
            EXPECT_EQ(l.renderer.class_of(l.dataset, 3), om::ClassMatch::of(1));
        }
    }
}

// ---- layer.classStyle ----

TEST(LayerStyleClassStyle, SelectorAndChangeRefusals) {
    eng::Session s(eng::Project::create("P"));
    const auto id = s.add_layer(layer_style_abc(GeometryType::Point));
    // No field is given and the layer starts with a single symbol, so the first field, "kind", is
    // used. The cases below count on its class "a".
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "unique"}}));
    struct Case {
        json params;
        const char* message;
    };
    // Exactly one selector is allowed. Its form is checked before it is matched with the renderer:
    // index -1 is refused as a number although a Unique renderer would refuse index 0 as well,
    // with another message. Class values are matched exactly, so 'A' does not find "a", while
    // field names ignore case.
    const Case cases[] = {
        {{{"value", "a"}, {"other", true}, {"color", "#FF0000"}},
         "name one class: value (Unique Values), index (Graduated Colors) or other: true"},
        {{{"index", 0}, {"value", "a"}, {"color", "#FF0000"}},
         "name one class: value (Unique Values), index (Graduated Colors) or other: true"},
        {{{"color", "#FF0000"}},
         "name one class: value (Unique Values), index (Graduated Colors) or other: true"},
        {{{"index", -1}, {"color", "#FF0000"}}, "index must be a whole number from 0"},
        {{{"index", 1.5}, {"color", "#FF0000"}}, "index must be a whole number from 0"},
        {{{"value", true}, {"color", "#FF0000"}}, "value must be a text or a number"},
        {{{"value", "a"}, {"label", 3}},
         "label must be a text (an empty one goes back to the value or range)"},
        {{{"value", "a"}, {"color", 255}}, "color must be #RRGGBB or #RRGGBBAA"},
        {{{"value", "a"}, {"color", "#FF00"}}, "color must be #RRGGBB or #RRGGBBAA"},
        {{{"value", "a"}, {"outline", "red"}}, "outline must be #RRGGBB or #RRGGBBAA"},
        {{{"value", "a"}}, "nothing to change: give a color, an outline or a label"},
        {{{"value", "A"}, {"color", "#FF0000"}}, "no class with the value 'A'"},
        {{{"index", 0}, {"color", "#FF0000"}},
         "Unique Values classes are named by their value, not by number"},
    };
    for (const auto& c : cases) layer_style_refused(s, id, "layer.classStyle", c.params, c.message);

    // {"other": false} does not name a class.
    auto r = s.run("layer.classStyle", json{{"other", false}, {"value", "a"}, {"label", "Aye"}});
    ASSERT_TRUE(r);
    // The reply describes the class after the change, not just the changed part. Only the label
    // was sent, so the colour is the class's present fill and the outline is the white one of a
    // point symbol.
    EXPECT_EQ(*r, (json{{"color", layer_style_unique(s, id).classes[0].symbol.fill.to_hex()},
                        {"label", "Aye"},
                        {"outline", "#FFFFFF"}}));

    // Single Symbol has no classes.
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "single"}}));
    layer_style_refused(s, id, "layer.classStyle", json{{"value", "a"}, {"label", "x"}},
                        "only Unique Values and Graduated Colors have classes to style");
}

TEST(LayerStyleClassStyle, NumbersNameValueClasses) {
    eng::Session s(eng::Project::create("P"));
    // The values are an integer, a real and a text although the field is declared as Text, so that
    // two of the class values look like numbers.
    auto ds = layer_style_data(GeometryType::Point, {{od::Value::integer(3), 1.0},
                                                     {od::Value::real(2.5), 1.0},
                                                     {od::Value::text("forest"), 1.0}});
    const auto id = s.add_layer(std::move(ds));
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "unique"}, {"field", "kind"}}));
    // The JSON number is turned into text to find the class: 3 matches "3" and 2.5 matches "2.5".
    // The labels are stored under those texts.
    EXPECT_TRUE(s.run("layer.classStyle", json{{"value", 3}, {"label", "three"}}));
    EXPECT_TRUE(s.run("layer.classStyle", json{{"value", 2.5}, {"label", "two and a half"}}));
    EXPECT_EQ(layer_style_unique(s, id).class_labels.at("3"), "three");
    EXPECT_EQ(layer_style_unique(s, id).class_labels.at("2.5"), "two and a half");
    layer_style_refused(s, id, "layer.classStyle", json{{"value", "Forest"}, {"label", "x"}},
                        "no class with the value 'Forest'");
}

TEST(LayerStyleClassStyle, PolygonTranslucencyAndLabels) {
    eng::Session s(eng::Project::create("P"));
    const auto id = s.add_layer(layer_style_abc(GeometryType::Polygon));
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "unique"}}));
    // Sets the fill alpha of class 0, which is "a", directly in the map, so that each case starts
    // from a known translucency.
    auto set_alpha = [&](std::uint8_t a) {
        auto [m, i] = s.map_mut();
        (void)i;
        std::get<om::Renderer::Unique>(m.find_layer(id)->renderer.kind).classes[0].symbol.fill.a =
            a;
    };
    set_alpha(100);
    auto r = s.run("layer.classStyle", json{{"value", "a"}, {"color", "#FF0000"}});
    ASSERT_TRUE(r);
    // A colour without alpha keeps the class's own, but at least 150. Here 100 is below that, and
    // 150 is 96 in hex.
    EXPECT_EQ((*r)["color"], "#FF000096");  // alpha raised to 150
    // No outline was sent, so it is derived as a darker shade of the new fill: red goes from 255
    // to 153, which is 99 in hex.
    EXPECT_EQ((*r)["outline"], "#990000");
    EXPECT_EQ((*r)["label"], "a");
    // Above the minimum of 150, so this alpha must survive the next colour change; 200 is C8 in
    // hex. That colour is also written without "#", which is accepted.
    set_alpha(200);
    r = s.run("layer.classStyle", json{{"value", "a"}, {"color", "FF0000"}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["color"], "#FF0000C8");
    r = s.run("layer.classStyle",
              json{{"value", "a"}, {"color", "#FF000080"}, {"outline", "#00FF00"}});
    ASSERT_TRUE(r);
    // An alpha written in the colour is taken as it is. 0x80 is 128 and is not raised to 150,
    // since the minimum applies only to an alpha carried over. The outline given here also
    // replaces the derived one.
    EXPECT_EQ((*r)["color"], "#FF000080");
    EXPECT_EQ((*r)["outline"], "#00FF00");

    // The catch-all's label: its own name clears it.
    r = s.run("layer.classStyle", json{{"other", true}, {"label", "Rest"}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["label"], "Rest");
    r = s.run("layer.classStyle", json{{"other", true}, {"label", "<all other values>"}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["label"], "<all other values>");
    // The stored label is removed rather than set to the same text, so the reply above showed the
    // default name.
    EXPECT_FALSE(layer_style_unique(s, id).other_label);

    // Copied before the edit, because the comparison after the undo covers the whole renderer,
    // including the outline that changes along with the fill.
    const auto before = layer_style_unique(s, id);
    ASSERT_TRUE(s.run("layer.classStyle", json{{"value", "b"}, {"color", "#123456"}}));
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(layer_style_unique(s, id), before);
}

TEST(LayerStyleClassStyle, GraduatedClassesByNumber) {
    eng::Session s(eng::Project::create("P"));
    const auto id = s.add_layer(layer_style_abc(GeometryType::Polygon));
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "graduated"}, {"breaks", {2, 6, 10, 15}}}));
    // Four breaks give five classes, since the largest "pop", 20, closes the last one: up to 2, 2
    // to 6, 6 to 10, 10 to 15 and 15 to 20.
    ASSERT_EQ(layer_style_graduated(s, id).symbols.size(), 5u);
    auto r = s.run("layer.classStyle", json{{"index", 1}, {"label", "Middle"}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["label"], "Middle");
    r = s.run("layer.classStyle", json{{"index", 1}, {"label", ""}});
    ASSERT_TRUE(r);
    // An empty label brings back the range text. Class 1 lies between the breaks 2 and 6, joined
    // by an en dash.
    EXPECT_EQ((*r)["label"], "2 \u2013 6");
    // The entry is erased, not kept as an empty text, so class_labels holds only labels that were
    // really set.
    EXPECT_TRUE(layer_style_graduated(s, id).class_labels.empty());
    // With five classes the highest index is 4, so 5 is the first one out of range.
    layer_style_refused(s, id, "layer.classStyle", json{{"index", 5}, {"label", "x"}},
                        "no class 5: this renderer has 5 (0 to 4)");
    // A graduated renderer takes neither "value" nor "other". Both selectors get the same message,
    // which points to the index.
    layer_style_refused(s, id, "layer.classStyle", json{{"value", "a"}, {"label", "x"}},
                        "Graduated Colors classes are numbered from 0, the lowest");
    layer_style_refused(s, id, "layer.classStyle", json{{"other", true}, {"label", "x"}},
                        "Graduated Colors classes are numbered from 0, the lowest");
}

// ---- layer.ramp, layer.color, layer.noFill, layer.outline, layer.marker ----

TEST(LayerStyleRamp, RecoloursClassesAndRasters) {
    eng::Session s(eng::Project::create("P"));
    std::vector<std::pair<od::Value, double>> rows;
    // Twelve different kinds, 10 to 21, to have more classes than the Harbour ramp has colours.
    // All have two digits, so their order as text is also their order as numbers.
    for (int i = 0; i < 12; ++i) rows.push_back({od::Value::integer(10 + i), 1.0});
    const auto id = s.add_layer(layer_style_data(GeometryType::Point, rows));
    const om::Renderer single = layer_style_layer(s, id).renderer;
    ASSERT_TRUE(s.run("layer.ramp", json{{"ramp", "Viridis"}}));  // Single: nothing to recolour
    EXPECT_EQ(layer_style_layer(s, id).renderer, single);

    ASSERT_TRUE(
        s.run("layer.symbology", json{{"type", "unique"}, {"field", "kind"}, {"ramp", "Viridis"}}));
    ASSERT_TRUE(s.run("layer.ramp", json{{"ramp", "harbour"}}));
    const auto& u = layer_style_unique(s, id);
    ASSERT_EQ(u.classes.size(), 12u);
    EXPECT_EQ(u.ramp, om::RampName(om::Preset::Harbour));
    // The ramp's colours start over after ten classes: class 10 gets the colour of class 0 again
    // and class 11 gets the next one.
    EXPECT_EQ(u.classes[0].symbol.fill, layer_style_hex("#3B7DD8"));
    EXPECT_EQ(u.classes[10].symbol.fill, layer_style_hex("#3B7DD8"));
    EXPECT_EQ(u.classes[11].symbol.fill, layer_style_hex("#E87A41"));
    // The undo covers the ramp change alone and leaves the Unique renderer with the Viridis ramp
    // it was made with.
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(layer_style_unique(s, id).ramp, om::RampName(om::Preset::Viridis));

    layer_style_refused(s, id, "layer.ramp", json::object(), "ramp is required");
    // A value that is not text counts as missing, so the message is the same as for no ramp at
    // all.
    layer_style_refused(s, id, "layer.ramp", json{{"ramp", 3}}, "ramp is required");
    layer_style_refused(s, id, "layer.ramp", json{{"ramp", "Nope"}},
                        "unknown colour scheme 'Nope'");

    // A raster layer's style takes the ramp.
    std::uint32_t raster_id = 0;
    {
        auto [m, i] = s.map_mut();
        (void)i;
        // The layer is put together by hand instead of through add_layer, so its id has to come
        // from the map's own counter to stay distinct from the others.
        raster_id = m.take_next_layer_id();
        auto l = om::Layer::from_dataset(raster_id, od::Dataset("R", GeometryType::None, {}));
        // Setting raster is what makes this a raster layer; its data set has neither geometry nor
        // fields.
        l.raster = om::RasterLayer{};
        m.layers.push_back(std::move(l));
    }
    ASSERT_TRUE(s.run("layer.ramp", json{{"layer", raster_id}, {"ramp", "Magma"}}));
    // The ramp goes into the renderer of the raster's own style, so that is where the test has to
    // look, not in the layer's vector renderer.
    EXPECT_EQ(layer_style_layer(s, raster_id).raster->style.renderer.ramp(),
              om::RampName(om::Preset::Magma));
}

TEST(LayerStyleColor, OneColourForTheLayer) {
    eng::Session s(eng::Project::create("P"));
    const auto poly = s.add_layer(layer_style_abc(GeometryType::Polygon, "Poly"));
    const auto line = s.add_layer(layer_style_abc(GeometryType::Polyline, "Line"));
    const auto pt = s.add_layer(layer_style_abc(GeometryType::Point, "Pt"));
    // Returns the symbol by value, so a result kept from before a command stays valid after it. It
    // throws if the layer has no single symbol, which is how the tests below notice that classes
    // were replaced.
    auto single = [&](std::uint32_t id) {
        return std::get<om::Renderer::Single>(layer_style_layer(s, id).renderer.kind).symbol;
    };

    const om::Symbol poly0 = single(poly);  // fill alpha 0xAA
    ASSERT_TRUE(s.run("layer.color", json{{"layer", "Poly"}, {"color", "#FF0000"}}));
    // "#FF0000" has no alpha, so the old one stays. 0xAA is 170 and already above the minimum of
    // 150.
    EXPECT_EQ(single(poly).fill, om::Color::rgba(255, 0, 0, 0xAA));
    EXPECT_EQ(single(poly).stroke, poly0.stroke);  // the outline stays
    ASSERT_TRUE(s.run("layer.color", json{{"layer", "Poly"}, {"color", "#00FF0020"}}));
    // The alpha is written out here, so 0x20 is used although it is far below 150.
    EXPECT_EQ(single(poly).fill, om::Color::rgba(0, 255, 0, 0x20));
    ASSERT_TRUE(s.run("layer.color", json{{"layer", "Line"}, {"color", "#112233"}}));
    EXPECT_EQ(single(line).fill, layer_style_hex("#112233"));
    // A line takes the colour in both its fill and its stroke, while polygons and points keep
    // their outline.
    EXPECT_EQ(single(line).stroke, layer_style_hex("#112233"));
    ASSERT_TRUE(s.run("layer.color", json{{"layer", "Pt"}, {"color", "#112233"}}));
    EXPECT_EQ(single(pt).fill, layer_style_hex("#112233"));
    EXPECT_EQ(single(pt).stroke, om::Color::rgb(255, 255, 255));

    // A classed polygon renderer becomes a single symbol from its last class.
    ASSERT_TRUE(
        s.run("layer.symbology", json{{"layer", "Poly"}, {"type", "graduated"}, {"classes", 3}}));
    // A copy, because layer.color is about to replace the renderer that holds these symbols.
    const om::Symbol last = layer_style_graduated(s, poly).symbols.back();
    ASSERT_TRUE(s.run("layer.color", json{{"layer", "Poly"}, {"color", "#0000FF"}}));
    EXPECT_EQ(single(poly).stroke, last.stroke);
    // The same alpha rule as above, starting from the last class: its own alpha or 150, whichever
    // is larger. std::max needs the explicit type because last.fill.a and the literal 150 have
    // different types.
    EXPECT_EQ(single(poly).fill,
              om::Color::rgba(0, 0, 255, std::max<std::uint8_t>(last.fill.a, 150)));
    ASSERT_TRUE(s.undo());
    // The undo has to restore the classes, not only the earlier colour.
    EXPECT_TRUE(layer_style_layer(s, poly).renderer.is_graduated());

    layer_style_refused(s, pt, "layer.color", json{{"layer", "Pt"}}, "color is required");
    layer_style_refused(s, pt, "layer.color", json{{"layer", "Pt"}, {"color", "#12"}},
                        "color must be #RRGGBB or #RRGGBBAA");
}

TEST(LayerStyleQuickSymbols, NoFillOutlineAndMarker) {
    eng::Session s(eng::Project::create("P"));
    const auto pt = s.add_layer(layer_style_abc(GeometryType::Point, "Pt"));
    const auto poly = s.add_layer(layer_style_abc(GeometryType::Polygon, "Poly"));
    // Reaches only "Poly", the layer added last. "Pt" keeps its single symbol, which the marker
    // checks at the end read with std::get<Single>.
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "unique"}}));
    const auto before = layer_style_unique(s, poly);
    ASSERT_TRUE(s.run("layer.noFill", json::object()));
    const auto& u = layer_style_unique(s, poly);
    for (std::size_t i = 0; i < u.classes.size(); ++i) {
        // Only the alpha goes to 0. The red part and the outline are compared as well, because the
        // colour itself stays stored under the invisible fill.
        EXPECT_EQ(u.classes[i].symbol.fill.a, 0);
        EXPECT_EQ(u.classes[i].symbol.fill.r, before.classes[i].symbol.fill.r);
        EXPECT_EQ(u.classes[i].symbol.stroke, before.classes[i].symbol.stroke);
    }
    // The catch-all symbol is not in the class list, so it needs its own check here and again for
    // the outline below.
    EXPECT_EQ(u.other.fill.a, 0);
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(layer_style_unique(s, poly), before);
    // The availability check looks at the layer the parameters name.
    layer_style_refused(s, pt, "layer.noFill", json{{"layer", "Pt"}},
                        "No Fill: this works on polygon layers");

    // The width is limited to 20, so 50 is cut down. The colour given is the outline's and leaves
    // the fill alone.
    ASSERT_TRUE(s.run("layer.outline", json{{"color", "#010203"}, {"width", 50}}));
    for (const auto& c : layer_style_unique(s, poly).classes) {
        EXPECT_EQ(c.symbol.stroke, layer_style_hex("#010203"));
        EXPECT_EQ(c.symbol.stroke_width, 20.f);
    }
    EXPECT_EQ(layer_style_unique(s, poly).other.stroke_width, 20.f);
    // Copied so that the run without parameters can be shown to succeed and still change nothing.
    const om::Renderer outlined = layer_style_layer(s, poly).renderer;
    ASSERT_TRUE(s.run("layer.outline", json::object()));  // nothing given: nothing changes
    EXPECT_EQ(layer_style_layer(s, poly).renderer, outlined);
    layer_style_refused(s, poly, "layer.outline", json{{"color", "blue"}},
                        "color must be #RRGGBB or #RRGGBBAA");

    ASSERT_TRUE(s.run("layer.marker", json{{"layer", "Pt"}, {"shape", "Star"}, {"size", 0}}));
    const auto& sym = std::get<om::Renderer::Single>(layer_style_layer(s, pt).renderer.kind).symbol;
    EXPECT_EQ(sym.marker, om::MarkerShape::Star);
    // The size is held between 1 and 80: 0 is raised to 1, and the "300" in the next run, a number
    // written as text, comes down to 80.
    EXPECT_EQ(sym.size, 1.f);
    ASSERT_TRUE(
        s.run("layer.marker", json{{"layer", "Pt"}, {"shape", "DIAMOND"}, {"size", "300"}}));
    // The symbol is fetched anew instead of using sym, which refers into the renderer as it was
    // before this command.
    EXPECT_EQ(std::get<om::Renderer::Single>(layer_style_layer(s, pt).renderer.kind).symbol.marker,
              om::MarkerShape::Diamond);
    EXPECT_EQ(std::get<om::Renderer::Single>(layer_style_layer(s, pt).renderer.kind).symbol.size,
              80.f);
    // Case is ignored in shape names, but blanks are not trimmed, so " star" is as unknown as a
    // made-up shape.
    layer_style_refused(s, pt, "layer.marker", json{{"layer", "Pt"}, {"shape", " star"}},
                        "unknown marker shape");
    layer_style_refused(s, pt, "layer.marker", json{{"layer", "Pt"}, {"shape", "hexagon"}},
                        "unknown marker shape");
}

// ---- layer.lineStrokes and layer.strokeLevels ----

TEST(LayerStrokesLineStrokes, StoresTheLayersStrokes) {
    eng::Session s(eng::Project::create("P"));
    const auto id = s.add_layer(layer_style_abc(GeometryType::Polyline));
    // The first stroke tests limits and spelling, the second the optional keys, where null counts
    // as not given.
    const json strokes = json::array({
        json{{"color", "#000000"}, {"width", 80}, {"cap", " FLAT "}, {"join", "Bevel"}},
        json{{"color", nullptr},
             {"width", nullptr},
             {"offset", -150},
             {"cap", "butt"},
             {"level", 3},
             {"dash", {4, 2}}},
    });
    auto r = s.run("layer.lineStrokes", json{{"strokes", strokes}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (json{{"strokes", 2}}));
    const auto& list = layer_style_layer(s, id).line_strokes;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].color, om::Color::rgb(0, 0, 0));
    // The width of 80 is held to the limit of 50, and below the offset of -150 to -100. Numbers
    // out of range are adjusted here, while a level out of range is refused.
    EXPECT_EQ(list[0].width, 50.f);
    // "flat" and "butt" name the same cap. Cap names are trimmed and read without regard to case.
    EXPECT_EQ(list[0].cap, om::LineCap::Butt);
    EXPECT_EQ(list[0].join, om::LineJoin::Bevel);
    // An unset colour or width stays empty rather than getting a default, so the stored stroke
    // still shows that nothing was chosen.
    EXPECT_FALSE(list[1].color);
    EXPECT_FALSE(list[1].width);
    EXPECT_EQ(list[1].offset, -100.f);
    EXPECT_EQ(list[1].cap, om::LineCap::Butt);
    EXPECT_EQ(list[1].level, 3);
    ASSERT_TRUE(list[1].dash);
    // Two lengths were given, 4 and 2, and count records how many of them are in use.
    EXPECT_EQ(list[1].dash->count, 2);

    // An empty list is valid and clears the strokes, so leaving out "strokes" has to be an error
    // of its own, as the refusals below check.
    r = s.run("layer.lineStrokes", json{{"strokes", json::array()}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (json{{"strokes", 0}}));
    EXPECT_TRUE(layer_style_layer(s, id).line_strokes.empty());
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(layer_style_layer(s, id).line_strokes.size(), 2u);
}

TEST(LayerStrokesLineStrokes, EveryRefusal) {
    eng::Session s(eng::Project::create("P"));
    const auto poly = s.add_layer(layer_style_abc(GeometryType::Polygon, "Poly"));
    const auto id = s.add_layer(layer_style_abc(GeometryType::Polyline));
    // One more than the limit of 16. Empty objects will do, since a stroke with no keys is
    // accepted, so only the count can be at fault.
    const json seventeen = json(std::vector<json>(17, json::object()));
    // Wraps a single stroke in the parameters. json::array states the list outright, where plain
    // braces would be left to the initializer rules of nlohmann::json.
    auto one = [](json stroke) { return json{{"strokes", json::array({std::move(stroke)})}}; };
    struct Case {
        json params;
        const char* message;
    };
    // Strokes are counted from 1 in the messages, unlike class indexes, which start at 0. The dash
    // cases each break one part of the rule: all zero, nine lengths, one above 500, none, and a
    // text among the numbers. Level does not accept a number written as text, and neither do width
    // and offset, although marker size does.
    const Case cases[] = {
        {json::object(), "strokes is a list of strokes ([] for the single stroke)"},
        {json{{"strokes", json::object()}},
         "strokes is a list of strokes ([] for the single stroke)"},
        {json{{"strokes", seventeen}}, "at most 16 strokes"},
        {json{{"strokes", {3}}}, "stroke 1 is not an object"},
        {json{{"strokes", json::array({json::object(), "x"})}}, "stroke 2 is not an object"},
        {one({{"color", "#12345"}}), "stroke 1: color must be #RRGGBB or #RRGGBBAA"},
        {one({{"color", 5}}), "stroke 1: color must be #RRGGBB or #RRGGBBAA"},
        {one({{"cap", "none"}}), "stroke 1: unknown cap 'none'"},
        {one({{"cap", 1}}), "stroke 1: cap is \"round\", \"flat\" or \"square\""},
        {one({{"join", "sharp"}}), "stroke 1: unknown join 'sharp'"},
        {one({{"join", true}}), "stroke 1: join is \"round\", \"miter\" or \"bevel\""},
        {one({{"level", 256}}), "stroke 1: level is a whole number from 0 to 255"},
        {one({{"level", -1}}), "stroke 1: level is a whole number from 0 to 255"},
        {one({{"level", 2.5}}), "stroke 1: level is a whole number from 0 to 255"},
        {one({{"level", "2"}}), "stroke 1: level is a whole number from 0 to 255"},
        {one({{"dash", {0, 0}}}),
         "stroke 1: dash is a list of 1 to 8 lengths in points (dash, gap, \u2026), each 0 to 500, "
         "not all 0"},
        {one({{"dash", {1, 1, 1, 1, 1, 1, 1, 1, 1}}}),
         "stroke 1: dash is a list of 1 to 8 lengths in points (dash, gap, \u2026), each 0 to 500, "
         "not all 0"},
        {one({{"dash", {600}}}),
         "stroke 1: dash is a list of 1 to 8 lengths in points (dash, gap, \u2026), each 0 to 500, "
         "not all 0"},
        {one({{"dash", json::array()}}),
         "stroke 1: dash is a list of 1 to 8 lengths in points (dash, gap, \u2026), each 0 to 500, "
         "not all 0"},
        {one({{"dash", {4, "2"}}}),
         "stroke 1: dash is a list of 1 to 8 lengths in points (dash, gap, \u2026), each 0 to 500, "
         "not all 0"},
        {one({{"width", "3"}}), "stroke 1: width is a number"},
        {one({{"offset", "3"}}), "stroke 1: offset is a number"},
        // The keys are read in order: colour before width.
        {one({{"width", "3"}, {"color", 1}}), "stroke 1: color must be #RRGGBB or #RRGGBBAA"},
        // Class selector errors come first.
        {json{{"strokes", "x"}, {"index", -2}}, "index must be a whole number from 0"},
        {json{{"strokes", json::array()}, {"value", json::array()}},
         "value must be a text or a number"},
        {json{{"strokes", json::array()}, {"value", "a"}, {"other", true}},
         "name one class: value (Unique Values), index (Graduated Colors) or other: true"},
        // A Single Symbol renderer has no classes.
        {json{{"strokes", json::array()}, {"value", "a"}},
         "only Unique Values and Graduated Colors have classes to style"},
    };
    // The layer has a valid single symbol and no strokes, so the helper also shows that no stroke
    // from a partly valid list was stored.
    for (const auto& c : cases)
        layer_style_refused(s, id, "layer.lineStrokes", c.params, c.message);
    layer_style_refused(s, poly, "layer.lineStrokes",
                        json{{"layer", "Poly"}, {"strokes", json::array()}},
                        "Line Strokes: this works on line layers");
}

TEST(LayerStrokesLineStrokes, ClassStrokes) {
    eng::Session s(eng::Project::create("P"));
    const auto id = s.add_layer(layer_style_abc(GeometryType::Polyline));
    // Two valid strokes used for each class below, so a size of 2 shows that the list arrived
    // whole.
    const json two = json::array({json{{"width", 4}}, json{{"width", 1}, {"color", "#FFFFFF"}}});
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "unique"}, {"field", "kind"}}));
    ASSERT_TRUE(s.run("layer.lineStrokes", json{{"value", "a"}, {"strokes", two}}));
    ASSERT_TRUE(s.run("layer.lineStrokes", json{{"other", true}, {"strokes", two}}));
    EXPECT_EQ(layer_style_unique(s, id).class_strokes.at("a").size(), 2u);
    EXPECT_EQ(layer_style_unique(s, id).other_strokes.size(), 2u);
    // With a class selector the strokes go into the renderer, under the class value or in
    // other_strokes, and the layer's own list is left empty.
    EXPECT_TRUE(layer_style_layer(s, id).line_strokes.empty());
    ASSERT_TRUE(s.run("layer.lineStrokes", json{{"value", "a"}, {"strokes", json::array()}}));
    // An empty list removes the entry for the class instead of storing an empty one.
    EXPECT_FALSE(layer_style_unique(s, id).class_strokes.contains("a"));
    layer_style_refused(s, id, "layer.lineStrokes", json{{"value", "z"}, {"strokes", two}},
                        "no class with the value 'z'");
    layer_style_refused(s, id, "layer.lineStrokes", json{{"index", 0}, {"strokes", two}},
                        "Unique Values classes are named by their value, not by number");
    // The class strokes survive a rebuild on the same field.
    ASSERT_TRUE(s.run("layer.lineStrokes", json{{"value", "b"}, {"strokes", two}}));
    // No field is given, so "kind" is kept and the rebuild finds the same class "b" again.
    ASSERT_TRUE(s.run("layer.symbology", json{{"type", "unique"}}));
    EXPECT_EQ(layer_style_unique(s, id).class_strokes.at("b").size(), 2u);

    ASSERT_TRUE(s.run("layer.symbology",
                      json{{"type", "graduated"}, {"classes", 3}, {"method", "equalInterval"}}));
    ASSERT_TRUE(s.run("layer.lineStrokes", json{{"index", 2}, {"strokes", two}}));
    // Graduated renderers store class strokes under the class number, where Unique ones use the
    // value text. With three classes, 2 is the highest number.
    EXPECT_EQ(layer_style_graduated(s, id).class_strokes.at(2).size(), 2u);
    layer_style_refused(s, id, "layer.lineStrokes", json{{"index", 3}, {"strokes", two}},
                        "no class 3: this renderer has 3 (0 to 2)");
    layer_style_refused(s, id, "layer.lineStrokes", json{{"value", "a"}, {"strokes", two}},
                        "Graduated Colors classes are numbered from 0, the lowest");
}

TEST(LayerStrokesStrokeLevels, SwitchAndRefusals) {
    eng::Session s(eng::Project::create("P"));
    const auto pt = s.add_layer(layer_style_abc(GeometryType::Point, "Pt"));
    const auto id = s.add_layer(layer_style_abc(GeometryType::Polyline));
    // The switch also takes the text "yes", and the reply gives the resulting state as a real
    // boolean.
    auto r = s.run("layer.strokeLevels", json{{"on", "yes"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (json{{"on", true}}));
    EXPECT_TRUE(layer_style_layer(s, id).stroke_levels);
    r = s.run("layer.strokeLevels", json{{"on", false}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (json{{"on", false}}));
    EXPECT_FALSE(layer_style_layer(s, id).stroke_levels);
    // Takes back only the last run, which switched the levels off, so they are on again.
    ASSERT_TRUE(s.undo());
    EXPECT_TRUE(layer_style_layer(s, id).stroke_levels);

    // Unlike the text "yes", the number 1 is not taken as true.
    for (const json& p : {json::object(), json{{"on", 1}}}) {
        auto bad = s.run("layer.strokeLevels", p);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), "on is true or false");
    }
    auto other = s.run("layer.strokeLevels", json{{"layer", "Pt"}, {"on", true}});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "Stroke Levels: this works on line layers");
    // layer_style_refused compares the renderer and the line strokes only, so the switch itself
    // has to be checked here.
    EXPECT_FALSE(layer_style_layer(s, pt).stroke_levels);
}

}  // namespace
