/*
 * Turns small in-memory layers into web map styles and compares the JSON with expected colours,
 * widths, radii, labels and zoom limits. The renderer helpers supply symbols, layer_of wraps one
 * in a layer with a tiny dataset, and layer_style produces the document, which is then checked as
 * text, through JSON pointers or as parsed values. Colour rules are also tested on bare renderers
 * through renderer_color, without a layer around them. The tests share only constants, so they can
 * run in any order. The last one hands finished styles to an external validator and skips itself
 * where the tools are missing.
 */
#include "engine/share/maplibre_style.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "engine/share/peer_run.hpp"
#include "map/layer.hpp"
#include "map/style/renderer.hpp"
#include "temp_dir.hpp"

using namespace orvella;
using map::Color;
using map::Renderer;
using map::Symbol;
using nlohmann::json;

namespace {

// An absolute path ties the validator test to machines set up this way; if nothing exists here,
// that test skips before it builds a style.
constexpr const char* kValidator = "/opt/orvella-node/node_modules/.bin/gl-style-validate";

// Expected values elsewhere rest on these defaults: a size of 6 becomes a circle radius of 3,
// because the style holds half the symbol size, and the black stroke is what the picker test reads
// back.
Symbol symbol(Color fill, Color stroke = Color::rgb(0, 0, 0), float width = 1.f, float size = 6.f) {
    Symbol s;
    s.fill = fill;
    s.stroke = stroke;
    s.stroke_width = width;
    s.size = size;
    return s;
}

// The dataset gets a copy of the name because the string is moved into the layer afterwards.
// Coordinates become point features whatever type is declared, so a polygon layer can be given an
// extent this way too; without them the layer has no features.
map::Layer layer_of(std::string name, geom::GeometryType type, Renderer renderer,
                    std::vector<geom::Coord> at = {}) {
    data::Dataset ds(name, type, {data::Field::make("kind", data::FieldType::Text)});
    for (const auto& c : at)
        ds.push_feature(geom::Geometry::point(c.x, c.y), {data::Value::text("a")});
    map::Layer l = map::Layer::from_dataset(1, std::move(ds));
    l.name = std::move(name);
    l.renderer = std::move(renderer);
    return l;
}

// The picker reads the fill, so the result is either one colour text or an expression that chooses
// among the fills of the renderer's symbols.
json fill_of(const Renderer& r) {
    return engine::web_style::renderer_color(r, [](const Symbol& s) { return s.fill; });
}

const Color kRed = Color::rgb(255, 0, 0);
const Color kBlue = Color::rgb(0, 0, 255);
const Color kGreen = Color::rgb(0, 128, 0);
const Color kGrey = Color::rgb(128, 128, 128);

// Values below the first break take the first colour and break i leads to colour i + 1, so n
// breaks go with n + 1 colours. The counts are not checked here, and several cases depend on
// passing lists that do not match. The field pop is not a column of layer_of's dataset, so the
// styles expected for it do not depend on the column being there.
Renderer graduated(std::vector<double> breaks, std::vector<Color> colors) {
    Renderer::Graduated g;
    g.field = "pop";
    g.breaks = std::move(breaks);
    for (const Color c : colors) g.symbols.push_back(symbol(c));
    return Renderer(std::move(g));
}

// Classes keep the given order and may repeat a value, which the duplicate case needs; other
// covers the values that no class lists.
Renderer unique(std::vector<std::pair<std::string, Color>> classes, Color other) {
    Renderer::Unique u;
    u.field = "kind";
    for (auto& [v, c] : classes) u.classes.push_back({v, symbol(c)});
    u.other = symbol(other);
    return Renderer(std::move(u));
}

// Sizes run from 4 to 28, so radii run from 2 to 14. The stroke width of 0.5 differs from the
// helper's default of 1, which shows that a width was taken from the base symbol.
Renderer proportional(double min, double max) {
    Renderer::Proportional p;
    p.field = "pop";
    p.base = symbol(kRed, kBlue, 0.5f);
    p.min_size = 4.f;
    p.max_size = 28.f;
    p.min = min;
    p.max = max;
    return Renderer(std::move(p));
}

}  // namespace

// A renderer with one possible outcome must give a plain colour text; match and step appear only
// when there is something to choose between. An alpha below 255 adds two hex digits, so 170 ends
// the text with AA.
TEST(WebStyleColors, RendererColorsAsTextsAndExpressions) {
    const Color c1 = Color::rgb(74, 144, 217);
    const Color c2 = Color::rgb(1, 2, 3), c3 = Color::rgb(4, 5, 6), c4 = Color::rgb(7, 8, 9);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Wraps the fixed input part of a step expression. The first element of rest is the colour
    // below every break, followed by pairs of break and colour.
    const auto step = [](std::vector<json> rest) {
        json out = json::array({"step", json::array({"to-number", json::array({"get", "pop"})})});
        for (auto& v : rest) out.push_back(v);
        return out;
    };
    struct Case {
        const char* what;
        Renderer renderer;
        json expected;
    };
    // A dropped break takes its own colour with it. With 10, 5, 30 the 5 and c3 disappear while 30
    // still leads to c4, since step needs strictly rising stops. NaN and infinity are dropped too
    // and do not count as the previous stop, so the 7 after infinity survives. Breaks without a
    // symbol are cut: three colours use only 1 and 2 of four breaks. In match the first A wins,
    // because its labels must be unique.
    const std::vector<Case> cases = {
        {"single opaque", Renderer(Renderer::Single{symbol(c1)}), "#4A90D9"},
        {"single with alpha", Renderer(Renderer::Single{symbol(Color::rgba(74, 144, 217, 170))}),
         "#4A90D9AA"},
        {"proportional base", proportional(0, 1), "#FF0000"},
        {"unique, repeat left out", unique({{"A", kRed}, {"B", kBlue}, {"A", kGreen}}, kGrey),
         json::array({"match", json::array({"to-string", json::array({"get", "kind"})}), "A",
                      "#FF0000", "B", "#0000FF", "#808080"})},
        {"unique without classes", unique({}, kGrey), "#808080"},
        {"graduated", graduated({10, 20, 30}, {c1, c2, c3, c4}),
         step({"#4A90D9", 10.0, "#010203", 20.0, "#040506", 30.0, "#070809"})},
        {"graduated, a falling break skipped", graduated({10, 5, 30}, {c1, c2, c3, c4}),
         step({"#4A90D9", 10.0, "#010203", 30.0, "#070809"})},
        {"graduated, more breaks than classes", graduated({1, 2, 3, 4}, {c1, c2, c3}),
         step({"#4A90D9", 1.0, "#010203", 2.0, "#040506"})},
        {"graduated, one symbol", graduated({1, 2}, {c2}), "#010203"},
        {"graduated, no symbols", graduated({1, 2}, {}), "#888888"},
        {"graduated, breaks not finite", graduated({nan, inf, 7}, {c1, c2, c3, c4}),
         step({"#4A90D9", 7.0, "#070809"})},
        {"graduated, no break used", graduated({nan}, {c1, c2}), "#4A90D9"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_of(c.renderer), c.expected) << c.what;

    // The picker chooses the colour of each symbol.
    const Renderer two = unique({{"x", kRed}}, kGrey);
    // Both symbols have the default black stroke, yet the match is still written out: equal
    // colours are not folded into a single text.
    EXPECT_EQ(engine::web_style::renderer_color(two, [](const Symbol& s) { return s.stroke; }),
              json::array({"match", json::array({"to-string", json::array({"get", "kind"})}), "x",
                           "#000000", "#000000"}));
    EXPECT_EQ(engine::web_style::get_field("a b"), json::array({"get", "a b"}));
}

TEST(MaplibreStyle, ParcelsAsWritten) {
    map::Layer parcels = layer_of(
        "Parcels", geom::GeometryType::Polygon,
        Renderer(Renderer::Single{symbol(Color::rgba(255, 0, 0, 170), Color::rgb(0, 0, 0), 0.7f)}));
    // Transparency is a percentage and becomes an opacity of 1 - 25 / 100 = 0.75 on the fill
    // alone. The alpha of the fill colour is kept apart from it, as the AA in the colour.
    parcels.transparency = 25.f;
    parcels.labels.enabled = false;
    // Comparing text rather than parsed JSON also pins the key order, the indent and the number
    // format: the float 0.7f has to appear as 0.7, not as its longer double value.
    EXPECT_EQ(engine::maplibre::layer_style(parcels).dump(2), R"({
  "layers": [
    {
      "id": "Parcels-fill",
      "paint": {
        "fill-color": "#FF0000AA",
        "fill-opacity": 0.75
      },
      "source": "Parcels",
      "type": "fill"
    },
    {
      "id": "Parcels-outline",
      "paint": {
        "line-color": "#000000",
        "line-width": 0.7
      },
      "source": "Parcels",
      "type": "line"
    }
  ],
  "name": "Parcels",
  "sources": {
    "Parcels": {
      "data": "Parcels.geojson",
      "type": "geojson"
    }
  },
  "version": 8
})");
}

TEST(MaplibreStyle, DerivedValuesAndEdgeCases) {
    using geom::GeometryType;
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        map::Layer layer;
        std::string pointer;  // into the first style layer
        json expected;
    };
    auto line = layer_of("Roads", GeometryType::Polyline,
                         Renderer(Renderer::Single{symbol(kBlue, kRed, 0.5f)}));
    // A line layer is at least 1 wide, so 0.5 is raised to 1.0 while 2.3 passes. Comparing 2.3f
    // with the double 2.3 succeeds only if the float was converted through its short decimal form,
    // as plain widening gives a slightly different number.
    auto wide = layer_of("Roads", GeometryType::Polyline,
                         Renderer(Renderer::Single{symbol(kBlue, kRed, 2.3f)}));
    auto empty_grad = layer_of("Wells", GeometryType::Point, graduated({1}, {}));
    // With min equal to max there is nothing to interpolate, so the radius is a constant: the
    // middle size (4 + 28) / 2 = 16, halved to 8.
    auto flat = layer_of("Wells", GeometryType::Point, proportional(10, 10));
    auto table = layer_of("Facts", GeometryType::None, Renderer(Renderer::Single{symbol(kRed)}));
    auto odd = layer_of("Odd", GeometryType::Polygon,
                        Renderer(Renderer::Single{symbol(kRed, kBlue, nanf)}));
    odd.transparency = nanf;
    auto clear =
        layer_of("Clear", GeometryType::Polyline, Renderer(Renderer::Single{symbol(kRed)}));
    // 1 - 250 / 100 would be -1.5, so this case needs the opacity to be held at 0.
    clear.transparency = 250.f;
    auto uniq = layer_of("U", GeometryType::Point, unique({{"a", kRed}}, kGrey));
    uniq.renderer = unique({{"a", kRed}}, kGrey);
    // These values differ from those of class a, whose radius would be 3, so 4.5 and 0.1 can only
    // come from the other symbol. std::get throws if the renderer holds another kind.
    std::get<Renderer::Unique>(uniq.renderer.kind).other.size = 9.f;
    std::get<Renderer::Unique>(uniq.renderer.kind).other.stroke_width = 0.1f;
    const std::vector<Case> cases = {
        {"thin line", line, "/paint/line-width", 1.0},
        {"line colour from the fill", line, "/paint/line-color", "#0000FF"},
        {"wide line", wide, "/paint/line-width", 2.3},
        {"graduated without symbols: radius", empty_grad, "/paint/circle-radius", 4.0},
        {"graduated without symbols: width", empty_grad, "/paint/circle-stroke-width", 1.0},
        {"graduated without symbols: colour", empty_grad, "/paint/circle-color", "#888888"},
        {"proportional without a range", flat, "/paint/circle-radius", 8.0},
        {"proportional base width", flat, "/paint/circle-stroke-width", 0.5},
        {"a table draws circles", table, "/id", "Facts-circle"},
        {"table radius", table, "/paint/circle-radius", 3.0},
        {"width not finite", odd, "/paint/fill-opacity", nullptr},
        {"opacity bounded", clear, "/paint/line-opacity", 0.0},
        {"unique: the other symbol", uniq, "/paint/circle-radius", 4.5},
        {"unique: the other width", uniq, "/paint/circle-stroke-width", 0.1},
    };
    for (const auto& c : cases) {
        const json style = engine::maplibre::layer_style(c.layer);
        // at() throws when the pointer leads nowhere, so the case that expects null needs the key
        // to be present with a null value, not left out.
        EXPECT_EQ(style["layers"][0].at(json::json_pointer(c.pointer)), c.expected) << c.what;
    }
    EXPECT_TRUE(engine::maplibre::layer_style(odd)["layers"][1]["paint"]["line-width"].is_null());

    // With a real range the ends map to half the smallest and largest size: 10 gives 4 / 2 = 2 and
    // 50 gives 28 / 2 = 14.
    const json spread =
        engine::maplibre::layer_style(layer_of("Wells", GeometryType::Point, proportional(10, 50)));
    EXPECT_EQ(spread["layers"][0]["paint"]["circle-radius"],
              json::parse(R"(["interpolate",["linear"],["to-number",["get","pop"]],
                              10.0,2.0,50.0,14.0])"));

    // No name: the stem is "shared" everywhere.
    const json unnamed = engine::maplibre::layer_style(
        layer_of("", GeometryType::Polygon, Renderer(Renderer::Single{symbol(kRed)})));
    // Ids, source key and data file share one stem, and they must agree or the style layers would
    // point at a source that is not there. The style's own name stays as given, even when empty.
    EXPECT_EQ(unnamed["layers"][0]["id"], "shared-fill");
    EXPECT_EQ(unnamed["layers"][1]["id"], "shared-outline");
    EXPECT_EQ(unnamed["layers"][1]["source"], "shared");
    EXPECT_EQ(unnamed["sources"],
              json::parse(R"({"shared":{"data":"shared.geojson","type":"geojson"}})"));
    EXPECT_EQ(unnamed["name"], "");
    const json odd_name = engine::maplibre::layer_style(
        layer_of("a/b c", GeometryType::Polyline, Renderer(Renderer::Single{symbol(kRed)})));
    // The slash and the space are replaced in the id only; the name keeps them.
    EXPECT_EQ(odd_name["layers"][0]["id"], "a_b_c-line");
    EXPECT_EQ(odd_name["name"], "a/b c");
}

TEST(MaplibreStyle, LabelsOfTheDefaultClass) {
    auto l = layer_of("Towns", geom::GeometryType::Point, Renderer(Renderer::Single{symbol(kRed)}));
    l.labels.enabled = true;
    l.labels.default_class.field = "kind";
    l.labels.default_class.size = 9.6f;
    l.labels.default_class.color = Color::rgba(16, 32, 48, 128);
    l.labels.default_class.halo = true;
    json style = engine::maplibre::layer_style(l);
    // Stops the test when the label layer is absent, because indexing a non-const JSON array past
    // its end adds nulls instead of failing.
    ASSERT_EQ(style["layers"].size(), 2u);
    EXPECT_EQ(style["layers"][1],
              json::parse(R"({"id":"Towns-labels","type":"symbol","source":"Towns",
        "layout":{"text-field":["to-string",["get","kind"]],"text-size":9.6},
        "paint":{"text-color":"#10203080","text-halo-color":"#ffffff","text-halo-width":1.5}})"));
    l.labels.default_class.halo = false;
    // Switching the halo off keeps the key and sets the width to zero.
    EXPECT_EQ(engine::maplibre::layer_style(l)["layers"][1]["paint"]["text-halo-width"], 0.0);

    struct Off {
        const char* what;
        bool enabled;
        bool visible;
        std::string field;
    };
    // Each case breaks just one of the three conditions for labels. All three are assigned every
    // round because the same layer is reused, and the one remaining style layer is the circle.
    for (const Off& o : {Off{"off", false, true, "kind"}, Off{"hidden", true, false, "kind"},
                         Off{"no field", true, true, ""}}) {
        l.labels.enabled = o.enabled;
        l.labels.default_class.visible = o.visible;
        l.labels.default_class.field = o.field;
        EXPECT_EQ(engine::maplibre::layer_style(l)["layers"].size(), 1u) << o.what;
    }
}

TEST(MaplibreStyle, ZoomLimitsFromTheScaleRange) {
    struct Case {
        const char* what;
        std::vector<geom::Coord> data;
        std::optional<double> min_scale, max_scale;
        json minzoom, maxzoom;  // null: absent
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The expected zooms fit log2(279541132 * c / scale), rounded to six decimals, where c is the
    // cosine of the middle latitude. For 100000 and c = 1 that is 11.448845; latitudes 50 to 70
    // centre on 60, where c = 0.5 takes off exactly one level. A scale of 1e-3 would give about 38
    // and is held at 24, and 1e12 would fall below zero and is held at 0. Scales that are not
    // positive set no limit.
    const std::vector<Case> cases = {
        {"no data extent: c = 1", {}, 100000, std::nullopt, 11.448845, nullptr},
        {"equator", {{0, -1}, {5, 1}}, std::nullopt, 100000, nullptr, 11.448845},
        {"sixty north", {{0, 50}, {5, 70}}, 100000, 100000, 10.448845, 10.448845},
        {"seventy south", {{0, -60}, {5, -80}}, 100000, std::nullopt, 9.900998, nullptr},
        {"bounded above and below", {}, 1e-3, 1e12, 24.0, 0.0},
        {"zero, negative and NaN scales", {}, 0.0, -5.0, nullptr, nullptr},
        {"NaN scale", {}, nan, std::nullopt, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto l = layer_of("Z", geom::GeometryType::Point, Renderer(Renderer::Single{symbol(kRed)}),
                          c.data);
        l.min_scale = c.min_scale;
        l.max_scale = c.max_scale;
        l.labels.enabled = true;
        l.labels.default_class.field = "kind";
        const json style = engine::maplibre::layer_style(l);
        ASSERT_EQ(style["layers"].size(), 2u);
        // The circle and the label layer must carry the same limits, otherwise labels would show
        // at zooms where their points do not.
        for (const json& sl : style["layers"]) {
            EXPECT_EQ(sl.contains("minzoom"), !c.minzoom.is_null()) << c.what;
            EXPECT_EQ(sl.contains("maxzoom"), !c.maxzoom.is_null()) << c.what;
            if (!c.minzoom.is_null()) EXPECT_EQ(sl["minzoom"], c.minzoom) << c.what;
            if (!c.maxzoom.is_null()) EXPECT_EQ(sl["maxzoom"], c.maxzoom) << c.what;
        }
    }
}

TEST(MaplibreStyle, MaplibreValidatorAcceptsTheStyles) {
    if (!std::filesystem::exists(kValidator)) GTEST_SKIP() << "gl-style-validate is missing";
    using geom::GeometryType;
    auto labelled = layer_of("Towns", GeometryType::Point, proportional(10, 50), {{3, 50}});
    labelled.labels.enabled = true;
    labelled.labels.default_class.field = "kind";
    // The larger scale denominator is the lower zoom: at latitude 50 these two give roughly 7.5
    // and 15.1, so the range is not empty.
    labelled.min_scale = 1e6;
    labelled.max_scale = 5000;
    auto fields = layer_of("Fields", GeometryType::Polygon,
                           unique({{"a", kRed}, {"b", kBlue}}, kGrey), {{3, 50}});
    fields.transparency = 40.f;
    // The order matters below: index 2 is the point layer whose circle radius gets broken on
    // purpose.
    const std::vector<map::Layer> layers = {
        fields,
        layer_of("Rivers", GeometryType::Polyline, graduated({10, 20}, {kRed, kBlue, kGreen})),
        labelled,
        layer_of("Stats", GeometryType::None, graduated({}, {})),
        layer_of("", GeometryType::Polygon, unique({}, kGrey)),
    };
    tests::TempDir dir;
    // The validator does refuse: a circle radius that is text.
    json broken = engine::maplibre::layer_style(layers[2]);
    broken["layers"][0]["paint"]["circle-radius"] = "big";
    const auto refused =
        tests::run_peer("node", {kValidator, dir.put("broken.json", broken.dump()).string()});
    // The first run also reveals whether node can be started. After it has worked once, a missing
    // result in the loop is a failure, not a reason to skip.
    if (!refused) GTEST_SKIP() << "node is missing";
    EXPECT_NE(refused->code, 0);
    EXPECT_NE(refused->out.find("circle-radius"), std::string::npos) << refused->out;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        // Files are numbered because layer names may be empty.
        const auto path = dir.put("style" + std::to_string(i) + ".json",
                                  engine::maplibre::layer_style(layers[i]).dump(2));
        const auto ran = tests::run_peer("node", {kValidator, path.string()});
        ASSERT_TRUE(ran);
        EXPECT_EQ(ran->code, 0) << layers[i].name << ": " << ran->out << ran->err;
        EXPECT_EQ(ran->out, "") << layers[i].name;
    }
}
