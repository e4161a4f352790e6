/*
 * Checks the filters that stand between raw input and raster or vector analysis: which training
 * samples, number pairs, expression characters, control points and attribute values get through.
 * The tests feed a small table that mixes fit and unfit entries and compare the survivors, in
 * order, with a list written by hand. Training samples and control points come back as references
 * into the caller's vector, so those tests compare addresses instead of contents.
 */
#include "analysis/raster/inputs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/vector/params.hpp"
#include "data/dataset.hpp"

namespace orvella::analysis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(UsableSamples, KeepsCompleteFiniteSamplesOfKnownClasses) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<neural::TrainingSample> samples = {
        {{1, 2, 3}, 0},     // kept
        {{1, 2}, 0},        // one value short
        {{1, 2, 3, 4}, 1},  // one value too many
        {{1, 2, 3}, 2},     // class index equal to the class count
        {{1, nan, 3}, 1},   // not finite
        {{4, 5, 6}, 1},     // kept
        {{7, 8, std::numeric_limits<float>::infinity()}, 0},
    };
    // The 3 is the number of values a sample must have and the 2 is the class count, so the class
    // indices 0 and 1 are known.
    const auto usable = neural::usable_samples(samples, 3, 2);
    ASSERT_EQ(usable.size(), 2u);
    // Equal addresses show that nothing was copied: the result refers into samples, which has to
    // outlive it.
    EXPECT_EQ(&usable[0].get(), &samples[0]);
    EXPECT_EQ(&usable[1].get(), &samples[5]);
    // With no classes even index 0 is out of range, so the complete samples go too.
    EXPECT_TRUE(neural::usable_samples(samples, 3, 0).empty());
}

TEST(FinitePairs, WalkInStepAndKeepFinitePairs) {
    const std::vector<double> a = {1, kNaN, 3, 4, -kInf, 6};
    // One value shorter than a: the walk ends with the shorter list, and the 6 in a finds no
    // partner.
    const std::vector<double> b = {10, 20, kInf, 40, 50};
    EXPECT_EQ(trend::finite_pairs(a, b),
              (std::vector<std::pair<double, double>>{{1, 10}, {4, 40}}));
    EXPECT_EQ(trend::finite_pairs(b, a),
              (std::vector<std::pair<double, double>>{{10, 1}, {40, 4}}));

    // The third value rides along unchecked.
    const std::vector<double> third = {kNaN, 0, 0, 7, 0, 0};
    EXPECT_EQ(trend::finite_triples<double>(a, b, third).size(), 2u);
    // NaN differs from itself, so comparing whole tuples would fail here even when the result is
    // right.
    EXPECT_TRUE(std::isnan(std::get<2>(trend::finite_triples<double>(a, b, third)[0])));
    // Three days end the walk before the pair (4, 40) at index 3, and indices 1 and 2 fall to the
    // NaN and the infinity, which leaves one triple.
    const std::vector<std::int64_t> days = {100, 200, 300};
    EXPECT_EQ(trend::finite_triples<std::int64_t>(a, b, days),
              (std::vector<std::tuple<double, double, std::int64_t>>{{1, 10, 100}}));
}

TEST(ExpressionChars, DropsEveryUnicodeWhiteSpace) {
    struct Case {
        std::string expression;
        std::string expected;
    };
    // The literal with the invalid byte is split in two because a hex escape takes in every hex
    // digit that follows, and "b2" would become part of it.
    const std::vector<Case> cases = {
        {"b1 + b 2", "b1+b2"},
        {"\t(b1\n-\vb2)\f/\r(b1 + b2)", "(b1-b2)/(b1+b2)"},
        {"1 000 . 5", "1000.5"},
        // Next line, no-break space, ogham space mark, en quad, hair space,
        // line and paragraph separators, narrow no-break, medium mathematical
        // and ideographic spaces.
        {"b1\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000*2", "b1*2"},
        // Not white space: zero width space, the ASCII separators, letters.
        {"b1\u200b\x1c+\u00e9", "b1\u200b\x1c+\u00e9"},
        // An invalid byte stays as it is.
        {"b1 \xff b2",
         "b1\xff"
         "b2"},
        {"", ""},
        {" \u3000 ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(band_math::expression_chars(c.expression), c.expected) << c.expression;
}

TEST(ControlPoints, OnAndUnfitNumbers) {
    const std::vector<georef::ControlPoint> points = {
        {0, 0, 10, 10, true},
        {5, 0, 20, 10, false},
        {5, 5, 20, 20, true},
        {0, 5, 10, 20, true},
    };
    const auto on = georef::points_on(points);
    ASSERT_EQ(on.size(), 3u);
    EXPECT_EQ(&on[0].get(), &points[0]);
    EXPECT_EQ(&on[1].get(), &points[2]);
    EXPECT_EQ(&on[2].get(), &points[3]);

    // 1 on and fitted, 2 off without a result, 3 on without a result.
    const std::vector<std::optional<double>> fits = {0.25, std::nullopt, std::nullopt};
    // The fits go by position in the full list, not among the points that are on, and the numbers
    // count from 1. Point 4 is on but lies past the end of fits, so it is not reported.
    EXPECT_EQ(georef::unfit_point_numbers(points, fits), (std::vector<std::string>{"3"}));
    const std::vector<std::optional<double>> none(4);
    EXPECT_EQ(georef::unfit_point_numbers(points, none), (std::vector<std::string>{"1", "3", "4"}));
    EXPECT_TRUE(georef::unfit_point_numbers(points, {}).empty());
}

TEST(FieldNumbers, ReadsNumbersTextsAndTruthsOfTheRange) {
    data::Field field;
    field.name = "v";
    field.ty = data::FieldType::Text;
    data::Dataset ds("t", geom::GeometryType::None, {field});
    using V = data::Value;
    const std::vector<std::pair<V, std::optional<double>>> cases = {
        {V::text(" 12.5 "), 12.5},      {V::text("\u00a0-3\u3000"), -3.0},
        {V::text("1e3"), 1000.0},       {V::text("+.5"), 0.5},
        {V::text("abc"), std::nullopt}, {V::text("inf"), std::nullopt},
        {V::text("NaN"), std::nullopt}, {V::text("0x10"), std::nullopt},
        {V::text("1,5"), std::nullopt}, {V::boolean(true), 1.0},
        {V::boolean(false), 0.0},       {V::real(kInf), std::nullopt},
        {V::real(-2.25), -2.25},        {V::integer(-7), -7.0},
        {V::null(), std::nullopt},
    };
    std::vector<double> expected;
    for (const auto& [value, number] : cases) {
        ds.push_feature(std::nullopt, {value});
        if (number) expected.push_back(*number);
    }
    // Values without a number leave no gap, so a position in the result is not a row number.
    EXPECT_EQ(field_numbers(ds, 0, 0, cases.size()), expected);
    // The range is half open: 1 to 3 reads rows 1 and 2, "-3" between its wide spaces and "1e3".
    EXPECT_EQ(field_numbers(ds, 0, 1, 3), (std::vector<double>{-3.0, 1000.0}));
}

}  // namespace
}  // namespace orvella::analysis
