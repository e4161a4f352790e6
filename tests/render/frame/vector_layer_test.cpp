/*
 * Draws small layers through draw_vector_layer into a TestFrame and checks the resulting pixels,
 * label candidates and deferred highlights. Tests build a layer in map units, adjust the frame's
 * inputs or painter, make the call and then read back what it left. With one map unit per pixel,
 * the origin falls on the middle corner of the pixmap, so expected pixels follow from the geometry
 * by adding half the frame size. The helpers for distances and stroke levels are also checked
 * directly. The last test passes one vertex budget through two layers in turn, so its draw calls
 * depend on their order.
 */
#include "render/frame/vector_layer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "map/layer.hpp"
#include "render/frame/vector_test_support.hpp"

namespace orvella::render {
namespace vector_layer_test {

namespace vts = vector_test_support;

constexpr map::Color kRed = map::Color::rgb(255, 0, 0);
constexpr map::Color kBlue = map::Color::rgb(0, 0, 255);
constexpr map::Color kBlack = map::Color::rgb(0, 0, 0);
constexpr map::Color kWhite = map::Color::rgb(255, 255, 255);

// Writes a PNG only when the environment variable names a directory. That directory must already
// exist, because fopen does not create it; a failed open is passed over, so the pictures never
// decide a test's result.
void save_picture(const Pixmap& p, const char* name) {
    const char* dir = std::getenv("ORVELLA_TEST_PICTURES");
    if (!dir) return;
    const auto png = p.encode_png();
    if (FILE* f = std::fopen((std::string(dir) + "/" + name + ".png").c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
    }
}

// Gives every shape the same symbol through a Single renderer. The shapes are in map units, and
// the features get neither fields nor attributes, so tests that need label text call layer_of
// themselves.
map::Layer styled(std::uint32_t id, geom::GeometryType type, std::vector<geom::Geometry> shapes,
                  const map::Symbol& symbol) {
    std::vector<vts::FeatureSpec> inputs;
    for (auto& g : shapes) inputs.push_back({std::move(g), {}});
    map::Layer layer = vts::layer_of(id, type, {}, std::move(inputs));
    layer.renderer = map::Renderer(map::Renderer::Single{symbol});
    return layer;
}

// Looking at alpha alone is enough, because in premultiplied pixels a zero alpha leaves no colour
// to add.
bool all_clear(const Pixmap& p) {
    for (std::uint32_t y = 0; y < p.height(); ++y)
        for (std::uint32_t x = 0; x < p.width(); ++x)
            if (p.pixel(x, y).a != 0) return false;
    return true;
}

TEST(VectorLayerDots, SubPixelFeaturesBecomeSoftDots) {
    // Every dot sits on the corner shared by pixels (9..10, 9..10), so each
    // of the four pixels gets a quarter of its coverage.
    const struct {
        const char* name;
        geom::GeometryType type;
        geom::Geometry shape;
        map::Symbol symbol;
        bool wireframe;
        // Expected in each of the four pixels: a quarter of the dot's coverage times 255. For the
        // first case 2.035 / 4 × 255 ≈ 130, and for the fill of 0.25 it is 0.0625 × 255 ≈ 16. In
        // the thin outline case the fill's 36 is dimmed by the outline's 63 drawn over it: 36 × (1
        // − 63 / 255) ≈ 27 red, and 27 + 63 = 90 alpha.
        PremulPixel expected;
    } cases[] = {
        // 0.5 × 0.5 px, 1-point outline: fill coverage 0, outline 1.5² − (4 − π)/4 ≈ 2.035.
        {"fill and outline", geom::GeometryType::Polygon, vts::box_of(-0.25, -0.25, 0.25, 0.25),
         vts::symbol_of(kRed, kBlue, 1), false, PremulPixel{0, 0, 130, 130}},
        // No outline: a fill dot of w × h = 0.25.
        {"fill only", geom::GeometryType::Polygon, vts::box_of(-0.25, -0.25, 0.25, 0.25),
         vts::symbol_of(kRed, map::Color::rgba(0, 0, 255, 0), 1), false, PremulPixel{16, 0, 0, 16}},
        // Wireframe: the outline made opaque, at least 1 wide, no fill.
        {"wireframe", geom::GeometryType::Polygon, vts::box_of(-0.25, -0.25, 0.25, 0.25),
         vts::symbol_of(kRed, map::Color::rgba(0, 0, 255, 0), 0.2f), true,
         PremulPixel{0, 0, 130, 130}},
        // 1 × 1 px, outline 0.25: fill 0.75² then outline c − a over it.
        {"thin outline", geom::GeometryType::Polygon, vts::box_of(-0.5, -0.5, 0.5, 0.5),
         vts::symbol_of(kRed, kBlue, 0.25f), false, PremulPixel{27, 0, 63, 90}},
        // A 1-pixel line at width 1: coverage 1 × (1 + 1) = 2.
        {"line", geom::GeometryType::Polyline, vts::line_of({{-0.5, 0}, {0.5, 0}}),
         vts::symbol_of(kRed, kBlue, 1), false, PremulPixel{0, 0, 128, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vts::TestFrame f(20, 20);
        // Wireframe is a setting of the painter, not of the layer or its symbol, so it has to be
        // set before the draw call.
        f.painter.wireframe = c.wireframe;
        map::Layer layer = styled(1, c.type, {c.shape}, c.symbol);
        ASSERT_TRUE(draw_vector_layer(layer, f.in).has_value());
        for (const auto& [x, y] : {std::pair{9u, 9u}, {10u, 9u}, {9u, 10u}, {10u, 10u}})
            EXPECT_EQ(f.pixmap.pixel(x, y), c.expected) << x << "," << y;
        // The pixels just left and right of the 2 × 2 block stay clear: the coverage is shared
        // among the four pixels and does not spread further, even where it exceeds what one pixel
        // could hold.
        EXPECT_EQ(f.pixmap.pixel(8, 10).a, 0);
        EXPECT_EQ(f.pixmap.pixel(11, 10).a, 0);
    }
}

// The box runs from 8.5 to 11.5 in pixels. Its 1-wide outline is centred on those edges and covers
// 8 to 9 and 11 to 12, so pixel 8 is outline while pixel 10 is pure fill.
TEST(VectorLayerDots, PolygonOfThreePixelsIsFilledAsAPath) {
    vts::TestFrame f(20, 20);
    map::Layer layer = styled(1, geom::GeometryType::Polygon, {vts::box_of(-1.5, -1.5, 1.5, 1.5)},
                              vts::symbol_of(kRed, kBlue, 1));
    ASSERT_TRUE(draw_vector_layer(layer, f.in).has_value());
    save_picture(f.pixmap, "vector_layer_path_polygon");
    EXPECT_EQ(f.pixmap.pixel(10, 10), (PremulPixel{255, 0, 0, 255}));
    EXPECT_GT(f.pixmap.pixel(8, 10).b, 100);  // the outline at x = 8.5
}

TEST(VectorLayerClip, DistanceToExtent) {
    // Length of one degree on a sphere of radius 6,371,008.8 m, half the diameter written here. It
    // differs from the Web Mercator radius of 6,378,137 m, which matters in the clip test below.
    const double metres_per_degree = 12'742'017.6 / 2 * std::numbers::pi / 180;
    EXPECT_DOUBLE_EQ(distance_to_extent_metres({-1, -1, 1, 1}, 0.5, 0.5), 0);
    // The nearest point of the extent decides. From longitude 0, latitude 1 that is (0, 1.5), half
    // a degree north; in the next case it is (3, 0), three degrees along the equator.
    EXPECT_NEAR(distance_to_extent_metres({-1, 1.5, 1, 2}, 0, 1), 0.5 * metres_per_degree, 1e-6);
    EXPECT_NEAR(distance_to_extent_metres({3, -5, 4, 5}, 0, 0), 3 * metres_per_degree, 1e-6);
    // An empty extent and one with a NaN bound both give NaN rather than a number, so a caller
    // comparing the result with a limit gets false from <, <=, > and >=.
    EXPECT_TRUE(std::isnan(distance_to_extent_metres(geom::Extent::empty(), 0, 0)));
    EXPECT_TRUE(std::isnan(distance_to_extent_metres({std::nan(""), 0, 1, 1}, 0, 0)));
}

// The padded view reaches 21 km each way, so both points pass the extent test and only the clip
// distance can tell them apart.
TEST(VectorLayerClip, ClipDistanceHidesFarFeatures) {
    // 200 map units per pixel: the view is 40 km wide around (0, 0).
    vts::TestFrame f(200, 100, 1, 200);
    // The clip is a centre followed by a distance in metres: 10 km around (0, 0).
    f.in.clip = std::array<double, 3>{0, 0, 10000};
    // With no frame to draw on, the call still succeeds and collects labels.
    f.in.frame = nullptr;
    // Turns metres on the sphere into map units at the equator by the ratio of the two radii. For
    // example, 9500 m becomes about 9510.6 units, which lonlat_of turns into an angle that again
    // measures 9500 m on the smaller sphere.
    const double mercator_per_metre = 6378137.0 / 6371008.8;
    map::Layer layer = vts::layer_of(
        1, geom::GeometryType::Point, {data::Field{"name", data::FieldType::Text, std::nullopt}},
        {{geom::Geometry::point(9500 * mercator_per_metre, 0), {data::Value::text("near")}},
         {geom::Geometry::point(-10500 * mercator_per_metre, 0), {data::Value::text("far")}},
         {std::nullopt, {data::Value::text("none")}}});
    layer.labels.enabled = true;
    layer.labels.default_class.field = "name";
    ASSERT_TRUE(draw_vector_layer(layer, f.in).has_value());
    // Only the near point is left: the far one lies 10,500 m away, and the feature without
    // geometry yields no candidate.
    ASSERT_EQ(f.candidates.size(), 1u);
    EXPECT_EQ(f.candidates[0].item.text, "near");
}

// Two lines crossing at the centre, each with a black casing (level 0,
// 8 wide) and a white fill (level 1, 2 wide).
map::Layer crossing_roads(bool levels) {
    map::Layer layer =
        styled(1, geom::GeometryType::Polyline,
               {vts::line_of({{-20, 0}, {20, 0}}), vts::line_of({{0, -20}, {0, 20}})},
               vts::symbol_of(kRed, kRed, 1));
    map::LineStroke casing;
    casing.color = kBlack;
    casing.width = 8;
    casing.cap = map::LineCap::Butt;
    casing.level = 0;
    // Copied from the casing, so the fill also gets butt caps; only colour, width and level
    // differ.
    map::LineStroke fill = casing;
    fill.color = kWhite;
    fill.width = 2;
    fill.level = 1;
    layer.line_strokes = {casing, fill};
    layer.stroke_levels = levels;
    return layer;
}

// With the centre at pixel 20, each casing covers 16 to 24 across its road and each fill 19 to 21.
// Pixel (22, 20) is therefore in the horizontal fill and the vertical casing, but outside the
// vertical fill. The vertical road is the second feature, so without levels its casing is drawn
// over the first road's fill.
TEST(VectorLayerStrokes, LevelsDrawEveryCasingBeforeAnyFill) {
    for (const bool levels : {true, false}) {
        SCOPED_TRACE(levels);
        vts::TestFrame f(40, 40);
        map::Layer layer = crossing_roads(levels);
        EXPECT_EQ(stroke_levels_in_use(layer), levels);
        ASSERT_TRUE(draw_vector_layer(layer, f.in).has_value());
        save_picture(f.pixmap, levels ? "vector_layer_levels_on" : "vector_layer_levels_off");
        // The crossing itself is white either way.
        EXPECT_EQ(f.pixmap.pixel(20, 20), (PremulPixel{255, 255, 255, 255}));
        // On the horizontal road's fill, inside the vertical road's casing:
        // the casing only covers it when the roads are drawn one by one.
        const PremulPixel p = f.pixmap.pixel(22, 20);
        EXPECT_EQ(p, (levels ? PremulPixel{255, 255, 255, 255} : PremulPixel{0, 0, 0, 255}));
        // Plain casing away from the crossing.
        EXPECT_EQ(f.pixmap.pixel(5, 22), (PremulPixel{0, 0, 0, 255}));
    }
}

TEST(VectorLayerStrokes, StrokeLevelsAndWhenTheyApply) {
    map::LineStroke s;
    // A stroke without a level of its own takes the index passed in, capped at 255; a level that
    // is set wins over the index.
    EXPECT_EQ(stroke_level(s, 0), 0);
    EXPECT_EQ(stroke_level(s, 7), 7);
    EXPECT_EQ(stroke_level(s, 300), 255);
    s.level = 3;
    EXPECT_EQ(stroke_level(s, 300), 3);

    map::Layer layer = crossing_roads(true);
    // A graphics layer does not use levels, even with stroke_levels on and strokes present.
    layer.graphics = true;
    EXPECT_FALSE(stroke_levels_in_use(layer));
    layer.graphics = false;
    // The switch alone is not enough: some strokes must exist. Below, strokes held only by a
    // Unique renderer's other_strokes are enough to bring levels back into use.
    layer.line_strokes.clear();
    EXPECT_FALSE(stroke_levels_in_use(layer));
    map::Renderer::Unique unique;
    unique.field = "kind";
    unique.other_strokes = {map::LineStroke{}};
    layer.renderer = map::Renderer(unique);
    EXPECT_TRUE(stroke_levels_in_use(layer));
}

TEST(VectorLayerSkip, SkippedLayerDrawsNothingButKeepsLabels) {
    for (const bool skip : {true, false}) {
        SCOPED_TRACE(skip);
        vts::TestFrame f(20, 20);
        // The set holds layer ids. The layer below has id 5, so a set with only 6 leaves it drawn.
        const std::set<std::uint32_t> skip_set{skip ? 5u : 6u};
        f.in.skip = &skip_set;
        map::Layer layer = vts::layer_of(5, geom::GeometryType::Polygon,
                                         {data::Field{"name", data::FieldType::Text, std::nullopt}},
                                         {{vts::box_of(-5, -5, 5, 5), {data::Value::text("A")}}});
        layer.renderer = map::Renderer(map::Renderer::Single{vts::symbol_of(kRed, kBlue, 1)});
        layer.labels.enabled = true;
        layer.labels.default_class.field = "name";
        // The feature is also selected, so the clear picture shows that skipping suppresses the
        // highlight as well as the feature.
        layer.selection = {0};
        ASSERT_TRUE(draw_vector_layer(layer, f.in).has_value());
        EXPECT_EQ(all_clear(f.pixmap), skip);
        EXPECT_EQ(f.candidates.size(), 1u);
    }
}

TEST(VectorLayerSelection, InMemoryDrawsNowStreamedDefers) {
    const map::Symbol symbol = vts::symbol_of(kRed, kBlue, 1, 6);
    // In memory: the highlight changes the frame over the drawn marker.
    vts::TestFrame plain(20, 20), selected(20, 20);
    map::Layer layer = styled(1, geom::GeometryType::Point, {geom::Geometry::point(0, 0)}, symbol);
    ASSERT_TRUE(draw_vector_layer(layer, plain.in).has_value());
    layer.selection = {0, 4};  // an entry past the features is passed over
    ASSERT_TRUE(draw_vector_layer(layer, selected.in).has_value());
    bool differs = false;
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 20; ++x)
            differs |= !(plain.pixmap.pixel(x, y) == selected.pixmap.pixel(x, y));
    EXPECT_TRUE(differs);
    // Without streaming the highlight is already on the pixmap, so nothing is left for later.
    EXPECT_TRUE(selected.deferred.empty());

    // Streamed: a copy is handed back with its place in the selection.
    vts::TestFrame streamed(20, 20);
    map::Layer chunk = styled(1, geom::GeometryType::Point,
                              {geom::Geometry::point(0, 0), geom::Geometry::point(3, 3)}, symbol);
    // Maps a feature's id to its place in the whole selection. Only the second feature is listed,
    // so the first one's highlight must come back without a key.
    const std::unordered_map<std::int64_t, std::int64_t> order{
        {static_cast<std::int64_t>(chunk.dataset.features()[1].id), 5}};
    // Indices into this chunk's features. The highlights are handed back in this order, so feature
    // 1 comes first with key 5 and feature 0 second.
    const std::vector<std::uint64_t> chunk_selection{1, 0};
    streamed.in.streams = true;
    streamed.in.selection_order = &order;
    streamed.in.chunk_selection = &chunk_selection;
    ASSERT_TRUE(draw_vector_layer(chunk, streamed.in).has_value());
    ASSERT_EQ(streamed.deferred.size(), 2u);
    EXPECT_EQ(streamed.deferred[0].key, std::optional<std::int64_t>(5));
    EXPECT_EQ(streamed.deferred[1].key, std::nullopt);
    EXPECT_EQ(streamed.deferred[0].symbol, symbol);
    // The dataset stores longitude and latitude, but the deferred copy is already projected:
    // whoever draws it later must not project it again.
    const auto& point = std::get<geom::Point>(streamed.deferred[0].geometry.value);
    EXPECT_NEAR(point.c.x, 3, 1e-6);  // map units, as drawn
    EXPECT_NEAR(point.c.y, 3, 1e-6);
}

TEST(VectorLayerPicture, OwnPictureIsCompositedWithTheLayerOpacity) {
    vts::TestFrame f(20, 20);
    Pixmap picture = *Pixmap::create(20, 20);
    // The layer is drawn into its own picture at full strength, and opacity applies only when that
    // picture is put on the frame. Opaque red thus becomes about 255 × 0.5 ≈ 128 in both alpha and
    // premultiplied red, with one step allowed for rounding.
    f.in.direct = false;
    f.in.picture = &picture;
    f.in.opacity = 0.5f;
    map::Layer layer = styled(1, geom::GeometryType::Polygon, {vts::box_of(-4, -4, 4, 4)},
                              vts::symbol_of(kRed, kRed, 0));
    ASSERT_TRUE(draw_vector_layer(layer, f.in).has_value());
    EXPECT_EQ(picture.pixel(10, 10), (PremulPixel{255, 0, 0, 255}));
    EXPECT_NEAR(f.pixmap.pixel(10, 10).a, 128, 1);
    EXPECT_NEAR(f.pixmap.pixel(10, 10).r, 128, 1);
    // A streamed chunk leaves the compositing to the layer pass.
    vts::TestFrame g(20, 20);
    Pixmap picture2 = *Pixmap::create(20, 20);
    g.in.direct = false;
    g.in.picture = &picture2;
    g.in.streams = true;
    ASSERT_TRUE(draw_vector_layer(layer, g.in).has_value());
    EXPECT_EQ(picture2.pixel(10, 10).a, 255);
    EXPECT_TRUE(all_clear(g.pixmap));
}

TEST(VectorLayerAggregation, AggregatedPointsCacheTheFirstSymbolAndDrawNoFeature) {
    vts::TestFrame f(20, 20);
    // Starts empty and is filled by the draw call, which hands the symbol out through the pointer
    // in the inputs.
    std::optional<map::Symbol> cached;
    f.in.aggregation_symbol = &cached;
    const map::Symbol symbol = vts::symbol_of(kRed, kBlue, 1, 8);
    map::Layer layer = styled(1, geom::GeometryType::Point,
                              {geom::Geometry::point(0, 0), geom::Geometry::point(2, 2)}, symbol);
    layer.aggregation = map::Aggregation{true, 20};
    ASSERT_TRUE(draw_vector_layer(layer, f.in).has_value());
    EXPECT_EQ(cached, std::optional<map::Symbol>(symbol));
    EXPECT_TRUE(all_clear(f.pixmap));
}

TEST(VectorLayerCulling, FeaturesOutsideTheViewAreSkipped) {
    vts::TestFrame f(20, 20);
    // Wholly beyond the padded extent (±10.5): nothing is drawn.
    map::Layer layer = styled(1, geom::GeometryType::Polygon, {vts::box_of(11, -5, 30, 5)},
                              vts::symbol_of(kRed, kRed, 0));
    ASSERT_TRUE(draw_vector_layer(layer, f.in).has_value());
    EXPECT_TRUE(all_clear(f.pixmap));
}

}  // namespace vector_layer_test
}  // namespace orvella::render

namespace orvella::render::vector_layer_budget_test {

namespace vts = vector_test_support;

// The frame's vertex budget: features are drawn in order while their
// vertices fit; the first that does not, and every later one (of this layer
// and of the next), is left out.
TEST(VectorLayerBudget, FeaturesPastTheBudgetAreLeftOut) {
    const map::Color red = map::Color::rgb(255, 0, 0);
    vts::TestFrame f(40, 10);
    // Four boxes of five vertices each, left to right, 10 px apart.
    std::vector<vts::FeatureSpec> boxes;
    // Box i covers pixels 10i + 2 to 10i + 8 across, so its middle is at 10i + 5, the columns read
    // below.
    for (int i = 0; i < 4; ++i)
        boxes.push_back({vts::box_of(-20 + i * 10 + 2, -3, -20 + i * 10 + 8, 3), {}});
    map::Layer layer = vts::layer_of(1, geom::GeometryType::Polygon, {}, std::move(boxes));
    layer.renderer = map::Renderer(map::Renderer::Single{vts::symbol_of(red, red, 0)});
    FrameBudget budget;
    budget.left = 12;
    // The inputs hold a pointer, so both draw calls below take from the same budget.
    f.in.budget = &budget;
    ASSERT_TRUE(draw_vector_layer(layer, f.in).has_value());
    EXPECT_EQ(f.pixmap.pixel(5, 5).r, 255);
    EXPECT_EQ(f.pixmap.pixel(15, 5).r, 255);
    EXPECT_EQ(f.pixmap.pixel(25, 5).a, 0);
    EXPECT_EQ(f.pixmap.pixel(35, 5).a, 0);
    EXPECT_TRUE(budget.passed);
    // Two boxes take 12 − 5 − 5 = 2. The third needs five, so it is refused without being charged
    // and passed is set. The later point would fit in the 2 that remain; it is the passed flag
    // that keeps it out.
    EXPECT_EQ(budget.left, 2u);
    // A later layer's one small point no longer fits either.
    map::Layer dot =
        vts::layer_of(2, geom::GeometryType::Point, {}, {{geom::Geometry::point(15, 0), {}}});
    dot.renderer = map::Renderer(map::Renderer::Single{vts::symbol_of(red, red, 0, 6)});
    ASSERT_TRUE(draw_vector_layer(dot, f.in).has_value());
    EXPECT_EQ(f.pixmap.pixel(35, 5).a, 0);
}

}  // namespace orvella::render::vector_layer_budget_test
