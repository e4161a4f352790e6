/*
 * Checks the parsers that turn a whole text into a double or an integer, or into nothing if any
 * part of it does not fit. Tables pair each text with the wanted result, and for doubles also with
 * the options that change what is allowed. Doubles are compared bit by bit, and strtod serves as
 * the reference for a large run of generated texts. The integer tests sit on the ends of each
 * type's range.
 */
#include "base/numparse.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testing.hpp"

using orvella::base::NumberOptions;
using orvella::base::parse_f64;
using orvella::base::parse_i64;
using orvella::base::parse_u64;

namespace {

using orvella::tests::kInf;
using orvella::tests::kNaN;
// Each of these helpers changes one option and leaves the others at their defaults, so a table row
// shows the effect of that option alone.
NumberOptions no_plus() {
    NumberOptions o;
    o.allow_plus = false;
    return o;
}
NumberOptions no_words() {
    NumberOptions o;
    o.allow_inf_nan = false;
    return o;
}
NumberOptions no_overflow() {
    NumberOptions o;
    o.overflow_to_inf = false;
    return o;
}
NumberOptions comma() {
    NumberOptions o;
    o.decimal_comma = true;
    return o;
}

// An empty `want` means the text must be refused. A row without `opt` uses the defaults, which
// allow a plus sign and the words for infinity and NaN, turn overflow into infinity and take a
// point as the decimal sign.
struct Case {
    std::string text;
    std::optional<double> want;
    NumberOptions opt = {};
};

void expect_same(std::optional<double> got, std::optional<double> want, const std::string& text) {
    // A failed ASSERT leaves only this helper, so the caller's loop goes on to its next case. It
    // also makes sure that both values are there before they are read below.
    ASSERT_EQ(got.has_value(), want.has_value()) << "'" << text << "'";
    if (!want) return;
    // NaN is unequal to itself and has many bit patterns, so only its sign is compared. Everything
    // else must match bit for bit, which also tells -0.0 from 0.0.
    if (std::isnan(*want)) {
        EXPECT_TRUE(std::isnan(*got)) << text;
        EXPECT_EQ(std::signbit(*got), std::signbit(*want)) << text;
    } else {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*want)) << text;
    }
}

TEST(ParseF64, AcceptsAndRefuses) {
    // The final value decides about the range, not the written exponent: "0.00001e310" is 1e305
    // and fits, while "0.1e310" is 1e309 and does not. At the small end the nearest double wins:
    // 3e-324 rounds up to the smallest one, about 4.94e-324, and 2e-324 lies below half of that
    // and gives zero. Such an underflow is accepted even where overflow is refused. With a decimal
    // comma the point is no longer taken.
    const std::vector<Case> cases = {
        {"1", 1.0},
        {"-1.5", -1.5},
        {"+2", 2.0},
        {"+2", std::nullopt, no_plus()},
        {"-2", -2.0, no_plus()},
        {"1.", 1.0},
        {".5", 0.5},
        {"-.5", -0.5},
        {"007", 7.0},
        {"-0", -0.0},
        {"0.1", 0.1},
        {"1e5", 1e5},
        {"1E-2", 0.01},
        {"2.5e+3", 2500.0},
        {".5e1", 5.0},
        {"1.e1", 10.0},
        {".", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1..2", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1e5.5", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"1_000", std::nullopt},
        {"0x10", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,5", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // Arabic-Indic digit one
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"0.1e310", kInf},
        {"1e99999999999999999999", kInf},
        {"1e400", std::nullopt, no_overflow()},
        {"-1e400", std::nullopt, no_overflow()},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"1e-400", 0.0, no_overflow()},
        {"10000e-330", 0.0},
        {"2e-324", 0.0},
        {"3e-324", 5e-324},
        {"0e99999999999", 0.0},
        {"0.00001e310", 1e305},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"1.7976931348623159e308", kInf},
        {"inf", kInf},
        {"Infinity", kInf},
        {"-INF", -kInf},
        {"+inf", kInf},
        {"+inf", std::nullopt, no_plus()},
        {"nan", kNaN},
        {"NaN", kNaN},
        {"-nan", -kNaN},
        {"infin", std::nullopt},
        {"nana", std::nullopt},
        {"inf", std::nullopt, no_words()},
        {"nan", std::nullopt, no_words()},
        {"1,5", 1.5, comma()},
        {"-,5", -0.5, comma()},
        {"1,5e1", 15.0, comma()},
        {"1.5", std::nullopt, comma()},
        {"1,5,", std::nullopt, comma()},
        {",", std::nullopt, comma()},
    };
    for (const auto& c : cases) expect_same(parse_f64(c.text, c.opt), c.want, c.text);
}

TEST(ParseF64, LongDigitStringsRoundCorrectly) {
    // 0.1 written with 400 significant digits still reads as the double 0.1.
    const std::string long_tenth =
        "0.1000000000000000055511151231257827021181583404541015625" + std::string(350, '0');
    expect_same(parse_f64(long_tenth), 0.1, long_tenth);
    const std::string big = "1" + std::string(308, '0');
    // The 309 digits of 10^308 still fit in a double. One more zero makes 10^309, which overflows
    // although no exponent is written.
    expect_same(parse_f64(big), 1e308, big);
    expect_same(parse_f64(big + "0"), kInf, big + "0");
}

TEST(ParseF64, ShortDecimalsEqualAFullConversion) {
    // Texts of up to 15 digits with small exponents, around the edges of the
    // exact fast road (15 and 16 digits, powers of ten 22 and 23 away), must
    // give the very bits strtod gives.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // The seed is fixed, so each run tries the same texts and a failure can be repeated.
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 200000; ++i) {
        const int int_digits = static_cast<int>(next() % 9);
        const int frac_digits = static_cast<int>(next() % 10);
        // Without this the text could be a bare sign or nothing, which parse_f64 refuses.
        if (int_digits + frac_digits == 0) continue;
        std::string text = next() % 2 ? "-" : "";
        for (int k = 0; k < int_digits; ++k) text += static_cast<char>('0' + next() % 10);
        // No fraction digits means no point, and no integer digits gives texts such as ".25".
        // Together there are at most 8 + 9 = 17 digits, enough to pass the 15 and 16 digit edges.
        if (frac_digits > 0) {
            text += '.';
            for (int k = 0; k < frac_digits; ++k) text += static_cast<char>('0' + next() % 10);
        }
        // About a third of the texts get an exponent, from -30 to 29, which reaches past 22 and 23
        // on both sides.
        if (next() % 3 == 0) text += "e" + std::to_string(static_cast<int>(next() % 60) - 30);
        const double want = std::strtod(text.c_str(), nullptr);
        const auto got = parse_f64(text);
        ASSERT_TRUE(got) << text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(want)) << text;
    }
    // Chosen edges that chance might miss: 1e22 is the largest power of ten a double holds exactly
    // and 1e23 is not exact, while 9007199254740993 is 2^53 + 1, halfway between two doubles.
    for (const char* text :
         {"-0", "0.0e5", "123456789012345", "1234567890123456", "0.1e-22", "1e22", "1e23",
          "9007199254740993", "4.35", "-122.4194155", "40.000078", "1e-22", "9e-23"}) {
        const auto got = parse_f64(text);
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*got),
                  std::bit_cast<std::uint64_t>(std::strtod(text, nullptr)))
            << text;
    }
}

struct IntCase {
    std::string text;
    std::optional<std::int64_t> want;
    bool allow_plus = true;
};

TEST(ParseI64, WholeNumbersInRange) {
    // The negative range reaches one further than the positive: 9223372036854775808 is accepted
    // only with a minus sign. A point or an exponent is refused even where the value would be
    // whole, as in "1.0" and "1e3".
    const std::vector<IntCase> cases = {
        {"0", 0},
        {"-0", 0},
        {"+5", 5},
        {"+5", std::nullopt, false},
        {"-5", -5, false},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"1.0", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1_0", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_i64(c.text, c.allow_plus), c.want) << c.text;
}

TEST(ParseU64, WholeNumbersInRange) {
    struct C {
        std::string text;
        std::optional<std::uint64_t> want;
        bool allow_plus = true;
    };
    // A minus sign is refused outright, so "-0" fails here although parse_i64 reads it as 0.
    const std::vector<C> cases = {
        {"0", 0},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt},
        {"+1", 1},
        {"+1", std::nullopt, false},
        {"-0", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_u64(c.text, c.allow_plus), c.want) << c.text;
}

TEST(ParseU16, PortNumbers) {
    struct C {
        std::string text;
        std::optional<std::uint16_t> want;
    };
    // A leading zero does not switch to octal: "08767" is 8767. 65536 is refused and not wrapped
    // around to 0.
    const std::vector<C> cases = {
        {"0", 0},
        {"08767", 8767},
        {"+8080", 8080},
        {"65535", 65535},
        {"65536", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"80a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(orvella::base::parse_u16(c.text), c.want) << c.text;
}

}  // namespace
