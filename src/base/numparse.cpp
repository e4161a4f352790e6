/*
 * Turns decimal text into numbers and returns nothing unless the whole text fits the grammar.
 * Floating-point text is first split by hand into sign, digits and exponent; short numbers are
 * then computed directly and the rest go to std::from_chars, with out-of-range results sorted into
 * overflow and underflow afterwards. The integer parsers leave range checks to std::from_chars,
 * and the 16-bit one narrows the 64-bit result.
 */
#include "base/numparse.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "base/text.hpp"

namespace orvella::base {

std::optional<double> parse_f64(std::string_view s, NumberOptions opt) {
    std::size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        if (s[0] == '+' && !opt.allow_plus) return std::nullopt;
        negative = s[0] == '-';
        i = 1;
    }
    const std::string_view body = s.substr(i);
    if (body.empty()) return std::nullopt;

    // A body that starts with a digit or a separator can only be a number, so the word comparisons
    // are skipped for it. With allow_inf_nan off, words fall through and fail below for want of
    // digits.
    if (opt.allow_inf_nan && !text::is_ascii_digit(body[0]) && body[0] != '.' && body[0] != ',') {
        constexpr double inf = std::numeric_limits<double>::infinity();
        if (text::eq_ignore_ascii_case(body, "inf") ||
            text::eq_ignore_ascii_case(body, "infinity")) {
            return negative ? -inf : inf;
        }
        if (text::eq_ignore_ascii_case(body, "nan")) {
            return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
        }
        return std::nullopt;
    }

    // Check the grammar first; from_chars is then only asked to convert.
    const char point = opt.decimal_comma ? ',' : '.';
    const std::size_t n = body.size();
    std::size_t p = 0;
    const std::size_t int_begin = p;
    while (p < n && text::is_ascii_digit(body[p])) ++p;
    const std::size_t int_end = p;
    std::size_t frac_begin = p, frac_end = p;
    bool has_point = false;
    if (p < n && body[p] == point) {
        has_point = true;
        ++p;
        frac_begin = p;
        while (p < n && text::is_ascii_digit(body[p])) ++p;
        frac_end = p;
    }
    // One digit on either side of the separator is enough: "5." and ".5" pass, "." and "e5" do
    // not.
    if (int_end - int_begin + frac_end - frac_begin == 0) return std::nullopt;
    long long exp10 = 0;  // saturated, used only to tell overflow from underflow
    if (p < n && (body[p] == 'e' || body[p] == 'E')) {
        ++p;
        bool exp_negative = false;
        if (p < n && (body[p] == '+' || body[p] == '-')) {
            exp_negative = body[p] == '-';
            ++p;
        }
        const std::size_t exp_begin = p;
        while (p < n && text::is_ascii_digit(body[p])) {
            // Further digits are still consumed but no longer added, so a very long exponent
            // cannot overflow the integer; it stays below 10^10.
            if (exp10 < 1'000'000'000) exp10 = exp10 * 10 + (body[p] - '0');
            ++p;
        }
        if (p == exp_begin) return std::nullopt;
        if (exp_negative) exp10 = -exp10;
    }
    if (p != n) return std::nullopt;

    // Exact fast path: with at most 15 digits the digits are an exact double,
    // and so is every power of ten up to 1e22; one multiplication or division
    // of two exact doubles is correctly rounded, giving the very double a full
    // conversion would. Most coordinate texts take this road.
    const std::size_t digits = (int_end - int_begin) + (frac_end - frac_begin);
    // The digits are read as one integer, so each fraction digit lowers the exponent by one:
    // "12.345e1" has three of them and exponent 1, giving scale -2 and 12345 / 100 = 123.45.
    const long long scale = exp10 - static_cast<long long>(frac_end - frac_begin);
    if (digits <= 15 && scale >= -22 && scale <= 22) {
        static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        std::uint64_t m = 0;
        for (std::size_t k = int_begin; k < int_end; ++k)
            m = m * 10 + static_cast<unsigned>(body[k] - '0');
        for (std::size_t k = frac_begin; k < frac_end; ++k)
            m = m * 10 + static_cast<unsigned>(body[k] - '0');
        const double mantissa = static_cast<double>(m);
        // A negative scale divides by the positive power, because 0.01 and its like are not exact
        // doubles and multiplying by them would round twice.
        const double value = scale >= 0 ? mantissa * kPowers[scale] : mantissa / kPowers[-scale];
        return negative ? -value : value;
    }

    // The body has no sign here; it is applied at the end, which also keeps the minus of a
    // negative zero.
    double value = 0.0;
    std::from_chars_result r;
    if (has_point && point != '.') {
        std::string copy(body);
        // std::from_chars knows only "." as separator, and int_end is the index where the comma
        // stands.
        copy[int_end] = '.';
        r = std::from_chars(copy.data(), copy.data() + copy.size(), value,
                            std::chars_format::general);
        if (r.ec == std::errc() && r.ptr != copy.data() + copy.size()) return std::nullopt;
    } else {
        r = std::from_chars(body.data(), body.data() + n, value, std::chars_format::general);
        if (r.ec == std::errc() && r.ptr != body.data() + n) return std::nullopt;
    }
    if (r.ec == std::errc::result_out_of_range) {
        // The digits were valid but the value is beyond the double range one
        // way or the other: the position of the first non-zero digit decides.
        long long magnitude = 0;
        bool found = false;
        for (std::size_t k = int_begin; k < int_end; ++k) {
            if (body[k] != '0') {
                // The power of ten of the leading digit: "0123" has its first non-zero digit at
                // index 1 of 4, which gives 2, for 1.23 x 10^2.
                magnitude = static_cast<long long>(int_end - k) - 1;
                found = true;
                break;
            }
        }
        if (!found) {
            for (std::size_t k = frac_begin; k < frac_end; ++k) {
                if (body[k] != '0') {
                    // Behind the separator the power is negative: in "0.001" two zeros come first,
                    // which gives -3.
                    magnitude = -static_cast<long long>(k - frac_begin) - 1;
                    found = true;
                    break;
                }
            }
        }
        // The exponent shifts the leading digit's power: "0.001e400" gives -3 + 400 = 397, an
        // overflow, while "1e-400" gives -400 and becomes zero. The exponent's sign alone would
        // not do, since digits in front can outweigh it.
        if (found && magnitude + exp10 >= 0) {
            if (!opt.overflow_to_inf) return std::nullopt;
            value = std::numeric_limits<double>::infinity();
        } else {
            value = 0.0;
        }
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::int64_t> parse_i64(std::string_view s, bool allow_plus) {
    if (!s.empty() && s[0] == '+') {
        if (!allow_plus) return std::nullopt;
        s.remove_prefix(1);
        if (s.empty() || !text::is_ascii_digit(s[0])) return std::nullopt;  // "+-1"
    }
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    // std::from_chars reads a leading minus itself, so the lowest 64-bit value parses without a
    // separate negation. It may stop early without an error, hence the pointer check, which
    // refuses "12a".
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> parse_u64(std::string_view s, bool allow_plus) {
    if (!s.empty() && s[0] == '+') {
        if (!allow_plus) return std::nullopt;
        s.remove_prefix(1);
    }
    // Covers a lone "+" as well as "+-1", since the test comes after the plus is removed.
    if (s.empty() || !text::is_ascii_digit(s[0])) return std::nullopt;
    std::uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::uint16_t> parse_u16(std::string_view s, bool allow_plus) {
    const std::optional<std::uint64_t> v = parse_u64(s, allow_plus);
    // Checked in 64 bits before narrowing: the cast alone would turn 65536 into 0.
    if (!v || *v > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

}  // namespace orvella::base
