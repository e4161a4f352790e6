// The layer pass: drawing order by priority, opacity through groups, scale
// ranges, masks, the swipe and reference scales, seen in the frame's pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "data/crs/crs.hpp"
#include "data/provider.hpp"
#include "data/raster.hpp"
#include "map/map.hpp"
#include "map/style/raster_style.hpp"
#include "render/frame/chunked_test_source.hpp"
#include "render/frame/frame.hpp"
#include "render/frame/frame_internal.hpp"
#include "render/frame/vector_test_support.hpp"

namespace orvella::render {
namespace frame_pictures {
// Saves a picture of a frame test (frame_test.cpp) for the lead to look at.
void keep_picture(const Pixmap& pm, const std::string& name);
}  // namespace frame_pictures

namespace layer_pass_test {

using frame_pictures::keep_picture;

using vector_test_support::box_of;
using vector_test_support::layer_of;
using vector_test_support::symbol_of;

constexpr map::Color kRed = map::Color::rgb(255, 0, 0);
constexpr map::Color kBlue = map::Color::rgb(0, 0, 255);
// The colour of the blank map: a pixel equal to it shows that no layer was painted there.
const PremulPixel kWhite{255, 255, 255, 255};

// A white map without graticule, viewed at (0, 0) with `res` metres a pixel.
map::Map blank_map() {
    map::Map m;
    m.basemap = map::Basemap::Blank;
    m.graticule = false;
    return m;
}

RenderView view_of(double w, double h, double res) {
    return vector_test_support::TestFrame::make_view(w, h, 1, res);
}

// A square with sides of twice `half` metres around (0, 0). Most tests choose it far larger than
// the view, so that the pixels they read lie well away from its edges.
map::Layer box_layer(std::uint32_t id, const char* name, map::Color fill, double half) {
    map::Layer l =
        layer_of(id, geom::GeometryType::Polygon, {}, {{box_of(-half, -half, half, half), {}}});
    l.name = name;
    l.renderer = map::Renderer(map::Renderer::Single{symbol_of(fill, fill, 0)});
    return l;
}

// The one point sits at (0, 0), the middle of the view, so a symbol that grows stays inside the
// frame.
map::Layer point_layer(std::uint32_t id, float size) {
    map::Layer l = layer_of(id, geom::GeometryType::Point, {}, {{geom::Geometry::point(0, 0), {}}});
    l.name = "dots";
    l.renderer = map::Renderer(map::Renderer::Single{symbol_of(kRed, kRed, 0, size)});
    return l;
}

Pixmap draw(map::Map& m, const RenderView& v) {
    auto frame = render_frame(m, v, false, FrameMode{});
    // EXPECT is used because ASSERT cannot return from a function that has a result. A failed
    // frame is recorded as a failure and gives a picture of one pixel instead of ending the
    // program.
    EXPECT_TRUE(frame);
    return frame ? std::move(frame->pixmap) : *Pixmap::create(1, 1);
}

int count_reddish(const Pixmap& pm) {
    int n = 0;
    for (std::uint32_t y = 0; y < pm.height(); ++y)
        for (std::uint32_t x = 0; x < pm.width(); ++x) {
            const PremulPixel p = pm.pixel(x, y);
            // White has full red too, so green has to tell them apart. An edge pixel with red over
            // white counts from about 61 % coverage, where green falls below 100.
            if (p.r > 200 && p.g < 100) ++n;
        }
    return n;
}

TEST(LayerPass, PriorityDecidesOrderThenListPosition) {
    struct Case {
        std::int32_t first_priority, second_priority;
        PremulPixel top;
    };
    // Layer 0 (red) is above layer 1 (blue) in the list.
    for (const Case& c : {Case{0, 1, {0, 0, 255, 255}}, Case{1, 0, {255, 0, 0, 255}},
                          Case{0, 0, {255, 0, 0, 255}}, Case{-5, -5, {255, 0, 0, 255}}}) {
        // A new map for each case, so that no priority carries over. Between equal priorities,
        // negative ones too, the layer earlier in the list ends on top; otherwise the higher
        // number does.
        map::Map m = blank_map();
        m.layers.push_back(box_layer(1, "red", kRed, 1000));
        m.layers.push_back(box_layer(2, "blue", kBlue, 1000));
        m.layers[0].priority = c.first_priority;
        m.layers[1].priority = c.second_priority;
        const Pixmap pm = draw(m, view_of(40, 40, 1));
        EXPECT_EQ(pm.pixel(20, 20), c.top) << c.first_priority << " " << c.second_priority;
    }
}

TEST(LayerPass, OpacityOfLayerAndGroup) {
    map::Map m = blank_map();
    m.layers.push_back(box_layer(1, "red", kRed, 1000));
    m.layers[0].transparency = 50;
    map::LayerGroup g;
    g.id = 9;
    g.transparency = 50;
    g.children = {1};
    m.groups.push_back(g);
    // Transparency is a percentage, and the factors of layer and group multiply: 0.5 × 0.5 = 0.25.
    EXPECT_FLOAT_EQ(frame_detail::layer_opacity(m, m.layers[0]), 0.25f);
    const Pixmap pm = draw(m, view_of(40, 40, 1));
    const PremulPixel p = pm.pixel(20, 20);
    EXPECT_EQ(p.r, 255);
    // A quarter of red over white leaves 255 × 0.75 = 191 in green and blue. Red stays at 255
    // because both colours have it in full.
    EXPECT_NEAR(p.g, 191, 2);
    EXPECT_NEAR(p.b, 191, 2);

    // A later group replaces an earlier one's factor; none above 0 leaves it alone.
    map::LayerGroup later = g;
    later.id = 10;
    later.transparency = 20;
    m.groups.push_back(later);
    // Gives 0.4. Multiplying in both groups would give 0.5 × 0.5 × 0.8 = 0.2.
    EXPECT_FLOAT_EQ(frame_detail::layer_opacity(m, m.layers[0]), 0.5f * 0.8f);
    m.groups.clear();
    m.layers[0].transparency = 0.05f;
    // Fractions of a percent count: 0.05 % takes away 0.0005 and is not rounded to nothing.
    EXPECT_NEAR(frame_detail::layer_opacity(m, m.layers[0]), 0.9995f, 1e-6);
    m.layers[0].transparency = 150;
    // Transparency above 100 % ends at an opacity of 0, not at 1 - 1.5 = -0.5.
    EXPECT_EQ(frame_detail::layer_opacity(m, m.layers[0]), 0.0f);
}

TEST(LayerPass, ScaleRangesOfLayersAndGroups) {
    struct Case {
        double scale;
        bool drawn;
    };
    for (const Case& c : {Case{100000, false}, Case{20000, true}, Case{50000, true}}) {
        map::Map m = blank_map();
        m.layers.push_back(box_layer(1, "red", kRed, 1e6));
        // The limit is a scale denominator, and the layer shows at that value or below it. It is
        // hidden at 1:100,000 and drawn at 1:20,000, and the limit of 50,000 itself still draws.
        m.layers[0].min_scale = 50000;
        // Scale = res / 0.00028 on the equator of the earth.
        const Pixmap pm = draw(m, view_of(20, 20, c.scale * 0.00028));
        EXPECT_EQ(pm.pixel(10, 10) == PremulPixel({255, 0, 0, 255}), c.drawn) << c.scale;
    }
    map::Map m = blank_map();
    m.layers.push_back(box_layer(1, "red", kRed, 1e6));
    map::LayerGroup g;
    g.id = 5;
    g.max_scale = 50000;  // hidden when zoomed in past 1:50,000
    g.children = {1};
    m.groups.push_back(g);
    // The layer has no range of its own, so the group's limit alone hides it: 20,000 is below
    // 50,000.
    EXPECT_EQ(draw(m, view_of(20, 20, 20000 * 0.00028)).pixel(10, 10), kWhite);
    EXPECT_EQ(draw(m, view_of(20, 20, 100000 * 0.00028)).pixel(10, 10),
              (PremulPixel{255, 0, 0, 255}));
}

TEST(LayerPass, MasksByPolygonLayerName) {
    // The mask layer (hidden itself) covers the left half of the view.
    map::Map m = blank_map();
    map::Layer masked = box_layer(1, "red", kRed, 1000);
    // The mask finds its layer without regard to case: "CLIP" means the layer named "clip".
    masked.mask = "CLIP";
    map::Layer clip =
        layer_of(2, geom::GeometryType::Polygon, {}, {{box_of(-1000, -1000, 0, 1000), {}}});
    clip.name = "clip";
    // A hidden layer still works as a mask. Hiding it also keeps its own fill out of the pixels
    // read below.
    clip.visible = false;
    m.layers.push_back(masked);
    m.layers.push_back(clip);
    Pixmap pm = draw(m, view_of(100, 40, 1));
    keep_picture(pm, "layer_pass_mask");
    // At 1 m a pixel the clip's edge, x = 0, falls on column 50. Column 25 is at about -25 m,
    // inside the clip, and column 75 is at about 25 m, outside it.
    EXPECT_EQ(pm.pixel(25, 20), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(pm.pixel(75, 20), kWhite);

    // A name that matches no polygon layer leaves the layer unmasked.
    m.layers[0].mask = "nothing like it";
    pm = draw(m, view_of(100, 40, 1));
    EXPECT_EQ(pm.pixel(75, 20), (PremulPixel{255, 0, 0, 255}));

    // A polygon layer without polygons hides the masked layer.
    m.layers[0].mask = "empty";
    m.layers.push_back(layer_of(3, geom::GeometryType::Polygon, {}, {}));
    m.layers.back().name = "Empty";
    pm = draw(m, view_of(100, 40, 1));
    // This pixel was red under the clip layer, so white here means that an empty mask hides the
    // whole layer, unlike a name that matches nothing.
    EXPECT_EQ(pm.pixel(25, 20), kWhite);
}

TEST(LayerPass, SwipeShowsOnlyLeftOfTheLine) {
    map::Map m = blank_map();
    m.layers.push_back(box_layer(1, "red", kRed, 1e4));
    // The swipe names a layer by its id and places the line as a fraction of the frame's width:
    // 0.3 × 1000 = 300. Column 299 is the last one drawn and column 300 the first left white.
    m.swipe = map::Swipe{1, 0.3};
    const Pixmap pm = draw(m, view_of(1000, 4, 1));
    EXPECT_EQ(pm.pixel(0, 2), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(pm.pixel(299, 2), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(pm.pixel(300, 2), kWhite);
    EXPECT_EQ(pm.pixel(999, 2), kWhite);

    // Out of range positions are clamped: 1.7 shows the whole layer.
    m.swipe = map::Swipe{1, 1.7};
    EXPECT_EQ(draw(m, view_of(1000, 4, 1)).pixel(999, 2), (PremulPixel{255, 0, 0, 255}));
}

TEST(LayerPass, ReferenceScaleGrowsAndShrinksSymbols) {
    struct Case {
        double ref, scale, k;
    };
    // The factor is the reference scale divided by the current one: 10000 / 5000 = 2 and 10000 /
    // 1e6 = 0.01. It is capped at 32, as 1e9 / 1 shows.
    for (const Case& c :
         {Case{10000, 5000, 2}, Case{10000, 1e6, 0.01}, Case{1e9, 1, 32}, Case{10000, 10000, 1}})
        EXPECT_DOUBLE_EQ(frame_detail::symbol_factor(c.ref, c.scale), c.k)
            << c.ref << " " << c.scale;
    // Without a reference scale, or with a scale of zero or infinity, the factor is 1 and symbols
    // keep their own size.
    EXPECT_EQ(frame_detail::symbol_factor(std::nullopt, 5000), 1.0);
    EXPECT_EQ(frame_detail::symbol_factor(10000, 0), 1.0);
    EXPECT_EQ(frame_detail::symbol_factor(10000, std::numeric_limits<double>::infinity()), 1.0);

    const auto drawn_area = [](std::optional<double> reference) {
        map::Map m = blank_map();
        m.layers.push_back(point_layer(1, 10));
        m.layers[0].reference_scale = reference;
        // The view is at 1:5000, so a reference of 10000 doubles the symbol and an empty one
        // leaves it as it is.
        return count_reddish(draw(m, view_of(100, 100, 5000 * 0.00028)));
    };
    const int plain = drawn_area(std::nullopt);
    const int doubled = drawn_area(10000);
    // The ratios below mean little for a handful of pixels, so the plain dot must cover enough of
    // them first.
    EXPECT_GT(plain, 20);
    // Twice the size: about four times the area.
    EXPECT_GT(doubled, plain * 3);
    // The range of 3 to 5 leaves room for edge pixels, whose count does not grow exactly with the
    // area.
    EXPECT_LT(doubled, plain * 5);
}

TEST(LayerPass, DetailLevelAndBodyFactor) {
    // The level is the logarithm rounded down, not towards zero: log2(0.3) is about -1.74 and
    // gives -2, log2(150) is about 7.23 and gives 7.
    EXPECT_EQ(frame_detail::detail_level(1, 1), -2);    // log2(0.3)
    EXPECT_EQ(frame_detail::detail_level(1000, 2), 7);  // log2(150)
    // Huge values stop at level 60; the logarithm here would be near 98.
    EXPECT_EQ(frame_detail::detail_level(1e30, 1), 60);
    // Zero and NaN have no usable logarithm, so there is no level at all rather than a number.
    EXPECT_FALSE(frame_detail::detail_level(0, 1));
    EXPECT_FALSE(frame_detail::detail_level(std::numeric_limits<double>::quiet_NaN(), 1));
    EXPECT_EQ(frame_detail::body_factor(geom::find_body("earth")), 1.0);
    const geom::PlanetaryBody& mars = geom::find_body("mars");
    EXPECT_NEAR(frame_detail::body_factor(mars), mars.mean_radius() / geom::kSphereRadius, 1e-12);
}

// A Float32 raster of 10 × 10 cells of 10 m over (0, 0)..(100, 100), its
// three bands read straight as red, green and blue.
map::Layer raster_layer(std::uint32_t id, float r, float g, float b) {
    data::RasterGrid grid;
    grid.name = "grid";
    grid.width = 10;
    grid.height = 10;
    grid.sample_type = "Float32";
    grid.crs = data::Crs::web_mercator();
    // The origin is the top left corner, (0, 100). The negative height makes rows run south, so
    // ten rows of 10 m end at y = 0.
    grid.georef = data::GeoTransform{0.0, 100.0, 10.0, -10.0};
    for (const float v : {r, g, b}) {
        data::RasterBand band;
        band.name = "band";
        // 100 samples fill the 10 × 10 cells. As all are equal, the colour read later does not
        // depend on which cell a pixel falls in.
        band.samples.assign(100, v);
        band.stats = data::sample_statistics(band.samples);
        grid.bands.push_back(std::move(band));
    }
    map::Layer l;
    l.id = id;
    l.name = "raster";
    l.raster = map::RasterLayer{};
    l.raster->style.renderer = map::RasterRenderer::Rgb{0, 1, 2};
    // Stretching 0 to 255 onto the range of a byte changes nothing, so a sample of 200 comes out
    // as 200.
    l.raster->style.stretch = map::Stretch::Custom{0.0, 255.0, std::nullopt};
    l.raster->raster = std::make_shared<const data::RasterGrid>(std::move(grid));
    return l;
}

TEST(LayerPass, Float32RasterStraightAndThroughAPicture) {
    RenderView v = view_of(40, 40, 1);
    // Moves the view to the middle of the raster. At 1 m a pixel it shows 30 to 70 m both ways,
    // wholly inside the grid.
    v.center_x = 50;
    v.center_y = 50;
    map::Map m = blank_map();
    m.layers.push_back(raster_layer(1, 200, 50, 10));
    EXPECT_EQ(draw(m, v).pixel(20, 20), (PremulPixel{200, 50, 10, 255}));

    m.layers[0].transparency = 50;
    const PremulPixel half = draw(m, v).pixel(20, 20);
    // Half the raster's colour and half the white below it: 200 becomes about 227. Alpha stays at
    // 255 because the ground is opaque.
    EXPECT_NEAR(half.r, (200 + 255) / 2, 2);
    EXPECT_NEAR(half.g, (50 + 255) / 2, 2);
    EXPECT_NEAR(half.b, (10 + 255) / 2, 2);
    EXPECT_EQ(half.a, 255);

    // Not loaded: nothing drawn, and the frame goes on.
    m.layers[0].raster->raster.reset();
    EXPECT_EQ(draw(m, v).pixel(20, 20), kWhite);
}

TEST(LayerPass, StreamedLayerDrawnChunkByChunkOnce) {
    const auto box = [](double x0, double x1) {
        // The source holds its features in longitude and latitude, so the boxes given in metres
        // are converted.
        return vector_test_support::to_lonlat(box_of(x0, -1000, x1, 1000));
    };
    map::Map m = blank_map();
    map::Layer l = layer_of(1, geom::GeometryType::Polygon, {}, {});
    l.renderer = map::Renderer(map::Renderer::Single{symbol_of(kRed, kRed, 0)});
    l.source = map::SourceLayer{};
    std::vector<data::Feature> boxes(2);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        boxes[i].id = i + 1;
        // The two boxes meet at x = 0, the middle of the frame, so each half of the picture
        // depends on its own feature.
        boxes[i].geometry = i == 0 ? box(-1000, 0) : box(0, 1000);
    }
    auto source = std::make_shared<vector_test_support::RecordingSource>(std::move(boxes), 1);
    source->ignore_box = true;
    l.source->handle = source;
    m.layers.push_back(std::move(l));
    Pixmap pm = draw(m, view_of(40, 20, 1));
    // Column 5 is about 15 m left of the centre and column 35 about 15 m right of it. Both being
    // red shows that neither box was lost.
    EXPECT_EQ(pm.pixel(5, 10), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(pm.pixel(35, 10), (PremulPixel{255, 0, 0, 255}));
    // Through a picture at half opacity, put onto the frame once.
    m.layers[0].transparency = 50;
    pm = draw(m, view_of(40, 20, 1));
    for (const std::uint32_t x : {5u, 35u}) {
        const PremulPixel p = pm.pixel(x, 10);
        EXPECT_EQ(p.r, 255);
        // Half of red over white leaves 128 in green. If the picture were put onto the frame after
        // each chunk, the first box would be blended twice and fall to about 64.
        EXPECT_NEAR(p.g, 128, 2) << x;
    }
}

// A frame whose vector features pass its vertex budget draws the layers
// that fit, bottom up, and says so in its notes.
TEST(LayerPass, VertexBudgetStopsTheFrameWithItsNote) {
    map::Map m = blank_map();
    m.layers.push_back(box_layer(1, "red", kRed, 1000));  // drawn last, on top
    m.layers.push_back(box_layer(2, "blue", kBlue, 1000));
    FrameMode small;
    // Blue is lower in the list, so it is drawn first and its five vertices fit. Red would bring
    // the sum to 10, which is above 7.
    small.vertex_budget = 7;  // the blue box's five, not the red one's
    auto stopped = render_frame(m, view_of(40, 40, 1), false, small);
    ASSERT_TRUE(stopped);
    // A stopped frame is still a result of full size, holding what was drawn before the budget ran
    // out.
    EXPECT_EQ(stopped->pixmap.width(), 40u);
    EXPECT_EQ(stopped->pixmap.pixel(20, 20), (PremulPixel{0, 0, 255, 255}));
    EXPECT_TRUE(stopped->budget_passed);
    // The whole list is compared, so the note must appear once and with no other beside it.
    EXPECT_EQ(stopped->notes, (std::vector<std::string>{std::string(kBudgetNote)}));

    // The same map with the default budget draws both boxes, which shows that the small budget
    // alone kept red away.
    auto whole = render_frame(m, view_of(40, 40, 1), false, FrameMode{});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->pixmap.pixel(20, 20), (PremulPixel{255, 0, 0, 255}));
    EXPECT_FALSE(whole->budget_passed);
    EXPECT_TRUE(whole->notes.empty());
}

}  // namespace layer_pass_test
}  // namespace orvella::render
