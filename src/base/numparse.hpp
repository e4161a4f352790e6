#pragma once
// The one strict decimal scanner (locale-independent, on std::from_chars).
// The whole text must be the number: no white space, no hexadecimal, no digit
// separators. Callers trim first where their format allows blanks.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvella::base {

struct NumberOptions {
    bool allow_plus = true;       // a leading "+"
    bool allow_inf_nan = true;    // "inf", "infinity", "nan" in any letter case, signed
    bool overflow_to_inf = true;  // 1e400 gives +inf rather than failing
    bool decimal_comma = false;   // "," is the decimal separator instead of "."
};

// Grammar: [sign] (inf | infinity | nan | digits [. digits] | . digits | digits .)
//          [(e|E) [sign] digits]
// The value is the nearest double (ties to even). Too large a magnitude gives
// +-inf (or nothing without overflow_to_inf); too small a one gives +-0.
std::optional<double> parse_f64(std::string_view s, NumberOptions opt = {});
// [sign] digits, in range; "+" only with allow_plus.
std::optional<std::int64_t> parse_i64(std::string_view s, bool allow_plus = true);
// ["+"] digits, in range; a minus sign is refused (even for "-0").
std::optional<std::uint64_t> parse_u64(std::string_view s, bool allow_plus = true);
// The same within 16 bits (port numbers: 0 reads, 65536 does not).
std::optional<std::uint16_t> parse_u16(std::string_view s, bool allow_plus = true);

}  // namespace orvella::base
