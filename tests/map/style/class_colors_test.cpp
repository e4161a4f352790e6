/*
 * Checks how ramps turn into class colours and how those colours reach renderer classes and stop
 * texts. class_color maps a class index and count to a colour; append_value_classes and
 * append_break_classes are expected to give consecutive classes the same colours while adding to a
 * list that may already hold entries. Custom three-stop ramps let expected colours be worked out
 * by hand.
 */
#include "map/style/class_colors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style_helpers.hpp"

namespace orvella::map::symbology {
namespace {

using orvella::tests::hex;

RampName class_colors_custom(RampKind kind) {
    std::vector<InputStop> stops;
    // The stops carry no position and are expected to spread evenly, which puts the red one at
    // 0.5.
    for (auto c : {"000000", "FF0000", "FFFFFF"}) stops.push_back(InputStop{std::nullopt, hex(c)});
    return RampName(Ramp::create("Three", kind, std::move(stops)).value());
}

TEST(ClassColorsTest, ClassColorTable) {
    const RampName harbour(Preset::Harbour);
    const RampName viridis(Preset::Viridis);
    const RampName qualitative = class_colors_custom(RampKind::Qualitative);
    const RampName sequential = class_colors_custom(RampKind::Sequential);
    struct Case {
        const char* name;
        const RampName* ramp;
        std::size_t i, n;
        Color want;
    };
    // Harbour repeats after ten colours, so index 10 gives colour 0, and the qualitative ramp
    // repeats after its three stops: 4 mod 3 = 1. The others take position i / (n - 1), such as 3
    // / 4 = 0.75; a preset with n of 0 or 1 is expected to use 0.6 instead.
    const Case cases[] = {
        {"harbour first", &harbour, 0, 12, hex("3B7DD8")},
        {"harbour 11th wraps to the first", &harbour, 10, 12, hex("3B7DD8")},
        {"harbour 10th", &harbour, 9, 12, hex("D95D5D")},
        {"preset lone class at 0.6", &viridis, 0, 1, viridis.color_at(0.6)},
        {"preset no classes at 0.6", &viridis, 0, 0, viridis.color_at(0.6)},
        {"two classes: first end", &viridis, 0, 2, viridis.color_at(0.0)},
        {"two classes: last end", &viridis, 1, 2, viridis.color_at(1.0)},
        {"qualitative 5 classes, stop 0", &qualitative, 3, 5, hex("000000")},
        {"qualitative 5 classes, stop 1", &qualitative, 4, 5, hex("FF0000")},
        {"qualitative 5 classes, stop 2", &qualitative, 2, 5, hex("FFFFFF")},
        {"sequential 5 classes at 0.25", &sequential, 1, 5, sequential.color_at(0.25)},
        {"sequential 5 classes at 0.75", &sequential, 3, 5, sequential.color_at(0.75)},
        {"sequential, one class per stop", &sequential, 1, 3, hex("FF0000")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ramp->class_color(c.i, c.n), c.want) << c.name;
}

TEST(ClassColorsTest, ValueClassesByGeometry) {
    Symbol base;
    // The unusual alpha shows where the base opacity is carried over: only the polygon fill is
    // expected to keep 77.
    base.fill = Color::rgba(1, 2, 3, 77);
    base.stroke = hex("102030");
    base.stroke_width = 1.5f;
    base.size = 9.f;
    const RampName harbour(Preset::Harbour);
    struct Case {
        geom::GeometryType geometry;
        Color fill, stroke;
    };
    const Case cases[] = {
        // #3B7DD8 with each channel x 0.6, rounded: 59 -> 35, 125 -> 75, 216 -> 130.
        {geom::GeometryType::Polygon, Color::rgba(0x3B, 0x7D, 0xD8, 77), hex("234B82")},
        {geom::GeometryType::Polyline, hex("3B7DD8"), hex("3B7DD8")},
        {geom::GeometryType::Point, hex("3B7DD8"), hex("102030")},
        {geom::GeometryType::None, hex("3B7DD8"), hex("102030")},
    };
    for (const Case& c : cases) {
        std::vector<Renderer::UniqueClass> out{{"existing", base}};
        // Numbering starts at class 10 of 12, so value a wraps to the first Harbour colour. The
        // existing entry must stay in front.
        append_value_classes({"a", "b"}, 10, 12, harbour, base, c.geometry, out);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[1].value, "a");
        EXPECT_EQ(out[1].symbol.fill, c.fill) << geom::geometry_type_name(c.geometry);
        EXPECT_EQ(out[1].symbol.stroke, c.stroke) << geom::geometry_type_name(c.geometry);
        EXPECT_EQ(out[1].symbol.stroke_width, 1.5f);
        EXPECT_EQ(out[1].symbol.size, 9.f);
        // Class index 11: the second palette colour.
        EXPECT_EQ(out[2].value, "b");
        // Alpha is forced to 255 because the polygon case keeps 77 in its fill; only the channels
        // are compared.
        EXPECT_EQ(
            Color::rgba(out[2].symbol.fill.r, out[2].symbol.fill.g, out[2].symbol.fill.b, 255),
            hex("E87A41"));
    }
}

TEST(ClassColorsTest, BreakClassesStopAtTheLimit) {
    const RampName greys(Preset::Greys);
    const std::vector<double> breaks = {1, 2, 3, 4};
    std::vector<UniqueValue> out;
    // Break 1 becomes class 2 of 5, position 2 / 4 = 0.5, and the limit of 2 leaves breaks 3 and 4
    // out.
    append_break_classes(breaks, 2, 5, greys, 2, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (UniqueValue{1, hex("8E8E8E")}));
    EXPECT_EQ(out[1], (UniqueValue{2, greys.class_color(3, 5)}));
    append_break_classes(breaks, 0, 5, greys, 0, out);
    EXPECT_EQ(out.size(), 2u);
    // A limit above the number of breaks adds all four; the last is class 3 of 4, at the end of
    // the ramp.
    append_break_classes(breaks, 0, 4, greys, 99, out);
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(out[5], (UniqueValue{4, hex("222222")}));
}

TEST(ClassColorsTest, StopTexts) {
    const std::vector<RampStop> stops = {{0.0, Color::rgb(255, 0, 0)},
                                         {0.25, Color::rgba(255, 0, 0, 128)},
                                         {1.0, Color::rgb(0x0a, 0xbc, 0xde)}};
    // With true the positions are left out. Alpha appears as two more digits only when it isn't
    // FF: 128 gives 80.
    EXPECT_EQ(stop_texts(stops, true), (std::vector<StopFile>{{std::nullopt, "#FF0000"},
                                                              {std::nullopt, "#FF000080"},
                                                              {std::nullopt, "#0ABCDE"}}));
    EXPECT_EQ(stop_texts(stops, false),
              (std::vector<StopFile>{{0.0, "#FF0000"}, {0.25, "#FF000080"}, {1.0, "#0ABCDE"}}));
}

}  // namespace
}  // namespace orvella::map::symbology
