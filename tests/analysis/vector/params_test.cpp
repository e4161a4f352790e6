/*
 * Checks the helpers that read a tool's JSON parameters: finding the dataset and its rows, naming
 * the output, and reading texts, numbers, units and fields. Most tests walk a table of cases, each
 * holding the parameters, the wanted value and, where a helper can fail, the exact error text. The
 * dataset tests share a small fake host, made anew for each case so that selections and recorded
 * requests don't carry over. Together they fix how the helpers treat absent, null, blank, mistyped
 * and out-of-range input.
 */
#include "analysis/vector/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace {

using nlohmann::json;

data::Field named_field(std::string name, data::FieldType type) {
    return {std::move(name), type, std::nullopt};
}

// Feature i is a point at (i, 0) with "n" set to i, so the number of features is what tells these
// layers apart besides their name.
data::Dataset counted_layer(std::string name, std::size_t features) {
    data::Dataset ds(std::move(name), geom::GeometryType::Point,
                     {{"n", data::FieldType::Integer, std::nullopt}});
    for (std::size_t i = 0; i < features; ++i)
        ds.add_feature(geom::Geometry::point(double(i), 0.0),
                       {data::Value::integer(std::int64_t(i))});
    return ds;
}

// A layer is named "3" and a table has the id 3, so a lookup that mixed up the text and the number
// would find the wrong dataset.
tests::FakeToolHost host_with_layers() {
    tests::FakeToolHost host;
    host.layers.push_back(counted_layer("cities", 3));
    host.layers.push_back(counted_layer("3", 1));
    host.tables.emplace(3, counted_layer("table three", 2));
    return host;
}

TEST(LayerParam, ResolvesNumbersAsTablesAndTextsAsLayers) {
    struct Case {
        json params;
        std::string found;  // the dataset's name, or empty when it fails
        std::string error;
    };
    // A number is looked up only as a table id and a text only as a layer name, without regard to
    // case. The value 4294967299 is 2^32 + 3, which cut to 32 bits would be 3 and wrongly find the
    // table. Likewise 2.5 must not be rounded to an id. A missing, null or boolean value, or
    // parameters that are no object, act as an empty name.
    const std::vector<Case> cases = {
        {{{"input", 3}}, "table three", ""},
        {{{"input", "3"}}, "3", ""},
        {{{"input", "CITIES"}}, "cities", ""},
        {{{"input", -1}}, "", "no standalone table with id -1"},
        {{{"input", 2.5}}, "", "no standalone table with id 2.5"},
        {{{"input", 7}}, "", "no standalone table with id 7"},
        {{{"input", 4294967296ull}}, "", "no standalone table with id 4294967296"},
        {{{"input", 4294967299ull}}, "", "no standalone table with id 4294967299"},
        {json::object(), "", "no layer named ''"},
        {{{"input", true}}, "", "no layer named ''"},
        {{{"input", nullptr}}, "", "no layer named ''"},
        {json::array({"cities"}), "", "no layer named ''"},
        // The name is used as given: no trimming.
        {{{"input", " cities"}}, "", "no layer named ' cities'"},
    };
    for (const Case& c : cases) {
        tests::FakeToolHost host = host_with_layers();
        const auto got = layer_param(host, c.params, "input");
        // An empty error text marks the cases that must succeed.
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.params.dump() << ": " << got.error();
            EXPECT_EQ((*got)->name, c.found) << c.params.dump();
        } else {
            ASSERT_FALSE(got) << c.params.dump();
            EXPECT_EQ(got.error(), c.error) << c.params.dump();
        }
    }
}

TEST(LayerParam, QuotesOnlyTheStartOfALongName) {
    tests::FakeToolHost host;
    const std::string name(500, 'x');
    const auto got = layer_param(host, json{{"input", name}}, "input");
    ASSERT_FALSE(got);
    // The name has 500 characters, so a message below 120 proves that it was cut. The next check
    // uses rfind from position 0, which is a test for how the message starts.
    EXPECT_LT(got.error().size(), 120u);
    EXPECT_EQ(got.error().rfind("no layer named 'xxx", 0), 0u);
}

TEST(TargetRows, HonoursTheSelectionOfTheLayerNamed) {
    struct Case {
        json params;
        std::vector<std::uint64_t> selection;  // of "cities" (3 features)
        std::vector<std::uint64_t> rows;
    };
    // Selected rows come back in the order given, with repeats, so 2, 0, 2 stays as it is.
    // Positions past the end are dropped: 1, 9 on three features leaves 1.
    const std::vector<Case> cases = {
        {{{"input", "cities"}}, {}, {0, 1, 2}},
        {{{"input", "cities"}}, {2, 0, 2}, {2, 0, 2}},
        {{{"input", "cities"}}, {1, 9}, {1}},
        // Every position stale: no rows, not all of them.
        {{{"input", "cities"}}, {5, 6}, {}},
        // A table given by id is asked for under the empty name: processed whole.
        {{{"input", 3}}, {0}, {0, 1}},
    };
    for (const Case& c : cases) {
        tests::FakeToolHost host = host_with_layers();
        // Without an entry on the host the layer counts as unselected and its rows are taken in
        // full, as the first case expects.
        if (!c.selection.empty()) host.selections.push_back({"cities", c.selection});
        const auto layer = layer_param(host, c.params, "input");
        ASSERT_TRUE(layer) << layer.error();
        EXPECT_EQ(target_rows(host, c.params, "input", **layer), c.rows) << c.params.dump();
        // The fake host records the names it was asked about. For a numeric input that must be the
        // empty name, so the selection on "cities" can't leak into the table's rows.
        ASSERT_FALSE(host.asked_selections.empty());
        EXPECT_EQ(host.asked_selections.back(), c.params["input"].is_string()
                                                    ? c.params["input"].get<std::string>()
                                                    : std::string());
    }
}

TEST(ValidRows, KeepsThePositionsBelowTheCountInOrder) {
    const data::Dataset layer = counted_layer("l", 3);
    // With three features the last valid position is 2, so 3 is already out. The largest 64-bit
    // value must be dropped too, not wrap round to a small or negative position, and the repeated
    // 1 stays.
    const std::vector<std::uint64_t> rows = {0, 3, 1, 5, 1, tests::kMaxU64};
    EXPECT_EQ(valid_rows(rows, layer), (std::vector<std::uint64_t>{0, 1, 1}));
    EXPECT_TRUE(valid_rows({}, layer).empty());
}

TEST(OutputName, TrimsTheTextOrFallsBackToTheDefault) {
    struct Case {
        json params;
        std::string name;
    };
    // Trimming covers Unicode spaces, here a no-break space and an ideographic space. A name that
    // is blank after trimming, is not a text or can't be looked up because the parameters are no
    // object gives the default.
    const std::vector<Case> cases = {
        {{{"output", "  Roads out  "}}, "Roads out"},
        {{{"output", "   "}}, "cities_Clip"},
        {{{"output", "\u00a0named\u3000"}}, "named"},
        {{{"output", 5}}, "cities_Clip"},
        {json::object(), "cities_Clip"},
        {json("output"), "cities_Clip"},
    };
    for (const Case& c : cases) EXPECT_EQ(output_name(c.params, "cities_Clip"), c.name) << c.params;
}

TEST(ParamGiven, IsFalseForAbsentNullAndBlankText) {
    struct Case {
        json params;
        bool given;
    };
    // Zero, false and empty arrays or objects count as given, since the caller did supply a value.
    // Text counts only if something other than white space is in it, and the em space is white
    // space here.
    const std::vector<Case> cases = {
        {{{"k", "  "}}, false},          {{{"k", "\u2003"}}, false}, {{{"k", nullptr}}, false},
        {json::object(), false},         {json::array({1}), false},  {{{"k", 0}}, true},
        {{{"k", false}}, true},          {{{"k", "x"}}, true},       {{{"k", json::array()}}, true},
        {{{"k", json::object()}}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(param_given(c.params, "k"), c.given) << c.params;
}

TEST(ParamText, IsTheStoredTextOrEmpty) {
    // The text is returned with its spaces, unlike the output name, so a caller that wants it
    // trimmed must do that itself.
    EXPECT_EQ(param_text(json{{"k", "  a "}}, "k"), "  a ");
    EXPECT_EQ(param_text(json{{"k", 3}}, "k"), "");
    EXPECT_EQ(param_text(json{{"j", "a"}}, "k"), "");
    EXPECT_EQ(param_text(json("k"), "k"), "");
}

TEST(ParamNumber, ReadsFiniteNumbersAndDecimalTexts) {
    struct Case {
        json value;
        std::optional<double> number;
    };
    // The largest unsigned 64-bit integer has no exact double and is rounded to 2^64, which is
    // accepted. Texts may have spaces around the number but no unit after it, and those that mean
    // infinity or not-a-number, or that overflow as 1e999 does, give no number. A boolean is not
    // read as 0 or 1.
    const std::vector<Case> cases = {
        {5, 5.0},
        {-3, -3.0},
        {18446744073709551615ull, 18446744073709551615.0},
        {0.25, 0.25},
        {" 2.5 ", 2.5},
        {"1e3", 1000.0},
        {"-.5", -0.5},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"inf", std::nullopt},
        {"NaN", std::nullopt},
        {"1e999", std::nullopt},
        {"2 km", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {json::array({1}), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(param_number(json{{"k", c.value}}, "k"), c.number) << c.value;
    }
    EXPECT_EQ(param_number(json::object(), "k"), std::nullopt);
}

TEST(DistanceInMetres, ScalesByTheNamedUnit) {
    struct Case {
        double distance;
        std::string units;
        std::optional<double> metres;
    };
    // An empty unit means kilometres, so 2 becomes 2000 metres. Case doesn't matter, but the name
    // must be whole and without spaces: " meters" and "km" are both refused.
    const std::vector<Case> cases = {
        {2, "MILES", 2 * 1609.344}, {2, "", 2000.0},           {2, "kilometers", 2000.0},
        {2, "Meters", 2.0},         {10, "feet", 10 * 0.3048}, {2, " meters", std::nullopt},
        {2, "km", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = distance_in_metres(c.distance, c.units);
        if (c.metres) {
            ASSERT_TRUE(got) << c.units;
            // Compared without a margin, so the helper must scale by one multiplication with the
            // same factor as the case does.
            EXPECT_EQ(*got, *c.metres) << c.units;
        } else {
            ASSERT_FALSE(got) << c.units;
            EXPECT_EQ(got.error(), "Units must be one of Kilometers, Meters, Miles, Feet (not '" +
                                       c.units + "')");
        }
    }
}

TEST(DistanceInMetres, MetresBeyondTheLargestNumberAreNoDistance) {
    // 1e306 kilometres are 1e309 metres, above the largest double of about 1.8e308, so the product
    // is infinite and is refused. The same number in metres is scaled by 1 and stays finite.
    const auto got = distance_in_metres(1e306, "Kilometers");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Distance must be a number");
    EXPECT_EQ(distance_in_metres(1e306, "Meters").value_or(0), 1e306);
}

TEST(FieldIndex, PrefersTheExactNameAndRefusesCaseCollisions) {
    data::Dataset ds(
        "t", geom::GeometryType::None,
        {named_field("pop", data::FieldType::Integer), named_field("Pop", data::FieldType::Integer),
         named_field("AREA", data::FieldType::Double), named_field("a", data::FieldType::Text),
         named_field("A", data::FieldType::Text), named_field("a_", data::FieldType::Text)});
    // Puts a second "A" at index 6 beside the one at 4, so that an exact name occurs twice.
    ds.fields.push_back({"A", data::FieldType::Text, std::nullopt});
    struct Case {
        std::string name;
        std::optional<std::size_t> index;
        std::string error;
    };
    // "pop" and "Pop" are each found exactly, but "POP" matches both only when case is ignored,
    // and neither can be preferred. "area" has a single such match and resolves to "AREA". For "A"
    // the first exact match, index 4, is returned.
    const std::vector<Case> cases = {
        {"Pop", 1, ""},
        {"pop", 0, ""},
        {"area", 2, ""},
        {"POP", std::nullopt,
         "field name 'POP' is ambiguous: case-insensitive collision between 'pop' and 'Pop'"},
        {"nope", std::nullopt, "no field named 'nope'"},
        // An exact match wins even when its name is there twice.
        {"A", 4, ""},
    };
    for (const Case& c : cases) {
        const auto got = field_index(ds, c.name);
        if (c.index) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(*got, *c.index) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), c.error);
        }
    }
    const data::Dataset three(
        "t", geom::GeometryType::None,
        {named_field("id", data::FieldType::Text), named_field("ID", data::FieldType::Text),
         named_field("Id", data::FieldType::Text)});
    // With three candidates the message must name each of them, in field order, and not only the
    // first two.
    const auto got = field_index(three, "iD");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "field name 'iD' is ambiguous: case-insensitive collision between 'id' and 'ID' and "
              "'Id'");
}

TEST(QuoteNames, PutsEachNameBetweenSingleQuotes) {
    // Spaces inside a name are left alone, and an empty name still gives a pair of quotes, so the
    // result has as many entries as the input.
    const std::vector<std::string> names = {"a", "b c", ""};
    EXPECT_EQ(quote_names(names), (std::vector<std::string>{"'a'", "'b c'", "''"}));
}

TEST(FieldNumbers, ReadsTheNumericValuesOfTheRowsInRange) {
    data::Dataset ds(
        "t", geom::GeometryType::None,
        {named_field("v", data::FieldType::Text), named_field("w", data::FieldType::Text)});
    using V = data::Value;
    // Values are judged by their own type and not by the field's, which is declared as text.
    // Numbers in text are read, true and false become 1 and 0, and NaN, infinity, null, other text
    // and the overflowing 1e999 are left out.
    const std::vector<V> values = {V::integer(3),        V::real(2.5),      V::real(tests::kNaN),
                                   V::real(tests::kInf), V::text(" 4 "),    V::text("x"),
                                   V::boolean(true),     V::boolean(false), V::null(),
                                   V::text("1e999")};
    for (const V& v : values) ds.push_feature(std::nullopt, {v, V::integer(1)});
    ds.push_feature(std::nullopt, {});  // attributes shorter than the fields
    ds.push_feature(std::nullopt, {V::integer(9)});

    // The end of 100 is beyond the twelve rows and is cut to them. Row 10 has no attributes and is
    // passed over, and row 11 gives the final 9.
    EXPECT_EQ(field_numbers(ds, 0, 0, 100), (std::vector<double>{3, 2.5, 4, 1, 0, 9}));
    // Rows 1 to 4 hold 2.5, NaN, infinity and " 4 ", so two numbers remain and the result is
    // shorter than the range.
    EXPECT_EQ(field_numbers(ds, 0, 1, 5), (std::vector<double>{2.5, 4}));
    // Three values from rows 0 to 2 show that the end row is not included.
    EXPECT_EQ(field_numbers(ds, 1, 0, 3), (std::vector<double>{1, 1, 1}));
    EXPECT_TRUE(field_numbers(ds, 0, 5, 5).empty());
    // A start beyond the end is an empty range, and so is a field index the dataset doesn't have,
    // as the next check shows. Neither is an error.
    EXPECT_TRUE(field_numbers(ds, 0, 7, 2).empty());
    EXPECT_TRUE(field_numbers(ds, 5, 0, 100).empty());
}

}  // namespace
}  // namespace orvella::analysis
