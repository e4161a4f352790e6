/*
 * Pins the exact text that the number formatters give for doubles and floats. Tables pair a value
 * with its expected text, and random bit patterns from fixed seeds must survive being formatted
 * and parsed back. Plain text never has an exponent, value text is rounded to six decimals, and
 * JSON text carries a fraction or an exponent. Where a formatter also has an appending form, the
 * same table drives both, so the two cannot drift apart.
 */
#include "base/numtext.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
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
// Expected results are held as text because comparing doubles could not tell -0.0 from 0.0 and
// would fail for NaN.
struct NumberText {
    double v;
    std::string text;
};

// The digits are the fewest that identify the double, and zeros fill the remaining places. 2^60 is
// 1152921504606846976, but 1152921504606847 is enough to single it out, so three zeros follow. NaN
// loses its sign, while zero and infinity keep theirs.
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
        // Starting from a non-empty string shows that the call adds to the text already there and
        // does not replace it.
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
        // Random bits spread the values over the whole exponent range, denormals included, which a
        // uniform range of doubles would hardly reach.
        const double v = std::bit_cast<double>(rng());
        // NaN is written without its sign or payload, so its bits could not be recovered from the
        // text.
        if (!std::isfinite(v)) continue;
        const std::string s = plain_number(v);
        ASSERT_EQ(s.find_first_of("eE"), std::string::npos) << s;
        const auto back = parse_f64(s);
        ASSERT_TRUE(back.has_value()) << s;
        // Comparing bits catches a lost minus sign on zero, which == would accept.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(v)) << s;
    }
}

// Rounds to six decimals and drops trailing zeros, so 2.5 stays "2.5" and 0.1234567 becomes
// "0.123457". The sign outlives the rounding: -1e-9 gives "-0", but 1e-7 gives "0".
TEST(ValueFloatText, SixDecimalsNoExponent) {
    const std::vector<NumberText> cases = {
        {3.0, "3"},
        {-12.0, "-12"},
        {2.5, "2.5"},
        {1e15, "1000000000000000"},
        {0.1234567, "0.123457"},
        {0.0078125, "0.007813"},  // x 1e6 is exactly 7812.5: half away from zero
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
    // 1.8e302 lies just past the limit, as a million times it exceeds the largest double, about
    // 1.798e308. The last entry is large but far from overflow: 9007199254740993 has no double of
    // its own and rounds to 2^53, so the product is 2^55.
    const std::vector<double> values = {1e303,
                                        -1e303,
                                        std::numeric_limits<double>::max(),
                                        -std::numeric_limits<double>::max(),
                                        1.8e302,
                                        9007199254740993.0 * 4};
    for (double v : values) {
        const std::string s = value_float_text(v);
        EXPECT_EQ(s, plain_number(v));
        EXPECT_EQ(s.find("inf"), std::string::npos);
        // A failed parse gives an empty optional, which never equals v, so this line covers that
        // case too.
        EXPECT_EQ(parse_f64(s), v);
    }
    EXPECT_EQ(value_float_text(1e303), "1" + std::string(303, '0'));
}

struct JsonFloatCase {
    double v;
    std::string text;
};

// Whole values get ".0" while they have at most 16 digits; 1e16 and above switch to an exponent,
// written without a plus sign. On the small side 1e-5 is still positional and 1e-6 is not.
TEST(JsonFloatText, LayoutOfShortestDigits) {
    const std::vector<JsonFloatCase> cases = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-1.0, "-1.0"},
        {100.0, "100.0"},
        {1.5, "1.5"},
        {12.34, "12.34"},
        {-2.5, "-2.5"},
        {1e15, "1000000000000000.0"},
        {9007199254740992.0, "9007199254740992.0"},      // 2^53: 16 digits, still positional
        {18014398509481984.0, "1.8014398509481984e16"},  // 2^54: 17 digits
        {1e16, "1e16"},
        {1e21, "1e21"},
        {1e300, "1e300"},
        {-1e300, "-1e300"},
        {1.234e33, "1.234e33"},
        {123456789012345680000.0, "1.2345678901234568e20"},
        {1e15 + 0.5, "1000000000000000.5"},
        {0.30000000000000004, "0.30000000000000004"},
        {0.001234, "0.001234"},
        {0.0001, "0.0001"},
        {1e-5, "0.00001"},
        {1.5e-5, "0.000015"},
        {1e-6, "1e-6"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {DBL_MAX, "1.7976931348623157e308"},
        {-DBL_MAX, "-1.7976931348623157e308"},
        {DBL_MIN, "2.2250738585072014e-308"},
        {5e-324, "5e-324"},  // smallest denormal
        {-5e-324, "-5e-324"},
        {2.225073858507201e-308, "2.225073858507201e-308"},  // largest denormal
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvella::base::json_float_text(c.v), c.text) << c.text;
        std::string out = "[";
        orvella::base::append_json_float(out, c.v);
        EXPECT_EQ(out, "[" + c.text) << c.text;
    }
}

struct JsonF32Case {
    float v;
    std::string text;
};

// Digits are the shortest for a float, not for the double it widens to: 1.1f must give "1.1",
// although its exact value is nearer 1.10000002. The switch points differ from those for doubles:
// 1e13f already has an exponent, while 1e-6f is still positional.
TEST(JsonFloatText, Float32ShortestDigits) {
    const std::vector<JsonF32Case> cases = {
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1.1f, "1.1"},
        {0.3f, "0.3"},
        {-0.1f, "-0.1"},
        {16777216.0f, "16777216.0"},
        {1e12f, "1000000000000.0"},  // the float nearest 1e12 is 999999995904
        {1e13f, "1e13"},
        {1.5e13f, "1.5e13"},
        {1e-6f, "0.000001"},
        {1e-7f, "1e-7"},
        {FLT_MAX, "3.4028235e38"},
        {FLT_MIN, "1.1754944e-38"},
        {1e-45f, "1e-45"},  // smallest denormal
        {123456.79f, "123456.79"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvella::base::json_f32_text(c.v), c.text) << c.text;
        std::string out = "[";
        orvella::base::append_json_f32(out, c.v);
        EXPECT_EQ(out, "[" + c.text) << c.text;
    }
}

// Every finite value reads back bit for bit, and the text is a JSON number
// with a fraction or an exponent (so it never reads back as an integer).
template <class F, class Bits, class Format>
void expect_json_text_round_trips(Bits bits, Format format) {
    // F is named by the caller and Bits is deduced from the argument. Both must have the same
    // size, or bit_cast does not compile.
    const F v = std::bit_cast<F>(bits);
    if (!std::isfinite(v)) return;
    const std::string s = format(v);
    EXPECT_NE(s.find_first_of(".e"), std::string::npos) << s;
    EXPECT_EQ(s.find('+'), std::string::npos) << s;
    F back = 0;
    // Parsing straight into F avoids rounding twice, which going through double could do for a
    // float.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), back);
    // The parser must consume the whole text. When nothing matches, the pointer stays at the
    // start, so that fails here as well.
    EXPECT_EQ(r.ptr, s.data() + s.size()) << s;
    EXPECT_EQ(std::bit_cast<Bits>(back), bits) << s;
}

TEST(JsonFloatText, RoundTripsRandomBitPatterns) {
    std::mt19937_64 rng(1703);
    for (int i = 0; i < 5000; ++i) {
        const std::uint64_t bits = rng();
        expect_json_text_round_trips<double>(bits, orvella::base::json_float_text);
        // The upper half of the same draw serves as the float pattern; the cast makes Bits 32 bits
        // wide.
        expect_json_text_round_trips<float>(static_cast<std::uint32_t>(bits >> 32),
                                            orvella::base::json_f32_text);
    }
}

}  // namespace
