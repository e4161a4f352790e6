// The frame renderer: device size, backdrop per basemap and body, world
// outline, graticule, unplaced labels, a failing layer and determinism.
#include "render/frame/frame.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "base/log.hpp"
#include "data/provider.hpp"
#include "map/map.hpp"
#include "map/world_outline.hpp"
#include "render/frame/chunked_test_source.hpp"
#include "render/frame/frame_internal.hpp"

namespace orvella::render {
namespace frame_pictures {
// Writes the picture to $ORVELLA_TEST_PICTURES/<name>.png when that is set;
// the other frame tests declare and share it.
void keep_png(const std::vector<std::uint8_t>& png, const std::string& name) {
    const char* dir = std::getenv("ORVELLA_TEST_PICTURES");
    // An empty value counts as unset, so an ordinary test run writes nothing to disk.
    if (!dir || !*dir) return;
    // An output stream does not create missing directories, so the directory has to exist before
    // the file is opened.
    std::filesystem::create_directories(dir);
    std::ofstream(std::filesystem::path(dir) / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}
// The picture is encoded before keep_png looks at the environment, so the encoder runs even when
// no file is written.
void keep_picture(const Pixmap& pm, const std::string& name) {
    keep_png(pm.encode_png(), name);
}
}  // namespace frame_pictures

namespace frame_test {

using frame_pictures::keep_picture;

using frame_detail::basemap_colors;
using frame_detail::device_size;
using frame_detail::graticule_lines;
using frame_detail::graticule_step;

PremulPixel opaque(map::Color c) {
    return PremulPixel{c.r, c.g, c.b, 255};
}

// The centre is given in degrees and stored in Mercator map units, while res stays in map units a
// pixel. The projected point is dereferenced without a check, so callers must pass a position that
// mercator_forward accepts.
RenderView view_at(double lon, double lat, double res, double w = 100, double h = 100) {
    RenderView v;
    v.width = w;
    v.height = h;
    v.res = res;
    const auto m = *map::mercator_forward(lon, lat);
    v.center_x = m.x;
    v.center_y = m.y;
    return v;
}

// Compares exactly, alpha included, and stops at the first pixel that differs. A single blended
// edge pixel is enough to make it false.
bool all_pixels(const Pixmap& pm, PremulPixel p) {
    for (std::uint32_t y = 0; y < pm.height(); ++y)
        for (std::uint32_t x = 0; x < pm.width(); ++x)
            if (pm.pixel(x, y) != p) return false;
    return true;
}

TEST(FrameSetup, DeviceSizeIsRoundedAndClamped) {
    struct Case {
        double w, h, ratio;
        std::uint32_t dw, dh;
    };
    // Each side is scaled, rounded and clamped by itself, so the shape of the view is not kept at
    // the limits: 5000 x 3000 at ratio 2 is 10000 x 6000 and becomes 8192 x 6000. A side of 0.2
    // would round to 0 and is raised to 1, and 100.5 rounds up to 101.
    for (const Case& c :
         {Case{0.2, 0.2, 1, 1, 1}, Case{9000, 100, 1, 8192, 100}, Case{100.5, 10.4, 1, 101, 10},
          Case{400, 300, 2, 800, 600}, Case{5000, 3000, 2, 8192, 6000}}) {
        RenderView v;
        v.width = c.w, v.height = c.h, v.pixel_ratio = c.ratio;
        const auto size = device_size(v);
        ASSERT_TRUE(size) << c.w;
        EXPECT_EQ((*size)[0], c.dw) << c.w;
        EXPECT_EQ((*size)[1], c.dh) << c.w;
    }
    RenderView bad;
    bad.width = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(device_size(bad));
    // The width is made valid again, so that the NaN ratio alone is what leaves the second size
    // empty.
    bad.width = 10;
    bad.pixel_ratio = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(device_size(bad));
}

// The same limits seen through render_frame: 0.2 x 0.2 gives one pixel and 9000 x 2 gives 8192 x
// 2. A NaN side is not clamped to anything; it gives no frame.
TEST(FrameSetup, TinyAndHugeViewsGiveClampedPixmaps) {
    map::Map m;
    RenderView v = view_at(0, 0, 100, 0.2, 0.2);
    auto frame = render_frame(m, v, false, FrameMode{});
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixmap.width(), 1u);
    EXPECT_EQ(frame->pixmap.height(), 1u);

    // Two rows are enough to show the width limit and keep the pixmap at 16,384 pixels.
    v = view_at(0, 0, 100, 9000, 2);
    m.graticule = false;
    frame = render_frame(m, v, false, FrameMode{});
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixmap.width(), 8192u);
    EXPECT_EQ(frame->pixmap.height(), 2u);

    v.height = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(render_frame(m, v, false, FrameMode{}));
}

// The second argument says whether the body is the Earth. Outline and graticule colours are
// optional, and an empty one means that the style has no such line.
TEST(FrameBackdrop, ColoursPerStyleAndBody) {
    const auto paper = basemap_colors(map::Basemap::Paper, true);
    EXPECT_EQ(paper.sea, map::Color::rgb(221, 228, 234));
    EXPECT_EQ(paper.land, map::Color::rgb(246, 245, 241));
    EXPECT_EQ(paper.outline, map::Color::rgb(201, 201, 196));
    EXPECT_EQ(paper.graticule, map::Color::rgba(154, 168, 180, 60));
    const auto ocean = basemap_colors(map::Basemap::Ocean, true);
    EXPECT_EQ(ocean.graticule, map::Color::rgba(255, 255, 255, 90));
    // With one colour for sea and land and neither line colour set, a Blank backdrop is uniform
    // wherever the view lies.
    const auto blank = basemap_colors(map::Basemap::Blank, true);
    EXPECT_EQ(blank.sea, blank.land);
    EXPECT_FALSE(blank.outline);
    EXPECT_FALSE(blank.graticule);
    // Another body: (3·46 + 6·51 + 58) / 10 = 50 for land and sea, no outline.
    const auto mars = basemap_colors(map::Basemap::Midnight, false);
    // The sum is 502, and a tenth of it comes out as 50. Land and sea share this grey, so the
    // Earth's coasts cannot show on another body.
    EXPECT_EQ(mars.sea, map::Color::rgb(50, 50, 50));
    EXPECT_EQ(mars.land, map::Color::rgb(50, 50, 50));
    EXPECT_FALSE(mars.outline);
    // Unlike the outline, the graticule keeps a colour on another body, so a grid can still be
    // drawn over the flat grey.
    EXPECT_EQ(mars.graticule, map::Color::rgba(128, 144, 160, 40));
}

TEST(FrameBackdrop, SeaLandAndOtherBodies) {
    struct Case {
        map::Basemap style;
        const char* body;
        double lon, lat;
        PremulPixel expected;
    };
    // Mid-Pacific is sea, the central Sahara land; another body is grey all over.
    const Case cases[] = {
        {map::Basemap::Paper, "earth", -150, 10, {221, 228, 234, 255}},
        {map::Basemap::Paper, "earth", 12, 24, {246, 245, 241, 255}},
        {map::Basemap::Atlas, "earth", 12, 24, {220, 232, 200, 255}},
        {map::Basemap::Midnight, "earth", -150, 10, {26, 31, 38, 255}},
        {map::Basemap::Midnight, "mars", 12, 24, {50, 50, 50, 255}},
        {map::Basemap::Midnight, "mars", -150, 10, {50, 50, 50, 255}},
        {map::Basemap::Blank, "earth", 12, 24, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        map::Map m;
        m.basemap = c.style;
        m.body = c.body;
        // At 200 map units a pixel the grid step is 1°, and every view here is centred on a whole
        // degree. With the graticule on, lines would cross the picture and break the check for one
        // colour.
        m.graticule = c.style == map::Basemap::Blank;  // Blank never draws one
        auto frame = render_frame(m, view_at(c.lon, c.lat, 200), false, FrameMode{});
        ASSERT_TRUE(frame);
        EXPECT_TRUE(all_pixels(frame->pixmap, c.expected))
            << static_cast<int>(c.style) << " " << c.body << " " << c.lon;
    }
}

TEST(FrameBackdrop, CoastHasLandSeaAndOutline) {
    map::Map m;
    // Without grid lines, the pixels counted as other below have to come from the coast.
    m.graticule = false;
    // The Strait of Gibraltar at 2 km a pixel.
    auto frame = render_frame(m, view_at(-5.6, 36.0, 2000, 200, 200), false, FrameMode{});
    ASSERT_TRUE(frame);
    keep_picture(frame->pixmap, "frame_coast");
    // Sea and land are matched by their exact Paper colours, so a pixel blended along a coast
    // falls into other together with the outline itself.
    int sea = 0, land = 0, other = 0;
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 200; ++x) {
            const PremulPixel p = frame->pixmap.pixel(x, y);
            if (p == PremulPixel{221, 228, 234, 255})
                ++sea;
            else if (p == PremulPixel{246, 245, 241, 255})
                ++land;
            else
                ++other;
        }
    EXPECT_GT(sea, 1000);
    EXPECT_GT(land, 1000);
    EXPECT_GT(other, 50);  // the outline and its edges
}

// The step gets finer as the map units a pixel shrink. 2001 still gives 15° while 2000 gives 5°,
// so the limit itself belongs to the finer step.
TEST(FrameGraticule, StepsAndLines) {
    for (auto [res, step] : {std::pair{9000.0, 30.0},
                             {8000.0, 15.0},
                             {2001.0, 15.0},
                             {2000.0, 5.0},
                             {1000.0, 5.0},
                             {400.0, 1.0},
                             {1.0, 1.0}})
        EXPECT_EQ(graticule_step(res), step) << res;
    // The meridians come first, then the parallels. At 5° there are 360 / 5 + 1 = 73 meridians,
    // with both -180 and 180 present, and 170 / 5 + 1 = 35 parallels from -85 to 85. Index 72 is
    // therefore the last meridian and index 73 the first parallel.
    const auto lines = graticule_lines(5, false);
    ASSERT_EQ(lines.size(), 73u + 35u);
    EXPECT_EQ(lines.front().front(), (geom::Coord{-180, -85}));
    EXPECT_EQ(lines[72].back(), (geom::Coord{180, 85}));
    EXPECT_EQ(lines[72].size(), 37u);
    EXPECT_EQ(lines[73].front(), (geom::Coord{-180, -85}));
    EXPECT_EQ(lines.back().back(), (geom::Coord{180, 85}));
    EXPECT_EQ(lines.back().size(), 73u);
    // On the globe the meridians start at the pole, -90, and not at -85. At 30° there are 360 / 30
    // + 1 = 13 of them, and 5 parallels is the count that -60 to 60 gives.
    const auto globe = graticule_lines(30, true);
    EXPECT_EQ(globe.size(), 13u + 5u);
    EXPECT_EQ(globe.front().front(), (geom::Coord{-180, -90}));
}

// The view spans less than 1° and its centre latitude, 2.5, lies midway between two parallels of
// the 5° grid. The meridian at -150 is thus the one line in the picture, and corners away from it
// stay plain sea.
TEST(FrameGraticule, OceanGraticuleIsWhiteAtAlpha90) {
    map::Map m;
    m.basemap = map::Basemap::Ocean;
    // A meridian of the 5° grid (res 1000) runs through the view centre.
    auto frame = render_frame(m, view_at(-150, 2.5, 1000), false, FrameMode{});
    ASSERT_TRUE(frame);
    keep_picture(frame->pixmap, "frame_graticule");
    const PremulPixel sea{156, 198, 224, 255};
    EXPECT_EQ(frame->pixmap.pixel(10, 10), sea);
    EXPECT_EQ(frame->pixmap.pixel(90, 90), sea);
    // At full coverage white at alpha 90 over the sea.
    const auto over = [](int c) { return (255 * 90 + c * (255 - 90) + 127) / 255; };
    bool lightened = false;
    // The meridian runs near x = 50 and may cover a column only in part, so a band of four columns
    // is searched. Every pixel must lie between the sea and full coverage, for red from 156 to
    // (22950 + 25740 + 127) / 255 = 191, with 1 allowed for rounding. At least one must be clearly
    // lighter.
    for (std::uint32_t x = 48; x <= 51; ++x) {
        const PremulPixel p = frame->pixmap.pixel(x, 20);
        EXPECT_GE(p.r, sea.r);
        EXPECT_LE(p.r, over(sea.r) + 1);
        EXPECT_GE(p.b, sea.b);
        if (p.r > sea.r + 5 && p.g > sea.g && p.b > sea.b) lightened = true;
    }
    EXPECT_TRUE(lightened);
    // Switched off: plain sea there.
    m.graticule = false;
    frame = render_frame(m, view_at(-150, 2.5, 1000), false, FrameMode{});
    EXPECT_TRUE(all_pixels(frame->pixmap, sea));
}

TEST(FrameEffects, RunOnlyWhenSomethingIsSet) {
    using frame_detail::effects_wanted;
    map::ViewEffects e;
    EXPECT_FALSE(effects_wanted(e, 0));  // stars alone change nothing here
    EXPECT_TRUE(effects_wanted(e, 3));
    e.brightness = 0.2;
    EXPECT_TRUE(effects_wanted(e, 0));
    // The effects are reset between cases, so that each setting has to turn the answer to true by
    // itself.
    e = {};
    e.weather = map::Weather::Fog;
    EXPECT_TRUE(effects_wanted(e, 0));
    e = {};
    // A sun time of 0 counts as set; a check for a non-zero value would miss it.
    e.sun_time = 0;
    EXPECT_TRUE(effects_wanted(e, 0));
    e = {};
    e.grain = true;
    EXPECT_TRUE(effects_wanted(e, 0));
}

using vector_test_support::FailingSource;

// One failing layer costs the whole frame. The reason goes two ways: into a single warning that
// names the layer, and into last_error on the layer's source, because the map passed here can be
// changed.
TEST(FrameLayers, FailingLayerGivesNoFrameAndOneWarning) {
    map::Map m;
    data::Dataset ds("roads", geom::GeometryType::Polygon, {});
    map::Layer layer = map::Layer::from_dataset(1, ds);
    layer.name = "Roads";
    layer.source = map::SourceLayer{};
    layer.source->handle = std::make_shared<FailingSource>();
    m.layers.push_back(std::move(layer));

    std::vector<std::string> warnings;
    base::log::set_warning_sink([&](std::string_view t) { warnings.emplace_back(t); });
    auto frame = render_frame(m, view_at(0, 0, 1000), false, FrameMode{});
    // The sink refers to the local list of warnings, so it is replaced before the first assertion;
    // a failing ASSERT would leave the test at once.
    base::log::set_warning_sink({});
    EXPECT_FALSE(frame);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("cannot render layer 'Roads': "), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("the disk went away"), std::string::npos);
    ASSERT_TRUE(m.layers[0].source->last_error);
    EXPECT_NE(m.layers[0].source->last_error->find("the disk went away"), std::string::npos);
}

TEST(FrameLayers, AFailedLayersReasonWaitsInTheCacheUntilKept) {
    map::Map m;
    map::Layer layer =
        map::Layer::from_dataset(1, data::Dataset("roads", geom::GeometryType::Polygon, {}));
    layer.source = map::SourceLayer{};
    layer.source->handle = std::make_shared<FailingSource>();
    m.layers.push_back(std::move(layer));

    base::log::set_warning_sink([](std::string_view) {});
    FrameCache cache;
    // Through a const reference render_frame has no way to set last_error on the map. The reason
    // stays in the cache until keep_drawn, which takes the map itself, writes it to the layer.
    const map::Map& drawn = m;
    EXPECT_FALSE(render_frame(drawn, view_at(0, 0, 1000), false, FrameMode{}, cache));
    base::log::set_warning_sink({});
    EXPECT_FALSE(m.layers[0].source->last_error);
    keep_drawn(m, cache);
    ASSERT_TRUE(m.layers[0].source->last_error);
    EXPECT_NE(m.layers[0].source->last_error->find("the disk went away"), std::string::npos);
    // Kept once: a second keep finds nothing left.
    m.layers[0].source->last_error.reset();
    keep_drawn(m, cache);
    EXPECT_FALSE(m.layers[0].source->last_error);
}

// The two frames are rendered separately and compared as encoded PNGs, so the size and each pixel
// have to agree. The map has no layers, hence no label left over and no tile to wait for.
TEST(FrameResult, SameMapAndViewGiveIdenticalBytes) {
    map::Map m;
    m.basemap = map::Basemap::Atlas;
    const RenderView v = view_at(10, 45, 3000, 160, 120);
    auto a = render_frame(m, v, false, FrameMode{});
    auto b = render_frame(m, v, false, FrameMode{});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pixmap.encode_png(), b->pixmap.encode_png());
    EXPECT_TRUE(a->unplaced.empty());
    EXPECT_FALSE(a->tiles_pending);
}

// Counts of sea, land and other pixels.
std::array<int, 3> census(const Pixmap& pm, PremulPixel sea, PremulPixel land) {
    // The counts start at zero. Slot 0 is sea, slot 1 land and slot 2 everything else, and sea is
    // tested first, so a colour passed for both would count as sea.
    std::array<int, 3> n{};
    for (std::uint32_t y = 0; y < pm.height(); ++y)
        for (std::uint32_t x = 0; x < pm.width(); ++x) {
            const PremulPixel p = pm.pixel(x, y);
            ++n[p == sea ? 0 : p == land ? 1 : 2];
        }
    return n;
}

TEST(FrameWorldOutline, WorldInAProjectionAndOnTheGlobe) {
    const PremulPixel sea{221, 228, 234, 255}, land{246, 245, 241, 255};
    map::Map m;
    m.projection = map::MapProjection::custom("+proj=robin");
    RenderView v;
    // The view is 200 x 200,000 = 40,000 km wide and 20,000 km high, which leaves room for the
    // whole world in the Robinson projection.
    v.width = 200, v.height = 100, v.res = 200000;
    auto frame = render_frame(m, v, false, FrameMode{});
    ASSERT_TRUE(frame);
    keep_picture(frame->pixmap, "frame_robinson");
    auto n = census(frame->pixmap, sea, land);
    EXPECT_GT(n[0], 5000);
    EXPECT_GT(n[1], 1500);
    EXPECT_GT(n[2], 300);  // coasts and graticule

    // The globe's backdrop is not drawn yet: land on a transparent ground.
    m.projection = map::MapProjection::globe();
    v = view_at(10, 30, 30000, 200, 200);
    frame = render_frame(m, v, false, FrameMode{});
    ASSERT_TRUE(frame);
    keep_picture(frame->pixmap, "frame_globe");
    // Transparent ground is passed in the sea's place here, so blank pixels are not mixed up with
    // the blended ones in slot 2.
    n = census(frame->pixmap, PremulPixel{0, 0, 0, 0}, land);
    EXPECT_GT(n[1], 1000);
    EXPECT_EQ(frame->pixmap.pixel(0, 0), (PremulPixel{0, 0, 0, 0}));
}

// Compares addresses and not contents: a second request with the same key must return the very
// same object. While a is still held its address cannot be reused, so a different pointer for the
// other key proves a separate object.
TEST(FrameWorldOutline, ProjectedOutlineIsSharedPerThreadAndKey) {
    const auto a = world_outline::projected(nullptr, "mercator");
    const auto b = world_outline::projected(nullptr, "mercator");
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->size(), map::world_outline::lonlat().size());
    const auto c = world_outline::projected(nullptr, "another");
    EXPECT_NE(a.get(), c.get());
}

}  // namespace frame_test
}  // namespace orvella::render
