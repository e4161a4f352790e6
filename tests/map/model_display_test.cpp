#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "data/provider.hpp"
#include "map/graphics.hpp"
#include "map/map.hpp"
#include "map/source_testing.hpp"
#include "testing.hpp"

namespace {

using namespace orvella;
using map::Layer;
using map::Map;
using Flags = std::vector<std::uint8_t>;

using orvella::tests::kInf;
using orvella::tests::kNaN;
// Five points (i, 10 i) with pop = 100 i and kind a/b/a/b/null.
Layer make_layer(std::uint32_t id = 1) {
    data::Dataset ds("towns", geom::GeometryType::Point,
                     {data::Field{"pop", data::FieldType::Integer, {}},
                      data::Field{"kind", data::FieldType::Text, {}}});
    const char* kinds[] = {"a", "b", "a", "b", nullptr};
    for (int i = 0; i < 5; ++i) {
        ds.push_feature(geom::Geometry::point(i, 10.0 * i),
                        {data::Value::integer(100 * i),
                         kinds[i] ? data::Value::text(kinds[i]) : data::Value::null()});
    }
    return Layer::from_dataset(id, std::move(ds));
}

TEST(DisplayState, ScaleRangeTable) {
    using O = std::optional<double>;
    struct Case {
        O min, max;
        double s;
        bool in;
    };
    const Case cases[] = {
        {{}, {}, 1e9, true},    {50000, {}, 60000, false}, {50000, {}, 50000, true},
        {{}, 1000, 999, false}, {{}, 1000, 1000, true},    {50000, 1000, 20000, true},
        {kNaN, {}, 10, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map::scale_range_contains(c.min, c.max, c.s), c.in)
            << c.min.value_or(-1) << " " << c.max.value_or(-1) << " " << c.s;
    }
}

TEST(DisplayState, DefinitionQueryMaskTable) {
    struct Case {
        const char* what;
        std::optional<std::string> query;
        Flags want;
    };
    const Case cases[] = {
        {"no query", std::nullopt, {1, 1, 1, 1, 1}},
        {"blank query", std::string("   "), {1, 1, 1, 1, 1}},
        {"numeric test", std::string("pop >= 200"), {0, 0, 1, 1, 1}},
        {"unknown hides", std::string("kind = 'a'"), {1, 0, 1, 0, 0}},
        {"broken query hides nothing", std::string("pop >>> 'x"), {1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        Layer l = make_layer();
        l.definition_query = c.query;  // as read from a saved project
        EXPECT_EQ(l.definition_query_mask(), c.want) << c.what;
    }
}

TEST(DisplayState, SettingADefinitionQuery) {
    Layer l = make_layer();
    ASSERT_TRUE(l.set_definition_query("pop < 300").has_value());
    EXPECT_EQ(l.definition_query, "pop < 300");
    EXPECT_FALSE(l.definition_query_error().has_value());
    const auto rev = l.revision;

    // A query that does not parse is refused and the old one kept.
    auto bad = l.set_definition_query("pop <");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("the definition query does not parse"), std::string::npos);
    EXPECT_EQ(l.definition_query, "pop < 300");
    EXPECT_EQ(l.revision, rev);
    // An unknown field is refused too.
    EXPECT_FALSE(l.set_definition_query("nosuchfield = 1").has_value());

    // Blank or nothing clears it.
    ASSERT_TRUE(l.set_definition_query("  ").has_value());
    EXPECT_FALSE(l.definition_query.has_value());
    ASSERT_TRUE(l.set_definition_query(std::nullopt).has_value());
    EXPECT_FALSE(l.definition_query.has_value());

    // One read from a saved project is reported for a warning.
    l.definition_query = "kind = ";
    EXPECT_TRUE(l.definition_query_error().has_value());
}

TEST(DisplayState, VisibilityAtAScale) {
    Layer l = make_layer();
    l.definition_query = "pop > 0";
    l.time = map::TimeBinding{"pop", std::pair{0.0, 1.0},
                              std::make_shared<const Flags>(Flags{1, 1, 0}), nullptr};
    l.display_filters = {
        map::DisplayFilter{"far", std::nullopt, 100000.0, "kind = 'b'"},
        map::DisplayFilter{"all", std::nullopt, std::nullopt, "pop < 300 OR pop > 300"},
        map::DisplayFilter{"broken", std::nullopt, std::nullopt, "pop <"},
    };
    // At 1:1,000,000 both working filters apply: a feature must pass both.
    EXPECT_EQ(l.feature_visibility_mask(1e6), (Flags{0, 1, 0, 0, 0}));
    // Zoomed in beyond the first filter's range only the second applies;
    // time flags hide feature 2 and leave those beyond their list alone.
    EXPECT_EQ(l.feature_visibility_mask(1000), (Flags{0, 1, 0, 0, 1}));
}

TEST(DisplayState, LegendAtAScale) {
    Layer l = make_layer();
    l.min_scale = 50000;
    EXPECT_FALSE(l.legend_at(60000).has_value());
    EXPECT_TRUE(l.legend_at(50000).has_value());

    // Unique values: only the classes of the shown features are listed.
    map::Renderer::Unique u;
    u.field = "kind";
    u.classes = {map::Renderer::UniqueClass{"a", map::Symbol{}},
                 map::Renderer::UniqueClass{"b", map::Symbol{}}};
    l.renderer = map::Renderer(u);
    l.min_scale.reset();
    l.definition_query = "kind = 'b'";
    const auto rows = l.legend_at(1000);
    ASSERT_TRUE(rows.has_value());
    ASSERT_FALSE(rows->empty());
    for (const auto& r : *rows) EXPECT_NE(r.label, "a");

    // Nothing shows: no legend.
    l.definition_query = "pop > 99999";
    EXPECT_FALSE(l.legend_at(1000).has_value());

    // A layer without features has no legend.
    Layer empty = Layer::from_dataset(2, data::Dataset("e", geom::GeometryType::Point, {}));
    EXPECT_FALSE(empty.legend_at(1000).has_value());
}

TEST(DisplayState, UnionOfExtents) {
    const geom::Extent a{0, 0, 1, 1};
    const geom::Extent half_empty{5, 5, 4, 9};  // min above max on x
    EXPECT_EQ(map::extent_union(a, half_empty), a);
    EXPECT_EQ(map::extent_union(geom::Extent{}, a), a);
    EXPECT_EQ(map::extent_union(a, geom::Extent{-1, 0.5, 0.5, 3}), (geom::Extent{-1, 0, 1, 3}));
    const auto with_nan = map::extent_union(a, geom::Extent{kNaN, -2, 0.5, 0.5});
    EXPECT_EQ(with_nan.min_x, 0.0);
    EXPECT_EQ(with_nan.min_y, -2.0);
    EXPECT_TRUE(map::extent_union(geom::Extent{}, geom::Extent{}).is_empty());
    EXPECT_EQ(map::extent_union(a, geom::Extent{kInf, kInf, -kInf, -kInf}), a);
    EXPECT_EQ(geom::Extent{}.min_x, kInf);
}

TEST(DisplayState, LayerAndMapExtents) {
    Map m("m");
    m.layers.push_back(make_layer(1));
    m.layers.push_back(make_layer(2));
    m.layers[1].dataset.features_mut()[4].geometry = geom::Geometry::point(100, 100);
    m.layers[0].definition_query = "pop <= 200";

    EXPECT_EQ(m.layers[0].data_extent(), (geom::Extent{0, 0, 4, 40}));
    EXPECT_EQ(m.layers[0].extent(), (geom::Extent{0, 0, 2, 20}));
    EXPECT_EQ(m.visible_extent(), (geom::Extent{0, 0, 100, 100}));
    EXPECT_EQ(m.visible_features_extent(), (geom::Extent{0, 0, 100, 100}));

    // A layer in a hidden group is not shown.
    map::LayerGroup g;
    g.id = 9;
    g.visible = false;
    g.children = {2};
    m.groups.push_back(g);
    EXPECT_FALSE(m.is_shown(m.layers[1]));
    EXPECT_EQ(m.visible_extent(), (geom::Extent{0, 0, 4, 40}));
    EXPECT_EQ(m.visible_features_extent(), (geom::Extent{0, 0, 2, 20}));

    // The selection counts hidden layers and skips positions past the end.
    m.layers[0].selection = {3};
    m.layers[1].selection = {4, 77};
    EXPECT_EQ(m.selection_extent(), (geom::Extent{3, 30, 100, 100}));

    Map none("n");
    EXPECT_TRUE(none.visible_extent().is_empty());
    EXPECT_TRUE(none.selection_extent().is_empty());

    // A read-in-place layer with no features has an empty extent.
    Layer src = Layer::from_dataset(3, data::Dataset("s", geom::GeometryType::Point, {}));
    src.source = source_at("x.geojson");
    src.definition_query = "pop > 1";
    EXPECT_TRUE(src.extent().is_empty());
}

// ---- extent of a layer read in place ----

// A reader that only describes itself.
class DescribedSource : public data::FeatureProvider {
  public:
    explicit DescribedSource(geom::Extent extent) { info_.extent = extent; }
    const data::SourceInfo& info() const override { return info_; }
    std::variant<data::FeatureQueryResult, data::DataError> query(
        const data::FeatureQuery&) const override {
        return data::FeatureQueryResult{};
    }

  private:
    data::SourceInfo info_;
};

TEST(DisplayState, DataExtentOfASourceTable) {
    const geom::Extent features{0, 0, 4, 40};  // make_layer's points
    struct Case {
        const char* what;
        std::optional<geom::Extent> reported;  // none: no reader open
        bool with_features;
        geom::Extent want;
    };
    const Case cases[] = {
        {"valid extent wins", geom::Extent{-10, -20, 100, 200}, true, {-10, -20, 100, 200}},
        {"a point extent is valid", geom::Extent{5, 5, 5, 5}, true, {5, 5, 5, 5}},
        {"inverted: the features'", geom::Extent{10, 0, 0, 10}, true, features},
        {"inverted in y", geom::Extent{0, 10, 10, 0}, true, features},
        {"empty: the features'", geom::Extent{}, true, features},
        {"NaN side: the features'", geom::Extent{kNaN, 0, 10, 10}, true, features},
        {"no reader: the features'", std::nullopt, true, features},
        {"inverted without features", geom::Extent{10, 0, 0, 10}, false, geom::Extent{}},
    };
    for (const auto& c : cases) {
        Layer l = c.with_features ? make_layer() : Layer::from_dataset(1, data::Dataset());
        l.source = source_at("x.fgb");
        if (c.reported) l.source->handle = std::make_shared<DescribedSource>(*c.reported);
        const geom::Extent got = l.data_extent();
        if (c.want.is_empty()) {
            EXPECT_TRUE(got.is_empty()) << c.what;
        } else {
            EXPECT_EQ(got, c.want) << c.what;
        }
        // Without a definition-query filter the layer's extent is the same.
        EXPECT_EQ(l.extent().is_empty(), got.is_empty()) << c.what;
    }
    // The open reader is not part of the saved record.
    map::SourceLayer a = source_at("x.fgb");
    map::SourceLayer b = a;
    b.handle = std::make_shared<DescribedSource>(geom::Extent{0, 0, 1, 1});
    EXPECT_EQ(a, b);
}

// ---- the symbol of one feature ----

map::Symbol sym(std::uint8_t r) {
    return map::Symbol{map::Color::rgb(r, 0, 0), map::Color::rgb(0, r, 0), 1.f, 5.f};
}

map::LineStroke stroke(float width) {
    map::LineStroke s;
    s.width = width;
    return s;
}

std::vector<float> widths(std::span<const map::LineStroke> strokes) {
    std::vector<float> out;
    for (const auto& s : strokes) out.push_back(s.width.value_or(-1.f));
    return out;
}

TEST(FeatureSymbol, ThreeRoads) {
    // Kinds a, b, a, b, null; pop 0, 100, 200, 300, 400.
    Layer base = make_layer();
    base.line_strokes = {stroke(9.f)};
    using W = std::vector<float>;

    // Any other layer: the renderer's symbol and the layer's strokes.
    {
        Layer l = base;
        l.renderer = map::Renderer(map::Renderer::Single{sym(1)});
        const auto s = l.feature_symbol(2);
        EXPECT_EQ(s.symbol, sym(1));
        EXPECT_EQ(widths(s.strokes), W{9.f});
    }
    // Unique Values without strokes of their own: class symbols, layer strokes.
    map::Renderer::Unique u;
    u.field = "kind";
    u.classes = {{"a", sym(10)}, {"b", sym(20)}};
    u.other = sym(30);
    {
        Layer l = base;
        l.renderer = map::Renderer(u);
        EXPECT_EQ(l.feature_symbol(1).symbol, sym(20));
        EXPECT_EQ(widths(l.feature_symbol(1).strokes), W{9.f});
        EXPECT_EQ(l.feature_symbol(4).symbol, sym(30));
    }
    // With strokes for one class: that class draws its own, others the layer's.
    {
        auto with = u;
        with.class_strokes["a"] = {stroke(2.f), stroke(3.f)};
        with.class_strokes["b"] = {};  // an empty entry is no strokes
        Layer l = base;
        l.renderer = map::Renderer(with);
        const struct {
            std::size_t feature;
            map::Symbol symbol;
            W strokes;
        } rows[] = {{0, sym(10), {2.f, 3.f}}, {1, sym(20), {9.f}}, {4, sym(30), {9.f}}};
        for (const auto& r : rows) {
            const auto s = l.feature_symbol(r.feature);
            EXPECT_EQ(s.symbol, r.symbol) << r.feature;
            EXPECT_EQ(widths(s.strokes), r.strokes) << r.feature;
        }
        // Strokes for "all other values" only.
        auto other = u;
        other.other_strokes = {stroke(4.f)};
        l.renderer = map::Renderer(other);
        EXPECT_EQ(widths(l.feature_symbol(4).strokes), W{4.f});
        EXPECT_EQ(widths(l.feature_symbol(0).strokes), W{9.f});
        // A layer without strokes of its own gives none where the class has none.
        l.line_strokes.clear();
        EXPECT_TRUE(l.feature_symbol(0).strokes.empty());
        EXPECT_EQ(widths(l.feature_symbol(4).strokes), W{4.f});
    }
    // Graduated with per-class strokes.
    {
        map::Renderer::Graduated g;
        g.field = "pop";
        g.breaks = {150, 400};
        g.symbols = {sym(40), sym(50)};
        g.class_strokes[1] = {stroke(6.f)};
        Layer l = base;
        l.renderer = map::Renderer(g);
        EXPECT_EQ(l.feature_symbol(0).symbol, sym(40));
        EXPECT_EQ(widths(l.feature_symbol(0).strokes), W{9.f});
        EXPECT_EQ(l.feature_symbol(3).symbol, sym(50));
        EXPECT_EQ(widths(l.feature_symbol(3).strokes), W{6.f});
    }
    // A graphics layer: the feature's own attributes, never strokes.
    {
        data::Dataset ds("g", geom::GeometryType::Polygon,
                         {data::Field{"kind", data::FieldType::Text, {}},
                          data::Field{"fill", data::FieldType::Text, {}},
                          data::Field{"width", data::FieldType::Double, {}}});
        ds.push_feature(
            geom::Geometry::point(0, 0),
            {data::Value::text("polygon"), data::Value::text("#112233"), data::Value::real(4.0)});
        Layer l = Layer::from_dataset(2, std::move(ds));
        l.graphics = true;
        l.line_strokes = {stroke(9.f)};
        l.renderer = map::Renderer(u);
        const auto s = l.feature_symbol(0);
        EXPECT_EQ(s.symbol, map::graphics::symbol_from_attributes(l.dataset, 0));
        EXPECT_EQ(s.symbol.fill, map::Color::rgb(0x11, 0x22, 0x33));
        EXPECT_EQ(s.symbol.stroke_width, 4.f);
        EXPECT_TRUE(s.strokes.empty());
    }
}

}  // namespace
