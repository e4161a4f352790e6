/*
 * Checks how style property values given as JSON turn into expressions, mostly by evaluating them
 * against a small feature and comparing the result. JSON goes through read_property_value, which
 * accepts literals, expressions and the older function objects with stops, and value_at then runs
 * the expression at a chosen zoom. Node types are inspected directly where the evaluated value
 * alone wouldn't show how the tree was built. The last test calls the builders for stops and
 * functions without going through read_property_value.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tiles/vector/style_expression.hpp"

namespace orvella::tiles {
namespace style_property_test_h3 {

using nlohmann::json;
using Array = StyleValue::Array;

// One feature: (name, value) properties, evaluated at a zoom.
struct Feature {
    std::vector<TileProperty> properties;
    // Defaults to 0 for cases that depend on properties alone. Fractions such as 12.5f and 6.5f
    // are exact in float, so equality checks on results derived from them hold.
    float zoom = 0;
};

// Builds a new context for each call, so one expression can be evaluated for several features in
// turn without anything carrying over in the context.
StyleValue value_at(const StyleExpression& e, const Feature& f) {
    EvalContext context{std::nullopt, f.properties, f.zoom, 1};
    return e.evaluate(context);
}

// Covers which kind of function is chosen when "type" is absent, and what is returned when stops,
// properties or defaults are missing.
TEST(StylePropertyValue, FunctionsEvaluated) {
    struct Case {
        const char* value;
        Feature feature;
        StyleValue want;
    };
    const std::vector<TileProperty> water{{"kind", std::string("water")}};
    // Has "kind" but no "h", so it serves both as an unmatched category and as a feature lacking
    // the property that an identity function reads.
    const std::vector<TileProperty> road{{"kind", std::string("road")}};
    const std::vector<TileProperty> h10{{"h", 10.0}};
    // With stops 10 to 1 and 15 to 4, zoom 12.5 is halfway: 1 + 0.5 * 3 = 2.5. Base 2 over stops 0
    // and 2 gives (2^1 - 1) / (2^2 - 1) = 1/3 at zoom 1, hence 3 * 1/3 = 1. Bases -2, "2" and 0
    // are unusable and act as 1, giving 1.5. Stops with a non-numeric key are skipped without
    // ending the list, so "d" at 9 is still found after "x".
    const Case cases[] = {
        // zoom functions inferred from number outputs interpolate
        {R"({"stops": [[10, 1], [15, 4]]})", {{}, 12.5f}, 2.5},
        {R"({"stops": [[10, 1], [15, 4]]})", {{}, 5}, 1},
        {R"({"stops": [[10, 1], [15, 4]]})", {{}, 20}, 4},
        {R"({"base": 2, "stops": [[0, 0], [2, 3]]})", {{}, 1}, 1},
        {R"({"base": -2, "stops": [[0, 0], [2, 3]]})", {{}, 1}, 1.5},
        {R"({"base": "2", "stops": [[0, 0], [2, 3]]})", {{}, 1}, 1.5},
        {R"({"base": 0, "stops": [[0, 0], [2, 3]]})", {{}, 1}, 1.5},
        // string outputs that are not colours step
        {R"({"stops": [[10, "a"], [15, "b"]]})", {{}, 12}, "a"},
        {R"({"stops": [[10, "a"], [15, "b"]]})", {{}, 15}, "b"},
        {R"({"stops": [[10, "a"], [15, "b"]]})", {{}, 3}, "a"},
        {R"({"type": "interval", "stops": [[0, "a"], [5, "b"], ["x", "c"]]})", {{}, 7}, "b"},
        {R"({"type": "interval", "stops": [[0, "a"], [5, "b"], ["x", "c"], [9, "d"]]})",
         {{}, 9},
         "d"},
        // number-array outputs interpolate item by item
        {R"({"stops": [[0, [0, 10]], [10, [10, 20]]]})", {{}, 5}, Array{5, 15}},
        // boolean outputs step
        {R"({"stops": [[0, true], [10, false]]})", {{}, 9}, true},
        // categorical from string inputs
        {R"({"property": "kind", "stops": [["park", "green"], ["water", "blue"]]})",
         {water, 0},
         "blue"},
        {R"({"property": "kind", "stops": [["park", "green"], ["water", "blue"]]})",
         {road, 0},
         StyleValue{}},
        {R"({"property": "kind", "default": "grey", "stops": [["park", "green"], ["water", "blue"]]})",
         {road, 0},
         "grey"},
        // a zoom function ignores its default
        {R"({"stops": [[5, 1]], "default": 7})", {{}, 1}, 1},
        {R"({"default": 3})", {{}, 1}, 3},
        {R"({"stops": []})", {{}, 1}, StyleValue{}},
        {R"({"stops": [5, [1], "x"], "default": 2})", {{}, 1}, 2},  // no usable stop
        // identity
        {R"({"type": "identity", "property": "h"})", {h10, 0}, 10},
        {R"({"type": "identity", "property": "h", "default": 10})", {road, 0}, 10},
        {R"({"type": "identity", "property": "h"})", {road, 0}, StyleValue{}},
        {R"({"type": "identity"})", {{}, 6.5f}, 6.5},
        // literals and expressions
        {"null", {{}, 0}, StyleValue{}},
        {"true", {{}, 0}, true},
        {"2.5", {{}, 0}, 2.5},
        {R"("{name}")", {{}, 0}, "{name}"},
        {R"(["literal", [1, 2]])", {{}, 0}, Array{1, 2}},
        {"[1, 2]", {{}, 0}, Array{1, 2}},
        {R"(["foo", 1])", {{}, 0}, Array{"foo", 1}},
        {R"(["Open Sans Regular", "Arial Unicode MS Regular"])",
         {{}, 0},
         Array{"Open Sans Regular", "Arial Unicode MS Regular"}},
        {R"(["get", "h"])", {h10, 0}, 10},
        {R"(["zoom"])", {{}, 3}, 3},
        {R"({"a": [1, [2]]})", {{}, 0}, StyleValue{}},  // an object without stops
    };
    for (const Case& c : cases) {
        // An array headed by an unknown word stays a literal array here, whereas parse_expression
        // makes it null. Font lists depend on this, since their first item is a string just like
        // an operator name.
        const StyleExpression e = style::read_property_value(json::parse(c.value));
        EXPECT_EQ(value_at(e, c.feature), c.want) << c.value << " at zoom " << c.feature.zoom;
    }
}

// Colour strings are interpolated although other strings step, so the outputs must be recognised
// as colours before the function kind is chosen.
TEST(StylePropertyValue, ColourStopsInterpolateAsColours) {
    const auto e =
        style::read_property_value(json::parse(R"({"stops": [[10, "#000"], [15, "#fff"]]})"));
    const StyleValue v = value_at(e, {{}, 12.5f});
    ASSERT_TRUE(v.as_color()) << v.to_text();
    // Halfway between 0 and 255 is 127.5, which is expected to round up to 128.
    EXPECT_EQ(*v.as_color(), (StyleColor{128, 128, 128, 255}));
}

TEST(StylePropertyValue, ZoomAndPropertyFunctions) {
    // Two groups, at zoom 0 and zoom 10, each with its own stops over "h". The outputs at h = 10
    // differ, 5 against 20, so a result shows which group was used.
    const char* stops =
        R"([[{"zoom": 0, "value": 0}, 0], [{"zoom": 0, "value": 10}, 5],
            [{"zoom": 10, "value": 0}, 0], [{"zoom": 10, "value": 10}, 20]])";
    const auto interpolated =
        style::read_property_value(json{{"property", "h"}, {"stops", json::parse(stops)}});
    ASSERT_TRUE(std::holds_alternative<InterpolateNode>(interpolated.node));
    const std::vector<TileProperty> h10{{"h", 10.0}};
    // At h = 10 the groups give 5 and 20, and zoom 5 is midway between them: 12.5. Past the last
    // group, zoom 20 holds at 20.
    EXPECT_EQ(value_at(interpolated, {h10, 5}), StyleValue(12.5));
    EXPECT_EQ(value_at(interpolated, {h10, 20}), StyleValue(20));

    const auto stepped = style::read_property_value(
        json{{"property", "h"}, {"type", "interval"}, {"stops", json::parse(stops)}});
    // "interval" steps across zoom as well as across the property, so the outer node is a step and
    // no blending between groups takes place.
    ASSERT_TRUE(std::holds_alternative<StepNode>(stepped.node));
    const std::vector<TileProperty> h7{{"h", 7.0}};
    EXPECT_EQ(value_at(stepped, {h7, 9.9f}), StyleValue(0));  // first group, stop 0 below 7
    EXPECT_EQ(value_at(stepped, {h10, 9.9f}), StyleValue(5));
    // A step key belongs to the group it opens: zoom 10 already gives 20, while 9.9 still gives 5.
    EXPECT_EQ(value_at(stepped, {h10, 10}), StyleValue(20));
    EXPECT_EQ(value_at(stepped, {h10, -3}), StyleValue(5));  // below the first zoom too

    // Stops whose zooms alternate form three groups.
    const auto three = style::read_property_value(json::parse(
        R"({"property": "h", "type": "exponential", "stops": [[{"zoom": 0, "value": 0}, 1],
            [{"zoom": 10, "value": 0}, 2], [{"zoom": 0, "value": 0}, 3], [{"zoom": 4}, 9], ["x", 9]]})"));
    const auto* node = std::get_if<InterpolateNode>(&three.node);
    ASSERT_TRUE(node);
    // Only neighbouring stops with equal zoom share a group, so the second zoom 0 opens a third
    // one, and the keys stay 0, 10, 0 unsorted. The stop without a "value" and the one whose input
    // is "x" form no group.
    ASSERT_EQ(node->stops.size(), 3u);
    EXPECT_EQ(node->stops[0].key, 0);
    EXPECT_EQ(node->stops[1].key, 10);
    EXPECT_EQ(node->stops[2].key, 0);

    // Categorical groups with a property default through "coalesce".
    const auto categories = style::read_property_value(json::parse(
        R"({"property": "kind", "default": "none", "stops": [[{"zoom": 0, "value": "a"}, "x"],
            [{"zoom": 5, "value": "a"}, "y"]]})"));
    const std::vector<TileProperty> a{{"kind", std::string("a")}}, b{{"kind", std::string("b")}};
    EXPECT_EQ(value_at(categories, {a, 2}), StyleValue("x"));
    EXPECT_EQ(value_at(categories, {a, 6}), StyleValue("y"));
    // No category matches "b", so the chosen group yields Null and the property default takes its
    // place.
    EXPECT_EQ(value_at(categories, {b, 6}), StyleValue("none"));

    // No usable groups: an interval with no stops gives Null.
    const auto none = style::read_property_value(json::parse(R"({"stops": [[{"value": 1}, 2]]})"));
    EXPECT_EQ(value_at(none, {{}, 3}), StyleValue{});
}

// Calls step_from_stops and build_function directly, to check details of the nodes they build as
// well as the evaluated values.
TEST(StylePropertyValue, BuildersShapes) {
    const StyleExpression zoom = style::read_property_value(json::parse(R"(["zoom"])"));
    // The first stop's key is not used: every value below the second key
    // takes the first output.
    std::vector<ExprStop> stops{{10, StyleExpression::share(StyleExpression::literal("a"))},
                                {20, StyleExpression::share(StyleExpression::literal("b"))}};
    const auto step = style::step_from_stops(zoom, stops);
    const auto* node = std::get_if<StepNode>(&step.node);
    ASSERT_TRUE(node);
    // The first output has become the fallback, leaving the stop at 20 alone. That is why zoom 0
    // gives "a" although the first key was 10.
    EXPECT_EQ(node->stops.size(), 1u);
    EXPECT_EQ(value_at(step, {{}, 0}), StyleValue("a"));
    EXPECT_EQ(value_at(step, {{}, 20}), StyleValue("b"));
    // An empty stop list is allowed and evaluates to Null.
    EXPECT_EQ(value_at(style::step_from_stops(zoom, {}), {{}, 0}), StyleValue{});

    // A categorical stop input that is an array is one Array label.
    const json in_array = json::parse(R"([1, 2])"), in_one = json::parse("1"),
               out = json::parse(R"("hit")");
    // Stops hold pointers to JSON values, so these need to be named objects that stay alive while
    // the function is built.
    const style::FunctionStop fs[] = {{&in_array, &out}, {&in_one, &out}};
    const auto match = style::build_function("categorical", zoom, fs, 1);
    const auto* m = std::get_if<MatchNode>(&match.node);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->branches.size(), 2u);
    // This differs from a parsed "match", where an array label is spread into several labels.
    // Spreading it here would make the input 1 match the first branch.
    ASSERT_EQ(m->branches[0].labels.size(), 1u);
    EXPECT_EQ(m->branches[0].labels[0], StyleValue(Array{1, 2}));
    EXPECT_EQ(value_at(match, {{}, 1}), StyleValue("hit"));
    EXPECT_EQ(value_at(match, {{}, 2}), StyleValue{});

    // Unknown type words interpolate, keeping only numeric stop inputs.
    const json text_in = json::parse(R"("x")"), n0 = json::parse("0"), n4 = json::parse("4");
    const style::FunctionStop mixed[] = {{&n0, &n0}, {&text_in, &n0}, {&n4, &n4}};
    const auto other = style::build_function("cubic", zoom, mixed, 1);
    const auto* interp = std::get_if<InterpolateNode>(&other.node);
    ASSERT_TRUE(interp);
    // The stop with the text input is dropped, leaving 0 to 0 and 4 to 4, so zoom 1 interpolates
    // to 1.
    EXPECT_EQ(interp->stops.size(), 2u);
    EXPECT_EQ(value_at(other, {{}, 1}), StyleValue(1));
}

}  // namespace style_property_test_h3
}  // namespace orvella::tiles
