// Chart elements (bars of a numeric field, largest first) and table
// elements (a layer's first features under a header row).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "data/provider.hpp"
#include "data/shp/source.hpp"
#include "data/shp/write.hpp"
#include "map/layer.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/frame/chunked_test_source.hpp"
#include "render/layout/chart_table_internal.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/layout/drawer_page.hpp"
#include "render/pixmap.hpp"
#include "render/text/measure.hpp"
#include "temp_dir.hpp"

namespace orvella::render::layout {
namespace chart_table_test {

using data::Value;
using map::Color;

// Page colour that shows wherever an element paints nothing. It differs from the bar, band and
// placeholder colours, and its red of 170 is too light to pass for text in ct_text_in.
constexpr Color kCtBack = Color::rgb(170, 200, 240);
// Ties an element to its frame: charts and tables name a frame by this id, and the frame's map
// index leads to the layers searched by name.
constexpr std::uint32_t kCtFrameId = 9;

// The features get no geometry, since charts and tables built from these datasets read only the
// attribute values.
data::Dataset ct_dataset(std::vector<data::Field> fields, std::vector<std::vector<Value>> rows) {
    data::Dataset ds("Towns", geom::GeometryType::Point, std::move(fields));
    for (auto& row : rows) ds.push_feature(std::nullopt, std::move(row));
    return ds;
}

// A page with one map and one frame that shows it. Tests finish adding layers and changing frames
// before they call context().
struct CtPage : test_pages::DrawerPage {
    CtPage(std::uint32_t w, std::uint32_t h) : DrawerPage(w, h, kCtBack) {
        maps.emplace_back("World");
        FrameView v;
        v.map = 0;
        v.element = kCtFrameId;
        frames.push_back(v);
    }
    void add_layer(std::string name, data::Dataset ds) {
        // Ids start at 1 and stay distinct as long as layers are only appended. The layer's name
        // is set separately below because each ct_dataset is called Towns, while elements look
        // layers up by the layer's own name.
        map::Layer l = map::Layer::from_dataset(
            static_cast<std::uint32_t>(maps[0].layers.size() + 1), std::move(ds));
        l.name = std::move(name);
        maps[0].layers.push_back(std::move(l));
    }
};

map::Element ct_element(map::ElementKind kind) {
    map::Element e;
    e.id = 30;
    e.kind = std::move(kind);
    return e;
}

map::ElementKind::Chart ct_chart(std::string layer, std::string field,
                                 std::optional<std::string> label = std::nullopt) {
    map::ElementKind::Chart c;
    c.frame = kCtFrameId;
    c.layer = std::move(layer);
    c.field = std::move(field);
    c.label = std::move(label);
    return c;
}

// rows is an upper limit; the element's height or the number of features can make the table
// shorter.
map::ElementKind::Table ct_table(std::string layer, std::uint64_t rows) {
    map::ElementKind::Table t;
    t.frame = kCtFrameId;
    t.layer = std::move(layer);
    t.rows = rows;
    return t;
}

// The casts drop the fraction, so x = 117.9 reads pixel 117. Coordinates must not be negative, as
// such a double has no defined unsigned value once it reaches -1.
PremulPixel ct_at(const Pixmap& pm, double x, double y) {
    return pm.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}
// Allows one step per channel for rounding. Full alpha is required, which also makes the
// premultiplied channels equal to the plain colour.
bool ct_is(PremulPixel p, int r, int g, int b) {
    return p.a == 255 && std::abs(p.r - r) <= 1 && std::abs(p.g - g) <= 1 && std::abs(p.b - b) <= 1;
}
// This is 240, 241, 243. The odd row band of a table is 245, 246, 248, five steps away and thus
// outside the tolerance of ct_is.
bool ct_placeholder(PremulPixel p) {
    return ct_is(p, 0xF0, 0xF1, 0xF3);
}
bool ct_bar(PremulPixel p) {
    return ct_is(p, 0x3B, 0x82, 0xC4);
}
// The sizes are compared first and && stops there on a mismatch; otherwise std::equal could read
// past the end of the smaller image.
bool ct_same(const Pixmap& a, const Pixmap& b) {
    return a.width() == b.width() && a.height() == b.height() &&
           std::equal(a.words(), a.words() + std::size_t{a.width()} * a.height(), b.words());
}
// The box holds a dark (text) pixel.
bool ct_text_in(const Pixmap& pm, double x0, double y0, double x1, double y1) {
    // Both ends are included. Red below 135 counts as text: the page has 170 and the table bands
    // more than that, but a bar has 0x3B = 59 and would count too, so the box must stay clear of
    // bars.
    for (int y = static_cast<int>(y0); y <= static_cast<int>(y1); ++y)
        for (int x = static_cast<int>(x0); x <= static_cast<int>(x1); ++x)
            if (pm.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)).r < 135)
                return true;
    return false;
}

// Left, top, right and bottom: 300 wide and 220 high, with page colour visible around it on the
// 400 by 300 pages.
const PixelRect kCtRect{20, 20, 320, 240};

// ---- charts ----

TEST(LayoutChart, ValuesReadAsNumbersOrGiveNoBar) {
    // Eight rows give four bars. Padded text is read as 12.5 and true as 1, while a word, a null,
    // a NaN and an infinity are skipped rather than counted as zero.
    const data::Dataset ds =
        ct_dataset({data::Field::make("v", data::FieldType::Text),
                    data::Field::make("n", data::FieldType::Text)},
                   {{Value::text(" 12.5 "), Value::text("a")},
                    {Value::text("twelve"), Value::text("b")},
                    {Value::null(), Value::text("c")},
                    {Value::integer(3), Value::text("d")},
                    {Value::real(std::numeric_limits<double>::quiet_NaN()), Value::text("e")},
                    {Value::real(-std::numeric_limits<double>::infinity()), Value::text("f")},
                    {Value::boolean(true), Value::text("g")},
                    {Value::real(7.25), Value::null()}});
    // The numbers are field indexes: 0 holds the values, 1 the labels. The bars come sorted, 12.5,
    // 7.25, 3, 1, although the rows were not.
    const std::vector<ChartBar> bars = chart_bars(ds, 0, 1);
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_DOUBLE_EQ(bars[0].value, 12.5);
    EXPECT_EQ(bars[0].label, "a");
    EXPECT_DOUBLE_EQ(bars[1].value, 7.25);
    EXPECT_EQ(bars[1].label, "<Null>");
    EXPECT_DOUBLE_EQ(bars[2].value, 3.0);
    EXPECT_EQ(bars[2].label, "d");
    EXPECT_DOUBLE_EQ(bars[3].value, 1.0);
    EXPECT_EQ(bars[3].label, "g");
    // Without a label field the labels stay empty.
    for (const ChartBar& b : chart_bars(ds, 0, std::nullopt)) EXPECT_TRUE(b.label.empty());
}

TEST(LayoutChart, FiftyFeaturesKeepTheTwentyLargestInFeatureOrder) {
    std::vector<std::vector<Value>> rows;
    // Integer division gives ties of five: f0 to f4 hold 0 and f45 to f49 hold 9.
    for (int i = 0; i < 50; ++i)
        rows.push_back({Value::integer(i / 5), Value::text("f" + std::to_string(i))});
    const data::Dataset ds = ct_dataset({data::Field::make("v", data::FieldType::Integer),
                                         data::Field::make("name", data::FieldType::Text)},
                                        std::move(rows));
    const std::vector<ChartBar> bars = chart_bars(ds, 0, 1);
    ASSERT_EQ(bars.size(), kChartMaxBars);
    // Values 9, 8, 7 and 6, five features each, in feature order within each.
    std::vector<std::string> expected;
    // Starts with f45 to f49, then f40 to f44, and ends with f34. Within a tie the order is that
    // of the features, so a sort that shuffles equal values would fail here.
    for (int v = 9; v >= 6; --v)
        for (int k = 0; k < 5; ++k) expected.push_back("f" + std::to_string(v * 5 + k));
    for (std::size_t j = 0; j < bars.size(); ++j) {
        EXPECT_EQ(bars[j].label, expected[j]) << j;
        // j / 5 is an integer division: bar 7 gives 9 - 1 = 8.
        EXPECT_DOUBLE_EQ(bars[j].value, static_cast<double>(9 - static_cast<int>(j) / 5));
    }
}

TEST(LayoutChart, NoPositiveValueOrMissingPiecesShowThePlaceholder) {
    // These are valid numbers, but none is above zero, so there is no largest value that bars
    // could be scaled to.
    const auto zero_or_less =
        ct_dataset({data::Field::make("v", data::FieldType::Double)},
                   {{Value::real(0)}, {Value::real(-4)}, {Value::integer(-1)}});
    const auto no_numbers = ct_dataset({data::Field::make("v", data::FieldType::Text)},
                                       {{Value::text("x")}, {Value::null()}});
    const auto good = ct_dataset({data::Field::make("v", data::FieldType::Double)},
                                 {{Value::real(2)}, {Value::real(5)}});
    struct Case {
        const char* what;
        map::ElementKind::Chart chart;
        bool frame;
    };
    // No frame on the page has this id, while layer and field would both be found.
    map::ElementKind::Chart other_frame = ct_chart("Good", "v");
    other_frame.frame = 1234;
    const Case cases[] = {
        {"all zero or negative", ct_chart("Zero", "v"), true},
        {"no number at all", ct_chart("Words", "v"), true},
        {"missing field", ct_chart("Good", "nope"), true},
        {"missing layer", ct_chart("Nowhere", "v"), true},
        {"missing frame", other_frame, true},
        {"frame's map missing", ct_chart("Good", "v"), false},
    };
    for (const Case& c : cases) {
        CtPage p(400, 300);
        p.add_layer("Zero", zero_or_less);
        p.add_layer("Words", no_numbers);
        p.add_layer("Good", good);
        // The page has one map, at index 0, so index 5 points past the end of the list and must be
        // caught before it is used.
        if (!c.frame) p.frames[0].map = 5;
        auto ctx = p.context();
        // True even though a piece is missing: the placeholder counts as drawn. Only a source that
        // cannot be read makes the call return false, as the last test shows.
        ASSERT_TRUE(draw_chart_element(ctx, ct_element(c.chart), kCtRect));
        // Two opposite corners, each 5 pixels inside the rectangle, show that the placeholder
        // fills the element.
        EXPECT_TRUE(ct_placeholder(ct_at(p.page, 25, 25))) << c.what;
        EXPECT_TRUE(ct_placeholder(ct_at(p.page, 315, 235))) << c.what;
        // The placeholder's text in the middle.
        EXPECT_TRUE(ct_text_in(p.page, 150, 120, 190, 140)) << c.what;
    }
    // A layer with positive values draws bars instead; the layer name's
    // case does not matter.
    CtPage p(400, 300);
    p.add_layer("Good", good);
    auto ctx = p.context();
    ASSERT_TRUE(draw_chart_element(ctx, ct_element(ct_chart("gOOD", "V")), kCtRect));
    // Two bars of at most 18 pixels each end far above this corner, so it shows the page and not
    // the placeholder.
    EXPECT_FALSE(ct_placeholder(ct_at(p.page, 315, 235)));
}

TEST(LayoutChart, BarsAreScaledToTheLargestValue) {
    CtPage p(400, 300);
    // The values are out of order and one is padded text, so the picture depends on reading,
    // sorting and scaling together.
    p.add_layer("Towns", ct_dataset({data::Field::make("name", data::FieldType::Text),
                                     data::Field::make("pop", data::FieldType::Double)},
                                    {{Value::text("Small"), Value::real(25)},
                                     {Value::text("Big"), Value::real(100)},
                                     {Value::text("Middle"), Value::text(" 50 ")}}));
    auto ctx = p.context();
    ASSERT_TRUE(draw_chart_element(ctx, ct_element(ct_chart("Towns", "pop", "name")), kCtRect));
    // The label column takes 32 percent of the width: 96 of 300 pixels, so the bars start at x =
    // 116.
    const double ew = 300, lw = 0.32 * ew;
    // The title takes the first 15.96 pixels, and the first slot begins below it at y = 35.96.
    const double yt = 20 + 15.96;
    // The rest of the height is shared among three bars, about 68 pixels each, but a slot is held
    // to 18.
    const double sh = std::min((240 - yt) / 3, 18.0);
    const double values[] = {100, 50, 25};  // largest first
    for (int j = 0; j < 3; ++j) {
        // The largest value spans 300 - 96 - 4 = 200 pixels, so the bars are 200, 100 and 50 long.
        // The 4 spare pixels keep the longest, which ends at 316, off the right edge at 320.
        const double w = (ew - lw - 4) * values[j] / 100;
        const double sy = yt + j * sh + 0.5 * sh;
        EXPECT_TRUE(ct_bar(ct_at(p.page, 20 + lw + 1, sy))) << j;
        // Probing 2 pixels before and 2 pixels after the end pins the length while leaving room
        // for a softened edge.
        EXPECT_TRUE(ct_bar(ct_at(p.page, 20 + lw + w - 2, sy))) << j;
        EXPECT_TRUE(ct_is(ct_at(p.page, 20 + lw + w + 2, sy), 170, 200, 240)) << j;
        // Between the bars the page shows through.
        EXPECT_TRUE(ct_is(ct_at(p.page, 20 + lw + 1, yt + j * sh + 1), 170, 200, 240)) << j;
        // The label in its column left of the bar.
        EXPECT_TRUE(ct_text_in(p.page, 20, sy - 4, 20 + lw - 4, sy + 4)) << j;
    }
    // The title, bold, above the bars.
    EXPECT_TRUE(ct_text_in(p.page, 20, 22, 60, 34));
    // Nothing below the last slot.
    EXPECT_FALSE(ct_text_in(p.page, 20, yt + 3 * sh + 2, 320, 240));
}

TEST(LayoutChart, LongLabelsAreShortenedToTheLabelColumn) {
    const std::string label(50, 'W');
    const double lw = 0.32 * 300;
    // Two limits apply: at most 30 characters, and a width of 96 - 4 = 92 pixels. Fewer than 30
    // characters remain, so the width was the tighter one.
    const std::string fitted = fit_cell_text(label, 30, 7.5f, false, lw - 4);
    EXPECT_LT(fitted.size(), 30u);
    EXPECT_LE(text::width_cached(fitted, 7.5f, 0), lw - 4);
    // One more letter would be too wide, so the cut takes off no more than it must.
    EXPECT_GT(text::width_cached(fitted + "W", 7.5f, 0), lw - 4);
    // A short label is kept; characters are never split.
    EXPECT_EQ(fit_cell_text("Ölüdeniz", 30, 7.5f, false, 1000), "Ölüdeniz");
    // The limit counts characters, not bytes: each of these letters takes two bytes in UTF-8, so
    // three of them are six bytes. A cut at three bytes would split the second.
    const std::string cut = fit_cell_text("ééééé", 3, 7.5f, false, 1000);
    EXPECT_EQ(cut, "ééé");
    // A column narrower than its padding leaves a negative width, which gives an empty text and
    // not a single forced letter.
    EXPECT_EQ(fit_cell_text("abc", 30, 7.5f, false, -1), "");
}

// ---- tables ----

TEST(LayoutTable, GridFollowsTheElementsSize) {
    struct Case {
        PixelRect rect;
        std::size_t fields, features;
        std::uint64_t rows;
        std::size_t columns, shown;
    };
    const Case cases[] = {
        // 300 px: three 90-px columns of five fields; 200 px high: 11 rows
        // fit, 10 under the header.
        {{0, 0, 300, 200}, 5, 40, 12, 3, 10},
        {{0, 0, 300, 200}, 2, 40, 12, 2, 10},
        {{0, 0, 300, 200}, 5, 4, 12, 3, 4},
        {{0, 0, 300, 200}, 5, 40, 3, 3, 3},
        // rows 0: only the header.
        {{0, 0, 300, 200}, 5, 40, 0, 3, 0},
        // No field still gives one column.
        {{0, 0, 300, 200}, 0, 40, 12, 1, 10},
        // Narrower than one column: one column as wide as the element.
        {{0, 0, 50, 200}, 5, 40, 12, 1, 10},
        // Lower than one row: no rows.
        {{0, 0, 300, 10}, 5, 40, 12, 3, 0},
        {{0, 0, 300, 20}, 5, 40, 12, 3, 0},
    };
    for (const Case& c : cases) {
        // Columns are the whole 90-pixel widths that fit, at most one per field and at least one.
        // Rows are the smallest of the feature count, the row limit and the whole rows that fit
        // less the header: 200 / 17.024 gives 11, so 10. At a height of 10 no row fits, and taking
        // off the header must stop at 0.
        const TableGrid g = table_grid(c.rect, 1.0, c.fields, c.features, c.rows);
        EXPECT_EQ(g.columns, c.columns) << c.rect.width() << " " << c.fields;
        EXPECT_EQ(g.rows, c.shown) << c.rect.height() << " " << c.rows;
        EXPECT_DOUBLE_EQ(g.rh, 17.024);
        // Columns are not stretched to fill the element; they only shrink when it is narrower than
        // one column.
        EXPECT_DOUBLE_EQ(g.cw, std::min(static_cast<double>(c.rect.width()), 90.0));
    }
    // The scale applies to both measures: 900 / 281.25 gives 3 columns, and a row is 17.024 *
    // 3.125 = 53.2 high.
    const TableGrid big = table_grid({0, 0, 900, 600}, 3.125, 20, 100, 12);
    EXPECT_DOUBLE_EQ(big.cw, 90 * 3.125);
    EXPECT_EQ(big.columns, 3u);
    EXPECT_EQ(big.rows, 10u);  // floor(600 / 53.2) − 1
}

// Two fields, so the tables drawn from it are 180 pixels wide in kCtRect, although three columns
// would fit.
data::Dataset ct_towns(std::size_t n) {
    std::vector<std::vector<Value>> rows;
    for (std::size_t i = 0; i < n; ++i)
        rows.push_back(
            {Value::text("T" + std::to_string(i)), Value::integer(static_cast<std::int64_t>(i))});
    return ct_dataset({data::Field::make("name", data::FieldType::Text),
                       data::Field::make("pop", data::FieldType::Integer)},
                      std::move(rows));
}

TEST(LayoutTable, HeaderBandAndOddRowBands) {
    CtPage p(400, 300);
    p.add_layer("Towns", ct_towns(6));
    auto ctx = p.context();
    ASSERT_TRUE(draw_table_element(ctx, ct_element(ct_table("Towns", 12)), kCtRect));
    const double rh = 17.024;
    const double tw = 2 * 90.0;  // two fields
    // x = 197, near the right end of the second column, where the short numbers do not reach and
    // the band colour can be read.
    const double right = 20 + tw - 3;
    EXPECT_TRUE(ct_is(ct_at(p.page, right, 20 + 2), 0xE4, 0xE8, 0xEE));
    for (int i = 0; i < 6; ++i) {
        // Middle of row i, counted from zero below the header: row 0 lies at 20 + 17.024 + 8.512 =
        // 45.536.
        const double y = 20 + rh * (i + 1) + rh / 2;
        const PremulPixel px = ct_at(p.page, right, y);
        if (i % 2 == 1) {
            EXPECT_TRUE(ct_is(px, 0xF5, 0xF6, 0xF8)) << i;
        } else {
            // The other rows are painted white, not left open, or the blue page would show here.
            EXPECT_TRUE(ct_is(px, 255, 255, 255)) << i;
        }
        // Each row's cells hold text in both columns.
        EXPECT_TRUE(ct_text_in(p.page, 23, y - 4, 60, y + 4)) << i;
        // The second column starts at 20 + 90 = 110, and its text 3 pixels further in.
        EXPECT_TRUE(ct_text_in(p.page, 113, y - 4, 150, y + 4)) << i;
    }
    // The header's names in bold.
    EXPECT_TRUE(ct_text_in(p.page, 23, 20 + rh / 2 - 4, 60, 20 + rh / 2 + 4));
    // Below the six rows and right of the two columns the page shows.
    EXPECT_TRUE(ct_is(ct_at(p.page, right, 20 + rh * 7 + 3), 170, 200, 240));
    EXPECT_TRUE(ct_is(ct_at(p.page, 20 + tw + 3, 30), 170, 200, 240));
}

TEST(LayoutTable, NoRowsShowsOnlyTheHeader) {
    CtPage p(400, 300);
    p.add_layer("Towns", ct_towns(6));
    auto ctx = p.context();
    ASSERT_TRUE(draw_table_element(ctx, ct_element(ct_table("Towns", 0)), kCtRect));
    EXPECT_TRUE(ct_is(ct_at(p.page, 20 + 177, 22), 0xE4, 0xE8, 0xEE));
    // y is about 41, inside what would be the first row; painted rows are white or banded, so page
    // colour means none was drawn.
    EXPECT_TRUE(ct_is(ct_at(p.page, 20 + 177, 20 + 17.024 + 4), 170, 200, 240));
    EXPECT_FALSE(ct_text_in(p.page, 20, 20 + 17.024 + 1, 320, 240));
}

TEST(LayoutTable, LowElementShowsTheHeaderAreaOnly) {
    CtPage p(400, 300);
    p.add_layer("Towns", ct_towns(6));
    auto ctx = p.context();
    // 10 pixels high, less than one row of 17.024, so the grid has no rows and only the header
    // colour is expected at the top.
    const PixelRect low{20, 20, 320, 30};
    ASSERT_TRUE(draw_table_element(ctx, ct_element(ct_table("Towns", 12)), low));
    EXPECT_TRUE(ct_is(ct_at(p.page, 20 + 177, 22), 0xE4, 0xE8, 0xEE));
    EXPECT_TRUE(ct_is(ct_at(p.page, 20 + 177, 20 + 17.024 + 4), 170, 200, 240));
}

TEST(LayoutTable, LongAliasIsCutThenFittedToTheColumn) {
    const std::string alias(60, 'm');
    // Wide enough for any 40 characters: cut at 40.
    EXPECT_EQ(fit_cell_text(alias, 40, 8.0f, true, 1e6), std::string(40, 'm'));
    // A column of 90 px less the padding: shortened until it fits.
    const std::string fitted = fit_cell_text(alias, 40, 8.0f, true, 90 - 6);
    EXPECT_LT(fitted.size(), 40u);
    // The last argument of 1 belongs to the bold text fitted above, as 0 goes with plain text in
    // the chart test. Measuring with 0 would compare the wrong width.
    EXPECT_LE(text::width_cached(fitted, 8.0f, 1), 84.0f);
    EXPECT_GT(text::width_cached(fitted + "m", 8.0f, 1), 84.0f);

    // Drawn: the alias, not the name, heads the column.
    const auto drawn_with = [](std::optional<std::string> alias_text, std::string name) {
        CtPage p(400, 300);
        data::Field f = data::Field::make(name, data::FieldType::Text);
        f.alias = std::move(alias_text);
        p.add_layer("T", ct_dataset({f}, {{Value::text("x")}}));
        auto ctx = p.context();
        EXPECT_TRUE(draw_table_element(ctx, ct_element(ct_table("T", 5)), kCtRect));
        return std::move(p.page);
    };
    const Pixmap by_alias = drawn_with(alias, "name");
    // A field named with the already shortened text and no alias must give the same pixels, which
    // shows that the drawn heading was cut exactly as fit_cell_text cuts it.
    const Pixmap by_name = drawn_with(std::nullopt, fitted);
    EXPECT_TRUE(ct_same(by_alias, by_name));
    // Guards the comparison itself: if the heading were not drawn at all, the check above would
    // still hold, but this one would fail.
    EXPECT_FALSE(ct_same(by_alias, drawn_with(std::nullopt, "name")));
}

TEST(LayoutTable, NullCellsShowTheNullText) {
    const auto drawn_with = [](Value v) {
        CtPage p(400, 300);
        p.add_layer("T",
                    ct_dataset({data::Field::make("v", data::FieldType::Text)}, {{std::move(v)}}));
        auto ctx = p.context();
        EXPECT_TRUE(draw_table_element(ctx, ct_element(ct_table("T", 5)), kCtRect));
        return std::move(p.page);
    };
    const Pixmap null = drawn_with(Value::null());
    // Equal pixels mean that a null cell looks just like a text cell with the same words, without
    // a style of its own.
    EXPECT_TRUE(ct_same(null, drawn_with(Value::text(Value::null().to_text()))));
    EXPECT_EQ(Value::null().to_text(), "<Null>");
    // Shows that the cell's content does reach the image, so the match above is not empty.
    EXPECT_FALSE(ct_same(null, drawn_with(Value::text("x"))));
    EXPECT_TRUE(ct_text_in(null, 23, 20 + 17.024 * 1.5 - 4, 60, 20 + 17.024 * 1.5 + 4));
}

TEST(LayoutTable, MissingLayerFrameOrMapShowsThePlaceholder) {
    for (int which = 0; which < 3; ++which) {
        CtPage p(400, 300);
        p.add_layer("Towns", ct_towns(3));
        // In the second and third rounds the name differs only in case and would be found, so the
        // placeholder must come from the missing frame or map.
        map::ElementKind::Table t = ct_table(which == 0 ? "Nowhere" : "towns", 5);
        if (which == 1) t.frame = 4321;
        if (which == 2) p.frames[0].map = 9;
        auto ctx = p.context();
        ASSERT_TRUE(draw_table_element(ctx, ct_element(t), kCtRect));
        EXPECT_TRUE(ct_placeholder(ct_at(p.page, 25, 25))) << which;
        EXPECT_TRUE(ct_text_in(p.page, 150, 120, 190, 140)) << which;
    }
}

// ---- layers streamed from a source ----

// A shapefile of `n` points with a name and a value each (value i + 1),
// opened as a streamed layer that holds none of its features yet.
map::Layer ct_streamed_layer(const tests::TempDir& tmp, int n) {
    // The files live in the caller's temporary directory, so that directory must outlast the layer
    // while its source is still being read.
    data::Dataset ds("spots", geom::GeometryType::Point,
                     {data::Field::make("name", data::FieldType::Text),
                      data::Field::make("v", data::FieldType::Double)});
    for (int i = 0; i < n; ++i)
        ds.push_feature(geom::Geometry(geom::Point{geom::Coord{0.1 * i, 0.0}}),
                        {Value::text("s" + std::to_string(i)), Value::real(i + 1.0)});
    // Failures are reported with EXPECT because this function returns a layer, which ASSERT does
    // not allow; the code after it must therefore cope with a failed write.
    auto written = data::shp::write_dataset(ds, data::Crs::epsg(4326));
    EXPECT_TRUE(written.has_value());
    const std::filesystem::path shp = tmp.dir / "spots.shp";
    if (written) {
        // The writer returns the parts of the shapefile as bytes. They need the same stem, as a
        // reader finds the companion files by the name of the .shp. Each stream closes at the end
        // of its round, so the data is written out before the source is opened.
        for (const auto& piece : written->files) {
            std::ofstream out(tmp.dir / ("spots." + piece.ext), std::ios::binary);
            out.write(reinterpret_cast<const char*>(piece.bytes.data()),
                      static_cast<std::streamsize>(piece.bytes.size()));
        }
    }
    auto opened = data::shp::open_source(shp, "spots", std::nullopt);
    map::SourceLayer source;
    source.path = shp.string();
    // The result holds either a provider or something else; get_if gives null in the second case
    // and the handle stays empty, which the check below reports. The provider is moved from unique
    // to shared ownership because the layer's handle is a shared pointer.
    if (auto* provider = std::get_if<std::unique_ptr<data::FeatureProvider>>(&opened))
        source.handle = std::shared_ptr<data::FeatureProvider>(std::move(*provider));
    EXPECT_TRUE(source.handle);
    map::Layer layer = map::Layer::from_source(std::move(source), 1);
    layer.name = "Spots";
    return layer;
}

TEST(LayoutChart, StreamedLayerIsChartedFromItsWholeSource) {
    // Declared before the page so that it is destroyed after it: the layer's source is released
    // before its files are removed.
    const tests::TempDir tmp;
    CtPage p(400, 300);
    p.maps[0].layers.push_back(ct_streamed_layer(tmp, 30));
    // Nothing is held in memory, so the bars can only come from reading the source.
    ASSERT_EQ(p.maps[0].layers[0].dataset.feature_count(), 0u);
    auto ctx = p.context();
    ASSERT_TRUE(draw_chart_element(ctx, ct_element(ct_chart("Spots", "v", "name")), kCtRect));
    // Twenty bars of 30 down to 11, each as long as its value says.
    const double ew = 300, lw = 0.32 * ew;
    const double yt = 20 + 15.96;
    // With twenty bars the height is the tighter limit: 204.04 / 20 = 10.2 pixels a slot, below
    // the 18 allowed.
    const double sh = std::min((240 - yt) / 20, 18.0);
    for (int j = 0; j < 20; ++j) {
        // The first bar is 200 pixels long and the last, of value 11, about 73. Had only the first
        // features been read, the largest value would not be 30 and the lengths would differ.
        const double w = (ew - lw - 4) * (30.0 - j) / 30.0;
        const double sy = yt + j * sh + 0.5 * sh;
        EXPECT_TRUE(ct_bar(ct_at(p.page, 20 + lw + w - 2, sy))) << j;
        EXPECT_TRUE(ct_is(ct_at(p.page, 20 + lw + w + 2, sy), 170, 200, 240)) << j;
    }
    EXPECT_FALSE(ct_bar(ct_at(p.page, 20 + lw + 1, yt + 20 * sh + 1)));
}

TEST(LayoutTable, StreamedLayerShowsItsSourcesFirstRows) {
    const tests::TempDir tmp;
    CtPage p(400, 300);
    p.maps[0].layers.push_back(ct_streamed_layer(tmp, 30));
    auto ctx = p.context();
    ASSERT_TRUE(draw_table_element(ctx, ct_element(ct_table("Spots", 5)), kCtRect));
    // Five rows, the last with its band; none after.
    const double rh = 17.024;
    for (int i = 0; i < 5; ++i) {
        const double y = 20 + rh * (i + 1) + rh / 2;
        EXPECT_TRUE(ct_text_in(p.page, 23, y - 4, 60, y + 4)) << i;
    }
    // 20 + rh * 4 is the top of the fourth row, index 3, which is odd and so has the band.
    EXPECT_TRUE(ct_is(ct_at(p.page, 20 + 177, 20 + rh * 4 + 3), 0xF5, 0xF6, 0xF8));
    // Lies where a sixth row would be; the source has 30 features, so here the limit of 5 ends the
    // table.
    EXPECT_TRUE(ct_is(ct_at(p.page, 20 + 177, 20 + rh * 6 + 3), 170, 200, 240));
    // The same table over the same features held in memory.
    CtPage held(400, 300);
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 30; ++i)
        rows.push_back({Value::text("s" + std::to_string(i)), Value::real(i + 1.0)});
    held.add_layer("Spots", ct_dataset({data::Field::make("name", data::FieldType::Text),
                                        data::Field::make("v", data::FieldType::Double)},
                                       std::move(rows)));
    auto held_ctx = held.context();
    ASSERT_TRUE(draw_table_element(held_ctx, ct_element(ct_table("Spots", 5)), kCtRect));
    // Equal pixels show that names and numbers come back from the file and are formatted just like
    // values held in memory.
    EXPECT_TRUE(ct_same(p.page, held.page));
}

TEST(LayoutChart, UnreadableSourceFailsThePageNamingTheLayer) {
    // Charts and tables read their layer through separate calls, so both are checked for the same
    // failure.
    for (const bool chart : {true, false}) {
        CtPage p(400, 300);
        map::SourceLayer source;
        source.path = "/nowhere/broken.shp";
        // The source is given the field v that the chart asks for, so the failure does not stem
        // from a missing field, which would show the placeholder.
        source.handle = std::make_shared<vector_test_support::FailingSource>(
            std::vector<data::Field>{data::Field::make("v", data::FieldType::Double)});
        map::Layer layer = map::Layer::from_source(std::move(source), 1);
        layer.name = "Broken";
        p.maps[0].layers.push_back(std::move(layer));
        auto ctx = p.context();
        const bool drawn =
            chart ? draw_chart_element(ctx, ct_element(ct_chart("broken", "v")), kCtRect)
                  : draw_table_element(ctx, ct_element(ct_table("broken", 5)), kCtRect);
        EXPECT_FALSE(drawn) << chart;
        // ASSERT, because the lines below read through this optional value.
        ASSERT_TRUE(ctx.failure) << chart;
        EXPECT_EQ(ctx.failure->kind, PageFailure::Kind::LayerUnreadable);
        // The failure carries the layer's own spelling, although the element asked for it in lower
        // case.
        EXPECT_EQ(ctx.failure->layer, "Broken");
        EXPECT_NE(ctx.failure->error.find("the disk went away"), std::string::npos)
            << ctx.failure->error;
        // The error is also kept on the layer's source, and it is visible through the page's own
        // maps, so the drawing code must record it there and not on a copy.
        ASSERT_TRUE(p.maps[0].layers[0].source->last_error);
        EXPECT_NE(p.maps[0].layers[0].source->last_error->find("the disk went away"),
                  std::string::npos);
    }
}

}  // namespace chart_table_test
}  // namespace orvella::render::layout
