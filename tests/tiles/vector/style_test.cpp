/*
 * Checks how MapStyle, StyleLayer and StyleSource are read from JSON: what is refused outright,
 * what is skipped or replaced by a default, and where counts are capped. Short documents go
 * through doc, and style_of carries the result on into a whole MapStyle; the tests with hundreds
 * of entries build their JSON in code. Some tests look at the stored expression nodes, others
 * evaluate layers under contexts with properties, zoom and geometry type. The last one applies
 * TileJSON to a source that has already been read, where the order of the two calls matters.
 */
#include "tiles/vector/style.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace orvella::tiles {
namespace style_test_h4 {

using nlohmann::json;

base::JsonValue doc(std::string_view text) {
    auto parsed = base::json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    // After a failed parse a null JSON value is handed on, so that the parse result is not
    // dereferenced while empty.
    return base::JsonValue(parsed ? std::move(*parsed) : json());
}

// For texts that must be accepted. If one is refused, the error is reported and an empty style
// returned, so the caller's own checks still run.
MapStyle style_of(std::string_view text) {
    auto style = MapStyle::from_json(doc(text));
    EXPECT_TRUE(style.has_value()) << (style ? "" : style.error());
    return style ? std::move(*style) : MapStyle{};
}

// These rows cover two grounds for refusal: the root is not an object, or "layers" is not an
// array. A null "layers" gets the same message as a missing one.
TEST(StyleDocument, RefusedDocuments) {
    struct Case {
        const char* text;
        const char* message;
    };
    for (const auto& c :
         {Case{"[]", "style is not a JSON object"}, Case{"\"x\"", "style is not a JSON object"},
          Case{"{}", "style has no layers array"},
          Case{"{\"layers\": {}}", "style has no layers array"},
          Case{"{\"layers\": null}", "style has no layers array"}}) {
        auto got = MapStyle::from_json(doc(c.text));
        // The error can be read only when there is no value, so the test stops here if the
        // document was accepted.
        ASSERT_FALSE(got.has_value()) << c.text;
        EXPECT_EQ(got.error(), c.message) << c.text;
    }
}

// An empty "layers" array is enough for a valid document; the other members are optional and come
// out empty.
TEST(StyleDocument, EmptyLayersGiveAnEmptyStyle) {
    const auto s = style_of("{\"layers\": []}");
    EXPECT_TRUE(s.layers.empty());
    EXPECT_TRUE(s.sources.empty());
    EXPECT_EQ(s.name, "");
    EXPECT_FALSE(s.sprite);
    EXPECT_FALSE(s.glyphs);
    EXPECT_TRUE(s.view.empty());
}

TEST(StyleDocument, LayerItemCapCountsSkippedItems) {
    json many = json::array();
    // One item more than the cap of 10,000, so the item with id "10000" is the one left out.
    for (int i = 0; i < 10001; ++i)
        many.push_back(json{{"id", std::to_string(i)}, {"type", "fill"}});
    auto s = MapStyle::from_json(base::JsonValue(json{{"layers", many}}));
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->layers.size(), 10000u);
    EXPECT_EQ(s->layers.back().id, "9999");

    // The cap counts items looked at, not layers kept. The 10,000 strings use it up, and the
    // object after them is not reached, although an object with just an id would make a layer.
    json strings = json::array();
    for (int i = 0; i < 10000; ++i) strings.push_back("x");
    strings.push_back(json{{"id", "late"}});
    s = MapStyle::from_json(base::JsonValue(json{{"layers", strings}}));
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->layers.empty());
}

TEST(StyleDocument, LayerFields) {
    // The bare 5 is skipped without leaving a gap, so seven items give six layers and "z" is at
    // index 2. Objects are kept even when their id or type is missing or unusable.
    const auto s = style_of(R"({"layers": [
        {"type": "fill"},
        {"id": "h", "type": "heatmap"},
        5,
        {"id": "z", "type": "line", "minzoom": "3", "maxzoom": 1e39},
        {"id": "neg", "type": "symbol", "minzoom": -3, "maxzoom": 7.5, "source": "s", "source-layer": "roads"},
        {"id": "ext", "type": "fill-extrusion", "source": 4},
        {"id": "t", "type": 3}
    ]})");
    ASSERT_EQ(s.layers.size(), 6u);
    EXPECT_EQ(s.layers[0].id, "");
    EXPECT_EQ(s.layers[0].kind, StyleLayerKind::Fill);
    EXPECT_EQ(s.layers[1].kind, StyleLayerKind::Other);
    // The text "3" and the number 1e39, too large for a float, are both unusable, which leaves the
    // defaults 0 and 24.
    EXPECT_EQ(s.layers[2].min_zoom, 0.0f);
    EXPECT_EQ(s.layers[2].max_zoom, 24.0f);
    // A layer's zoom limits are kept as written, even below zero; a source's are rounded and
    // clamped.
    EXPECT_EQ(s.layers[3].min_zoom, -3.0f);
    EXPECT_EQ(s.layers[3].max_zoom, 7.5f);
    EXPECT_EQ(s.layers[3].source, "s");
    EXPECT_EQ(s.layers[3].source_layer, "roads");
    EXPECT_EQ(s.layers[3].kind, StyleLayerKind::Symbol);
    EXPECT_EQ(s.layers[4].kind, StyleLayerKind::FillExtrusion);
    // A source that is not text counts as absent, and the layer itself is kept.
    EXPECT_FALSE(s.layers[4].source);
    EXPECT_EQ(s.layers[5].kind, StyleLayerKind::Other);
}

// Just the exact text "none" under "layout" hides a layer. Other case, a trailing space or the
// same member under "paint" leaves it visible.
TEST(StyleDocument, Visibility) {
    struct Case {
        const char* layer;
        bool visible;
    };
    for (const auto& c :
         {Case{R"({"layout": {"visibility": "visible"}})", true},
          Case{R"({"layout": {"visibility": "None"}})", true},
          Case{R"({"layout": {"visibility": "none"}})", false},
          Case{R"({"layout": {"visibility": "none "}})", true},
          Case{R"({"paint": {"visibility": "none"}})", true}, Case{R"({})", true}}) {
        const auto layer = StyleLayer::from_json(doc(c.layer));
        ASSERT_TRUE(layer) << c.layer;
        EXPECT_EQ(layer->visible, c.visible) << c.layer;
    }
    // Anything but an object gives no layer at all, which is how the reader of "layers" can skip
    // such items.
    EXPECT_FALSE(StyleLayer::from_json(doc("[1]")));
}

// A null filter is stored as no filter, and "paint" or "layout" of the wrong type as an empty set,
// so the layer survives all three.
TEST(StyleDocument, FilterAndPropertiesReadOnce) {
    auto layer = StyleLayer::from_json(doc(R"({"filter": null, "paint": 3, "layout": []})"));
    ASSERT_TRUE(layer);
    EXPECT_FALSE(layer->filter);
    EXPECT_TRUE(layer->paint.empty());
    EXPECT_TRUE(layer->layout.empty());

    layer = StyleLayer::from_json(doc(
        R"({"filter": ["==", "class", "x"], "layout": {"text-field": "{name}", "icon-image": ["get", "icon"]},
            "paint": {"fill-color": "#fff", "fill-opacity": {"stops": [[0, 0], [10, 1]]}}})"));
    ASSERT_TRUE(layer);
    ASSERT_TRUE(layer->filter);
    // A legacy filter is converted, not parsed as an expression.
    const auto* eq = std::get_if<CallNode>(&layer->filter->node);
    ASSERT_TRUE(eq);
    EXPECT_EQ(eq->op, StyleOp::Eq);
    ASSERT_EQ(eq->args.size(), 2u);
    // The bare key "class" has become a property lookup. Read as an expression, it would have been
    // plain text compared with "x".
    EXPECT_TRUE(std::holds_alternative<LegacyGetNode>(eq->args[0].node));

    // Text naming properties in braces is wrapped in a token template; an
    // expression array is stored as read.
    ASSERT_TRUE(layer->layout.contains("text-field"));
    const auto* tokens = std::get_if<TokenTemplateNode>(&layer->layout.at("text-field").node);
    ASSERT_TRUE(tokens);
    const auto* inner = std::get_if<LiteralNode>(&tokens->inner->node);
    ASSERT_TRUE(inner);
    // The braces are still in the stored text, since tokens are filled in at evaluation, when the
    // properties are known.
    EXPECT_EQ(inner->value, StyleValue("{name}"));
    const auto* icon = std::get_if<CallNode>(&layer->layout.at("icon-image").node);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->op, StyleOp::Get);

    const auto* colour = std::get_if<LiteralNode>(&layer->paint.at("fill-color").node);
    ASSERT_TRUE(colour);
    // The colour is stored as the text it was written as, and becomes a StyleColor only when a
    // colour is asked for.
    EXPECT_EQ(colour->value, StyleValue("#fff"));
    EXPECT_TRUE(std::holds_alternative<InterpolateNode>(layer->paint.at("fill-opacity").node));

    json paint = json::object();
    // Starting at 1000 gives the names equal length, so the JSON object's key order is also
    // numeric order. The first 256 of the 300 are then p1000 to p1255.
    for (int i = 0; i < 300; ++i) paint["p" + std::to_string(1000 + i)] = i;
    layer = StyleLayer::from_json(base::JsonValue(json{{"paint", paint}, {"layout", paint}}));
    ASSERT_TRUE(layer);
    ASSERT_EQ(layer->paint.size(), 256u);
    EXPECT_TRUE(layer->paint.contains("p1255"));
    EXPECT_FALSE(layer->paint.contains("p1256"));
    // Paint and layout each have their own cap: together they hold 512 here.
    EXPECT_EQ(layer->layout.size(), 256u);
}

TEST(StyleDocument, TokenTemplatesOnlyForTextFieldAndIconImage) {
    // The raw string needs the json delimiter because its text contains a closing parenthesis
    // followed by a quote, after {ref}, which would end a plain one.
    const auto layer = StyleLayer::from_json(doc(R"json({"layout": {
        "icon-image": "{kind}-15",
        "text-field": {"stops": [[0, "{name}"], [10, "{name} ({ref})"]]},
        "text-anchor": "{kind}"}})json"));
    ASSERT_TRUE(layer);
    const std::vector<TileProperty> props{{"kind", std::string("park")},
                                          {"name", std::string("Elm")}};
    // The zooms lie on either side of the stop at 10, so low picks "{name}" and high picks "{name}
    // ({ref})".
    const EvalContext low{std::nullopt, props, 5, 1}, high{std::nullopt, props, 12, 1};
    EXPECT_EQ(layer->layout_value("icon-image", low), StyleValue("park-15"));
    EXPECT_EQ(layer->layout_value("text-field", low), StyleValue("Elm"));
    // No "ref" property exists, so its token becomes empty text while the parentheses around it
    // stay.
    EXPECT_EQ(layer->layout_value("text-field", high), StyleValue("Elm ()"));
    EXPECT_EQ(layer->layout_value("text-anchor", low),
              StyleValue("{kind}"));  // not a text property

    // A number is wrapped too and stays a number; an expression array is not
    // wrapped, so its text is taken as it evaluates.
    const auto other = StyleLayer::from_json(doc(R"({"layout": {
        "text-field": 7, "icon-image": ["concat", "{", ["get", "kind"], "}"]}})"));
    ASSERT_TRUE(other);
    EXPECT_TRUE(std::holds_alternative<TokenTemplateNode>(other->layout.at("text-field").node));
    EXPECT_EQ(other->layout_value("text-field", low), StyleValue(7));
    // The text built by concat happens to look like a token, but it is not looked up again.
    EXPECT_EQ(other->layout_value("icon-image", low), StyleValue("{park}"));
}

TEST(StyleDocument, FiltersReadAsExpressionsOrLegacy) {
    const std::vector<TileProperty> props{{"class", std::string("park")}};
    // The two contexts differ only in geometry type, 3 for a polygon and 1 for a point, so a row
    // with two different verdicts must depend on the geometry.
    const EvalContext polygon{std::nullopt, props, 5, 3}, point{std::nullopt, props, 5, 1};
    struct Case {
        const char* filter;
        bool on_polygon, on_point;
    };
    // The last three filters cannot be read as a condition, and they match nothing.
    const Case cases[] = {
        {R"(["==", "$type", "Polygon"])", true, false},
        {R"(["==", ["geometry-type"], "Polygon"])", true, false},
        {R"(["all", ["==", "class", "park"], ["!=", "$type", "Point"]])", true, false},
        {R"(["has", "class"])", true, true},
        {R"(["!has", "class"])", false, false},
        {R"(["in", "class", "x", "park"])", true, true},
        {R"(["==", "class"])", false, false},
        {"[]", false, false},
        {R"("class")", false, false},
    };
    for (const Case& c : cases) {
        const auto layer =
            StyleLayer::from_json(base::JsonValue(json{{"filter", json::parse(c.filter)}}));
        // Even an unreadable filter must be stored. Dropped, it would act like a missing filter,
        // and the layer would draw every feature.
        ASSERT_TRUE(layer && layer->filter) << c.filter;
        EXPECT_EQ(layer->filter_matches(polygon), c.on_polygon) << c.filter;
        EXPECT_EQ(layer->filter_matches(point), c.on_point) << c.filter;
    }
}

TEST(StyleDocument, SourcesInIdOrderCappedAt256) {
    json sources = json::object();
    // Inserted from highest to lowest, so the ascending result shows that order comes from the
    // ids. As above, numbers from 1000 keep the names equally long.
    for (int i = 299; i >= 0; --i)
        sources["s" + std::to_string(1000 + i)] = json{{"type", "vector"}};
    auto s =
        MapStyle::from_json(base::JsonValue(json{{"layers", json::array()}, {"sources", sources}}));
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->sources.size(), 256u);
    EXPECT_EQ(s->sources.front().first, "s1000");
    EXPECT_EQ(s->sources.back().first, "s1255");

    // Entries that are not understood still keep their place: "a" is not even an object, and "b"
    // has a type that is not known here, so its url is not read either.
    const auto kinds =
        style_of(R"({"layers": [], "sources": {"b": {"type": "raster-dem", "url": "u"}, "a": "text",
                                   "c": {"type": "raster"}, "d": {"type": "vector"}}})");
    ASSERT_EQ(kinds.sources.size(), 4u);
    EXPECT_EQ(kinds.sources[0].first, "a");
    EXPECT_EQ(kinds.sources[0].second.kind, StyleSourceKind::Other);
    EXPECT_EQ(kinds.sources[1].second.kind, StyleSourceKind::Other);
    EXPECT_FALSE(kinds.sources[1].second.url);
    EXPECT_EQ(kinds.sources[2].second.kind, StyleSourceKind::Raster);
    EXPECT_EQ(kinds.sources[3].second.kind, StyleSourceKind::Vector);
}

TEST(StyleDocument, RasterTileSize) {
    struct Case {
        const char* value;
        std::uint32_t size;
    };
    // Only a whole number written without fraction or exponent counts, so 256.0 and 2.56e2 give
    // the default 512 just as text does. Accepted numbers are held to 1 through 4096: 0 becomes 1
    // and 10000 becomes 4096. A negative number gives the default, not 1.
    for (const auto& c :
         {Case{"256", 256}, Case{"0", 1}, Case{"10000", 4096}, Case{"256.0", 512}, Case{"-1", 512},
          Case{"2.56e2", 512}, Case{"\"256\"", 512}, Case{"4096", 4096},
          // whole numbers past 64 bits still cap at 4096
          Case{"18446744073709551615", 4096}, Case{"99999999999999999999", 4096},
          Case{"184467440737095516150", 4096}}) {
        // The number is pasted in as text so that its exact spelling reaches the parser.
        const auto src = StyleSource::from_json(
            doc(std::string(R"({"type": "raster", "tileSize": )") + c.value + "}"));
        EXPECT_EQ(src.tile_size, c.size) << c.value;
    }
    EXPECT_EQ(StyleSource::from_json(doc(R"({"type": "raster"})")).tile_size, 512u);
}

TEST(StyleDocument, SourceZoomsAndTiles) {
    struct Case {
        const char* member;
        std::uint8_t min_zoom;
        std::uint8_t max_zoom;
    };
    // Halves round up (3.5 to 4, 2.5 to 3), and the result is held to 0 through 30. Each limit is
    // handled alone: a minzoom of 40 becomes 30 while maxzoom keeps its default of 22.
    for (const auto& c : {Case{R"("minzoom": 3.5)", 4, 22}, Case{R"("minzoom": -2)", 0, 22},
                          Case{R"("minzoom": 40)", 30, 22}, Case{R"("maxzoom": 2.5)", 0, 3},
                          Case{R"("minzoom": "5")", 0, 22}}) {
        const auto src =
            StyleSource::from_json(doc(std::string(R"({"type": "vector", )") + c.member + "}"));
        EXPECT_EQ(src.min_zoom, c.min_zoom) << c.member;
        EXPECT_EQ(src.max_zoom, c.max_zoom) << c.member;
    }
    json tiles = json::array();
    // Of t0 to t69 the first 64 are kept, so the last is t63.
    for (int i = 0; i < 70; ++i) tiles.push_back("t" + std::to_string(i));
    auto src = StyleSource::from_json(base::JsonValue(json{{"type", "vector"}, {"tiles", tiles}}));
    ASSERT_EQ(src.tiles.size(), 64u);
    EXPECT_EQ(src.tiles.back(), "t63");
    src = StyleSource::from_json(
        doc(R"({"type": "vector", "tiles": ["a", 1, "b"], "url": "u", "attribution": "c"})"));
    EXPECT_EQ(src.tiles, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(src.url, "u");
    EXPECT_EQ(src.attribution, "c");
}

// A sprite is either text or a list of entries. In a list the entry with id "default" wins
// wherever it stands, otherwise the first is used; an entry without a url gives no address.
TEST(StyleDocument, Sprite) {
    struct Case {
        const char* sprite;
        std::optional<std::string> address;
    };
    for (const auto& c :
         {Case{R"("s")", "s"},
          Case{R"([{"id": "x", "url": "a"}, {"id": "default", "url": "b"}])", "b"},
          Case{R"([{"id": "x", "url": "a"}])", "a"}, Case{R"([{"id": "default"}])", std::nullopt},
          Case{R"([])", std::nullopt}, Case{R"(3)", std::nullopt}}) {
        const auto s = style_of(std::string(R"({"layers": [], "sprite": )") + c.sprite + "}");
        EXPECT_EQ(s.sprite, c.address) << c.sprite;
    }
}

TEST(StyleDocument, NameGlyphsAndView) {
    auto s = style_of(
        R"({"layers": [], "name": "N", "glyphs": "g/{fontstack}", "center": [10, 20], "zoom": 30,
                          "bearing": -720, "pitch": 45})");
    EXPECT_EQ(s.name, "N");
    EXPECT_EQ(s.glyphs, "g/{fontstack}");
    EXPECT_EQ(s.view.center, (std::pair{10.0, 20.0}));
    // 30 is the highest zoom accepted, since 30.5 is refused below, and a bearing is kept without
    // being wrapped into one turn.
    EXPECT_EQ(s.view.zoom, 30.0);
    EXPECT_EQ(s.view.bearing, -720.0);
    EXPECT_EQ(s.view.pitch, 45.0);

    // An unusable view member is dropped, not clamped: a centre at 200, one with three items or
    // one holding text all leave it unset. The name 4 is not text and counts as empty.
    for (const char* bad :
         {R"("center": [200, 10], "zoom": 30.5)", R"("center": [1, 2, 3], "zoom": -1)",
          R"("center": [1, "2"], "name": 4)"}) {
        s = style_of(std::string(R"({"layers": [], )") + bad + "}");
        EXPECT_FALSE(s.view.center) << bad;
        EXPECT_FALSE(s.view.zoom) << bad;
        EXPECT_EQ(s.name, "") << bad;
    }
}

// TileJSON overrides just the members it gives in usable form. The empty tile list and the text
// "5" change nothing, 9.6 is rounded to 10, and the source's own type and url stay as they were.
TEST(StyleDocument, ApplyTileJson) {
    auto src = StyleSource::from_json(
        doc(R"({"type": "vector", "tiles": ["own"], "minzoom": 2, "url": "u"})"));
    src.apply_tilejson(
        doc(R"({"tiles": [], "minzoom": "5", "maxzoom": 9.6, "attribution": "A", "type": "raster",
                              "url": "other"})"));
    EXPECT_EQ(src.tiles, std::vector<std::string>{"own"});
    EXPECT_EQ(src.min_zoom, 2);
    EXPECT_EQ(src.max_zoom, 10);
    EXPECT_EQ(src.attribution, "A");
    EXPECT_EQ(src.kind, StyleSourceKind::Vector);
    EXPECT_EQ(src.url, "u");
    // A usable list replaces the old one as a whole instead of adding to it, with the non-text
    // item skipped, and minzoom may also go down.
    src.apply_tilejson(doc(R"({"tiles": ["n1", 4, "n2"], "minzoom": 1})"));
    EXPECT_EQ(src.tiles, (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(src.min_zoom, 1);

    // TileJSON has no effect on a source of this type, so the whole object is compared with a copy
    // taken beforehand.
    auto other = StyleSource::from_json(doc(R"({"type": "geojson"})"));
    const auto before = other;
    other.apply_tilejson(doc(R"({"tiles": ["x"], "minzoom": 3, "attribution": "A"})"));
    EXPECT_EQ(other, before);
}

}  // namespace style_test_h4
}  // namespace orvella::tiles
