/*
 * Checks what a StyleLayer answers once it has been read from JSON: filter verdicts, numbers,
 * colours, raw values, label text, enumerations, dash patterns and font lists. The tests build
 * their layers through layer_from, directly or by way of with_layout and with_paint, and compare
 * the typed readers with tables of expected results. Filter and label tests make contexts that
 * carry feature properties; the others read under kZoom5. A value of the wrong type or out of
 * range gives the reader's default or nullopt, not an error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "tiles/vector/style.hpp"

namespace orvella::tiles {
namespace style_readers_test_h3 {

using nlohmann::json;

// A layer read from its JSON text, the way a style document gives it.
StyleLayer layer_from(const std::string& text) {
    auto parsed = base::json::parse(text);
    // A value-returning function cannot use the ASSERT macros, which return void, so a failure is
    // recorded here and the code goes on with a null JSON value.
    EXPECT_TRUE(parsed.has_value()) << text;
    auto layer = StyleLayer::from_json(base::JsonValue(parsed ? std::move(*parsed) : json()));
    EXPECT_TRUE(layer) << text;
    // The empty layer lets the calling table loop carry on with its remaining rows after a
    // failure.
    return layer ? std::move(*layer) : StyleLayer{};
}

// The text is spliced in as it stands, so it must be one complete JSON value: {"n": 1} becomes
// {"layout": {"n": 1}}.
StyleLayer with_layout(const std::string& layout) {
    return layer_from(R"({"layout": )" + layout + "}");
}
StyleLayer with_paint(const std::string& paint) {
    return layer_from(R"({"paint": )" + paint + "}");
}

// Zoom 5 lies halfway between the stops at 0 and 10 used below, so interpolated results are easy
// to work out.
const EvalContext kZoom5 = EvalContext::zoom_only(5);

// A missing or null filter matches. Otherwise the result must be the boolean true: ["get",
// "class"] gives the text "park" here and still rejects the feature.
TEST(StyleReaders, Filter) {
    const std::vector<TileProperty> park{{"class", std::string("park")}};
    // The last member, 3, is the geometry type that makes the "$type" row equal "Polygon".
    const EvalContext park_ctx{std::nullopt, park, 5, 3};
    struct Case {
        const char* layer;
        bool on_park;
    };
    // In the legacy forms the second item is a property key, so ["in", "class", "a", "park"] asks
    // whether class is one of the listed values. The unknown operator "xor" rejects the feature.
    const Case cases[] = {
        {"{}", true},
        {R"({"filter": null})", true},
        {R"({"filter": 1})", false},
        {R"({"filter": "x"})", false},
        {R"({"filter": ["literal", "x"]})", false},
        {R"({"filter": ["get", "class"]})", false},
        {R"({"filter": true})", true},
        {R"({"filter": false})", false},
        {R"({"filter": ["==", "class", "park"]})", true},
        {R"({"filter": ["==", ["get", "class"], "park"]})", true},
        {R"({"filter": ["!=", "class", "park"]})", false},
        {R"({"filter": ["all", ["==", "$type", "Polygon"], ["has", "class"]]})", true},
        {R"({"filter": ["in", "class", "a", "park"]})", true},
        {R"({"filter": ["!in", "class", "a", "park"]})", false},
        {R"({"filter": ["xor", "class"]})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layer_from(c.layer).filter_matches(park_ctx), c.on_park) << c.layer;
}

// paint_number yields a value only when the result is a number that is finite as a 32-bit float;
// text and booleans are not converted.
TEST(StyleReaders, Numbers) {
    struct Case {
        const char* paint;
        std::optional<float> want;
    };
    // 0/0 is NaN and 1/0 is infinite, so both give nullopt. The stops row gives 0 + (5 / 10) * 1 =
    // 0.5. The last row sets "q" while the loop asks for "p".
    const Case cases[] = {
        {R"({"p": 2.5})", 2.5f},
        {R"({"p": -3})", -3.0f},
        {R"({"p": 1e39})", std::nullopt},  // finite as a double only
        {R"({"p": "2"})", std::nullopt},
        {R"({"p": true})", std::nullopt},
        {R"({"p": null})", std::nullopt},
        {R"({"p": ["/", 0, 0]})", std::nullopt},
        {R"({"p": ["/", 1, 0]})", std::nullopt},
        {R"({"p": {"stops": [[0, 0], [10, 1]]}})", 0.5f},
        {R"({"q": 1})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_paint(c.paint).paint_number("p", kZoom5), c.want) << c.paint;

    struct SizeCase {
        const char* layout;
        float size;
        std::optional<float> sort_key;
    };
    // A negative size is raised to 0, but an unusable one (text, or too large for a float) falls
    // back to 16. The sort key has no default and may be negative. The last row computes 2 * 5 =
    // 10.
    const SizeCase sizes[] = {
        {R"({"text-size": -4, "symbol-sort-key": 2.5})", 0.0f, 2.5f},
        {R"({"text-size": "12", "symbol-sort-key": 1e39})", 16.0f, std::nullopt},
        {R"({})", 16.0f, std::nullopt},
        {R"({"text-size": 12, "symbol-sort-key": -7})", 12.0f, -7.0f},
        {R"({"text-size": 1e39, "symbol-sort-key": "1"})", 16.0f, std::nullopt},
        {R"({"text-size": ["*", 2, ["zoom"]]})", 10.0f, std::nullopt},
    };
    for (const SizeCase& c : sizes) {
        const StyleLayer layer = with_layout(c.layout);
        EXPECT_EQ(layer.text_size(kZoom5), c.size) << c.layout;
        EXPECT_EQ(layer.symbol_sort_key(kZoom5), c.sort_key) << c.layout;
    }
}

// paint_color reads the property it is given whatever the layer type, while fill_color chooses the
// property by type: "fill-extrusion-color" for a fill-extrusion layer, "fill-color" in the other
// rows.
TEST(StyleReaders, Colours) {
    struct Case {
        const char* layer;
        std::optional<StyleColor> paint_color;  // of "fill-color"
        std::optional<StyleColor> fill_color;
    };
    const StyleColor red{255, 0, 0, 255};
    // A bare [255, 0, 0] array gives no colour, unlike the ["rgb", ...] call with the same
    // channels.
    const Case cases[] = {
        {R"({"paint": {"fill-color": "red"}})", red, red},
        {R"({"paint": {"fill-color": ["rgb", 255, 0, 0]}})", red, red},
        {R"({"paint": {"fill-color": "reddish"}})", std::nullopt, std::nullopt},
        {R"({"paint": {"fill-color": 0}})", std::nullopt, std::nullopt},
        {R"({"paint": {"fill-color": [255, 0, 0]}})", std::nullopt, std::nullopt},
        {R"({"paint": {"fill-color": null}})", std::nullopt, std::nullopt},
        {R"({"type": "fill-extrusion", "paint": {"fill-color": "red"}})", red, std::nullopt},
        {R"({"type": "fill-extrusion", "paint": {"fill-extrusion-color": "red"}})", std::nullopt,
         red},
        {R"({"type": "fill", "paint": {"fill-extrusion-color": "red"}})", std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const StyleLayer layer = layer_from(c.layer);
        EXPECT_EQ(layer.paint_color("fill-color", kZoom5), c.paint_color) << c.layer;
        EXPECT_EQ(layer.fill_color(kZoom5), c.fill_color) << c.layer;
    }
}

// Paint and layout are separate sets of names, so a property found in one must stay invisible to
// the lookups of the other.
TEST(StyleReaders, GenericLookups) {
    const StyleLayer layer = layer_from(R"({"paint": {"a": 1}, "layout": {"b": ["zoom"]}})");
    EXPECT_TRUE(layer.has_paint("a"));
    EXPECT_FALSE(layer.has_paint("b"));
    EXPECT_TRUE(layer.has_layout("b"));
    EXPECT_FALSE(layer.has_layout("a"));
    EXPECT_EQ(layer.paint_value("a", kZoom5), std::optional<StyleValue>(1));
    // The stored expression ["zoom"] is evaluated against the context, which is why 5 comes back.
    EXPECT_EQ(layer.layout_value("b", kZoom5), std::optional<StyleValue>(5));
    EXPECT_EQ(layer.layout_value("a", kZoom5), std::nullopt);
    EXPECT_EQ(layer.layout_number("b", kZoom5), 5.0f);
    EXPECT_EQ(layer.layout_number("a", kZoom5), std::nullopt);  // a paint member only
    EXPECT_EQ(layer.paint_number("b", kZoom5), std::nullopt);
    EXPECT_EQ(with_layout(R"({"n": 1e39})").layout_number("n", kZoom5), std::nullopt);
}

TEST(StyleReaders, TextField) {
    // The literal is split because a hex escape takes in every hex digit after it, and the "e"
    // that follows would become part of \x9F.
    const std::vector<TileProperty> props{{"name", std::string("Stra\xC3\x9F"
                                                               "e")},
                                          {"n", 3.0}};
    const EvalContext ctx{std::nullopt, props, 5, 1};
    struct Case {
        const char* layout;
        std::optional<std::string> want;
    };
    // The value is evaluated, turned into text and trimmed, and nullopt results if nothing is
    // left: " {missing} " loses its token and then its spaces. Trimming includes the no-break
    // space. Uppercasing turns ß into SS, and "Uppercase" is not a known transform name, so "Main"
    // stays as it is. At zoom 5 the stop at 0 applies, giving "{n}" and then "3".
    const Case cases[] = {
        {R"({"text-field": "   "})", std::nullopt},
        {R"({"text-field": "\u00a0 Main St \t"})", "Main St"},
        {R"({"text-field": 12.5})", "12.5"},
        {R"({"text-field": true})", "true"},
        {R"({"text-field": ["rgb", 1, 2, 3]})", "rgba(1,2,3,1)"},
        {R"({"text-field": ["literal", ["a"]]})", std::nullopt},
        {R"({"text-field": null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"text-field": "{name} {n}"})",
         "Stra\xC3\x9F"
         "e 3"},
        {R"({"text-field": ["get", "name"], "text-transform": "uppercase"})", "STRASSE"},
        {R"({"text-field": "{name}", "text-transform": "lowercase"})",
         "stra\xC3\x9F"
         "e"},
        {R"({"text-field": "Main", "text-transform": "Uppercase"})", "Main"},
        {R"({"text-field": " {missing} "})", std::nullopt},
        {R"({"text-field": {"stops": [[0, "{n}"], [10, "big {n}"]]}})", "3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_layout(c.layout).text_field(ctx), c.want) << c.layout;
}

// Names must match exactly. Different case, a trailing space, another type or a missing property
// gives Butt, Miter, Point or None.
TEST(StyleReaders, Enumerations) {
    struct Case {
        const char* layout;
        LineCap cap;
        LineJoin join;
        SymbolPlacement placement;
        TextTransform transform;
    };
    // In the last row zoom 5 has just reached the stop at 5, so the cap is round, but not the step
    // at 6, so the join is still bevel.
    const Case cases[] = {
        {R"({})", LineCap::Butt, LineJoin::Miter, SymbolPlacement::Point, TextTransform::None},
        {R"({"line-cap": "round", "line-join": "round", "symbol-placement": "line", "text-transform": "uppercase"})",
         LineCap::Round, LineJoin::Round, SymbolPlacement::Line, TextTransform::Uppercase},
        {R"({"line-cap": "square", "line-join": "bevel", "symbol-placement": "line-center",
             "text-transform": "lowercase"})",
         LineCap::Square, LineJoin::Bevel, SymbolPlacement::LineCenter, TextTransform::Lowercase},
        {R"({"line-cap": "Round", "line-join": "round ", "symbol-placement": "Line", "text-transform": "UPPERCASE"})",
         LineCap::Butt, LineJoin::Miter, SymbolPlacement::Point, TextTransform::None},
        {R"({"line-cap": 1, "line-join": ["literal", ["round"]], "symbol-placement": null, "text-transform": true})",
         LineCap::Butt, LineJoin::Miter, SymbolPlacement::Point, TextTransform::None},
        {R"({"line-cap": {"stops": [[0, "butt"], [5, "round"]]}, "line-join": ["step", ["zoom"], "bevel", 6, "round"]})",
         LineCap::Round, LineJoin::Bevel, SymbolPlacement::Point, TextTransform::None},
    };
    for (const Case& c : cases) {
        const StyleLayer layer = with_layout(c.layout);
        EXPECT_EQ(layer.line_cap(kZoom5), c.cap) << c.layout;
        EXPECT_EQ(layer.line_join(kZoom5), c.join) << c.layout;
        EXPECT_EQ(layer.symbol_placement(kZoom5), c.placement) << c.layout;
        EXPECT_EQ(layer.text_transform(kZoom5), c.transform) << c.layout;
    }
}

// A dash pattern needs numbers that are finite as floats, none below zero, with a positive sum.
// Items after the 64th are dropped.
TEST(StyleReaders, DashArray) {
    struct Case {
        std::string paint;
        std::optional<std::vector<float>> want;
    };
    std::string valid65 = "[";
    for (int i = 0; i < 64; ++i) valid65 += "1,";
    // The copy is taken before the array is closed, so both texts share 64 ones and differ only in
    // item 65.
    std::string bad65 = valid65;
    valid65 += "2]";
    bad65 += R"("x"])";
    const std::vector<float> ones(64, 1.0f);
    // Item 65 is not examined: bad65 ends in text there and still gives the 64 ones. Negative zero
    // passes because it is not less than zero. Arrays in stops are interpolated item by item, so
    // [1, 1] and [3, 3] meet at [2, 2].
    const Case cases[] = {
        {"[3, 2]", std::vector<float>{3, 2}},
        {"[0, 0]", std::nullopt},
        {"[0, 1]", std::vector<float>{0, 1}},
        {"[-0.0, 1]", std::vector<float>{-0.0f, 1}},
        {"[2, -1]", std::nullopt},
        {"[]", std::nullopt},
        {R"([1, "2"])", std::nullopt},
        {"[1e39, 1]", std::nullopt},
        {"[1e-50, 0]", std::nullopt},  // becomes 0 as a 32-bit float: no positive sum
        {"4", std::nullopt},
        {valid65, ones},
        {bad65, ones},
        {R"(["literal", [4, 1]])", std::vector<float>{4, 1}},
        {R"({"stops": [[0, [1, 1]], [10, [3, 3]]]})", std::vector<float>{2, 2}},
    };
    for (const Case& c : cases) {
        const StyleLayer layer = with_paint(R"({"line-dasharray": )" + c.paint + "}");
        EXPECT_EQ(layer.line_dasharray(kZoom5), c.want) << c.paint;
    }
    // There is no default pattern.
    EXPECT_EQ(with_paint("{}").line_dasharray(kZoom5), std::nullopt);
}

TEST(StyleReaders, Fonts) {
    const std::vector<std::string> fallback{"Open Sans Regular", "Arial Unicode MS Regular"};
    struct Case {
        const char* layout;
        std::vector<std::string> want;
    };
    // The fallback replaces a missing property, a non-array or an empty array. An array without
    // any text gives an empty list instead, because items of other types are just skipped. In the
    // step row zoom 5 is past 3, so "Big Bold" is chosen.
    const Case cases[] = {
        {R"({"text-font": ["Noto Sans Bold"]})", {"Noto Sans Bold"}},
        {R"({"text-font": []})", fallback},
        {R"({"text-font": [1, 2]})", {}},
        {R"({"text-font": ["A", 3, "B"]})", {"A", "B"}},
        {R"({"text-font": "Noto Sans Bold"})", fallback},
        {R"({})", fallback},
        {R"({"text-font": ["step", ["zoom"], ["literal", ["Small"]], 3, ["literal", ["Big Bold"]]]})",
         {"Big Bold"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_layout(c.layout).text_font(kZoom5), c.want) << c.layout;
}

}  // namespace style_readers_test_h3
}  // namespace orvella::tiles
