// Labels and the definition query: the four commands run through the session,
// their refusals, and undo after every change.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/expression.hpp"
#include "engine/session.hpp"

namespace {

using nlohmann::json;
namespace eng = orvella::engine;
namespace omap = orvella::map;
namespace odata = orvella::data;

// The two features lie on either side of 100 in "pop" (Ash 10, Elm 500), so a query such as pop >
// 100 keeps exactly one of them. The field names differ in letter case from what the tests pass
// in, which shows that a command stores the data's spelling and not the caller's.
odata::Dataset layer_labels_towns() {
    odata::Dataset ds("Towns", orvella::geom::GeometryType::Point,
                      {odata::Field{"Name", odata::FieldType::Text, {}},
                       odata::Field{"pop", odata::FieldType::Integer, {}}});
    ds.push_feature(orvella::geom::Geometry::point(1, 1),
                    {odata::Value::text("Ash"), odata::Value::integer(10)});
    ds.push_feature(orvella::geom::Geometry::point(2, 2),
                    {odata::Value::text("Elm"), odata::Value::integer(500)});
    return ds;
}

// Member order matters here: `s` has to be built before `id`, because the initializer of `id` adds
// the layer to that session. Tests reach the layer through its id on each call instead of keeping
// a pointer across commands.
struct LayerLabelsFixture {
    eng::Session s{eng::Project::create("P")};
    std::uint32_t id = s.add_layer(layer_labels_towns());

    // The result of the lookup is dereferenced unchecked, so this holds only while the layer is in
    // the map; no test on this fixture removes it.
    const omap::Layer& layer() const { return *s.map().find_layer(id); }
    // Edits made through here bypass the session's commands and leave no undo step. FieldRefusals
    // relies on that when it expects an empty undo stack after add_class.
    omap::Layer& layer_mut() { return *s.map_mut().first.find_layer(id); }
    // Adds a further label class named `name`.
    void add_class(const std::string& name) {
        omap::LabelClass c;
        c.name = name;
        layer_mut().labels.classes.push_back(c);
    }
    // A success gives "<ok>", which equals none of the expected messages, so a command that
    // wrongly succeeds fails the comparison instead of having a missing error read.
    std::string run_error(std::string_view cmd, const json& p) {
        auto r = s.run(cmd, p);
        return r ? std::string("<ok>") : r.error();
    }
};

TEST(LayerLabels, EnableSetsOrTogglesAndUndoes) {
    LayerLabelsFixture f;
    // The toggles below are counted from this state: off, on, off.
    ASSERT_FALSE(f.layer().labels.enabled);
    // {} toggles; twice gives back the starting state.
    ASSERT_TRUE(f.s.run("labels.enable", json::object()));
    EXPECT_TRUE(f.layer().labels.enabled);
    ASSERT_TRUE(f.s.run("labels.enable", json::object()));
    EXPECT_FALSE(f.layer().labels.enabled);
    // A text reads as a boolean; a number is not one and toggles.
    auto r = f.s.run("labels.enable", json{{"on", "yes"}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(f.layer().labels.enabled);
    // Labels are on at this point, so the result tells the two readings apart: 1 taken as true
    // would leave them on, while a toggle turns them off.
    ASSERT_TRUE(f.s.run("labels.enable", json{{"on", 1}}));
    EXPECT_FALSE(f.layer().labels.enabled);
    // "towns" finds the layer named "Towns", so layer names match in any letter case.
    ASSERT_TRUE(f.s.run("labels.enable", json{{"on", true}, {"layer", "towns"}}));
    EXPECT_TRUE(f.layer().labels.enabled);
    // One undo takes back only the last command, so the state is the off left by {"on", 1}.
    ASSERT_TRUE(f.s.undo());
    EXPECT_FALSE(f.layer().labels.enabled);
    EXPECT_EQ(f.run_error("labels.enable", json{{"layer", "Nope"}}), "no layer named 'Nope'");
}

TEST(LayerLabels, CommandsNeedAnActiveFeatureLayer) {
    eng::Session s(eng::Project::create("P"));
    // The session has no layers. A valid "field" is passed to all four commands so that
    // labels.field can't fail for want of it and hide the refusal under test.
    for (const char* cmd :
         {"labels.enable", "labels.field", "labels.style", "layer.definitionQuery"}) {
        auto r = s.run(cmd, json{{"field", "Name"}});
        ASSERT_FALSE(r) << cmd;
        EXPECT_NE(r.error().find("select a layer in the Layers pane first"), std::string::npos)
            << cmd;
    }
}

TEST(LayerLabels, FieldTakesTheDataSpellingAndChoosesTheClass) {
    LayerLabelsFixture f;
    f.add_class("Big");
    // This is a copy, taken after "Big" was added, so the comparison at the end covers the further
    // class as well as the default one.
    const omap::Labeling before = f.layer().labels;
    ASSERT_TRUE(f.s.run("labels.field", json{{"field", "POP"}}));
    EXPECT_EQ(f.layer().labels.default_class.field, "pop");
    // "default" reaches the default class named "Default"; a further class by
    // its name in any letter case.
    ASSERT_TRUE(f.s.run("labels.field", json{{"field", "NAME"}, {"class", " default "}}));
    EXPECT_EQ(f.layer().labels.default_class.field, "Name");
    ASSERT_TRUE(f.s.run("labels.field", json{{"field", "pop"}, {"class", "BIG"}}));
    EXPECT_EQ(f.layer().labels.classes[0].field, "pop");
    EXPECT_EQ(f.layer().labels.default_class.field, "Name");
    // Three commands succeeded above, so three undos lead back to the copy. The direct add_class
    // is not among the steps.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.s.undo());
    EXPECT_EQ(f.layer().labels, before);
}

TEST(LayerLabels, DefaultClassFoundByItsOwnName) {
    LayerLabelsFixture f;
    // Once the default class has a name of its own, that name is what reaches it; "main" matches
    // it without regard to letter case.
    f.layer_mut().labels.default_class.name = "Main";
    f.add_class("Main");  // same name: the default class wins
    ASSERT_TRUE(f.s.run("labels.field", json{{"field", "pop"}, {"class", "main"}}));
    EXPECT_EQ(f.layer().labels.default_class.field, "pop");
    EXPECT_NE(f.layer().labels.classes[0].field, "pop");
}

TEST(LayerLabels, FieldRefusals) {
    LayerLabelsFixture f;
    f.add_class("Big");
    const omap::Labeling before = f.layer().labels;
    struct Case {
        json params;
        std::string error;
    };
    // A blank or non-text class is refused as no name at all, while " Small " is trimmed first and
    // then looked up, so its message quotes 'Small'. The number 999 is taken as a layer id and
    // gets the id wording.
    const std::vector<Case> cases = {
        {json::object(), "field is required"},
        {json{{"field", 3}}, "field is required"},
        // The field is checked before the class is looked at.
        {json{{"field", "zzz"}, {"class", "   "}}, "no field named 'zzz'"},
        {json{{"field", "Name"}, {"class", "   "}}, "class must be a label class's name"},
        {json{{"field", "Name"}, {"class", 4}}, "class must be a label class's name"},
        {json{{"field", "Name"}, {"class", " Small "}}, "no label class named 'Small'"},
        {json{{"field", "Name"}, {"layer", 999}}, "no layer with id 999"},
    };
    // The cases share one fixture, so the labels are compared after each of them; a refusal that
    // changed something would otherwise spoil the cases after it.
    for (const auto& c : cases) {
        EXPECT_EQ(f.run_error("labels.field", c.params), c.error) << c.params.dump();
        EXPECT_EQ(f.layer().labels, before) << c.params.dump();
    }
    // Neither the setup nor a refused command may leave a step, or the user's next undo would
    // appear to do nothing.
    EXPECT_TRUE(f.s.history.undo_stack.empty());
}

TEST(LayerLabels, StyleSetsGivenMembersOnly) {
    LayerLabelsFixture f;
    f.add_class("Big");
    const omap::Labeling before = f.layer().labels;
    // Nothing given: success, nothing changed.
    ASSERT_TRUE(f.s.run("labels.style", json::object()));
    EXPECT_EQ(f.layer().labels, before);

    // The size is held to a range of 4 to 72, so 100 becomes 72. In the font text the blank after
    // \x01 also ends the hex escape; an F placed directly after it would be read as another hex
    // digit.
    ASSERT_TRUE(f.s.run("labels.style", json{{"size", 100},
                                             {"color", "#FF000080"},
                                             {"halo", false},
                                             {"bold", "yes"},
                                             {"italic", true},
                                             {"font", " No Such\x01 Font "}}));
    // `d` refers into the live layer and is read only before the next command; later checks fetch
    // the layer again.
    const omap::LabelClass& d = f.layer().labels.default_class;
    EXPECT_EQ(d.size, 72.f);
    EXPECT_EQ(d.color, omap::Color::parse_hex("#FF000080").value());
    EXPECT_FALSE(d.halo);
    EXPECT_TRUE(d.bold);
    EXPECT_TRUE(d.italic);
    // Outer blanks are trimmed and the control character is dropped, while the blanks between the
    // words stay.
    EXPECT_EQ(d.font, std::optional<std::string>("No Such Font"));
    EXPECT_EQ(f.layer().labels.classes[0], before.classes[0]);

    // This covers the other ends: size 1 rises to 4, and an empty font clears the setting instead
    // of storing an empty name.
    ASSERT_TRUE(f.s.run("labels.style", json{{"size", 1}, {"font", ""}, {"halo", 7}}));
    EXPECT_EQ(f.layer().labels.default_class.size, 4.f);
    EXPECT_EQ(f.layer().labels.default_class.font, std::nullopt);
    EXPECT_FALSE(f.layer().labels.default_class.halo);  // a number is no boolean: unchanged

    // A number given as text is read as a number, and "big" reaches the class "Big". The default
    // class must keep its 4.
    ASSERT_TRUE(f.s.run("labels.style", json{{"size", "12.5"}, {"class", "big"}}));
    EXPECT_EQ(f.layer().labels.classes[0].size, 12.5f);
    EXPECT_EQ(f.layer().labels.default_class.size, 4.f);

    // Four commands ran, counting the first one with no members. It changed nothing but still left
    // an undo step, so three undos would stop one short of the start.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.s.undo());
    EXPECT_EQ(f.layer().labels, before);
}

TEST(LayerLabels, StyleRefusalsLeaveTheLayer) {
    LayerLabelsFixture f;
    const omap::Labeling before = f.layer().labels;
    // A valid size stands beside the bad colour on purpose: the comparison below then shows that
    // the input is checked before any member is applied.
    EXPECT_EQ(f.run_error("labels.style", json{{"color", "red"}, {"size", 20}}),
              "color must be #RRGGBB or #RRGGBBAA");
    EXPECT_EQ(f.run_error("labels.style", json{{"size", 20}, {"class", "Nope"}}),
              "no label class named 'Nope'");
    EXPECT_EQ(f.run_error("labels.style", json{{"size", 20}, {"class", ""}}),
              "class must be a label class's name");
    EXPECT_EQ(f.layer().labels, before);
    // A colour of another type is no change, not a refusal.
    ASSERT_TRUE(f.s.run("labels.style", json{{"color", 5}}));
    EXPECT_EQ(f.layer().labels, before);
}

TEST(LayerLabels, DefinitionQuerySetsClearsAndRefuses) {
    LayerLabelsFixture f;
    // The clause is stored trimmed. The mask has one entry per feature in data order: Ash with 10
    // gives 0, Elm with 500 gives 1.
    ASSERT_TRUE(f.s.run("layer.definitionQuery", json{{"where", "  pop > 100  "}}));
    EXPECT_EQ(f.layer().definition_query, std::optional<std::string>("pop > 100"));
    EXPECT_EQ(f.layer().definition_query_mask(), (std::vector<std::uint8_t>{0, 1}));

    // A clause the parser refuses: its own message, the old query stays.
    const std::string bad = "Name = 'Ash";
    // The expected text comes from the parser itself, run on the same dataset, so the test does
    // not depend on how the parser words an unclosed quote.
    const auto expected = odata::FilterExpression::parse(bad, f.layer().dataset);
    ASSERT_FALSE(expected);
    EXPECT_EQ(f.run_error("layer.definitionQuery", json{{"where", bad}}), expected.error());
    EXPECT_EQ(f.layer().definition_query, std::optional<std::string>("pop > 100"));
    EXPECT_EQ(f.run_error("layer.definitionQuery", json{{"where", "pop > 1"}, {"layer", "Nope"}}),
              "no layer named 'Nope'");

    // Blanks, an absent "where" and a non-text "where" all clear.
    for (const json& p : {json{{"where", "   "}}, json::object(), json{{"where", 5}}}) {
        // A query is set in each round so that there is something to clear; without it, the second
        // and third rounds would pass on the empty state left by the first.
        ASSERT_TRUE(f.s.run("layer.definitionQuery", json{{"where", "pop < 100"}}));
        ASSERT_TRUE(f.s.run("layer.definitionQuery", p)) << p.dump();
        EXPECT_EQ(f.layer().definition_query, std::nullopt) << p.dump();
    }
    // The last command was a clear, so undoing it brings back the query set just before it in the
    // final round.
    ASSERT_TRUE(f.s.undo());
    EXPECT_EQ(f.layer().definition_query, std::optional<std::string>("pop < 100"));
}

}  // namespace
