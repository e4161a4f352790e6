/*
 * Checks which layers of a map count as drawn at a scale, and the two lists that depend on it: the
 * clips for swiped or masked layers, and the layers that appear in a legend. Visibility and scale
 * limits can come from the layer itself or from a group that names it as a child. The tests build
 * small maps in memory and change one property at a time.
 */
#include "render/view/layer_lists.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "map/map.hpp"

namespace layer_lists_test {

namespace r = orvella::render;
namespace map = orvella::map;
namespace data = orvella::data;
namespace geom = orvella::geom;

// A point layer with `n` features.
map::Layer points_layer(std::uint32_t id, int n = 2) {
    data::Dataset ds("pts", geom::GeometryType::Point, {});
    // With `n` zero the dataset stays empty, which the legend test uses for a layer that is in
    // scale but has nothing to show.
    for (int i = 0; i < n; ++i) ds.push_feature(geom::Geometry::point(i, i), {});
    return map::Layer::from_dataset(id, std::move(ds));
}

TEST(LayerInScale, LimitsAndGroups) {
    map::Map m;
    m.layers.push_back(points_layer(1));
    // This reference stays valid because no layer is added to `m.layers` after it; changes through
    // `l` are seen by calls that take `m`.
    map::Layer& l = m.layers[0];
    const double nan = std::nan("");
    struct Case {
        std::optional<double> min, max;
        double s;
        bool in;
    };
    // `min_scale` is the largest scale number accepted and `max_scale` the smallest, both
    // inclusive: 5000 passes a minimum of 5000 and 5001 does not. A NaN scale passes when no limit
    // is set and fails against either one.
    const Case cases[] = {
        {{}, {}, 1e12, true},   {5000, {}, 5000, true}, {5000, {}, 5001, false},
        {{}, 100, 100, true},   {{}, 100, 99, false},   {{}, {}, nan, true},
        {5000, {}, nan, false}, {{}, 100, nan, false},
    };
    for (const Case& c : cases) {
        l.min_scale = c.min;
        l.max_scale = c.max;
        EXPECT_EQ(r::layer_in_scale(m, l, c.s), c.in) << c.s;
    }
    l.min_scale.reset();
    l.max_scale.reset();
    l.visible = false;
    EXPECT_FALSE(r::layer_in_scale(m, l, 1000));
    l.visible = true;

    map::LayerGroup g;
    g.id = 50;
    g.children = {1};
    m.groups.push_back(g);
    EXPECT_TRUE(r::layer_in_scale(m, m.layers[0], 1000));
    // The layer has no limits of its own now, so the group's limit alone shuts it out at 1000 and
    // lets it in at 500.
    m.groups[0].min_scale = 500;
    EXPECT_FALSE(r::layer_in_scale(m, m.layers[0], 1000));
    EXPECT_TRUE(r::layer_in_scale(m, m.layers[0], 500));
    m.groups[0].visible = false;
    EXPECT_FALSE(r::layer_in_scale(m, m.layers[0], 500));
}

TEST(ClipLayers, SwipeAndMasks) {
    map::Map m;
    m.layers.push_back(points_layer(1));
    m.layers.push_back(points_layer(2));
    m.layers.push_back(points_layer(3));
    m.layers[1].mask = "Lakes";
    m.layers[2].mask = "Coast";
    m.swipe = map::Swipe{3, 1.7};
    // Clips come in layer order. Layer 1 has neither mask nor swipe and is left out, while layer 3
    // has both and gets a single entry, with 1.7 clamped to 1.0.
    EXPECT_EQ(r::clip_layers(m, 1000),
              (std::vector<r::LayerClip>{{"Lakes", 2, std::nullopt}, {"Coast", 3, 1.0}}));

    struct Case {
        double position, clamped;
    };
    // NaN compares false with both bounds, yet it must still come out as 0.0.
    const Case cases[] = {{1.7, 1.0}, {-0.2, 0.0}, {0.25, 0.25}, {std::nan(""), 0.0}};
    m.layers[2].mask.reset();
    for (const Case& c : cases) {
        m.swipe = map::Swipe{3, c.position};
        const auto clips = r::clip_layers(m, 1000);
        ASSERT_EQ(clips.size(), 2u);
        // Layer 2 keeps its mask and stays at index 0, so the swiped layer, now without a mask, is
        // at index 1.
        EXPECT_EQ(clips[1], (r::LayerClip{std::nullopt, 3, c.clamped})) << c.position;
    }

    // A hidden swipe layer is not listed, nor is a masked layer in a hidden group.
    m.layers[2].visible = false;
    map::LayerGroup g;
    g.id = 9;
    g.visible = false;
    g.children = {2};
    m.groups.push_back(g);
    EXPECT_TRUE(r::clip_layers(m, 1000).empty());
}

TEST(LegendLists, GraphicsRasterAndEmptyLayers) {
    map::Map m;
    m.layers.push_back(points_layer(1));     // listed with rows
    m.layers.push_back(points_layer(2));     // graphics
    m.layers.push_back(points_layer(3));     // raster
    m.layers.push_back(points_layer(4, 0));  // in scale but shows nothing
    m.layers.push_back(points_layer(5));     // hidden
    m.layers.push_back(points_layer(6));     // min scale equals the scale
    m.layers.push_back(points_layer(7));     // in a hidden group
    m.layers[1].graphics = true;
    m.layers[2].raster = map::RasterLayer{};
    m.layers[4].visible = false;
    m.layers[5].min_scale = 2500;
    map::LayerGroup g;
    g.id = 99;
    g.visible = false;
    g.children = {7};
    m.groups.push_back(g);

    // Positions are zero-based indexes into `m.layers`, not ids: 0, 3 and 5 are layers 1, 4 and 6.
    // Layer 4 is listed although it has no features; the entries below leave it out.
    EXPECT_EQ(r::layout::legend_layer_positions(m, 2500), (std::vector<std::uint64_t>{0, 3, 5}));
    const auto entries = r::layout::legend_entries(m, 2500);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].layer, 1u);
    EXPECT_EQ(entries[1].layer, 6u);
    EXPECT_EQ(entries[0].rows, *m.layers[0].legend_at(2500));

    // Just past the min scale, layer 6 drops out of both lists.
    EXPECT_EQ(r::layout::legend_layer_positions(m, 2501), (std::vector<std::uint64_t>{0, 3}));
    EXPECT_EQ(r::layout::legend_entries(m, 2501).size(), 1u);
}

}  // namespace layer_lists_test
