/*
 * Checks dates held as doubles that count milliseconds since the start of 1970: parsing of text
 * and JSON values, formatting, templates, stepping and truncating, and the guess of how a value
 * encodes time. Expected instants mostly come from utc, a thin wrapper over civil_to_ms;
 * CalendarAnchors ties that function to fixed numbers, so that the other tests can build on it.
 * Refused input is expected to give an empty optional.
 */
#include "data/dates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

using namespace orvella::data;

namespace {

constexpr double kHour = 3'600'000.0;
constexpr double kDay = 86'400'000.0;

double utc(std::int64_t y, int mo, int d, int h = 0, int mi = 0, double s = 0.0) {
    return civil_to_ms(y, mo, d, h, mi, s);
}

}  // namespace

TEST(Dates, CalendarAnchors) {
    EXPECT_EQ(utc(1970, 1, 1), 0.0);
    // 951868800000 is 11017 days of 86400000 milliseconds, which counts the leap day of 2000.
    EXPECT_EQ(utc(2000, 3, 1), 951868800000.0);
    EXPECT_EQ(utc(1969, 12, 31, 23, 59, 59.5), -500.0);
    // Half a second before 1970 must fall on the last day of 1969, so the split into days rounds
    // down and not towards zero.
    const CivilTime t = civil_from_ms(-500.0);
    EXPECT_EQ(t.year, 1969);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 31);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_DOUBLE_EQ(t.seconds, 59.5);
    // Negative years and year 0 round-trip through the civil fields.
    for (std::int64_t y : {-44, 0, 1, 1600, 2024, 999999}) {
        // Uses the last day of February, 29 in leap years and 28 in others, where a wrong leap
        // rule would push the date into March.
        const CivilTime c = civil_from_ms(utc(y, 2, 29 - (is_leap_year(y) ? 0 : 1), 7, 8, 9.0));
        EXPECT_EQ(c.year, y);
        EXPECT_EQ(c.month, 2);
        EXPECT_EQ(c.hour, 7);
    }
}

TEST(Dates, ParseDateTable) {
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    // Years of four and six digits pass, three or seven do not; month and day may have one digit
    // and mix dashes with slashes. An offset is subtracted to reach UTC: +05:30 takes off 330
    // minutes. Hour 24 is accepted for exact midnight, the start of the next day, and second 60.5
    // runs on into the next minute.
    const Case cases[] = {
        {"2001", utc(2001, 1, 1)},
        {"2001-02", utc(2001, 2, 1)},
        {"2001/2/3", utc(2001, 2, 3)},
        {" 2001-2/03 ", utc(2001, 2, 3)},
        {"-0044-03-15", utc(-44, 3, 15)},
        {"2001-02-03T04:00:00Z", utc(2001, 2, 3, 4)},
        {"2001-02-03 04:05", utc(2001, 2, 3, 4, 5)},
        {"2001-02-03t4", utc(2001, 2, 3, 4)},
        {"2001-02-03T04:00:00.250+05:30", utc(2001, 2, 3, 4, 0, 0.25) - 330 * 60000.0},
        {"2001-02-03T04:00-0500", utc(2001, 2, 3, 9)},
        {"2001-02-03T24:00:00", utc(2001, 2, 4)},
        {"2001-02-03T23:59:60.5", utc(2001, 2, 3, 23, 59, 60.5)},
        {"2000-02-29", utc(2000, 2, 29)},
        {"0000-02-29", utc(0, 2, 29)},
        {"123456-01-01", utc(123456, 1, 1)},
        // Refused.
        {"2001-02-29", std::nullopt},
        {"1900-02-29", std::nullopt},
        {"2001-02-03T24:00:01", std::nullopt},
        {"2001-02-03T23:60", std::nullopt},
        {"2001-02-03T", std::nullopt},
        {"2001-", std::nullopt},
        {"2001-02-03-04", std::nullopt},
        {"20010203", std::nullopt},
        {"201", std::nullopt},
        {"1234567", std::nullopt},
        {"2001-13", std::nullopt},
        {"2001-02-03T04:00+5", std::nullopt},
        {"2001-02-03T04:00:61", std::nullopt},
        // Seconds are plain decimals: no exponent, sign, special value or hex.
        {"2001-02-03T04:00:05.5", utc(2001, 2, 3, 4, 0, 5.5)},
        {"2001-02-03T04:00:5e1", std::nullopt},
        {"2001-02-03T04:00:5E1", std::nullopt},
        {"2001-02-03T04:00:1.5e1", std::nullopt},
        {"2001-02-03T04:00:5.", std::nullopt},
        {"2001-02-03T04:00:.5", std::nullopt},
        {"2001-02-03T04:00:5..0", std::nullopt},
        {"2001-02-03T04:00:5.0.0", std::nullopt},
        {"2001-02-03T04:00:inf", std::nullopt},
        {"2001-02-03T04:00:nan", std::nullopt},
        {"2001-02-03T04:00:0x1A", std::nullopt},
        {"2001-02-03T04:00:+5", std::nullopt},
        {"2001-02-03T04:00:5_0", std::nullopt},
        {"2001-02-03T1:2:3:4", std::nullopt},
        {"2001-002", std::nullopt},
        {"abcd", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_date(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.want);
        }
    }
}

TEST(Dates, OffsetsShiftTheInstant) {
    const double z = *parse_date("2001-02-03T04:00Z");
    // A place behind UTC reaches 04:00 later, so -05:00 adds five hours. The offset may also come
    // without a colon or without minutes.
    EXPECT_EQ(*parse_date("2001-02-03T04:00-05:00"), z + 5 * kHour);
    EXPECT_EQ(*parse_date("2001-02-03T04:00+0530"), *parse_date("2001-02-03T04:00+05:30"));
    EXPECT_EQ(*parse_date("2001-02-03T04:00-08"), z + 8 * kHour);
}

TEST(Dates, ZoneStartAndDropColons) {
    using date::zone_start;
    // The result is the byte index of the Z or sign that begins the zone. A sign at index 0
    // doesn't count, so -05-00 gives the second one, at 3.
    EXPECT_EQ(zone_start("12:30:00Z"), 8u);
    EXPECT_EQ(zone_start("12:30:00+02:00"), 8u);
    EXPECT_EQ(zone_start("12:30:00-05:00"), 8u);
    EXPECT_EQ(zone_start("12:30:00"), std::nullopt);
    EXPECT_EQ(zone_start("-05:00"), std::nullopt);
    EXPECT_EQ(zone_start("-05-00"), 3u);
    EXPECT_EQ(zone_start("\xC3\xA9-1"), std::nullopt);
    EXPECT_EQ(date::drop_colons("05:30"), "0530");
    EXPECT_EQ(date::drop_colons("0530"), "0530");
}

TEST(Dates, JsonAsF64) {
    using nlohmann::json;
    // Numbers and numeric texts follow the same steps: 2001 is a year, 20010203 a year, month and
    // day, and a number that fits neither counts as milliseconds.
    EXPECT_EQ(json_as_f64(json(2001)), utc(2001, 1, 1));
    EXPECT_EQ(json_as_f64(json("2001")), utc(2001, 1, 1));
    EXPECT_EQ(json_as_f64(json(20010203)), utc(2001, 2, 3));
    EXPECT_EQ(json_as_f64(json("20010203")), utc(2001, 2, 3));
    EXPECT_EQ(json_as_f64(json(20011303)), 20011303.0);  // month 13: milliseconds
    EXPECT_EQ(json_as_f64(json("1.5")), 1.5);
    EXPECT_EQ(json_as_f64(json(-5)), -5.0);
    EXPECT_EQ(json_as_f64(json("2001-02-03T04:00Z")), utc(2001, 2, 3, 4));
    EXPECT_EQ(json_as_f64(json(true)), std::nullopt);
    EXPECT_EQ(json_as_f64(json(nullptr)), std::nullopt);
    EXPECT_EQ(json_as_f64(json::array()), std::nullopt);
    EXPECT_EQ(json_as_f64(json::object()), std::nullopt);
    EXPECT_EQ(json_as_f64(json("1.2.3")), std::nullopt);
    // Instants are bounded on this path: 4e16 is refused, while the last day of year 999999 still
    // fits.
    EXPECT_EQ(json_as_f64(json(4e16)), std::nullopt);
    EXPECT_EQ(json_as_f64(json(3.14947847808e16)), 3.14947847808e16);
    EXPECT_EQ(json_as_f64(json("999999-12-31")), utc(999999, 12, 31));
    EXPECT_EQ(json_as_f64(json(std::string(400, '9'))), std::nullopt);
}

TEST(Dates, FormatDate) {
    EXPECT_EQ(format_date(0.0, "YYYY-MM-DD HH:mm"), "1970-01-01 00:00");
    EXPECT_EQ(format_date(0.0, "MMM D, YYYY"), "Jan 1, 1970");
    EXPECT_EQ(format_date(std::numeric_limits<double>::quiet_NaN(), "YYYY"), "");
    EXPECT_EQ(format_date(std::numeric_limits<double>::infinity(), "YYYY"), "");
    const double t = utc(2001, 9, 3, 4, 5, 6.9);
    // D is replaced wherever it stands outside brackets, so Day becomes 3ay; brackets keep their
    // text as written.
    EXPECT_EQ(format_date(t, "Day D"), "3ay 3");
    EXPECT_EQ(format_date(t, "[Day] D"), "Day 3");
    // The 6.9 seconds are cut to 06, not rounded up to 07.
    EXPECT_EQ(format_date(t, "MMMM YY H:mm:ss"), "September 01 4:05:06");
    EXPECT_EQ(format_date(t, "[unclosed"), "[unclosed");
    // The sign counts towards the four places, and the two-digit year wraps upwards: -44 + 100 =
    // 56.
    EXPECT_EQ(format_date(utc(-44, 3, 15), "YYYY YY"), "-044 56");
    EXPECT_EQ(format_date(utc(12345, 1, 1), "YYYY"), "12345");
    // Extreme instants are clamped rather than overflowing.
    EXPECT_FALSE(format_date(1e300, "YYYY-MM-DD").empty());
}

TEST(Dates, TemplatesAndUnits) {
    const double t = utc(2001, 2, 3, 4);
    // Groups that hold a date format are filled in, with or without the date: prefix. {z} and {x}
    // stay as they are, and an open brace without its end is copied.
    EXPECT_EQ(format_date_with("a/{YYYY}/{z}/{date:MM-DD}/{x}", t), "a/2001/{z}/02-03/{x}");
    EXPECT_EQ(format_date_with("t{YYYYMMDD}{HH}{open", t), "t2001020304{open");
    // The finest part of the format sets the unit: a day here, an hour with HH. Without a date
    // group there is none.
    EXPECT_EQ(template_time_unit("https://x/{YYYY-MM-DD}/{z}"), TimeUnit::Day);
    EXPECT_EQ(template_time_unit("https://x/{YYYY}/{z}"), TimeUnit::Year);
    EXPECT_EQ(template_time_unit("https://x/{date:YYYY-MM-DDTHH}"), TimeUnit::Hour);
    EXPECT_EQ(template_time_unit("https://x/{z}/{x}/{y}"), std::nullopt);
    EXPECT_EQ(time_unit_from_name("month"), TimeUnit::Month);
    EXPECT_STREQ(time_unit_name(TimeUnit::Year), "year");
}

TEST(Dates, AddStepsAndTruncate) {
    // A day missing from the target month falls back to its last day and the time of day is kept,
    // so 31 January 05:00 gives 28 February 05:00.
    EXPECT_EQ(TimeSlider::add_steps(utc(2001, 1, 31, 5), TimeUnit::Month, 1), utc(2001, 2, 28, 5));
    EXPECT_EQ(TimeSlider::add_steps(utc(2000, 1, 31), TimeUnit::Month, 1), utc(2000, 2, 29));
    EXPECT_EQ(TimeSlider::add_steps(utc(2001, 3, 31), TimeUnit::Month, -1), utc(2001, 2, 28));
    EXPECT_EQ(TimeSlider::add_steps(utc(2000, 2, 29), TimeUnit::Year, 1), utc(2001, 2, 28));
    EXPECT_EQ(TimeSlider::add_steps(utc(2001, 1, 1), TimeUnit::Month, -13), utc(1999, 12, 1));
    EXPECT_EQ(TimeSlider::add_steps(0.0, TimeUnit::Hour, 3), 3 * kHour);
    EXPECT_EQ(TimeSlider::add_steps(0.0, TimeUnit::Day, -2), -2 * kDay);
    const double huge =
        TimeSlider::add_steps(0.0, TimeUnit::Year, std::numeric_limits<std::int64_t>::max());
    // A step count this large is not carried out in full; the result stops at year 1000000.
    EXPECT_EQ(civil_from_ms(huge).year, 1'000'000);
    EXPECT_TRUE(std::isnan(TimeSlider::add_steps(std::nan(""), TimeUnit::Month, 1)));

    const double t = utc(2001, 5, 17, 13, 45, 12.5);
    EXPECT_EQ(truncate_date(t, TimeUnit::Hour), utc(2001, 5, 17, 13));
    EXPECT_EQ(truncate_date(t, TimeUnit::Day), utc(2001, 5, 17));
    EXPECT_EQ(truncate_date(t, TimeUnit::Month), utc(2001, 5, 1));
    EXPECT_EQ(truncate_date(t, TimeUnit::Year), utc(2001, 1, 1));
    // Rounds down, so one millisecond before 1970 belongs to the day that starts at -86400000.
    EXPECT_EQ(truncate_date(-1.0, TimeUnit::Day), -kDay);
    EXPECT_TRUE(std::isinf(truncate_date(std::numeric_limits<double>::infinity(), TimeUnit::Day)));
}

TEST(Dates, TimeEncodings) {
    // A whole number is judged by size: 1.6e9 as seconds, 1.6e12 as milliseconds, 1999 as a year.
    // 12 and 9e9 match none of these, and 1999.5 is not a whole year.
    EXPECT_EQ(time_encoding_of(Value::integer(1'600'000'000)), TimeEncoding::EpochSeconds);
    EXPECT_EQ(time_encoding_of(Value::integer(1'600'000'000'000)), TimeEncoding::EpochMilliseconds);
    EXPECT_EQ(time_encoding_of(Value::integer(1999)), TimeEncoding::Year);
    EXPECT_EQ(time_encoding_of(Value::real(1999.5)), std::nullopt);
    EXPECT_EQ(time_encoding_of(Value::integer(12)), std::nullopt);
    EXPECT_EQ(time_encoding_of(Value::text("2020-05-01")), TimeEncoding::DateText);
    EXPECT_EQ(time_encoding_of(Value::text(" 1999 ")), TimeEncoding::Year);
    EXPECT_EQ(time_encoding_of(Value::text("soon")), std::nullopt);
    EXPECT_EQ(time_encoding_of(Value::integer(9'000'000'000)), std::nullopt);
    EXPECT_EQ(time_encoding_of(Value::real(std::numeric_limits<double>::infinity())), std::nullopt);
    EXPECT_EQ(time_encoding_of(Value::boolean(true)), std::nullopt);
    EXPECT_EQ(time_encoding_of(Value::null()), std::nullopt);

    EXPECT_EQ(time_value_ms(Value::integer(1'600'000'000), TimeEncoding::EpochSeconds), 1.6e12);
    EXPECT_EQ(time_value_ms(Value::integer(1'600'000'000'000), TimeEncoding::EpochMilliseconds),
              1.6e12);
    EXPECT_EQ(time_value_ms(Value::integer(1999), TimeEncoding::Year), utc(1999, 1, 1));
    // The value has to suit the encoding asked for: 1999 gives nothing as seconds, where a plain
    // multiplication would yield a moment in the first hour of 1970.
    EXPECT_EQ(time_value_ms(Value::integer(1999), TimeEncoding::EpochSeconds), std::nullopt);
    EXPECT_EQ(time_value_ms(Value::text("2020-05-01"), TimeEncoding::DateText), utc(2020, 5, 1));
    // DateText also takes numbers in text form and sorts them out by size, so a column may mix
    // dates, years and seconds.
    EXPECT_EQ(time_value_ms(Value::text("1600000000"), TimeEncoding::DateText), 1.6e12);
    EXPECT_EQ(time_value_ms(Value::text("1999"), TimeEncoding::DateText), utc(1999, 1, 1));
    EXPECT_EQ(time_value_ms(Value::text("999999-01-01"), TimeEncoding::DateText),
              std::nullopt);  // beyond 3e16
    EXPECT_EQ(time_value_ms(Value::text("x"), TimeEncoding::Year), std::nullopt);
}
