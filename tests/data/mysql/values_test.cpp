/*
 * Checks how a value from a MySQL row becomes text, a 64-bit integer, a double, or a dataset value
 * chosen by field type. The first three tests run a table of input and expected result through one
 * conversion, where an empty optional means that the value has no such form. The last test
 * converts a whole row against a list of fields and covers rows shorter than that list. The
 * integer and floating tables also use the text form to label a failing case, so a fault in that
 * conversion can blur their messages.
 */
#include "data/mysql/values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace orvella::data::mysql {
namespace {

// The time parts default to zero, so a call with three arguments gives midnight, which the text
// form prints as a bare date.
Date myv_date(std::uint16_t y, std::uint8_t mo, std::uint8_t d, std::uint8_t h = 0,
              std::uint8_t mi = 0, std::uint8_t s = 0, std::uint32_t us = 0) {
    return Date{y, mo, d, h, mi, s, us};
}

TEST(MysqlValues, TextForms) {
    // Null gives no text, while an empty string gives an empty text. The literal with \xff is
    // split in two because b is a hex digit and would join the escape; that stray byte comes out
    // as U+FFFD. Numbers print without an exponent, and a float uses its own shortest digits, so
    // 0.1f is "0.1". One microsecond is enough to bring in a date's time part. Days fold into the
    // hours: 34 * 24 + 22 = 838, and 4294967295 days need more than 32 bits for the hours.
    const std::vector<std::pair<Value, std::optional<std::string>>> cases = {
        {Value{}, std::nullopt},
        {Value{std::string("plain")}, "plain"},
        {Value{std::string("")}, ""},
        {Value{std::string("a\xff"
                           "b")},
         "a\xef\xbf\xbd"
         "b"},
        {Value{std::string("caf\xc3\xa9")}, "caf\xc3\xa9"},
        {Value{std::int64_t{-42}}, "-42"},
        {Value{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
        {Value{std::uint64_t{18446744073709551615ULL}}, "18446744073709551615"},
        {Value{1.0}, "1"},
        {Value{0.1}, "0.1"},
        {Value{1e21}, "1000000000000000000000"},
        {Value{-2.5e-7}, "-0.00000025"},
        {Value{0.1f}, "0.1"},
        {Value{1e20f}, "100000000000000000000"},
        {Value{3.0f}, "3"},
        {Value{std::nan("")}, "NaN"},
        {Value{std::numeric_limits<double>::infinity()}, "inf"},
        {Value{-std::numeric_limits<float>::infinity()}, "-inf"},
        {Value{myv_date(2024, 3, 5)}, "2024-03-05"},
        {Value{myv_date(2024, 3, 5, 7, 8, 9)}, "2024-03-05 07:08:09"},
        {Value{myv_date(2024, 3, 5, 7, 8, 9, 250)}, "2024-03-05 07:08:09.000250"},
        {Value{myv_date(2024, 3, 5, 0, 0, 0, 1)}, "2024-03-05 00:00:00.000001"},
        {Value{myv_date(2024, 3, 5, 0, 0, 1)}, "2024-03-05 00:00:01"},
        {Value{myv_date(7, 1, 2)}, "0007-01-02"},
        {Value{Time{true, 1, 2, 3, 4, 0}}, "-026:03:04"},
        {Value{Time{false, 0, 0, 0, 0, 0}}, "000:00:00"},
        {Value{Time{false, 0, 5, 6, 7, 120}}, "005:06:07.000120"},
        {Value{Time{false, 34, 22, 59, 59, 999999}}, "838:59:59.999999"},
        {Value{Time{false, 4294967295U, 23, 0, 0, 0}}, "103079215103:00:00"},
    };
    for (const auto& [value, want] : cases)
        EXPECT_EQ(mysql_value_text(value), want) << "kind " << value.index();
}

TEST(MysqlValues, WholeNumbers) {
    // A value converts only when it is a whole number within the signed 64-bit range: unsigned
    // 9223372036854775807 passes and one more gives none. Text may have surrounding blanks and one
    // sign, but "1.0" is refused although the double 42.0 is accepted. Dates and times give none
    // rather than a number of their digits.
    const std::vector<std::pair<Value, std::optional<std::int64_t>>> cases = {
        {Value{std::int64_t{-7}}, -7},
        {Value{std::uint64_t{9223372036854775807ULL}}, 9223372036854775807LL},
        {Value{std::uint64_t{9223372036854775808ULL}}, std::nullopt},
        {Value{std::uint64_t{18446744073709551615ULL}}, std::nullopt},
        {Value{42.0}, 42},
        {Value{-0.0}, 0},
        {Value{42.5}, std::nullopt},
        {Value{1e19}, std::nullopt},
        {Value{-1e19}, std::nullopt},
        // Beyond the exact limit but within range: read through the text.
        {Value{9.1e18}, 9100000000000000000LL},
        {Value{std::nan("")}, std::nullopt},
        {Value{std::numeric_limits<double>::infinity()}, std::nullopt},
        {Value{42.0f}, 42},
        {Value{0.5f}, std::nullopt},
        {Value{std::string(" -17 ")}, -17},
        {Value{std::string("\t+17\n")}, 17},
        {Value{std::string("1.0")}, std::nullopt},
        {Value{std::string("+")}, std::nullopt},
        {Value{std::string("-")}, std::nullopt},
        {Value{std::string("")}, std::nullopt},
        {Value{std::string("+-1")}, std::nullopt},
        {Value{std::string("12a")}, std::nullopt},
        {Value{std::string("0x10")}, std::nullopt},
        {Value{std::string("9223372036854775807")}, 9223372036854775807LL},
        {Value{std::string("-9223372036854775808")}, std::numeric_limits<std::int64_t>::min()},
        {Value{std::string("9223372036854775808")}, std::nullopt},
        {Value{std::string("1\xff")}, std::nullopt},
        {Value{}, std::nullopt},
        {Value{myv_date(2024, 3, 5)}, std::nullopt},
        {Value{Time{false, 0, 0, 0, 5, 0}}, std::nullopt},
    };
    for (const auto& [value, want] : cases)
        EXPECT_EQ(mysql_value_as_i64(value), want)
            << "kind " << value.index() << " " << mysql_value_text(value).value_or("NULL");
}

TEST(MysqlValues, FloatingNumbers) {
    // Only finite results count, so "1e400", "inf" and a NaN all give none. Expecting none for NaN
    // also keeps the comparison sound, since NaN is not equal to itself. The largest unsigned
    // value rounds up to 2^64, and 0.1f keeps its widened float value instead of becoming the
    // double 0.1.
    const std::vector<std::pair<Value, std::optional<double>>> cases = {
        {Value{std::string("3.25")}, 3.25},
        {Value{std::string(" -1.5e3 ")}, -1500.0},
        {Value{std::string(".5")}, 0.5},
        {Value{std::string("7")}, 7.0},
        {Value{std::string("1e400")}, std::nullopt},
        {Value{std::string("abc")}, std::nullopt},
        {Value{std::string("inf")}, std::nullopt},
        {Value{std::string("NaN")}, std::nullopt},
        {Value{std::string("")}, std::nullopt},
        {Value{std::string("1,5")}, std::nullopt},
        {Value{std::int64_t{-5}}, -5.0},
        {Value{std::uint64_t{18446744073709551615ULL}}, 18446744073709551616.0},
        {Value{0.1f}, static_cast<double>(0.1f)},
        {Value{2.5}, 2.5},
        {Value{std::numeric_limits<double>::infinity()}, std::nullopt},
        {Value{-std::numeric_limits<float>::infinity()}, std::nullopt},
        {Value{std::nan("")}, std::nullopt},
        {Value{}, std::nullopt},
        {Value{myv_date(2024, 3, 5)}, std::nullopt},
    };
    for (const auto& [value, want] : cases)
        EXPECT_EQ(mysql_value_as_f64(value), want)
            << "kind " << value.index() << " " << mysql_value_text(value).value_or("NULL");
}

TEST(MysqlValues, RowValuesByFieldType) {
    // Field i is read from row position i + 2, after the id and the geometry. With 11 fields and
    // 12 row values, "past" would need position 12, one beyond the end.
    const std::vector<Field> fields = {
        Field::make("i", FieldType::Integer),  Field::make("i2", FieldType::Integer),
        Field::make("i3", FieldType::Integer), Field::make("d", FieldType::Double),
        Field::make("d2", FieldType::Double),  Field::make("t", FieldType::Text),
        Field::make("t2", FieldType::Text),    Field::make("b", FieldType::Boolean),
        Field::make("b2", FieldType::Boolean), Field::make("b3", FieldType::Boolean),
        Field::make("past", FieldType::Text),
    };
    const Row row = {
        Value{std::int64_t{99}},  // id
        Value{std::string("geometry bytes")},
        Value{std::string("12")},
        Value{2.5},
        Value{std::string("x")},
        Value{std::string("1.25")},
        Value{std::string("nope")},
        Value{myv_date(2024, 3, 5, 7, 8, 9)},
        Value{},
        Value{std::int64_t{2}},
        Value{std::string("0")},
        Value{std::string("yes")},
    };
    // The field type steers the conversion, yet 2.5 in an Integer field stays a real number
    // instead of being cut or dropped. For a Boolean, the number 2 is true and the text "0" is
    // false, but "yes" is not a number and gives null.
    const std::vector<data::Value> want = {
        data::Value::integer(12),    data::Value::real(2.5),
        data::Value::null(),         data::Value::real(1.25),
        data::Value::null(),         data::Value::text("2024-03-05 07:08:09"),
        data::Value::null(),         data::Value::boolean(true),
        data::Value::boolean(false), data::Value::null(),
        data::Value::null(),
    };
    EXPECT_EQ(row_values(fields, row), want);
    EXPECT_TRUE(row_values({}, row).empty());
    // A row holding just an id still gives one value per field, all null, so callers can index the
    // result by field.
    const std::vector<data::Value> short_row = row_values(fields, Row{Value{std::int64_t{1}}});
    ASSERT_EQ(short_row.size(), fields.size());
    for (const data::Value& v : short_row) EXPECT_TRUE(v.is_null());
}

}  // namespace
}  // namespace orvella::data::mysql
