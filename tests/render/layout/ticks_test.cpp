/*
 * Checks the helpers that choose tick values, word them, place them along an axis or color bar,
 * and split text into lines for drawing. Values from tick_values are worded by format_ticks or
 * compact_ticks into value and text pairs, which tick_positions turns into fractions from 0 to 1.
 * The later color bar tests expect the same results from one colorbar_labels call per key, with
 * the decimal count and decimal comma already applied. The line tests compare the splitters with
 * each other, because they treat carriage returns and a final line feed differently.
 */
#include "render/layout/ticks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "map/style/labels.hpp"
#include "map/style/raster_source.hpp"
#include "render/text/measure.hpp"

namespace orvella::render::layout {
namespace ticks_test {

std::vector<std::string> tk_texts(const std::vector<std::pair<float, std::string>>& ticks) {
    std::vector<std::string> out;
    for (const auto& t : ticks) out.push_back(t.second);
    return out;
}

std::vector<float> tk_positions(const std::vector<std::pair<float, std::string>>& ticks) {
    std::vector<float> out;
    for (const auto& t : ticks) out.push_back(t.first);
    return out;
}

// The 256 colors are default ones, since the tests using this key look only at the labels, which
// follow from min and max.
map::ColorKey tk_ramp(double min, double max) {
    return map::ColorKey{map::ColorKey::Ramp{std::vector<map::Color>(256), min, max}};
}

TEST(LayoutTicks, ValuesStepFromTheMinimumAndEndExactlyAtTheMaximum) {
    const std::vector<double> four = tick_values(0.0, 0.3, 0.1, 4);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[0], 0.0);
    EXPECT_EQ(four[1], 0.1);
    // The expected value is spelled as minimum + index * step so that exact comparison holds for
    // inner ticks; only the last tick is replaced by the maximum.
    EXPECT_EQ(four[2], 0.0 + 2.0 * 0.1);
    EXPECT_EQ(four[3], 0.3);  // 3 x 0.1 alone would be 0.30000000000000004
    EXPECT_NE(0.0 + 3.0 * 0.1, 0.3);
    // With a count of one, the rule for the last tick wins over the rule for the first: the result
    // is 0.3, not 0.0.
    EXPECT_EQ(tick_values(0.0, 0.3, 0.1, 1), std::vector<double>{0.3});
    EXPECT_TRUE(tick_values(0.0, 0.3, 0.1, 0).empty());
}

TEST(LayoutTicks, TextsRoundHalvesAwayFromZeroAndNeverShowMinusZero) {
    struct Case {
        std::vector<double> values;
        int decimals;
        std::vector<std::string> texts;
    };
    // 0.25 and 2.5 are exact in binary, so they are true halves and go to 0.3 and 3, where
    // rounding to even would give 0.2 and 2. The minus sign goes when the rounded text is zero, as
    // with -0.04 at one decimal. Decimal counts outside the range are clamped: 9 acts as 6 and -2
    // as 0.
    const std::vector<Case> cases = {
        {{0.0, 2.5, 5.0}, 1, {"0.0", "2.5", "5.0"}},
        {{-0.04}, 1, {"0.0"}},
        {{-0.0}, 0, {"0"}},
        {{0.25, -0.25, 2.5}, 1, {"0.3", "-0.3", "2.5"}},
        {{2.5, -2.5, 1234.5}, 0, {"3", "-3", "1235"}},
        {{1.0 / 3.0}, 9, {"0.333333"}},  // at most six decimals
        {{7.0}, -2, {"7"}},
    };
    for (const Case& c : cases) {
        const auto got = format_ticks(c.values, c.decimals);
        ASSERT_EQ(got.size(), c.texts.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The number beside the text stays unrounded, so a tick labelled 0.3 is still placed
            // at 0.25.
            EXPECT_EQ(got[i].first, c.values[i]);
            EXPECT_EQ(got[i].second, c.texts[i]) << c.values[i] << " d=" << c.decimals;
        }
    }
    // No decimal count is passed here: the size of each value picks its form, so one list can mix
    // a suffix with plain decimals.
    const auto compact = compact_ticks({5'000'000.0, 12.5});
    ASSERT_EQ(compact.size(), 2u);
    EXPECT_EQ(compact[0].second, map::format_compact_number(5'000'000.0));
    EXPECT_EQ(compact[0].second, "5.0M");
    EXPECT_EQ(compact[1].second, "12.50");
}

TEST(LayoutTicks, PositionsAlongTheRangeOrTheMiddleWithoutOne) {
    const std::vector<std::pair<double, std::string>> ticks = {{0, "0"}, {5, "5"}, {10, "10"}};
    EXPECT_EQ(tk_positions(tick_positions(ticks, 0.0, 10.0)), (std::vector<float>{0, 0.5f, 1}));
    EXPECT_EQ(tk_texts(tick_positions(ticks, 0.0, 10.0)),
              (std::vector<std::string>{"0", "5", "10"}));
    const std::vector<float> middle(3, 0.5f);
    // Zero, a negative number and NaN as the last argument each put all three ticks at 0.5, so
    // positions stay finite. NaN needs its own case because ordered comparisons with it are false,
    // and a check such as x <= 0 alone would let it through.
    EXPECT_EQ(tk_positions(tick_positions(ticks, 5.0, 0.0)), middle);
    EXPECT_EQ(tk_positions(tick_positions(ticks, 5.0, -1.0)), middle);
    EXPECT_EQ(tk_positions(tick_positions(ticks, 5.0, std::numeric_limits<double>::quiet_NaN())),
              middle);
}

TEST(LayoutTicks, ClassLabelsSitMidClassAndBreakLabelsOnTheBounds) {
    const std::vector<ClassRecord> classes = {{1.0, map::Color::rgb(1, 2, 3)},
                                              {2'500'000.0, map::Color::rgb(4, 5, 6)},
                                              {12.5, map::Color::rgba(7, 8, 9, 10)}};
    const auto mid = class_label_positions(classes, 3.0f);
    // Class i sits at (i + 0.5) / 3, so the middle one lands on 0.5. These are exact float
    // comparisons and depend on that order of arithmetic; the two checks against 1/6 and 5/6 allow
    // for rounding.
    EXPECT_EQ(tk_positions(mid), (std::vector<float>{0.5f / 3.0f, 1.5f / 3.0f, 2.5f / 3.0f}));
    EXPECT_FLOAT_EQ(mid[0].first, 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(mid[2].first, 5.0f / 6.0f);
    EXPECT_EQ(tk_texts(mid), (std::vector<std::string>{"1", "2.5M", "12.50"}));
    EXPECT_EQ(class_colors(classes),
              (std::vector<map::Color>{map::Color::rgb(1, 2, 3), map::Color::rgb(4, 5, 6),
                                       map::Color::rgba(7, 8, 9, 10)}));
    EXPECT_TRUE(class_label_positions({}, 1.0f).empty());
    EXPECT_TRUE(class_colors({}).empty());

    // Four breaks enclose three classes, so the divisor is 3 and the outer breaks land exactly on
    // 0 and 1.
    const auto bounds = break_label_positions({2, 10, 20, 30}, 3.0f);
    EXPECT_EQ(tk_positions(bounds), (std::vector<float>{0, 1.0f / 3.0f, 2.0f / 3.0f, 1}));
    EXPECT_EQ(tk_texts(bounds), (std::vector<std::string>{"2", "10", "20", "30"}));
}

TEST(LayoutTicks, DecimalsAreTheFewestThatKeepEveryValueClose) {
    EXPECT_EQ(tick_decimals({0, 25, 50}, 1.25), 0);
    // The second argument is the largest error allowed. One decimal turns 1/3 into 0.3, off by
    // 0.033 and more than 0.0167; two decimals give 0.33, off by 0.0033. In the next case even six
    // decimals miss by about 3e-7, above 1e-9, so the search ends at its limit of 6.
    EXPECT_EQ(tick_decimals({0, 1.0 / 3.0, 2.0 / 3.0, 1}, 0.05 / 3.0), 2);
    EXPECT_EQ(tick_decimals({0.1234567}, 1e-9), 6);
    EXPECT_EQ(tick_decimals({}, 0.1), 0);

    // Both marks must trade places in a single pass. Replacing commas first and points second
    // would turn 1,234.5 into 1,234,5.
    EXPECT_EQ(tk_texts(with_decimal_comma({{0.5f, "0.25"}, {1, "1,234.5"}}, true)),
              (std::vector<std::string>{"0,25", "1.234,5"}));
    const auto kept = with_decimal_comma({{0.5f, "0.25"}}, false);
    EXPECT_EQ(kept[0].second, "0.25");
    EXPECT_EQ(kept[0].first, 0.5f);
}

TEST(ColorbarLabels, ContinuousKeysLabelEvenlySpacedValues) {
    struct Case {
        double min, max;
        std::uint64_t ticks;
        bool comma;
        std::vector<std::string> texts;
    };
    // The step is the range divided by one less than the tick count, and the allowed error is a
    // twentieth of it. For 0 to 1 with five ticks that is 0.0125; 0.25 needs two decimals to get
    // that close, so 0 and 1 show two as well.
    const std::vector<Case> cases = {
        {0, 100, 5, false, {"0", "25", "50", "75", "100"}},
        // Step 1/3: epsilon 0.0167 wants two decimals for every label.
        {0, 1, 4, false, {"0.00", "0.33", "0.67", "1.00"}},
        {0, 1, 5, true, {"0,00", "0,25", "0,50", "0,75", "1,00"}},
        // The count is held within 2..21.
        {0, 10, 0, false, {"0", "10"}},
        {-1, 1, 1, false, {"-1", "1"}},
        // One value when the range is empty.
        {42, 42, 5, false, {"42"}},
    };
    for (const Case& c : cases) {
        const auto labels = colorbar_labels(tk_ramp(c.min, c.max), c.ticks, c.comma);
        EXPECT_EQ(tk_texts(labels), c.texts) << c.min << ".." << c.max;
    }
    const auto hundred = colorbar_labels(tk_ramp(0, 100), 5, false);
    EXPECT_EQ(tk_positions(hundred), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(colorbar_labels(tk_ramp(0, 1), 100, false).size(), 21u);
    EXPECT_EQ(tk_positions(colorbar_labels(tk_ramp(42, 42), 5, false)), std::vector<float>{0.5f});
    const double inf = std::numeric_limits<double>::infinity();
    // An infinite end leaves no finite step, so the bar gets no labels at all.
    EXPECT_TRUE(colorbar_labels(tk_ramp(0, inf), 5, false).empty());

    // From a magnitude of a million the compact form is used for every value.
    const auto big = colorbar_labels(tk_ramp(0, 5'000'000), 5, false);
    // Stops the test on a wrong size, because back() below is undefined on an empty vector.
    ASSERT_EQ(big.size(), 5u);
    for (std::size_t i = 0; i < big.size(); ++i) {
        EXPECT_EQ(big[i].second, map::format_compact_number(1'250'000.0 * static_cast<double>(i)));
    }
    EXPECT_EQ(big.back().second, "5.0M");
}

TEST(ColorbarLabels, ClassAndValueKeysLabelTheirBoundsAndValues) {
    const map::Color a = map::Color::rgb(10, 20, 30), b = map::Color::rgb(40, 50, 60),
                     c = map::Color::rgb(70, 80, 90);
    const map::ColorKey classes{map::ColorKey::Classes{{2, 10, 20, 30}, {a, b, c}}};
    // The requested five ticks have no effect on a class key: four bounds give four labels. They
    // are spaced by index and not by value, so 10 sits at 1/3 although it lies only 8/28 of the
    // way from 2 to 30.
    const auto bounds = colorbar_labels(classes, 5, false);
    EXPECT_EQ(tk_texts(bounds), (std::vector<std::string>{"2", "10", "20", "30"}));
    EXPECT_EQ(tk_positions(bounds), (std::vector<float>{0, 1.0f / 3.0f, 2.0f / 3.0f, 1}));
    EXPECT_EQ(colorbar_colors(classes), (std::vector<map::Color>{a, b, c}));

    const map::ColorKey values{map::ColorKey::Values{{{1.5, a}, {3.25, b}}}};
    const auto swatches = colorbar_labels(values, 5, true);
    EXPECT_EQ(tk_texts(swatches), (std::vector<std::string>{"1,50", "3,25"}));
    // Each value owns an equal swatch and its label sits in the middle: 0.5 / 2 and 1.5 / 2.
    EXPECT_EQ(tk_positions(swatches), (std::vector<float>{0.25f, 0.75f}));
    EXPECT_EQ(colorbar_colors(values), (std::vector<map::Color>{a, b}));
}

TEST(LayoutTextElementLines, OneSplitForThePictureAndSvg) {
    using Lines = std::vector<std::string_view>;
    // A line feed ends a line instead of separating two, so a final one adds no empty line, and
    // empty text has no lines. One carriage return directly before the line feed is dropped with
    // it; elsewhere it stays in the text.
    const std::pair<std::string_view, Lines> cases[] = {
        {"", {}},
        {"\n", {""}},
        {"\r\n", {""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r", {"a\r"}},
        {"\ra\rb\n", {"\ra\rb"}},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(text_element_lines(text), want) << text;
        std::vector<std::string> svg;
        // The very tall box keeps the height cutoff out of play, so only the splitting is
        // compared.
        for (const auto& line : svg_text_lines(text, 0, 1e6, 10)) svg.push_back(line.second);
        EXPECT_EQ(svg, std::vector<std::string>(want.begin(), want.end())) << text;
    }
    std::string many;
    for (int i = 0; i < 201; ++i) many += "x\n";
    EXPECT_EQ(text_element_lines(many).size(), 200u);
}

TEST(LayoutSvgLines, LinesEndAtLineFeedsAndStopBelowTheBox) {
    const auto two = svg_text_lines("a\r\nb\n", 0, 100, 10);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].second, "a");
    EXPECT_EQ(two[1].second, "b");
    EXPECT_TRUE(svg_text_lines("", 0, 100, 10).empty());
    // A carriage return without a line feed after it is part of the text.
    EXPECT_EQ(svg_text_lines("a\r", 0, 100, 10).front().second, "a\r");

    std::string many;
    for (int i = 0; i < 300; ++i) many += "L" + std::to_string(i) + "\n";
    const auto capped = svg_text_lines(many, 0, 1e6, 10);
    // The last of 200 baselines is near 2494, far inside the box, so it is the line limit that
    // cuts here. L199 shows that the first lines are the ones kept.
    ASSERT_EQ(capped.size(), 200u);
    EXPECT_EQ(capped.back().second, "L199");

    // Baselines 6, 18.5 and 31: the third passes 0 + 10 + 10.
    const auto cut = svg_text_lines("x\ny\nz", 0, 10, 10);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_DOUBLE_EQ(cut[0].first, 6.0);
    EXPECT_DOUBLE_EQ(cut[1].first, 18.5);
    // A height of 21 moves the limit to 0 + 21 + 10 = 31, exactly the third baseline, which is
    // kept: the limit is inclusive.
    EXPECT_DOUBLE_EQ(svg_text_lines("x\ny\nz", 0, 21, 10).at(2).first, 31.0);
    EXPECT_DOUBLE_EQ(svg_text_lines("x", 40, 10, 10)[0].first, 46.0);
}

TEST(LayoutTextLines, LinesWithWidthsKeepEveryPiece) {
    const TextStyle plain{};
    const TextStyle bold{true, false, false, std::nullopt};
    // Unlike the splitters above, this one treats line feeds as separators: the final one leaves
    // an empty piece of width 0, empty text gives one piece, and a carriage return stays in its
    // line.
    const auto two = text::lines_with_widths("ab\n", 10, plain, 1);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].first, "ab");
    EXPECT_EQ(two[1].first, "");
    EXPECT_GT(two[0].second, 0.0f);
    EXPECT_EQ(two[0].second, text::width("ab", 10, plain));
    EXPECT_EQ(two[1].second, 0.0f);

    const auto one = text::lines_with_widths("", 10, plain, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].first, "");

    const auto kept = text::lines_with_widths("W\r\nide", 12, bold, 2.5f);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].first, "W\r");
    EXPECT_EQ(kept[1].first, "ide");
    // The last argument multiplies the measured width after measuring; the font size handed to the
    // measurement is still 12.
    EXPECT_EQ(kept[1].second, text::width("ide", 12, bold) * 2.5f);

    std::string many;
    for (int i = 0; i < 250; ++i) many += "x\n";
    EXPECT_EQ(text::lines_with_widths(many, 10, plain, 1).size(), 200u);
}

}  // namespace ticks_test
}  // namespace orvella::render::layout
