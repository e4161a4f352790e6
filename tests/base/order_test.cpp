/*
 * Checks helpers that order and convert numbers where the built-in operators give no usable
 * answer. The total order must place NaNs and signed zeros, and the stable sort must keep its
 * elements intact even when the comparison contradicts itself. For consistent comparisons the sort
 * must agree with std::stable_sort. The conversions are tested at the edges of their target types,
 * where a double stops fitting.
 */
#include "base/order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "testing.hpp"

namespace g = orvella::base;

namespace {

using orvella::tests::kInf;
using orvella::tests::kNaN;
TEST(TotalOrder, DoublesInIeeeTotalOrder) {
    // A quiet NaN with payload 1. Among positive NaNs a larger payload sorts later, and among
    // negative ones earlier, so its negation opens the list.
    const double big_nan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000001});
    const std::vector<double> ascending = {
        -big_nan, -kNaN,  -kInf, -std::numeric_limits<double>::max(), -1.0, -5e-324, -0.0,
        0.0,      5e-324, 1.0,   std::numeric_limits<double>::max(),  kInf, kNaN,    big_nan,
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            // The list is strictly ascending, so comparing positions gives the expected answer for
            // each pair, including equality of an element with itself.
            const auto want = i <=> j;
            EXPECT_EQ(g::total_cmp(ascending[i], ascending[j]), want) << i << " " << j;
            EXPECT_EQ(g::total_less(ascending[i], ascending[j]), i < j);
        }
    }
}

TEST(TotalOrder, FloatsInIeeeTotalOrder) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> ascending = {-nan, -inf, -1.0f, -0.0f, 0.0f, 1e-45f, 2.0f, inf, nan};
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(g::total_cmp(ascending[i], ascending[j]), i <=> j) << i << " " << j;
        }
    }
}

// Treats NaN as equal to everything, which is not a strict weak order: 3 ties with NaN and NaN
// ties with 1, yet 1 < 3. std::sort has undefined behaviour with such a comparison.
bool nan_equal_less(double a, double b) {
    return g::partial_cmp_or_equal(a, b) < 0;
}

// Small inputs are sorted by insertion, asking less(later, earlier) only:
// a NaN stops an element from moving past it.
TEST(StableSortBy, NanEqualComparatorGivesDefinedOrder) {
    struct C {
        std::vector<double> in, out;
    };
    // In the second row 1 moves before 3, and NaN stays put. Then 2 stops at NaN, and 0 passes 2
    // but stops at NaN as well, giving 1, 3, NaN, 0, 2.
    const std::vector<C> cases = {
        {{3, kNaN, 1}, {3, kNaN, 1}},
        {{3, 1, kNaN, 2, 0}, {1, 3, kNaN, 0, 2}},
        {{kNaN, 2, 1}, {kNaN, 1, 2}},
        {{2, 1, kNaN}, {1, 2, kNaN}},
        {{}, {}},
        {{kNaN}, {kNaN}},
    };
    for (const auto& c : cases) {
        std::vector<double> v = c.in;
        g::stable_sort_by(v, nan_equal_less);
        ASSERT_EQ(v.size(), c.out.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Bits are compared because NaN is not equal to itself.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(v[i]), std::bit_cast<std::uint64_t>(c.out[i]))
                << i;
        }
    }
}

TEST(StableSortBy, NanEqualComparatorOnLargeInputIsDeterministicPermutation) {
    std::mt19937 rng(5);
    for (std::size_t n : {17u, 33u, 100u, 1000u, 4097u}) {
        std::vector<double> v(n);
        std::uniform_int_distribution<int> d(0, 20);
        for (double& x : v) {
            const int k = d(rng);
            // Draws of 0, 1 and 2 become NaN, about one element in seven; the rest repeat often,
            // so ties are common.
            x = k < 3 ? kNaN : k;
        }
        std::vector<double> a = v, b = v;
        g::stable_sort_by(a, nan_equal_less);
        g::stable_sort_by(b, nan_equal_less);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(double)), 0);
        // Brings a copy into total order, where NaNs have a fixed place. Two vectors then match
        // byte for byte exactly when they hold the same elements, so this shows that the sort
        // neither lost nor duplicated one.
        auto key = [](std::vector<double> x) {
            std::sort(x.begin(), x.end(), [](double p, double q) { return g::total_less(p, q); });
            return x;
        };
        const auto ka = key(a), kv = key(v);
        ASSERT_EQ(std::memcmp(ka.data(), kv.data(), n * sizeof(double)), 0);
        // Without NaNs the same data comes out fully sorted.
        std::vector<double> clean;
        for (double x : v)
            if (!std::isnan(x)) clean.push_back(x);
        g::stable_sort_by(clean, nan_equal_less);
        ASSERT_TRUE(std::is_sorted(clean.begin(), clean.end()));
    }
}

TEST(StableSortBy, MatchesStdStableSortForStrictWeakOrders) {
    std::mt19937 rng(42);
    for (std::size_t n : {0u, 1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 257u, 1000u}) {
        std::vector<std::pair<int, std::size_t>> v(n);
        // Only seven keys make many ties, and the second member records the starting position. The
        // comparison ignores it but the final equality does not, so a tie out of order is caught.
        for (std::size_t i = 0; i < n; ++i) v[i] = {static_cast<int>(rng() % 7), i};
        auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
        auto want = v;
        std::stable_sort(want.begin(), want.end(), by_key);
        g::stable_sort_by(v, by_key);
        EXPECT_EQ(v, want) << n;
    }
}

TEST(StableSortBy, ArbitraryAnswersNeverBreakTheRange) {
    std::mt19937 rng(7);
    for (std::size_t n : {5u, 16u, 100u, 999u}) {
        std::vector<int> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<int>(i);
        // Each call draws anew, so even the same pair can get opposite answers. No particular
        // order can be expected afterwards, only that each number from 0 to n - 1 is still there
        // once.
        auto coin = [&rng](int, int) { return rng() % 2 == 0; };
        g::stable_sort_by(v, coin);
        std::vector<int> s = v;
        std::sort(s.begin(), s.end());
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(s[i], static_cast<int>(i));
        // Answering true for equal elements and in both directions breaks the rules of a
        // comparison in another, steady way.
        g::stable_sort_by(v, [](int, int) { return true; });
        std::sort(v.begin(), v.end());
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(v[i], static_cast<int>(i));
    }
}

TEST(StableSortBy, MoveOnlyElementsAndThreeWayComparison) {
    std::vector<std::unique_ptr<int>> v;
    for (int x : {5, 3, 9, 1, 3, 7, 2, 8, 6, 4, 0, 11, 10, 15, 14, 13, 12, 16, 19, 18})
        v.push_back(std::make_unique<int>(x));
    // The comparison dereferences both pointers, so the sort must never hand it an element that
    // has been moved from. It also returns an ordering rather than a bool.
    g::stable_sort_by_cmp(v.begin(), v.end(),
                          [](const auto& a, const auto& b) { return *a <=> *b; });
    for (std::size_t i = 1; i < v.size(); ++i) ASSERT_LE(*v[i - 1], *v[i]);
    ASSERT_EQ(v.size(), 20u);
    for (const auto& p : v) ASSERT_NE(p, nullptr);
}

// Fractions are cut toward zero, values out of range stop at the nearest limit, and NaN becomes 0.
TEST(SaturatingCast, LikeRustAs) {
    using I64 = std::int64_t;
    constexpr I64 max64 = std::numeric_limits<I64>::max();
    constexpr I64 min64 = std::numeric_limits<I64>::min();
    // 2^63 is one above the largest 64-bit signed value, which itself rounds to 2^63 as a double,
    // so a bounds check made in double must treat equality as too large. 2^63 - 1024 is the
    // largest double that fits, and -2^63 fits exactly.
    const std::vector<std::pair<double, I64>> to_i64 = {
        {kNaN, 0},
        {2.9, 2},
        {-2.9, -2},
        {-0.5, 0},
        {1e300, max64},
        {-1e300, min64},
        {kInf, max64},
        {-kInf, min64},
        {9223372036854775808.0, max64},
        {-9223372036854775808.0, min64},
        {9223372036854774784.0, 9223372036854774784LL},
    };
    for (const auto& [v, want] : to_i64) EXPECT_EQ(g::saturating_cast<I64>(v), want) << v;

    // The same edge for unsigned: 2^64 is clamped, while 2^64 - 2048, the double just below it,
    // converts exactly.
    const std::vector<std::pair<double, std::uint64_t>> to_u64 = {
        {kNaN, 0},
        {-1.0, 0},
        {-kInf, 0},
        {18446744073709551616.0, std::numeric_limits<std::uint64_t>::max()},
        {18446744073709549568.0, 18446744073709549568ULL},
        {3.99, 3},
    };
    for (const auto& [v, want] : to_u64) EXPECT_EQ(g::saturating_cast<std::uint64_t>(v), want) << v;

    EXPECT_EQ(g::saturating_cast<std::uint8_t>(255.9), 255);
    EXPECT_EQ(g::saturating_cast<std::uint8_t>(256.0), 255);
    EXPECT_EQ(g::saturating_cast<std::uint8_t>(-3.0), 0);
    // The fraction goes first, so this value lands on the limit itself.
    EXPECT_EQ(g::saturating_cast<std::int32_t>(2147483647.9), 2147483647);
    EXPECT_EQ(g::saturating_cast<std::int32_t>(-2147483648.9),
              std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(g::saturating_cast<std::int32_t>(2147483648.0f),
              std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(g::saturating_cast<std::int64_t>(3e38f), max64);
    EXPECT_EQ(g::saturating_cast<std::int16_t>(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(F64ToF32, RoundsAndOverflowsToInfinity) {
    constexpr float fmax = std::numeric_limits<float>::max();
    constexpr float finf = std::numeric_limits<float>::infinity();
    // The midpoint between the largest float and 2^128 is 0x1.ffffffp127. That tie rounds to
    // infinity, while 0x1.fffffefp127, just below it, rounds back to the largest float. 1e-50 is
    // too small even for a denormal float and becomes zero.
    const std::vector<std::pair<double, float>> cases = {
        {1e300, finf},
        {-1e300, -finf},
        {static_cast<double>(fmax), fmax},
        {0x1.fffffefp127, fmax},
        {0x1.ffffffp127, finf},
        {-0x1.ffffffp127, -finf},
        {1e-50, 0.0f},
        {0.1, 0.1f},
        {kInf, finf},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(g::f64_to_f32(v), want) << v;
    // NaN needs its own check, since the table compares with equality.
    EXPECT_TRUE(std::isnan(g::f64_to_f32(kNaN)));
}

}  // namespace
