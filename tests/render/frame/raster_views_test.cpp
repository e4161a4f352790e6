// A Float32 grid drawn through the map picture entry flat, turned and
// pitched, stretched over a grey ramp and hillshaded.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "data/raster.hpp"
#include "map/map.hpp"
#include "map/style/raster_source.hpp"
#include "map/style/raster_style.hpp"
#include "render/frame/frame.hpp"

namespace orvella::render {
namespace frame_pictures {
void keep_picture(const Pixmap& pixmap, const std::string& name);
}  // namespace frame_pictures

namespace raster_views_test {

// 200 × 200 cells over lon -1..1, lat -1..1; values rise from west to east,
// with a ridge along the meridian for the hillshade.
std::shared_ptr<const data::RasterGrid> grid_rising_east(bool ridge) {
    data::RasterGrid g;
    g.width = 200;
    g.height = 200;
    g.sample_type = "Float32";
    g.georef = data::GeoTransform{-1.0, 1.0, 0.01, -0.01};
    data::RasterBand b;
    b.name = "Band 1";
    b.samples.resize(200 * 200);
    for (int r = 0; r < 200; ++r) {
        for (int c = 0; c < 200; ++c) {
            b.samples[static_cast<std::size_t>(r) * 200 + c] =
                ridge ? static_cast<float>(20000.0 - 200.0 * std::abs(c - 99.5))
                      : static_cast<float>(c);
        }
    }
    b.stats = data::sample_statistics(b.samples);
    g.bands.push_back(std::move(b));
    return std::make_shared<const data::RasterGrid>(std::move(g));
}

map::Map map_with(std::shared_ptr<const data::RasterGrid> grid, map::RasterRenderer renderer) {
    map::Map m("raster views");
    // Blank fills white; the pitched test counts the pixels the grid covers.
    m.basemap = map::Basemap::Blank;
    auto layer = map::Layer::from_dataset(m.take_next_layer_id(), data::Dataset{});
    layer.name = "dem";
    map::RasterLayer raster;
    raster.style.renderer = std::move(renderer);
    raster.style.fit_bands(*grid);
    raster.raster = std::move(grid);
    layer.raster = std::move(raster);
    m.add_layer(std::move(layer));
    return m;
}

RenderView view_over(double bearing, double pitch) {
    RenderView v;
    v.width = 200;
    v.height = 200;
    v.res = 2 * 111319.49 / 100;  // the grid spans about 100 of the 200 pixels
    v.bearing = bearing;
    v.pitch = pitch;
    return v;
}

int grey(const Pixmap& p, std::uint32_t x, std::uint32_t y) {
    return p.pixel(x, y).r;
}

TEST(RasterViews, StretchedGridTurnsWithTheBearingAndRecedesWhenPitched) {
    auto grid = grid_rising_east(false);
    map::Map m = map_with(grid, map::RasterRenderer{});
    auto flat = map_image(m, view_over(0, 0), true);
    auto turned = map_image(m, view_over(90, 0), true);
    auto pitched = map_image(m, view_over(0, 60), true);
    ASSERT_TRUE(flat && turned && pitched);
    frame_pictures::keep_picture(flat->pixmap, "raster_view_flat");
    frame_pictures::keep_picture(turned->pixmap, "raster_view_bearing_90");
    frame_pictures::keep_picture(pitched->pixmap, "raster_view_pitched");
    // Flat: the ramp runs from west to east, the same up and down the centre
    // column.
    const int west = grey(flat->pixmap, 70, 100), east = grey(flat->pixmap, 130, 100);
    EXPECT_GT(std::abs(west - east), 40);
    EXPECT_NEAR(grey(flat->pixmap, 100, 70), grey(flat->pixmap, 100, 130), 2);
    // Facing east, east is up: the ramp runs from the bottom to the top.
    EXPECT_NEAR(grey(turned->pixmap, 100, 130), west, 3);
    EXPECT_NEAR(grey(turned->pixmap, 100, 70), east, 3);
    EXPECT_NEAR(grey(turned->pixmap, 70, 100), grey(turned->pixmap, 130, 100), 2);
    // Pitched: the far edge of the grid is drawn narrower than the near one,
    // and the ramp still runs from left to right.
    const PremulPixel white{255, 255, 255, 255};
    auto covered = [&](std::uint32_t row) {
        int n = 0;
        for (std::uint32_t x = 0; x < 200; ++x) n += pitched->pixmap.pixel(x, row) != white;
        return n;
    };
    std::uint32_t first = 0, last = 199;
    while (first < 200 && covered(first) == 0) ++first;
    while (last > first && covered(last) == 0) --last;
    ASSERT_LT(first + 20, last);
    EXPECT_LT(covered(first + 2) + 10, covered(last - 2));
    // The view looks straight along the grid's centre line: the near edge
    // widens alike on both sides.
    std::uint32_t left = 0, right = 199;
    while (left < 200 && pitched->pixmap.pixel(left, last - 2) == white) ++left;
    while (right > left && pitched->pixmap.pixel(right, last - 2) == white) --right;
    EXPECT_NEAR(static_cast<double>(left), 199.0 - right, 2.0);
    const std::uint32_t mid = (first + last) / 2;
    EXPECT_EQ(grey(pitched->pixmap, 100 - 20, mid) < grey(pitched->pixmap, 100 + 20, mid),
              west < east);
}

TEST(RasterViews, HillshadeLightsTheSlopeFacingTheSun) {
    // The default sun stands in the north-west: the west-facing side of a
    // north-south ridge is lit, the east-facing side is in shade.
    map::RasterRenderer shaded;
    shaded.v = map::RasterRenderer::ShadedRelief{};
    for (double bearing : {0.0, 90.0}) {
        map::Map m = map_with(grid_rising_east(true), shaded);
        auto img = map_image(m, view_over(bearing, 0), true);
        ASSERT_TRUE(img);
        frame_pictures::keep_picture(
            img->pixmap, bearing == 0 ? "raster_hillshade_flat" : "raster_hillshade_bearing_90");
        // West of the ridge: left when flat, below when facing east.
        const auto [wx, wy, ex, ey] = bearing == 0
                                          ? std::array<std::uint32_t, 4>{80, 100, 120, 100}
                                          : std::array<std::uint32_t, 4>{100, 120, 100, 80};
        EXPECT_GT(grey(img->pixmap, wx, wy), grey(img->pixmap, ex, ey) + 30) << bearing;
        auto again = map_image(m, view_over(bearing, 0), true);
        EXPECT_TRUE(std::equal(img->pixmap.words(), img->pixmap.words() + 200 * 200,
                               again->pixmap.words()));
    }
}

}  // namespace raster_views_test
}  // namespace orvella::render
