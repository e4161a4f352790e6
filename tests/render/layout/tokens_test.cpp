// Layout texts filled for their page, tick values by their step and the
// decimal comma.
#include "render/layout/tokens.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "map/layout/layout.hpp"
#include "map/layout/placeholders.hpp"
#include "map/map.hpp"

namespace orvella::render::layout {
namespace {

map::Layout tk_layout(bool decimal_comma) {
    map::Layout l;
    l.name = "Atlas";
    l.width = 210;
    l.height = 297;
    l.decimal_comma = decimal_comma;
    return l;
}

map::Map tk_map() {
    map::Map m;
    m.name = "World";
    for (std::uint32_t id = 1; id <= 3; ++id) {
        map::Layer layer;
        layer.id = id;
        layer.name = "layer " + std::to_string(id);
        // Layer 2 is the one left out of the {layers} count, which is why three layers print as 2
        // in MapTokens.
        layer.graphics = id == 2;
        layer.visible = id != 3;  // hidden layers count too
        m.layers.push_back(std::move(layer));
    }
    return m;
}

// A frame on the equator whose texts print 1:`scale`.
FrameContext tk_frame(const map::Map& m, double scale) {
    // The frame is given the address of the map, so callers pass a named map that lives through
    // the fill_text call. The last field is the scale times a fixed factor, which fill_text must
    // undo to print the scale.
    return FrameContext{&m, 0.0, 0.0, scale * 0.0002645833333333333};
}

TEST(LayoutTokens, PageTokens) {
    struct Case {
        std::uint64_t number, count;
        const char* want;
    };
    // A zero number or zero count reads as 1, so an unset page still prints as a page of a
    // one-page set.
    for (const Case c : {Case{0, 0, "1 of 1"}, Case{3, 12, "3 of 12"}, Case{1, 0, "1 of 1"}}) {
        const PageInfo page{"p", c.number, c.count};
        EXPECT_EQ(fill_text("{page} of {pages}", tk_layout(false), page, {}), c.want);
    }
    const PageInfo named{"North {layout}", 1, 1};
    // The page name goes in before {layout} is filled, so a token inside the name is filled too.
    // Token names are case-sensitive, and an unknown or unclosed token stays in the text as
    // written.
    EXPECT_EQ(fill_text("{pageName}", tk_layout(false), named, {}), "North Atlas");
    EXPECT_EQ(fill_text("{layout}: {Page} {scale", tk_layout(false), named, {}),
              "Atlas: {Page} {scale");
    // A page name holding a map token is filled by the map step.
    const PageInfo mapped{"{map} sheet", 1, 1};
    const map::Map m = tk_map();
    EXPECT_EQ(fill_text("{pageName}", tk_layout(false), mapped, tk_frame(m, 1000)), "World sheet");
}

TEST(LayoutTokens, WithoutAMap) {
    // Without a map the scale and layer count print as 0, the name and projection as nothing, and
    // the centre as the origin. Both settings expect the same text: the decimal comma does not
    // reach the coordinates.
    for (bool comma : {false, true}) {
        EXPECT_EQ(fill_text("{scale}|{layers}|{map}|{crs}|{center}", tk_layout(comma), {}, {}),
                  "1:0|0|||0.0000\u00B0 E  0.0000\u00B0 N");
    }
}

TEST(LayoutTokens, MapTokens) {
    const map::Map m = tk_map();
    EXPECT_EQ(fill_text("{scale}", tk_layout(false), {}, tk_frame(m, 6'300'000)), "1:6,300,000");
    EXPECT_EQ(fill_text("{scale}", tk_layout(true), {}, tk_frame(m, 6'300'000)), "1:6.300.000");
    // The scale is rounded to a whole number before grouping, so the .3 disappears and the only
    // mark left is the thousands point.
    EXPECT_EQ(fill_text("{scale}", tk_layout(true), {}, tk_frame(m, 37'795.3)), "1:37.795");
    EXPECT_EQ(fill_text("{map} {crs} {layers}", tk_layout(false), {}, tk_frame(m, 1000)),
              "World Web Mercator 2");

    // The centre is unprojected, and the scale is that of the ground there.
    const auto xy = m.project_lon_lat(10, 60);
    ASSERT_TRUE(xy);
    // Web Mercator stretches lengths by 1 / cos(latitude). At 60 degrees the cosine is 0.5, so a
    // frame set up for 1:100,000 prints 1:50,000.
    const FrameContext north{&m, xy->x, xy->y, 100000 * 0.0002645833333333333};
    EXPECT_EQ(fill_text("{center}", tk_layout(false), {}, north),
              "10.0000\u00B0 E  60.0000\u00B0 N");
    EXPECT_EQ(fill_text("{scale}", tk_layout(false), {}, north), "1:50,000");

    map::Map robinson = tk_map();
    robinson.projection = map::MapProjection::custom("robinson");
    EXPECT_EQ(fill_text("{crs}", tk_layout(false), {}, tk_frame(robinson, 1000)),
              robinson.projection.title());
    // Without this check the comparison above would also pass if both texts were empty.
    EXPECT_NE(robinson.projection.title(), "");
}

TEST(LayoutTokens, DateAndTimeFromTheClock) {
    auto now = [] {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
        const auto [date, time] = map::layout::date_time_text(static_cast<std::uint64_t>(s));
        return date + " " + time;
    };
    // The clock is read on both sides of the call, because the minute may change while the text is
    // being filled; the result may then match either reading.
    const std::string before = now();
    const std::string got = fill_text("{date} {time}", tk_layout(false), {}, {});
    const std::string after = now();
    EXPECT_TRUE(got == before || got == after) << got;
    EXPECT_EQ(got.size(), 16u);
}

TEST(LayoutTokens, FormatByStep) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value, step;
        const char* want;
    };
    // The step sets the number of decimals, at most six, and trailing zeros after the point are
    // dropped: step 0.25 allows two, yet 2.5 stays 2.5. Zeros of whole numbers stay, as in 1200.
    // Halves go to the even digit, so 2.5 at step 1 gives 2, where format_ticks gives 3. A zero or
    // NaN step still yields a plain number.
    const Case cases[] = {
        {2.5, 0.25, "2.5"},     {3, 0.5, "3"},
        {1200, 200, "1200"},    {0.0001234, 0.0000001, "0.000123"},
        {10, 0, "10"},          {0.30000000000000004, 0.1, "0.3"},
        {0.125, 0.25, "0.12"},  // an exact half to the even digit
        {0.375, 0.25, "0.38"},  {2.5, 1, "2"},
        {-1.25, 0.05, "-1.25"}, {0.333333, 1.0 / 3, "0.33"},
        {2.5, kNaN, "2.5"},     {-0.0, 1, "0"},
        {-0.001, 1, "0"},       {1e6, 250000, "1000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_by_step(c.value, c.step), c.want) << c.value;
}

TEST(LayoutTokens, DecimalComma) {
    EXPECT_EQ(text::decimal_comma("1,234,567.89", true), "1.234.567,89");
    EXPECT_EQ(text::decimal_comma("1,234,567.89", false), "1,234,567.89");
    EXPECT_EQ(text::decimal_comma("no marks", true), "no marks");
    EXPECT_EQ(text::swap_separators("1,234.5"), "1.234,5");
    // Adjacent marks are swapped one by one, and the degree sign before them passes through
    // unchanged.
    EXPECT_EQ(text::swap_separators("\u00B0.,"), "\u00B0,.");
}

}  // namespace
}  // namespace orvella::render::layout
