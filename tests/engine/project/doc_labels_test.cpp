// Label classes and a layer's labelling in the project document: the default
// class flattened into the labelling's object, its faults placed at the
// labelling's closing brace, the lenient font and the normalisation on reading.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/project/doc_symbology.hpp"
#include "engine/project/doc_testing.hpp"

namespace doc_labels_test {

namespace doc = orvella::engine::doc;
namespace map = orvella::map;

using doc::testing::expect_faults;
using doc::testing::read_ok;

// The least a labelling must hold, without its braces.
constexpr std::string_view kCore =
    R"("enabled":true,"field":"name","size":10,"color":[0,0,0,255],"halo":true,"bold":false)";

// Puts `kCore` and the further keys into one object. The core already holds six keys, so naming
// one of them in `extra` would make a duplicate. The result without extras is 86 characters long.
std::string labeling(std::string_view extra) {
    std::string s = "{";
    s += kCore;
    // The comma is added only when something follows, because JSON does not allow one before the
    // closing brace.
    if (!extra.empty()) {
        s += ',';
        s += extra;
    }
    s += '}';
    return s;
}

TEST(DocLabels, MinimalLabelingTakesTheDefaults) {
    const auto l = read_ok<map::Labeling>(labeling(""));
    EXPECT_TRUE(l.enabled);
    const map::LabelClass& d = l.default_class;
    EXPECT_EQ(d.name, "Default");
    EXPECT_TRUE(d.visible);
    EXPECT_FALSE(d.where);
    EXPECT_EQ(d.field, "name");
    EXPECT_EQ(d.size, 10.f);
    // Each limit is an optional, so this asks whether a value is present at all: a limit of 0
    // would count as set and fail the check.
    EXPECT_FALSE(d.min_scale || d.max_scale || d.closest || d.farthest);
    EXPECT_EQ(d.placement, map::LabelPlacement::Auto);
    EXPECT_FALSE(d.italic);
    EXPECT_FALSE(d.font);
    EXPECT_TRUE(l.classes.empty());
    // The default class is written without `name`, `visible`, `where`,
    // `italic`, `font` and `classes`, with the four limits as null.
    EXPECT_EQ(
        doc::to_text(l),
        R"({"enabled":true,"field":"name","size":10.0,"color":[0,0,0,255],"halo":true,"bold":false,)"
        R"("min_scale":null,"max_scale":null,"closest":null,"farthest":null,"placement":"Auto"})");
}

// The place of a fault tells how a key was read. A placement of 5 in the default class is kept
// until the object ends and is reported at its brace, column 51. The same 5 inside `classes` is
// read in place and reported where it stands, column 53, with another message. When several kept
// keys are wrong, the first in the text counts, so `size` is named before `field`. Even the value
// of an unknown key must be valid JSON.
TEST(DocLabels, LabelingMessagesNameTheClosingBrace) {
    // Every fault of the default class's keys, and a missing `enabled`, are
    // found only once the object has ended.
    expect_faults<map::Labeling>({
        {R"({"field":"name","size":10,"color":[0,0,0,255],"halo":true,"bold":false})",
         "missing field `enabled` at line 1 column 71"},
        {R"({"enabled":true})", "missing field `field` at line 1 column 16"},
        {R"({"Enabled":true,"field":"f","size":1,"color":[0,0,0,0],"halo":true,"bold":true})",
         "missing field `enabled` at line 1 column 79"},
        {R"({"enabled":true,"size":"x","field":7})",
         "invalid type: string \"x\", expected f32 at line 1 column 37"},
        {R"({"enabled":true,"field":"f","size":1,"color":[0,0,0],"halo":true,"bold":true})",
         "invalid length 3, expected an array of length 4 at line 1 column 77"},
        {R"({"enabled":true,"field":"f","size":1,"color":[0,0,0,0,0],"halo":true,"bold":true})",
         "invalid length 5, expected 4 elements in sequence at line 1 column 81"},
        {R"({"enabled":true,"field":"f","size":1,"color":[0,0,0,256],"halo":true,"bold":true})",
         "invalid value: integer `256`, expected u8 at line 1 column 81"},
        {R"({"enabled":true,"field":"f","size":1,"color":"#000000","halo":true,"bold":true})",
         "invalid type: string \"#000000\", expected an array of length 4 at line 1 column 79"},
        {R"({"enabled":true,"field":"f","size":1,"size":2})",
         "duplicate field `size` at line 1 column 46"},
        {R"({"enabled":true,"field":"f","placement":5,"size":1})",
         "invalid type: integer `5`, expected string or map at line 1 column 51"},
        {R"({"enabled":true,"field":"f","placement":"aboveRight"})",
         "unknown variant `aboveRight`, expected one of `Auto`, `Center`, `Above`, `Below`, "
         "`Left`, `Right`, "
         "`AboveRight`, `AboveLeft`, `BelowRight`, `BelowLeft`, `Parallel`, `Curved` at line 1 "
         "column 53"},
        // `enabled` and `classes` are read in place.
        {R"({"enabled":true,"enabled":true})", "duplicate field `enabled` at line 1 column 25"},
        {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean at line 1 column 12"},
        {R"({"enabled":true,"classes":null})",
         "invalid type: null, expected a sequence at line 1 column 30"},
        {R"({"enabled":true,"classes":[{"field":"f"}]})",
         "missing field `size` at line 1 column 40"},
        {R"({"enabled":true,"classes":[{"field":"f","placement":5}]})",
         "expected value at line 1 column 53"},
        {"[true]", "invalid type: sequence, expected struct LabelingFile at line 1 column 0"},
        {"null", "invalid type: null, expected struct LabelingFile at line 1 column 4"},
        {R"({"enabled":true,"shadow":{"a":[1,}})", "expected value at line 1 column 34"},
    });
}

TEST(DocLabels, BufferedKeysReadAsParsedValues) {
    // The unknown key `shadow` is skipped however deeply its value is nested. A placement may also
    // be an object whose single key is the name and whose value is null.
    const auto l = read_ok<map::Labeling>(labeling(
        R"("shadow":{"deep":[[[]]]},"placement":{"AboveRight":null},"where":null,"min_scale":5e3,"visible":false)"));
    EXPECT_EQ(l.default_class.placement, map::LabelPlacement::AboveRight);
    EXPECT_EQ(l.default_class.min_scale, 5000.0);
    EXPECT_FALSE(l.default_class.visible);
    // The columns are those of the labelling's closing brace, not of the bad value: 1 for the
    // opening brace, 84 for the core, 1 for the comma, 28 for the placement and 1 for the brace
    // give 115. The empty object is 14 characters shorter, hence 101.
    expect_faults<map::Labeling>({
        {labeling(R"("placement":{"AboveRight":1})"),
         "invalid type: integer `1`, expected unit at line 1 column 115"},
        {labeling(R"("placement":{})"),
         "invalid value: map, expected map with a single key at line 1 column 101"},
    });
}

TEST(DocLabels, FontIsLenient) {
    struct FontCase {
        std::string_view value;
        std::optional<std::string> font;
    };
    // A value that is not a string means no font instead of a fault, so a bad font cannot stop a
    // document from opening. In a string the control characters are removed, U+0085 among them,
    // and the spaces at both ends are cut. A string with nothing left means no font as well.
    const FontCase cases[] = {
        {"12", std::nullopt},
        {"true", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
        {"null", std::nullopt},
        {R"("   ")", std::nullopt},
        {R"("\u0001\t")", std::nullopt},
        {R"(" Noto\tSans ")", std::string("NotoSans")},
        {R"("A\u0085B")", std::string("AB")},
    };
    for (const auto& c : cases) {
        // Each value is tried in both places, since the default class has its keys kept until the
        // object ends while a class of its own is read directly. The two ways must agree.
        const std::string extra = "\"font\":" + std::string(c.value);
        EXPECT_EQ(read_ok<map::Labeling>(labeling(extra)).default_class.font, c.font) << c.value;
        const std::string cls =
            R"({"field":"f","size":1,"color":[0,0,0,0],"halo":true,"bold":true,)" + extra + "}";
        EXPECT_EQ(read_ok<map::LabelClass>(cls).font, c.font) << c.value;
    }
    // A font name that is too long is cut to its first 128 characters and not refused.
    const auto long_font =
        read_ok<map::Labeling>(labeling("\"font\":\"" + std::string(200, 'f') + "\""));
    EXPECT_EQ(long_font.default_class.font, std::string(128, 'f'));
}

TEST(DocLabels, ReadingNormalisesTheClasses) {
    // A name of spaces alone counts as empty, so it too is replaced by "Default".
    std::string classes = R"("name":"  ","classes":[)";
    // Writes 72 classes: c0 to c69, with "default" slipped in before c1 and "C0" before c2. Both
    // are to be dropped.
    for (int i = 0; i < 70; ++i) {
        // The separator goes in before the two extra classes, and each of those brings its own
        // comma at the end, so the list stays valid.
        if (i) classes += ',';
        if (i == 1)
            classes +=
                R"({"name":"default","field":"f","size":1,"color":[0,0,0,0],"halo":true,"bold":true},)";
        if (i == 2)
            classes +=
                R"({"name":"C0","field":"f","size":1,"color":[0,0,0,0],"halo":true,"bold":true},)";
        classes += R"({"name":"c)" + std::to_string(i) +
                   R"(","field":"f","size":1,"color":[0,0,0,0],"halo":true,"bold":true})";
    }
    classes += "]";
    const auto l = read_ok<map::Labeling>(labeling(classes));
    EXPECT_EQ(l.default_class.name, "Default");
    // The limit applies after the clashing classes are gone. If they took up places among the
    // first 64, the last class would be c61 instead of c63.
    ASSERT_EQ(l.classes.size(), 64u);
    // The spelling shows which one stayed: the earlier "c0", not the later "C0".
    EXPECT_EQ(l.classes[0].name, "c0");
    EXPECT_EQ(l.classes[1].name, "c1");
    EXPECT_EQ(l.classes[2].name, "c2");
    EXPECT_EQ(l.classes[63].name, "c63");

    // The name of the default class is cut at 100 characters, a shorter limit than that of the
    // font.
    const auto long_name =
        read_ok<map::Labeling>(labeling("\"name\":\"" + std::string(150, 'n') + "\""));
    EXPECT_EQ(long_name.default_class.name, std::string(100, 'n'));
}

TEST(DocLabels, LabelClassForms) {
    // The array order is name, visible, where, field, size, color, halo, bold. These eight are the
    // fewest that read; the other seven of the fifteen fall back to their defaults.
    const auto eight =
        read_ok<map::LabelClass>(R"(["Roads",false,"kind = 1","ref",9.5,[1,2,3,4],false,true])");
    EXPECT_EQ(eight.name, "Roads");
    EXPECT_FALSE(eight.visible);
    EXPECT_EQ(eight.where, std::string("kind = 1"));
    EXPECT_TRUE(eight.bold);
    EXPECT_EQ(eight.placement, map::LabelPlacement::Auto);
    // A class read as an array is written as an object. `visible` appears only because it is
    // false, and `italic` and `font` are left out at their defaults, while the four limits are
    // written even when they are null.
    EXPECT_EQ(
        doc::to_text(eight),
        R"({"name":"Roads","visible":false,"where":"kind = 1","field":"ref","size":9.5,"color":[1,2,3,4],)"
        R"("halo":false,"bold":true,"min_scale":null,"max_scale":null,"closest":null,"farthest":null,)"
        R"("placement":"Auto"})");
    // As the message gives the place of the first value without a default, an empty array reports
    // 3: name, visible and where can be left out, and the field at place 3 cannot.
    expect_faults<map::LabelClass>({
        {R"(["Roads",false,null,"ref",9.5,[1,2,3,4],false])",
         "invalid length 7, expected struct LabelClass with 15 elements at line 1 column 46"},
        {R"([])",
         "invalid length 3, expected struct LabelClass with 15 elements at line 1 column 2"},
    });

    // A class on its own may be called "default" and keeps that name. Only a labelling compares
    // the names of its classes, so the rule doesn't apply here.
    map::LabelClass c;
    c.name = "default";
    c.field = "f";
    c.italic = true;
    // An empty condition differs from none: it is written as `""`, whereas an unset one is left
    // out. The size, color and halo in the expected text are not set here and come from the type's
    // own defaults.
    c.where = "";
    c.font = "Serif";
    c.min_scale = 1e6;
    c.placement = map::LabelPlacement::Curved;
    const std::string text = doc::to_text(c);
    EXPECT_EQ(
        text,
        R"({"name":"default","where":"","field":"f","size":10.0,"color":[43,43,43,255],"halo":true,"bold":false,)"
        R"("min_scale":1000000.0,"max_scale":null,"closest":null,"farthest":null,"placement":"Curved",)"
        R"("italic":true,"font":"Serif"})");
    EXPECT_EQ(read_ok<map::LabelClass>(text), c);
}

TEST(DocLabels, PlacementNames) {
    EXPECT_EQ(read_ok<map::LabelPlacement>(R"("AboveRight")"), map::LabelPlacement::AboveRight);
    EXPECT_EQ(read_ok<map::LabelPlacement>(R"({"AboveRight":null})"),
              map::LabelPlacement::AboveRight);
    // Read on its own, a placement reports the bad inner value where it stands, at column 15.
    // Within a labelling the same fault moves to the closing brace.
    expect_faults<map::LabelPlacement>({
        {R"({"AboveRight":1})", "invalid type: integer `1`, expected unit at line 1 column 15"},
        {"{}", "expected value at line 1 column 2"},
    });
    // Goes through the placements by number, which relies on the values running from 0 without
    // gaps and on `Curved` being the last. A placement added after it would not be reached.
    for (int i = 0; i <= static_cast<int>(map::LabelPlacement::Curved); ++i) {
        const auto p = static_cast<map::LabelPlacement>(i);
        EXPECT_EQ(doc::to_text(p), "\"" + std::string(map::label_placement_name(p)) + "\"");
    }
}

TEST(DocLabels, LabelingRoundTrip) {
    // The keys of the default class stand directly in the labelling's object, between `enabled`
    // and `classes`. The inner class leaves out `visible`, `where`, `italic` and `font`, as the
    // writer does for defaults, or the text would not come back the same.
    const std::string golden =
        R"({"enabled":false,"name":"Cities","visible":false,"where":"pop > 1e6","field":"name","size":11.5,)"
        R"("color":[10,20,30,200],"halo":false,"bold":true,"min_scale":250000.0,"max_scale":1000.0,"closest":5.0,)"
        R"("farthest":90000.0,"placement":"AboveRight","italic":true,"font":"Serif",)"
        R"("classes":[{"name":"Capitals","field":"name","size":14.0,"color":[0,0,0,255],"halo":true,"bold":true,)"
        R"("min_scale":null,"max_scale":null,"closest":null,"farthest":null,"placement":"Center"}]})";
    const auto l = read_ok<map::Labeling>(golden);
    EXPECT_EQ(doc::to_text(l), golden);
    // Compares the values as well as the texts, so that a part which reads differently the second
    // time is noticed.
    EXPECT_EQ(read_ok<map::Labeling>(doc::to_text(l)), l);
}

}  // namespace doc_labels_test
