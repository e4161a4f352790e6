#include "base/numtext.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/numparse.hpp"

#include "testing.hpp"

using orvella::base::parse_f64;
using orvella::base::plain_number;
using orvella::base::value_float_text;

namespace {

using orvella::tests::kInf;
using orvella::tests::kNaN;
struct NumberText {
    double v;
    std::string text;
};

TEST(PlainNumber, ShortestWithoutExponent) {
    const std::vector<NumberText> cases = {
        {1e21, "1" + std::string(21, '0')},
        {1e-7, "0.0000001"},
        {1.0, "1"},
        {-0.0, "-0"},
        {0.0, "0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {500000.0, "500000"},
        {123456789012345680000.0, "123456789012345680000"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
        {9007199254740994.0, "9007199254740994"},
        {1152921504606846976.0, "1152921504606847000"},  // 2^60: shortest digits, then zeros
        {1e15 + 0.5, "1000000000000000.5"},
        {0.30000000000000004, "0.30000000000000004"},
        {1.5e-5, "0.000015"},
        {123.456, "123.456"},
        {kNaN, "NaN"},
        {-kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain_number(c.v), c.text);
        std::string out = "x=";
        orvella::base::append_plain_number(out, c.v);
        EXPECT_EQ(out, "x=" + c.text);
    }
}

// Every finite double reads back bit for bit from its plain text, which never
// holds an exponent.
TEST(PlainNumber, RoundTripsRandomDoubles) {
    std::mt19937_64 rng(2024);
    for (int i = 0; i < 20000; ++i) {
        const double v = std::bit_cast<double>(rng());
        if (!std::isfinite(v)) continue;
        const std::string s = plain_number(v);
        ASSERT_EQ(s.find_first_of("eE"), std::string::npos) << s;
        const auto back = parse_f64(s);
        ASSERT_TRUE(back.has_value()) << s;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(v)) << s;
    }
}

TEST(ValueFloatText, SixDecimalsNoExponent) {
    const std::vector<NumberText> cases = {
        {3.0, "3"},
        {-12.0, "-12"},
        {2.5, "2.5"},
        {1e15, "1000000000000000"},
        {0.1234567, "0.123457"},
        {0.0078125, "0.007813"},    // x 1e6 is exactly 7812.5: half away from zero
        {-0.0078125, "-0.007813"},
        {1.0 / 3.0, "0.333333"},
        {0.1, "0.1"},
        {-0.0, "-0"},
        {-1e-9, "-0"},
        {1e-7, "0"},
        {1e20, "100000000000000000000"},
        {kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_float_text(c.v), c.text) << c.v;
}

// Multiplying by a million would overflow above about 1.8e302; those values
// are whole and must print as themselves, never as "inf".
TEST(ValueFloatText, HugeFiniteValuesDoNotOverflow) {
    const std::vector<double> values = {1e303, -1e303, std::numeric_limits<double>::max(),
                                        -std::numeric_limits<double>::max(), 1.8e302, 9007199254740993.0 * 4};
    for (double v : values) {
        const std::string s = value_float_text(v);
        EXPECT_EQ(s, plain_number(v));
        EXPECT_EQ(s.find("inf"), std::string::npos);
        EXPECT_EQ(parse_f64(s), v);
    }
    EXPECT_EQ(value_float_text(1e303), "1" + std::string(303, '0'));
}

}  // namespace
