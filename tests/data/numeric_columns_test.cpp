// The numeric fields of a dataset chosen by name and read as columns.
#include "data/numeric_columns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvella::data {
namespace numeric_columns_test {

using explore::NumberColumn;
using nlohmann::json;

// Fields: n (Integer), x (Double), label (Text), flag (Boolean), Pop (Double).
Dataset nct_table() {
    // The declared types do not bind the stored values: the rows below put text into n and Pop,
    // and a Boolean into Pop. This lets the tests tell a choice by field type from a reading by
    // value.
    Dataset ds("t", geom::GeometryType::Point,
               {{"n", FieldType::Integer, std::nullopt},
                {"x", FieldType::Double, std::nullopt},
                {"label", FieldType::Text, std::nullopt},
                {"flag", FieldType::Boolean, std::nullopt},
                {"Pop", FieldType::Double, std::nullopt}});
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ds.push_feature(geom::Geometry::point(0, 0),
                    {Value::integer(-7), Value::real(2.5), Value::text("12"), Value::boolean(true),
                     Value::text("  4.25 ")});
    // Neither infinity nor "1e999", which is too large for a double, yields a number, so both
    // leave gaps in their columns.
    ds.push_feature(geom::Geometry::point(1, 1),
                    {Value::null(), Value::real(inf), Value::text("x1"), Value::boolean(false),
                     Value::text("1e999")});
    ds.push_feature(geom::Geometry::point(2, 2),
                    {Value::text(" 9 "), Value::real(nan), Value::text(""), Value::null(),
                     Value::boolean(true)});
    // A feature with fewer values than fields reads Null past its values.
    ds.push_feature(geom::Geometry::point(3, 3), {Value::integer(1)});
    return ds;
}

TEST(NumericColumns, EachValueReadAsANumber) {
    const Dataset ds = nct_table();
    struct Case {
        std::size_t field;
        NumberColumn want;
    };
    // Each column has one entry per feature, in feature order, with an empty optional where no
    // number can be read. Blanks around text are ignored and Booleans read as 1 and 0. Field 9
    // does not exist, yet it gives four empty entries rather than an empty column.
    const Case cases[] = {
        {0, {-7.0, std::nullopt, 9.0, 1.0}},
        {1, {2.5, std::nullopt, std::nullopt, std::nullopt}},
        {2, {12.0, std::nullopt, std::nullopt, std::nullopt}},
        {3, {1.0, 0.0, std::nullopt, std::nullopt}},
        {4, {4.25, std::nullopt, 1.0, std::nullopt}},
        {9, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(explore::numeric_column(ds, c.field), c.want) << c.field;
    // The columns come back in the order asked for, here Pop before n, not in the dataset's field
    // order.
    const std::vector<std::size_t> chosen = {4, 0};
    const std::vector<NumberColumn> both = explore::numeric_columns(ds, chosen);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], cases[4].want);
    EXPECT_EQ(both[1], cases[0].want);
    // The choice goes by declared type, so label is left out although its "12" reads as a number,
    // and Pop is kept despite its text.
    EXPECT_EQ(explore::numeric_fields(ds), (std::vector<std::size_t>{0, 1, 4}));
}

TEST(NumericColumns, FieldsByName) {
    const Dataset ds = nct_table();
    struct Case {
        json names;
        std::vector<std::size_t> want;
        std::string error;
    };
    const std::string huge(5000, 'q');
    // Names match without regard to case, so "POP" finds Pop at index 4. The result keeps the
    // order and repeats of the request: "x" and "X" give 1 twice. A single bad entry refuses the
    // whole list, even after a good one, and blanks in a name are not trimmed.
    const Case cases[] = {
        {json::array({"POP", "n"}), {4, 0}, ""},
        {json::array({"x", "X"}), {1, 1}, ""},
        {json::array(), {}, ""},
        {json::array({"n", 3}), {}, "fields are names"},
        {json::array({"n", nullptr}), {}, "fields are names"},
        // Text and Boolean fields hold no numbers by their type.
        {json::array({"label"}), {}, "no numeric field 'label'"},
        {json::array({"flag"}), {}, "no numeric field 'flag'"},
        {json::array({"n", "nowhere"}), {}, "no numeric field 'nowhere'"},
        {json::array({" n"}), {}, "no numeric field ' n'"},
    };
    for (const Case& c : cases) {
        const auto got = explore::numeric_fields_by_name(ds, c.names);
        if (c.error.empty()) {
            // The streamed message is evaluated only if the assertion fails, so error() is not
            // read from a successful result.
            ASSERT_TRUE(got) << c.names.dump() << ": " << got.error();
            EXPECT_EQ(*got, c.want) << c.names.dump();
        } else {
            ASSERT_FALSE(got) << c.names.dump();
            EXPECT_EQ(got.error(), c.error);
        }
    }
    // An enormous name is quoted only by its beginning.
    const auto got = explore::numeric_fields_by_name(ds, json::array({huge}));
    ASSERT_FALSE(got);
    EXPECT_LT(got.error().size(), 200u);
    EXPECT_TRUE(got.error().starts_with("no numeric field 'qqqq")) << got.error();
}

TEST(NumericColumns, AnEmptyDatasetGivesEmptyColumns) {
    const Dataset ds("e", geom::GeometryType::Point, {{"n", FieldType::Integer, std::nullopt}});
    EXPECT_TRUE(explore::numeric_column(ds, 0).empty());
    // Numeric fields come from the schema, so n is listed even with no features, while its column
    // is empty.
    EXPECT_EQ(explore::numeric_fields(ds), (std::vector<std::size_t>{0}));
    EXPECT_TRUE(explore::numeric_fields(Dataset()).empty());
}

}  // namespace numeric_columns_test
}  // namespace orvella::data
