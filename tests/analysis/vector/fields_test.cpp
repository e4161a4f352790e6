// The shared field computations: numeric readings, profiles, standardisation
// and z-scores, number lists and Web Mercator ring lists.
#include "analysis/vector/fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "geom/web_mercator.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace fields_test {

using data::Value;

// Builds a layer without geometry that has the single field "f" and one row per value, in the
// order given. The rows take the values as they are, so a Text or Null can sit in a Double field,
// which is what the profile cases below rely on. The vector comes in by value because each element
// is moved into its row.
data::Dataset one_field(data::FieldType type, std::vector<Value> values) {
    data::Dataset out("t", geom::GeometryType::None, {{"f", type, std::nullopt}});
    for (Value& v : values) out.add_feature(std::nullopt, {std::move(v)});
    return out;
}

TEST(ValueNumber, EveryKindOfValue) {
    struct Case {
        const char* what;
        Value value;
        std::optional<double> want;
    };
    // Blanks around a text are trimmed before it is read, and a reading that is not finite counts
    // as no number, whether it comes from a Float or from a text: "1e400" overflows a double and
    // so gives nothing, just like "inf". The large integer is 2 to the power 62, which a double
    // holds exactly, so it can be compared without a margin.
    const Case cases[] = {
        {"int", Value::integer(-7), -7.0},
        {"large int", Value::integer(std::int64_t{1} << 62), 4611686018427387904.0},
        {"float", Value::real(2.5), 2.5},
        {"nan", Value::real(tests::kNaN), std::nullopt},
        {"inf", Value::real(-tests::kInf), std::nullopt},
        {"text", Value::text(" \t-1.5e3 "), -1500.0},
        {"text with plus", Value::text("+.5"), 0.5},
        {"text inf", Value::text("inf"), std::nullopt},
        {"text nan", Value::text("NaN"), std::nullopt},
        {"text overflowing", Value::text("1e400"), std::nullopt},
        {"text word", Value::text("abc"), std::nullopt},
        {"empty text", Value::text(""), std::nullopt},
        {"text with comma", Value::text("1,5"), std::nullopt},
        {"true", Value::boolean(true), 1.0},
        {"false", Value::boolean(false), 0.0},
        {"null", Value::null(), std::nullopt},
    };
    // The comparison is between optionals, so a missing reading matches nothing but nullopt; a 0.0
    // returned in its place would fail.
    for (const Case& c : cases) EXPECT_EQ(value_number(c.value), c.want) << c.what;
}

TEST(FieldProfile, CountsNullsStatisticsAndTexts) {
    struct Case {
        const char* what;
        data::FieldType type;
        std::vector<Value> values;
        FieldProfile want;
    };
    // The count takes in all rows, Nulls too, while the distinct texts leave the Nulls out. In the
    // integer case the readings are 4, 1 (from True) and 4, so the mean is 9 / 3 = 3; the word "x"
    // gives no reading but still counts among the texts. Text and Boolean fields get no statistics
    // even where a value could be read as a number, as "10" and True could.
    const std::vector<Case> cases = {
        {"double with a numeric text",
         data::FieldType::Double,
         {Value::real(1), Value::real(2), Value::null(), Value::text("3")},
         {"f", "Double", 4, 1, 1.0, 3.0, 2.0, 3, false, {{"1", 1}, {"2", 1}, {"3", 1}}}},
        {"text field has no statistics",
         data::FieldType::Text,
         {Value::text("10"), Value::text("abc")},
         {"f",
          "Text",
          2,
          0,
          std::nullopt,
          std::nullopt,
          std::nullopt,
          2,
          false,
          {{"10", 1}, {"abc", 1}}}},
        {"integer with a boolean and a word",
         data::FieldType::Integer,
         {Value::integer(4), Value::boolean(true), Value::text("x"), Value::integer(4)},
         {"f", "Long", 4, 0, 1.0, 4.0, 3.0, 3, false, {{"4", 2}, {"True", 1}, {"x", 1}}}},
        {"numeric field without readings",
         data::FieldType::Double,
         {Value::null(), Value::text("n/a")},
         {"f", "Double", 2, 1, std::nullopt, std::nullopt, std::nullopt, 1, false, {{"n/a", 1}}}},
        {"boolean",
         data::FieldType::Boolean,
         {Value::boolean(false), Value::boolean(false), Value::boolean(true)},
         {"f",
          "Boolean",
          3,
          0,
          std::nullopt,
          std::nullopt,
          std::nullopt,
          2,
          false,
          {{"False", 2}, {"True", 1}}}},
        {"empty", data::FieldType::Integer, {}, {"f", "Long", 0, 0, {}, {}, {}, 0, false, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The readings in the table are small whole numbers with whole means, so the statistics
        // can be compared exactly. The columns of the expected profile are in the order of the
        // checks that follow.
        const FieldProfile got = field_profile(one_field(c.type, c.values), 0);
        EXPECT_EQ(got.name, c.want.name);
        EXPECT_EQ(got.type, c.want.type);
        EXPECT_EQ(got.count, c.want.count);
        EXPECT_EQ(got.nulls, c.want.nulls);
        EXPECT_EQ(got.min, c.want.min);
        EXPECT_EQ(got.max, c.want.max);
        EXPECT_EQ(got.mean, c.want.mean);
        EXPECT_EQ(got.distinct, c.want.distinct);
        EXPECT_EQ(got.capped, c.want.capped);
        EXPECT_EQ(got.top, c.want.top);
    }
}

TEST(FieldProfile, TopFiveByCountThenBytes) {
    std::vector<Value> values;
    // Seven rows of one text and six texts met once make seven distinct texts, two more than the
    // list of top texts holds.
    for (int i = 0; i < 7; ++i) values.push_back(Value::text("often"));
    for (const char* t : {"zeta", "beta", "Alpha", "gamma", "b", "delta"})
        values.push_back(Value::text(t));
    const FieldProfile got = field_profile(one_field(data::FieldType::Text, values), 0);
    EXPECT_EQ(got.distinct, 7u);
    // Equal counts are ordered by bytes, so the capital A of "Alpha" comes before the small
    // letters and "b" comes before the longer "beta". "gamma" and "zeta" fall off the end,
    // although "zeta" was met first among the single texts.
    EXPECT_EQ(got.top, (std::vector<TextCount>{
                           {"often", 7}, {"Alpha", 1}, {"b", 1}, {"beta", 1}, {"delta", 1}}));
}

TEST(FieldProfile, MissingValuesReadNullAndDistinctTextsStopAtTheCap) {
    data::Dataset short_rows("t", geom::GeometryType::None,
                             {{"a", data::FieldType::Integer, std::nullopt},
                              {"b", data::FieldType::Double, std::nullopt}});
    // This row stops after field "a", so field 1 has no value here. It must count as a Null and
    // not be skipped: two rows, one Null, and a mean of 0.5 from the one reading left.
    short_rows.add_feature(std::nullopt, {Value::integer(1)});
    short_rows.add_feature(std::nullopt, {Value::integer(2), Value::real(0.5)});
    const FieldProfile b = field_profile(short_rows, 1);
    EXPECT_EQ(b.name, "b");
    EXPECT_EQ(b.count, 2u);
    EXPECT_EQ(b.nulls, 1u);
    EXPECT_EQ(b.mean, 0.5);

    // Every value different: the cap stops the counting, not the statistics.
    std::vector<Value> values;
    // Three values more than the cap, all different, so that some texts have to be dropped.
    const int n = static_cast<int>(kMostProfileTexts) + 3;
    for (int i = 0; i < n; ++i) values.push_back(Value::integer(i));
    values.push_back(Value::integer(0));
    const FieldProfile got = field_profile(one_field(data::FieldType::Integer, values), 0);
    EXPECT_TRUE(got.capped);
    EXPECT_EQ(got.distinct, kMostProfileTexts);
    // The largest value is n - 1, which comes after the cap was reached. Finding it shows that the
    // statistics go on reading once the texts have stopped.
    EXPECT_EQ(got.max, n - 1.0);
    EXPECT_EQ(got.count, static_cast<std::uint64_t>(n) + 1);
    // The repeat of 0 came after the cap: every count stays 1.
    ASSERT_EQ(got.top.size(), 5u);
    EXPECT_EQ(got.top[0], (TextCount{"0", 1}));
    EXPECT_EQ(got.top[1], (TextCount{"1", 1}));
    // The ties are ordered as texts and not as numbers, so "10" comes before "2".
    EXPECT_EQ(got.top[2], (TextCount{"10", 1}));

    // Exactly at the cap nothing is dropped yet.
    values.resize(kMostProfileTexts);
    // The resize cuts the list back to 0 up to the cap less one, without the repeated 0. Being
    // full is not being capped: the flag needs one more new text.
    const FieldProfile full = field_profile(one_field(data::FieldType::Integer, values), 0);
    EXPECT_FALSE(full.capped);
    EXPECT_EQ(full.distinct, kMostProfileTexts);
}

TEST(FieldStandards, MeanDeviationAndZScores) {
    data::Dataset d("t", geom::GeometryType::None,
                    {{"x", data::FieldType::Double, std::nullopt},
                     {"same", data::FieldType::Integer, std::nullopt},
                     {"none", data::FieldType::Text, std::nullopt}});
    d.add_feature(std::nullopt, {Value::real(1), Value::integer(5), Value::text("a")});
    d.add_feature(std::nullopt, {Value::text("3"), Value::integer(5), Value::null()});
    // The last two rows leave out the third field, so "none" meets a word, a Null and two missing
    // values and has no reading at all.
    d.add_feature(std::nullopt, {Value::null(), Value::integer(5)});
    d.add_feature(std::nullopt, {Value::boolean(true), Value::integer(5)});
    const std::vector<std::size_t> fields = {0, 1, 2};
    const std::vector<MeanSd> standards = field_mean_sd(d, fields);
    ASSERT_EQ(standards.size(), 3u);
    // x reads 1, 3 and 1: mean 5/3, population deviation sqrt(8/9).
    EXPECT_DOUBLE_EQ(standards[0].mean, 5.0 / 3.0);
    EXPECT_DOUBLE_EQ(standards[0].sd, std::sqrt(8.0 / 9.0));
    // Four equal readings have a deviation of 0. It is given as 1 so that dividing by it is
    // harmless and the z-scores come out as 0.
    EXPECT_EQ(standards[1], (MeanSd{5.0, 1.0}));
    EXPECT_EQ(standards[2].sd, 1.0);
    EXPECT_EQ(standards[2].mean, 0.0);
    // A field without readings has the mean -0.0. The equality check above cannot tell that from
    // 0.0, so the sign is checked by itself.
    EXPECT_TRUE(std::signbit(standards[2].mean));
    // Field order follows the list given.
    EXPECT_EQ(field_mean_sd(d, std::vector<std::size_t>{1, 0})[0], standards[1]);

    const std::vector<std::size_t> two = {0, 1};
    // A view of the first two standards, to match the two fields in number; it points into the
    // vector and copies nothing.
    const std::span<const MeanSd> two_standards(standards.data(), 2);
    const auto z0 = z_scores(d, 0, two, two_standards);
    ASSERT_TRUE(z0);
    ASSERT_EQ(z0->size(), 2u);
    // The first row reads 1, so this is (1 - 1.6667) / 0.9428, about -0.7071.
    EXPECT_DOUBLE_EQ((*z0)[0], (1 - 5.0 / 3.0) / std::sqrt(8.0 / 9.0));
    EXPECT_EQ((*z0)[1], 0.0);                          // all equal: every z-score 0
    EXPECT_TRUE(z_scores(d, 3, two, two_standards));   // a Bool reads 1
    EXPECT_FALSE(z_scores(d, 2, two, two_standards));  // a Null
    EXPECT_FALSE(z_scores(d, 0, fields, standards));   // a word
    EXPECT_FALSE(z_scores(d, 1, fields, standards));   // a Null
    EXPECT_FALSE(z_scores(d, 3, fields, standards));   // a missing value
    // The layer has four rows, so 3 is the last valid index.
    EXPECT_FALSE(z_scores(d, 4, two, two_standards));  // past the features
    EXPECT_FALSE(z_scores(d, 0, two, standards));      // lists of other lengths
    EXPECT_EQ(z_scores(d, 0, {}, {}), std::vector<double>{});
    // With no fields the result is an empty list, not a failure, even for a row past the end,
    // where the same index with a field to read would be refused.
    EXPECT_EQ(z_scores(d, 9, {}, {}), std::vector<double>{});  // no field to read
}

TEST(NumberList, EveryPieceMustRead) {
    struct Case {
        const char* text;
        char separator;
        std::optional<std::vector<double>> want;
    };
    // A list is read whole or not at all: one bad piece, an empty one included, loses the entire
    // result. Blanks are allowed around a number but do not separate numbers, so "1 2" is a single
    // unreadable piece when the separator is a comma. An empty text is refused and does not give
    // an empty list.
    const Case cases[] = {
        {"1, 2,3", ',', std::vector<double>{1, 2, 3}},
        {" -1.5e2 ;+4 ", ';', std::vector<double>{-150, 4}},
        {"7", ',', std::vector<double>{7}},
        {"1,2,", ',', std::nullopt},
        {"1,,2", ',', std::nullopt},
        {",1", ',', std::nullopt},
        {"1,inf", ',', std::nullopt},
        {"nan,1", ',', std::nullopt},
        {"1,1e999", ',', std::nullopt},
        {"", ',', std::nullopt},
        {" ", ',', std::nullopt},
        {"1;2", ',', std::nullopt},
        {"1 2", ',', std::nullopt},
        {"0x10", ',', std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_number_list(c.text, c.separator), c.want) << c.text;
}

TEST(MercatorRings, EveryPointThroughTheForwardConversion) {
    // The first ring is left open, the second has no points and the third goes beyond the latitude
    // limit at both ends. None of them may be closed, dropped or shortened on the way.
    const std::vector<geom::Ring> rings = {
        {{0, 0}, {10, 0}, {10, 10}},
        {},
        {{-180, 89}, {180, -89}, {45.5, 85.05112878}, {0, 0}, {-180, 89}},
    };
    const std::vector<planar::Ring> got = mercator_rings(rings);
    ASSERT_EQ(got.size(), rings.size());
    for (std::size_t r = 0; r < rings.size(); ++r) {
        // This has to stop the test when the sizes differ, because the loop below indexes both
        // rings with the same number.
        ASSERT_EQ(got[r].size(), rings[r].size());
        for (std::size_t i = 0; i < rings[r].size(); ++i)
            EXPECT_EQ(got[r][i], geom::web_mercator_forward(rings[r][i].x, rings[r][i].y));
    }
    // Latitudes past the limit land on the square world's edge.
    EXPECT_EQ(got[2][0].y, geom::web_mercator_forward(0, 85.05112878).y);
    // Latitude -89 is held to the southern edge, the mirror of the northern one; the comparison
    // leaves room for the last bits of rounding.
    EXPECT_DOUBLE_EQ(got[2][1].y, -got[2][0].y);

    // A polygon without rings and a polygon with one empty ring are different inputs, and the
    // results must keep them apart: the first gives an empty list, the second a list holding an
    // empty ring.
    const std::vector<geom::Polygon> polygons = {{rings[0], rings[2]}, {}, {rings[1]}};
    const auto planes = mercator_polygon_rings(polygons);
    ASSERT_EQ(planes.size(), 3u);
    EXPECT_EQ(planes[0], (std::vector<planar::Ring>{got[0], got[2]}));
    EXPECT_TRUE(planes[1].empty());
    EXPECT_EQ(planes[2], (std::vector<planar::Ring>{got[1]}));
}

}  // namespace fields_test
}  // namespace orvella::analysis
