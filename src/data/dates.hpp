#pragma once
// Dates and times. Every instant is one double: milliseconds since
// 1970-01-01T00:00:00 UTC in the proleptic Gregorian calendar, without leap
// seconds; a non-finite double means "no date". No date library is used: the
// calendar rules here are the whole of it. Every operation is a pure function
// and none fails with an error: unreadable input gives nothing.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "data/dataset.hpp"

namespace orvella::data {

// The time slider's step unit, in this order; saved as "hour", "day", "month", "year".
enum class TimeUnit : std::uint8_t { Hour = 0, Day = 1, Month = 2, Year = 3 };
const char* time_unit_name(TimeUnit u);
std::optional<TimeUnit> time_unit_from_name(std::string_view name);

// How one attribute value encodes a time.
enum class TimeEncoding : std::uint8_t {
    EpochMilliseconds = 0,
    EpochSeconds = 1,
    Year = 2,
    DateText = 3
};

// The civil fields of an instant (UTC).
struct CivilTime {
    std::int64_t year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    double seconds = 0.0;
    bool operator==(const CivilTime&) const = default;
};

// Instants are clamped to this range before conversion to civil fields.
inline constexpr double kMaxCivilMs = 1e17;
// `json_as_f64` refuses instants beyond the start of the year 1,000,000.
inline constexpr double kMaxJsonInstantMs = 3.14947847808e16;
// `time_value_ms` refuses instants beyond this magnitude.
inline constexpr double kMaxTimeValueMs = 3e16;

bool is_leap_year(std::int64_t year);
// Days of a month (1..12) in a year.
int days_in_month(std::int64_t year, int month);
// A proleptic Gregorian date.
struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};
// The date `days` after 1970-01-01 (before it when negative); exact for
// every day a 64-bit count of seconds can name.
CivilDate civil_from_days(std::int64_t days);
// Days from 1970-01-01 to the date (negative before).
std::int64_t days_from_civil(std::int64_t year, int month, int day);
// The instant of civil fields: days × 86,400,000 + (hour × 3600 + minute × 60)
// × 1000 + seconds × 1000, added in double precision in this order.
double civil_to_ms(std::int64_t year, int month, int day, int hour, int minute, double seconds);
// The civil fields of an instant, clamped to ±1e17 ms first. Must be finite.
CivilTime civil_from_ms(double ms);
// Whole seconds since 1970-01-01 00:00 UTC as the date (YYYY-MM-DD) and the
// time of day (HH:MM), zero-padded; exact for every 64-bit count.
std::pair<std::string, std::string> utc_date_time(std::uint64_t seconds);

// The date-time reader: a year (4 to 6 digits, optionally negative), month and
// day separated by "-" or "/", then optionally a space or "T" and a clock time
// with an optional zone ("Z", "+05:30", "-0500"). Nothing on any other text.
std::optional<double> parse_date(std::string_view text);
// A command parameter as an instant: a number (a year 1000..9999, a YYYYMMDD
// date, or milliseconds), numeric text, or date text. Nothing for null,
// booleans, arrays, objects and instants beyond ±kMaxJsonInstantMs.
std::optional<double> json_as_f64(const nlohmann::json& value);
// Writes an instant with pattern tokens YYYY YY MMMM MMM MM M DD D HH H mm ss;
// "[...]" is copied literally. A non-finite instant gives the empty text.
std::string format_date(double ms, std::string_view pattern);
// Expands "{date:<pattern>}" and the placeholders {YYYY}, {MM}, {DD}, {HH},
// {YYYYMMDD} and {YYYY-MM-DD} of a template; other placeholders stay as they are.
std::string format_date_with(std::string_view tmpl, double ms);
// The finest unit whose change alters the template's expansion; nothing when
// the template has no date placeholder or no unit changes it.
std::optional<TimeUnit> template_time_unit(std::string_view tmpl);

struct TimeSlider {
    // Moves an instant by `count` steps of a unit. Month and year steps keep
    // the time of day and clamp the day to the new month's length.
    static double add_steps(double ms, TimeUnit unit, std::int64_t count);
};

// Start of the hour, day, month or year that holds the instant.
double truncate_date(double ms, TimeUnit unit);

// How one attribute value encodes a time; nothing when it reads as no time.
std::optional<TimeEncoding> time_encoding_of(const Value& value);
// One attribute value as an instant under an encoding.
std::optional<double> time_value_ms(const Value& value, TimeEncoding encoding);

namespace date {

// Byte position where the zone designator of a time text begins: the first
// "Z", "z" or "+"; otherwise the first "-" after the first character.
std::optional<std::size_t> zone_start(std::string_view time_text);
// The text without any ":".
std::string drop_colons(std::string_view text);

}  // namespace date

}  // namespace orvella::data
