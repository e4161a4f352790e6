/*
 * Checks the small helpers behind map drawing on hand-made values: choosing the piece of a line to
 * label, deciding which label classes and layers apply at a scale, splitting interleaved samples
 * into bands, and formatting and placing colour bar ticks. The tests share nothing but an identity
 * view function, so they can run in any order. Many inputs sit exactly on a limit, tie with
 * another value or are NaN, because the helpers choose by comparison and the outcome at those
 * points has to stay fixed.
 */
#include "render/draw/steps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "map/map.hpp"
#include "render/layout/tokens.hpp"

namespace orvella::render {
namespace steps_test {

// Identity projection: map coordinates equal pixels, so the expected pieces can be read straight
// off the input lines. It gives a result for every point.
std::optional<std::array<double, 2>> flat_view(double x, double y) {
    return std::array<double, 2>{x, y};
}

TEST(DrawSteps, PolylineLengthSumsSegments) {
    // The segments measure 5 (a 3-4-5 triangle) and 6.
    EXPECT_FLOAT_EQ(polyline_length(ScreenPolyline{{0, 0}, {3, 4}, {3, 10}}), 11);
    // The sign bit is tested because -0 and 0 compare equal, so an ordinary equality check could
    // not tell them apart.
    EXPECT_TRUE(std::signbit(polyline_length(ScreenPolyline{{1, 1}})));  // nothing summed: −0
}

TEST(DrawSteps, LongerPolylineKeepsTheLaterOfEqualLengths) {
    const ScreenPolyline a{{0, 0}, {10, 0}};
    const ScreenPolyline b{{0, 5}, {0, 15}};
    const ScreenPolyline c{{0, 0}, {0, 3}};
    // Both lines are 10 long, so the second argument wins; swapping the arguments swaps the
    // answer.
    EXPECT_EQ(longer_polyline(a, b), b);
    EXPECT_EQ(longer_polyline(b, a), a);
    EXPECT_EQ(longer_polyline(a, c), a);
    EXPECT_EQ(longer_polyline(c, a), a);
    // A NaN length sorts above every number under the total order.
    const ScreenPolyline nan_piece{{0, 0}, {std::nanf(""), 0}};
    const ScreenPolyline kept = longer_polyline(a, nan_piece);
    // The pieces cannot be compared with ==, as NaN differs from itself; size and the NaN
    // coordinate are checked instead.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(std::isnan(kept[1].x));
    // The lengths are 10, 3 and 10, so the same tie rule applied along the list ends on b.
    EXPECT_EQ(label_piece({a, c, b}), b);
    EXPECT_FALSE(label_piece({}));
}

TEST(DrawSteps, LongestVisiblePieceOverTheParts) {
    const geom::Extent view{0, 0, 100, 100};
    // The fallback is 1 long, and a visible piece has to compete with that length. This is why the
    // part that only touches the view at (100, 100), clipped to length 0, loses to it.
    const ScreenPolyline start{{1, 1}, {2, 1}};
    struct Case {
        const char* name;
        std::vector<geom::Line> parts;
        std::optional<geom::Extent> extent;
        ScreenPolyline expected;
    };
    // With the identity view, clipping to 100 by 100 cuts the line from x = 50 to 150 at x = 100.
    // An absent extent turns the box test off, whereas an invalid one rejects every part.
    const std::vector<Case> cases = {
        {"outside gives the start", {{{200, 200}, {300, 300}}}, view, start},
        {"clipped part", {{{50, 50}, {150, 50}}}, view, {{50, 50}, {100, 50}}},
        {"equal pieces: the later",
         {{{10, 10}, {30, 10}}, {{10, 20}, {30, 20}}},
         view,
         {{10, 20}, {30, 20}}},
        {"longest of two",
         {{{10, 10}, {60, 10}}, {{10, 20}, {30, 20}}},
         view,
         {{10, 10}, {60, 10}}},
        {"touching box counts",
         {{{100, 100}, {100, 140}}},
         view,
         start},  // kept, but its piece is a single point
        {"invalid extent skips every part", {{{10, 10}, {60, 10}}}, geom::Extent::empty(), start},
        {"globe looks at every part", {{{10, 10}, {60, 10}}}, std::nullopt, {{10, 10}, {60, 10}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(longest_visible_piece(c.parts, start, c.extent, flat_view, 100, 100), c.expected)
            << c.name;
    }
    // The part's box ignores non-finite points, and a part whose box misses the
    // extent is skipped before it is projected.
    int calls = 0;
    // Counts projections, because getting the start back would not show whether the part was
    // skipped or was projected and then clipped away.
    const ViewTransform counting = [&](double x, double y) {
        ++calls;
        return flat_view(x, y);
    };
    const std::vector<geom::Line> far = {{{500, 500}, {std::nan(""), 50}, {600, 600}}};
    EXPECT_EQ(longest_visible_piece(far, start, view, counting, 100, 100), start);
    EXPECT_EQ(calls, 0);
}

TEST(DrawSteps, ApplicableClasses) {
    // Two names differ only in letter case. A class field of "name" resolves to index 1, the first
    // match, and an unknown field gives 3, the number of fields.
    const std::vector<data::Field> fields = {{"id", data::FieldType::Integer, {}},
                                             {"Name", data::FieldType::Text, {}},
                                             {"NAME", data::FieldType::Text, {}}};
    map::LabelClass named;
    named.field = "name";
    map::LabelClass missing;
    missing.field = "label";
    map::LabelClass hidden = named;
    hidden.visible = false;
    map::LabelClass scaled = named;
    // Scales are denominators, so min_scale is the larger number: this class applies from 1000 up
    // to 50000.
    scaled.min_scale = 50000;
    scaled.max_scale = 1000;
    map::LabelClass near = named;
    near.closest = 10;
    near.farthest = 100;
    const std::vector<map::LabelClass> classes = {named, missing, hidden, scaled, near};
    struct Case {
        double scale, distance;
        std::vector<labels::ClassUse> expected;
    };
    // Each expected entry pairs whether the class applies with its field index, in the order of
    // the classes. A NaN scale or distance fails every limit, so only the class without limits
    // still applies in the last row.
    const std::vector<Case> cases = {
        {20000, 50, {{true, 1}, {false, 3}, {false, 1}, {true, 1}, {true, 1}}},
        {50000, 10, {{true, 1}, {false, 3}, {false, 1}, {true, 1}, {true, 1}}},  // limits inclusive
        {50001, 5, {{true, 1}, {false, 3}, {false, 1}, {false, 1}, {false, 1}}},
        {std::nan(""), std::nan(""), {{true, 1}, {false, 3}, {false, 1}, {false, 1}, {false, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(labels::applicable_classes(classes, fields, c.scale, c.distance), c.expected)
            << c.scale;
    }
}

TEST(DrawSteps, LayersInGroupsAndGroupOpacity) {
    map::Map m;
    // The returned reference points into the layer vector and is invalidated when a later
    // push_back reallocates it, so each caller uses it within the same statement.
    auto add_layer = [&](std::uint32_t id, std::string name,
                         geom::GeometryType type) -> map::Layer& {
        map::Layer layer;
        layer.id = id;
        layer.name = std::move(name);
        layer.dataset.geometry_type = type;
        m.layers.push_back(std::move(layer));
        return m.layers.back();
    };
    add_layer(1, "roads", geom::GeometryType::Polyline).mask = "CITY";
    add_layer(2, "City", geom::GeometryType::Polygon).visible = false;  // masks count even hidden
    add_layer(3, "towns", geom::GeometryType::Point).min_scale = 10000;
    add_layer(4, "grouped", geom::GeometryType::Point);
    add_layer(5, "hidden", geom::GeometryType::Point).visible = false;
    map::LayerGroup group;
    group.id = 10;
    group.children = {4};
    group.max_scale = 5000;
    group.transparency = 40;
    m.groups.push_back(group);
    map::LayerGroup clear_group;
    clear_group.id = 11;
    clear_group.children = {3};
    clear_group.transparency = 0;
    m.groups.push_back(clear_group);

    // At 20000 layer 3 is beyond its own min_scale of 10000. At 1000 layer 4 drops out because its
    // group stops at a max_scale of 5000.
    EXPECT_EQ(layers_in_groups(m, std::vector<double>{20000}), (std::set<std::uint32_t>{1, 2, 4}));
    EXPECT_EQ(layers_in_groups(m, std::vector<double>{1000}), (std::set<std::uint32_t>{1, 2, 3}));
    // Several scales give the union of their answers: layer 4 comes from 20000 and layer 3 from
    // 1000.
    EXPECT_EQ(layers_in_groups(m, std::vector<double>{1000, 20000}),
              (std::set<std::uint32_t>{1, 2, 3, 4}));
    // NaN meets no scale limit, which removes layers 3 and 4; without any scale, even layers 1 and
    // 2 are left out.
    EXPECT_EQ(layers_in_groups(m, std::vector<double>{std::nan("")}),
              (std::set<std::uint32_t>{1, 2}));
    EXPECT_TRUE(layers_in_groups(m, {}).empty());

    const auto opacity = group_opacity(m);
    // Layer 3 has no entry because its group's transparency is 0, so a lookup that finds nothing
    // means fully opaque.
    ASSERT_EQ(opacity.size(), 1u);
    EXPECT_FLOAT_EQ(opacity.at(4), 0.6f);
    // Transparency is a percentage: 40 leaves 1 - 0.4 = 0.6, and a value above 100 is held at
    // opacity 0 instead of going negative.
    m.groups[0].transparency = 250;
    EXPECT_FLOAT_EQ(group_opacity(m).at(4), 0.0f);
}

TEST(DrawSteps, BandStatisticsTakeEveryBandsThSample) {
    // Samples are interleaved by pixel, so with three bands, band b owns indices b, b + 3 and b +
    // 6.
    const std::vector<float> samples = {1, 10, 100, 2, 20, 200, 3, 30, std::nanf("")};
    const auto stats = raster::band_statistics(samples, 3, 0, 2);
    ASSERT_EQ(stats.size(), 3u);
    EXPECT_EQ(stats[0], data::sample_statistics(std::vector<float>{1, 2, 3}));
    EXPECT_EQ(stats[1], data::sample_statistics(std::vector<float>{10, 20, 30}));
    EXPECT_EQ(stats[2], data::sample_statistics(std::vector<float>{100, 200, std::nanf("")}));
    EXPECT_EQ(stats[0].count, 3u);
    // The last two arguments are an inclusive, zero-based band range: 1 to 1 is the middle band
    // alone, and 2 to 3 below runs past the third band and gives nothing.
    const auto second = raster::band_statistics(samples, 3, 1, 1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], stats[1]);
    EXPECT_TRUE(
        raster::band_statistics(samples, 0, 0, 0).empty());  // no bands: no answer, no crash
    EXPECT_TRUE(raster::band_statistics(samples, 3, 2, 3).empty());
}

TEST(DrawSteps, DecimalComma) {
    EXPECT_EQ(text::swap_separators("1,234.5"), "1.234,5");
    // Both separators change in one pass, since replacing one after the other would merge them;
    // the non-ASCII letters pass through unchanged.
    EXPECT_EQ(text::swap_separators("ä.ö,"), "ä,ö.");
}

TEST(DrawSteps, ColorbarTickTextsAndPositions) {
    struct Case {
        std::vector<double> values;
        int decimals;
        std::vector<std::string> texts;
    };
    // 0.25 is exact in binary and so a true tie, which rounding to even would print as 0.2. The
    // sign of -0.04 is dropped once it rounds to zero, and negative decimals count as 0.
    const std::vector<Case> cases = {
        {{0, 2.5, 5}, 1, {"0.0", "2.5", "5.0"}},
        {{-0.04}, 1, {"0.0"}},
        {{0.25, -0.25}, 1, {"0.3", "-0.3"}},  // halves away from zero
        {{1234.5678}, 9, {"1234.567800"}},    // at most 6 decimals
        {{7.6}, -2, {"8"}},
    };
    for (const Case& c : cases) {
        const auto ticks = layout::format_ticks(c.values, c.decimals);
        ASSERT_EQ(ticks.size(), c.texts.size());
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_EQ(ticks[i].first, c.values[i]);
            EXPECT_EQ(ticks[i].second, c.texts[i]);
        }
    }
    const auto ticks = layout::format_ticks(std::vector<double>{0, 2.5, 10}, 1);
    // The arguments are the start and the length of the range, so 2.5 sits at (2.5 - 0) / 10 =
    // 0.25.
    auto positions = layout::tick_positions(ticks, 0, 10);
    ASSERT_EQ(positions.size(), 3u);
    EXPECT_FLOAT_EQ(positions[1].first, 0.25f);
    EXPECT_FLOAT_EQ(positions[2].first, 1.0f);
    // A range that is not positive cannot be divided by, so every tick goes to the middle.
    for (double range : {0.0, -1.0, std::nan("")}) {
        for (const auto& p : layout::tick_positions(ticks, 5, range)) EXPECT_EQ(p.first, 0.5f);
    }
    // The texts are edited in place, so the call that must leave them alone has to run first.
    layout::decimal_comma_ticks(positions, false);
    EXPECT_EQ(positions[1].second, "2.5");
    layout::decimal_comma_ticks(positions, true);
    EXPECT_EQ(positions[1].second, "2,5");
}

}  // namespace steps_test
}  // namespace orvella::render
