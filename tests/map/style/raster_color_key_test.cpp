#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "data/raster.hpp"
#include "data/raster/cogwrite.hpp"
#include "data/raster/open.hpp"
#include "map/map.hpp"
#include "map/style/raster_source.hpp"
#include "map/style/raster_stats.hpp"

namespace {

using namespace orvella::map;
using orvella::data::BandInterpretation;
using orvella::data::GridParts;
using orvella::data::PaletteEntry;
using orvella::data::RasterGrid;

// A one-row grid of the given bands through the grid builder (statistics
// and distinct values computed as a reader's would be).
std::shared_ptr<const RasterGrid> ckey_grid(
    std::vector<std::vector<float>> bands, std::string sample_type,
    std::optional<double> nodata = std::nullopt,
    BandInterpretation model = BandInterpretation::plain()) {
    GridParts p;
    p.name = "key";
    p.width = static_cast<std::uint32_t>(bands.front().size());
    p.height = 1;
    p.bands = std::move(bands);
    p.georef = {10.0, 50.0, 0.01, -0.01};
    p.nodata = nodata;
    p.interpretation = std::move(model);
    p.sample_type = std::move(sample_type);
    auto g = RasterGrid::make(std::move(p));
    EXPECT_TRUE(g) << g.error();
    return std::make_shared<const RasterGrid>(g ? std::move(*g) : RasterGrid{});
}

std::vector<float> ckey_count(int from, int to) {
    std::vector<float> v;
    for (int i = from; i <= to; ++i) v.push_back(static_cast<float>(i));
    return v;
}

RasterLayer ckey_layer(std::shared_ptr<const RasterGrid> grid, RasterRenderer renderer,
                       Stretch stretch = Stretch::None{}) {
    RasterLayer layer = RasterLayer::from_contents(std::move(grid), "key.tif", nullptr);
    layer.style.renderer = std::move(renderer);
    layer.style.stretch = std::move(stretch);
    return layer;
}

constexpr Color kClear = Color::from_packed(0);

TEST(ColorKey, NoneWithoutALoadedRasterAndForCompositesOrBareRelief) {
    EXPECT_EQ(RasterLayer{}.color_key(), std::nullopt);

    const auto three = ckey_grid({ckey_count(0, 9), ckey_count(0, 9), ckey_count(0, 9)}, "UInt8");
    EXPECT_EQ(ckey_layer(three, RasterRenderer::Rgb{0, 1, 2}).color_key(), std::nullopt);

    const auto dem = ckey_grid({ckey_count(0, 99)}, "Float32");
    RasterRenderer::ShadedRelief bare;
    EXPECT_EQ(ckey_layer(dem, bare).color_key(), std::nullopt);
    RasterRenderer::ShadedRelief tinted;
    tinted.ramp = Preset::Terrain;
    const auto key = ckey_layer(dem, tinted, Stretch::MinMax{}).color_key();
    ASSERT_TRUE(key);
    const auto* ramp = std::get_if<ColorKey::Ramp>(&key->value);
    ASSERT_NE(ramp, nullptr);
    EXPECT_EQ(ramp->colors.size(), 256u);
    EXPECT_EQ(ramp->min, 0.0);
    EXPECT_EQ(ramp->max, 99.0);

    // A renderer whose band the raster lacks has no statistics to key on.
    EXPECT_EQ(ckey_layer(dem, RasterRenderer::Stretch{3, Preset::Greys, false}).color_key(),
              std::nullopt);
    // A classification without breaks has nothing to show.
    RasterRenderer::Classify none;
    EXPECT_EQ(ckey_layer(dem, none).color_key(), std::nullopt);
}

TEST(ColorKey, RenderersWithoutAKeyComputeNoDisplayStatistics) {
    // With a mask the key's statistics come from the layer's display cache:
    // a renderer that shows no key never asks for them.
    const auto three = ckey_grid({ckey_count(0, 9), ckey_count(0, 9), ckey_count(0, 9)}, "UInt8");
    const auto dem = ckey_grid({ckey_count(0, 99)}, "Float32");
    struct Case {
        std::shared_ptr<const RasterGrid> grid;
        RasterRenderer renderer;
        bool keyed;
    };
    RasterRenderer::ShadedRelief tinted;
    tinted.ramp = Preset::Terrain;
    const Case cases[] = {
        {three, RasterRenderer::Rgb{0, 1, 2}, false},
        {dem, RasterRenderer::ShadedRelief{}, false},
        {dem, RasterRenderer::Classify{}, false},
        {dem, tinted, true},
        {dem, RasterRenderer::Stretch{0, Preset::Greys, false}, true},
    };
    for (const Case& c : cases) {
        RasterLayer layer = ckey_layer(c.grid, c.renderer);
        layer.style.mask.min = 5.0;
        EXPECT_EQ(layer.color_key().has_value(), c.keyed) << c.renderer.bands().size();
        const auto cached =
            layer.stats_cache->lookup(layer.style.mask, layer.style.renderer.bands(), layer.raster);
        EXPECT_EQ(cached != nullptr, c.keyed) << c.renderer.bands().size();
    }
}

TEST(ColorKey, StretchGivesEachOfTheRampsValuesWithNoDataClear) {
    // 0..255 in a byte band: every value gets the ramp colour of its level;
    // the no-data value 7 is drawn without colour.
    const auto bytes = ckey_grid({ckey_count(0, 255)}, "UInt8", 7.0);
    const RampName greys = Preset::Greys;
    const auto key = ckey_layer(bytes, RasterRenderer::Stretch{0, greys, false}).color_key();
    ASSERT_TRUE(key);
    const auto* ramp = std::get_if<ColorKey::Ramp>(&key->value);
    ASSERT_NE(ramp, nullptr);
    EXPECT_EQ(ramp->min, 0.0);
    EXPECT_EQ(ramp->max, 255.0);
    ASSERT_EQ(ramp->colors.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        const Color want = i == 7 ? kClear : greys.color_at(static_cast<double>(i) / 255.0);
        EXPECT_EQ(ramp->colors[static_cast<std::size_t>(i)], want) << i;
    }
    EXPECT_NE(ramp->colors.front(), ramp->colors.back());

    // Inverted, the ramp runs the other way.
    const auto flipped = ckey_layer(bytes, RasterRenderer::Stretch{0, greys, true}).color_key();
    ASSERT_TRUE(flipped);
    EXPECT_EQ(std::get<ColorKey::Ramp>(flipped->value).colors.front(), greys.color_at(1.0));
}

TEST(ColorKey, TheMaskedRangeSetsTheEndsButHidesNoColour) {
    // The mask hides everything below 100: the display statistics (100..255)
    // give the ends, and the low values still have colours in the key.
    const auto bytes = ckey_grid({ckey_count(0, 255)}, "UInt8");
    RasterLayer layer =
        ckey_layer(bytes, RasterRenderer::Stretch{0, Preset::Viridis, false}, Stretch::MinMax{});
    layer.style.mask.min = 100.0;
    const auto key = layer.color_key();
    ASSERT_TRUE(key);
    const auto& ramp = std::get<ColorKey::Ramp>(key->value);
    EXPECT_EQ(ramp.min, 100.0);
    EXPECT_EQ(ramp.max, 255.0);
    for (const Color& c : ramp.colors) EXPECT_EQ(c.a, 255);
}

TEST(ColorKey, ClassifyBoundsStartAtTheLowerOfTheMinimumAndTheFirstBreak) {
    const RampName ramp = Preset::Viridis;
    const auto classify = [&](std::vector<double> breaks) {
        RasterRenderer::Classify c;
        c.ramp = ramp;
        c.breaks = std::move(breaks);
        c.classes = c.breaks.size();
        return c;
    };
    const std::vector<Color> three = {ramp.class_color(0, 3), ramp.class_color(1, 3),
                                      ramp.class_color(2, 3)};

    // Minimum 2: bounds 2, 10, 20, 30; the probes 6, 15 and 25 fall in the
    // three classes in turn.
    const auto low = ckey_grid({ckey_count(2, 35)}, "Float32");
    const auto key = ckey_layer(low, classify({10, 20, 30})).color_key();
    ASSERT_TRUE(key);
    const auto& classes = std::get<ColorKey::Classes>(key->value);
    EXPECT_EQ(classes.bounds, (std::vector<double>{2, 10, 20, 30}));
    EXPECT_EQ(classes.colors, three);

    // Minimum 50: the first break is the lower bound, and the empty first
    // class is probed at its upper bound 10.
    const auto high = ckey_grid({ckey_count(50, 60)}, "Float32");
    const auto above = ckey_layer(high, classify({10, 20, 30})).color_key();
    ASSERT_TRUE(above);
    const auto& shifted = std::get<ColorKey::Classes>(above->value);
    EXPECT_EQ(shifted.bounds, (std::vector<double>{10, 10, 20, 30}));
    EXPECT_EQ(shifted.colors, three);

    // A band with no valid sample has no minimum: the first break is the
    // lower bound, not the 0 its empty statistics hold.
    const auto empty = ckey_grid({{-9999, -9999}}, "Float32", -9999.0);
    const auto blank = ckey_layer(empty, classify({10, 20, 30})).color_key();
    ASSERT_TRUE(blank);
    EXPECT_EQ(std::get<ColorKey::Classes>(blank->value).bounds,
              (std::vector<double>{10, 10, 20, 30}));

    // A class probed at a value the style draws no colour for (a NaN break)
    // takes the renderer's own class colour.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto odd = ckey_layer(low, classify({10, nan})).color_key();
    ASSERT_TRUE(odd);
    const auto& fallback = std::get<ColorKey::Classes>(odd->value);
    ASSERT_EQ(fallback.colors.size(), 2u);
    EXPECT_EQ(fallback.colors[1], ramp.class_color(1, 2));
}

TEST(ColorKey, UniqueValuesKeepSixtyFourAfterTheMaskedOnesAreDropped) {
    RasterRenderer::UniqueValues unique;
    for (int v = 0; v < 100; ++v) {
        unique.values.push_back(
            {static_cast<double>(v), Color::rgb(static_cast<std::uint8_t>(v), 100, 200)});
    }
    const auto grid = ckey_grid({ckey_count(0, 99)}, "UInt8");
    RasterLayer layer = ckey_layer(grid, unique);

    const auto all = layer.color_key();
    ASSERT_TRUE(all);
    const auto& first = std::get<ColorKey::Values>(all->value).entries;
    ASSERT_EQ(first.size(), kMaxColorKeyValues);
    EXPECT_EQ(first.front().value, 0.0);
    EXPECT_EQ(first.back().value, 63.0);

    // Hiding 0..9 shifts the window: 10..73, each with its own colour.
    layer.style.mask.max = 9.0;
    layer.style.mask.inside = true;
    const auto masked = layer.color_key();
    ASSERT_TRUE(masked);
    const auto& entries = std::get<ColorKey::Values>(masked->value).entries;
    ASSERT_EQ(entries.size(), kMaxColorKeyValues);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].value, static_cast<double>(i + 10));
        EXPECT_EQ(entries[i].color, Color::rgb(static_cast<std::uint8_t>(i + 10), 100, 200));
    }

    // Everything hidden: no key.
    layer.style.mask = RasterMask{};
    layer.style.mask.min = 0.0;
    layer.style.mask.max = 1000.0;
    layer.style.mask.inside = true;
    EXPECT_EQ(layer.color_key(), std::nullopt);
}

TEST(ColorKey, ColourTablesListTheValuesTheyDraw) {
    // Index 1 is transparent in the table and 2 is hidden by the mask.
    std::vector<PaletteEntry> table = {
        {200, 0, 0, 255}, {0, 200, 0, 0}, {0, 0, 200, 255}, {90, 90, 90, 255}};
    const auto grid = ckey_grid({{0, 1, 2, 3, 3, 0}}, "UInt8", std::nullopt,
                                BandInterpretation::palette(std::move(table)));
    RasterLayer layer = ckey_layer(grid, RasterRenderer::Colormap{});
    layer.style.mask.values = {2.0};
    const auto key = layer.color_key();
    ASSERT_TRUE(key);
    const auto& entries = std::get<ColorKey::Values>(key->value).entries;
    const std::vector<ColorKey::Entry> want = {{0.0, Color::rgb(200, 0, 0)},
                                               {3.0, Color::rgb(90, 90, 90)}};
    EXPECT_EQ(entries, want);

    // Without a value list (too many distinct values) there is nothing to key.
    const auto many = ckey_grid({{0.5f, 1.5f}}, "Float32", std::nullopt,
                                BandInterpretation::palette({{1, 2, 3, 255}}));
    EXPECT_EQ(ckey_layer(many, RasterRenderer::Colormap{}).color_key(), std::nullopt);
}

TEST(ColorKey, ADemReadFromItsGeoTiffKeysItsStretch) {
    GridParts p;
    p.name = "dem";
    p.width = 8;
    p.height = 8;
    std::vector<float> heights;
    for (int i = 0; i < 64; ++i) heights.push_back(static_cast<float>(100 + 10 * i));
    p.bands.push_back(std::move(heights));
    p.georef = {7.0, 47.0, 0.01, -0.01};
    auto made = RasterGrid::make(std::move(p));
    ASSERT_TRUE(made) << made.error();
    auto bytes = orvella::data::export_geotiff(*made, 0);
    ASSERT_TRUE(bytes) << bytes.error();
    auto read = orvella::data::raster::open("dem.tif", *bytes);
    ASSERT_TRUE(read) << read.error();
    auto contents = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    RasterLayer layer = RasterLayer::from_contents(
        std::make_shared<const RasterGrid>(std::move(*read)), "dem.tif", contents);
    layer.style.renderer = RasterRenderer::Stretch{0, Preset::Terrain, false};
    layer.style.stretch = Stretch::MinMax{};
    const auto key = layer.color_key();
    ASSERT_TRUE(key);
    const auto& ramp = std::get<ColorKey::Ramp>(key->value);
    EXPECT_EQ(ramp.min, 100.0);
    EXPECT_EQ(ramp.max, 730.0);
    const RampName terrain = Preset::Terrain;
    EXPECT_EQ(ramp.colors.front(), terrain.color_at(0.0));
    EXPECT_EQ(ramp.colors.back(), terrain.color_at(1.0));
}

// ---------------------------------------------------------------------------
// The layer a colour bar shows

Layer ckey_map_layer(std::uint32_t id, std::string name, bool raster, bool visible = true) {
    Layer l;
    l.id = id;
    l.name = std::move(name);
    l.visible = visible;
    if (raster) l.raster = RasterLayer{};
    return l;
}

TEST(ColorbarLayer, ByNameWithCaseIgnoredOrTheTopVisibleRaster) {
    Map m("Atlas");
    m.layers.push_back(ckey_map_layer(1, "Roads", false));
    m.layers.push_back(ckey_map_layer(2, "Hidden DEM", true, false));
    m.layers.push_back(ckey_map_layer(3, "Relief", true));
    m.layers.push_back(ckey_map_layer(4, "Slope", true));

    const Layer* top = m.colorbar_layer(std::nullopt);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->id, 3u);
    const Layer* slope = m.colorbar_layer(std::string("SLOPE"));
    ASSERT_NE(slope, nullptr);
    EXPECT_EQ(slope->id, 4u);
    // A name finds a hidden layer too, and a layer without a raster, which
    // the colour bar then has nothing to show for.
    ASSERT_NE(m.colorbar_layer(std::string("hidden dem")), nullptr);
    EXPECT_EQ(m.colorbar_layer(std::string("hidden dem"))->id, 2u);
    ASSERT_NE(m.colorbar_layer(std::string("roads")), nullptr);
    EXPECT_EQ(m.colorbar_layer(std::string("roads"))->id, 1u);
    EXPECT_EQ(m.colorbar_layer(std::string("Relief ")), nullptr);

    m.layers[2].visible = false;
    m.layers[3].visible = false;
    EXPECT_EQ(m.colorbar_layer(std::nullopt), nullptr);
}

}  // namespace
