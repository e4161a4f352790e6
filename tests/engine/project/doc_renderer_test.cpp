// Vector renderers in the project document: the four variants in their object
// and array forms, the stroke clean-up, integer-keyed maps, and round trips.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/project/doc_symbology.hpp"
#include "engine/project/doc_testing.hpp"

namespace doc_renderer_test {

namespace doc = orvella::engine::doc;
namespace map = orvella::map;

using doc::testing::expect_faults;
using doc::testing::read_ok;

// One symbol just as the writer gives it: this key order, no spaces, 1.0 and 0.0 instead of 1 and
// 0. Saved text is compared byte for byte, so another spelling with the same meaning would still
// fail. It is 89 characters long, and the columns in the Messages test count on that.
constexpr std::string_view kSym =
    R"({"fill":[1,2,3,255],"stroke":[0,0,0,255],"stroke_width":1.0,"size":0.0,"marker":"Circle"})";

// Puts the symbol text in place of each SYM. The match is case-sensitive, so the key "symbols" is
// left alone.
std::string with_sym(std::string_view pattern) {
    std::string s(pattern);
    // Each search starts again from the front, so the loop ends only because kSym does not itself
    // contain SYM.
    for (std::size_t at; (at = s.find("SYM")) != std::string::npos;) s.replace(at, 3, kSym);
    return s;
}

TEST(DocRenderer, SingleRoundTrip) {
    const std::string text = with_sym(R"({"Single":SYM})");
    const auto r = read_ok<map::Renderer>(text);
    ASSERT_TRUE(r.is_single());
    // Comparing values alone would miss a key renamed in both the reader and the writer; the fixed
    // text catches it.
    EXPECT_EQ(doc::to_text(r), text);
    EXPECT_EQ(read_ok<map::Renderer>(doc::to_text(r)), r);
}

TEST(DocRenderer, GoldenRoundTrips) {
    // An empty other_label must not turn into an absent one. The labels run 0, 2, 10, which
    // sorting as text would give as 0, 10, 2. Colours come with six and with eight digits, and
    // 1e21 must keep its exponent.
    const std::string goldens[] = {
        with_sym(
            R"({"Unique":{"field":"kind","classes":[["a",SYM],["b",SYM]],"other":SYM,"ramp":"Viridis",)"
            R"("class_labels":{"a":"Alpha","b":"Beta"},"other_label":"",)"
            R"("class_strokes":{"a":[{"color":[1,1,1,255],"width":2.0,"offset":0.0,"cap":"Butt","join":"Miter","level":3}]},)"
            R"("other_strokes":[{"color":null,"width":null,"offset":-1.5,"cap":"Round","join":"Round","dash":[2.0,1.0]}]}})"),
        with_sym(
            R"({"Graduated":{"field":"pop","breaks":[10.0,100.5],"symbols":[SYM,SYM],)"
            R"("ramp":{"Custom":{"name":"Mine","kind":"qualitative","stops":[{"pos":0.0,"color":"#000000"},{"pos":0.25,"color":"#FF000080"}]}},)"
            R"("method":"Quantile","min":-3.0,"class_labels":{"0":"low","2":"high","10":"top"},)"
            R"("class_strokes":{"1":[{"color":null,"width":null,"offset":0.0,"cap":"Round","join":"Round"}]}}})"),
        with_sym(
            R"({"Proportional":{"field":"pop","base":SYM,"min_size":4.0,"max_size":28.5,"min":0.0,"max":1e21}})"),
    };
    for (const auto& g : goldens) {
        const auto r = read_ok<map::Renderer>(g);
        EXPECT_EQ(doc::to_text(r), g);
        EXPECT_EQ(read_ok<map::Renderer>(doc::to_text(r)), r);
    }
}

TEST(DocRenderer, OptionalPartsAndCleanUp) {
    // The four optional fields of Unique left out of the array form.
    const auto u = read_ok<map::Renderer>(with_sym(R"({"Unique":["f",[],SYM,"Deep"]})"));
    const auto& unique = std::get<map::Renderer::Unique>(u.kind);
    EXPECT_TRUE(unique.class_labels.empty() && unique.class_strokes.empty() &&
                unique.other_strokes.empty());
    EXPECT_FALSE(unique.other_label);
    // An array goes in but an object comes out, and the four absent parts get no key at all.
    EXPECT_EQ(doc::to_text(u),
              with_sym(R"({"Unique":{"field":"f","classes":[],"other":SYM,"ramp":"Deep"}})"));

    // Twenty strokes, four more than the clean-up keeps. Only the first has values out of range;
    // the rest are empty objects, so a stroke may leave out every key.
    std::string strokes = "[";
    for (int i = 0; i < 20; ++i)
        strokes += std::string(i ? "," : "") + (i == 0 ? R"({"width":80,"offset":250})" : "{}");
    strokes += "]";
    const auto cleaned = read_ok<map::Renderer>(
        with_sym(R"({"Unique":{"field":"f","classes":[],"other":SYM,"ramp":"Deep",)"
                 R"("other_label":null,"class_strokes":{"z":[{"width":1e39}],"e":[]},)"
                 R"("note":{"x":1},"other_strokes":)") +
        strokes + "}}");
    const auto& c = std::get<map::Renderer::Unique>(cleaned.kind);
    EXPECT_FALSE(c.other_label);
    ASSERT_EQ(c.other_strokes.size(), 16u);
    // Values over the limit are cut to it, not refused: width 80 becomes 50 and offset 250 becomes
    // 100.
    EXPECT_EQ(c.other_strokes[0].width, 50.f);
    EXPECT_EQ(c.other_strokes[0].offset, 100.f);
    // Two keys went in; `e` is dropped because its list was empty.
    ASSERT_EQ(c.class_strokes.size(), 1u);
    // 1e39 is above the largest 32-bit float, about 3.4e38, and gives width 1, not the 50 that 80
    // is cut to.
    EXPECT_EQ(c.class_strokes.at("z")[0].width, 1.f);

    // Unique labels come back in byte order, Graduated ones in number order.
    const auto sorted = read_ok<map::Renderer>(
        with_sym(R"({"Unique":{"field":"f","classes":[],"other":SYM,"ramp":"Deep",)"
                 R"("class_labels":{"b":"2","B":"1","a":"3","a":"4"}}})"));
    // B is byte 66 and a is byte 97, so the capital comes first. The key a is given twice and the
    // later value 4 wins; for a struct's own keys, such as `field` in the Messages test, a repeat
    // is a fault.
    EXPECT_NE(doc::to_text(sorted).find(R"("class_labels":{"B":"1","a":"4","b":"2"})"),
              std::string::npos);

    // Whole numbers stand in for floats, and the method is an object holding null. Two breaks go
    // with no symbols, so reading does not check that the lists agree in length.
    const auto g = read_ok<map::Renderer>(
        with_sym(R"({"Graduated":{"field":"v","breaks":[1,2],"symbols":[],"ramp":"Greys",)"
                 R"("method":{"Quantile":null},"min":0,"class_strokes":{"3":[]}}})"));
    const auto& grad = std::get<map::Renderer::Graduated>(g.kind);
    EXPECT_EQ(grad.method, map::Classification::Quantile);
    EXPECT_EQ(grad.breaks, (std::vector<double>{1.0, 2.0}));
    EXPECT_TRUE(grad.class_strokes.empty());
    EXPECT_EQ(doc::to_text(g).find("class_strokes"), std::string::npos);

    const auto p = read_ok<map::Renderer>(with_sym(R"({"Proportional":["pop",SYM,4,28,0,100]})"));
    EXPECT_EQ(std::get<map::Renderer::Proportional>(p.kind).max, 100.0);
}

// Each row pairs an input with its whole message, position included. In the row with a second
// variant, 10 characters come before the symbol, and 10 + 89 = 99 is the symbol's last brace. A
// change to kSym's length shifts such columns.
TEST(DocRenderer, Messages) {
    // A missing key is known only once the object closes, so the Graduated without `min` is
    // faulted at its closing brace, column 83. Null is taken for other_label but refused for
    // other_strokes. Map keys are text in JSON, yet here they must read as unsigned whole numbers,
    // so -1 and low both fail, with different messages.
    expect_faults<map::Renderer>({
        {R"("Single")", "invalid type: unit variant, expected newtype variant at line 1 column 8"},
        {R"("Unique")", "invalid type: unit variant, expected struct variant at line 1 column 8"},
        {R"("single")",
         "unknown variant `single`, expected one of `Single`, `Unique`, `Graduated`, "
         "`Proportional` at line 1 column 8"},
        {with_sym(R"({"single":SYM})"),
         "unknown variant `single`, expected one of `Single`, `Unique`, `Graduated`, "
         "`Proportional` at line 1 column 9"},
        {with_sym(R"({"Single":SYM,"Unique":1})"), "expected value at line 1 column 99"},
        {"[]", "expected value at line 1 column 1"},
        {"null", "expected value at line 1 column 1"},
        {with_sym(R"({"Unique":["f",[],SYM]})"),
         "invalid length 3, expected struct variant Renderer::Unique with 8 elements at line 1 "
         "column 108"},
        {with_sym(R"({"Unique":{"field":"f","field":"g"}})"),
         "duplicate field `field` at line 1 column 30"},
        {with_sym(R"({"Unique":{"field":"f","classes":[["a",SYM,1]],"other":SYM,"ramp":"Deep"}})"),
         "trailing characters at line 1 column 130"},
        {with_sym(R"({"Unique":{"field":"f","classes":[[1,SYM]],"other":SYM,"ramp":"Deep"}})"),
         "invalid type: integer `1`, expected a string at line 1 column 36"},
        {with_sym(R"({"Unique":{"field":"f","classes":[],"other":SYM,"ramp":"Custom"}})"),
         "invalid type: unit variant, expected newtype variant at line 1 column 150"},
        {with_sym(
             R"({"Unique":{"field":"f","classes":[],"other":SYM,"ramp":"Deep","other_strokes":null}})"),
         "invalid type: null, expected a sequence at line 1 column 168"},
        {with_sym(
             R"({"Unique":{"field":"f","classes":[],"other":SYM,"ramp":{"Custom":{"name":"r","stops":["red","#000000"]}}}})"),
         "'red' is not a colour (#RRGGBB or #RRGGBBAA) at line 1 column 190"},
        {with_sym(
             R"({"Graduated":{"field":"v","breaks":[],"symbols":[],"ramp":"Deep","method":"quantile","min":0}})"),
         "unknown variant `quantile`, expected one of `NaturalBreaks`, `EqualInterval`, "
         "`Quantile`, "
         "`GeometricInterval`, `StandardDeviation`, `Manual` at line 1 column 84"},
        {with_sym(
             R"({"Graduated":{"field":"v","breaks":[],"symbols":[],"ramp":"Deep","method":"Manual","min":0,"class_labels":{"-1":"x"}}})"),
         "invalid value: integer `-1`, expected usize at line 1 column 110"},
        {with_sym(
             R"({"Graduated":{"field":"v","breaks":[],"symbols":[],"ramp":"Deep","method":"Manual","min":0,"class_labels":{"low":"x"}}})"),
         "invalid value: expected key to be a number in quotes at line 1 column 108"},
        {with_sym(
             R"({"Graduated":{"field":"v","breaks":[],"symbols":[],"ramp":"Deep","method":"Manual"}})"),
         "missing field `min` at line 1 column 83"},
        {with_sym(R"({"Proportional":{"field":"f","base":SYM,"min_size":1,"max_size":2,"min":0}})"),
         "missing field `max` at line 1 column 160"},
        {with_sym(R"({"Proportional":["pop",SYM,4,28,0]})"),
         "invalid length 5, expected struct variant Renderer::Proportional with 6 elements at line "
         "1 column 120"},
        {with_sym(R"({"Proportional":["pop",SYM,4,28,0,1,2]})"),
         "trailing characters at line 1 column 123"},
    });
}

TEST(DocRenderer, ClassificationNames) {
    // Goes through the enum by number, so it relies on values without gaps from 0 to Manual. A
    // method placed after Manual would not be tested until this bound is moved.
    for (int i = 0; i <= static_cast<int>(map::Classification::Manual); ++i) {
        const auto m = static_cast<map::Classification>(i);
        const std::string quoted = "\"" + std::string(map::classification_name(m)) + "\"";
        // The saved text and classification_name must agree, so renaming a method there also means
        // a change to the saved form.
        EXPECT_EQ(doc::to_text(m), quoted);
        EXPECT_EQ(*doc::from_text<map::Classification>(quoted), m);
    }
}

}  // namespace doc_renderer_test
