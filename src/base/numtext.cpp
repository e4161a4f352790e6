#include "base/numtext.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace orvella::base {

namespace {

// 2^53: every double of at least this magnitude is a whole number, and every
// whole number below it converts to int64 exactly.
constexpr double kTwo53 = 9007199254740992.0;

// "NaN", "inf" or "-inf" for a value that is not finite; false, writing
// nothing, for a finite one.
template <class F>
bool append_non_finite(std::string& out, F v) {
    if (std::isnan(v)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

// The shortest round-trip digits of a finite value: 0.d1d2...dn x 10^point.
struct ShortestDigits {
    char digits[24];
    long length = 0;
    long point = 0;
};

// Writes the sign ("-", negative zero included) and returns the digits, taken
// from std::to_chars's scientific form "-d.ddde+XX".
template <class F>
ShortestDigits append_sign_take_digits(std::string& out, F v) {
    char buf[48];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const char* const end = r.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    ShortestDigits d;
    while (p < end && *p != 'e') {
        if (*p != '.') d.digits[d.length++] = *p;
        ++p;
    }
    int exp = 0;
    if (p < end) {
        ++p;  // 'e'
        if (*p == '+') ++p;
        std::from_chars(p, end, exp);
    }
    d.point = static_cast<long>(exp) + 1;
    return d;
}

template <class F>
void append_special_or_digits(std::string& out, F v) {
    if (append_non_finite(out, v)) return;
    // Whole numbers within the significand (53 bits, 24 for a float) are
    // written straight as integers; larger ones take the shortest digits.
    const double whole_limit = sizeof(F) == sizeof(float) ? 16777216.0 : kTwo53;
    if (std::fabs(static_cast<double>(v)) < whole_limit && v == std::trunc(v)) {
        if (v == 0.0) {
            out += std::signbit(v) ? "-0" : "0";
            return;
        }
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v));
        out.append(buf, r.ptr);
        return;
    }
    // Shortest round-trip digits, the exponent spelled out as plain digits.
    const ShortestDigits d = append_sign_take_digits(out, v);
    const long point = d.point;
    const long n = d.length;
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(d.digits, static_cast<std::size_t>(n));
    } else if (point >= n) {
        out.append(d.digits, static_cast<std::size_t>(n));
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out.append(d.digits, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(d.digits + point, static_cast<std::size_t>(n - point));
    }
}

// Shortest digits laid out for JSON. `max_whole` is the largest count of
// integer digits written positionally; a value below 1 is written "0.000ddd"
// while its point position is above `min_point`; the rest get an exponent.
template <class F>
void append_json_number(std::string& out, F v, long max_whole, long min_point) {
    if (append_non_finite(out, v)) return;
    const ShortestDigits d = append_sign_take_digits(out, v);
    const char* const digits = d.digits;
    const long length = d.length;
    if (length == 1 && digits[0] == '0') {
        out += "0.0";
        return;
    }
    // The value is 0.d1d2... x 10^kk; the last digit stands at 10^k.
    const long kk = d.point;
    const long k = kk - length;
    if (k >= 0 && kk <= max_whole) {
        out.append(digits, static_cast<std::size_t>(length));
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= max_whole) {
        out.append(digits, static_cast<std::size_t>(kk));
        out.push_back('.');
        out.append(digits + kk, static_cast<std::size_t>(length - kk));
    } else if (kk > min_point && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits, static_cast<std::size_t>(length));
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits + 1, static_cast<std::size_t>(length - 1));
        }
        out.push_back('e');
        char buf[8];
        const auto r = std::to_chars(buf, buf + sizeof buf, kk - 1);
        out.append(buf, r.ptr);
    }
}

}  // namespace

void append_json_float(std::string& out, double v) {
    append_json_number(out, v, 16, -5);
}

std::string json_float_text(double v) {
    std::string out;
    append_json_float(out, v);
    return out;
}

void append_json_f32(std::string& out, float v) {
    append_json_number(out, v, 13, -6);
}

std::string json_f32_text(float v) {
    std::string out;
    append_json_f32(out, v);
    return out;
}

void append_plain_number(std::string& out, double v) {
    append_special_or_digits(out, v);
}

void append_plain_number_f32(std::string& out, float v) {
    append_special_or_digits(out, v);
}

std::string plain_number_f32(float v) {
    std::string out;
    append_plain_number_f32(out, v);
    return out;
}

std::string plain_number(double v) {
    std::string out;
    append_plain_number(out, v);
    return out;
}

void append_value_float_text(std::string& out, double v) {
    if (!std::isfinite(v)) {
        append_plain_number(out, v);
        return;
    }
    if (std::fabs(v) < 1e15 && v - std::trunc(v) == 0.0) {
        append_plain_number(out, v);
        return;
    }
    if (std::fabs(v) >= kTwo53) {
        // Already whole: there are no decimals to round, and scaling by a
        // million would disturb the last bits or, above about 1.8e302,
        // overflow so that a finite value printed as "inf".
        append_plain_number(out, v);
        return;
    }
    append_plain_number(out, std::round(v * 1e6) / 1e6);
}

std::string value_float_text(double v) {
    std::string out;
    append_value_float_text(out, v);
    return out;
}

std::string distance_label(double metres) {
    const auto fixed = [](double v, int decimals) {
        char buf[400];  // the largest double has 309 digits
        const auto res =
            std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
        return std::string(buf, res.ptr);
    };
    if (std::round(metres) < 1000) return fixed(metres, 0) + " m";
    if (std::round(metres / 100) < 1000) return fixed(metres / 1000, 1) + " km";
    return fixed(metres / 1000, 0) + " km";
}

}  // namespace orvella::base
