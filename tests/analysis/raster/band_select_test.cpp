/*
 * Checks how band numbers and band lists typed as text become zero-based indices, and which
 * message a bad one gets. Two tables pair an input and a band count with an expected outcome, and
 * each row makes one call whose result goes to the shared result check. Both tables expect the
 * same wording for decimals, zero, NaN and out-of-range numbers, so a changed message has to be
 * changed in both. A last test bounds the length of the message for a bad token.
 */
#include "analysis/raster/band_select.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "analysis/result_checks.hpp"

namespace orvella::analysis::rasterops::band_select_test {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(BandIndex, ChecksTheNumberInOrder) {
    struct Case {
        double number;
        std::uint64_t count;
        std::size_t index;  // when error is empty
        std::string error;
    };
    // The checks run as finite, positive, whole, then in range: -2.5 breaks two rules and must
    // report the sign. The last row is 2^64, one past the largest count; that count converted to
    // double rounds up to 2^64 too, so a plain comparison in doubles would let it through.
    const Case cases[] = {
        {1, 3, 0, ""},
        {3, 3, 2, ""},
        {std::nan(""), 3, 0, "band number must be a finite number"},
        {kInf, 3, 0, "band number must be a finite number"},
        {-kInf, 3, 0, "band number must be a finite number"},
        {0, 3, 0, "band numbers must be positive (1-based)"},
        {-0.0, 3, 0, "band numbers must be positive (1-based)"},
        {-2.5, 3, 0, "band numbers must be positive (1-based)"},
        {1.5, 3, 0, "band numbers must be integers, not decimals"},
        {4, 3, 0, "band index 4 is invalid: raster has bands 1 to 3"},
        {5.0, 0, 0, "band index 5 is invalid: raster has bands 1 to 0"},
        {1e300, 3, 0, "band index 1e+300 is invalid: raster has bands 1 to 3"},
        {100000, 3, 0, "band index 100000 is invalid: raster has bands 1 to 3"},
        {18446744073709551616.0, std::numeric_limits<std::uint64_t>::max(), 0,
         "band index 18446744073709551616 is invalid: raster has bands 1 to "
         "18446744073709551615"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const auto got = band_index(c.number, c.count);
        tests::expect_result(got, c.index, c.error);
    }
}

TEST(ParseBandSelection, ReadsListsAndAll) {
    using V = std::vector<std::size_t>;
    struct Case {
        std::string text;
        std::uint64_t count;
        V bands;  // when error is empty
        std::string error;
    };
    // Repeats keep their first place, so "2, 1, 2" gives {1, 0}, and "3, ALL" gives band 3 and
    // then the rest. Runs of spaces are one separator, but a doubled or trailing comma leaves an
    // empty entry, which is an error.
    const Case cases[] = {
        {"all", 3, {0, 1, 2}, ""},
        {"ALL", 3, {0, 1, 2}, ""},
        {" aLl ", 2, {0, 1}, ""},
        {"", 3, {0, 1, 2}, ""},
        {" \t\u00a0 ", 3, {0, 1, 2}, ""},
        {"[]", 3, {}, "band selection cannot be empty brackets"},
        {"[   ]", 3, {}, "band selection cannot be empty brackets"},
        {"][", 3, {}, "band selection cannot be empty brackets"},
        {"[1, 3]", 3, {0, 2}, ""},
        {"[1; 3]", 3, {0, 2}, ""},
        {"[1 3]", 3, {0, 2}, ""},
        {"1\u30003", 3, {0, 2}, ""},
        {"[\"1\", \"3\"]", 3, {0, 2}, ""},
        {"[[2]]", 3, {1}, ""},
        {"2, 1, 2", 3, {1, 0}, ""},
        {"1 all", 3, {0, 1, 2}, ""},
        {"3, ALL", 3, {2, 0, 1}, ""},
        {"1,,2", 3, {}, "band selection contains an empty band entry"},
        {"1,", 3, {}, "band selection contains an empty band entry"},
        {"1; \"\"", 3, {}, "band selection contains an empty band entry"},
        {"1.5", 3, {}, "band numbers must be integers, not decimals"},
        {"0", 3, {}, "band numbers must be positive (1-based)"},
        {"nan", 3, {}, "band number must be a finite number"},
        {"1, x2", 3, {}, "invalid band number 'x2'"},
        {"4", 3, {}, "band index 4 is invalid: raster has bands 1 to 3"},
        {"+2 1e0", 3, {1, 0}, ""},
        {"1", 0, {}, "raster has no bands"},
        {"all", 0, {}, "raster has no bands"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_band_selection(c.text, c.count);
        tests::expect_result(got, c.bands, c.error);
    }
}

TEST(ParseBandSelection, QuotesOnlyAShortPrefixOfABadToken) {
    const std::string token = "x" + std::string(500, '9');
    const auto got = parse_band_selection(token, 3);
    ASSERT_FALSE(got);
    // The token has 501 characters, so a message that quoted it whole would break this bound.
    EXPECT_LT(got.error().size(), 100u);
    EXPECT_EQ(got.error().rfind("invalid band number 'x999", 0), 0u) << got.error();
}

}  // namespace orvella::analysis::rasterops::band_select_test
