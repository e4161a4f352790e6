#pragma once
// The values of MySQL result rows as the client delivers them, and the three
// readings every other part of the provider goes through: text, whole number
// and finite floating number. Text statements deliver byte strings; prepared
// statements deliver typed values; these readings accept both, so nothing
// else depends on which protocol or server produced a row.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "data/dataset.hpp"

namespace orvella::data::mysql {

struct Date {
    std::uint16_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t microsecond = 0;
    bool operator==(const Date&) const = default;
};

struct Time {
    bool negative = false;
    std::uint32_t days = 0;
    std::uint8_t hours = 0, minutes = 0, seconds = 0;
    std::uint32_t microsecond = 0;
    bool operator==(const Time&) const = default;
};

// NULL, a byte string, a signed or unsigned whole number, a 32- or 64-bit
// floating number, a date, a time: the index is the kind, in that order.
using Value = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, float, double,
                           Date, Time>;
using Row = std::vector<Value>;

// The value as text: byte strings as UTF-8 (invalid sequences become
// U+FFFD), numbers in plain decimal (floating ones the shortest that reads
// back, never in exponent form), dates and times as their SQL literals
// without the quotes. None for NULL.
std::optional<std::string> mysql_value_text(const Value& value);
// The value as a signed 64-bit whole number, or none.
std::optional<std::int64_t> mysql_value_as_i64(const Value& value);
// The value as a finite 64-bit floating number, or none.
std::optional<double> mysql_value_as_f64(const Value& value);

// One Value per field, read from the row's positions 2, 3, ... by the
// field's type (a position past the row's end reads as NULL).
std::vector<data::Value> row_values(std::span<const Field> fields, const Row& row);

}  // namespace orvella::data::mysql
