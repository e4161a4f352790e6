/*
 * Checks StyleValue on its own: its text form and the byte limit on it, its truth value, its
 * reading from JSON and from tile properties, and the search of a list for the first usable number
 * or colour. The tests are independent tables with no shared state. Input that cannot be converted
 * ends as Null or is passed over, and oversized input is cut.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tiles/vector/style_expression.hpp"

namespace orvella::tiles {
namespace style_value_test_h3 {

using nlohmann::json;
using Array = StyleValue::Array;

TEST(StyleValueText, Table) {
    struct Case {
        StyleValue value;
        std::string text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Numbers are written without an exponent and with enough digits to read back the same, and
    // negative zero loses its sign. Alpha is shown as a fraction: 128 / 255 = 0.5019607843137255.
    // Text inside arrays has no quotes, and a Null item leaves an empty place, as in
    // "[,[2.5,[]]]".
    const Case cases[] = {
        {StyleValue{}, ""},
        {true, "true"},
        {false, "false"},
        {3.0, "3"},
        {-0.0, "0"},
        {-12.0, "-12"},
        {2.5, "2.5"},
        {1e15, "1000000000000000"},
        {999999999999999.0, "999999999999999"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        {-1.5e16, "-15000000000000000"},
        {std::nan(""), "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
        {"a b", "a b"},
        {StyleColor{255, 0, 0, 255}, "rgba(255,0,0,1)"},
        {StyleColor{1, 2, 3, 128}, "rgba(1,2,3,0.5019607843137255)"},
        {StyleColor{1, 2, 3, 0}, "rgba(1,2,3,0)"},
        {Array{1, true, "a"}, "[1,true,a]"},
        {Array{}, "[]"},
        {Array{StyleValue{}, Array{2.5, Array{}}}, "[,[2.5,[]]]"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value.to_text(), c.text) << c.text;
}

TEST(StyleValueText, HeldTo65536Bytes) {
    // Two items of 40,000 bytes: the second is cut, the closing bracket lost.
    const std::string big(40000, 'x');
    const std::string text = StyleValue(Array{big, big}).to_text();
    ASSERT_EQ(text.size(), 65536u);
    // The bracket, the first item and the comma take 1 + 40,000 + 1 = 40,002 bytes, which leaves
    // 25,534 for the second item.
    EXPECT_EQ(text.substr(0, 40002), "[" + big + ",");
    EXPECT_EQ(text.back(), 'x');

    // A two-byte character straddling the limit is left out whole, and
    // nothing follows it.
    std::string accents(65534, 'a');
    accents += "\xC3\xA9";  // é, bytes 65535..65536 of the text after "["
    // The bracket and the 65,534 letters make 65,535 bytes. One byte is free, but é needs two; the
    // comma would fit, yet once a piece has been cut the text ends.
    const std::string cut = StyleValue(Array{accents, "more"}).to_text();
    EXPECT_EQ(cut.size(), 65535u);
    EXPECT_EQ(cut, "[" + std::string(65534, 'a'));

    // Exactly full: nothing more is added, the closing bracket included.
    const std::string exact = StyleValue(Array{std::string(65535, 'b')}).to_text();
    EXPECT_EQ(exact.size(), 65536u);
    EXPECT_EQ(exact.back(), 'b');
}

// The return value says whether the piece went in whole, and a string already at the cap answers
// false even for an empty piece.
TEST(StyleValueText, AppendCappedStopsAtTheCap) {
    std::string out(style::kMaxTextBytes - 3, 'a');
    EXPECT_TRUE(style::append_capped(out, "bcd"));  // exactly full still took the piece whole
    EXPECT_EQ(out.size(), style::kMaxTextBytes);
    EXPECT_FALSE(style::append_capped(out, ""));
    EXPECT_EQ(out.size(), style::kMaxTextBytes);

    std::string cut(style::kMaxTextBytes - 2, 'a');
    // The "b" fits and leaves one byte, too few for the three of the euro sign. The part that fits
    // is kept although the call returns false.
    EXPECT_FALSE(style::append_capped(cut, "b\xE2\x82\xAC"));  // the euro sign would pass the cap
    EXPECT_EQ(cut, std::string(style::kMaxTextBytes - 2, 'a') + "b");
}

TEST(StyleValueTruth, Table) {
    struct Case {
        StyleValue value;
        bool truthy;
    };
    // Null, false, either zero, NaN and empty text are false. The rest are true whatever they
    // contain, including the text "false", a fully transparent colour and an empty array.
    const Case cases[] = {
        {StyleValue{}, false}, {true, true},
        {false, false},        {0.0, false},
        {-0.0, false},         {std::nan(""), false},
        {-2.0, true},          {"", false},
        {"false", true},       {StyleColor{0, 0, 0, 0}, true},
        {Array{}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value.is_truthy(), c.truthy) << c.value.to_text();
}

TEST(StyleValueJson, Conversions) {
    struct Case {
        const char* json_text;
        StyleValue want;
    };
    // Objects have no counterpart and become Null. Inside an array they still take up their place,
    // so later items keep their index.
    const Case cases[] = {
        {"null", StyleValue{}},
        {R"({"a": 1})", StyleValue{}},
        {"true", true},
        {"-3", -3.0},
        {"18446744073709551615", 18446744073709551616.0},  // nearest double
        {"2.5", 2.5},
        {R"("x")", "x"},
        {R"([1, "a", null, {"b": 2}, [false]])",
         Array{1, "a", StyleValue{}, StyleValue{}, Array{false}}},
        {"[]", Array{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StyleValue::from_json(json::parse(c.json_text)), c.want) << c.json_text;

    json many = json::array();
    // The first 4096 of the 5000 items are kept, so the last value is 4095.
    for (int i = 0; i < 5000; ++i) many.push_back(i);
    const StyleValue capped = StyleValue::from_json(many);
    ASSERT_TRUE(capped.as_array());
    ASSERT_EQ(capped.as_array()->size(), 4096u);
    EXPECT_EQ(capped.as_array()->back(), StyleValue(4095));

    // 40 nested arrays: arrays down to depth 31, Null at depth 32.
    json nested = json::array({7});
    for (int i = 0; i < 39; ++i) nested = json::array({nested});
    const StyleValue* at = nullptr;
    StyleValue top = StyleValue::from_json(nested);
    // The pointer walks down inside top, which must therefore stay alive and unchanged during the
    // loop. After 32 steps it stands at depth 32.
    at = &top;
    for (int depth = 0; depth < 32; ++depth) {
        ASSERT_TRUE(at->as_array()) << depth;
        ASSERT_EQ(at->as_array()->size(), 1u) << depth;
        at = &at->as_array()->front();
    }
    EXPECT_TRUE(at->is_null());

    // Starting deeper cuts earlier.
    EXPECT_TRUE(StyleValue::from_json_at(json::array({1}), 32).is_null());
    // The outer array at depth 31 is still allowed; its inner array would be at depth 32 and
    // becomes Null.
    EXPECT_EQ(StyleValue::from_json_at(json::array({json::array({1})}), 31),
              StyleValue(Array{StyleValue{}}));
}

TEST(StyleValueProperty, Conversions) {
    const TileValue text = std::string("x"), number = 2.5, flag = true;
    EXPECT_EQ(StyleValue::from_property(&text), StyleValue("x"));
    EXPECT_EQ(StyleValue::from_property(&number), StyleValue(2.5));
    EXPECT_EQ(StyleValue::from_property(&flag), StyleValue(true));
    // A null pointer is accepted and gives Null.
    EXPECT_TRUE(StyleValue::from_property(nullptr).is_null());
}

TEST(StyleValueFirst, Numbers) {
    struct Case {
        std::vector<StyleValue> values;
        std::optional<double> want;
    };
    // Text counts only if all of it, once trimmed, is a number: "12px" and "1,5" are passed over.
    // Booleans count as 1 and 0 and Null as 0, so {"abc", true} gives 1. Arrays and colours are
    // skipped.
    const Case cases[] = {
        {{" 12 "}, 12.0},
        {{"\xC2\xA0"
          "-1.5e2\t"},
         -150.0},  // Unicode white space is trimmed
        {{"abc", true}, 1.0},
        {{"+3"}, 3.0},
        {{"1,5", false}, 0.0},
        {{StyleValue{}}, 0.0},
        {{Array{1}, StyleColor{}, 7}, 7.0},
        {{StyleColor{}, StyleColor{}}, std::nullopt},
        {{}, std::nullopt},
        {{"12px"}, std::nullopt},
        {{"INFINITY"}, std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StyleValue::first_number(c.values), c.want)
            << StyleValue(Array(c.values)).to_text();
    }
    // NaN is tested apart from the table because it does not compare equal to itself. It still
    // counts as a number found.
    const auto nan = StyleValue::first_number(std::vector<StyleValue>{" nan"});
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(StyleValueFirst, Colors) {
    struct Case {
        std::vector<StyleValue> values;
        std::optional<StyleColor> want;
    };
    const double nan = std::nan("");
    // An array needs three or four items, all of them numbers and not NaN. Channels are rounded
    // and held to 0 through 255, so 300 becomes 255 and -5 becomes 0. Alpha runs from 0 to 1 and
    // is scaled: 0.5 * 255 = 127.5, rounded to 128. Anything that fails is passed over, which is
    // how the fifth row gets to "#00f".
    const Case cases[] = {
        {{Array{255, 0, 0, 0.5}}, StyleColor{255, 0, 0, 128}},
        {{Array{300, -5, 10}}, StyleColor{255, 0, 10, 255}},
        {{Array{1, 2}, StyleColor{9, 8, 7, 6}}, StyleColor{9, 8, 7, 6}},
        {{Array{0.5, 1.5, 2.49, 2}}, StyleColor{1, 2, 2, 255}},
        {{Array{1, 2, nan}, Array{1, 2, "3"}, "#00f"}, StyleColor{0, 0, 255, 255}},
        {{"nope", 3, true, StyleValue{}, Array{1, 2, 3, 4, 5}}, std::nullopt},
        {{"red", StyleColor{}}, StyleColor{255, 0, 0, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StyleValue::first_color(c.values), c.want)
            << StyleValue(Array(c.values)).to_text();
}

}  // namespace style_value_test_h3
}  // namespace orvella::tiles
