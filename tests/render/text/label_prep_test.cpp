/*
 * Checks how map labels are prepared and how their text is cut to a width. Most label tests build
 * a Labeling over one small dataset of places, pass it to a list function and compare the result
 * entry by entry; the lists hold the classes in order, with the default class last. Entries refer
 * to classes by address, so the Labeling must outlive them and must not be changed while they are
 * in use. The fitting tests derive their width limits from the measuring function itself, so
 * results depend on character counts and not on a particular font's numbers.
 */
#include "render/text/label_prep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/expression.hpp"
#include "render/text/fonts.hpp"
#include "render/text/measure.hpp"

namespace label_prep_test {

using orvella::data::Dataset;
using orvella::data::Field;
using orvella::data::FieldType;
using orvella::data::Value;
using orvella::map::LabelClass;
using orvella::map::Labeling;
using orvella::render::ClassClause;
namespace labels = orvella::render::labels;
namespace rtext = orvella::render::text;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Field order matters to the tests: "Name" at index 1 comes before "name" at index 2, so a lookup
// that ignores case must stop at 1. There are five fields, so index 5 is one past the end and
// stands for no match.
Dataset places_dataset() {
    return Dataset("places", orvella::geom::GeometryType::Point,
                   {{"ID", FieldType::Integer, {}},
                    {"Name", FieldType::Text, {}},
                    {"name", FieldType::Text, {}},
                    {"pop", FieldType::Integer, {}},
                    {"\xC3\x84rea", FieldType::Double, {}}});
}

LabelClass class_for(std::string field) {
    LabelClass c;
    c.field = std::move(field);
    return c;
}

TEST(LabelPrepLists, SixtyFourClassesThenTheDefault) {
    Labeling lab;
    lab.default_class.name = "Default";
    // Only the default class gets a clause, so a Parsed state in the last entry shows that it
    // really came from the default class.
    lab.default_class.where = "pop > 1";
    for (int i = 0; i < 70; ++i) {
        LabelClass c = class_for("Name");
        c.name = "c" + std::to_string(i);
        lab.classes.push_back(c);
    }
    const Dataset ds = places_dataset();
    const auto considered = labels::classes_considered(lab);
    // 70 classes are cut to the first 64, and the default class is added on top of that limit: 64
    // + 1 = 65.
    ASSERT_EQ(considered.size(), 65u);
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(considered[i], &lab.classes[i]);
    EXPECT_EQ(considered[64], &lab.default_class);

    EXPECT_EQ(labels::visibility_list(lab, ds, 1000.0, 0.0).size(), 65u);
    EXPECT_EQ(labels::font_list(lab).size(), 65u);
    const auto clauses = labels::clause_list(lab, ds);
    ASSERT_EQ(clauses.size(), 65u);
    EXPECT_EQ(clauses[63].label_class, &lab.classes[63]);
    EXPECT_EQ(clauses[64].label_class, &lab.default_class);
    EXPECT_EQ(clauses[64].state, ClassClause::State::Parsed);

    // Fewer than 64: all of them, then the default.
    lab.classes.resize(2);
    // The shrink destroyed classes 2 to 69, so the earlier lists now hold dangling pointers; the
    // list has to be made again before it is compared.
    const auto few = labels::classes_considered(lab);
    EXPECT_EQ(few, (std::vector<const LabelClass*>{&lab.classes[0], &lab.classes[1],
                                                   &lab.default_class}));
}

TEST(LabelPrepVisibility, FieldMatchIgnoresOnlyAsciiCase) {
    const Dataset ds = places_dataset();
    struct Case {
        std::string field;
        std::size_t index;
    };
    // Only the letters A to Z fold. "\xC3\x84REA" matches field 4 because its first letter is byte
    // for byte the same and the rest differs in ASCII case. Part of a name, a trailing space and
    // an empty name do not match and give 5.
    const std::vector<Case> cases = {
        {"Name", 1},        {"NAME", 1},  {"name", 1},  // the first match in field order
        {"id", 0},          {"POP", 3},   {"\xC3\x84REA", 4},
        {"\xC3\xA4rea", 5},  // Ä/ä differ outside ASCII
        {"nam", 5},         {"name ", 5}, {"", 5},
    };
    for (const Case& c : cases) {
        Labeling lab;
        // With no other classes, the default class is the only entry, so vis[0] belongs to the
        // case under test.
        lab.default_class = class_for(c.field);
        const auto vis = labels::visibility_list(lab, ds, 1000.0, 0.0);
        ASSERT_EQ(vis.size(), 1u);
        EXPECT_EQ(vis[0].field_index, c.index) << c.field;
    }
}

TEST(LabelPrepVisibility, ScaleAndDistanceRanges) {
    // Scales are denominators: 25000 is a larger scale than 50000. So min_scale is the upper limit
    // of the number and max_scale the lower one, and a scale of 20000 passes between 50000 and
    // 5000. The four bounds are inclusive, and an unset bound tests nothing.
    struct Case {
        const char* name;
        std::optional<double> min_scale, max_scale, closest, farthest;
        bool visible;
        double scale, distance;
        bool shown;
    };
    const std::optional<double> none;
    // NaN hides the class as soon as it takes part in a comparison, whether it is the bound or the
    // measured value. Without a bound nothing is compared, so a NaN scale and distance still show
    // the class.
    const std::vector<Case> cases = {
        {"no ranges", none, none, none, none, true, 1e9, 1e9, true},
        {"switched off", none, none, none, none, false, 1000, 0, false},
        {"min_scale, larger scale", 50000.0, none, none, none, true, 25000, 0, true},
        {"min_scale, smaller scale", 50000.0, none, none, none, true, 100000, 0, false},
        {"min_scale, at the bound", 50000.0, none, none, none, true, 50000, 0, true},
        {"max_scale, too close in", none, 5000.0, none, none, true, 2000, 0, false},
        {"max_scale, far enough out", none, 5000.0, none, none, true, 10000, 0, true},
        {"max_scale, at the bound", none, 5000.0, none, none, true, 5000, 0, true},
        {"both, between", 50000.0, 5000.0, none, none, true, 20000, 0, true},
        {"closest, nearer", none, none, 100.0, none, true, 1000, 50, false},
        {"closest, at", none, none, 100.0, none, true, 1000, 100, true},
        {"farthest, beyond", none, none, none, 100.0, true, 1000, 150, false},
        {"farthest, within", none, none, none, 100.0, true, 1000, 80, true},
        {"NaN bound", kNaN, none, none, none, true, 1000, 0, false},
        {"NaN scale with a bound", 50000.0, none, none, none, true, kNaN, 0, false},
        {"NaN scale, no bound", none, none, none, none, true, kNaN, kNaN, true},
        {"NaN distance with a bound", none, none, none, 100.0, true, 1000, kNaN, false},
    };
    const Dataset ds = places_dataset();
    for (const Case& c : cases) {
        Labeling lab;
        lab.default_class = class_for("Name");
        lab.default_class.visible = c.visible;
        lab.default_class.min_scale = c.min_scale;
        lab.default_class.max_scale = c.max_scale;
        lab.default_class.closest = c.closest;
        lab.default_class.farthest = c.farthest;
        const auto vis = labels::visibility_list(lab, ds, c.scale, c.distance);
        ASSERT_EQ(vis.size(), 1u);
        EXPECT_EQ(vis[0].shown, c.shown) << c.name;
    }
}

TEST(LabelPrepFonts, UnknownOrUnsetFontHasNoFamily) {
    Labeling lab;
    lab.classes.push_back(class_for("Name"));
    lab.classes.back().font = "No Such Family 7f3a";
    lab.classes.push_back(class_for("Name"));  // no font
    lab.classes.push_back(class_for("Name"));
    lab.classes.back().font = "";
    const auto fonts = labels::font_list(lab);
    // Three classes and the default give four entries. An unknown name, an unset font and an empty
    // name all end as not found, and each still keeps its entry.
    ASSERT_EQ(fonts.size(), 4u);
    for (const auto& f : fonts) EXPECT_FALSE(f.found);
}

TEST(LabelPrepFonts, EntryAgreesWithTheCatalog) {
    // Whatever the catalog holds, a named class gets exactly its family index.
    const auto& catalog = orvella::render::fonts::system_catalog();
    Labeling lab;
    lab.default_class = class_for("Name");
    // An empty catalog has no front() to read, so a fixed name stands in; the comparison below
    // then holds whether or not that name is found.
    lab.default_class.font =
        catalog.families.empty() ? std::string("Ubuntu") : catalog.families.front().name;
    const auto want = orvella::render::fonts::find_family(*lab.default_class.font);
    const auto fonts = labels::font_list(lab);
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts[0].found, want.has_value());
    // The family index has a meaning only when the lookup succeeded, and reading an empty optional
    // would be undefined.
    if (want) {
        EXPECT_EQ(fonts[0].family, *want);
    }
}

TEST(LabelPrepClauses, BlankIsNoneAndBadClausesKeepTheirPlace) {
    struct Case {
        std::optional<std::string> where;
        ClassClause::State state;
    };
    using S = ClassClause::State;
    // Unicode white space counts as blank, just as spaces, tabs and newlines do, and is also
    // allowed around a real clause. "nosuchfield = 1" is well formed but names a field the dataset
    // lacks, which is why clause_list needs the dataset as well as the labeling.
    const std::vector<Case> cases = {
        {std::nullopt, S::None},    {"", S::None},
        {" \t\n", S::None},         {"\u00A0\u3000\u2029", S::None},
        {"pop >", S::Invalid},      {"nosuchfield = 1", S::Invalid},
        {"\u200B", S::Invalid},  // zero-width space is not white space
        {"  pop > 10 ", S::Parsed}, {"\u00A0Name = 'x'\u2003", S::Parsed},
    };
    Labeling lab;
    for (const Case& c : cases) {
        LabelClass lc = class_for("Name");
        lc.where = c.where;
        lab.classes.push_back(lc);
    }
    const Dataset ds = places_dataset();
    // This must come after the last push_back: the entries point into lab.classes, and growing the
    // vector could move its elements.
    const auto clauses = labels::clause_list(lab, ds);
    ASSERT_EQ(clauses.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(clauses[i].label_class, &lab.classes[i]) << i;
        EXPECT_EQ(clauses[i].state, cases[i].state) << i;
        // An expression is present exactly when the state is Parsed, so callers can tell an absent
        // clause from a bad one only by the state.
        EXPECT_EQ(clauses[i].expression != nullptr, cases[i].state == S::Parsed) << i;
    }
    EXPECT_EQ(clauses.back().state, S::None);
}

TEST(LabelPrepClauses, ParsedClauseChoosesFeatures) {
    Dataset ds = places_dataset();
    // The two rows differ in pop, 5 and 50, so that the clause "pop > 10" splits them.
    ds.push_feature(std::nullopt,
                    {Value::integer(1), Value::text("A"), Value::text("a"), Value::integer(5), {}});
    ds.push_feature(
        std::nullopt,
        {Value::integer(2), Value::text("B"), Value::text("b"), Value::integer(50), {}});
    Labeling lab;
    lab.default_class = class_for("Name");
    lab.default_class.where = " pop > 10\n";
    const auto clauses = labels::clause_list(lab, ds);
    ASSERT_EQ(clauses.size(), 1u);
    ASSERT_EQ(clauses[0].state, ClassClause::State::Parsed);
    ASSERT_TRUE(clauses[0].expression);
    // The second argument of eval is the row: 5 > 10 is False for row 0, and 50 > 10 is True for
    // row 1.
    EXPECT_EQ(clauses[0].expression->eval(ds, 0), orvella::data::Truth::False);
    EXPECT_EQ(clauses[0].expression->eval(ds, 1), orvella::data::Truth::True);
}

// A text's width in millimetres as the fitting reckons it.
double fit_width_mm(const std::string& s, float size, std::uint8_t bold) {
    // The cached width is in pixels at 96 to the inch, so 96 pixels give 25.4 mm. The tests need
    // the same arithmetic as the fitting, because they use the result as an exact limit.
    return static_cast<double>(rtext::width_cached(s, size, bold)) * 25.4 / 96.0;
}

TEST(LabelPrepFit, TextThatFitsIsReturnedUnchanged) {
    const std::string text = "Mombasa Road";
    const double exact = fit_width_mm(text, 10.0f, 0);
    ASSERT_GT(exact, 0.0);
    // The limit is inclusive: a text exactly as wide as the limit is not cut.
    EXPECT_EQ(rtext::fit_ellipsis(text, exact, 10.0f, false), text);
    EXPECT_EQ(rtext::fit_ellipsis(text, exact * 2, 10.0f, false), text);
    // An empty text has no width and fits a limit of zero, so it stays empty and does not become
    // an ellipsis.
    EXPECT_EQ(rtext::fit_ellipsis("", 0.0, 10.0f, false), "");
}

TEST(LabelPrepFit, CutsToTheLongestPrefixThatFitsWithTheEllipsis) {
    const std::string text = "Hello world";
    struct Case {
        std::string fitted;  // the limit is this text's width
        std::string want;
    };
    const std::vector<Case> cases = {
        {"Hello w\u2026", "Hello w\u2026"},
        {"Hello \u2026", "Hello \u2026"},
        {"H\u2026", "H\u2026"},
        {"\u2026", "\u2026"},
    };
    for (const Case& c : cases) {
        const double limit = fit_width_mm(c.fitted, 12.0f, 0);
        EXPECT_EQ(rtext::fit_ellipsis(text, limit, 12.0f, false), c.want) << c.fitted;
        // Just under the limit, at least one character fewer.
        if (c.want == "\u2026") continue;
        // nextafter gives the largest double below the limit, so the bound is tested at its
        // smallest possible step. The lone ellipsis is skipped above because it is the shortest
        // result a cut can have.
        const std::string shorter =
            rtext::fit_ellipsis(text, std::nextafter(limit, 0.0), 12.0f, false);
        // Byte sizes can be compared here, since both results end in the same ellipsis and the
        // letters before it are ASCII.
        EXPECT_LT(shorter.size(), c.want.size()) << c.fitted;
    }
}

TEST(LabelPrepFit, NarrowerThanTheEllipsisGivesTheEllipsisAlone) {
    const double ellipsis = fit_width_mm("\u2026", 10.0f, 0);
    // Zero, negative and NaN limits are all treated as too narrow. Comparisons with NaN are false,
    // so the code must not take a failed "too wide" test to mean that the text fits.
    const double limits[] = {ellipsis / 2, 0.0, -5.0, kNaN};
    for (double limit : limits)
        EXPECT_EQ(rtext::fit_ellipsis("Nairobi", limit, 10.0f, false), "\u2026") << limit;
}

TEST(LabelPrepFit, LongTextIsCutToTwoHundredCharacters) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "abcde";
    ASSERT_EQ(text.size(), 500u);
    // Wide enough for 300 characters, too narrow for the whole text.
    const double limit = fit_width_mm(text.substr(0, 300), 10.0f, 0);
    // The limit has room for 300 characters, yet only 200 are kept, so here the character limit
    // decides and not the width.
    EXPECT_EQ(rtext::fit_ellipsis(text, limit, 10.0f, false), text.substr(0, 200) + "\u2026");

    // Characters, not bytes: two-byte letters are never split.
    std::string wide;
    for (int i = 0; i < 500; ++i) wide += "\xC3\xA9";
    // Each letter takes two bytes: the limit is the width of 300 letters (600 bytes), and the
    // expected 200 letters are 400 bytes.
    const std::string got =
        rtext::fit_ellipsis(wide, fit_width_mm(wide.substr(0, 600), 10.0f, 0), 10.0f, false);
    EXPECT_EQ(got, wide.substr(0, 400) + "\u2026");

    // A narrow limit cuts further, still on a character boundary.
    const std::string cut =
        rtext::fit_ellipsis(wide, fit_width_mm(wide.substr(0, 20), 10.0f, 0), 10.0f, false);
    EXPECT_TRUE(orvella::base::text::is_valid_utf8(cut));
    EXPECT_TRUE(cut.ends_with("\u2026"));
    // The limit is ten letters wide, and the count of at most ten includes the ellipsis.
    EXPECT_LE(orvella::base::text::char_count(cut), 10u);
}

}  // namespace label_prep_test
