// The World Atlas sample: its layers per worldview, their styles and labels,
// the bookmarks and the opening view.
#include "engine/project/sample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "map/map.hpp"
#include "map/worldview.hpp"

namespace orvella::engine {
namespace sample_test_helpers {

// Built once per worldview: the sample is large enough that rebuilding it in
// every test would slow the program down for nothing.
const Project& atlas(map::Worldview view) {
    static const Project by_default = sample::world_atlas(map::Worldview::Default);
    static const Project by_china = sample::world_atlas(map::Worldview::China);
    return view == map::Worldview::China ? by_china : by_default;
}

const map::Layer& layer_named(const Project& p, const char* name) {
    const map::Layer* l = p.maps.at(0).find_layer_by_name(name);
    if (!l) throw std::runtime_error(std::string("no layer ") + name);
    return *l;
}

std::vector<std::string> names_of(const map::Layer& l) {
    const auto field = l.dataset.field_index("name");
    if (!field) return {};
    return l.dataset.value_texts(*field, {});
}

bool same_color(map::Color a, map::Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

TEST(WorldAtlasSample, BuildsOneMapOfFourLayersPerWorldview) {
    struct Case {
        map::Worldview view;
        std::size_t countries;
    };
    for (const Case c : {Case{map::Worldview::Default, 177}, Case{map::Worldview::China, 173}}) {
        SCOPED_TRACE(std::string(c.view.name()));
        const Project& p = atlas(c.view);
        EXPECT_EQ(p.name, "World Atlas");
        ASSERT_EQ(p.maps.size(), 1u);
        const map::Map& m = p.maps[0];
        EXPECT_EQ(m.name, "World");
        EXPECT_EQ(m.basemap, map::Basemap::Ocean);
        ASSERT_EQ(m.layers.size(), 4u);
        // Ids follow the order the layers were read in; the drawing order puts
        // points over lines over polygons, lakes over the countries.
        std::vector<std::pair<std::uint32_t, std::string>> order;
        for (const auto& l : m.layers) order.emplace_back(l.id, l.name);
        const std::vector<std::pair<std::uint32_t, std::string>> want = {
            {4, "Cities"}, {3, "Rivers"}, {2, "Lakes"}, {1, "Countries"}};
        EXPECT_EQ(order, want);

        const auto& countries = layer_named(p, "Countries");
        EXPECT_EQ(countries.dataset.feature_count(), c.countries);
        EXPECT_EQ(countries.dataset.geometry_type, geom::GeometryType::Polygon);
        const auto names = names_of(countries);
        const bool has_taiwan = std::find(names.begin(), names.end(), "Taiwan") != names.end();
        EXPECT_EQ(has_taiwan, c.view == map::Worldview::Default);
        EXPECT_EQ(layer_named(p, "Lakes").dataset.feature_count(), 25u);
        EXPECT_EQ(layer_named(p, "Lakes").dataset.geometry_type, geom::GeometryType::Polygon);
        EXPECT_EQ(layer_named(p, "Rivers").dataset.feature_count(), 13u);
        EXPECT_EQ(layer_named(p, "Rivers").dataset.geometry_type, geom::GeometryType::Polyline);
        EXPECT_EQ(layer_named(p, "Cities").dataset.feature_count(), 243u);
        EXPECT_EQ(layer_named(p, "Cities").dataset.geometry_type, geom::GeometryType::Point);
        EXPECT_GE(m.next_layer_id, 5u);
    }
    // Both worldviews share everything but the countries.
    EXPECT_EQ(sample::lakes_text().size(), 10959u);
    EXPECT_EQ(sample::rivers_text().size(), 20791u);
    EXPECT_EQ(sample::cities_text().size(), 51002u);
    EXPECT_NE(sample::countries_text(map::Worldview::Default),
              sample::countries_text(map::Worldview::China));
}

TEST(WorldAtlasSample, StylesEachLayerAsTheAtlasShowsIt) {
    const Project& p = atlas(map::Worldview::Default);

    const auto& countries = layer_named(p, "Countries");
    const auto* grad = std::get_if<map::Renderer::Graduated>(&countries.renderer.kind);
    ASSERT_NE(grad, nullptr);
    EXPECT_EQ(grad->field, "pop_est");
    EXPECT_EQ(grad->method, map::Classification::NaturalBreaks);
    EXPECT_EQ(grad->ramp, map::RampName(map::Preset::Lagoon));
    ASSERT_EQ(grad->symbols.size(), 5u);
    ASSERT_EQ(grad->breaks.size(), 5u);
    EXPECT_TRUE(std::is_sorted(grad->breaks.begin(), grad->breaks.end()));
    for (const auto& s : grad->symbols) {
        EXPECT_TRUE(same_color(s.stroke, map::Color::from_rgb24(0x7D8C96)));
        EXPECT_FLOAT_EQ(s.stroke_width, 0.6f);
    }
    // The ramp colours the classes: no two alike, none left at the base grey.
    for (std::size_t i = 0; i < grad->symbols.size(); ++i) {
        EXPECT_FALSE(same_color(grad->symbols[i].fill, map::Color::from_rgb24(0xC8C8C8))) << i;
        for (std::size_t j = i + 1; j < grad->symbols.size(); ++j) {
            EXPECT_FALSE(same_color(grad->symbols[i].fill, grad->symbols[j].fill)) << i << " " << j;
        }
    }
    EXPECT_TRUE(countries.labels.enabled);
    EXPECT_EQ(countries.labels.default_class.field, "name");
    EXPECT_FLOAT_EQ(countries.labels.default_class.size, 8.5f);
    EXPECT_TRUE(same_color(countries.labels.default_class.color, map::Color::from_rgb24(0x333A44)));
    EXPECT_TRUE(countries.labels.classes.empty());

    struct SingleCase {
        const char* layer;
        std::uint32_t fill;
        std::uint32_t stroke;
        float width;
    };
    for (const auto& c : {SingleCase{"Lakes", 0x9CC6E0, 0x6EA4C8, 0.5f},
                          SingleCase{"Rivers", 0x4F8FC6, 0x4F8FC6, 1.2f}}) {
        SCOPED_TRACE(c.layer);
        const auto& l = layer_named(p, c.layer);
        const auto* single = std::get_if<map::Renderer::Single>(&l.renderer.kind);
        ASSERT_NE(single, nullptr);
        EXPECT_TRUE(same_color(single->symbol.fill, map::Color::from_rgb24(c.fill)));
        EXPECT_TRUE(same_color(single->symbol.stroke, map::Color::from_rgb24(c.stroke)));
        EXPECT_FLOAT_EQ(single->symbol.stroke_width, c.width);
        // Labels stay as a new layer has them.
        EXPECT_EQ(l.labels, map::Labeling::default_for(l.dataset));
    }

    const auto& cities = layer_named(p, "Cities");
    const auto* prop = std::get_if<map::Renderer::Proportional>(&cities.renderer.kind);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->field, "pop_max");
    EXPECT_FLOAT_EQ(prop->min_size, 3.5f);
    EXPECT_FLOAT_EQ(prop->max_size, 18.f);
    EXPECT_LT(prop->min, prop->max);
    EXPECT_TRUE(same_color(prop->base.fill, map::Color::rgba(0xE0, 0x6A, 0x3B, 0xDC)));
    EXPECT_TRUE(same_color(prop->base.stroke, map::Color::from_rgb24(0xFFFFFF)));
    EXPECT_FLOAT_EQ(prop->base.stroke_width, 0.8f);
    EXPECT_FLOAT_EQ(prop->base.size, 6.f);
    EXPECT_FALSE(cities.labels.enabled);
    EXPECT_EQ(cities.labels.default_class.field, "name");
    EXPECT_FLOAT_EQ(cities.labels.default_class.size, 8.f);
    EXPECT_TRUE(cities.labels.default_class.bold);
    EXPECT_TRUE(same_color(cities.labels.default_class.color, map::Color::from_rgb24(0x5A2A14)));
}

TEST(WorldAtlasSample, OpensOnTheWorldWithFiveBookmarks) {
    const map::Map& m = atlas(map::Worldview::China).maps[0];
    EXPECT_EQ(m.camera.center[0], 1113194.9079327357);
    EXPECT_EQ(m.camera.center[1], 2037548.5447506013);
    EXPECT_EQ(m.camera.res, 26000.0);
    EXPECT_EQ(m.camera.bearing, 0.0);
    EXPECT_EQ(m.camera.pitch, 0.0);
    // The opening view is 10°E 18°N.
    const auto lonlat = m.center_lon_lat();
    EXPECT_NEAR(lonlat.x, 10.0, 1e-9);
    EXPECT_NEAR(lonlat.y, 18.0, 1e-9);

    struct Row {
        const char* name;
        double x, y, res, lon, lat;
    };
    const Row rows[] = {
        {"World", 1113194.9079327357, 1689200.1396078924, 26000, 10, 15},
        {"Europe", 1335833.8895192828, 6446275.841017158, 5200, 12, 50},
        {"Africa", 2115070.325072198, 222684.20850554455, 8500, 19, 2},
        {"Americas", -8905559.263461886, 1345708.4084091093, 15000, -80, 12},
        {"East Asia", 13135699.913606282, 3763310.6271446524, 6500, 118, 32},
    };
    ASSERT_EQ(m.bookmarks.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& b = m.bookmarks[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(b.name, rows[i].name);
        EXPECT_EQ(b.description, "");
        EXPECT_EQ(b.camera.center[0], rows[i].x);
        EXPECT_EQ(b.camera.center[1], rows[i].y);
        EXPECT_EQ(b.camera.res, rows[i].res);
        EXPECT_EQ(b.camera.bearing, 0.0);
        EXPECT_EQ(b.camera.pitch, 0.0);
        const auto ll = m.unproject(b.camera.center[0], b.camera.center[1]);
        ASSERT_TRUE(ll.has_value());
        EXPECT_NEAR(ll->x, rows[i].lon, 1e-9);
        EXPECT_NEAR(ll->y, rows[i].lat, 1e-9);
    }
}

}  // namespace sample_test_helpers
}  // namespace orvella::engine
