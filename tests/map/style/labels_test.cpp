/*
 * Checks how label classes get their defaults, how a labeling is cleaned and searched, and how
 * names and numbers are turned into label text. The tests build small datasets that hold fields
 * but no features, since the label code under test is given just the field list to work on. Larger
 * tests set up a Labeling by hand, call one operation on it and compare the default class and the
 * further classes afterwards. The rest run tables of inputs and wanted results through free
 * functions for names, compact numbers and placements.
 */
#include "map/style/labels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using orvella::data::Dataset;
using orvella::data::Field;
using orvella::data::FieldType;
using namespace orvella::map;

Dataset fields_ds(std::vector<Field> fields) {
    return Dataset("t", orvella::geom::GeometryType::Point, std::move(fields));
}

// Tests that look only at class names leave the field at "f"; the field check passes its own.
LabelClass named(std::string name, std::string field = "f") {
    LabelClass c;
    c.name = std::move(name);
    c.field = std::move(field);
    return c;
}

TEST(LabelClassDefault, ChoosesTheLabelField) {
    struct Case {
        std::vector<Field> fields;
        std::string want;
    };
    // A Text field with "name" in it, in either case, beats an earlier Text field: NAME_EN wins
    // over Country. Without one, the Text field Country is taken. An exact "name" gets no
    // preference over the earlier "Surname", and with no Text field the result is an empty string.
    const std::vector<Case> cases = {
        {{{"ID", FieldType::Integer, {}},
          {"Country", FieldType::Text, {}},
          {"NAME_EN", FieldType::Text, {}}},
         "NAME_EN"},
        {{{"ID", FieldType::Integer, {}}, {"Country", FieldType::Text, {}}}, "Country"},
        {{{"ID", FieldType::Integer, {}}, {"Name", FieldType::Integer, {}}},
         ""},  // only Text fields count
        {{}, ""},
        {{{"Surname", FieldType::Text, {}}, {"name", FieldType::Text, {}}}, "Surname"},
    };
    for (const auto& c : cases) {
        LabelClass lc = LabelClass::default_for(fields_ds(c.fields));
        EXPECT_EQ(lc.field, c.want);
        EXPECT_EQ(lc.name, "Default");
        EXPECT_EQ(lc.size, 10.f);
        EXPECT_EQ(lc.color.to_hex(), "#2B2B2B");
        EXPECT_TRUE(lc.halo);
        EXPECT_TRUE(lc.visible);
        EXPECT_FALSE(lc.bold || lc.italic || lc.where || lc.font || lc.min_scale);
        EXPECT_EQ(lc.placement, LabelPlacement::Auto);
    }
    Labeling l = Labeling::default_for(fields_ds({{"x", FieldType::Text, {}}}));
    EXPECT_FALSE(l.enabled);
    EXPECT_EQ(l.default_class.field, "x");
    EXPECT_TRUE(l.classes.empty());
}

TEST(LabelingNormalize, CleansAndDropsClasses) {
    Labeling l;
    l.default_class.name = "  ";
    // Two classes survive. "cities" repeats "Cities" apart from case, the empty name is dropped,
    // and "Default" clashes with the default class, whose blank name must therefore be repaired
    // before the comparison.
    l.classes = {named("Cities"), named("cities"), named("Default"), named(""), named("  Towns  ")};
    l.normalize();
    EXPECT_EQ(l.default_class.name, "Default");
    ASSERT_EQ(l.classes.size(), 2u);
    EXPECT_EQ(l.classes[0].name, "Cities");
    EXPECT_EQ(l.classes[1].name, "Towns");

    Labeling many;
    for (int i = 0; i < 70; ++i) many.classes.push_back(named("c" + std::to_string(i)));
    many.classes.insert(many.classes.begin() + 3, named("C1"));  // a repeat does not use up a place
    many.normalize();
    ASSERT_EQ(many.classes.size(), 64u);
    // The 71 entries are c0 to c69 plus C1, which repeats c1. Dropping the repeat before counting
    // to 64 makes c63 the last; cutting first would end at c62.
    EXPECT_EQ(many.classes.back().name, "c63");

    Labeling longname;
    longname.classes = {named(std::string(150, 'n'))};
    longname.enabled = true;
    longname.normalize();
    EXPECT_EQ(longname.classes[0].name, std::string(100, 'n'));
    EXPECT_TRUE(longname.enabled);
}

TEST(LabelingNormalize, CleanClassName) {
    EXPECT_EQ(clean_class_name("  a b  "), "a b");
    // 99 letters, a blank, then more: the blank ends up last and is trimmed.
    EXPECT_EQ(clean_class_name(std::string(99, 'x') + " yz"), std::string(99, 'x'));
    // Characters, not bytes, are counted.
    std::string e_acute = "\xC3\xA9";
    // The input is 120 characters in 240 bytes and the result 100 characters in 200 bytes. A cut
    // after 100 bytes would leave 50 characters.
    std::string s;
    for (int i = 0; i < 120; ++i) s += e_acute;
    std::string want;
    for (int i = 0; i < 100; ++i) want += e_acute;
    EXPECT_EQ(clean_class_name(s), want);
    EXPECT_EQ(default_class_name(), "Default");
}

TEST(LabelingFields, ResetDefaultClassKeepsNameVisibilityAndClause) {
    auto ds = fields_ds({{"id", FieldType::Integer, {}}, {"title", FieldType::Text, {}}});
    Labeling l;
    l.enabled = true;
    l.default_class.name = "Main";
    l.default_class.visible = false;
    l.default_class.where = "id > 3";
    l.default_class.field = "gone";
    l.default_class.size = 20.f;
    l.default_class.bold = true;
    l.default_class.font = "Serif";
    l.default_class.min_scale = 5000;
    l.reset_default_class(ds);
    // A reset also switches labeling off, although it was on before the call.
    EXPECT_FALSE(l.enabled);
    // The wanted class starts from a fresh default, so size, bold, font and min_scale must all
    // fall back. Comparing whole objects also catches a setting that is kept by mistake.
    LabelClass want = LabelClass::default_for(ds);
    want.name = "Main";
    want.visible = false;
    want.where = "id > 3";
    EXPECT_EQ(l.default_class, want);
    EXPECT_EQ(l.default_class.field, "title");
}

TEST(LabelingFields, CheckFieldsRepointsMissingFields) {
    auto ds = fields_ds({{"ID", FieldType::Integer, {}}, {"Label_Name", FieldType::Text, {}}});
    Labeling l;
    l.default_class.field = "id";  // still found: spelled as the default class spells it
    l.classes = {named("a", "ID"), named("b", "deleted")};
    // "deleted" is not in the dataset, so class b takes over the default class's field, which
    // counts as present because "id" matches "ID" without regard to case.
    l.check_fields(ds);
    EXPECT_EQ(l.classes[0].field, "ID");
    EXPECT_EQ(l.classes[1].field, "id");
    EXPECT_EQ(l.default_class.field, "id");

    l.default_class.field = "also gone";
    l.classes[1].field = "deleted";
    l.check_fields(ds);
    EXPECT_EQ(l.classes[1].field, "Label_Name");    // the chooser's field, dataset spelling
    EXPECT_EQ(l.default_class.field, "also gone");  // the default class is left alone
}

TEST(LabelingFind, ByTrimmedCaseFoldedName) {
    Labeling l;
    l.default_class.name = "Default";
    l.classes = {named("Cities"), named("Rivers")};
    ASSERT_NE(l.find_class("  cities "), nullptr);
    EXPECT_EQ(l.find_class("  cities ")->name, "Cities");
    EXPECT_EQ(l.find_class("DEFAULT"), &l.default_class);
    EXPECT_EQ(l.find_class("rivers!"), nullptr);
    // Comparing addresses shows that the edit lookup returns the stored class and not a copy, so
    // changes made through it reach the labeling.
    EXPECT_EQ(l.find_class_mut("RIVERS"), &l.classes[1]);
    // With a (not normalised) clash, the read lookup prefers the further
    // classes and the edit lookup the default class.
    l.classes.push_back(named("default"));
    EXPECT_EQ(l.find_class("Default"), &l.classes[2]);
    EXPECT_EQ(l.find_class_mut("Default"), &l.default_class);
    // Classes past the 64th are not looked at.
    Labeling big;
    // The names run from c0 to c64, so c63 is the 64th class and the last one found.
    for (int i = 0; i < 65; ++i) big.classes.push_back(named("c" + std::to_string(i)));
    EXPECT_NE(big.find_class("c63"), nullptr);
    EXPECT_EQ(big.find_class("c64"), nullptr);
    EXPECT_EQ(big.find_class_mut("c64"), nullptr);
}

TEST(SanitizeName, TrimsAndDropsControls) {
    struct Case {
        std::string in;
        std::optional<std::string> want;
    };
    // Controls are dropped, not replaced by blanks, so the tab joins its two words. Trimming has
    // to come after that: in " x \x01 " the blank before the control would otherwise remain at the
    // end. If nothing is left the result is nullopt, and 128 characters is the limit.
    const std::vector<Case> cases = {
        {"  Liberation Serif  ", "Liberation Serif"},
        {"Liberation\tSerif", "LiberationSerif"},
        {"\x01\x02\n\r\t", std::nullopt},
        {"", std::nullopt},
        {"a\xC2\x80"
         "b\x7f",
         "ab"},
        {" x \x01 ", "x"},
        {std::string(200, 'z'), std::string(128, 'z')},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.in), c.want) << c.in;
}

TEST(CompactNumber, Forms) {
    struct Case {
        double x;
        const char* want;
    };
    // The form is chosen by the rounded value, not the raw one. 99.996 would round to 100.00 and
    // so loses its decimals, 9999.6 becomes 10K, and 999600 becomes 1.0M instead of 1000K. B is
    // the largest unit, so 3e12 stays at 3000.0B.
    const std::vector<Case> cases = {
        {0, "0"},
        {12.5, "12.50"},
        {99.994, "99.99"},
        {99.996, "100"},
        {1234, "1234"},
        {9999.4, "9999"},
        {9999.6, "10K"},
        {12600, "13K"},
        {999400, "999K"},
        {999600, "1.0M"},
        {2500000, "2.5M"},
        {999960000, "1.0B"},
        {-3200000, "-3.2M"},
        {-0.5, "-0.50"},
        {3e12, "3000.0B"},
        {NAN, "NaN"},
        {INFINITY, "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_compact_number(c.x), c.want) << c.x;
}

TEST(LabelPlacementNames, RoundTrip) {
    // The cast relies on the placements being numbered from 0 without gaps. A placement numbered
    // 12 or higher is not covered until this bound is raised.
    for (int i = 0; i < 12; ++i) {
        auto p = static_cast<LabelPlacement>(i);
        EXPECT_EQ(label_placement_from_name(label_placement_name(p)), p);
    }
    EXPECT_FALSE(label_placement_from_name("auto"));
    EXPECT_EQ(label_placement_from_name("BelowLeft"), LabelPlacement::BelowLeft);
}

}  // namespace
