// A style's paint handed over as shapes: the plan for a view (which styles
// can be drawn that way) and the per-tile records with their values at both
// ends of the zoom level, served through the fetch cache where a style
// document, a tile or a sprite is needed.
#include "render/tiles/style/shapes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/held_replies.hpp"
#include "tiles/vector/mvt_writer.hpp"
#include "tiles/vector/sprite.hpp"

namespace orvella::render {
namespace shapes_test_h7 {

using tests::mvt::feature;
using G = tiles::TileGeometryType;
namespace cache = tiles::cache;
namespace fetch = tiles::fetch;

// The tile and sprite addresses in sh_document, the entries put by SetUp and the style addresses
// made by serve_style all begin with this prefix, and the fixture installs its served bytes under
// it. A new test address has to start with it too.
const std::string kShPrefix = "https://tiles.h7shapes.test/";
// A little above zoom 3, so the level is 3 whatever the rounding.
constexpr double kShRes = tiles::kWorldSide / 4096.0 * 0.9;

// Expected features are written as a pair of tile layer and position within that layer, so the
// order here matters: roads is 0, areas 1 and pois 2. The blue line is therefore {0, 1} and the
// polygon {1, 0}; a feature inserted before them would shift the pairs the tests compare with.
tiles::VectorTile sh_tile() {
    tiles::VectorTileLayer roads{"roads", {}, 4096};
    roads.features.push_back(
        feature(G::LineString, {{{100, 100}, {900, 100}}}, {{"c", std::string("red")}}));
    roads.features.push_back(
        feature(G::LineString, {{{100, 300}, {900, 300}}}, {{"c", std::string("blue")}}));
    roads.features.push_back(feature(G::Point, {{{50, 50}}}));
    tiles::VectorTileLayer areas{"areas", {}, 4096};
    areas.features.push_back(
        feature(G::Polygon, {{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}}));
    tiles::VectorTileLayer pois{"pois", {}, 4096};
    pois.features.push_back(feature(G::Point, {{{2000, 2000}}}, {{"name", std::string("Quay")}}));
    pois.features.push_back(feature(G::Point, {{{2100, 2100}}}, {{"name", std::string("Mill")}}));
    return {roads, areas, pois};
}

// Both arguments are spliced in as raw JSON text. The layers must form a whole array, while the
// extra sources follow the closing brace of "v" and so have to bring their own leading comma. The
// source stops at maxzoom 0, so a view at zoom 3 is still drawn from the single tile 0/0/0.
std::string sh_document(const std::string& layers, const std::string& extra_sources = "") {
    return R"({"version": 8, "sprite": ")" + kShPrefix +
           R"(sprite", "sources": {"v": {"type": "vector",
        "maxzoom": 0, "tiles": [")" +
           kShPrefix + R"(t/{z}/{x}/{y}.pbf"]})" + extra_sources + R"(}, "layers": )" + layers +
           "}";
}

// A document that fails to parse or to load records a test failure with its layers text and yields
// an empty style, so the calling test runs on to its own checks instead of reading an empty
// optional.
tiles::MapStyle sh_style(const std::string& layers) {
    auto parsed = base::json::parse(sh_document(layers));
    EXPECT_TRUE(parsed.has_value()) << layers;
    auto style =
        tiles::MapStyle::from_json(base::JsonValue(parsed ? std::move(*parsed) : nlohmann::json()));
    EXPECT_TRUE(style.has_value()) << layers;
    return style ? std::move(*style) : tiles::MapStyle{};
}

// A shape of another kind records a failure and returns a default-built record, which spares the
// callers a null check. Otherwise the reference points into the shape passed in, so the TileShapes
// that owns it must outlive the result.
template <class T>
const T& sh_as(const LayerShape& shape) {
    static const T none{};
    const T* got = std::get_if<T>(&shape.style);
    EXPECT_TRUE(got) << "shape of another kind";
    return got ? *got : none;
}

// Colours are compared as red, green, blue and alpha from 0 to 1, with the layer's opacity already
// multiplied into the alpha alone: red at opacity 0.5 is {1, 0, 0, 0.5}, not {0.5, 0, 0, 0.5}.
void sh_expect_color(const ShapeColor& got, std::array<float, 4> want, const char* what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << what << " channel " << i;
}

// Six style layers go in and four come out, because a line of width 0 and a circle of radius 0
// leave no records. The layer_index of the others still counts positions in the style document, so
// a reader can find the layer a record came from.
TEST(StyleTileShapes, LinesAndCirclesAtBothEndsOfTheLevel) {
    const tiles::MapStyle style = sh_style(R"([
        {"id": "wide", "type": "line", "source": "v", "source-layer": "roads",
         "paint": {"line-width": 600, "line-color": "#ff0000", "line-opacity": 0.5},
         "layout": {"line-cap": "round", "line-join": "bevel"}},
        {"id": "grow", "type": "line", "source": "v", "source-layer": "roads",
         "paint": {"line-width": ["interpolate", ["linear"], ["zoom"], 3, 2, 4, 6], "line-dasharray": [2, 1, 3]}},
        {"id": "none", "type": "line", "source": "v", "source-layer": "roads", "paint": {"line-width": 0}},
        {"id": "edge", "type": "line", "source": "v", "source-layer": "areas"},
        {"id": "dots", "type": "circle", "source": "v", "source-layer": "pois", "paint": {"circle-radius": 1000}},
        {"id": "flat", "type": "circle", "source": "v", "source-layer": "pois", "paint": {"circle-radius": 0}}])");
    const TileShapes got = style_tile_shapes(style, "v", sh_tile(), 3);
    EXPECT_FALSE(got.pending);
    ASSERT_EQ(got.layers.size(), 4u);

    const LayerShapes& wide = got.layers[0];
    EXPECT_EQ(wide.layer_index, 0u);
    EXPECT_EQ(wide.extent, 4096u);
    ASSERT_EQ(wide.shapes.size(), 2u);  // the point of the roads layer draws no line
    EXPECT_EQ(wide.shapes[1].feature, (std::array<std::uint32_t, 2>{0, 1}));
    const auto& w = sh_as<StrokeShape>(wide.shapes[0]);
    // The width is capped: 600 in the style comes out as 512. Both ends agree because the value
    // does not depend on zoom.
    EXPECT_EQ(w.start_width, 512);
    EXPECT_EQ(w.end_width, 512);
    sh_expect_color(w.start, {1, 0, 0, 0.5f}, "wide start");
    EXPECT_EQ(w.cap, tiles::LineCap::Round);
    EXPECT_EQ(w.join, tiles::LineJoin::Bevel);
    EXPECT_FALSE(w.closed);
    EXPECT_TRUE(w.dashes.empty());

    const LayerShapes& grow = got.layers[1];
    EXPECT_EQ(grow.layer_index, 1u);
    const auto& g = sh_as<StrokeShape>(grow.shapes.at(0));
    // The width runs from 2 at zoom 3 to 6 at zoom 4. The end value is taken just below 4, hence a
    // float comparison with a small tolerance rather than an exact one.
    EXPECT_FLOAT_EQ(g.start_width, 2);
    EXPECT_FLOAT_EQ(g.end_width, 6);
    sh_expect_color(g.end, {0, 0, 0, 1}, "default line colour");
    // The record carries all three lengths as written, although style_shape_plan turns down a
    // style with three dash lengths, as the plan test below shows.
    EXPECT_EQ(g.dashes, (std::vector<float>{2, 1, 3}));

    const LayerShapes& edge = got.layers[2];
    EXPECT_EQ(edge.layer_index, 3u);  // the layer of zero width counts too
    EXPECT_EQ(edge.shapes.at(0).feature, (std::array<std::uint32_t, 2>{1, 0}));
    // A line layer over polygons strokes their rings, and such a stroke is marked closed, unlike
    // the open roads checked above.
    EXPECT_TRUE(sh_as<StrokeShape>(edge.shapes.at(0)).closed);

    const LayerShapes& dots = got.layers[3];
    EXPECT_EQ(dots.layer_index, 4u);
    ASSERT_EQ(dots.shapes.size(), 2u);
    const auto& c = sh_as<CircleShape>(dots.shapes[0]);
    // The radius is capped like the line width, here from 1000 to 256.
    EXPECT_EQ(c.start_radius, 256);
    EXPECT_EQ(c.end_radius, 256);
    EXPECT_FALSE(c.stroke.has_value());
}

// A fill with an outline colour gives two records for one feature, the fill first and the stroke
// after it. A circle keeps its ring inside its own record, as an optional stroke that is present
// only with both a colour and a width above zero.
TEST(StyleTileShapes, FillsOutlinesAndCircleRings) {
    const tiles::MapStyle style = sh_style(R"J([
        {"id": "land", "type": "fill", "source": "v", "source-layer": "areas",
         "paint": {"fill-color": "rgba(0, 0, 255, 0.5)", "fill-opacity": 0.5, "fill-outline-color": "#00ff00"}},
        {"id": "block", "type": "fill-extrusion", "source": "v", "source-layer": "areas",
         "paint": {"fill-color": "red", "fill-extrusion-opacity": ["step", ["zoom"], 1, 3.5, 0.25]}},
        {"id": "ring", "type": "circle", "source": "v", "source-layer": "pois",
         "paint": {"circle-stroke-color": "white", "circle-stroke-width": 2, "circle-opacity": 0.5}},
        {"id": "no-ring", "type": "circle", "source": "v", "source-layer": "pois",
         "paint": {"circle-stroke-width": 2}},
        {"id": "thin-ring", "type": "circle", "source": "v", "source-layer": "pois",
         "paint": {"circle-stroke-color": "white", "circle-stroke-width": 0}}])J");
    const TileShapes got = style_tile_shapes(style, "v", sh_tile(), 3);
    ASSERT_EQ(got.layers.size(), 5u);

    const LayerShapes& land = got.layers[0];
    ASSERT_EQ(land.shapes.size(), 2u);
    // The colour's alpha of 0.5 is held as 128 of 255 and then multiplied by the fill-opacity of
    // 0.5, which gives about 0.251. The tolerance of 1e-6 is tight enough to tell this from a
    // plain 0.25.
    sh_expect_color(sh_as<FillShape>(land.shapes[0]).start, {0, 0, 1, 128 / 255.0f * 0.5f}, "fill");
    const auto& outline = sh_as<StrokeShape>(land.shapes[1]);
    EXPECT_EQ(land.shapes[1].feature, land.shapes[0].feature);
    // The fill-opacity applies to the outline as well: opaque green at 0.5 gives an alpha of 0.5.
    sh_expect_color(outline.end, {0, 1, 0, 0.5f}, "outline");
    // The style gives no outline width; the stroke gets a fixed 0.75 at both ends, with butt caps
    // and miter joins.
    EXPECT_EQ(outline.start_width, 0.75f);
    EXPECT_EQ(outline.end_width, 0.75f);
    EXPECT_TRUE(outline.closed);
    EXPECT_EQ(outline.cap, tiles::LineCap::Butt);
    EXPECT_EQ(outline.join, tiles::LineJoin::Miter);

    // A flat extrusion reads its own colour (black when it has none) and opacity.
    const LayerShapes& block = got.layers[1];
    ASSERT_EQ(block.shapes.size(), 1u);
    // The fill-color of red has no effect here. The opacity steps from 1 to 0.25 at zoom 3.5,
    // inside the level, so the start at 3 still sees 1 and the end just below 4 sees 0.25.
    sh_expect_color(sh_as<FillShape>(block.shapes[0]).start, {0, 0, 0, 1}, "extrusion start");
    sh_expect_color(sh_as<FillShape>(block.shapes[0]).end, {0, 0, 0, 0.25f}, "extrusion end");

    const auto& ring = sh_as<CircleShape>(got.layers[2].shapes.at(0));
    // The layer sets no radius, so this is the default of 5.
    EXPECT_EQ(ring.start_radius, 5);
    ASSERT_TRUE(ring.stroke.has_value());
    // The circle-opacity of 0.5 reaches both the white ring and the default black disc.
    sh_expect_color((*ring.stroke)[0], {1, 1, 1, 0.5f}, "ring");
    sh_expect_color(ring.start, {0, 0, 0, 0.5f}, "disc");
    EXPECT_EQ(ring.stroke_start_width, 2);
    // A ring width without a colour, and below it a colour with width 0, both leave the stroke
    // empty, while the disc itself is still recorded.
    EXPECT_FALSE(sh_as<CircleShape>(got.layers[3].shapes.at(0)).stroke.has_value());
    EXPECT_FALSE(sh_as<CircleShape>(got.layers[4].shapes.at(0)).stroke.has_value());
}

// A constant colour gives both roads equal styles, while a colour read from the property "c" has
// to be worked out for each feature. The filter case checks that dropping a feature does not
// renumber those that remain.
TEST(StyleTileShapes, SharedAndPerFeatureRecords) {
    const tiles::MapStyle style = sh_style(R"([
        {"id": "same", "type": "line", "source": "v", "source-layer": "roads", "paint": {"line-color": "#123456"}},
        {"id": "own", "type": "line", "source": "v", "source-layer": "roads", "paint": {"line-color": ["get", "c"]}},
        {"id": "blue", "type": "line", "source": "v", "source-layer": "roads", "filter": ["==", "c", "blue"]}])");
    const TileShapes got = style_tile_shapes(style, "v", sh_tile(), 3);
    ASSERT_EQ(got.layers.size(), 3u);
    const auto& same = got.layers[0].shapes;
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0].style, same[1].style);
    const auto& own = got.layers[1].shapes;
    ASSERT_EQ(own.size(), 2u);
    sh_expect_color(sh_as<StrokeShape>(own[0]).start, {1, 0, 0, 1}, "red feature");
    sh_expect_color(sh_as<StrokeShape>(own[1]).start, {0, 0, 1, 1}, "blue feature");
    ASSERT_EQ(got.layers[2].shapes.size(), 1u);
    // The blue line is the only one left, yet it keeps index 1, its place in the tile layer,
    // rather than 0, its place among the filtered results.
    EXPECT_EQ(got.layers[2].shapes[0].feature, (std::array<std::uint32_t, 2>{0, 1}));
}

// Of nine style layers only the background and "within" give records. The others fall out for
// another source, a pattern, a source layer the tile lacks, hidden visibility, a zoom range that
// misses the level, or being a symbol layer.
TEST(StyleTileShapes, BackgroundsAndLayersLeftOut) {
    const tiles::MapStyle style = sh_style(R"([
        {"id": "bg", "type": "background", "paint": {"background-color": "#ff0000",
         "background-opacity": ["interpolate", ["linear"], ["zoom"], 3, 1, 4, 0.5]}},
        {"id": "other", "type": "line", "source": "w", "source-layer": "roads"},
        {"id": "pattern", "type": "fill", "source": "v", "source-layer": "areas", "paint": {"line-pattern": "x"}},
        {"id": "no-layer", "type": "line", "source": "v", "source-layer": "rivers"},
        {"id": "hidden", "type": "line", "source": "v", "source-layer": "roads", "layout": {"visibility": "none"}},
        {"id": "later", "type": "line", "source": "v", "source-layer": "roads", "minzoom": 4},
        {"id": "earlier", "type": "line", "source": "v", "source-layer": "roads", "maxzoom": 3},
        {"id": "within", "type": "line", "source": "v", "source-layer": "roads", "minzoom": 3.5},
        {"id": "labels", "type": "symbol", "source": "v", "source-layer": "pois"}])");
    tiles::VectorTile tile = sh_tile();
    // Only the first tile layer gets this extent. A background has no source layer to take one
    // from, so the 512 expected below shows that it uses that of tile layer 0.
    tile[0].extent = 512;
    const TileShapes got = style_tile_shapes(style, "v", tile, 3);
    ASSERT_EQ(got.layers.size(), 2u);
    const LayerShapes& bg = got.layers[0];
    EXPECT_EQ(bg.extent, 512u);
    ASSERT_EQ(bg.shapes.size(), 1u);
    EXPECT_FALSE(bg.shapes[0].feature.has_value());
    sh_expect_color(sh_as<BackgroundShape>(bg.shapes[0]).start, {1, 0, 0, 1}, "bg start");
    sh_expect_color(sh_as<BackgroundShape>(bg.shapes[0]).end, {1, 0, 0, 0.5f}, "bg end");
    // Zoom bounds are judged against the whole level from 3 up to 4. A minzoom of 4 starts too
    // late and a maxzoom of 3 has already ended, but a minzoom of 3.5 begins within the level, so
    // the layer stays and passes the bound on in min_zoom.
    EXPECT_EQ(got.layers[1].layer_index, 7u);
    EXPECT_EQ(got.layers[1].min_zoom, 3.5f);

    // With no tile layers the background is still drawn, at the default extent of 4096, and
    // "within" drops out because there is no roads layer.
    const TileShapes empty = style_tile_shapes(style, "v", tiles::VectorTile{}, 3);
    ASSERT_EQ(empty.layers.size(), 1u);
    EXPECT_EQ(empty.layers[0].extent, 4096u);
}

// Serves style documents, tiles and the sprite through the fetch cache.
class StyleShapesServed : public ::testing::Test {
  protected:
    // The caches outlive a single test, so they are emptied before anything is put in. Otherwise a
    // style, tile or sprite kept from an earlier test could answer under the same address.
    void SetUp() override {
        cache::testing::reset();
        tiles::tile_source::clear_cache();
        tiles::clear_sprite_cache();
        tiles::vector_tile::install_decoder();
        put(kShPrefix + "t/0/0/0.pbf", tests::mvt::encode_tile(sh_tile()));
        // A 2x2 sprite: "sea" is one opaque pixel (0, 128, 255), "half" a
        // pixel at half alpha.
        auto sheet = Pixmap::create(2, 2);
        sheet->set_pixel(0, 0, PremulPixel{0, 128, 255, 255});
        // Channels are premultiplied, so red 100 at alpha 128 stands for a straight red of 100 *
        // 255 / 128, about 199.
        sheet->set_pixel(1, 0, PremulPixel{100, 0, 0, 128});
        put(kShPrefix + "sprite.png", sheet->encode_png());
        const std::string index =
            R"({"sea": {"x": 0, "y": 0, "width": 1, "height": 1, "pixelRatio": 1},
                                      "half": {"x": 1, "y": 0, "width": 1, "height": 1, "pixelRatio": 1}})";
        put(kShPrefix + "sprite.json", fetch::Bytes(index.begin(), index.end()));
        served.install(kShPrefix);
    }
    void TearDown() override {
        served.clear();
        cache::testing::reset();
        tiles::tile_source::clear_cache();
        tiles::clear_sprite_cache();
    }
    void put(const std::string& address, fetch::Bytes bytes) {
        served.put(address, std::move(bytes));
    }
    // Each document gets an address of its own, s0, s1 and so on, so a style cached for one case
    // cannot answer for the next. Numbering restarts with each test, which works because SetUp
    // clears the caches.
    tiles::TileSourceSpec serve_style(const std::string& document) {
        return served.style(kShPrefix + "s" + std::to_string(next++) + "/style.json", document);
    }

    tests::mvt::ServedBytes served;
    int next = 0;
};

// A pattern replaces the layer's colour by the mean of its sprite image, so the red fill-color of
// "sea" does not show, while fill-opacity still applies. A name the sprite lacks and a value that
// is not text both drop the layer.
TEST_F(StyleShapesServed, PatternsDrawnInTheirMeanColour) {
    const tiles::MapStyle style = sh_style(R"([
        {"id": "sea", "type": "fill", "source": "v", "source-layer": "areas",
         "paint": {"fill-pattern": "sea", "fill-opacity": 0.5, "fill-color": "red"}},
        {"id": "half", "type": "fill", "source": "v", "source-layer": "areas",
         "paint": {"fill-extrusion-pattern": "half"}},
        {"id": "unknown", "type": "fill", "source": "v", "source-layer": "areas", "paint": {"fill-pattern": "nope"}},
        {"id": "not-text", "type": "fill", "source": "v", "source-layer": "areas", "paint": {"fill-pattern": 5}}])");
    TileShapes got = style_tile_shapes(style, "v", sh_tile(), 3);
    // While the sprite is on its way the result is marked pending, so the shapes are asked for
    // again. Five tries bound the loop, and the assertion after it reports a sprite that never
    // came.
    for (int i = 0; i < 5 && got.pending; ++i) got = style_tile_shapes(style, "v", sh_tile(), 3);
    ASSERT_FALSE(got.pending);
    ASSERT_EQ(got.layers.size(), 2u);
    EXPECT_EQ(got.layers[0].layer_index, 0u);
    sh_expect_color(sh_as<FillShape>(got.layers[0].shapes.at(0)).start, {0, 128 / 255.0f, 1, 0.5f},
                    "sea");
    // This fill layer names its image through fill-extrusion-pattern, and that is accepted as
    // well.
    EXPECT_EQ(got.layers[1].layer_index, 1u);
    const auto& half = sh_as<FillShape>(got.layers[1].shapes.at(0)).end;
    EXPECT_NEAR(half[3], 128 / 255.0f, 0.01);
    EXPECT_NEAR(half[0], 200 / 255.0f,
                0.02);  // straight colour of a premultiplied 100 at alpha 128
}

// A level ends just below the next one: a stop exactly at the next level
// does not reach the end values yet.
TEST(StyleTileShapes, LevelEndsJustBelowTheNextLevel) {
    // Steps placed exactly on 4 make an overshoot plain: values taken at 4 itself would be blue, 9
    // and 7. An interpolated value would differ too little there to show it.
    const tiles::MapStyle style = sh_style(R"([
        {"id": "bg", "type": "background",
         "paint": {"background-color": ["step", ["zoom"], "#ff0000", 4, "#0000ff"]}},
        {"id": "l", "type": "line", "source": "v", "source-layer": "roads",
         "paint": {"line-width": ["step", ["zoom"], 2, 4, 9]}},
        {"id": "c", "type": "circle", "source": "v", "source-layer": "pois",
         "paint": {"circle-radius": ["step", ["zoom"], 3, 4, 7]}}])");
    const TileShapes got = style_tile_shapes(style, "v", sh_tile(), 3);
    ASSERT_EQ(got.layers.size(), 3u);
    const auto& bg = sh_as<BackgroundShape>(got.layers[0].shapes.at(0));
    sh_expect_color(bg.end, {1, 0, 0, 1}, "background end");
    const auto& line = sh_as<StrokeShape>(got.layers[1].shapes.at(0));
    EXPECT_EQ(line.start_width, 2);
    EXPECT_EQ(line.end_width, 2);
    const auto& circle = sh_as<CircleShape>(got.layers[2].shapes.at(0));
    EXPECT_EQ(circle.end_radius, 3);
}

// Each style is served and planned at zoom 3. Widths may vary with zoom because a record has a
// start and an end for them, whereas caps and dashes have a single value, so a change inside the
// level rules the plan out and a change at 4 or later does not.
TEST_F(StyleShapesServed, PlanOnlyForStylesShapesCanCarry) {
    struct Case {
        const char* what;
        std::string layers;
        // Spliced in after the "v" source, so a text that is not empty begins with a comma.
        std::string extra_sources;
        bool planned;
    };
    // The object is left open on purpose: each case closes it with a brace, or first adds its own
    // paint or layout.
    const std::string line =
        R"({"id": "l", "type": "line", "source": "v", "source-layer": "roads")";
    const std::vector<Case> cases = {
        {"one line layer", "[" + line + "}]", "", true},
        {"a visible raster layer",
         R"([{"id": "r", "type": "raster", "source": "r"}, )" + line + "}]",
         R"(, "r": {"type": "raster", "tiles": [")" + kShPrefix + R"(r/{z}/{x}/{y}.png"]})", false},
        {"a hidden raster layer",
         R"([{"id": "r", "type": "raster", "source": "r", "layout": {"visibility": "none"}}, )" +
             line + "}]",
         R"(, "r": {"type": "raster", "tiles": [")" + kShPrefix + R"(r/{z}/{x}/{y}.png"]})", true},
        {"three dash lengths", "[" + line + R"(, "paint": {"line-dasharray": [2, 1, 2]}}])", "",
         false},
        {"two dash lengths", "[" + line + R"(, "paint": {"line-dasharray": [2, 1]}}])", "", true},
        {"width by zoom",
         "[" + line +
             R"(, "paint": {"line-width": ["interpolate", ["linear"], ["zoom"], 3, 1, 4, 8]}}])",
         "", true},
        {"cap changing within the level",
         "[" + line + R"(, "layout": {"line-cap": ["step", ["zoom"], "butt", 3.5, "round"]}}])", "",
         false},
        {"cap changing at the next level",
         "[" + line + R"(, "layout": {"line-cap": ["step", ["zoom"], "butt", 5, "round"]}}])", "",
         true},
        {"cap changing exactly at the next level",
         "[" + line + R"(, "layout": {"line-cap": ["step", ["zoom"], "butt", 4, "round"]}}])", "",
         true},
        {"dashes changing exactly at the next level",
         "[" + line +
             R"(, "paint": {"line-dasharray": ["step", ["zoom"], ["literal", [1, 1]], 4, ["literal", [2, 1]]]}}])",
         "", true},
        {"dashes changing within the level",
         "[" + line +
             R"(, "paint": {"line-dasharray": ["step", ["zoom"], ["literal", [1, 1]], 3.5, ["literal", [2, 1]]]}}])",
         "", false},
        {"two vector sources",
         "[" + line + R"(}, {"id": "w", "type": "fill", "source": "w", "source-layer": "areas"}])",
         R"(, "w": {"type": "vector", "tiles": [")" + kShPrefix + R"(w/{z}/{x}/{y}.pbf"]})", false},
        {"a layer without a source", R"([{"id": "n", "type": "circle"}])", "", false},
        {"a raster source under a line layer", R"([{"id": "l", "type": "line", "source": "r"}])",
         R"(, "r": {"type": "raster", "tiles": [")" + kShPrefix + R"(r/{z}/{x}/{y}.png"]})", false},
        {"only background and symbols",
         R"([{"id": "bg", "type": "background"}, {"id": "s", "type": "symbol", "source": "v", "source-layer": "pois"}])",
         "", false},
        {"a line pattern is passed over",
         "[" + line +
             R"(, "paint": {"line-pattern": "x"}}, {"id": "c", "type": "circle", "source": "v", "source-layer": "pois"}])",
         "", true},
    };
    // The view starts at the north-west corner of the world. At this resolution the world is 4096
    // / 0.9, about 4551 pixels wide, or 8.9 tiles of 512 pixels; that lies between 2^3 and 2^4,
    // hence level 3.
    const tiles::PaintView view{-tiles::kWorldHalf, tiles::kWorldHalf, kShRes, 1};
    const tiles::MercatorBox world{-tiles::kWorldHalf, -tiles::kWorldHalf, tiles::kWorldHalf,
                                   tiles::kWorldHalf};
    for (const Case& c : cases) {
        const auto spec = serve_style(sh_document(c.layers, c.extra_sources));
        // The first ask of the tile starts its fetch.
        style_shape_plan(spec, view, world, std::nullopt, std::nullopt);
        const auto plan = style_shape_plan(spec, view, world, std::nullopt, std::nullopt);
        EXPECT_EQ(plan.has_value(), c.planned) << c.what;
        if (plan) {
            EXPECT_EQ(plan->zoom, 3) << c.what;
            EXPECT_EQ(plan->source_name, "v") << c.what;
            EXPECT_FALSE(plan->tiles.empty()) << c.what;
            // The plan's zoom is the level of the view, but its tiles come from zoom 0, where the
            // source's maxzoom ends.
            for (const auto& t : plan->tiles) EXPECT_EQ(t.zoom, 0) << c.what;
        }
    }
    // The plain line style is planned once more with a good view, so the refusals that follow can
    // be put down to the view alone: a resolution of 0, a ratio of 0 and a resolution that is not
    // a number.
    const auto spec = serve_style(sh_document("[" + line + "}]"));
    EXPECT_TRUE(style_shape_plan(spec, view, world, std::nullopt, std::nullopt));
    for (const tiles::PaintView bad :
         {tiles::PaintView{0, 0, 0, 1}, tiles::PaintView{0, 0, kShRes, 0},
          tiles::PaintView{0, 0, std::nan(""), 1}})
        EXPECT_FALSE(style_shape_plan(spec, bad, world, std::nullopt, std::nullopt));
    tiles::TileSourceSpec missing = spec;
    // Nothing was put under this address, so there is no style document to plan from and no plan
    // results.
    missing.url = kShPrefix + "absent/style.json";
    tiles::resolve_tile_source(missing);
    EXPECT_FALSE(style_shape_plan(missing, view, world, std::nullopt, std::nullopt));
}

TEST_F(StyleShapesServed, SymbolsPassCollectsLabels) {
    // The line layer is needed to get a plan at all, since a style with only background and
    // symbols has none. The labels then come from the name property of the two pois.
    const auto spec = serve_style(sh_document(R"([
        {"id": "l", "type": "line", "source": "v", "source-layer": "roads"},
        {"id": "names", "type": "symbol", "source": "v", "source-layer": "pois",
         "layout": {"text-field": ["get", "name"]}}])"));
    const tiles::PaintView view{-tiles::kWorldHalf, tiles::kWorldHalf, kShRes, 1};
    const double side = 4096 / 0.9;  // the world in view pixels
    const tiles::MercatorBox world{-tiles::kWorldHalf, -tiles::kWorldHalf, tiles::kWorldHalf,
                                   tiles::kWorldHalf};
    // The fraction is cut off, which makes the frame 4551 pixels on each side.
    const SymbolsRequest frame{static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side)};
    auto plan = style_shape_plan(spec, view, world, std::nullopt, frame);
    // Label collection may need several rounds of fetching. The check on plan guards the
    // dereference, since a call may also return no plan.
    for (int i = 0; i < 5 && plan && plan->pending; ++i)
        plan = style_shape_plan(spec, view, world, std::nullopt, frame);
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->pending);
    std::vector<std::string> texts;
    for (const auto& c : plan->symbols.candidates) texts.push_back(c.text);
    // Sorted so that the check does not depend on the order in which candidates are collected.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Mill", "Quay"}));
    // Without a request nothing is collected.
    const auto bare = style_shape_plan(spec, view, world, std::nullopt, std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->symbols.candidates.empty());
}

}  // namespace shapes_test_h7
}  // namespace orvella::render
