#include "base/numtext.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvella::base {

namespace {

// 2^53: every double of at least this magnitude is a whole number, and every
// whole number below it converts to int64 exactly.
constexpr double kTwo53 = 9007199254740992.0;

void append_special_or_digits(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    // Whole numbers that fit 53 bits are written straight as integers.
    if (std::fabs(v) < kTwo53 && v == std::trunc(v)) {
        if (v == 0.0) {
            out += std::signbit(v) ? "-0" : "0";
            return;
        }
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v));
        out.append(buf, r.ptr);
        return;
    }
    // Shortest round-trip digits in scientific form ("-d.ddde+XX"), then the
    // exponent is spelled out as plain digits.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const char* end = r.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[24];
    std::size_t nd = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[nd++] = *p;
        ++p;
    }
    int exp = 0;
    if (p < end) {
        ++p;  // 'e'
        if (*p == '+') ++p;
        std::from_chars(p, end, exp);
    }
    // digits d0 d1 ... represent d0.d1... x 10^exp: the point goes after
    // exp + 1 digits.
    const long point = static_cast<long>(exp) + 1;
    const long n = static_cast<long>(nd);
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, nd);
    } else if (point >= n) {
        out.append(digits, nd);
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out.append(digits, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits + point, static_cast<std::size_t>(n - point));
    }
}

}  // namespace

void append_plain_number(std::string& out, double v) { append_special_or_digits(out, v); }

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

}  // namespace orvella::base
