/*
 * Runs one fixed list of ten floats through band_sample_values with different steps, no-data
 * values, exclusions and bounds, and compares the result with an expected list. A rejected sample
 * keeps its place and becomes NaN, so in the table only the step changes the length. Both lists
 * pass through bs_text before they are compared.
 */
#include "map/style/band_sample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "testing.hpp"

namespace {

constexpr float bs_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float bs_inf = std::numeric_limits<float>::infinity();

// NaN-aware text of a sample list for comparisons.
std::string bs_text(const std::vector<float>& v) {
    std::string s;
    // NaN is unequal to itself, so comparing the vectors directly would fail even on matching
    // lists. std::to_string writes six decimals, which keeps -0 apart from 0 but hides differences
    // far below a millionth.
    for (float f : v) s += (std::isnan(f) ? std::string("NaN") : std::to_string(f)) + " ";
    return s;
}

TEST(BandSampleValues, Table) {
    const std::vector<float> values = {-5, 0, 50, 100, 150, bs_nan, bs_inf, 7, -0.0f, 0.1f};
    struct Case {
        const char* what;
        std::size_t n;
        // 0.1 as a double differs from 0.1f, so this matches the last sample only once narrowed to
        // float.
        std::optional<double> nodata;
        std::vector<double> excluded;
        std::optional<double> low;
        std::optional<double> high;
        // True keeps what lies beyond the bounds, and both bounds count as inside: for 0..100, the
        // samples 0 and 100 become NaN.
        bool outside;
        std::vector<float> expected;
    };
    const double nan = orvella::tests::kNaN;
    const Case cases[] = {
        {"no filter",
         1,
         {},
         {},
         {},
         {},
         false,
         {-5, 0, 50, 100, 150, bs_nan, bs_nan, 7, -0.0f, 0.1f}},
        {"outside 0..100 kept",
         1,
         {},
         {},
         0.0,
         100.0,
         true,
         {-5, bs_nan, bs_nan, bs_nan, 150, bs_nan, bs_nan, bs_nan, bs_nan, bs_nan}},
        {"inside 0..100 kept",
         1,
         {},
         {},
         0.0,
         100.0,
         false,
         {bs_nan, 0, 50, 100, bs_nan, bs_nan, bs_nan, 7, -0.0f, 0.1f}},
        {"only a high bound",
         1,
         {},
         {},
         {},
         50.0,
         false,
         {-5, 0, 50, bs_nan, bs_nan, bs_nan, bs_nan, 7, -0.0f, 0.1f}},
        {"NaN bound counts every value beyond it",
         1,
         {},
         {},
         {},
         nan,
         false,
         {bs_nan, bs_nan, bs_nan, bs_nan, bs_nan, bs_nan, bs_nan, bs_nan, bs_nan, bs_nan}},
        {"every third", 3, {}, {}, {}, {}, false, {-5, 100, bs_nan, 0.1f}},
        {"step 0 as 1",
         0,
         {},
         {},
         {},
         {},
         false,
         {-5, 0, 50, 100, 150, bs_nan, bs_nan, 7, -0.0f, 0.1f}},
        {"no-data as a 32-bit float",
         1,
         0.1,
         {},
         {},
         {},
         false,
         {-5, 0, 50, 100, 150, bs_nan, bs_nan, 7, -0.0f, bs_nan}},
        {"excluded, -0 equal to 0, 32-bit",
         1,
         {},
         {-5, 0.0, 0.1, 100},
         {},
         {},
         false,
         {bs_nan, bs_nan, 50, bs_nan, 150, bs_nan, bs_nan, 7, bs_nan, bs_nan}},
    };
    for (const auto& c : cases) {
        // Step 3 takes indexes 0, 3, 6 and 9, so the infinite sample is among them and must come
        // out as NaN.
        const auto got = orvella::map::band_sample_values(values, c.n, c.nodata, c.excluded, c.low,
                                                          c.high, c.outside);
        EXPECT_EQ(bs_text(got), bs_text(c.expected)) << c.what;
    }
    EXPECT_TRUE(orvella::map::band_sample_values({}, 4, {}, {}, {}, {}, false).empty());
}

}  // namespace
