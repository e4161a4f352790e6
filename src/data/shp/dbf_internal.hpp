#pragma once
// The dBase cell rules that both readers of a .dbf follow: the row-at-a-time
// cell parsing of the streamed source and the whole-file table behind the
// whole-set read. Cells arrive here already trimmed where they are text.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "data/record_values.hpp"

namespace orvella::data::dbf {

// A Numeric or Float cell that is empty or all asterisks (dBase's overflow
// mark) holds no value.
inline bool empty_or_stars(std::string_view text) {
    return text.find_first_not_of('*') == std::string_view::npos;
}

// What a Logical cell states by its first letter: T t Y y 1 true, F f N n 0
// false; unknown ("?", blank or anything else) as none.
inline std::optional<bool> logical_flag(std::string_view text) {
    if (text.empty()) return std::nullopt;
    switch (text.front()) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
        case '1':
            return true;
        case 'F':
        case 'f':
        case 'N':
        case 'n':
        case '0':
            return false;
        default:
            return std::nullopt;
    }
}

// The date of a Date cell whose first eight characters are the digits
// YYYYMMDD; none otherwise. Eight zeros are dBase's empty date (GDAL writes a
// missing date so) and give none too.
inline std::optional<shp::DbfDate> date_digits(std::string_view text) {
    if (text.size() < 8 || !base::text::all_ascii_digits(text.substr(0, 8))) return std::nullopt;
    if (text.substr(0, 8) == "00000000") return std::nullopt;
    auto number = [&](std::size_t at, std::size_t n) {
        std::uint32_t v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + std::uint32_t(text[i] - '0');
        return v;
    };
    return shp::DbfDate{number(0, 4), number(4, 2), number(6, 2)};
}

// Bytes a Currency cell holds.
inline constexpr std::size_t kCurrencyBytes = 8;

// A Currency cell: a signed 64-bit count of ten-thousandths, as FoxPro lays
// it out (12.5 is stored as 125000); none when the cell is too short.
inline std::optional<double> currency_value(std::span<const std::uint8_t> cell) {
    if (cell.size() < kCurrencyBytes) return std::nullopt;
    return static_cast<double>(base::load_le<std::int64_t>(cell.data())) / 10000.0;
}

}  // namespace orvella::data::dbf
